// Every routine at the capture driver's stream sizes, with sources and
// destinations in guarded buffers of exactly the bytes the call may touch:
// the SSE2 and the reference rows give the same frame, and the scalers give
// the closed-form model's frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "guarded_buffer.h"
#include "orvsam.h"
#include "sam_models.h"
#include "sam_rows.h"

using orvtest::GuardedBuffer;
using samtest::Family;
using samtest::ProcessorScope;
using samtest::Size;

namespace {

// Destinations of exactly the bytes a call may touch, cut from one guarded
// mapping of the largest size a test needs (a fresh mapping for every size
// and set costs more than the call): a destination is 64-byte aligned and
// ends as near the inaccessible page as that allows, and the 64 bytes before
// it and every byte after it are canaries.
class Destinations {
public:
    explicit Destinations(size_t max_bytes) : map_(max_bytes + 2 * kFront) {}

    UCHAR *take(size_t bytes, UCHAR fill)
    {
        end_ = map_.data() + map_.size();
        dst_ = reinterpret_cast<UCHAR *>(reinterpret_cast<uintptr_t>(end_ - bytes) & ~uintptr_t{63});
        bytes_ = bytes;
        std::memset(dst_ - kFront, kCanary, kFront);
        std::memset(dst_, fill, bytes);
        std::memset(dst_ + bytes, kCanary, static_cast<size_t>(end_ - (dst_ + bytes)));
        return dst_;
    }
    bool canary_intact() const
    {
        auto canaries = [](const UCHAR *p, const UCHAR *end) {
            return std::all_of(p, end, [](UCHAR b) { return b == kCanary; });
        };
        return map_.canary_intact() && canaries(dst_ - kFront, dst_) && canaries(dst_ + bytes_, end_);
    }

private:
    static constexpr size_t kFront = 64;
    static constexpr UCHAR kCanary = 0xA5;
    GuardedBuffer map_;
    UCHAR *dst_ = nullptr;
    UCHAR *end_ = nullptr;
    size_t bytes_ = 0;
};

// ---- conversions ----------------------------------------------------------------------

// One conversion as the frame pipeline makes it for a stream of size W x H:
// the source bytes it reads, the destination bytes it writes, and the call
// (src and dst point at the buffers' starts).
struct Conversion {
    std::string name;
    std::function<size_t(Size)> src_bytes;
    std::function<size_t(Size)> dst_bytes;
    std::function<void(const UCHAR *src, UCHAR *dst, Size)> call;
};

std::vector<Conversion> conversions()
{
    std::vector<Conversion> c;
    auto packed = [](Size s) { return size_t(2) * s.w * s.h; };
    auto rgb = [](Size s) { return size_t(3) * s.w * s.h; };
    auto i420 = [](Size s) { return size_t(s.w) * s.h * 3 / 2; };
    // Packed copies: frame output takes field 1 into the even and field 2 into
    // the odd lines (pitch 4W); field output one call.
    c.push_back({"Copy", packed, packed, [](auto src, auto dst, Size s) {
                     SCALER_UYVY_YUY2_Copy(src, 2 * s.w, dst, 4 * s.w, s.w, s.h / 2);
                     SCALER_UYVY_YUY2_Copy(src + s.w * s.h, 2 * s.w, dst + 2 * s.w, 4 * s.w, s.w,
                                           s.h / 2);
                 }});
    c.push_back({"Swap", packed, packed, [](auto src, auto dst, Size s) {
                     SCALER_UYVY_YUY2_Swap(src, 2 * s.w, dst, 2 * s.w, s.w, s.h);
                 }});
    // I420, frame form: field 2 follows field 1, line step one field line.
    c.push_back({"UYVYtoI420Frame", packed, i420, [](auto src, auto dst, Size s) {
                     SCALER_UYVYtoI420(src, s.w * s.h, 2 * s.w, dst, s.w, s.w, s.h, 0, s.w * s.h,
                                       s.w * s.h * 5 / 4);
                 }});
    c.push_back({"UYVYtoI420Field", packed, i420, [](auto src, auto dst, Size s) {
                     SCALER_UYVYtoI420(src, 2 * s.w, 4 * s.w, dst, s.w, s.w, s.h, 0, s.w * s.h,
                                       s.w * s.h * 5 / 4);
                 }});
    c.push_back({"YUY2toI420Frame", packed, i420, [](auto src, auto dst, Size s) {
                     SCALER_YUY2toI420(src, s.w * s.h, 2 * s.w, dst, s.w, s.w, s.h, 0, s.w * s.h,
                                       s.w * s.h * 5 / 4);
                 }});
    c.push_back({"UYVYtoYV16", packed, packed, [](auto src, auto dst, Size s) {
                     SCALER_UYVYtoYV16(src, 2 * s.w, dst, s.w, s.w, s.h, 0, s.w * s.h,
                                       s.w * s.h * 3 / 2);
                 }});
    c.push_back({"YUY2toYV16", packed, packed, [](auto src, auto dst, Size s) {
                     SCALER_YUY2toYV16(src, 2 * s.w, dst, s.w, s.w, s.h, 0, s.w * s.h,
                                       s.w * s.h * 3 / 2);
                 }});
    c.push_back({"UYVYtoI411", packed, i420, [](auto src, auto dst, Size s) {
                     SCALER_UYVYtoI411(src, 2 * s.w, dst, s.w, s.w, s.h, 0, s.w * s.h,
                                       s.w * s.h * 5 / 4);
                 }});
    c.push_back({"YUY2toI411", packed, i420, [](auto src, auto dst, Size s) {
                     SCALER_YUY2toI411(src, 2 * s.w, dst, s.w, s.w, s.h, 0, s.w * s.h,
                                       s.w * s.h * 5 / 4);
                 }});
    // RGB24 bottom-up: frame output per field into alternate lines (pitch -6W).
    c.push_back({"UYVYtoRGB24Frame", packed, rgb, [](auto src, auto dst, Size s) {
                     UCHAR *last = dst + size_t(3) * s.w * (s.h - 1);
                     SCALER_UYVYtoRGBMMX(src, 2 * s.w, last, -6 * s.w, s.w, s.h / 2, 24);
                     SCALER_UYVYtoRGBMMX(src + s.w * s.h, 2 * s.w, last - 3 * s.w, -6 * s.w, s.w,
                                         s.h / 2, 24);
                 }});
    c.push_back({"YUY2toRGB24Field", packed, rgb, [](auto src, auto dst, Size s) {
                     SCALER_YUY2toRGBMMX(src, 2 * s.w, dst + size_t(3) * s.w * (s.h - 1),
                                         -3 * s.w, s.w, s.h, 24);
                 }});
    c.push_back({"UYVYtoRGB32", packed, [](Size s) { return size_t(4) * s.w * s.h; },
                 [](auto src, auto dst, Size s) {
                     SCALER_UYVYtoRGBMMX(src, 2 * s.w, dst, 4 * s.w, s.w, s.h, 32);
                 }});
    c.push_back({"YUY2toRGB16", packed, packed, [](auto src, auto dst, Size s) {
                     SCALER_YUY2toRGBMMX(src, 2 * s.w, dst, 2 * s.w, s.w, s.h, 16);
                 }});
    // Doubling: a W/2 x H/2 field pair into W x H, fields in alternate lines.
    auto half_packed = [](Size s) { return size_t(2) * (s.w / 2) * s.h; };
    struct X2 {
        const char *name;
        void (*routine)(const UCHAR *, LONG, UCHAR *, LONG, LONG, LONG);
    };
    for (X2 x : {X2{"UYVY_Copy_X2", SCALER_UYVY_Copy_X2}, X2{"UYVY_Swap_X2", SCALER_UYVY_Swap_X2},
                 X2{"UYVY_Copy_X2Q", SCALER_UYVY_Copy_X2Q}, X2{"YUY2_Copy_X2", SCALER_YUY2_Copy_X2},
                 X2{"YUY2_Swap_X2", SCALER_YUY2_Swap_X2}}) {
        c.push_back({x.name, half_packed, packed, [r = x.routine](auto src, auto dst, Size s) {
                         const LONG sw = s.w / 2;
                         r(src, 2 * sw, dst, 4 * s.w, sw, s.h / 2);
                         r(src + size_t(2) * sw * (s.h / 2), 2 * sw, dst + 2 * s.w, 4 * s.w, sw,
                           s.h / 2);
                     }});
    }
    c.push_back({"UYVYtoRGB24_X2", half_packed, rgb, [](auto src, auto dst, Size s) {
                     const LONG sw = s.w / 2;
                     UCHAR *last = dst + size_t(3) * s.w * (s.h - 1);
                     SCALER_UYVYtoRGBMMX_X2(src, 2 * sw, last, -6 * s.w, sw, s.h / 2, 24);
                     SCALER_UYVYtoRGBMMX_X2(src + size_t(2) * sw * (s.h / 2), 2 * sw,
                                            last - 3 * s.w, -6 * s.w, sw, s.h / 2, 24);
                 }});
    c.push_back({"UYVYtoI420_X2", half_packed, i420, [](auto src, auto dst, Size s) {
                     const LONG sw = s.w / 2;
                     SCALER_UYVYtoI420_X2(src, sw * (s.h / 2) * 2, 2 * sw, dst, s.w, sw, s.h, 0,
                                          s.w * s.h, s.w * s.h * 5 / 4);
                 }});
    return c;
}

void PrintTo(const Conversion &c, std::ostream *os)
{
    *os << c.name;
}

class ConversionAtStreamSizes : public ::testing::TestWithParam<Conversion> {};

TEST_P(ConversionAtStreamSizes, VectorAndReferenceRowsAgreeInsideTheBuffers)
{
    const Conversion &c = GetParam();
    uint32_t seed = 100;
    size_t most = 0;
    for (const Size s : samtest::stream_sizes())
        most = std::max(most, c.dst_bytes(s));
    Destinations vec(most), ref(most);
    for (const Size s : samtest::stream_sizes()) {
        GuardedBuffer src(c.src_bytes(s));
        samtest::fill_random(src.data(), src.size(), seed++);
        const size_t bytes = c.dst_bytes(s);
        UCHAR *v = vec.take(bytes, 0x5A), *r = ref.take(bytes, 0x5A);
        {
            ProcessorScope sse2(true);
            c.call(src.data(), v, s);
        }
        {
            ProcessorScope plain(false);
            c.call(src.data(), r, s);
        }
        ASSERT_EQ(0, std::memcmp(v, r, bytes)) << c.name << " " << s.w << "x" << s.h;
        ASSERT_TRUE(vec.canary_intact()) << c.name << " " << s.w << "x" << s.h;
        ASSERT_TRUE(ref.canary_intact()) << c.name << " " << s.w << "x" << s.h;
    }
}

INSTANTIATE_TEST_SUITE_P(Capture, ConversionAtStreamSizes, ::testing::ValuesIn(conversions()),
                         [](const auto &c) { return c.param.name; });

// Independent check of the two conversions every progressive frame takes.
TEST(ConversionModels, I420AndBottomUpRgb24AtEveryStreamSize)
{
    for (const Size s : samtest::stream_sizes()) {
        const auto src = samtest::random_bytes(size_t(2) * s.w * s.h, uint32_t(s.w * s.h));
        GuardedBuffer i420(size_t(s.w) * s.h * 3 / 2);
        SCALER_UYVYtoI420(src.data(), 2 * s.w, 4 * s.w, i420.data(), s.w, s.w, s.h, 0, s.w * s.h,
                          s.w * s.h * 5 / 4);
        for (LONG y = 0; y < s.h; ++y)
            for (LONG x = 0; x < s.w; ++x)
                ASSERT_EQ(i420[size_t(y) * s.w + x], src[size_t(2) * s.w * y + 2 * x + 1]);
        for (LONG y = 0; y < s.h / 2; ++y)
            for (LONG x = 0; x < s.w / 2; ++x) {
                const UCHAR *a = &src[size_t(2) * s.w * (2 * y) + 4 * x];
                const UCHAR *b = a + 2 * s.w;
                const size_t at = size_t(y) * (s.w / 2) + x;
                ASSERT_EQ(i420[size_t(s.w) * s.h + at], (a[0] + b[0]) / 2);
                ASSERT_EQ(i420[size_t(s.w) * s.h * 5 / 4 + at], (a[2] + b[2]) / 2);
            }
        GuardedBuffer rgb(size_t(3) * s.w * s.h);
        SCALER_UYVYtoRGBMMX(src.data(), 2 * s.w, rgb.data() + size_t(3) * s.w * (s.h - 1),
                            -3 * s.w, s.w, s.h, 24);
        for (LONG y = 0; y < s.h; ++y)
            for (LONG x = 0; x < s.w; ++x) {
                const UCHAR *mp = &src[size_t(2) * s.w * y + 4 * (x / 2)];
                const UCHAR *p = &rgb[size_t(3) * s.w * (s.h - 1 - y) + 3 * x];
                ASSERT_EQ((samtest::Bgr{p[0], p[1], p[2]}),
                          samtest::model_bgr(mp[1 + 2 * (x % 2)], mp[0], mp[2]))
                    << s.w << "x" << s.h << " at " << x << "," << y;
            }
    }
}

// ---- scaling ---------------------------------------------------------------------------

// Which stream heights a routine is called for: any (the frame routines), or
// only taller or only shorter ones than the source (the Y exports, as the
// frame routines pick them).
enum class Heights { Any, Taller, Shorter };

struct ScaleCase {
    const char *routine_name; // nullptr: the family's frame routine
    samtest::FrameRoutine routine;
    Family family;
    Heights heights;
    Size src;
};

// Whether a routine is called for an output of dh lines from sh lines.
bool takes_height(Heights heights, LONG dh, LONG sh)
{
    return heights == Heights::Any || (heights == Heights::Taller ? dh > sh : dh < sh);
}

std::string scale_name(const ScaleCase &c)
{
    return std::string(c.routine_name ? c.routine_name : samtest::family_name(c.family)) + "_from_" +
           std::to_string(c.src.w) + "x" + std::to_string(c.src.h);
}

std::vector<ScaleCase> scale_cases()
{
    struct Routine {
        const char *name;
        samtest::FrameRoutine routine;
        Family family;
        Heights heights;
    };
    std::vector<Routine> routines;
    for (Family f : {Family::UyvyCopy, Family::UyvySwap, Family::UyvyRgb24, Family::X3,
                     Family::Bytes})
        routines.push_back({nullptr, samtest::frame_routine(f), f, Heights::Any});
    const Routine y_exports[] = {
        {"StretchY", StretchY, Family::Bytes, Heights::Taller},
        {"ShrinkY", ShrinkY, Family::Bytes, Heights::Shorter},
        {"StretchY_UYVY_Copy", StretchY_UYVY_Copy, Family::UyvyCopy, Heights::Taller},
        {"ShrinkY_UYVY_Copy", ShrinkY_UYVY_Copy, Family::UyvyCopy, Heights::Shorter},
        {"StretchY_UYVY_Swap", StretchY_UYVY_Swap, Family::UyvySwap, Heights::Taller},
        {"ShrinkY_UYVY_Swap", ShrinkY_UYVY_Swap, Family::UyvySwap, Heights::Shorter},
        {"StretchY_x3", StretchY_x3, Family::X3, Heights::Taller},
        {"ShrinkY_x3", ShrinkY_x3, Family::X3, Heights::Shorter},
    };
    routines.insert(routines.end(), std::begin(y_exports), std::end(y_exports));
    // A Y export's source heights are those some stream height (a frame, or
    // a field of it) is taller or shorter than.
    auto called = [](Heights heights, LONG sh) {
        for (const Size s : samtest::stream_sizes())
            if (takes_height(heights, s.h, sh) || takes_height(heights, s.h / 2, sh))
                return true;
        return false;
    };
    std::vector<ScaleCase> cases;
    for (const Routine &r : routines)
        for (LONG w : {720, 704})
            for (LONG h : {240, 288, 480, 576})
                if (called(r.heights, h))
                    cases.push_back({r.name, r.routine, r.family, r.heights, {w, h}});
    return cases;
}

void PrintTo(const ScaleCase &c, std::ostream *os)
{
    *os << scale_name(c);
}

class ScaleAtStreamSizes : public ::testing::TestWithParam<ScaleCase> {};

// Each stream size W x H, and W x H/2 into alternate lines (one field of a
// tall output). RGB24 destinations are written bottom-up.
TEST_P(ScaleAtStreamSizes, FramesMatchTheModelInsideTheBuffers)
{
    const ScaleCase c = GetParam();
    const LONG sbpp = samtest::src_bytes_per_pixel(c.family);
    const LONG dbpp = samtest::dst_bytes_per_pixel(c.family);
    const bool bottom_up = c.family == Family::UyvyRgb24 || c.family == Family::X3;
    const LONG sp = c.src.w * sbpp;
    GuardedBuffer src(size_t(sp) * c.src.h);
    samtest::fill_random(src.data(), src.size(), uint32_t(c.src.w + c.src.h));
    size_t most = 0;
    for (const Size s : samtest::stream_sizes())
        most = std::max(most, size_t(s.w) * dbpp * s.h);
    Destinations destinations(most);
    std::vector<UCHAR> want(most);

    for (const Size s : samtest::stream_sizes()) {
        for (const bool field : {false, true}) {
            const LONG line = s.w * dbpp;
            const LONG dh = field ? s.h / 2 : s.h;
            if (!takes_height(c.heights, dh, c.src.h))
                continue;
            const LONG step = field ? 2 * line : line;
            const size_t bytes = size_t(line) * s.h;
            // Top-down: line 0 at the start. Bottom-up: line 0 at the last row.
            const size_t first = bottom_up ? bytes - line : 0;
            const LONG pitch = bottom_up ? -step : step;
            std::fill_n(want.begin(), bytes, UCHAR{0x5A});
            samtest::model_frame(c.family, want.data() + first, pitch, src.data(), sp, s.w, dh,
                                 c.src.w, c.src.h);
            for (const bool sse2 : {true, false}) {
                ProcessorScope scope(sse2);
                UCHAR *dst = destinations.take(bytes, 0x5A);
                c.routine(dst + first, pitch, src.data(), sp, s.w, dh, c.src.w, c.src.h);
                ASSERT_EQ(0, std::memcmp(dst, want.data(), bytes))
                    << scale_name(c) << " to " << s.w << "x" << dh << (field ? " field" : "")
                    << (sse2 ? " sse2" : " reference");
                ASSERT_TRUE(destinations.canary_intact()) << scale_name(c) << " to " << s.w << "x" << dh;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Capture, ScaleAtStreamSizes, ::testing::ValuesIn(scale_cases()),
                         [](const auto &c) { return scale_name(c.param); });

// The line exports at every stream width the frame routines ask of them from a
// 720- or 704-wide source: wider widths for the stretches, narrower for the
// shrinks (720 to 640 and 320 take the filtered shrink).
struct LineCase {
    const char *name;
    void (*routine)(UCHAR *dst, const UCHAR *src, LONG dstWidth, LONG srcWidth);
    Family family;
    bool stretch;
    LONG src_width;
};

std::string line_name(const LineCase &c)
{
    return std::string(c.name) + "_from_" + std::to_string(c.src_width);
}

std::vector<LineCase> line_cases()
{
    const LineCase exports[] = {
        {"StretchX", StretchX, Family::Bytes, true, 0},
        {"ShrinkX", ShrinkX, Family::Bytes, false, 0},
        {"StretchX_UYVY_Copy", StretchX_UYVY_Copy, Family::UyvyCopy, true, 0},
        {"ShrinkX_UYVY_Copy", ShrinkX_UYVY_Copy, Family::UyvyCopy, false, 0},
        {"StretchX_UYVY_Swap", StretchX_UYVY_Swap, Family::UyvySwap, true, 0},
        {"ShrinkX_UYVY_Swap", ShrinkX_UYVY_Swap, Family::UyvySwap, false, 0},
        {"StretchX_x3", StretchX_x3, Family::X3, true, 0},
        {"ShrinkX_x3", ShrinkX_x3, Family::X3, false, 0},
    };
    std::vector<LineCase> cases;
    for (LineCase c : exports)
        for (LONG sw : {720, 704}) {
            c.src_width = sw;
            cases.push_back(c);
        }
    return cases;
}

void PrintTo(const LineCase &c, std::ostream *os)
{
    *os << line_name(c);
}

class LineAtStreamWidths : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineAtStreamWidths, LinesMatchTheModelInsideTheBuffers)
{
    const LineCase c = GetParam();
    GuardedBuffer src(size_t(c.src_width) * samtest::src_bytes_per_pixel(c.family));
    samtest::fill_random(src.data(), src.size(), uint32_t(c.src_width) + uint32_t(c.family));
    std::set<LONG> widths;
    for (const Size s : samtest::stream_sizes())
        if (c.stretch ? s.w > c.src_width : s.w < c.src_width)
            widths.insert(s.w);
    EXPECT_FALSE(widths.empty());
    for (const LONG w : widths) {
        const size_t bytes = size_t(w) * samtest::dst_bytes_per_pixel(c.family);
        std::vector<UCHAR> want(bytes);
        samtest::model_line(c.family, want.data(), src.data(), w, c.src_width);
        for (const bool sse2 : {true, false}) {
            ProcessorScope scope(sse2);
            GuardedBuffer dst(bytes, 0, 0x5A);
            c.routine(dst.data(), src.data(), w, c.src_width);
            ASSERT_EQ(0, std::memcmp(dst.data(), want.data(), bytes))
                << line_name(c) << " to " << w << (sse2 ? " sse2" : " reference");
            ASSERT_TRUE(dst.canary_intact()) << line_name(c) << " to " << w;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Capture, LineAtStreamWidths, ::testing::ValuesIn(line_cases()),
                         [](const auto &c) { return line_name(c.param); });

} // namespace
