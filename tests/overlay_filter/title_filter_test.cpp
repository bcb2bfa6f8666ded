// The title overlay filter on its own: placement of small masks of the
// test's own (RGB24 bottom-up, YUY2 top-down on luma only, padded rows,
// masks cut at the frame's edges), the media-type check, the title text,
// the clock's re-rendering per stream second, the settings and their
// persistence, and short samples.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "memory_stream.h"
#include "nytitle.h"

namespace {

// ---- the test's renderer: masks whose bytes name their position ----

struct Renders {
    // When set, TestText takes its first branch, which neither records the text nor looks at
    // fail_title.
    bool by_text = false;  // title masks filled with the text's last character
    int title_width = 3, title_height = 2;
    int clock_width = 2, clock_height = 3;
    bool fail_title = false;
    std::vector<std::string> texts;
    std::vector<std::string> clocks;  // "date|time"
} g_renders;

// Mask byte (r, c): a value other than 128 that says where it came from;
// byte (0, 1) is transparent.
BYTE TitleValue(int r, int c) { return r == 0 && c == 1 ? OVERLAY_TRANSPARENT : static_cast<BYTE>(10 + 10 * r + c); }
// No clock byte is transparent. With the largest masks used here the title's bytes stay within 10
// to 44 and the clock's within 200 to 223, so neither can be taken for the other or for the 0x55
// background.
BYTE ClockValue(int r, int c) { return static_cast<BYTE>(200 + 10 * r + c); }

// Builds a mask in row order with no padding between rows. The block comes from malloc and no
// pointer to it is kept here, so freeing it is left to whoever receives the mask.
OverlayMask *Make(int w, int h, BYTE (*value)(int, int), int *width, int *height)
{
    auto *m = static_cast<OverlayMask *>(std::malloc(static_cast<size_t>(w) * h));
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            m[r * w + c] = value(r, c);
    *width = w;
    *height = h;
    return m;
}
// Chooses between three results: a mask of one repeated character, a failure, or a mask whose
// bytes name their position. Only the last two leave a trace in texts.
OverlayMask *TestText(const char *text, int *width, int *height)
{
    if (g_renders.by_text) {
        const size_t n = static_cast<size_t>(g_renders.title_width) * g_renders.title_height;
        auto *m = static_cast<OverlayMask *>(std::malloc(n));
        // The last character tells titles apart: "CH1 A" fills the mask with 'A' and "CH1 " with a
        // space. The test for an empty text keeps strlen(text) - 1 from wrapping around.
        std::memset(m, text[0] != '\0' ? text[std::strlen(text) - 1] : 0, n);
        *width = g_renders.title_width;
        *height = g_renders.title_height;
        return m;
    }
    // Recorded before the failure branch, so an attempt that yields no mask still counts as a
    // render.
    g_renders.texts.push_back(text);
    if (g_renders.fail_title) {
        *width = *height = 0;
        return nullptr;
    }
    return Make(g_renders.title_width, g_renders.title_height, TitleValue, width, height);
}
OverlayMask *TestClock(const char *date_line, const char *time_line, int *width, int *height)
{
    // One entry is added per call, so the size of clocks is the number of clock renders since the
    // last reset.
    g_renders.clocks.push_back(std::string(date_line) + "|" + time_line);
    return Make(g_renders.clock_width, g_renders.clock_height, ClockValue, width, height);
}
const TitleMaskRenderer kTestRenderer = {TestText, TestClock};

// Builds a media type whose format block is allocated with CoTaskMemAlloc, so each caller must
// pass the result to FreeMediaType or hand it to something that does. A negative height describes
// a top-down picture.
AM_MEDIA_TYPE VideoType(const GUID &subtype, int width, int height, WORD bits)
{
    AM_MEDIA_TYPE t{};
    t.majortype = MEDIATYPE_Video;
    t.subtype = subtype;
    t.formattype = FORMAT_VideoInfo;
    t.cbFormat = sizeof(VIDEOINFOHEADER);
    t.pbFormat = static_cast<BYTE *>(CoTaskMemAlloc(sizeof(VIDEOINFOHEADER)));
    VIDEOINFOHEADER vih{};
    vih.bmiHeader.biSize = sizeof vih.bmiHeader;
    vih.bmiHeader.biWidth = width;
    vih.bmiHeader.biHeight = height;
    vih.bmiHeader.biBitCount = bits;
    // Every subtype other than RGB24 gets the YUY2 compression code, including RGB32, I420 and
    // UYVY. MediaTypeCheck therefore expects those to be refused even though their compression
    // field says YUY2.
    vih.bmiHeader.biCompression = IsEqualGUID(&subtype, &MEDIASUBTYPE_RGB24) ? KS_BI_RGB : KS_FOURCC_YUY2;
    std::memcpy(t.pbFormat, &vih, sizeof vih);
    return t;
}

// A filter of the library's class, held by the test.
class Filter {
public:
    Filter()
    {
        // Starts as a failure, so the check below passes only if CreateInstance itself stores
        // S_OK.
        HRESULT hr = E_FAIL;
        filter_ = static_cast<CTitleOverlayFilter *>(CTitleOverlayFilter::CreateInstance(nullptr, &hr));
        EXPECT_EQ(hr, S_OK);
        // The one reference this holder owns; the destructor gives it back through the matching
        // non-delegating call.
        filter_->NonDelegatingAddRef();
    }
    ~Filter() { filter_->NonDelegatingRelease(); }
    // A copy would release the same filter a second time for a single AddRef.
    Filter(const Filter &) = delete;
    Filter &operator=(const Filter &) = delete;
    CTitleOverlayFilter *operator->() const { return filter_; }
    CTitleOverlayFilter *get() const { return filter_; }
    // Offers the filter an input type as a connection would. A stride of 0 leaves the row length
    // to the type, and bits of 0 picks the usual depth: 24 for RGB24, 16 for anything else.
    HRESULT Connect(const GUID &subtype, int width, int height, LONG stride = 0, WORD bits = 0)
    {
        if (bits == 0)
            bits = IsEqualGUID(&subtype, &MEDIASUBTYPE_RGB24) ? 24 : 16;
        AM_MEDIA_TYPE t = VideoType(subtype, width, height, bits);
        const HRESULT hr = filter_->SetInputType(&t, stride);
        // The type goes away before any frame is sent, so the tests also rely on the filter not
        // needing the caller's format block afterwards.
        FreeMediaType(t);
        return hr;
    }
    // Runs one sample over the vector's own bytes; callers look for the drawn masks in that same
    // vector afterwards. The sample is as long as the vector, which is how a short sample is made,
    // and start matters only when timed is true.
    HRESULT Frame(std::vector<BYTE> *bytes, REFERENCE_TIME start = 0, bool timed = false)
    {
        CFrameSample sample(bytes->data(), static_cast<LONG>(bytes->size()), timed, start, start + 1);
        return filter_->Transform(&sample);
    }

private:
    CTitleOverlayFilter *filter_ = nullptr;
};

class TitleFilterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // g_renders is shared by all tests of this file, so sizes, flags and recorded calls left
        // by one test would otherwise leak into the next.
        g_renders = Renders{};
        // Has to be in place before a test creates its Filter, because the first clock is rendered
        // before any frame passes. Filters are locals of the test body and so are gone again by
        // TearDown.
        SetTitleMaskRenderer(&kTestRenderer);
    }
    void TearDown() override { SetTitleMaskRenderer(nullptr); }
};

// ---- placement ----

struct Placement {
    const char *what;
    bool rgb;
    int width, height;
    LONG stride;  // 0: the type's own rows
    int title_width, title_height, clock_width, clock_height;
};

// The frame the filter should make of a frame of 0x55 bytes, written out
// from the rules directly.
std::vector<BYTE> Expected(const Placement &p, size_t stride)
{
    // The whole buffer, row padding included, starts at the background value, so a comparison with
    // it also catches bytes written where none should be.
    std::vector<BYTE> frame(stride * p.height, 0x55);
    // RGB24 stores the mask byte in all three bytes of a pixel. YUY2 stores it only in the first
    // of two, the luma, and the chroma byte keeps 0x55.
    const int pixel = p.rgb ? 3 : 2, value_bytes = p.rgb ? 3 : 1;
    auto put = [&](int row, int col, BYTE v) {
        // Clips masks larger than the frame. With RGB24, height 2 and a title of 4 rows, mask row
        // 0 aims at row -2 and is dropped, while mask rows 2 and 3 land on rows 0 and 1.
        if (row < 0 || row >= p.height || col < 0 || col >= p.width || v == OVERLAY_TRANSPARENT)
            return;
        for (int k = 0; k < value_bytes; ++k)
            frame[row * stride + col * pixel + k] = v;
    };
    // Mask rows run bottom-up, as RGB24 rows do, so they keep their order there: in a frame 5
    // high, a title of 2 rows fills memory rows 3 and 4, the top of the picture. YUY2 is top-down,
    // so the rows are turned over and mask row 0 lands on row 1.
    for (int r = 0; r < p.title_height; ++r)
        for (int c = 0; c < p.title_width; ++c)
            put(p.rgb ? p.height - p.title_height + r : p.title_height - 1 - r, c, TitleValue(r, c));
    // Drawn after the title, so the clock wins wherever the two overlap, as they do in the cases
    // with masks larger than the frame. In a frame 6 wide, a clock 2 wide takes columns 4 and 5.
    for (int r = 0; r < p.clock_height; ++r)
        for (int c = 0; c < p.clock_width; ++c)
            put(p.rgb ? r : p.height - 1 - r, p.width - p.clock_width + c, ClockValue(r, c));
    return frame;
}

TEST_F(TitleFilterTest, MasksLandWhereTheFormatPutsThem)
{
    const Placement cases[] = {
        {"RGB24, width 6 (rows padded to 20)", true, 6, 5, 0, 3, 2, 2, 3},
        {"RGB24, width 5, padded rows", true, 5, 4, 3 * 5 + 9, 3, 2, 2, 3},
        {"RGB24, masks larger than the frame", true, 3, 2, 0, 5, 4, 4, 3},
        {"YUY2, width 6", false, 6, 5, 0, 3, 2, 2, 3},
        {"YUY2, width 10, padded rows", false, 10, 4, 2 * 10 + 8, 3, 2, 2, 3},
        {"YUY2, masks larger than the frame", false, 2, 2, 0, 4, 3, 3, 3},
    };
    for (const Placement &p : cases) {
        SCOPED_TRACE(p.what);
        // The sizes must be set before the filter is made, because it has already rendered a clock
        // by the time Connect returns.
        g_renders.title_width = p.title_width;
        g_renders.title_height = p.title_height;
        g_renders.clock_width = p.clock_width;
        g_renders.clock_height = p.clock_height;
        Filter f;
        ASSERT_EQ(f.Connect(p.rgb ? MEDIASUBTYPE_RGB24 : MEDIASUBTYPE_YUY2, p.width, p.height, p.stride), S_OK);
        const size_t stride = static_cast<size_t>(f->CurrentStride());
        // Without a given stride, RGB24 rows are rounded up to a multiple of 4: width 6 needs 18
        // bytes, and (18 + 3) / 4 * 4 gives 20. YUY2 rows are simply two bytes per pixel.
        if (p.stride == 0) {
            EXPECT_EQ(stride, p.rgb ? (p.width * 3u + 3) / 4 * 4 : p.width * 2u);
        }
        std::vector<BYTE> frame(stride * p.height, 0x55);
        ASSERT_EQ(f.Frame(&frame), S_OK);
        EXPECT_EQ(frame, Expected(p, stride));
    }
}

TEST_F(TitleFilterTest, NoTitleMaskDrawsNothing)
{
    // Only the title fails; TestClock still delivers a mask. An unchanged frame therefore shows
    // that the clock is not drawn without a title.
    g_renders.fail_title = true;
    Filter f;
    ASSERT_EQ(f.Connect(MEDIASUBTYPE_RGB24, 6, 5), S_OK);
    std::vector<BYTE> frame(20 * 5, 0x55);
    const std::vector<BYTE> before = frame;
    EXPECT_EQ(f.Frame(&frame), S_OK);
    EXPECT_EQ(frame, before) << "not even the clock";
}

TEST_F(TitleFilterTest, ShortSamplePassesUnstamped)
{
    Filter f;
    ASSERT_EQ(f.Connect(MEDIASUBTYPE_YUY2, 6, 5), S_OK);
    // A full frame here is 12 * 5 = 60 bytes. The sizes tried are nothing, a single row, and one
    // byte short of complete; each must return S_OK and be left untouched, not drawn in part.
    for (size_t size : {size_t{0}, size_t{12}, size_t{12 * 5 - 1}}) {
        std::vector<BYTE> frame(size, 0x55);
        const std::vector<BYTE> before = frame;
        EXPECT_EQ(f.Frame(&frame), S_OK);
        EXPECT_EQ(frame, before) << size << " bytes";
    }
}

TEST_F(TitleFilterTest, FormatFollowsTheConnectionNotTheLastTypeTested)
{
    Filter f;
    ASSERT_EQ(f.Connect(MEDIASUBTYPE_YUY2, 6, 5), S_OK);
    AM_MEDIA_TYPE rgb = VideoType(MEDIASUBTYPE_RGB24, 6, 5, 24);
    // Asking about a type must not change the connected format. If it did, the frame below would
    // be drawn with RGB24 placement and 20-byte rows instead of YUY2 with 12.
    EXPECT_EQ(f->CheckInputType(&rgb), S_OK);
    FreeMediaType(rgb);
    std::vector<BYTE> frame(12 * 5, 0x55);
    ASSERT_EQ(f.Frame(&frame), S_OK);
    EXPECT_EQ(frame, Expected({"", false, 6, 5, 0, 3, 2, 2, 3}, 12));
}

// ---- types ----

TEST_F(TitleFilterTest, MediaTypeCheck)
{
    struct Case {
        const char *what;
        AM_MEDIA_TYPE type;
        HRESULT result;
    };
    // The entries in cases copy this struct but share its format block. The block is freed once,
    // through the copy in the loop, so audio, no_format and short_format must not be freed
    // themselves.
    AM_MEDIA_TYPE audio = VideoType(MEDIASUBTYPE_RGB24, 8, 8, 24);
    audio.majortype = MEDIATYPE_Audio;
    AM_MEDIA_TYPE no_format = VideoType(MEDIASUBTYPE_YUY2, 8, 8, 16);
    // The block is released before the pointer is cleared, as FreeMediaType could no longer find
    // it afterwards.
    CoTaskMemFree(no_format.pbFormat);
    no_format.pbFormat = nullptr;
    no_format.cbFormat = 0;
    no_format.formattype = FORMAT_None;
    AM_MEDIA_TYPE short_format = VideoType(MEDIASUBTYPE_RGB24, 8, 8, 24);
    // Only the stated length shrinks; the block behind it stays whole. The refusal must therefore
    // come from checking cbFormat against the size of the header.
    short_format.cbFormat = 40;
    Case cases[] = {
        {"RGB24 of 24 bits", VideoType(MEDIASUBTYPE_RGB24, 8, 8, 24), S_OK},
        {"RGB24 of 32 bits", VideoType(MEDIASUBTYPE_RGB24, 8, 8, 32), VFW_E_TYPE_NOT_ACCEPTED},
        {"RGB24 top-down", VideoType(MEDIASUBTYPE_RGB24, 8, -8, 24), S_OK},
        {"YUY2", VideoType(MEDIASUBTYPE_YUY2, 8, 8, 16), S_OK},
        {"RGB32", VideoType(MEDIASUBTYPE_RGB32, 8, 8, 32), VFW_E_TYPE_NOT_ACCEPTED},
        {"I420", VideoType(MEDIASUBTYPE_I420, 8, 8, 12), VFW_E_TYPE_NOT_ACCEPTED},
        {"UYVY", VideoType(MEDIASUBTYPE_UYVY, 8, 8, 16), VFW_E_TYPE_NOT_ACCEPTED},
        {"audio", audio, VFW_E_TYPE_NOT_ACCEPTED},
        {"no video info block", no_format, VFW_E_TYPE_NOT_ACCEPTED},
        {"a block too short", short_format, VFW_E_TYPE_NOT_ACCEPTED},
    };
    // One filter serves all cases, so the accepted types that follow a refused one also show that
    // a refusal does not block later types.
    Filter f;
    for (Case &c : cases) {
        EXPECT_EQ(f->CheckInputType(&c.type), c.result) << c.what;
        EXPECT_EQ(f->SetInputType(&c.type), c.result) << c.what;
        FreeMediaType(c.type);
    }
    EXPECT_EQ(f->CheckInputType(nullptr), E_POINTER);
}

// ---- the title and the clock ----

TEST_F(TitleFilterTest, TitleText)
{
    // With the prefix "CH1 " the title would be 304 characters; the expected text is cut to 255,
    // which keeps 251 of the x's.
    const std::string long_text(300, 'x');
    struct Case {
        // Signed, so that -1 can be tried as a channel below the range.
        signed char channel;
        const char *description;
        std::string title;
    };
    // Channels count from 0 and are shown from 1, so 0 to 3 give CH1 to CH4. Outside that range
    // the title is "CH1 Manual" whatever the description says, and a null and an empty description
    // both leave just the prefix with its trailing space.
    const Case cases[] = {
        {0, nullptr, "CH1 "},
        {2, nullptr, "CH3 "},
        {1, "Gate", "CH2 Gate"},
        {3, "", "CH4 "},
        {7, "Gate", "CH1 Manual"},
        {-1, nullptr, "CH1 Manual"},
        {0, long_text.c_str(), ("CH1 " + long_text).substr(0, 255)},
    };
    Filter f;
    EXPECT_EQ(f->Title(), "CH1 ") << "a new filter";
    for (const Case &c : cases) {
        TitleSettings s{};
        s.channel = c.channel;
        s.description = c.description;
        // Drops earlier renders, so the comparison below proves exactly one render for this
        // SetSettings call.
        g_renders.texts.clear();
        ASSERT_EQ(f->SetSettings(&s), S_OK);
        EXPECT_EQ(f->Title(), c.title);
        EXPECT_EQ(g_renders.texts, std::vector<std::string>{c.title}) << "rendered at once";
    }
}

TEST_F(TitleFilterTest, ClockIsRenderedOncePerStreamSecond)
{
    Filter f;
    ASSERT_EQ(f.Connect(MEDIASUBTYPE_YUY2, 6, 5), S_OK);
    ASSERT_EQ(g_renders.clocks.size(), 1u) << "made with the filter";
    // "YYYY-MM-DD|hh:mm:ss"
    const std::string shape = "0000-00-00|00:00:00";
    // Turning each digit into 0 checks the layout of the date and time without depending on when
    // the test runs.
    std::string seen = g_renders.clocks[0];
    for (char &c : seen)
        c = c >= '0' && c <= '9' ? '0' : c;
    EXPECT_EQ(seen, shape) << g_renders.clocks[0];
    struct Step {
        bool timed;
        REFERENCE_TIME start;
        size_t renders;  // after the frame
    };
    // Times are in units of 100 ns, so one second is 10000000. A render needs a start strictly
    // above the stored limit and then moves the limit to that start plus one second: 1 sets
    // 10000001, and 10000002 sets 20000002. That is why 15000000 after the restart renders nothing
    // and 20000003 does.
    const Step steps[] = {
        {true, 0, 1},            // not later than the first update time (0)
        {true, 1, 2},            // later: the next update is at 1 s + 1
        {true, 5000000, 2},      //
        {true, 10000001, 2},     // not strictly later
        {true, 10000002, 3},     // the next at 2 s + 2
        {false, 0, 3},           // no time: the clock stands
        {true, 0, 3},            // the stream starts again from zero: it stands
        {true, 15000000, 3},     //
        {true, 20000003, 4},     // until the time set before has passed
    };
    // The same buffer is used for every step, since only the number of renders is checked and not
    // the picture.
    std::vector<BYTE> frame(12 * 5, 0);
    for (const Step &s : steps) {
        ASSERT_EQ(f.Frame(&frame, s.start, s.timed), S_OK);
        EXPECT_EQ(g_renders.clocks.size(), s.renders) << "at " << s.start;
    }
}

// Settings changed on another thread while frames pass: each frame has one
// whole title, never parts of two (nor a freed mask).
TEST_F(TitleFilterTest, FramesNeverSeeHalfBuiltMasks)
{
    // In this mode TestText returns before touching texts, so title renders on the settings thread
    // do not grow a shared vector while frames pass.
    g_renders.by_text = true;
    Filter f;
    ASSERT_EQ(f.Connect(MEDIASUBTYPE_YUY2, 6, 5), S_OK);
    std::atomic<bool> done{false};
    std::thread settings([&] {
        for (int i = 0; i < 2000; ++i) {
            TitleSettings s{};
            // The titles alternate between "CH1 A" and "CH1 B", so a whole mask is filled with
            // either 'A' or 'B'.
            s.description = i % 2 == 0 ? "A" : "B";
            f->SetSettings(&s);
        }
        done = true;
    });
    size_t frames = 0, mixed = 0;
    // Runs until the settings thread has finished, and for at least 100 frames even if that
    // happens early.
    while (!done || frames < 100) {
        std::vector<BYTE> frame(12 * 5, 0x55);
        f.Frame(&frame);
        ++frames;
        // The title's luma bytes: rows 0 and 1, columns 0 to 2.
        const BYTE first = frame[0];
        // The clock covers columns 4 and 5 of rows 2 to 4, so it cannot disturb these six bytes.
        // The step of 2 skips the chroma.
        for (int row = 0; row < 2; ++row)
            for (int col = 0; col < 3; ++col)
                mixed += frame[row * 12 + col * 2] != first;
        // A space is allowed for frames drawn before the first new settings arrive. Any other
        // value counts as an error, including 0x55, which would mean that no title was drawn.
        mixed += first != ' ' && first != 'A' && first != 'B';
    }
    // The thread uses f and done by reference, so it must end before they go out of scope.
    settings.join();
    EXPECT_EQ(mixed, 0u) << "of " << frames << " frames";
}

// ---- settings ----

TEST_F(TitleFilterTest, SettingsKeepTheirOwnCopyOfTheDescription)
{
    Filter f;
    char text[16] = "Gate";
    TitleSettings s{};
    s.channel = 1;
    s.description = text;
    ASSERT_EQ(f->SetSettings(&s), S_OK);
    std::strcpy(text, "Yard");  // the caller's buffer changes (or goes)
    TitleSettings got{};
    ASSERT_EQ(f->GetSettings(&got), S_OK);
    EXPECT_EQ(got.channel, 1);
    ASSERT_NE(got.description, nullptr);
    EXPECT_NE(got.description, text);
    EXPECT_STREQ(got.description, "Gate");
    // A null description has to replace the old text and come back as null, neither as "Gate" nor
    // as an empty string.
    s.description = nullptr;
    ASSERT_EQ(f->SetSettings(&s), S_OK);
    ASSERT_EQ(f->GetSettings(&got), S_OK);
    EXPECT_EQ(got.description, nullptr);
    EXPECT_EQ(f->GetSettings(nullptr), E_POINTER);
    EXPECT_EQ(f->SetSettings(nullptr), E_POINTER);
}

TEST_F(TitleFilterTest, InterfacesAndPages)
{
    Filter f;
    // Queries go through the filter's own IUnknown, the one that answers for its interfaces
    // without passing them to an outer object.
    IUnknown *unknown = f->NonDelegatingUnknown();
    struct Case {
        const IID *iid;
        HRESULT result;
    };
    const Case cases[] = {{&IID_ITitleSettings, S_OK},      {&IID_IPersistStream, S_OK},
                          {&IID_ISpecifyPropertyPages, S_OK}, {&IID_IUnknown, S_OK},
                          {&IID_IBaseFilter, E_NOINTERFACE}};
    for (const Case &c : cases) {
        void *p = nullptr;
        EXPECT_EQ(unknown->QueryInterface(*c.iid, &p), c.result);
        // Each successful query adds a reference, which has to be given back or the filter would
        // outlive its holder.
        if (p != nullptr)
            static_cast<IUnknown *>(p)->Release();
    }
    EXPECT_EQ(unknown->QueryInterface(IID_ITitleSettings, nullptr), E_POINTER);
    CAUUID pages{};
    ASSERT_EQ(f->GetPages(&pages), S_OK);
    ASSERT_EQ(pages.cElems, 1u);
    EXPECT_TRUE(IsEqualGUID(&pages.pElems[0], &CLSID_TitlePropertyPage));
    // The page list is allocated for the caller, who must free it.
    CoTaskMemFree(pages.pElems);
    EXPECT_EQ(f->GetPages(nullptr), E_POINTER);
    CLSID clsid{};
    ASSERT_EQ(f->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualGUID(&clsid, &CLSID_TitleOverlayFilter));
}

TEST_F(TitleFilterTest, ClassObjects)
{
    IClassFactory *factory = nullptr;
    ASSERT_EQ(DllGetClassObject(CLSID_TitleOverlayFilter, IID_IClassFactory, reinterpret_cast<void **>(&factory)),
              S_OK);
    ITitleSettings *settings = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITitleSettings, reinterpret_cast<void **>(&settings)), S_OK);
    TitleSettings got{};
    ASSERT_EQ(settings->GetSettings(&got), S_OK);
    EXPECT_EQ(got.channel, 0) << "a new filter: channel 0, no description";
    EXPECT_EQ(got.description, nullptr);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "a filter and the factory live";
    // A count of 0 shows that this was the last reference, leaving only the factory to keep the
    // module in use.
    EXPECT_EQ(settings->Release(), 0u);
    // Aggregated, a filter hands out its own IUnknown only.
    IUnknown *outer = reinterpret_cast<IUnknown *>(factory);
    void *p = nullptr;
    EXPECT_EQ(factory->CreateInstance(outer, IID_ITitleSettings, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    // The lock and the factory each keep the module loaded, so unlocking alone is not enough. The
    // final S_OK also needs every filter from earlier tests to have been released.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "the factory lives";
    factory->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    // The three failures are told apart: a known class without the wanted interface, an unknown
    // class, and no place to store the result.
    EXPECT_EQ(DllGetClassObject(CLSID_TitleOverlayFilter, IID_ITitleSettings, &p), E_NOINTERFACE);
    EXPECT_EQ(DllGetClassObject(IID_ITitleSettings, IID_IClassFactory, &p), static_cast<HRESULT>(0x80040111UL));
    EXPECT_EQ(DllGetClassObject(CLSID_TitleOverlayFilter, IID_IClassFactory, nullptr), E_POINTER);
}

TEST_F(TitleFilterTest, PersistenceRoundTrip)
{
    Filter saved;
    TitleSettings s{};
    s.channel = 2;
    // All seven bytes are filled, though only the first three are expected in the stream, so that
    // the loss of the rest can be seen after loading.
    for (int i = 0; i < 7; ++i)
        s.reserved1[i] = static_cast<BYTE>(0x10 + i);
    for (int i = 0; i < 8; ++i)
        s.reserved2[i] = static_cast<BYTE>(0x20 + i);
    s.description = "Gate";
    ASSERT_EQ(saved->SetSettings(&s), S_OK);
    EXPECT_EQ(saved->IsDirty(), S_OK);
    mediatest::MemoryStream stream;
    ASSERT_EQ(saved->Save(&stream, TRUE), S_OK);
    // Passing TRUE to Save clears the dirty mark that SetSettings had raised.
    EXPECT_EQ(saved->IsDirty(), S_FALSE);
    ASSERT_EQ(stream.bytes.size(), 24u + 12u);
    const std::vector<BYTE> data(stream.bytes.begin() + 24, stream.bytes.end());
    // The 12 bytes after the first 24 are the channel, three bytes of reserved1 and eight of
    // reserved2: 1 + 3 + 8. The description "Gate" is not among them.
    EXPECT_EQ(data, (std::vector<BYTE>{2, 0x10, 0x11, 0x12, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27}));
    ULARGE_INTEGER max{};
    ASSERT_EQ(saved->GetSizeMax(&max), S_OK);
    // This is an upper bound, well above the 36 bytes actually written.
    EXPECT_EQ(max.QuadPart, 24u + 512u);

    Filter loaded;
    // Cleared after the second filter is made, so that only renders caused by Load could show up.
    g_renders.texts.clear();
    ASSERT_EQ(loaded->Load(&stream), S_OK);
    EXPECT_TRUE(g_renders.texts.empty()) << "loading does not render";
    TitleSettings got{};
    ASSERT_EQ(loaded->GetSettings(&got), S_OK);
    EXPECT_EQ(got.channel, 2);
    EXPECT_EQ(std::vector<BYTE>(got.reserved1, got.reserved1 + 3), (std::vector<BYTE>{0x10, 0x11, 0x12}));
    EXPECT_EQ(got.reserved1[3], 0) << "bytes 4 to 7 are not kept";
    EXPECT_EQ(std::vector<BYTE>(got.reserved2, got.reserved2 + 8),
              (std::vector<BYTE>{0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27}));

    // A stream cut short leaves the settings as they were.
    mediatest::MemoryStream cut;
    // One byte is missing from the end, so the channel and most of the settings could still be
    // read. Load must fail without applying them: channel stays 0 rather than 2, and reserved2[0]
    // stays 0 rather than 0x20.
    cut.bytes.assign(stream.bytes.begin(), stream.bytes.end() - 1);
    Filter untouched;
    EXPECT_TRUE(FAILED(untouched->Load(&cut)));
    ASSERT_EQ(untouched->GetSettings(&got), S_OK);
    EXPECT_EQ(got.channel, 0);
    EXPECT_EQ(got.reserved2[0], 0);
}

}  // namespace
