// The in-place transform filter over a GStreamer video filter: the type
// settled once, RGB rows bottom-up at the settled stride, sample times,
// short buffers, the filter's interfaces through the graph's filter over the
// element, and the persistence header.
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "media/test.h"
#include "media/transip.h"
#include "media_fixture.h"
#include "memory_stream.h"

namespace {

// The comma expression runs init_gstreamer while the program's statics are set up, before any test
// starts, and leaves the flag true. The list names the plugins the pipelines below draw on;
// orvtestmark is not in it because the suite registers that one itself.
[[maybe_unused]] const bool kGstreamer =
    (mediatest::init_gstreamer({"coreelements", "app", "videotestsrc"}), true);

ORV_DEFINE_GUID(CLSID_TestMark, 0x1B0E5A30, 0x7C41, 0x4D2E, 0x9A, 0x61, 0x3F, 0x20, 0x8E, 0x55, 0x01, 0x77);
ORV_DEFINE_GUID(IID_ITestProbe, 0x1B0E5A31, 0x7C41, 0x4D2E, 0x9A, 0x61, 0x3F, 0x20, 0x8E, 0x55, 0x01, 0x77);

// An interface only the test's filter has, so a query for it shows that the filter's own
// interfaces can be reached from outside. The protected destructor keeps callers from deleting
// through this pointer; they let go with Release.
struct ITestProbe : IUnknown {
    STDMETHOD_(LONG, Frames)() PURE;

protected:
    ~ITestProbe() = default;
};

// What the marking filter saw, for the test that runs it.
struct Seen {
    // Transform writes from the pipeline's streaming thread, so it and SetUp take the lock. The
    // tests read without it, after push or pull has returned.
    std::mutex lock;
    // Transform appends one entry to each of the three vectors, so the same index in all of them
    // is the same frame.
    std::vector<LONG> lengths;
    std::vector<HRESULT> time_results;
    std::vector<REFERENCE_TIME> starts;
    // From here to height, each frame overwrites the last one's values. SetUp does not reset them,
    // so they mean something only in a test where a frame reached Transform.
    LONG stride = 0;
    GUID subtype{};
    LONG width = 0, height = 0;
    // Has to be set after SetUp, which clears it, and before the pipeline starts, because
    // CheckInputType reads it during negotiation.
    bool refuse_yuy2 = false;
};
// Global because the pipeline creates the filter through its element factory, and the test never
// holds a pointer to it.
Seen g_seen;

// Marks the first three bytes of memory row 0 of each sample with 0xAB.
class MarkFilter final : public CTransInPlaceFilter, public ITestProbe {
public:
    MarkFilter(IUnknown *outer, HRESULT *hr) : CTransInPlaceFilter("mark", outer, CLSID_TestMark, hr) {}
    static CTransInPlaceFilter *Create(IUnknown *outer, HRESULT *hr) { return new MarkFilter(outer, hr); }

    // Both bases bring in IUnknown; the macro gives the class one set of its methods that go to
    // the owner, so references taken through ITestProbe count on the same object.
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void **object) override
    {
        // The cast picks the ITestProbe part of the object, whose method table differs from the
        // filter's; a bare this would hand out the wrong one. A null object pointer goes on to the
        // base class.
        if (object != nullptr && IsEqualGUID(&iid, &IID_ITestProbe))
            return GetInterface(static_cast<ITestProbe *>(this), object);
        return CTransInPlaceFilter::NonDelegatingQueryInterface(iid, object);
    }
    STDMETHODIMP_(LONG) Frames() override { return frames_; }

    HRESULT CheckInputType(const AM_MEDIA_TYPE *type) override
    {
        if (!IsEqualGUID(&type->majortype, &MEDIATYPE_Video))
            return VFW_E_TYPE_NOT_ACCEPTED;
        if (IsEqualGUID(&type->subtype, &MEDIASUBTYPE_RGB24))
            return S_OK;
        // YUY2 is always in kSubtypes, so the element offers it even when this refuses it. That is
        // how a test gets a type that passes the list but fails here.
        if (IsEqualGUID(&type->subtype, &MEDIASUBTYPE_YUY2) && !g_seen.refuse_yuy2)
            return S_OK;
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT Transform(IMediaSample *sample) override
    {
        ++frames_;
        BYTE *p = nullptr;
        // EXPECT rather than ASSERT: a fatal assertion returns without a value, which does not
        // compile in a function that returns HRESULT.
        EXPECT_EQ(sample->GetPointer(&p), S_OK);
        // Starting from -1 keeps a time that GetTime did not write apart from a real start of 0.
        REFERENCE_TIME start = -1, end = -1;
        const HRESULT timed = sample->GetTime(&start, &end);
        const LONG length = sample->GetActualDataLength();
        std::lock_guard<std::mutex> hold(g_seen.lock);
        g_seen.lengths.push_back(length);
        g_seen.time_results.push_back(timed);
        g_seen.starts.push_back(start);
        g_seen.stride = CurrentStride();
        g_seen.subtype = CurrentMediaType().subtype;
        // Reads the format block as a VIDEOINFOHEADER, so the settled type must carry one. In that
        // header a positive biHeight means the rows run bottom-up for RGB.
        const auto *vih = reinterpret_cast<const VIDEOINFOHEADER *>(CurrentMediaType().pbFormat);
        g_seen.width = vih->bmiHeader.biWidth;
        g_seen.height = vih->bmiHeader.biHeight;
        // A short buffer may hold fewer than three bytes, and the mark must not run past it.
        if (length >= 3)
            std::memset(p, 0xAB, 3);
        return S_OK;
    }

private:
    // Atomic because Frames() may be called from another thread than the one that runs Transform.
    std::atomic<LONG> frames_{0};
};

const GUID *const kSubtypes[] = {&MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_YUY2};
// The 2 is the length of kSubtypes and has to change with it. The first name is the one the launch
// lines and gst_element_factory_make use.
const TransInPlaceElement kMark = {"orvtestmark", "Test Mark Filter", "Filter/Effect/Video", "Marks frames", "tests",
                                   kSubtypes, 2, MarkFilter::Create};

// A plugin's init function is handed only the plugin, so the description it registers is fixed
// here.
gboolean register_mark(GstPlugin *plugin) { return RegisterTransInPlaceElement(plugin, &kMark); }

class TransInPlaceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Done once for the suite, since the registry is shared by the whole process; every test's
        // pipeline then finds the element by name.
        ASSERT_TRUE(gst_plugin_register_static(GST_VERSION_MAJOR, GST_VERSION_MINOR, "orvtestmark", "Test filters",
                                               register_mark, "1.0", "LGPL", "tests", "tests", "tests"));
    }
    void SetUp() override
    {
        std::lock_guard<std::mutex> hold(g_seen.lock);
        g_seen.lengths.clear();
        g_seen.time_results.clear();
        g_seen.starts.clear();
        g_seen.refuse_yuy2 = false;
    }
};

// Pushes the buffers (taking them) through appsrc ! mark ! appsink.
mediatest::Pulled push(const char *caps, const std::vector<GstBuffer *> &buffers)
{
    GError *error = nullptr;
    // The temporary string lives until the call returns, so its c_str() is good for the parse.
    // With sync=false the sink hands over samples without waiting for the clock, which also suits
    // buffers that have no times.
    GstElement *pipeline = gst_parse_launch(
        (std::string("appsrc name=src format=time caps=") + caps + " ! orvtestmark ! appsink name=sink sync=false")
            .c_str(),
        &error);
    mediatest::Pulled out;
    if (pipeline == nullptr) {
        out.error = error != nullptr ? error->message : "no pipeline";
        g_clear_error(&error);
        return out;
    }
    GstElement *src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    // gst_app_src_push_buffer takes over the reference, so the buffers are not released here. They
    // queue in appsrc until the streaming thread fetches them.
    for (GstBuffer *b : buffers)
        gst_app_src_push_buffer(GST_APP_SRC(src), b);
    gst_app_src_end_of_stream(GST_APP_SRC(src));
    // The sink holds the end of the stream back until its samples are taken.
    for (size_t i = 0; i < buffers.size(); ++i) {
        // One pull for each buffer pushed. A null means the stream ended or five seconds passed,
        // so a stream that fails gives fewer frames instead of a hang.
        GstSample *s = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 5 * GST_SECOND);
        if (s == nullptr)
            break;
        GstMapInfo map;
        GstBuffer *b = gst_sample_get_buffer(s);
        gst_buffer_map(b, &map, GST_MAP_READ);
        // Copies the whole mapping, row padding included, because the bytes are gone for the
        // caller after the unmap.
        out.frames.emplace_back(map.data, map.data + map.size);
        gst_buffer_unmap(b, &map);
        gst_sample_unref(s);
    }
    GstBus *bus = gst_element_get_bus(pipeline);
    // On a timeout the message is null and out.error stays empty, so a test has to check the
    // number of frames as well as the error.
    GstMessage *m = gst_bus_timed_pop_filtered(bus, 10 * GST_SECOND,
                                               static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (m != nullptr && GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
        GError *e = nullptr;
        gst_message_parse_error(m, &e, nullptr);
        out.error = e->message;
        g_clear_error(&e);
    }
    if (m != nullptr)
        gst_message_unref(m);
    gst_object_unref(bus);
    // Elements must be back in the NULL state before their last reference goes. This also stops
    // the streaming thread, so g_seen is at rest when the caller reads it.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(src);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return out;
}

// Buffers of these sizes, zeroed, without times.
std::vector<GstBuffer *> untimed(const std::vector<size_t> &sizes)
{
    std::vector<GstBuffer *> out;
    for (size_t size : sizes) {
        // A new buffer has no timestamp, which is what makes it untimed, and its memory is not
        // initialised, hence the memset.
        GstBuffer *b = gst_buffer_new_allocate(nullptr, size, nullptr);
        gst_buffer_memset(b, 0, 0, size);
        out.push_back(b);
    }
    return out;
}

TEST_F(TransInPlaceTest, RgbRowsComeBottomUpAtTheSettledStride)
{
    // Width 5: GStreamer pads each BGR row to 16 bytes.
    const mediatest::Pulled p = mediatest::pull(
        "videotestsrc num-buffers=3 pattern=black ! video/x-raw,format=BGR,width=5,height=4,framerate=25/1 ! "
        "orvtestmark ! appsink name=sink",
        3);
    ASSERT_EQ(p.error, "");
    ASSERT_EQ(p.frames.size(), 3u);
    EXPECT_TRUE(IsEqualGUID(&g_seen.subtype, &MEDIASUBTYPE_RGB24));
    EXPECT_EQ(g_seen.width, 5);
    EXPECT_EQ(g_seen.height, 4) << "a positive height: bottom-up";
    EXPECT_EQ(g_seen.stride, 16);
    for (size_t f = 0; f < p.frames.size(); ++f) {
        const std::vector<uint8_t> &frame = p.frames[f];
        ASSERT_EQ(frame.size(), 64u);
        EXPECT_EQ(g_seen.lengths[f], 64);
        for (size_t i = 0; i < frame.size(); ++i) {
            // Each row has 5 * 3 = 15 bytes of pixels, so bytes 15, 31, 47 and 63 are padding.
            if (i % 16 >= 15)
                continue;  // the rows' padding: the source leaves it as it is
            // The filter marks its memory row 0, which is the picture's bottom row. In the
            // top-down output that is row 3, from byte 3 * 16 = 48, so bytes 48 to 50 are marked.
            const bool marked = i >= 48 && i < 51;  // the first pixel of the bottom row
            EXPECT_EQ(frame[i], marked ? 0xAB : 0) << "frame " << f << " byte " << i;
        }
    }
    // Times: running time in 100 ns units.
    EXPECT_EQ(g_seen.time_results, (std::vector<HRESULT>{S_OK, S_OK, S_OK}));
    // At 25 frames a second a frame lasts 40 ms, which is 400000 units of 100 ns.
    EXPECT_EQ(g_seen.starts, (std::vector<REFERENCE_TIME>{0, 400000, 800000}));
}

TEST_F(TransInPlaceTest, PackedYuvIsChangedInTheBufferTopDown)
{
    const mediatest::Pulled p = mediatest::pull(
        "videotestsrc num-buffers=1 pattern=black ! video/x-raw,format=YUY2,width=6,height=2,framerate=25/1 ! "
        "orvtestmark ! appsink name=sink",
        1);
    ASSERT_EQ(p.error, "");
    ASSERT_EQ(p.frames.size(), 1u);
    EXPECT_TRUE(IsEqualGUID(&g_seen.subtype, &MEDIASUBTYPE_YUY2));
    // YUY2 takes two bytes a pixel: 6 * 2 = 12 for a row, already a multiple of four, and 24 for
    // the two rows.
    EXPECT_EQ(g_seen.stride, 12);
    const std::vector<uint8_t> &frame = p.frames[0];
    ASSERT_EQ(frame.size(), 24u);
    EXPECT_EQ(frame[0], 0xAB);
    EXPECT_EQ(frame[2], 0xAB);
    // The bytes run Y0 U Y1 V, so the mark covers two lumas and the U between them, and V is the
    // first byte left alone. Byte 12 below starts the second row with black's luma.
    EXPECT_EQ(frame[3], 128) << "black's chroma";
    EXPECT_EQ(frame[12], 16) << "the second row untouched";
}

// A buffer with rows of its own (a video meta's stride of 48 for rows of 39
// bytes, the last row not padded): the filter sees the settled stride, and
// nothing is read or written past the buffer.
TEST_F(TransInPlaceTest, BufferWithItsOwnStrideAndAnUnpaddedLastRow)
{
    // 48 * 3 + 39 = 183 bytes: three full strides and a last row without its 9 bytes of padding.
    constexpr size_t kStride = 48, kRow = 13 * 3, kRows = 4, kSize = kStride * (kRows - 1) + kRow;
    auto *bytes = static_cast<guint8 *>(g_malloc(kSize));
    // The padding gets 0x77 so that a write into it shows up in the comparison below.
    for (size_t i = 0; i < kSize; ++i)
        bytes[i] = static_cast<guint8>(i % kStride < kRow ? 0 : 0x77);
    // The buffer takes over the bytes and frees them with g_free, so they have to come from
    // g_malloc.
    GstBuffer *b = gst_buffer_new_wrapped(bytes, kSize);
    gsize offsets[GST_VIDEO_MAX_PLANES] = {0};
    gint strides[GST_VIDEO_MAX_PLANES] = {static_cast<gint>(kStride)};
    gst_buffer_add_video_meta_full(b, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_BGR, 13, kRows, 1, offsets, strides);
    const mediatest::Pulled p = push("video/x-raw,format=BGR,width=13,height=4,framerate=25/1", {b});
    ASSERT_EQ(p.error, "");
    ASSERT_EQ(p.frames.size(), 1u);
    // 13 * 3 = 39 rounded up to a multiple of four is 40. The filter works with rows 40 bytes
    // apart although the buffer's are 48 apart.
    EXPECT_EQ(g_seen.stride, 40) << "the settled stride";
    ASSERT_EQ(p.frames[0].size(), kSize);
    for (size_t i = 0; i < kSize; ++i) {
        // The bottom row starts at 48 * 3 = 144, so bytes 144 to 146 carry the mark, and every
        // other byte keeps its first value.
        const bool marked = i >= kStride * (kRows - 1) && i < kStride * (kRows - 1) + 3;  // bottom row, first pixel
        const BYTE want = marked ? 0xAB : (i % kStride < kRow ? 0 : 0x77);
        EXPECT_EQ(p.frames[0][i], want) << "byte " << i;
    }
}

TEST_F(TransInPlaceTest, RefusedTypeStopsTheStreamAtNegotiation)
{
    g_seen.refuse_yuy2 = true;
    const mediatest::Pulled p = mediatest::pull(
        "videotestsrc num-buffers=1 ! video/x-raw,format=YUY2,width=6,height=2 ! orvtestmark ! appsink name=sink", 1);
    EXPECT_TRUE(p.frames.empty());
    EXPECT_NE(p.error, "");
    EXPECT_TRUE(g_seen.lengths.empty()) << "no frame reached Transform";
}

TEST_F(TransInPlaceTest, UntimedAndShortBuffersReachTheFilterAsTheyAre)
{
    // A full frame is 12 * 2 = 24 bytes; the 10 in the middle is less than one row. The sample's
    // length is the buffer's own, so a Transform cannot count on a whole frame.
    const mediatest::Pulled p =
        push("video/x-raw,format=YUY2,width=6,height=2,framerate=25/1", untimed({24, 10, 24}));
    ASSERT_EQ(p.error, "");
    ASSERT_EQ(p.frames.size(), 3u) << "a short buffer does not stop the stream";
    EXPECT_EQ(g_seen.lengths, (std::vector<LONG>{24, 10, 24}));
    EXPECT_EQ(g_seen.time_results,
              (std::vector<HRESULT>{VFW_E_SAMPLE_TIME_NOT_SET, VFW_E_SAMPLE_TIME_NOT_SET, VFW_E_SAMPLE_TIME_NOT_SET}));
}

TEST_F(TransInPlaceTest, FilterOverTheElementAnswersTheFilterInterfaces)
{
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    GstElement *element = gst_element_factory_make("orvtestmark", nullptr);
    ASSERT_NE(element, nullptr);
    ASSERT_NE(TransInPlaceFilterOfElement(element), nullptr);
    EXPECT_EQ(TransInPlaceFilterOfElement(nullptr), nullptr);
    IBaseFilter *filter = nullptr;
    ASSERT_EQ(MediaTestElementFilter(element, &filter), S_OK);
    ITestProbe *probe = nullptr;
    ASSERT_EQ(filter->QueryInterface(IID_ITestProbe, reinterpret_cast<void **>(&probe)), S_OK);
    // No pipeline has run on this element, so Transform has counted nothing.
    EXPECT_EQ(probe->Frames(), 0);
    // One identity: the probe's IUnknown is the filter's.
    IUnknown *a = nullptr, *b = nullptr;
    ASSERT_EQ(probe->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&a)), S_OK);
    ASSERT_EQ(filter->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&b)), S_OK);
    EXPECT_EQ(a, b);
    // Each successful QueryInterface added a reference. Releasing a, b and later back leaves just
    // two, the filter's and the probe's, which the counts at the end rely on.
    a->Release();
    b->Release();
    IBaseFilter *back = nullptr;
    ASSERT_EQ(probe->QueryInterface(IID_IBaseFilter, reinterpret_cast<void **>(&back)), S_OK);
    EXPECT_EQ(back, filter);
    back->Release();
    // References count on the filter: it outlives its own pointer while
    // the probe is held.
    EXPECT_EQ(filter->Release(), 1u);
    EXPECT_EQ(probe->Frames(), 0);
    EXPECT_EQ(probe->Release(), 0u);
    CoUninitialize();
}

// ---- persistence ----

class Persisted final : public CPersistStream {
public:
    DWORD data = 0;
    DWORD version = 0;
    // The tests keep these objects on the stack, so reference counts do nothing and Release never
    // deletes.
    STDMETHODIMP QueryInterface(REFIID, void **) override { return E_NOTIMPL; }
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetClassID(CLSID *clsid) override
    {
        *clsid = CLSID_TestMark;
        return S_OK;
    }
    // Save writes this number into the header; the number a Load finds there is read back with
    // GetReadVersion.
    DWORD GetSoftwareVersion() override { return version; }
    void Touch() { SetDirty(TRUE); }

protected:
    HRESULT WriteToStream(IStream *stream) override { return WriteExactly(stream, &data, sizeof data); }
    HRESULT ReadFromStream(IStream *stream) override { return ReadExactly(stream, &data, sizeof data); }
    // Counts the data alone, 4 bytes; GetSizeMax adds the header's 24.
    int SizeMax() override { return sizeof data; }
};

TEST(PersistStreamTest, HeaderCarriesTheVersionAsTextThenTheData)
{
    Persisted saved;
    saved.data = 0x11223344;
    saved.version = 42;
    saved.Touch();
    EXPECT_EQ(saved.IsDirty(), S_OK);
    mediatest::MemoryStream stream;
    ASSERT_EQ(saved.Save(&stream, TRUE), S_OK);
    EXPECT_EQ(saved.IsDirty(), S_FALSE);
    // Twelve characters of two bytes each make 24, and the 4 bytes of data bring it to 28.
    ASSERT_EQ(stream.bytes.size(), 28u);
    // The number is right-aligned in 11 columns, here nine blanks and 42, and one blank closes it.
    // Each character is stored low byte first, so the odd bytes are 0.
    const char text[] = "         42 ";
    for (size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(stream.bytes[2 * i], static_cast<BYTE>(text[i])) << i;
        EXPECT_EQ(stream.bytes[2 * i + 1], 0) << i;
    }
    ULARGE_INTEGER max{};
    ASSERT_EQ(saved.GetSizeMax(&max), S_OK);
    EXPECT_EQ(max.QuadPart, 28u);

    Persisted loaded;
    ASSERT_EQ(loaded.Load(&stream), S_OK);
    EXPECT_EQ(loaded.data, 0x11223344u);
    // The version comes from the stream; loaded.version itself is still 0.
    EXPECT_EQ(loaded.GetReadVersion(), 42u);
}

TEST(PersistStreamTest, BadHeaderOrShortStreamFails)
{
    struct Case {
        const char *what;
        std::vector<BYTE> bytes;
    };
    // Builds a header from text as Save lays it out, two bytes a character. The text must have at
    // least 12 characters, since the loop reads that many without looking for the end.
    auto header = [](const char *text) {
        std::vector<BYTE> b;
        for (size_t i = 0; i < 12; ++i) {
            b.push_back(static_cast<BYTE>(text[i]));
            b.push_back(0);
        }
        return b;
    };
    std::vector<BYTE> no_data = header("          0 ");
    std::vector<BYTE> letters = header("         x0 ");
    // Four bytes of data follow, so the letter is the one thing wrong and a failure cannot come
    // from a short stream. The next case does the same.
    letters.insert(letters.end(), 4, 0);
    std::vector<BYTE> no_blank = header("          00");
    no_blank.insert(no_blank.end(), 4, 0);
    // The cases cut or spoil the stream at different points; the 10 bytes of the second one are
    // five of the header's twelve characters.
    const Case cases[] = {
        {"empty", {}},
        {"half a header", std::vector<BYTE>(no_data.begin(), no_data.begin() + 10)},
        {"no data after the header", no_data},
        {"a letter in the number", letters},
        {"no blank at the end", no_blank},
    };
    for (const Case &c : cases) {
        mediatest::MemoryStream stream;
        stream.bytes = c.bytes;
        Persisted p;
        p.data = 7;
        EXPECT_TRUE(FAILED(p.Load(&stream))) << c.what;
    }
    mediatest::MemoryStream failing;
    // Makes the stream's calls fail, so the Save and the Load below have to pass on an error from
    // the stream itself rather than from its contents.
    failing.fail = true;
    Persisted p;
    EXPECT_TRUE(FAILED(p.Save(&failing, TRUE)));
    EXPECT_TRUE(FAILED(p.Load(&failing)));
    EXPECT_EQ(p.Load(nullptr), E_POINTER);
}

}  // namespace
