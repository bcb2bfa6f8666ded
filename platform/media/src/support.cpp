// GStreamer set-up for the layer, and texts.
#include <mutex>

#include "elements.h"
#include "internal.h"

namespace media {

namespace {

gboolean register_static(GstPlugin *plugin) { return register_elements(plugin); }

void keep_idle_library_threads()
{
    // GStreamer runs its streaming tasks and asynchronous calls on GLib's
    // shared thread pool, whose idle threads end by themselves: at once when
    // more than two are idle, else after 15 s. A program that stops its
    // pipelines and exits can then end while such threads are still ending,
    // and an exit-time check that stops and scans every thread (the leak
    // checker's) can fail on one that is half gone. Idle pool threads wait
    // for work instead, however many and however long: none ends while the
    // program runs, and the process's end takes them all at once.
    g_thread_pool_set_max_unused_threads(-1);
    g_thread_pool_set_max_idle_time(0);
}

}  // namespace

bool gst_ready()
{
    static bool ready = false;
    static std::once_flag once;
    std::call_once(once, [] {
        if (!gst_init_check(nullptr, nullptr, nullptr))
            return;
        keep_idle_library_threads();
        // The plugin on the plugin path registers the elements; a program
        // without it gets them from here.
        GstElementFactory *f = gst_element_factory_find(kSourceFactory);
        if (f != nullptr)
            gst_object_unref(f);
        else
            gst_plugin_register_static(GST_VERSION_MAJOR, GST_VERSION_MINOR, "orv", "Orvane capture devices",
                                       register_static, "0.1", "unknown", "orv", "Orv", "");
        ready = true;
    });
    return ready;
}

std::u16string utf16(const char *text)
{
    glong n = 0;
    gunichar2 *u = g_utf8_to_utf16(text != nullptr ? text : "", -1, nullptr, &n, nullptr);
    std::u16string out;
    if (u != nullptr)
        out.assign(reinterpret_cast<const char16_t *>(u), static_cast<size_t>(n));
    g_free(u);
    return out;
}

std::string utf8(const char16_t *text)
{
    std::string out;
    if (text == nullptr)
        return out;
    gchar *s = g_utf16_to_utf8(reinterpret_cast<const gunichar2 *>(text), -1, nullptr, nullptr, nullptr);
    if (s != nullptr)
        out = s;
    g_free(s);
    return out;
}

BSTR bstr_of(const char *text)
{
    const std::u16string u = utf16(text);
    return SysAllocStringLen(u.data(), static_cast<UINT>(u.size()));
}

std::string ascii_upper(std::string text)
{
    for (char &c : text)
        c = g_ascii_toupper(c);
    return text;
}

}  // namespace media
