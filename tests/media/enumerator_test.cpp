// The system device enumerator over the categories as this process has them
// (the capture device, a few element factories, the test tone when asked),
// each step failing when a test says so; the capture filter it binds with
// its pins and their stream configuration; an audio capture pin's format.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/dshow.h"
#include "media/test.h"
#include "media_fixture.h"
#include "orv_build_paths.h"

namespace {

// Drives the device enumerator from category to moniker, to property bag or filter, and on to the
// capture pin and its stream configuration. The fixture starts the host, which has the capture
// device, initialises the thread and creates the enumerator before each test, and its helpers turn
// a category into plain items or reach the "Capture" pin. Tests change process-wide settings
// through the MediaTest calls, so teardown resets the enumerator. The stream tests set a format on
// the pin, then take the pin's element out through MediaTestPinElement and run it in a pipeline of
// their own to see that format arrive.
[[maybe_unused]] const bool kGstreamer =
    (mediatest::init_gstreamer({"coreelements", "app", "audiotestsrc", "audioconvert", "avi"}), true);

class EnumeratorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The host comes first because the enumerator lists what it has plugged in. A fatal
        // failure in SetUp keeps the test body from running, so bodies can rely on `devices`.
        std::string error;
        ASSERT_TRUE(mediatest::start_host(&error)) << error;
        // Exactly S_OK is wanted: S_FALSE would mean that an earlier test left this thread
        // initialised.
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                   devices.put_void()),
                  S_OK);
    }
    void TearDown() override
    {
        // The enumerator is released while the thread is still initialised. Left to the member's
        // destructor, the release would come after CoUninitialize.
        devices.reset();
        MediaTestResetEnumerator();
        CoUninitialize();
    }

    // The two flags tell a property that is missing from one that is present but empty; the text
    // alone would look the same.
    struct Item {
        bool has_name = false;
        std::string name;
        bool has_clsid = false;
        std::string clsid;
        ComPtr<IMoniker> moniker;
    };
    // The category's entries with what their property bags hold; the
    // enumerator's result in *hr.
    std::vector<Item> list(REFCLSID category, HRESULT *hr)
    {
        std::vector<Item> out;
        ComPtr<IEnumMoniker> e;
        *hr = devices->CreateClassEnumerator(category, e.put(), 0);
        // The test is for S_OK and not for SUCCEEDED, because an empty category answers S_FALSE, a
        // success code that comes without an enumerator to walk.
        if (*hr != S_OK)
            return out;
        for (;;) {
            // A fresh item each turn starts with an empty moniker and both flags false, so nothing
            // of the previous entry carries over.
            Item item;
            ULONG fetched = 0;
            // Asked for one entry, Next gives S_OK as long as there is one. The end of the list
            // and a failure both leave the loop, with the entries so far kept.
            if (e->Next(1, item.moniker.put(), &fetched) != S_OK)
                break;
            ComPtr<IPropertyBag> bag;
            // An entry whose bag does not bind is still listed, only without name and CLSID, so
            // the count stays the number of monikers.
            if (SUCCEEDED(item.moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.put_void()))) {
                item.has_name = read(bag.get(), u"FriendlyName", &item.name);
                item.has_clsid = read(bag.get(), u"CLSID", &item.clsid);
            }
            out.push_back(item);
        }
        return out;
    }
    // Gives false and leaves *out alone when the property is missing or is not a text. Otherwise
    // the UTF-16 value is converted to UTF-8.
    static bool read(IPropertyBag *bag, const char16_t *name, std::string *out)
    {
        VARIANT v;
        // VT_EMPTY leaves the type of the answer to the bag. A tag left over by chance would be
        // read as a request for that type.
        VariantInit(&v);
        if (FAILED(bag->Read(name, &v, nullptr)) || v.vt != VT_BSTR)
            return false;
        // The length -1 means up to the closing zero. The converted text belongs to GLib's
        // allocator and is released with g_free, while the BSTR goes with VariantClear.
        gchar *text = g_utf16_to_utf8(reinterpret_cast<const gunichar2 *>(v.bstrVal), -1, nullptr, nullptr, nullptr);
        *out = text;
        g_free(text);
        VariantClear(&v);
        return true;
    }
    // The stream configuration of the "Capture" pin of the one entry of a
    // category.
    void capture_config(REFCLSID category, ComPtr<IBaseFilter> *filter, ComPtr<IPin> *pin,
                        ComPtr<IAMStreamConfig> *config)
    {
        HRESULT hr;
        const auto items = list(category, &hr);
        // A failed ASSERT returns from this helper only, not from the test. Callers therefore wrap
        // the call in ASSERT_NO_FATAL_FAILURE, or they would go on with empty pointers.
        ASSERT_EQ(items.size(), 1u);
        ASSERT_EQ(items[0].moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter->put_void()), S_OK);
        ASSERT_EQ((*filter)->FindPin(u"Capture", pin->put()), S_OK);
        ASSERT_EQ((*pin)->QueryInterface(IID_IAMStreamConfig, config->put_void()), S_OK);
    }
    // Gives the pins in the order the filter enumerates them, each held by its own reference. A
    // filter that cannot enumerate gives an empty list.
    static std::vector<ComPtr<IPin>> pins(IBaseFilter *f)
    {
        std::vector<ComPtr<IPin>> out;
        ComPtr<IEnumPins> e;
        if (FAILED(f->EnumPins(e.put())))
            return out;
        ComPtr<IPin> p;
        // The count of fetched pins may be left out because only one is asked for; S_OK alone then
        // says that a pin arrived.
        while (e->Next(1, p.put(), nullptr) == S_OK)
            out.push_back(p);
        return out;
    }
    static std::u16string id_of(IPin *p)
    {
        LPWSTR id = nullptr;
        if (FAILED(p->QueryId(&id)))
            return u"";
        // The identifier is copied before its memory goes back to the task allocator, which the
        // caller of QueryId has to do.
        std::u16string s(id);
        CoTaskMemFree(id);
        return s;
    }

    ComPtr<ICreateDevEnum> devices;
};

// ---- the categories ----

TEST_F(EnumeratorTest, CaptureDeviceIsTheVideoInputWithItsInstalledName)
{
    HRESULT hr;
    const auto items = list(CLSID_VideoInputDeviceCategory, &hr);
    ASSERT_EQ(hr, S_OK);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].name, "Orvane USB 2.0 Video Capture");
    CLSID clsid;
    // The text is widened character by character, which is enough because a class identifier is
    // made of ASCII characters.
    const std::u16string text(items[0].clsid.begin(), items[0].clsid.end());
    EXPECT_EQ(CLSIDFromString(text.c_str(), &clsid), NOERROR) << items[0].clsid;

    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(items[0].moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.put_void()), S_OK);
    FILTER_INFO info{};
    ASSERT_EQ(filter->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(std::u16string(info.achName), u"Orvane USB 2.0 Video Capture");
    // The driver's capture, still and preview pins, all outputs.
    std::vector<std::u16string> names;
    for (const auto &p : pins(filter.get())) {
        PIN_DIRECTION d;
        ASSERT_EQ(p->QueryDirection(&d), S_OK);
        EXPECT_EQ(d, PINDIR_OUTPUT);
        names.push_back(id_of(p.get()));
    }
    // Comparing whole vectors checks the order and the number of the pins along with their names.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Capture", u"Still", u"Preview"}));
    ComPtr<IPin> capture;
    ASSERT_EQ(filter->FindPin(u"Capture", capture.put()), S_OK);
    // FindPin goes by the pin's identifier, and a name that no pin has is an error of its own
    // kind, not an empty success.
    EXPECT_EQ(filter->FindPin(u"Output", capture.put()), VFW_E_NOT_FOUND);
}

TEST_F(EnumeratorTest, FactoriesAreListedByTheirLongNames)
{
    HRESULT hr;
    const auto filters = list(CLSID_LegacyAmFilterCategory, &hr);
    ASSERT_EQ(hr, S_OK);
    auto has = [&](const char *name) {
        for (const Item &i : filters)
            if (i.name == name)
                return true;
        return false;
    };
    EXPECT_TRUE(has("Fake Sink"));
    EXPECT_TRUE(has("Orvane USB 2.0 Video Capture Source"));
    // A factory's CLSID follows from its name: the same in every listing,
    // another for another factory.
    auto clsid_of = [&](const std::vector<Item> &items, const char *name) {
        for (const Item &i : items)
            if (i.name == name)
                return i.clsid;
        return std::string();
    };
    const std::string fake = clsid_of(filters, "Fake Sink");
    // 38 characters is the braced form of an identifier. The check also rules out an empty text,
    // with which the comparison of the two listings below would pass without any entry found.
    EXPECT_EQ(fake.size(), 38u);
    EXPECT_EQ(clsid_of(list(CLSID_LegacyAmFilterCategory, &hr), "Fake Sink"), fake);
    EXPECT_NE(clsid_of(filters, "Identity"), fake);
    // The filter is hidden by its factory name, while the listing shows it under the long name
    // "Fake Sink".
    MediaTestHideFilter("fakesink");
    // The category has to be listed anew here, since `filters` was filled before the factory was
    // hidden.
    EXPECT_FALSE([&] {
        for (const Item &i : list(CLSID_LegacyAmFilterCategory, &hr))
            if (i.name == "Fake Sink")
                return true;
        return false;
    }());

    // The audio compressors always have raw PCM, first.
    const auto audio = list(CLSID_AudioCompressorCategory, &hr);
    ASSERT_EQ(hr, S_OK);
    ASSERT_FALSE(audio.empty());
    EXPECT_EQ(audio[0].name, "PCM");
    ComPtr<IBaseFilter> pcm;
    EXPECT_EQ(audio[0].moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, pcm.put_void()), S_OK);
    // No encoder in this registry makes video the multiplexer takes.
    EXPECT_TRUE(list(CLSID_VideoCompressorCategory, &hr).empty());
    // An empty list would also come from a failing enumerator. S_FALSE, left in `hr` by the
    // listing just above, says that the category itself is empty.
    EXPECT_EQ(hr, S_FALSE);
}

TEST_F(EnumeratorTest, EmptyCategoriesAndFailingSteps)
{
    // A machine without audio input: an empty category, no enumerator.
    ComPtr<IEnumMoniker> e;
    EXPECT_EQ(devices->CreateClassEnumerator(CLSID_AudioInputDeviceCategory, e.put(), 0), S_FALSE);
    EXPECT_FALSE(e);
    // A category replaced by zero entries has to answer in the same way as one that is empty by
    // itself.
    MediaTestSetCategory(CLSID_VideoCompressorCategory, nullptr, 0);
    EXPECT_EQ(devices->CreateClassEnumerator(CLSID_VideoCompressorCategory, e.put(), 0), S_FALSE);

    // The second entry has a name only. It serves below for the property that is missing and for
    // the moniker that binds to no filter.
    const MediaTestMoniker entries[] = {{"First", "{00000000-0000-0000-0000-000000000001}", "fakesink"},
                                        {"Second", nullptr, nullptr}};
    MediaTestSetCategory(CLSID_VideoCompressorCategory, entries, 2);
    // The last argument is how often the step fails: with 1 the first creation returns
    // E_OUTOFMEMORY and the same call two lines on succeeds.
    MediaTestFailStep(CLSID_VideoCompressorCategory, MediaTestCreateClassEnumerator, E_OUTOFMEMORY, 1);
    EXPECT_EQ(devices->CreateClassEnumerator(CLSID_VideoCompressorCategory, e.put(), 0), E_OUTOFMEMORY);
    EXPECT_FALSE(e);
    ASSERT_EQ(devices->CreateClassEnumerator(CLSID_VideoCompressorCategory, e.put(), 0), S_OK);

    IMoniker *m[3] = {};
    // The count starts at 9, so the 0 expected after the failure must have been written by Next.
    ULONG fetched = 9;
    MediaTestFailStep(CLSID_VideoCompressorCategory, MediaTestNext, E_FAIL, 1);
    EXPECT_EQ(e->Next(1, m, &fetched), E_FAIL);
    EXPECT_EQ(fetched, 0u);
    // The failed call has not moved the enumerator on: asking for three now still gives both
    // entries. S_FALSE says that fewer came than were asked for, and `fetched` says how many can
    // be used.
    EXPECT_EQ(e->Next(3, m, &fetched), S_FALSE);  // fewer than asked
    ASSERT_EQ(fetched, 2u);
    ComPtr<IMoniker> first(m[0]), second(m[1]);

    ComPtr<IPropertyBag> bag;
    // The failure is set with 0 instead of a count and is taken back by the call with S_OK further
    // down, before the second entry's bag is bound.
    MediaTestFailStep(CLSID_VideoCompressorCategory, MediaTestBindToStorage, E_ACCESSDENIED, 0);
    EXPECT_EQ(first->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.put_void()), E_ACCESSDENIED);
    EXPECT_FALSE(bag);
    MediaTestFailStep(CLSID_VideoCompressorCategory, MediaTestBindToStorage, S_OK, 0);
    ASSERT_EQ(second->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.put_void()), S_OK);
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(bag->Read(u"CLSID", &v, nullptr), E_INVALIDARG);  // the entry has none
    // A type set in the variant beforehand is a request. The name is a text and is not turned into
    // a number, so the read is refused.
    v.vt = VT_I4;
    EXPECT_EQ(bag->Read(u"FriendlyName", &v, nullptr), DISP_E_TYPEMISMATCH);
    // Back to VT_EMPTY, which takes the value as it is. Init is enough here because the refused
    // reads left nothing to free.
    VariantInit(&v);
    // Property names are matched without regard to case.
    ASSERT_EQ(bag->Read(u"friendlyname", &v, nullptr), S_OK);
    EXPECT_EQ(std::u16string(v.bstrVal), u"Second");
    VariantClear(&v);
    // The bag can only be read; a property that exists cannot be written either.
    EXPECT_EQ(bag->Write(u"FriendlyName", &v), E_ACCESSDENIED);

    ComPtr<IBaseFilter> f;
    EXPECT_EQ(second->BindToObject(nullptr, nullptr, IID_IBaseFilter, f.put_void()), E_FAIL);  // binds nothing
    EXPECT_FALSE(f);
    // The moniker itself is good: the failure is used up by one bind, and the same call then gives
    // the filter.
    MediaTestFailStep(CLSID_VideoCompressorCategory, MediaTestBindToObject, E_OUTOFMEMORY, 1);
    EXPECT_EQ(first->BindToObject(nullptr, nullptr, IID_IBaseFilter, f.put_void()), E_OUTOFMEMORY);
    EXPECT_FALSE(f);
    EXPECT_EQ(first->BindToObject(nullptr, nullptr, IID_IBaseFilter, f.put_void()), S_OK);
    EXPECT_TRUE(f);
}

// The friendly name is what the installation data names the hardware id;
// data that cannot be read plugs no device in and says why.
TEST_F(EnumeratorTest, FriendlyNameComesFromTheInstallationData)
{
    std::ifstream in(ORV_INSTALLATION);
    const std::string shipped((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name has to be in the shipped data, since replace() at a position that was not found
    // would throw instead of failing the test.
    ASSERT_NE(shipped.find("Orvane USB 2.0 Video Capture"), std::string::npos);
    std::string renamed = shipped;
    // 28 is the length of the name replaced, "Orvane USB 2.0 Video Capture"; it has to change
    // together with that text.
    renamed.replace(renamed.find("Orvane USB 2.0 Video Capture"), 28, "Orvane Bench Unit");
    struct Case {
        const char *what;
        std::string text;  // the file's contents (empty: no file)
        const char *name;  // the device's name, or NULL when none is plugged in
        const char *why;   // what the refusal says
    };
    const Case cases[] = {
        {"renamed", renamed, "Orvane Bench Unit", nullptr},
        {"no file", "", nullptr, "cannot read the installation data"},
        {"a value outside a section", "Name=x\n" + shipped, nullptr, ":1: a line outside a section"},
        {"a device line without a name", "[Devices]\nUSB\\VID_F0A5&PID_7700=\n", nullptr,
         ":2: a device line is 'hardware id=friendly name'"},
        {"a bad registry value", shipped + "\"Hue\"=dword:zz\n", nullptr, "the installation's settings do not load"},
        {"no name for the device: its description", "[Devices]\n[Settings]\n" + shipped.substr(shipped.find("\"######\"")),
         "ORV7700 USB 2.0 Video Capture", nullptr},
    };
    mediatest::AutoClock clock;  // the driver's start-up waits cost no time
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = mediatest::temp_dir() + "/install.ini";
        // The file of the case before has to go, or the case without a file would read that one.
        std::remove(file.c_str());
        // The stream is a temporary, closed at the end of the statement, so the whole text is in
        // the file before the host reads it.
        if (!c.text.empty())
            std::ofstream(file) << c.text;
        // The host is already running from SetUp or from the case before. It is shut down first,
        // then given the new file, and reads it when it starts.
        MediaTestHostShutdown();
        MediaTestHostInstallation(file.c_str());
        // The buffer starts as an empty text, so it can be printed also when the start gave no
        // reason.
        char why[512] = "";
        EXPECT_EQ(MediaTestHostStart(why, sizeof why), c.name != nullptr ? TRUE : FALSE) << why;
        if (c.why != nullptr) {
            EXPECT_NE(std::string(why).find(c.why), std::string::npos) << why;
        }
        HRESULT hr;
        // After a refused start the category has to be empty: no device may remain from the case
        // that ran before.
        const auto items = list(CLSID_VideoInputDeviceCategory, &hr);
        ASSERT_EQ(items.size(), c.name != nullptr ? 1u : 0u);
        if (c.name != nullptr) {
            EXPECT_EQ(items[0].name, c.name);
        }
    }
    // The host is left stopped and without the test's file, so the start in the next SetUp does
    // not meet the data of the last case.
    MediaTestHostShutdown();
    MediaTestHostInstallation(nullptr);
}

// ---- stream configuration of the capture pin ----

// The caps the pin's element offers once it has the device (from READY on).
GstCaps *offered_caps(IPin *pin)
{
    auto *e = static_cast<GstElement *>(MediaTestPinElement(pin));
    // In READY the element has opened the device and its pad answers with the device's own
    // formats. Asked in NULL it could only give what the pad's template allows.
    EXPECT_EQ(gst_element_set_state(e, GST_STATE_READY), GST_STATE_CHANGE_SUCCESS);
    GstPad *pad = gst_element_get_static_pad(e, "src");
    GstCaps *caps = gst_pad_query_caps(pad, nullptr);
    gst_object_unref(pad);
    // The element stays part of the filter after this call, so it is put back to NULL and the
    // device is free for the next user. The caps returned belong to the caller.
    gst_element_set_state(e, GST_STATE_NULL);
    gst_object_unref(e);
    return caps;
}

// Looks for the capability with this subtype and size. The caller owns the type returned and frees
// it with DeleteMediaType; null means that no capability matches. Types passed over are freed on
// the way.
AM_MEDIA_TYPE *stream_caps_of(IAMStreamConfig *config, const GUID &subtype, LONG w, LONG h)
{
    int count = 0, size = 0;
    config->GetNumberOfCapabilities(&count, &size);
    for (int i = 0; i < count; ++i) {
        AM_MEDIA_TYPE *t = nullptr;
        VIDEO_STREAM_CONFIG_CAPS caps;
        if (config->GetStreamCaps(i, &t, reinterpret_cast<BYTE *>(&caps)) != S_OK)
            continue;
        const auto *vih = reinterpret_cast<const VIDEOINFOHEADER *>(t->pbFormat);
        if (IsEqualGUID(&t->subtype, &subtype) && vih->bmiHeader.biWidth == w && vih->bmiHeader.biHeight == h)
            return t;
        DeleteMediaType(t);
    }
    return nullptr;
}

// The first frame out of the pin's bin with nothing else of the filter
// running; `while_running` is called with the stream flowing.
struct Sample {
    // Empty caps and 0 bytes stand for a run in which no frame came.
    std::string caps;
    size_t bytes = 0;
};
template <typename F>
Sample first_sample(IPin *pin, F while_running)
{
    Sample out;
    auto *element = static_cast<GstElement *>(MediaTestPinElement(pin));
    // The element cannot run by itself in the new pipeline because it already has a parent, so the
    // bin around it goes in as a whole. The call returns a reference, given back at the end.
    GstElement *bin = GST_ELEMENT(gst_element_get_parent(element));
    GstElement *pipeline = gst_pipeline_new(nullptr);
    GstElement *sink = gst_element_factory_make("appsink", nullptr);
    // Without sync the sink hands over a frame as soon as it arrives and does not wait for its
    // time on the pipeline's clock.
    g_object_set(sink, "sync", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline), bin, sink, nullptr);
    LPWSTR id = nullptr;
    pin->QueryId(&id);
    // The bin's output pad carries the pin's identifier as its name, so the converted text is what
    // the link needs.
    gchar *pad = g_utf16_to_utf8(reinterpret_cast<const gunichar2 *>(id), -1, nullptr, nullptr, nullptr);
    CoTaskMemFree(id);
    EXPECT_TRUE(gst_element_link_pads(bin, pad, sink, "sink"));
    g_free(pad);
    // The filter's other pins stay out of the run.
    GstIterator *it = gst_bin_iterate_sources(GST_BIN(bin));
    GValue v = G_VALUE_INIT;
    // The value holds a reference to the child it shows; the reset drops it before the next turn,
    // and the unset after the loop ends its use.
    while (gst_iterator_next(it, &v) == GST_ITERATOR_OK) {
        auto *child = GST_ELEMENT(g_value_get_object(&v));
        // A locked child does not follow the pipeline's change of state, so only the source behind
        // the wanted pin starts to stream.
        if (child != element)
            gst_element_set_locked_state(child, TRUE);
        g_value_reset(&v);
    }
    g_value_unset(&v);
    gst_iterator_free(it);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    // The wait ends after 10 seconds with null. The result then stays empty, and the caller's
    // check of the caps fails instead of the test hanging.
    GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND);
    if (sample != nullptr) {
        // Called between the first frame and the stop, when the pipeline is known to be streaming.
        // Without a frame it is not called at all.
        while_running();
        gchar *c = gst_caps_to_string(gst_sample_get_caps(sample));
        out.caps = c;
        g_free(c);
        out.bytes = gst_buffer_get_size(gst_sample_get_buffer(sample));
        gst_sample_unref(sample);
    }
    // The pipeline has to be in NULL before its last reference goes. The bin and the element
    // outlive it and are used again by later calls on the same pin.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    gst_object_unref(bin);
    gst_object_unref(element);
    return out;
}

TEST_F(EnumeratorTest, StreamConfigurationOfTheCapturePin)
{
    ComPtr<IBaseFilter> filter;
    ComPtr<IPin> pin;
    ComPtr<IAMStreamConfig> config;
    ASSERT_NO_FATAL_FAILURE(capture_config(CLSID_VideoInputDeviceCategory, &filter, &pin, &config));

    // One capability a range of the driver, 128 bytes each, as the driver
    // states them.
    const std::vector<mediatest::Offer> offers = mediatest::capture_pin_offers();
    int count = 0, size = 0;
    ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
    EXPECT_EQ(size, 128);
    // Asserted and not just expected, because the loop uses the same index in `offers`.
    ASSERT_EQ(static_cast<size_t>(count), offers.size());
    for (int i = 0; i < count; ++i) {
        AM_MEDIA_TYPE *t = nullptr;
        VIDEO_STREAM_CONFIG_CAPS caps{};
        ASSERT_EQ(config->GetStreamCaps(i, &t, reinterpret_cast<BYTE *>(&caps)), S_OK);
        EXPECT_TRUE(IsEqualGUID(&t->majortype, &MEDIATYPE_Video));
        EXPECT_TRUE(IsEqualGUID(&t->formattype, &FORMAT_VideoInfo));
        // The block must have the full size before it is read as a VIDEOINFOHEADER.
        ASSERT_EQ(t->cbFormat, sizeof(VIDEOINFOHEADER));
        const auto *vih = reinterpret_cast<const VIDEOINFOHEADER *>(t->pbFormat);
        EXPECT_EQ(vih->bmiHeader.biWidth, offers[i].width) << i;
        EXPECT_EQ(vih->bmiHeader.biHeight, offers[i].height) << i;
        EXPECT_EQ(caps.VideoStandard, offers[i].standards) << i;
        EXPECT_EQ(caps.InputSize.cx, offers[i].width) << i;
        EXPECT_TRUE(IsEqualGUID(&caps.guid, &FORMAT_VideoInfo));
        EXPECT_EQ(t->lSampleSize, vih->bmiHeader.biSizeImage);
        DeleteMediaType(t);
    }
    // An index one past the end answers S_FALSE and clears the pointer, so a caller can count up
    // until then; a negative index is an error. The 1 shows that null was written.
    AM_MEDIA_TYPE *none = reinterpret_cast<AM_MEDIA_TYPE *>(1);
    VIDEO_STREAM_CONFIG_CAPS caps;
    EXPECT_EQ(config->GetStreamCaps(count, &none, reinterpret_cast<BYTE *>(&caps)), S_FALSE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(config->GetStreamCaps(-1, &none, reinterpret_cast<BYTE *>(&caps)), E_INVALIDARG);

    // YUY2 320x240 with a wrong image size: accepted; the pin then offers
    // that format alone.
    AM_MEDIA_TYPE *yuy2 = stream_caps_of(config.get(), MEDIASUBTYPE_YUY2, 320, 240);
    ASSERT_NE(yuy2, nullptr);
    // Both places that state the image size are made wrong, so the right one read back later
    // cannot have been taken from the type passed in.
    reinterpret_cast<VIDEOINFOHEADER *>(yuy2->pbFormat)->bmiHeader.biSizeImage = 12345;
    yuy2->lSampleSize = 12345;
    ASSERT_EQ(config->SetFormat(yuy2), S_OK);
    // The pin does not take over the type, so it is freed here; the format read back below does
    // not depend on it.
    DeleteMediaType(yuy2);
    GstCaps *offered = offered_caps(pin.get());
    GstCaps *only = gst_caps_from_string("video/x-raw, format=(string)YUY2, width=(int)320, height=(int)240");
    EXPECT_EQ(gst_caps_get_size(offered), 1u) << GST_PTR_FORMAT << offered;
    // The offered caps may carry more fields than the three named here, so the check is for a
    // subset and not for equality.
    EXPECT_TRUE(gst_caps_is_subset(offered, only)) << GST_PTR_FORMAT << offered;
    AM_MEDIA_TYPE *now = nullptr;
    ASSERT_EQ(config->GetFormat(&now), S_OK);
    const auto *vih = reinterpret_cast<const VIDEOINFOHEADER *>(now->pbFormat);
    EXPECT_TRUE(IsEqualGUID(&now->subtype, &MEDIASUBTYPE_YUY2));
    EXPECT_EQ(vih->bmiHeader.biWidth, 320);
    // 320 * 240 pixels at 2 bytes are 153600, not the 12345 that was set.
    EXPECT_EQ(vih->bmiHeader.biSizeImage, 320u * 240 * 2);
    DeleteMediaType(now);

    // A format the pin does not offer: refused, nothing changed.
    AM_MEDIA_TYPE *i420 = stream_caps_of(config.get(), MEDIASUBTYPE_I420, 320, 240);
    ASSERT_NE(i420, nullptr);
    // The type starts as a valid I420 capability and only its size is changed, so the refusal
    // comes from the size. The major type is made wrong as a second reason after that.
    reinterpret_cast<VIDEOINFOHEADER *>(i420->pbFormat)->bmiHeader.biWidth = 720;
    reinterpret_cast<VIDEOINFOHEADER *>(i420->pbFormat)->bmiHeader.biHeight = 480;
    EXPECT_EQ(config->SetFormat(i420), VFW_E_INVALIDMEDIATYPE);
    i420->majortype = MEDIATYPE_Audio;
    EXPECT_EQ(config->SetFormat(i420), VFW_E_INVALIDMEDIATYPE);
    DeleteMediaType(i420);
    // Compared with the caps taken before the refused calls, which is why `offered` is kept until
    // here.
    GstCaps *after = offered_caps(pin.get());
    EXPECT_TRUE(gst_caps_is_equal(after, offered));
    gst_caps_unref(after);
    gst_caps_unref(offered);
    gst_caps_unref(only);

    // The pin's element streams the format set.
    {
        mediatest::AutoClock clock;
        // While the stream flows the format cannot be changed, not even back to none. The same
        // call succeeds further down, once the pipeline has stopped.
        const Sample got = first_sample(pin.get(), [&] { EXPECT_EQ(config->SetFormat(nullptr), VFW_E_NOT_STOPPED); });
        EXPECT_EQ(got.caps.rfind("video/x-raw, format=(string)YUY2, width=(int)320, height=(int)240", 0), 0u)
            << got.caps;
        EXPECT_EQ(got.bytes, 320u * 240 * 2);
    }

    // NULL offers every format again.
    ASSERT_EQ(config->SetFormat(nullptr), S_OK);
    GstCaps *all = offered_caps(pin.get());
    // With no format set the caps hold one structure for each range of the driver, the same number
    // as the capabilities counted at the start.
    EXPECT_EQ(gst_caps_get_size(all), offers.size());
    gst_caps_unref(all);
}

// ---- an audio capture pin ----

TEST_F(EnumeratorTest, AudioCapturePinTakesAWaveFormat)
{
    // The category has no entry by itself; the test tone has to be switched on before it is
    // listed.
    MediaTestAudioTestSource(TRUE);
    HRESULT hr;
    const auto items = list(CLSID_AudioInputDeviceCategory, &hr);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].name, "Test Tone");
    ComPtr<IBaseFilter> filter;
    ComPtr<IPin> pin;
    ComPtr<IAMStreamConfig> config;
    ASSERT_NO_FATAL_FAILURE(capture_config(CLSID_AudioInputDeviceCategory, &filter, &pin, &config));
    int count = 0, size = 0;
    ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
    EXPECT_GT(count, 0);
    EXPECT_EQ(size, static_cast<int>(sizeof(AUDIO_STREAM_CONFIG_CAPS)));

    // As the viewer configures it: 2 channels, 44100 a second, 16 bits.
    AM_MEDIA_TYPE *t = nullptr;
    ASSERT_EQ(config->GetFormat(&t), S_OK);
    // Asserted before the block is overwritten in place with a WAVEFORMATEX.
    ASSERT_TRUE(IsEqualGUID(&t->formattype, &FORMAT_WaveFormatEx));
    // The derived fields have to agree with the rest: 2 channels of 16 bits make blocks of 4
    // bytes, and 44100 of them a second make 176400 bytes.
    WAVEFORMATEX w{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    std::memcpy(t->pbFormat, &w, sizeof w);
    EXPECT_EQ(config->SetFormat(t), S_OK);
    AM_MEDIA_TYPE *back = nullptr;
    ASSERT_EQ(config->GetFormat(&back), S_OK);
    EXPECT_EQ(std::memcmp(back->pbFormat, &w, sizeof w), 0);
    DeleteMediaType(back);
    WAVEFORMATEX odd = w;
    // Only the bits a sample change, to a width the pin does not take; the other fields stay those
    // of the accepted format.
    odd.wBitsPerSample = 12;
    std::memcpy(t->pbFormat, &odd, sizeof odd);
    EXPECT_EQ(config->SetFormat(t), VFW_E_INVALIDMEDIATYPE);
    DeleteMediaType(t);

    // Its output carries the format set.
    ASSERT_EQ(config->GetFormat(&t), S_OK);
    std::memcpy(t->pbFormat, &w, sizeof w);
    ASSERT_EQ(config->SetFormat(t), S_OK);
    DeleteMediaType(t);
    // There is nothing to do while the tone runs; the frame's caps are what counts. The prefix
    // leaves open any fields that follow the channels.
    const Sample got = first_sample(pin.get(), [] {});
    EXPECT_EQ(got.caps.rfind("audio/x-raw, format=(string)S16LE, layout=(string)interleaved, rate=(int)44100, "
                             "channels=(int)2",
                             0),
              0u)
        << got.caps;
}

}  // namespace
