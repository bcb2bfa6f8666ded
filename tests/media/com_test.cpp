// The component-object base: texts and variants with their calls, class
// identifiers from text, per-thread initialisation, creation from the class
// table with a class left out or failing, and media types both ways to caps.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "internal.h"
#include "media/dshow.h"
#include "media/test.h"
#include "media_fixture.h"

namespace {

// The null renderer and the Smart Tee are elements of the core plugin.
[[maybe_unused]] const bool kGstreamer = (mediatest::init_gstreamer({"coreelements", "app", "videoconvertscale"}), true);

// Tests that use this fixture run on a thread that is already initialised. SUCCEEDED also accepts
// S_FALSE, so a thread that still holds an earlier initialisation does not stop them.
class ComTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
    void TearDown() override
    {
        // The class table test ends with the Smart Tee still set to fail with E_OUTOFMEMORY and
        // does not undo it itself. Without this reset the setting would reach the next test.
        CoTestResetClasses();
        CoUninitialize();
    }
};

// The media tests make their folder (GStreamer's registry, the system
// plugins they take) in the user's temporary folder: the one TMPDIR names.
TEST(MediaFixture, MakesItsFolderWhereTmpdirSays)
{
    // The value is copied into a string before the first setenv, because the pointer getenv
    // returns may no longer be good once the environment changes.
    const char *before = std::getenv("TMPDIR");
    const std::string kept = before != nullptr ? before : "";
    // mkdtemp writes the chosen letters over the six X's in place, so the name has to be a
    // writable string, and `own` holds the real folder name afterwards.
    std::string own = mediatest::temp_dir() + "/tmpdir-XXXXXX";
    ASSERT_NE(mkdtemp(own.data()), nullptr);
    setenv("TMPDIR", own.c_str(), 1);
    // temp_dir() has to be read after this second initialisation: the read before it still names
    // the folder in use until now, which is also the parent of `own`.
    mediatest::init_gstreamer({"coreelements", "app", "videoconvertscale"});
    const std::string made = mediatest::temp_dir();
    // A variable that was not set is removed again, not set to an empty text. The two are
    // different states for whoever reads the environment next.
    if (before != nullptr)
        setenv("TMPDIR", kept.c_str(), 1);
    else
        unsetenv("TMPDIR");
    // rfind with position 0 looks only at the start of the text, so this is a prefix test. What
    // follows the prefix is left open.
    EXPECT_EQ(made.rfind(own + "/orv-media-test-", 0), 0u) << made;
    EXPECT_EQ(access((made + "/system/libgstapp.so").c_str(), F_OK), 0) << made;
    // the rest of the program in a folder of its own again
    mediatest::init_gstreamer({"coreelements", "app", "videoconvertscale"});
}

TEST(Texts, BstrKeepsItsLengthAndZero)
{
    // Six UTF-16 units of two bytes each give a length of 6 and a byte length of 12. Neither
    // counts the closing zero.
    BSTR b = SysAllocString(u"Orvane");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 6u);
    EXPECT_EQ(SysStringByteLen(b), 12u);
    EXPECT_EQ(std::u16string(b), u"Orvane");
    SysFreeString(b);

    // Three of the six characters are copied. The u16string is built from a bare pointer and stops
    // at a zero, so the comparison also shows that a zero follows the third character.
    BSTR cut = SysAllocStringLen(u"Orvane", 3);
    EXPECT_EQ(std::u16string(cut), u"Orv");
    SysFreeString(cut);
    // A null source with a length only reserves room. The four characters have no stated content,
    // so the test looks at nothing but the length and the zero behind them.
    BSTR blank = SysAllocStringLen(nullptr, 4);
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(SysStringLen(blank), 4u);
    EXPECT_EQ(blank[4], 0);
    SysFreeString(blank);

    // Null stands for an empty text throughout: it allocates nothing, has length 0 and can be
    // freed.
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
}

TEST(Texts, ClassIdentifiersFromText)
{
    const GUID enumerator = CLSID_SystemDeviceEnum;
    struct Case {
        const char16_t *text;
        HRESULT hr;
    };
    const Case cases[] = {
        {u"{62BE5D10-60EB-11D0-BD3B-00A0C911CE86}", NOERROR},
        {u"{62be5d10-60eb-11d0-bd3b-00a0c911ce86}", NOERROR},
        {u"62BE5D10-60EB-11D0-BD3B-00A0C911CE86", CO_E_CLASSSTRING},     // no braces
        {u"{62BE5D10-60EB-11D0-BD3B-00A0C911CE8}", CO_E_CLASSSTRING},    // short
        {u"{62BE5D10-60EB-11D0-BD3B-00A0C911CE866}", CO_E_CLASSSTRING},  // long
        {u"{62BE5D10-60EB-11D0-BD3B-00A0C911CEXY}", CO_E_CLASSSTRING},   // not hexadecimal
        {u"{62BE5D10+60EB-11D0-BD3B-00A0C911CE86}", CO_E_CLASSSTRING},   // separator
        {u"", CO_E_CLASSSTRING},
        {nullptr, CO_E_CLASSSTRING},
    };
    for (const Case &c : cases) {
        // The identifier starts out as something other than GUID_NULL, so the comparison for
        // refused texts shows that the call cleared it and did not just leave it alone.
        CLSID got{1, 1, 1, {1}};
        EXPECT_EQ(CLSIDFromString(c.text, &got), c.hr) << (c.text != nullptr ? media::utf8(c.text) : "null");
        if (c.hr == NOERROR)
            EXPECT_TRUE(IsEqualGUID(&got, &enumerator));
        else
            EXPECT_TRUE(IsEqualGUID(&got, &GUID_NULL));
    }
    // Room for 39: two braces, 32 hexadecimal digits and four hyphens make 38 characters, and the
    // closing zero is one more. The returned count includes that zero.
    OLECHAR text[39];
    ASSERT_EQ(StringFromGUID2(enumerator, text, 39), 39);
    EXPECT_EQ(std::u16string(text), u"{62BE5D10-60EB-11D0-BD3B-00A0C911CE86}");
    EXPECT_EQ(StringFromGUID2(enumerator, text, 38), 0);  // no room for the zero
}

TEST(Texts, VariantClearFreesWhatItHolds)
{
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(v.vt, VT_EMPTY);
    // VariantClear decides by `vt` what there is to free, so the tag and the pointer have to be
    // set together.
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(u"FriendlyName");
    EXPECT_EQ(VariantClear(&v), S_OK);  // the address sanitizer sees a leak otherwise
    // An emptied tag and a null pointer mean that clearing the same variant again cannot free the
    // text twice.
    EXPECT_EQ(v.vt, VT_EMPTY);
    EXPECT_EQ(v.bstrVal, nullptr);
    EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

// This is a plain TEST and not one of ComTest, because it counts initialisations from zero: the
// S_OK of the first call holds only on a thread that has none yet.
TEST(Apartment, InitialisationCountsPerThread)
{
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    // The thread is already in the single-threaded mode CoInitialize chose. The refused change of
    // mode adds nothing to the count, which is why two CoUninitialize calls are enough below.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    void *object = reinterpret_cast<void *>(1);
    EXPECT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum, &object),
              S_OK);
    static_cast<IUnknown *>(object)->Release();
    // The new thread has no initialisation of its own although the outer one holds two at this
    // moment. Its pointer starts as 1, so the null seen afterwards was written by the failing
    // call.
    std::thread other([] {
        void *p = reinterpret_cast<void *>(1);
        EXPECT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum, &p),
                  CO_E_NOTINITIALIZED);
        EXPECT_EQ(p, nullptr);
        // The mode belongs to the thread as well: the multithreaded request refused above is
        // granted here. The matching CoUninitialize has to run on this same thread.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        CoUninitialize();
    });
    other.join();
    // S_OK and S_FALSE both count, so each of the two successful calls needs its own
    // CoUninitialize. Only after the second one does creation fail again.
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum, &object),
              CO_E_NOTINITIALIZED);
}

TEST_F(ComTest, EveryClassOfTheTableAndWhatMakesACreationFail)
{
    struct Case {
        const char *what;
        const CLSID *clsid;
        IUnknown *outer;
        // Context is a set of bits. CLSCTX_INPROC and CLSCTX_ALL both contain the in-process
        // server bit and so find the class, while CLSCTX_LOCAL_SERVER alone does not.
        DWORD context;
        HRESULT hr;
    };
    // No object lives at this address. The aggregated case needs only a pointer that is not null,
    // and the creation has to be refused without a call through it.
    IUnknown *outer = reinterpret_cast<IUnknown *>(8);
    const Case cases[] = {
        {"the enumerator", &CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, S_OK},
        {"the null renderer", &CLSID_NullRenderer, nullptr, CLSCTX_INPROC, S_OK},
        {"the Smart Tee", &CLSID_SmartTee, nullptr, CLSCTX_ALL, S_OK},
        {"aggregated", &CLSID_SystemDeviceEnum, outer, CLSCTX_INPROC_SERVER, CLASS_E_NOAGGREGATION},
        {"out of process", &CLSID_SystemDeviceEnum, nullptr, CLSCTX_LOCAL_SERVER, REGDB_E_CLASSNOTREG},
        {"a class nobody has", &GUID_NULL, nullptr, CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG},
        {"the graph", &CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, S_OK},
        {"the capture graph builder", &CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, S_OK},
        {"the Sample Grabber", &CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, S_OK},
        {"the video renderer", &CLSID_VideoRenderer, nullptr, CLSCTX_INPROC_SERVER, S_OK},
    };
    for (const Case &c : cases) {
        // Starting from 1 makes a pointer the call never wrote visible: after a failure it must be
        // null, after a success it must be an object to release.
        void *object = reinterpret_cast<void *>(1);
        // Each class is asked for an interface it has. GUID_NULL falls through to IID_IBaseFilter,
        // which does not matter, since no class is found for it.
        REFIID iid = IsEqualGUID(c.clsid, &CLSID_SystemDeviceEnum)         ? IID_ICreateDevEnum
                     : IsEqualGUID(c.clsid, &CLSID_FilterGraph)            ? IID_IGraphBuilder
                     : IsEqualGUID(c.clsid, &CLSID_CaptureGraphBuilder2)   ? IID_ICaptureGraphBuilder2
                                                                           : IID_IBaseFilter;
        EXPECT_EQ(CoCreateInstance(*c.clsid, c.outer, c.context, iid, &object), c.hr) << c.what;
        EXPECT_EQ(object == nullptr, FAILED(c.hr)) << c.what;
        if (object != nullptr)
            static_cast<IUnknown *>(object)->Release();
    }

    void *object = nullptr;
    // The class has to be put back before the lines below, which create the enumerator again to
    // show that other classes are not touched by the Smart Tee's failure.
    CoTestSetClassRegistered(CLSID_SystemDeviceEnum, FALSE);
    EXPECT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum, &object),
              REGDB_E_CLASSNOTREG);
    CoTestSetClassRegistered(CLSID_SystemDeviceEnum, TRUE);
    CoTestFailCreateInstance(CLSID_SmartTee, E_OUTOFMEMORY);
    EXPECT_EQ(CoCreateInstance(CLSID_SmartTee, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, &object),
              E_OUTOFMEMORY);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum, &object),
              S_OK);  // only that class fails
    static_cast<IUnknown *>(object)->Release();
    // The class is found but its object is no filter, so the result is E_NOINTERFACE and not
    // REGDB_E_CLASSNOTREG, and the pointer is null again.
    EXPECT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, &object),
              E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum, nullptr),
              E_POINTER);
}

// A class a program registers takes the identifier's place until revoked.
class Factory final : public IClassFactory {
public:
    // Both identifiers get the same pointer, and the reference added here belongs to the caller.
    STDMETHODIMP QueryInterface(REFIID iid, void **object) override
    {
        if (!IsEqualGUID(&iid, &IID_IUnknown) && !IsEqualGUID(&iid, &IID_IClassFactory))
            return E_NOINTERFACE;
        *object = this;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    // Nothing is deleted at zero because the factory lives on the test's stack. The count is there
    // only for the test to read.
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    // E_ABORT is a result the null renderer does not give in the table test, so a creation that
    // returns it must have come through this factory. `made` counts the calls.
    STDMETHODIMP CreateInstance(IUnknown *, REFIID, void **object) override
    {
        ++made;
        *object = nullptr;
        return E_ABORT;
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }
    // The count starts at 1 for the test's own hold on the object.
    ULONG refs = 1;
    int made = 0;
};

TEST_F(ComTest, RegisteredClassTakesThePlaceUntilRevoked)
{
    Factory f;
    DWORD cookie = 0;
    // The registration keeps one reference of its own, which takes the count from 1 to 2. The
    // factory is a local variable, so it has to be revoked before the test returns.
    ASSERT_EQ(CoRegisterClassObject(CLSID_NullRenderer, &f, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    EXPECT_EQ(f.refs, 2u);
    void *object = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, &object), E_ABORT);
    EXPECT_EQ(f.made, 1);
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    EXPECT_EQ(f.refs, 1u);
    // A cookie is good for one revocation; the second attempt finds nothing registered under it.
    EXPECT_EQ(CoRevokeClassObject(cookie), E_INVALIDARG);
    // With the factory gone the same identifier creates the null renderer of the class table
    // again.
    ASSERT_EQ(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, &object), S_OK);
    static_cast<IBaseFilter *>(object)->Release();
}

// ---- media types and caps ----

struct VideoCase {
    const GUID *subtype;
    LONG width, height;
    // Time per frame in units of 100 ns: 10000000 / 400000 gives 25/1, and 333667 is taken as
    // 30000/1001. With 0 the caps carry no framerate at all.
    REFERENCE_TIME interval;
    const char *caps;  // what the type maps to (NULL: no mapping)
    // Bytes of one frame: YUY2 at 320x240 takes 2 a pixel, 153600; I420 at 176x144 takes one and a
    // half, 38016; RGB24 at 160x120 takes 3, 57600.
    ULONG image;
};

// The returned type points into the caller's `vih`, which must outlive it. That block was not
// allocated, so such a type must not go to FreeMediaType. The image size stays 0 here.
AM_MEDIA_TYPE video_type(const VideoCase &c, VIDEOINFOHEADER *vih)
{
    *vih = VIDEOINFOHEADER{};
    vih->AvgTimePerFrame = c.interval;
    vih->bmiHeader.biSize = sizeof(vih->bmiHeader);
    vih->bmiHeader.biWidth = c.width;
    vih->bmiHeader.biHeight = c.height;
    AM_MEDIA_TYPE t{};
    t.majortype = MEDIATYPE_Video;
    t.subtype = *c.subtype;
    t.formattype = FORMAT_VideoInfo;
    t.cbFormat = sizeof *vih;
    t.pbFormat = reinterpret_cast<BYTE *>(vih);
    return t;
}

TEST(MediaTypes, VideoBothWaysWithCaps)
{
    const VideoCase cases[] = {
        {&MEDIASUBTYPE_YUY2, 320, 240, 333667,
         "video/x-raw, format=(string)YUY2, width=(int)320, height=(int)240, pixel-aspect-ratio=(fraction)1/1, "
         "interlace-mode=(string)progressive, colorimetry=(string)bt601, framerate=(fraction)30000/1001",
         153600},
        {&MEDIASUBTYPE_UYVY, 720, 576, 400000,
         "video/x-raw, format=(string)UYVY, width=(int)720, height=(int)576, pixel-aspect-ratio=(fraction)1/1, "
         "interlace-mode=(string)progressive, colorimetry=(string)bt601, framerate=(fraction)25/1",
         829440},
        {&MEDIASUBTYPE_I420, 176, 144, 0,
         "video/x-raw, format=(string)I420, width=(int)176, height=(int)144, pixel-aspect-ratio=(fraction)1/1, "
         "interlace-mode=(string)progressive, colorimetry=(string)bt601",
         38016},
        // RGB24 is bottom-up in the type and GStreamer's top-down BGR.
        {&MEDIASUBTYPE_RGB24, 160, 120, 333667,
         "video/x-raw, format=(string)BGR, width=(int)160, height=(int)120, pixel-aspect-ratio=(fraction)1/1, "
         "interlace-mode=(string)progressive, framerate=(fraction)30000/1001",
         57600},
        {&MEDIASUBTYPE_RGB32, 352, 288, 10000000,
         "video/x-raw, format=(string)BGRx, width=(int)352, height=(int)288, pixel-aspect-ratio=(fraction)1/1, "
         "interlace-mode=(string)progressive, framerate=(fraction)1/1",
         405504},
        {&MEDIASUBTYPE_YUY2, 321, 240, 0, nullptr, 0},  // packed 4:2:2 needs an even width
        {&MEDIASUBTYPE_I420, 176, 143, 0, nullptr, 0},  // 4:2:0 needs an even height
        {&MEDIASUBTYPE_PCM, 320, 240, 0, nullptr, 0},   // not a video format
    };
    for (const VideoCase &c : cases) {
        VIDEOINFOHEADER vih;
        const AM_MEDIA_TYPE t = video_type(c, &vih);
        GstCaps *caps = media::caps_of(t);
        if (c.caps == nullptr) {
            EXPECT_EQ(caps, nullptr);
            continue;
        }
        ASSERT_NE(caps, nullptr) << c.caps;
        // The expected text is parsed and compared as caps, so the order in which the fields are
        // written plays no part.
        GstCaps *want = gst_caps_from_string(c.caps);
        EXPECT_TRUE(gst_caps_is_equal(caps, want)) << GST_PTR_FORMAT << caps;
        gst_caps_unref(want);

        // The way back starts from the caps alone. The image size checked below therefore was
        // worked out from format and size, as the first type carried 0.
        AM_MEDIA_TYPE back{};
        ASSERT_EQ(media::media_type_of(caps, &back), S_OK) << c.caps;
        const VIDEOINFOHEADER *b = media::video_info(back);
        ASSERT_NE(b, nullptr);
        EXPECT_TRUE(IsEqualGUID(&back.subtype, c.subtype)) << c.caps;
        EXPECT_EQ(b->bmiHeader.biWidth, c.width);
        EXPECT_EQ(b->bmiHeader.biHeight, c.height);  // RGB back to bottom-up
        EXPECT_EQ(b->bmiHeader.biSizeImage, c.image);
        EXPECT_EQ(back.lSampleSize, c.image);
        EXPECT_EQ(b->AvgTimePerFrame, c.interval);
        FreeMediaType(back);
        EXPECT_EQ(back.pbFormat, nullptr);
        gst_caps_unref(caps);
    }
    // A top-down RGB type is the same frames the other way up: it maps by
    // the size alone.
    VIDEOINFOHEADER vih;
    // A negative biHeight marks rows stored from the top. -120 has to come out as a height of 120
    // in the caps, never as a negative number.
    const AM_MEDIA_TYPE top_down = video_type({&MEDIASUBTYPE_RGB24, 160, -120, 0, nullptr, 0}, &vih);
    GstCaps *caps = media::caps_of(top_down);
    ASSERT_NE(caps, nullptr);
    gint h = 0;
    gst_structure_get_int(gst_caps_get_structure(caps, 0), "height", &h);
    EXPECT_EQ(h, 120);
    gst_caps_unref(caps);
    // Caps the layer does not map.
    for (const char *text : {"video/x-raw, format=(string)RGBA, width=(int)2, height=(int)2", "image/jpeg",
                             "audio/x-raw, format=(string)F32LE, rate=(int)48000, channels=(int)2"}) {
        GstCaps *c = gst_caps_from_string(text);
        AM_MEDIA_TYPE t{};
        EXPECT_EQ(media::media_type_of(c, &t), VFW_E_INVALIDMEDIATYPE) << text;
        gst_caps_unref(c);
    }
}

TEST(MediaTypes, AudioBothWaysWithCaps)
{
    GstCaps *caps = gst_caps_from_string("audio/x-raw, format=(string)S16LE, layout=(string)interleaved, "
                                         "rate=(int)44100, channels=(int)2");
    AM_MEDIA_TYPE t{};
    ASSERT_EQ(media::media_type_of(caps, &t), S_OK);
    // The size is asserted before the copy below, which reads a whole WAVEFORMATEX out of the
    // block.
    ASSERT_EQ(t.cbFormat, sizeof(WAVEFORMATEX));
    WAVEFORMATEX w;
    std::memcpy(&w, t.pbFormat, sizeof w);
    EXPECT_EQ(w.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(w.nChannels, 2);
    EXPECT_EQ(w.nSamplesPerSec, 44100u);
    // Two channels of 16 bits make a block of 4 bytes, and 44100 blocks a second make 176400
    // bytes.
    EXPECT_EQ(w.nAvgBytesPerSec, 176400u);
    EXPECT_EQ(w.nBlockAlign, 4);
    EXPECT_EQ(w.wBitsPerSample, 16);
    GstCaps *back = media::caps_of(t);
    EXPECT_TRUE(gst_caps_is_equal(back, caps)) << GST_PTR_FORMAT << back;
    gst_caps_unref(back);
    gst_caps_unref(caps);

    AM_MEDIA_TYPE copy{};
    ASSERT_EQ(CopyMediaType(&copy, &t), S_OK);
    // The copy has a format block of its own with the same bytes, so freeing the copy leaves the
    // block of `t` usable for the lines below.
    EXPECT_NE(copy.pbFormat, t.pbFormat);
    EXPECT_EQ(std::memcmp(copy.pbFormat, t.pbFormat, t.cbFormat), 0);
    FreeMediaType(copy);
    // The structure comes from CoTaskMemAlloc because DeleteMediaType frees the structure as well
    // as its format block. Once `held` has taken the block, `t` must not be freed too.
    auto *held = static_cast<AM_MEDIA_TYPE *>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    *held = t;  // takes the format block
    DeleteMediaType(held);
    DeleteMediaType(nullptr);
}

}  // namespace
