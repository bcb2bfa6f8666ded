// Another user of orvcap's own device, for its test: this library is
// preloaded into orvcap (LD_PRELOAD), which runs the drivers itself, and
// stands for a second pin holder in that one program, as another program
// stands beside orvcap through the device host. When orvcap opens its first
// pin (the capture pin it holds), the library first leaves the device on
// NTSC_M (as the property page may) and opens the still pin at 352x240
// YUY2, which it holds to the end; when orvcap closes that capture pin, the
// library notes the device's standard then.
//
// Told through the environment:
//   ORVCAP_PEER_REPORT  the file the notes go to; nothing happens without it
//
// Report lines:
//   still <error>       the still pin's open (0: it is held)
//   standard <bits>     the decoder's standard once orvcap let go of its pin
#include <dlfcn.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kernel/rtl.h"
#include "kernel/user.h"
#include "ks/client.h"

namespace {

using CreateFileRoutine = HANDLE (*)(PCSTR, DWORD, DWORD, LPVOID, DWORD, DWORD, HANDLE);
using CloseHandleRoutine = BOOL (*)(HANDLE);

thread_local bool g_inside = false;  // the library's own calls pass straight through
bool g_acted = false;
HANDLE g_capture = nullptr;  // orvcap's first pin
ks::Filter *g_filter = nullptr;
ks::Pin *g_still = nullptr;

void note(const std::string &line)
{
    const char *path = std::getenv("ORVCAP_PEER_REPORT");
    if (FILE *f = path != nullptr ? std::fopen(path, "a") : nullptr) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

// The filter's path of a pin's path: what comes before the pin's name.
std::string filter_of(const std::string &pin)
{
    const size_t at = pin.find("\\{146F1A80-4791-11D0-A5D6-28DB04C10000}");
    return at == std::string::npos ? std::string() : pin.substr(0, at);
}

void set_standard(ULONG standard)
{
    KSPROPERTY_VIDEODECODER_S r{};
    r.Value = standard;
    g_filter->set_record(PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STANDARD, &r);
}

// The device left on NTSC_M, and its still pin held at 352x240.
void hold_still(const std::string &filter)
{
    g_filter = new ks::Filter();
    g_still = new ks::Pin();
    if (g_filter->open(filter) != ERROR_SUCCESS) {
        note("still " + std::to_string(ERROR_FILE_NOT_FOUND));
        return;
    }
    set_standard(KS_AnalogVideo_NTSC_M);
    ULONG count = 0;
    DWORD e = g_filter->pin_count(&count);
    for (ULONG id = 0; e == ERROR_SUCCESS && id < count; ++id) {
        ks::PinInfo info;
        if (g_filter->pin_info(id, &info) != ERROR_SUCCESS || !info.has_category ||
            !IsEqualGUID(&info.category, &PINNAME_VIDEO_STILL))
            continue;
        std::vector<UCHAR> format;
        e = g_filter->video_format(id, info.ranges, MEDIASUBTYPE_YUY2, 352, 240, &format);
        if (e == ERROR_SUCCESS)
            e = g_still->open(*g_filter, id, format);
        note("still " + std::to_string(e));
        return;
    }
    note("still " + std::to_string(ERROR_NOT_FOUND));
}

}  // namespace

extern "C" HANDLE CreateFileA(PCSTR name, DWORD access, DWORD share, LPVOID security, DWORD disposition,
                              DWORD flags, HANDLE model)
{
    static const auto next = reinterpret_cast<CreateFileRoutine>(dlsym(RTLD_NEXT, "CreateFileA"));
    const std::string filter = name != nullptr ? filter_of(name) : std::string();
    const bool first_pin = !g_inside && !g_acted && !filter.empty() && std::getenv("ORVCAP_PEER_REPORT") != nullptr;
    if (first_pin) {
        g_acted = true;
        g_inside = true;
        hold_still(filter);
        g_inside = false;
    }
    HANDLE h = next(name, access, share, security, disposition, flags, model);
    if (first_pin && h != INVALID_HANDLE_VALUE)
        g_capture = h;
    return h;
}

extern "C" BOOL CloseHandle(HANDLE object)
{
    static const auto next = reinterpret_cast<CloseHandleRoutine>(dlsym(RTLD_NEXT, "CloseHandle"));
    const BOOL closed = next(object);
    if (!g_inside && object != nullptr && object == g_capture && g_filter != nullptr) {
        g_capture = nullptr;
        g_inside = true;
        KSPROPERTY_VIDEODECODER_S r{};
        g_filter->get_record(PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STANDARD, &r);
        note("standard " + std::to_string(r.Value));
        g_inside = false;
    }
    return closed;
}
