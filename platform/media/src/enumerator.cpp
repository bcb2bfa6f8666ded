// The system device enumerator: the categories the callers enumerate, each
// entry a moniker with a property bag ("FriendlyName", "CLSID") and a filter
// it binds to.
//
//   video input devices   the capture devices present, in order
//   video compressors     encoders (Codec/Encoder/Video) whose output the AVI multiplexer takes and that
//                         take the capture sizes 320x240, 352x288 and 640x480
//   audio compressors     a pass-through PCM entry, then encoders (Codec/Encoder/Audio) likewise
//   audio input devices   the device monitor's Audio/Source devices (a test tone only when a test asks)
//   registered filters    every element factory, by its long name
//
// Factories come by rank (highest first), then by name; a factory's CLSID is
// derived from its name.
#include <gst/gst.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "device.h"
#include "elements.h"
#include "filter.h"
#include "media/test.h"

namespace media {

namespace {

// Callers ask for a category and get an enumerator whose monikers either bind to a filter or hand
// out a property bag. CreateClassEnumerator takes the list a test has set for the category, or
// else builds one from the capture layer, the GStreamer registry or the device monitor. The list
// is a snapshot of Entry values: each moniker copies its own entry, and the entry's bind function
// runs only at BindToObject. One TestState behind its own lock is shared by the MediaTest
// functions at the end and by the steps that look up set categories, injected failures, hidden
// factories and the test tone.
ORV_DEFINE_GUID(CLSID_DeviceMoniker, 0x4315D437, 0x5B8C, 0x11D0, 0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86);

// One entry of a category.
struct Entry {
    // When false, the property bag answers E_INVALIDARG for the name, which a caller can tell from
    // a name that is present but empty.
    bool has_name = false;
    std::string name;
    bool has_clsid = false;
    std::string clsid;  // braced text
    // Makes the filter. It must own what it captures, because entries are copied into monikers and
    // property bags that can outlive the list and the function that built them.
    std::function<HRESULT(REFIID, void **)> bind;
};

std::string clsid_text(const CLSID &c)
{
    // A braced GUID takes 38 characters and a terminator, 39 in all, so 40 is enough;
    // StringFromGUID2 returns 0 when the buffer is too small, which becomes an empty string here.
    OLECHAR text[40];
    return StringFromGUID2(c, text, 40) > 0 ? utf8(text) : std::string();
}

// Describes a factory without keeping it: the caller still owns its reference and may drop it as
// soon as this returns.
Entry factory_entry(GstElementFactory *f)
{
    Entry e;
    const char *factory = GST_OBJECT_NAME(f);
    const char *name = gst_element_factory_get_metadata(f, GST_ELEMENT_METADATA_LONGNAME);
    e.has_name = name != nullptr;
    e.name = name != nullptr ? name : "";
    const CLSID clsid = clsid_of_name(factory);
    e.has_clsid = true;
    e.clsid = clsid_text(clsid);
    // The name is copied because GST_OBJECT_NAME points into the factory, which the callers unref
    // while the entry lives on.
    const std::string made = factory;
    e.bind = [made, clsid](REFIID iid, void **object) { return factory_filter(made.c_str(), clsid, iid, object); };
    return e;
}

// ---- what a test sets ----

struct Failure {
    HRESULT hr = S_OK;
    ULONG n = 0;  // the n-th call from now; 0: every call
};

// An entry a test set: each text may be absent.
struct TestEntry {
    bool has_name, has_clsid, has_element;
    std::string name, clsid, element;
};

// Everything a test has set, for the whole process. Take the lock for each access; the functions
// here copy out what they need and release it before they walk the registry or bind a filter.
struct TestState {
    std::mutex lock;
    std::vector<std::pair<CLSID, std::vector<TestEntry>>> categories;
    // Keyed by the category's GUID as text and the step number, a pair std::map can order, so a
    // category has at most one failure set per step.
    std::map<std::pair<std::string, int>, Failure> failures;
    std::set<std::string> hidden;
    bool test_tone = false;
};

TestState &test_state()
{
    // Allocated once and never deleted, so a call made while static objects are being destroyed at
    // exit still finds it.
    static TestState *t = new TestState();
    return *t;
}

std::string key_of(REFCLSID c) { return clsid_text(c); }

// Whether the step fails now, and with what.
HRESULT injected(REFCLSID category, MEDIA_TEST_STEP step)
{
    TestState &t = test_state();
    std::lock_guard<std::mutex> hold(t.lock);
    auto it = t.failures.find({key_of(category), static_cast<int>(step)});
    if (it == t.failures.end())
        return S_OK;
    Failure &f = it->second;
    // A count of 0 is a lasting failure: the entry stays until a test clears or replaces it.
    if (f.n == 0)
        return f.hr;
    // With n = 3 the first two calls count down to 2 and 1 and return S_OK, and the third reaches
    // 0 and fails. The entry must then go, since a stored 0 would mean that every later call
    // fails.
    if (--f.n == 0) {
        // Copied before the erase, because f refers into the map node that the erase frees.
        const HRESULT hr = f.hr;
        t.failures.erase(it);
        return hr;
    }
    return S_OK;
}

// Returns whether a test has set this category, not whether it has entries: a category set with no
// entries returns true and leaves the list empty, so the system's own entries are not used in its
// place.
bool test_category(REFCLSID category, std::vector<Entry> *out)
{
    TestState &t = test_state();
    std::lock_guard<std::mutex> hold(t.lock);
    for (const auto &c : t.categories) {
        if (!same_guid(c.first, category))
            continue;
        for (const TestEntry &m : c.second) {
            Entry e;
            e.has_name = m.has_name;
            e.name = m.name;
            e.has_clsid = m.has_clsid;
            e.clsid = m.clsid;
            const bool bindable = m.has_element;
            const std::string element = m.element;
            // The filter gets a CLSID derived from the element's name, which need not be the CLSID
            // text the test gave for the property bag.
            const CLSID clsid = clsid_of_name(element.c_str());
            e.bind = [bindable, element, clsid](REFIID iid, void **object) {
                if (object != nullptr)
                    *object = nullptr;
                // An entry set without an element can be listed and read but not bound, which lets
                // a test show a device that fails to open.
                return bindable ? factory_filter(element.c_str(), clsid, iid, object) : E_FAIL;
            };
            out->push_back(std::move(e));
        }
        return true;
    }
    return false;
}

// ---- the categories as the system has them ----

bool by_rank(GstPluginFeature *a, GstPluginFeature *b)
{
    // A factory of rank 256 comes before one of rank 64; at equal rank the byte order of the names
    // decides, so the order does not depend on how the registry lists them.
    const guint ra = gst_plugin_feature_get_rank(a), rb = gst_plugin_feature_get_rank(b);
    if (ra != rb)
        return ra > rb;
    return std::strcmp(GST_OBJECT_NAME(a), GST_OBJECT_NAME(b)) < 0;
}

// The factories of a kind; every factory of the registry for
// GST_ELEMENT_FACTORY_TYPE_ANY (the kind filter knows no plain filters, such
// as converters and effects).
std::vector<GstElementFactory *> factories(GstElementFactoryListType type)
{
    // GST_RANK_NONE is the lowest rank asked for, so factories that automatic plugging would pass
    // over are listed too.
    GList *list = type == GST_ELEMENT_FACTORY_TYPE_ANY
                      ? gst_registry_get_feature_list(gst_registry_get(), GST_TYPE_ELEMENT_FACTORY)
                      : gst_element_factory_list_get_elements(type, GST_RANK_NONE);
    std::vector<GstElementFactory *> out;
    for (GList *l = list; l != nullptr; l = l->next)
        out.push_back(GST_ELEMENT_FACTORY(l->data));
    std::sort(out.begin(), out.end(),
              [](GstElementFactory *a, GstElementFactory *b) { return by_rank(GST_PLUGIN_FEATURE(a), GST_PLUGIN_FEATURE(b)); });
    // Each factory returned carries a reference of its own, which the caller must drop. It has to
    // be taken before the list is freed, because freeing the list drops the references that kept
    // the factories alive.
    for (GstElementFactory *f : out)
        gst_object_ref(f);
    gst_plugin_feature_list_free(list);
    return out;
}

// The caps of the AVI multiplexer's request pad of a kind ("video_%u",
// "audio_%u").
GstCaps *avi_input(const char *pad)
{
    // Without the multiplexer the caps are empty. Empty caps intersect with nothing, so no encoder
    // passes output_fits and the compressor categories keep only the PCM entry, if they have one.
    GstElementFactory *mux = gst_element_factory_find("avimux");
    if (mux == nullptr)
        return gst_caps_new_empty();
    GstCaps *caps = gst_caps_new_empty();
    for (const GList *l = gst_element_factory_get_static_pad_templates(mux); l != nullptr; l = l->next) {
        auto *t = static_cast<GstStaticPadTemplate *>(l->data);
        // gst_caps_merge takes over both arguments, so neither the old caps nor the template's
        // caps are unreffed here; the caller unrefs the result.
        if (std::strcmp(t->name_template, pad) == 0)
            caps = gst_caps_merge(caps, gst_static_pad_template_get_caps(t));
    }
    gst_object_unref(mux);
    return caps;
}

// True as soon as one source pad template can meet the accepted caps. Templates tell what an
// element might produce, so this shows that a match is possible, not that a given set-up will
// negotiate.
bool output_fits(GstElementFactory *f, const GstCaps *accepted)
{
    for (const GList *l = gst_element_factory_get_static_pad_templates(f); l != nullptr; l = l->next) {
        auto *t = static_cast<GstStaticPadTemplate *>(l->data);
        if (t->direction != GST_PAD_SRC)
            continue;
        GstCaps *caps = gst_static_pad_template_get_caps(t);
        const bool fits = gst_caps_can_intersect(caps, accepted);
        gst_caps_unref(caps);
        if (fits)
            return true;
    }
    return false;
}

// A video encoder takes frames of the sizes capture devices deliver (an
// encoder for one frame size only, such as DV's, cannot compress what the
// device captures); other encoders take whatever they take.
bool input_takes_capture_sizes(GstElementFactory *f, bool video)
{
    if (!video)
        return true;
    // Each of the sizes must be taken by some sink pad template, though not necessarily the same
    // one. An encoder fixed at 720x576 already fails at 320x240 and is left out.
    static const int kSizes[][2] = {{320, 240}, {352, 288}, {640, 480}};
    for (const auto &size : kSizes) {
        // No pixel format is named, so any raw format will do. The caps stand for plain system
        // memory, so an encoder whose templates take only frames in some special memory does not
        // match.
        GstCaps *frame = gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, size[0], "height", G_TYPE_INT,
                                             size[1], nullptr);
        bool taken = false;
        for (const GList *l = gst_element_factory_get_static_pad_templates(f); l != nullptr && !taken; l = l->next) {
            auto *t = static_cast<GstStaticPadTemplate *>(l->data);
            if (t->direction != GST_PAD_SINK)
                continue;
            GstCaps *caps = gst_static_pad_template_get_caps(t);
            taken = gst_caps_can_intersect(caps, frame);
            gst_caps_unref(caps);
        }
        gst_caps_unref(frame);
        if (!taken)
            return false;
    }
    return true;
}

// The encoders of a klass ("Codec/Encoder/Video") whose output the
// multiplexer's pad of a kind takes.
void add_encoders(const char *klass, const char *avi_pad, std::vector<Entry> *out)
{
    GstCaps *accepted = avi_input(avi_pad);
    const bool video = std::strstr(klass, "Video") != nullptr;
    for (GstElementFactory *f : factories(GST_ELEMENT_FACTORY_TYPE_ENCODER)) {
        const char *k = gst_element_factory_get_metadata(f, GST_ELEMENT_METADATA_KLASS);
        // The klass is matched as a substring, so "Codec/Encoder/Video/Hardware" counts as
        // "Codec/Encoder/Video" too.
        if (k != nullptr && std::strstr(k, klass) != nullptr && output_fits(f, accepted) &&
            input_takes_capture_sizes(f, video)) {
            Entry e = factory_entry(f);
            // The name and CLSID from factory_entry stay; only the bind function is replaced, so
            // that the encoder is made through encoder_filter and not factory_filter.
            const std::string made = GST_OBJECT_NAME(f);
            const CLSID clsid = clsid_of_name(made.c_str());
            e.bind = [made, clsid](REFIID iid, void **object) { return encoder_filter(made.c_str(), clsid, iid, object); };
            out->push_back(std::move(e));
        }
        // Drops the reference that factories() took, whether or not the encoder was listed.
        gst_object_unref(f);
    }
    gst_caps_unref(accepted);
}

void video_inputs(std::vector<Entry> *out)
{
    std::string error;
    // All capture devices share this one CLSID, so it does not tell two of them apart; the path
    // captured by the bind function does.
    const CLSID clsid = clsid_of_name(kSourceFactory);
    for (const std::string &path : Device::present(&error)) {
        Entry e;
        e.name = Device::name_of(path);
        // A device that gives no name is listed all the same, but its bag then has no
        // FriendlyName.
        e.has_name = !e.name.empty();
        e.has_clsid = true;
        e.clsid = clsid_text(clsid);
        e.bind = [path](REFIID iid, void **object) { return capture_filter(path, iid, object); };
        out->push_back(std::move(e));
    }
}

void audio_inputs(std::vector<Entry> *out)
{
    // The monitor is not started: asked for its devices in that state, it probes once for those
    // present now.
    GstDeviceMonitor *monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, "Audio/Source", nullptr);
    GList *devices = gst_device_monitor_get_devices(monitor);
    for (GList *l = devices; l != nullptr; l = l->next) {
        GstDevice *d = GST_DEVICE(l->data);
        gchar *name = gst_device_get_display_name(d);
        Entry e;
        e.has_name = name != nullptr;
        e.name = name != nullptr ? name : "";
        // Derived from the display name, so a device keeps its CLSID from one enumeration to the
        // next while its name stays the same, and two devices with the same name share one.
        const CLSID clsid = clsid_of_name(("Audio/Source " + e.name).c_str());
        e.has_clsid = true;
        e.clsid = clsid_text(clsid);
        gst_object_ref(d);
        // Holds the extra reference taken above, since the list's own reference is dropped at the
        // end. A shared_ptr is used because std::function needs a closure that can be copied, and
        // the last copy gone unrefs the device.
        std::shared_ptr<GstDevice> device(d, [](GstDevice *p) { gst_object_unref(p); });
        // Each bind creates a new element from the device, so binding one moniker twice does not
        // share a source.
        e.bind = [device, clsid](REFIID iid, void **object) {
            return audio_capture_filter(gst_device_create_element(device.get(), nullptr), clsid, iid, object);
        };
        out->push_back(std::move(e));
        g_free(name);
    }
    g_list_free_full(devices, gst_object_unref);
    gst_object_unref(monitor);
    bool tone;
    {
        TestState &t = test_state();
        std::lock_guard<std::mutex> hold(t.lock);
        tone = t.test_tone;
    }
    // The tone comes after the real devices, so switching it on does not move their places in the
    // list.
    if (tone) {
        Entry e;
        e.has_name = true;
        e.name = "Test Tone";
        const CLSID clsid = clsid_of_name("audiotestsrc");
        e.has_clsid = true;
        e.clsid = clsid_text(clsid);
        e.bind = [clsid](REFIID iid, void **object) {
            // A live source, as a capture device is: samples at the pace of the clock.
            GstElement *source = gst_element_factory_make("audiotestsrc", nullptr);
            if (source != nullptr)
                g_object_set(source, "is-live", TRUE, nullptr);
            return audio_capture_filter(source, clsid, iid, object);
        };
        out->push_back(std::move(e));
    }
}

void registered_filters(std::vector<Entry> *out)
{
    // A copy, so the lock is not held while the registry is walked and the entries are built.
    std::set<std::string> hidden;
    {
        TestState &t = test_state();
        std::lock_guard<std::mutex> hold(t.lock);
        hidden = t.hidden;
    }
    for (GstElementFactory *f : factories(GST_ELEMENT_FACTORY_TYPE_ANY)) {
        // Compared with the factory name, such as "audioconvert", not with the long name that the
        // entry shows.
        if (hidden.count(GST_OBJECT_NAME(f)) == 0)
            out->push_back(factory_entry(f));
        gst_object_unref(f);
    }
}

std::vector<Entry> system_category(REFCLSID category)
{
    // Stays empty for a category not handled below, which CreateClassEnumerator then reports as it
    // does a category with no entries.
    std::vector<Entry> out;
    if (same_guid(category, CLSID_VideoInputDeviceCategory)) {
        video_inputs(&out);
    } else if (same_guid(category, CLSID_VideoCompressorCategory)) {
        add_encoders("Codec/Encoder/Video", "video_%u", &out);
    } else if (same_guid(category, CLSID_AudioCompressorCategory)) {
        // Raw PCM, as the multiplexer takes it.
        Entry pcm;
        // This entry goes in ahead of the encoders and does not depend on their ranks or on the
        // multiplexer being there.
        pcm.has_name = pcm.has_clsid = true;
        pcm.name = "PCM";
        const CLSID clsid = clsid_of_name("PCM");
        pcm.clsid = clsid_text(clsid);
        pcm.bind = [clsid](REFIID iid, void **object) { return factory_filter("audioconvert", clsid, iid, object); };
        out.push_back(std::move(pcm));
        add_encoders("Codec/Encoder/Audio", "audio_%u", &out);
    } else if (same_guid(category, CLSID_AudioInputDeviceCategory)) {
        audio_inputs(&out);
    } else if (same_guid(category, CLSID_LegacyAmFilterCategory)) {
        registered_filters(&out);
    }
    return out;
}

// ---- property bag, moniker, enumerator ----

class PropertyBag final : public ComObject<IPropertyBag> {
public:
    // Copies the entry, so the bag stays valid after its moniker is released.
    explicit PropertyBag(const Entry &e) : entry_(e) {}

    STDMETHODIMP Read(LPCOLESTR name, VARIANT *value, IErrorLog *) override
    {
        if (name == nullptr || value == nullptr)
            return E_POINTER;
        // Upper-cased before the comparison, so "FriendlyName" and "friendlyname" read the same
        // property.
        const std::string n = ascii_upper(utf8(name));
        const std::string *text = nullptr;
        if (n == "FRIENDLYNAME" && entry_.has_name)
            text = &entry_.name;
        else if (n == "CLSID" && entry_.has_clsid)
            text = &entry_.clsid;
        if (text == nullptr)
            return E_INVALIDARG;
        // The type set on entry is the type asked for: VT_EMPTY leaves the choice to the bag,
        // VT_BSTR asks for text, and any other is refused and not converted. The caller must
        // therefore initialise the variant before the call.
        if (value->vt != VT_EMPTY && value->vt != VT_BSTR)
            return DISP_E_TYPEMISMATCH;
        // Allocated before the old value is freed, so that when memory runs out the caller's
        // variant is left as it was.
        BSTR b = bstr_of(text->c_str());
        if (b == nullptr)
            return E_OUTOFMEMORY;
        // A VT_BSTR variant already owns a string, which would leak if it were overwritten. Its
        // pointer must be valid or null, and SysFreeString ignores null.
        if (value->vt == VT_BSTR)
            SysFreeString(value->bstrVal);
        value->vt = VT_BSTR;
        value->bstrVal = b;
        return S_OK;
    }
    STDMETHODIMP Write(LPCOLESTR, VARIANT *) override { return E_ACCESSDENIED; }

protected:
    void *interface_of(REFIID iid) override
    {
        return same_guid(iid, IID_IUnknown) || same_guid(iid, IID_IPropertyBag) ? static_cast<IPropertyBag *>(this)
                                                                                : nullptr;
    }

private:
    Entry entry_;
};

// One entry of a category, with the category kept beside it because injected failures are looked
// up by category. It owns its copy of the entry and does not need the enumerator it came from.
class Moniker final : public ComObject<IMoniker> {
public:
    Moniker(const CLSID &category, Entry e) : category_(category), entry_(std::move(e)) {}

    STDMETHODIMP GetClassID(CLSID *clsid) override
    {
        if (clsid == nullptr)
            return E_POINTER;
        *clsid = CLSID_DeviceMoniker;
        return S_OK;
    }
    STDMETHODIMP BindToObject(IBindCtx *, IMoniker *, REFIID iid, void **object) override
    {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        // Looked up at each call, so a failure set after the moniker was handed out still takes
        // effect. Only failure codes stop the bind; a success code such as S_FALSE set for this
        // step is passed over.
        const HRESULT hr = injected(category_, MediaTestBindToObject);
        if (FAILED(hr))
            return hr;
        return entry_.bind(iid, object);
    }
    STDMETHODIMP BindToStorage(IBindCtx *, IMoniker *, REFIID iid, void **object) override
    {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        const HRESULT hr = injected(category_, MediaTestBindToStorage);
        if (FAILED(hr))
            return hr;
        // Each call makes a new bag, so callers do not share one.
        return hand_out(new PropertyBag(entry_), iid, object);
    }

protected:
    void *interface_of(REFIID iid) override
    {
        // IMoniker derives from IPersist and IUnknown in a single line, so one pointer serves all
        // three interfaces.
        return same_guid(iid, IID_IUnknown) || same_guid(iid, IID_IPersist) || same_guid(iid, IID_IMoniker)
                   ? static_cast<IMoniker *>(this)
                   : nullptr;
    }

private:
    CLSID category_;
    Entry entry_;
};

class DeviceEnumerator final : public ComObject<ICreateDevEnum> {
public:
    // Returns S_FALSE with a null enumerator when the category has no entries. SUCCEEDED is true
    // for that, so a caller must compare with S_OK or check the pointer before using it.
    STDMETHODIMP CreateClassEnumerator(REFCLSID category, IEnumMoniker **monikers, DWORD) override
    {
        if (monikers == nullptr)
            return E_POINTER;
        *monikers = nullptr;
        const HRESULT hr = injected(category, MediaTestCreateClassEnumerator);
        if (FAILED(hr))
            return hr;
        // Shared with the enumerator's item function, which needs the list after this call
        // returns. The list is not refreshed: a device plugged in later appears only in a new
        // enumerator.
        auto entries = std::make_shared<std::vector<Entry>>();
        // Checked before gst_ready, so a category set by a test can be listed even where GStreamer
        // does not come up.
        if (!test_category(category, entries.get())) {
            if (!gst_ready())
                return E_FAIL;
            *entries = system_category(category);
        }
        if (entries->empty())
            return S_FALSE;
        // The parameter is a reference to the caller's GUID, so the functions stored in the
        // enumerator capture a copy.
        const CLSID c = category;
        *monikers = new ListEnum<IEnumMoniker, IMoniker>(
            IID_IEnumMoniker, entries->size(), [c, entries](size_t i) -> IMoniker * { return new Moniker(c, (*entries)[i]); },
            [c] { return injected(c, MediaTestNext); });
        return S_OK;
    }

protected:
    void *interface_of(REFIID iid) override
    {
        return same_guid(iid, IID_IUnknown) || same_guid(iid, IID_ICreateDevEnum) ? static_cast<ICreateDevEnum *>(this)
                                                                                  : nullptr;
    }
};

}  // namespace

HRESULT create_system_device_enum(REFIID iid, void **object) { return hand_out(new DeviceEnumerator(), iid, object); }

}  // namespace media

// ---- test hooks ----

void MediaTestSetCategory(REFCLSID category, const MediaTestMoniker *entries, size_t count)
{
    media::TestState &t = media::test_state();
    std::lock_guard<std::mutex> hold(t.lock);
    // Built from copies of the strings, so the test may free its array once the call returns.
    std::vector<media::TestEntry> copy;
    auto text = [](const char *s) { return std::string(s != nullptr ? s : ""); };
    for (size_t i = 0; i < count; ++i) {
        const MediaTestMoniker &m = entries[i];
        // Whether each text was given is recorded apart from the text itself, because null becomes
        // an empty string and could not be told from one afterwards.
        copy.push_back(media::TestEntry{m.friendly_name != nullptr, m.clsid != nullptr, m.element != nullptr,
                                        text(m.friendly_name), text(m.clsid), text(m.element)});
    }
    // A category set before is replaced, not added to, which keeps one list per category;
    // test_category stops at the first match and relies on that.
    for (auto &c : t.categories) {
        if (media::same_guid(c.first, category)) {
            c.second = std::move(copy);
            return;
        }
    }
    t.categories.emplace_back(category, std::move(copy));
}

void MediaTestFailStep(REFCLSID category, MEDIA_TEST_STEP step, HRESULT hr, ULONG n)
{
    media::TestState &t = media::test_state();
    std::lock_guard<std::mutex> hold(t.lock);
    const auto key = std::make_pair(media::key_of(category), static_cast<int>(step));
    // S_OK takes the failure away. Any other code replaces what was set, and the count starts
    // again: a failure waiting for its second call, set anew with n = 3, waits for three more.
    if (hr == S_OK)
        t.failures.erase(key);
    else
        t.failures[key] = media::Failure{hr, n};
}

void MediaTestHideFilter(const char *factory)
{
    media::TestState &t = media::test_state();
    std::lock_guard<std::mutex> hold(t.lock);
    // Affects only the registered filters category; an encoder hidden here is still listed among
    // the compressors. Adding a name twice changes nothing, and null is ignored.
    if (factory != nullptr)
        t.hidden.insert(factory);
}

void MediaTestAudioTestSource(BOOL on)
{
    media::TestState &t = media::test_state();
    std::lock_guard<std::mutex> hold(t.lock);
    t.test_tone = on != FALSE;
}

void MediaTestResetEnumerator()
{
    media::TestState &t = media::test_state();
    std::lock_guard<std::mutex> hold(t.lock);
    // Categories go back to the system's own entries. Enumerators already handed out keep the
    // entries they were made with, but failures are looked up at each step, so clearing those
    // reaches existing monikers too.
    t.categories.clear();
    t.failures.clear();
    t.hidden.clear();
    t.test_tone = false;
}
