/*
 * Formats debug messages and passes them to one replaceable sink; the default one writes to stderr
 * only if ORV_DBGPRINT was set at its first message.
 */
#include "kernel/debug.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

void default_sink(const char *text, void *)
{
    static const bool enabled = std::getenv("ORV_DBGPRINT") != nullptr;
    if (enabled)
        std::fputs(text, stderr);
}

std::mutex sink_lock;
DBG_SINK sink = default_sink;
void *sink_context = nullptr;

} // namespace

extern "C" ULONG DbgPrint(const char *format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    // Cuts the message to 1023 characters plus the terminator.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard<std::mutex> hold(sink_lock);
    // Runs under sink_lock, so a sink must not call DbgPrint or DbgSetSink.
    sink(text, sink_context);
    return STATUS_SUCCESS;
}

extern "C" void DbgSetSink(DBG_SINK new_sink, void *context)
{
    std::lock_guard<std::mutex> hold(sink_lock);
    sink = new_sink ? new_sink : default_sink;
    sink_context = new_sink ? context : nullptr;
}
