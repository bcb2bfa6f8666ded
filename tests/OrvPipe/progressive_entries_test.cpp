// The exported conversion entries and their dispatchers with the progressive
// kernels: pixel values, placement, black bands, the guard and its fallback,
// the kernel-set choice, refusals, and the conversions whose kernels are not
// built yet.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "conversion_harness.h"
#include "guarded_buffer.h"
#include "kernel/cpu.h"
#include "kernel/fpstate.h"
#include "ppl_convert.h"
#include "pool_context.h"
#include "ref/ppl_ref_rows.h"

namespace {

using orvtest::GuardedBuffer;

using orvtest::Context;

// Presents another processor for the life of the object.
class PresentedProcessor {
public:
    // Presents p first and drops the cached features second, so the next feature query sees p and
    // not what an earlier test detected. KeTestPresentProcessor is handed the address of p.
    explicit PresentedProcessor(const KE_TEST_PROCESSOR &p)
    {
        KeTestPresentProcessor(&p);
        ppl_forget_cpu_features();
    }
    // Undoes the constructor in the same order. Without the second call the detection made for the
    // presented processor would leak into the tests that follow.
    ~PresentedProcessor()
    {
        KeTestPresentProcessor(nullptr);
        ppl_forget_cpu_features();
    }
};

// Feature bits of CPUID leaf 1, register EDX. SSE2 would be bit 26, which no processor presented
// in these tests reports.
constexpr ULONG kTsc = 1u << 4, kMmx = 1u << 23, kSse = 1u << 25;

// Builds a processor description from a 12-character vendor string; exactly 12 bytes are copied,
// without a terminator, so a shorter name would be read past its end. With ext_edx left at 0 the
// processor reports no extended leaves at all.
KE_TEST_PROCESSOR processor(const char *vendor, ULONG edx, ULONG ext_edx = 0)
{
    KE_TEST_PROCESSOR p{};
    std::memcpy(p.Vendor, vendor, 12);
    p.MaxBasicLeaf = 1;
    p.Leaf1Edx = edx;
    // 0x80000001 is the extended leaf whose EDX is passed in, so it has to be the highest leaf
    // announced whenever that value is to be seen.
    p.MaxExtendedLeaf = ext_edx != 0 ? 0x80000001u : 0;
    p.Ext1Edx = ext_edx;
    return p;
}

// A packed 4:2:2 frame where every pixel pair of line y is given by fn(y, pair)
// as {Y0, Y1, U, V}.
struct PairValue {
    uint8_t y0, y1, u, v;
};
// luma is the offset of the Y byte inside each two-byte pixel: 0 writes Y0 U Y1 V (YUYV), 1 writes
// U Y0 V Y1 (UYVY). w has to be even, since an odd last pixel belongs to no pair and would stay
// unwritten.
template <typename Fn>
void fill_packed(uint8_t *p, int32_t w, int32_t h, int luma, Fn fn)
{
    for (int32_t y = 0; y < h; ++y)
        for (int32_t q = 0; q < w / 2; ++q) {
            const PairValue v = fn(y, q);
            uint8_t *m = p + (static_cast<size_t>(y) * w + 2 * q) * 2;
            m[luma] = v.y0;
            m[luma + 2] = v.y1;
            m[1 - luma] = v.u;
            m[3 - luma] = v.v;
        }
}

// One full luma plane and two quarter planes: 128 x 12 gives 1536 + 384 + 384 = 2304 bytes.
size_t i420_bytes(int32_t w, int32_t h)
{
    return static_cast<size_t>(w) * h * 3 / 2;
}

// A context sized w x h (any size ppl_new_frame_size accepts) at 1:1.
void size_context(ppl_context *ctx, int32_t w, int32_t h)
{
    // A fatal assertion returns only from this helper; the calling test is marked failed but runs
    // on.
    ASSERT_TRUE(ppl_new_frame_size(ctx, w, h));
}

// ---- pixel values of the RGB24 conversion ----------------------------------------------------

struct RgbCase {
    // B, G and R are the expected bytes in the order in which they lie in the output.
    uint8_t Y, U, V;
    uint8_t B, G, R;
};

class Rgb24Pixels : public ::testing::TestWithParam<bool> {}; // parameter: P3_only (8-byte set)

// Each case fills a whole frame with one colour and checks every output pixel, so a wrong result
// at any position within a kernel's block shows up, not just one in the first pixel.
TEST_P(Rgb24Pixels, StudioRangeArithmeticInBothSets)
{
    // The sums are scaled by 64. Blue for Y 237, U 255 is 74 * 221 + 129 * 127 = 32737, which
    // still fits a signed 16-bit word; Y 238 gives 32811, which does not, and must saturate to
    // 255.
    const RgbCase cases[] = {
        {16, 128, 128, 0, 0, 0},        // black
        {235, 128, 128, 253, 253, 253}, // 74 * 219 >> 6
        {10, 128, 128, 0, 0, 0},        // luma below 16 counts as 16
        {0, 128, 128, 0, 0, 0},
        {81, 90, 240, 0, 0, 253},       // a studio-range red
        {237, 255, 128, 255, 205, 255}, // blue just inside the 16-bit range
        {238, 255, 128, 255, 207, 255}, // blue beyond it saturates instead of wrapping to 0
        {255, 255, 128, 255, 226, 255},
        {255, 255, 255, 255, 123, 255},
        {0, 0, 0, 0, 154, 0},
    };
    Context ctx;
    ppl_set_P3_only(ctx, GetParam());
    const int32_t W = 128, H = 12;
    size_context(ctx, W, H);
    for (const RgbCase &c : cases) {
        for (int luma : {0, 1}) {
            GuardedBuffer src(2 * W * H), dst(3 * W * H);
            fill_packed(src.data(), W, H, luma, [&](int32_t, int32_t) { return PairValue{c.Y, c.Y, c.U, c.V}; });
            // The call counters are shared by all tests, so only the difference across one
            // conversion means anything.
            const auto before = ppl_kernel_set_call_counts();
            auto entry = luma == 0 ? YUYVToRGB24MMX : UYVYToRGB24MMX;
            ASSERT_TRUE(entry(ctx, src.data(), dst.data(), W, H, W, H));
            const auto after = ppl_kernel_set_call_counts();
            // P3_only must keep the 16-byte set out; without it these aligned buffers must get
            // exactly one SSE2 call.
            EXPECT_EQ(after.sse2 - before.sse2, GetParam() ? 0u : 1u);
            for (size_t i = 0; i < dst.size(); i += 3)
                ASSERT_TRUE(dst[i] == c.B && dst[i + 1] == c.G && dst[i + 2] == c.R)
                    << "Y " << int(c.Y) << " U " << int(c.U) << " V " << int(c.V) << ": got " << int(dst[i]) << " "
                    << int(dst[i + 1]) << " " << int(dst[i + 2]);
        }
    }
}

// The generator's strings become part of the test names: false runs as Sse2, true as Mmx.
INSTANTIATE_TEST_SUITE_P(KernelSets, Rgb24Pixels, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &p) { return p.param ? "Mmx" : "Sse2"; });

// Gives every picture line its own grey, so a line that lands in the wrong place has the wrong
// value, and colours a single pair so that chroma spilling into a neighbour can be seen.
TEST(Rgb24Placement, FramesAreBottomUpWithEachPairsChroma)
{
    Context ctx;
    const int32_t W = 128, H = 12;
    size_context(ctx, W, H);
    GuardedBuffer src(2 * W * H), dst(3 * W * H);
    // Line y is grey with luma 16 + 10 y; the second pair of every line is
    // blue on its own (no chroma from its neighbours).
    fill_packed(src.data(), W, H, 0, [](int32_t y, int32_t q) {
        const uint8_t l = static_cast<uint8_t>(16 + 10 * y);
        return q == 1 ? PairValue{l, l, 240, 128} : PairValue{l, l, 128, 128};
    });
    ASSERT_TRUE(YUYVToRGB24MMX(ctx, src.data(), dst.data(), W, H, W, H));
    for (int32_t y = 0; y < H; ++y) {
        const uint8_t *line = dst.data() + static_cast<size_t>(H - 1 - y) * 3 * W;
        const uint8_t grey = ppl_ref::clamp255((74 * 10 * y) >> 6);
        EXPECT_EQ(line[0], grey) << "picture line " << y;
        EXPECT_EQ(line[6], ppl_ref::clamp255((74 * 10 * y + 129 * 112) >> 6)) << "pixel 2 takes its pair's blue";
        EXPECT_EQ(line[12], grey) << "pixel 4 takes no chroma from pair 1";
    }
}

// ---- I420 placement ---------------------------------------------------------------------------

TEST(I420Placement, ChromaIsTheRoundedMeanOfTheLinePair)
{
    Context ctx;
    const int32_t W = 128, H = 12;
    size_context(ctx, W, H);
    for (bool p3 : {false, true}) {
        ppl_set_P3_only(ctx, p3);
        GuardedBuffer src(2 * W * H), dst(i420_bytes(W, H));
        // The chroma sums are odd on purpose, to tell rounding from truncation: U must be 11 and
        // not 10, V must be (200 + 203 + 1) >> 1 = 202 and not 201. Luma differs between the lines
        // to show that it is not averaged.
        fill_packed(src.data(), W, H, 1, [](int32_t y, int32_t) {
            return y % 2 == 0 ? PairValue{50, 60, 10, 200} : PairValue{70, 80, 11, 203};
        });
        ASSERT_TRUE(UYVYToI420MMX(ctx, src.data(), dst.data(), W, H, W, H));
        // The U plane follows the W * H luma bytes, and V follows U after another quarter of that
        // size.
        const uint8_t *U = dst.data() + W * H, *V = U + W * H / 4;
        EXPECT_EQ(dst[0], 50);
        EXPECT_EQ(dst[1], 60);
        EXPECT_EQ(dst[W], 70);
        EXPECT_EQ(U[0], 11); // (10 + 11 + 1) >> 1
        EXPECT_EQ(V[W / 2 - 1], 202);
    }
}

// With both mirrors on, the first pixel of the picture has to end up as the last byte of each
// plane.
TEST(I420Placement, MirrorsTurnThePicture)
{
    Context ctx;
    const int32_t W = 128, H = 12;
    size_context(ctx, W, H);
    ppl_set_h_mirror(ctx, 1);
    ppl_set_v_mirror(ctx, 1);
    for (bool p3 : {false, true}) {
        ppl_set_P3_only(ctx, p3);
        GuardedBuffer src(2 * W * H), dst(i420_bytes(W, H));
        fill_packed(src.data(), W, H, 0, [](int32_t y, int32_t q) {
            return y < 2 && q == 0 ? PairValue{1, 2, 3, 4} : PairValue{100, 100, 128, 128};
        });
        ASSERT_TRUE(YUYVToI420MMX(ctx, src.data(), dst.data(), W, H, W, H));
        // Ends of the U and V planes, 1920 and 2304 bytes from the start for this size.
        const size_t u_end = W * H + W * H / 4, v_end = W * H + W * H / 2;
        EXPECT_EQ(dst[W * H - 1], 1) << "first pixel's luma on the last byte of the Y plane";
        // The horizontal mirror also swaps the two pixels inside a pair, so Y1 comes before Y0.
        EXPECT_EQ(dst[W * H - 2], 2);
        EXPECT_EQ(dst[u_end - 1], 3) << "its chroma on the last byte of the U plane";
        EXPECT_EQ(dst[v_end - 1], 4) << "and of the V plane";
    }
}

// An odd number of 16-pixel blocks leaves one over for code that takes two at a time, so the
// checks look at the last byte of the lines, where a dropped block would show.
TEST(I420Placement, OddBlockCountConvertsTheWholeLine)
{
    Context ctx;
    const int32_t W = 720, H = 480; // 45 blocks of 16 pixels
    GuardedBuffer src(2 * W * H), dst(i420_bytes(W, H));
    // U depends only on the column and V only on the line, which separates errors along a row from
    // errors between rows.
    fill_packed(src.data(), W, H, 0, [](int32_t y, int32_t q) {
        return PairValue{static_cast<uint8_t>(q), static_cast<uint8_t>(q + 1), static_cast<uint8_t>(q % 200),
                         static_cast<uint8_t>(y % 200)};
    });
    for (bool p3 : {false, true}) {
        ppl_set_P3_only(ctx, p3);
        ASSERT_TRUE(YUYVToI420MMX(ctx, src.data(), dst.data(), W, H, W, H));
        const uint8_t *U = dst.data() + W * H, *V = U + W * H / 4;
        // The odd step samples both even and odd chroma rows without walking all 240.
        for (int32_t r = 0; r < H / 2; r += 37) {
            EXPECT_EQ(U[r * 360 + 359], 359 % 200) << "chroma row " << r << " is 360 bytes";
            EXPECT_EQ(V[r * 360 + 359], ((2 * r) % 200 + (2 * r + 1) % 200 + 1) / 2);
        }
        // The last pair is 359, so its second luma is 360, which is 104 in a byte.
        EXPECT_EQ(dst[W - 1], static_cast<uint8_t>(360));
    }
}

struct BandCase {
    int32_t in_w;
    uint32_t in_h;
    int32_t out_w;
    uint32_t out_h;
    int32_t top, bottom;          // black Y rows
    // Black chroma rows. Together they are half of top + bottom; when that half is odd the extra
    // row goes to the bottom, as 480 to 482 lines shows with 0 above and 1 below.
    int32_t chroma_top, chroma_bottom;
};

class I420Bands : public ::testing::TestWithParam<BandCase> {};

// The output is larger than the input in height only. The picture has to sit between bands of Y
// 0x10 and chroma 0x80, and every output byte has to be written.
TEST_P(I420Bands, BlackRowsAroundThePicture)
{
    const BandCase c = GetParam();
    Context ctx;
    // The 0xEE fill is none of the values that a correct conversion writes here, so any of it left
    // at the end marks a byte that was skipped.
    GuardedBuffer src(2 * c.in_w * c.in_h), dst(i420_bytes(c.out_w, c.out_h), 0, 0xEE);
    fill_packed(src.data(), c.in_w, c.in_h, 0, [](int32_t, int32_t) { return PairValue{200, 201, 60, 70}; });
    ASSERT_TRUE(YUYVToI420MMX(ctx, src.data(), dst.data(), c.in_w, c.in_h, c.out_w, c.out_h));
    EXPECT_TRUE(dst.canary_intact());
    const int32_t W = c.out_w, H = static_cast<int32_t>(c.out_h), cw = W / 2;
    const uint8_t *U = dst.data() + W * H, *V = U + cw * H / 2;
    for (int32_t r = 0; r < H; ++r) {
        // For 480 lines in 576, rows 0 to 47 and 528 to 575 are black.
        const bool black = r < c.top || r >= H - c.bottom;
        EXPECT_EQ(dst[static_cast<size_t>(r) * W], black ? 0x10 : 200) << "Y row " << r;
        // The last pixel of the row is checked too, since a band or a line that is too short would
        // pass on its first pixel alone.
        EXPECT_EQ(dst[static_cast<size_t>(r) * W + W - 1], black ? 0x10 : 201) << "Y row " << r;
    }
    for (int32_t r = 0; r < H / 2; ++r) {
        // The same pair of bands in chroma rows: of 288 rows, 0 to 23 and 264 to 287 are black in
        // the 576-line cases.
        const bool black = r < c.chroma_top || r >= H / 2 - c.chroma_bottom;
        EXPECT_EQ(U[r * cw], black ? 0x80 : 60) << "U row " << r;
        EXPECT_EQ(V[r * cw + cw - 1], black ? 0x80 : 70) << "V row " << r;
    }
    for (size_t i = 0; i < dst.size(); ++i)
        ASSERT_NE(dst[i], 0xEE) << "byte " << i << " left stale";
}

INSTANTIATE_TEST_SUITE_P(Pairs, I420Bands,
                         ::testing::Values(BandCase{704, 480, 704, 576, 48, 48, 24, 24},
                                           BandCase{720, 480, 720, 576, 48, 48, 24, 24},
                                           BandCase{704, 576, 704, 580, 2, 2, 1, 1},
                                           BandCase{704, 480, 704, 482, 1, 1, 0, 1}, // odd top
                                           BandCase{480, 480, 480, 576, 48, 48, 24, 24}),
                         [](const ::testing::TestParamInfo<BandCase> &p) {
                             return std::to_string(p.param.in_w) + "x" + std::to_string(p.param.in_h) + "_" +
                                    std::to_string(p.param.out_w) + "x" + std::to_string(p.param.out_h);
                         });

// One extra line cannot be shared out over chroma rows that each stand for two lines. The refusal
// has to come before any change to the context or the output, in the dispatchers and in the
// exported entry alike.
TEST(I420Refusals, OddBlackLineTotalIsRefusedByEveryI420Dispatcher)
{
    Context ctx;
    // Sets a known geometry first, so that the later check of out_height can tell whether a
    // refused call touched it.
    ASSERT_TRUE(ppl_new_frame_sizes(ctx, 704, 480, 704, 480));
    // Room for 482 lines, one more than requested, so a stray write at the end would still land
    // inside the scanned bytes.
    GuardedBuffer src(2 * 704 * 480), dst(i420_bytes(704, 482), 0, 0xEE);
    const int32_t frames = ctx->n_frame;
    EXPECT_FALSE(ppl_process_yuyvtoi420(ctx, src.data(), dst.data(), 704, 480, 704, 481));
    EXPECT_FALSE(ppl_process_uyvytoi420(ctx, src.data(), dst.data(), 704, 480, 704, 481));
    EXPECT_FALSE(ppl_process_yuyvyyyytoi420(ctx, src.data(), dst.data(), 704, 480, 704, 481));
    EXPECT_FALSE(ppl_process_uyvyyyyytoi420(ctx, src.data(), dst.data(), 704, 480, 704, 481));
    EXPECT_FALSE(YUYVToI420MMX(ctx, src.data(), dst.data(), 704, 480, 704, 481));
    EXPECT_EQ(ctx->out_height, 480) << "the geometry stays";
    EXPECT_EQ(ctx->n_frame, frames);
    for (size_t i = 0; i < dst.size(); ++i)
        ASSERT_EQ(dst[i], 0xEE);
    // The same pair is fine for RGB24: one black row at the bottom.
    GuardedBuffer rgb(3 * 704 * 481, 0, 0xEE);
    // RGB24 has no shared chroma rows, so an odd total is allowed here; the black row goes below
    // the picture and therefore comes first in the bottom-up output.
    EXPECT_TRUE(YUYVToRGB24MMX(ctx, src.data(), rgb.data(), 704, 480, 704, 481));
    for (size_t i = 0; i < 3 * 704; ++i)
        ASSERT_EQ(rgb[i], 0) << "the bottom picture row is first in memory";
}

// Differs from the odd line total above: the size pair itself is accepted and the frame is
// counted, yet the call returns false and leaves the output alone.
TEST(I420Refusals, DecimatedSizesWriteNothing)
{
    Context ctx;
    GuardedBuffer src(2 * 640 * 480), dst(i420_bytes(320, 240), 0, 0xEE);
    for (auto dispatcher : {ppl_process_yuyvtoi420, ppl_process_uyvytoi420, ppl_process_yuyvyyyytoi420,
                            ppl_process_uyvyyyyytoi420}) {
        // Read anew for each dispatcher, because the one before it has raised the counter.
        const int32_t frames = ctx->n_frame;
        EXPECT_FALSE(dispatcher(ctx, src.data(), dst.data(), 640, 480, 320, 240));
        EXPECT_EQ(ctx->n_frame, frames + 1) << "the front end counts the frame";
    }
    for (size_t i = 0; i < dst.size(); ++i)
        ASSERT_EQ(dst[i], 0xEE);
    EXPECT_TRUE(dst.canary_intact());
}

// ---- 12-bit input -----------------------------------------------------------------------------

// A 12-bit frame: pixel x of line y has luma fn_y(y, x); the chroma byte for
// pixel pair p of line y is fn_c(y, p).
template <typename FY, typename FC>
void fill_packed12(uint8_t *p, int32_t w, int32_t h, FY fy, FC fc)
{
    // Byte offsets of the eight luma samples in a 12-byte group. Chroma holds the odd offsets 1,
    // 3, 5 and 7, and the last four bytes are luma only.
    static constexpr int kLumaByte[8] = {0, 2, 4, 6, 8, 9, 10, 11};
    for (int32_t y = 0; y < h; ++y)
        for (int32_t g = 0; g < w / 8; ++g) {
            // Eight pixels take 12 bytes, so a line of 128 pixels is 192 bytes in 16 groups. w has
            // to be a multiple of 8; pixels left over would not be written.
            uint8_t *grp = p + static_cast<size_t>(y) * w / 2 * 3 + 12 * g;
            for (int i = 0; i < 8; ++i)
                grp[kLumaByte[i]] = fy(y, 8 * g + i);
            // Each line carries a single chroma byte per pixel pair, half of what a 4:2:2 line
            // holds; pair 4 * g + i lies at offset 2 * i + 1 of group g.
            for (int i = 0; i < 4; ++i)
                grp[2 * i + 1] = fc(y, 4 * g + i);
        }
}

TEST(Packed12, GroupLayoutAndChromaRows)
{
    Context ctx;
    const int32_t W = 128, H = 12;
    size_context(ctx, W, H);
    GuardedBuffer src(W * H / 2 * 3);
    fill_packed12(
        src.data(), W, H, [](int32_t y, int32_t x) { return static_cast<uint8_t>(x + y); },
        [](int32_t y, int32_t p) { return static_cast<uint8_t>(y % 2 == 0 ? p : 200 - p); });
    // Both sets have to agree with the layout, and within each set the two entry names must give
    // identical output from the same source.
    for (bool p3 : {false, true}) {
        ppl_set_P3_only(ctx, p3);
        GuardedBuffer a(i420_bytes(W, H)), b(i420_bytes(W, H));
        ASSERT_TRUE(YUYVYYYYToI420MMX(ctx, src.data(), a.data(), W, H, W, H));
        ASSERT_TRUE(UYVYYYYYToI420MMX(ctx, src.data(), b.data(), W, H, W, H));
        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size()), 0) << "both names read one layout";
        for (int32_t x = 0; x < 32; ++x)
            EXPECT_EQ(a[x], x) << "Y row 0 is bytes 0, 2, 4, 6, 8, 9, 10, 11 of each group";
        // Y row 1, pixel 5: luma is x + y = 6, which shows that the second source line starts at
        // the right byte.
        EXPECT_EQ(a[W + 5], 6);
        const uint8_t *U = a.data() + W * H, *V = U + W * H / 4;
        for (int32_t p = 0; p < W / 2; p += 7) {
            EXPECT_EQ(U[W / 2 + p], p) << "U row k: chroma of line 2k";
            EXPECT_EQ(V[W / 2 + p], 200 - p) << "V row k: chroma of line 2k + 1";
        }
    }
}

TEST(Packed12, MirrorsTurnThePicture)
{
    Context ctx;
    const int32_t W = 144, H = 12; // 4.5 steps of 32 pixels: a 16-pixel tail in the 16-byte set
    size_context(ctx, W, H);
    ppl_set_h_mirror(ctx, 1);
    ppl_set_v_mirror(ctx, 1);
    GuardedBuffer src(W * H / 2 * 3);
    fill_packed12(
        src.data(), W, H, [](int32_t y, int32_t x) { return static_cast<uint8_t>(x + 3 * y); },
        [](int32_t y, int32_t p) { return static_cast<uint8_t>(p + 5 * y); });
    // Luma is compared for the whole frame, so the tail of a line has to be mirrored to the front
    // of the output line just like the full steps.
    for (bool p3 : {false, true}) {
        ppl_set_P3_only(ctx, p3);
        GuardedBuffer dst(i420_bytes(W, H));
        ASSERT_TRUE(YUYVYYYYToI420MMX(ctx, src.data(), dst.data(), W, H, W, H));
        for (int32_t r = 0; r < H; ++r)
            for (int32_t x = 0; x < W; ++x)
                ASSERT_EQ(dst[static_cast<size_t>(H - 1 - r) * W + (W - 1 - x)], static_cast<uint8_t>(x + 3 * r));
        const uint8_t *U = dst.data() + W * H;
        EXPECT_EQ(U[(H / 2 - 1) * W / 2 + W / 2 - 1], 0) << "chroma of the first pair, last byte of U";
    }
}

// ---- RGB24 geometry mends ----------------------------------------------------------------------

TEST(Rgb24Geometry, DecimatedSizesAreRefusedAndWriteNothing)
{
    Context ctx;
    GuardedBuffer src(2 * 640 * 480);
    for (auto entry : {YUYVToRGB24MMX, UYVYToRGB24MMX}) {
        // An output buffer of exactly the requested size: the conversion
        // must not spill a 640-wide picture into it.
        GuardedBuffer dst(3 * 320 * 240, 0, 0xEE);
        EXPECT_FALSE(entry(ctx, src.data(), dst.data(), 640, 480, 320, 240));
        EXPECT_TRUE(dst.canary_intact());
        for (size_t i = 0; i < dst.size(); ++i)
            ASSERT_EQ(dst[i], 0xEE);
        // Enlarging to twice the size is refused as well, although this buffer could hold the
        // result.
        GuardedBuffer big(3 * 1280 * 960, 0, 0xEE);
        EXPECT_FALSE(entry(ctx, src.data(), big.data(), 640, 480, 1280, 960));
        EXPECT_EQ(big[0], 0xEE);
    }
}

// Luma 235 becomes 253, so picture, black (0) and unwritten bytes (0xEE) can be told apart. The 96
// extra lines split into 48 above and 48 below.
TEST(Rgb24Geometry, BlackLinesAreWrittenBlack)
{
    Context ctx;
    const int32_t W = 704;
    GuardedBuffer src(2 * W * 480), dst(3 * W * 576, 0, 0xEE);
    fill_packed(src.data(), W, 480, 0, [](int32_t, int32_t) { return PairValue{235, 235, 128, 128}; });
    ASSERT_TRUE(YUYVToRGB24MMX(ctx, src.data(), dst.data(), W, 480, W, 576));
    EXPECT_TRUE(dst.canary_intact());
    for (int32_t m = 0; m < 576; ++m) { // memory lines, bottom of the picture first
        const bool black = m < 48 || m >= 576 - 48;
        const uint8_t *line = dst.data() + static_cast<size_t>(m) * 3 * W;
        for (int32_t i = 0; i < 3 * W; ++i)
            ASSERT_EQ(line[i], black ? 0 : 253) << "memory line " << m;
    }
}

TEST(Rgb32, Rgb24ConvertsToRgb32)
{
    Context ctx;
    const int32_t W = 720, H = 480;
    GuardedBuffer src(3 * W * H), dst(4 * W * H);
    // Neighbouring bytes differ by 7, so swapped channels or a shift by one byte cannot go unseen.
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<uint8_t>(i * 7);
    for (bool p3 : {false, true}) {
        ppl_set_P3_only(ctx, p3);
        ASSERT_TRUE(RGB24ToRGB32MMX(ctx, src.data(), dst.data(), W, H, W, H));
        // 997 is prime and shares no factor with the width, so the samples move through the
        // columns instead of testing the same few. Pixels keep their index: this conversion does
        // not turn the picture over.
        for (size_t x = 0; x < static_cast<size_t>(W) * H; x += 997) {
            EXPECT_EQ(dst[4 * x], src[3 * x]);
            EXPECT_EQ(dst[4 * x + 1], src[3 * x + 1]);
            EXPECT_EQ(dst[4 * x + 2], src[3 * x + 2]);
            // The fourth byte is written as 0, not left as it was and not set to 0xFF.
            EXPECT_EQ(dst[4 * x + 3], 0);
        }
    }
}

// ---- the guard and the fallback -----------------------------------------------------------------

TEST(EntryGuard, MisalignedOutputGetsTheFallback)
{
    Context ctx;
    const int32_t W = 640, H = 480;
    GuardedBuffer src(2 * W * H), dst(i420_bytes(W, H), 4, 0xEE); // address 8k + 4
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<uint8_t>(i);
    const int32_t frames = ctx->n_frame;
    EXPECT_FALSE(YUYVToI420MMX(ctx, src.data(), dst.data(), W, H, W, H));
    // n is the luma size, 640 * 480 = 307200. The packed bytes are copied as they are, not
    // converted, and the 153600 bytes after them get neutral chroma.
    EXPECT_EQ(std::memcmp(dst.data(), src.data(), W * H), 0) << "n bytes of the source";
    for (size_t i = W * H; i < dst.size(); ++i)
        ASSERT_EQ(dst[i], 0x80) << "then n / 2 bytes of 0x80";
    EXPECT_EQ(ctx->n_frame, frames);
    EXPECT_TRUE(dst.canary_intact());
}

TEST(EntryGuard, NullPointersFailTheGuard)
{
    Context ctx;
    const int32_t W = 640, H = 480;
    GuardedBuffer src(2 * W * H), dst(i420_bytes(W, H), 0, 0xEE);
    // Without a source to copy, the I420 fallback is a proper black picture: luma 0x10 and chroma
    // 0x80.
    EXPECT_FALSE(YUYVToI420MMX(ctx, nullptr, dst.data(), W, H, W, H));
    for (size_t i = 0; i < dst.size(); ++i)
        ASSERT_EQ(dst[i], i < static_cast<size_t>(W) * H ? 0x10 : 0x80) << "no source: black luma";
    EXPECT_FALSE(YUYVToI420MMX(ctx, src.data(), nullptr, W, H, W, H)); // nothing to write into
    EXPECT_FALSE(YUYVToRGB24MMX(ctx, nullptr, nullptr, W, H, W, H));
}

// The output is misaligned, so the guard fails in every call; what is tested is that the entry
// checks the sizes before it writes a substitute.
TEST(EntryGuard, NoFallbackForSizesTheDispatcherWouldRefuse)
{
    Context ctx;
    GuardedBuffer src(2 * 720 * 576), dst(3 * 720 * 576, 4, 0xEE);
    // Four sizes to refuse: an odd width, a negative width, a height for which a fallback would
    // run far past the buffer, and an odd count of black lines for I420.
    EXPECT_FALSE(YUYVToRGB24MMX(ctx, src.data(), dst.data(), 641, 480, 641, 480));
    EXPECT_FALSE(YUYVToRGB24MMX(ctx, src.data(), dst.data(), -640, 480, -640, 480));
    EXPECT_FALSE(YUYVToRGB24MMX(ctx, src.data(), dst.data(), 720, 480, 720, 0xFFFFFFFFu));
    EXPECT_FALSE(YUYVToI420MMX(ctx, src.data(), dst.data(), 704, 480, 704, 481));
    for (size_t i = 0; i < dst.size(); ++i)
        ASSERT_EQ(dst[i], 0xEE);
}

// MMX alone, with neither SSE nor the AMD extensions, is not enough for the 8-byte kernels.
TEST(EntryGuard, ProcessorWithoutTheMmxPathGetsTheFallback)
{
    Context ctx;
    const int32_t W = 720, H = 480;
    GuardedBuffer src(2 * W * H), dst(3 * W * H, 0, 0xEE);
    {
        // The inner scope ends the presentation before the output is examined.
        PresentedProcessor p(processor("GenuineIntel", kTsc | kMmx));
        EXPECT_FALSE(YUYVToRGB24MMX(ctx, src.data(), dst.data(), W, H, W, H));
    }
    // The RGB24 fallback is a white picture and uses nothing from the source.
    for (size_t i = 0; i < dst.size(); ++i)
        ASSERT_EQ(dst[i], 0xFF);
}

TEST(EntryGuard, AmdMmxExtensionsAdmitTheEightByteSet)
{
    Context ctx;
    const int32_t W = 640, H = 480;
    GuardedBuffer src(2 * W * H), dst(i420_bytes(W, H));
    // Bit 22 of EDX in leaf 0x80000001 is AMD's flag for its MMX extensions. SSE is left out, so
    // this bit alone has to open the 8-byte path.
    PresentedProcessor p(processor("AuthenticAMD", kTsc | kMmx, 1u << 22));
    const auto before = ppl_kernel_set_call_counts();
    EXPECT_TRUE(YUYVToI420MMX(ctx, src.data(), dst.data(), W, H, W, H));
    EXPECT_EQ(ppl_kernel_set_call_counts().mmx - before.mmx, 1u);
}

// The kernels may run only once the floating-point state has been saved. A failed save must lead
// to the fallback, and must not be followed by a restore of a state that was never stored.
TEST(EntryGuard, FailedFloatingPointSaveGetsTheFallback)
{
    Context ctx;
    const int32_t W = 640, H = 480;
    GuardedBuffer src(2 * W * H), dst(3 * W * H, 0, 0xEE);
    KeTestResetFloatingSaveStats();
    // Makes the next save, the entry's own, fail; the call with 0 further down ends this, so the
    // second conversion runs normally.
    KeTestFailNthFloatingSave(1);
    EXPECT_FALSE(UYVYToRGB24MMX(ctx, src.data(), dst.data(), W, H, W, H));
    KeTestFailNthFloatingSave(0);
    EXPECT_EQ(dst[0], 0xFF);
    EXPECT_EQ(KeTestFloatingSaveStats().Restores, 0u) << "nothing saved, nothing restored";
    EXPECT_TRUE(UYVYToRGB24MMX(ctx, src.data(), dst.data(), W, H, W, H));
    const KFLOATING_SAVE_STATS stats = KeTestFloatingSaveStats();
    // After a conversion that succeeds, each save has to be paired with one restore.
    EXPECT_EQ(stats.Saves, stats.Restores);
}

TEST(EntryGuard, SizeChangeWithoutRebuiltParametersStillConvertsRight)
{
    // The entry's own save succeeds; the size set-up's save fails, so the
    // parameter blocks keep the old frame's counts. The kernels take their
    // geometry from the context's sizes and still give the reference picture.
    Context ctx;
    GuardedBuffer src(2 * 720 * 576), small(3 * 320 * 240), dst(3 * 720 * 576, 0, 0xEE);
    // The term i >> 9 changes the pattern slowly; i * 13 alone repeats every 256 bytes and could
    // hide an access that is off by such a distance.
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
    ASSERT_TRUE(YUYVToRGB24MMX(ctx, src.data(), small.data(), 320, 240, 320, 240));
    for (bool p3 : {false, true}) {
        // Goes back to 320 x 240 for each set, because the pass before leaves the context at 720 x
        // 576 and the size set-up has to be needed again.
        ASSERT_TRUE(ppl_new_frame_sizes(ctx, 320, 240, 320, 240));
        ppl_set_P3_only(ctx, p3);
        // Save 1 belongs to the entry and save 2 to the size set-up, so the count picks out the
        // second one only.
        KeTestFailNthFloatingSave(2);
        EXPECT_TRUE(YUYVToRGB24MMX(ctx, src.data(), dst.data(), 720, 576, 720, 576));
        KeTestFailNthFloatingSave(0);
        // 20 blocks of 16 pixels and 40 of 8 are the old counts; 720 pixels would need 45 and 90.
        // A kernel that trusted these fields would convert less than half of each line.
        EXPECT_EQ(ctx->sse2.blocks_per_line, 320 / 16) << "the counts were not rebuilt";
        EXPECT_EQ(ctx->mmx.blocks_per_line, 320 / 8);
        EXPECT_EQ(ctx->in_width, 720);
        EXPECT_TRUE(dst.canary_intact());
        std::vector<uint8_t> expected(dst.size());
        // Builds the reference picture line by line: 1440 source bytes and 2160 output bytes each,
        // with line y placed at 575 - y.
        for (int32_t y = 0; y < 576; ++y)
            ppl_ref::packed_to_rgb24_row(src.data() + static_cast<size_t>(y) * 1440,
                                         expected.data() + static_cast<size_t>(575 - y) * 2160, 720, 0);
        EXPECT_EQ(std::memcmp(dst.data(), expected.data(), expected.size()), 0);
    }
}

// ---- kernel-set choice -------------------------------------------------------------------------

TEST(KernelSetChoice, AlignmentP3OnlyAndProcessor)
{
    Context ctx;
    const int32_t W = 640, H = 480;
    // The 16 spare bytes let either pointer move by 8 without running past its buffer.
    GuardedBuffer src(2 * W * H + 16, 0), dst(i420_bytes(W, H) + 16, 0);
    // A shift of 8 keeps the alignment that the entry demands but breaks the 16-byte alignment of
    // the SSE2 set, so the conversion has to succeed with the 8-byte kernels.
    struct Case {
        const char *what;
        size_t src_shift, dst_shift;
        bool p3;
        bool sse2;
    } cases[] = {
        {"both 16-byte aligned", 0, 0, false, true},
        {"source moved by 8", 8, 0, false, false},
        {"output moved by 8", 0, 8, false, false},
        {"P3_only", 0, 0, true, false},
    };
    for (const Case &c : cases) {
        ppl_set_P3_only(ctx, c.p3);
        const auto before = ppl_kernel_set_call_counts();
        ASSERT_TRUE(YUYVToI420MMX(ctx, src.data() + c.src_shift, dst.data() + c.dst_shift, W, H, W, H)) << c.what;
        const auto after = ppl_kernel_set_call_counts();
        // Both counters are checked, so exactly one kernel set may have run.
        EXPECT_EQ(after.sse2 - before.sse2, c.sse2 ? 1u : 0u) << c.what;
        EXPECT_EQ(after.mmx - before.mmx, c.sse2 ? 0u : 1u) << c.what;
    }
    // The last case left P3_only on. It has to be cleared here, or the processor check below would
    // pass for the wrong reason.
    ppl_set_P3_only(ctx, 0);
    PresentedProcessor p(processor("GenuineIntel", kTsc | kMmx | kSse));
    const auto before = ppl_kernel_set_call_counts();
    ASSERT_TRUE(YUYVToI420MMX(ctx, src.data(), dst.data(), W, H, W, H));
    EXPECT_EQ(ppl_kernel_set_call_counts().mmx - before.mmx, 1u) << "no SSE2: the 8-byte set";
}

// ---- dispatcher sizes --------------------------------------------------------------------------

TEST(DispatcherSizes, RefusedPairLeavesEverything)
{
    Context ctx;
    ASSERT_TRUE(ppl_new_frame_sizes(ctx, 640, 480, 640, 480));
    GuardedBuffer src(2 * 720 * 576), dst(3 * 720 * 576, 0, 0xEE);
    const int32_t frames = ctx->n_frame;
    // The width changes from 720 to 704. The refusal must leave the frame counter, the stored size
    // and the output untouched.
    EXPECT_FALSE(ppl_process_yuyvtorgb24(ctx, src.data(), dst.data(), 720, 480, 704, 480));
    EXPECT_EQ(ctx->n_frame, frames);
    EXPECT_EQ(ctx->in_width, 640);
    EXPECT_EQ(dst[0], 0xEE);
    // A new accepted pair converts this same frame with the new geometry.
    EXPECT_TRUE(ppl_process_yuyvtorgb24(ctx, src.data(), dst.data(), 720, 576, 720, 576));
    EXPECT_EQ(ctx->in_width, 720);
    EXPECT_EQ(ctx->out_height, 576);
    // Only the accepted call counts, although two were made.
    EXPECT_EQ(ctx->n_frame, frames + 1);
}

TEST(DispatcherSizes, ConversionCountsEveryFrame)
{
    Context ctx;
    GuardedBuffer src(2 * 320 * 240), dst(i420_bytes(320, 240));
    const int32_t frames = ctx->n_frame;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(ppl_process_uyvytoi420(ctx, src.data(), dst.data(), 320, 240, 320, 240));
    // The accessor has to agree with the n_frame field that gave the starting value.
    EXPECT_EQ(ppl_n_frame(ctx), frames + 3);
}

// ---- conversions without kernels -----------------------------------------------------------------

using BayerEntry = BOOLEAN (*)(ppl_context *, uint8_t *, uint8_t *, int32_t, int32_t);

// Runs the fifteen exported Bayer entries and the five dispatchers through one table. All must
// return false and leave size, decimation, frame counter and output as they were.
TEST(MissingKernels, BayerEntriesRefuseAndTouchNothing)
{
    const BayerEntry bayer[] = {
        BaylorToI420MMX,  BaylorToI420MMX_deci_2_1,  BaylorToI420MMX_intp_1_2,  BaylorToYUYVMMX,
        BaylorToYUYVMMX_deci_2_1,  BaylorToYUYVMMX_intp_1_2,  BaylorToUYVYMMX,  BaylorToUYVYMMX_deci_2_1,
        BaylorToUYVYMMX_intp_1_2,  BaylorToRGB24MMX, BaylorToRGB24MMX_deci_2_1, BaylorToRGB24MMX_intp_1_2,
        BaylorToRGB32MMX, BaylorToRGB32MMX_deci_2_1, BaylorToRGB32MMX_intp_1_2, ppl_process_blrtoi420,
        ppl_process_blrtoyuyv, ppl_process_blrtouyvy, ppl_process_blrtorgb24, ppl_process_blrtorgb32,
    };
    Context ctx;
    ASSERT_TRUE(ppl_new_frame_sizes(ctx, 640, 480, 640, 480));
    GuardedBuffer f(640 * 480), dst(4 * 1280 * 960, 0, 0xEE);
    const int32_t frames = ctx->n_frame;
    // Quality 3, the default, converts every output now: the call asks for
    // lines of 328 samples, which no set walks (its kernels take whole
    // 16-sample blocks), so every entry still has no kernel for it.
    ASSERT_EQ(ctx->quality, 3);
    for (size_t shift : {size_t{0}, size_t{4}}) { // aligned, and misaligned (no fallback either)
        // 328 is 20 blocks of 16 samples and 8 more, which is what makes every kernel refuse.
        for (BayerEntry e : bayer)
            EXPECT_FALSE(e(ctx, f.data(), dst.data() + shift, 328, 240));
    }
    EXPECT_EQ(ctx->in_width, 640);
    EXPECT_EQ(ctx->decimation, 0);
    EXPECT_EQ(ctx->n_frame, frames);
    // Samples every 61st byte of the nearly 5 MB output instead of scanning it all.
    for (size_t i = 0; i < dst.size(); i += 61)
        ASSERT_EQ(dst[i], 0xEE);
}

// ---- fallback pictures ---------------------------------------------------------------------------

TEST(FallbackPictures, StackedFieldsStopAtTheirSource)
{
    const uint32_t n = 704 * 576; // the output is larger than a 704 x 480 field
    const uint32_t field = 704 * 480;
    std::vector<uint8_t> f1(field, 1), f2(field, 2), out(2 * n, 0xEE);
    ppl_fallback fb{};
    fb.fill = PPL_FILL_FIELDS;
    fb.n = n;
    fb.copy = f1.data();
    fb.copy_bytes = field;
    fb.copy2 = f2.data();
    fb.copy2_bytes = field;
    // The pad bytes alternate, 0x80 at even offsets and 0x10 at odd ones, which is why the very
    // last byte of the output, an odd index, is 0x10.
    fb.pad[0] = 0x80;
    fb.pad[1] = 0x10;
    ppl_write_fallback(out.data(), fb);
    EXPECT_EQ(out[field - 1], 1);
    EXPECT_EQ(out[field], 0x80);
    EXPECT_EQ(out[field + 1], 0x10);
    EXPECT_EQ(out[n], 2) << "f2 starts n bytes after dst";
    EXPECT_EQ(out[n + field], 0x80);
    EXPECT_EQ(out[2 * n - 1], 0x10);
}

TEST(FallbackPictures, WhiteFills)
{
    // One byte more than the fill should cover, to catch an overrun.
    std::vector<uint8_t> out(16 * 320 * 240 + 1, 0xEE);
    ppl_fallback fb{};
    fb.fill = PPL_FILL_WHITE_RGB32;
    // n counts pixels for this fill: 307200 pixels of four bytes make 1228800 bytes, the 16 * 320
    // * 240 checked below.
    fb.n = (320u * 240u) << 2; // a 1:2 Bayer frame
    ppl_write_fallback(out.data(), fb);
    EXPECT_EQ(out[16 * 320 * 240 - 1], 0xFF);
    EXPECT_EQ(out[16 * 320 * 240], 0xEE);
}

// ---- constant blocks -----------------------------------------------------------------------------

TEST(SimdConstants, BothFormsAreFilledOnFirstUse)
{
    Context ctx;
    GuardedBuffer src(2 * 320 * 240), dst(3 * 320 * 240);
    // The first conversion uses the 16-byte kernels and the second, after P3_only is set, the
    // 8-byte ones, so both constant blocks have been needed before they are inspected.
    ASSERT_TRUE(YUYVToRGB24MMX(ctx, src.data(), dst.data(), 320, 240, 320, 240));
    ppl_set_P3_only(ctx, 1);
    ASSERT_TRUE(YUYVToRGB24MMX(ctx, src.data(), dst.data(), 320, 240, 320, 240));
    const auto &m = ppl_packed_yuv_constants_mmx;
    const auto &s = ppl_packed_yuv_constants_sse2;
    ASSERT_TRUE(ppl_simd_constants_filled(m));
    ASSERT_TRUE(ppl_simd_constants_filled(s));
    // These are the factors behind the expected pixels above: red for Y 81, V 240 is (74 * 65 +
    // 102 * 112) >> 6 = 253.
    EXPECT_EQ(m.slot[23].word(0), 74);
    EXPECT_EQ(m.slot[11].word(0), 129);
    EXPECT_EQ(m.slot[11].word(1), 102);
    EXPECT_EQ(static_cast<int16_t>(m.slot[15].word(1)), -52);
    const uint8_t every_third_mmx[8] = {0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0};
    EXPECT_EQ(std::memcmp(m.slot[26].b, every_third_mmx, 8), 0);
    // This mask cannot be the 8-byte one repeated. The step of three runs on across the middle to
    // bytes 9, 12 and 15, where a copy would start again at byte 8.
    const uint8_t every_third_sse2[16] = {0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF};
    EXPECT_EQ(std::memcmp(s.slot[26].b, every_third_sse2, 16), 0);
    // The selected element grows with the register: bytes 2 and 3 in the 8-byte form, bytes 4 to 7
    // in the 16-byte form.
    const uint8_t word1_mmx[8] = {0, 0, 0xFF, 0xFF, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(m.slot[33].b, word1_mmx, 8), 0);
    const uint8_t dword1_sse2[16] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(s.slot[33].b, dword1_sse2, 16), 0);
    for (int i = 0; i < PPL_SIMD_CONSTANT_SLOTS; ++i) {
        // The slots skipped here are exempt from the rule tested below, that a 16-byte constant is
        // its 8-byte form written twice. Slots 26 and 33 were compared by value above.
        if (i == 26 || i == 33 || i == 34 || i == 37)
            continue;
        EXPECT_EQ(std::memcmp(s.slot[i].b, m.slot[i].b, 8), 0) << "slot " << i;
        EXPECT_EQ(std::memcmp(s.slot[i].b + 8, m.slot[i].b, 8), 0) << "slot " << i;
    }
}

// ---- Bayer statistics ----------------------------------------------------------------------------

TEST(BayerStatistics, SumsBecomeMeans)
{
    Context ctx;
    ASSERT_TRUE(ppl_new_frame_size(ctx, 640, 480));
    // The sums are cleared first so that only the values set below enter the results.
    std::memset(ctx->sub_window_rgb, 0, sizeof ctx->sub_window_rgb);
    std::memset(ctx->whole_frame_rgb, 0, sizeof ctx->whole_frame_rgb);
    std::memset(ctx->all_sub_windows_rgb, 0, sizeof ctx->all_sub_windows_rgb);
    // The scale is in 256ths: 1024 multiplies by 4, so 1000 becomes 4000 and a count of 3 becomes
    // 12.
    ctx->stats_scale = 1024;
    ctx->sub_window_rgb[0][0] = 1000; // becomes 4000 before normalisation
    ctx->qAE_rgb[0] = 300;
    // Green is given twice the sum of red and blue but must yield the same mean, as a 2 x 2 Bayer
    // cell has two green samples.
    ctx->qAE_rgb[1] = 600;
    ctx->qAE_rgb[2] = 300;
    ctx->n_qAE_2x2 = 3;
    ctx->n_qual_2x2 = 0;
    ctx->qual_rgb[0] = ctx->qual_rgb[1] = ctx->qual_rgb[2] = 0;
    ppl_bayer_finish_statistics(ctx, PPL_SET_MMX);
    EXPECT_EQ(ctx->sub_window_rgb[0][0], (static_cast<uint32_t>(ctx->sub_window_norm[0][0]) * 4000u) >> 12);
    // Means carry 8 fractional bits. The divisor is the number of 2 x 2 cells, 76800, and half of
    // it is added to round: (1024000 + 38400) / 76800 = 13.
    EXPECT_EQ(ctx->whole_frame_rgb[0], (4000u * 256u + 640u * 480u / 8u) / (640u * 480u / 4u));
    // Red: 300 * 4 = 1200 over 12 cells is 100, stored as 100 * 256 = 25600.
    EXPECT_EQ(ctx->qAE_rgb[0], 25600u);
    EXPECT_EQ(ctx->qAE_rgb[1], 25600u);
    EXPECT_EQ(ctx->qAE_rgb[2], 25600u);
    EXPECT_EQ(ctx->n_qAE_2x2, (1024u * 3u) >> 8);
    // A count of zero is a valid input and has to stay zero.
    EXPECT_EQ(ctx->n_qual_2x2, 0u);
}

TEST(BayerStatistics, MeanOfTheGridCells)
{
    Context ctx;
    ASSERT_TRUE(ppl_new_frame_size(ctx, 640, 480));
    std::memset(ctx->sub_window_rgb, 0, sizeof ctx->sub_window_rgb);
    std::memset(ctx->whole_frame_rgb, 0, sizeof ctx->whole_frame_rgb);
    std::memset(ctx->all_sub_windows_rgb, 0, sizeof ctx->all_sub_windows_rgb);
    // Sums that normalise to 25600 (mean 100.0) in every grid cell: with
    // scale 256 and normaliser 4096 a cell keeps its sum.
    ctx->stats_scale = 256;
    // 4096 stands for a factor of one, because the normalised product is shifted right by 12:
    // 25600 * 4096 >> 12 = 25600.
    ctx->sub_window_norm[1][0] = ctx->sub_window_norm[1][1] = ctx->sub_window_norm[1][2] = 4096;
    for (int i = 0; i < 48; ++i)
        for (int c = 0; c < 3; ++c)
            ctx->sub_window_rgb[i][c] = 25600;
    ctx->n_qAE_2x2 = ctx->n_qual_2x2 = 0;
    ppl_bayer_finish_statistics(ctx, PPL_SET_SSE2);
    // The exact mean of 48 equal cells would be 25600. The expected value is 1023/1024 of that, so
    // a change to exact division would fail here.
    EXPECT_EQ(ctx->all_sub_windows_rgb[0], 25575u); // 25 below 25600
    EXPECT_EQ(ctx->sub_window_rgb[47][2], 25600u);
}

} // namespace
