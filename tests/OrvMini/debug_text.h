// A sink for the driver's debug output (DbgSetSink) that keeps its text.
#pragma once

#include <mutex>
#include <string>

struct DebugText {
    std::mutex lock;
    std::string text;
    static void sink(const char *t, void *self)
    {
        auto *d = static_cast<DebugText *>(self);
        std::lock_guard<std::mutex> hold(d->lock);
        d->text += t;
    }
};
