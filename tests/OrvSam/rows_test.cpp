// The SSE2 rows give the reference rows' bytes, for every count and
// alignment, and write nothing outside their output; the colour tables follow
// their rule; the processor decides which rows run.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "guarded_buffer.h"
#include "sam_models.h"
#include "sam_rows.h"

using orvtest::GuardedBuffer;
using samtest::ProcessorScope;

namespace {

// Null when the build has no SSE2 rows; the parity tests then skip instead of failing.
const SAM_ROWS *sse2_rows()
{
    return SamRowsSse2();
}

// One behaviour: the byte counts of its inputs and outputs for a count n, and
// how to call it.
struct RowKind {
    std::string name;
    // One entry for each input buffer, so the length of the vector also sets how many buffers
    // make_run creates; outputs works the same way.
    std::function<std::vector<size_t>(LONG)> inputs;
    std::function<std::vector<size_t>(LONG)> outputs;
    // Takes the table of rows to run, so the same call serves the reference and the SSE2 rows.
    // Pointers arrive in the order in which inputs and outputs list their sizes.
    std::function<void(const SAM_ROWS *, const std::vector<const UCHAR *> &,
                       const std::vector<UCHAR *> &, LONG)>
        call;
    bool fixed_count = false; // the 720 filters take a whole line
};

// Gives the lambdas below a return type to deduce, which a bare braced list in a return statement
// would not.
std::vector<size_t> sizes(std::initializer_list<size_t> s)
{
    return s;
}

// The count n is in each row's own unit, and the sizes follow from it: one pixel (2 bytes) for
// Swap, one macro-pixel (4 bytes) for doubling, I420 and YV16, and four pixels (8 bytes) for I411
// and RGB. A new row needs its exact sizes here, since the buffers are cut to them.
std::vector<RowKind> row_kinds()
{
    std::vector<RowKind> k;
    k.push_back({"Swap", [](LONG n) { return sizes({2u * n}); },
                 [](LONG n) { return sizes({2u * n}); },
                 [](const SAM_ROWS *r, auto &in, auto &out, LONG n) { r->Swap(in[0], out[0], n); }});
    struct X2 {
        const char *name;
        // A pointer to member names the row without choosing a table; call applies it to whichever
        // SAM_ROWS it is given.
        SAM_X2_ROW SAM_ROWS::*row;
    };
    for (X2 x : {X2{"UyvyCopyX2", &SAM_ROWS::UyvyCopyX2}, X2{"UyvyCopyX2Q", &SAM_ROWS::UyvyCopyX2Q},
                 X2{"UyvySwapX2", &SAM_ROWS::UyvySwapX2}, X2{"Yuy2CopyX2", &SAM_ROWS::Yuy2CopyX2},
                 X2{"Yuy2SwapX2", &SAM_ROWS::Yuy2SwapX2}}) {
        // The row pointer is captured by value because x is gone once the loop moves on, while the
        // lambda lives in the returned list.
        k.push_back({x.name, [](LONG n) { return sizes({4u * n}); },
                     [](LONG n) { return sizes({8u * n}); },
                     [row = x.row](const SAM_ROWS *r, auto &in, auto &out, LONG n) {
                         (r->*row)(in[0], out[0], n);
                     }});
    }
    struct I420 {
        const char *name;
        SAM_I420_ROW SAM_ROWS::*row;
        // Output bytes for each macro-pixel, per luma line and per chroma plane.
        size_t luma, chroma;
    };
    for (I420 x : {I420{"UyvyToI420", &SAM_ROWS::UyvyToI420, 2, 1},
                   I420{"Yuy2ToI420", &SAM_ROWS::Yuy2ToI420, 2, 1},
                   I420{"UyvyToI420X2", &SAM_ROWS::UyvyToI420X2, 4, 2}}) {
        k.push_back({x.name, [](LONG n) { return sizes({4u * n, 4u * n}); },
                     [x](LONG n) {
                         // Two luma lines, then U and V, in the order the row takes its output
                         // pointers.
                         return sizes({x.luma * n, x.luma * n, x.chroma * n, x.chroma * n});
                     },
                     [row = x.row](const SAM_ROWS *r, auto &in, auto &out, LONG n) {
                         (r->*row)(in[0], in[1], out[0], out[1], out[2], out[3], n);
                     }});
    }
    struct Planar {
        const char *name;
        void (*SAM_ROWS::*row)(const UCHAR *, UCHAR *, UCHAR *, UCHAR *, LONG);
        // Bytes for each unit of n: source bytes and luma bytes. Both chroma planes get one byte a
        // unit.
        size_t in, luma;
    };
    for (Planar x : {Planar{"UyvyToI411", &SAM_ROWS::UyvyToI411, 8, 4},
                     Planar{"Yuy2ToI411", &SAM_ROWS::Yuy2ToI411, 8, 4},
                     Planar{"UyvyToYV16", &SAM_ROWS::UyvyToYV16, 4, 2},
                     Planar{"Yuy2ToYV16", &SAM_ROWS::Yuy2ToYV16, 4, 2}}) {
        k.push_back({x.name, [x](LONG n) { return sizes({x.in * n}); },
                     [x](LONG n) { return sizes({x.luma * n, size_t(n), size_t(n)}); },
                     [row = x.row](const SAM_ROWS *r, auto &in, auto &out, LONG n) {
                         (r->*row)(in[0], out[0], out[1], out[2], n);
                     }});
    }
    struct Rgb {
        const char *name;
        SAM_RGB_ROW SAM_ROWS::*row;
        // Output bytes for four pixels: 8, 12 and 16 at the three depths, and 24 when 24-bit
        // pixels are doubled.
        size_t out;
    };
    for (Rgb x : {Rgb{"UyvyToRgb16", &SAM_ROWS::UyvyToRgb16, 8},
                  Rgb{"UyvyToRgb24", &SAM_ROWS::UyvyToRgb24, 12},
                  Rgb{"UyvyToRgb32", &SAM_ROWS::UyvyToRgb32, 16},
                  Rgb{"Yuy2ToRgb16", &SAM_ROWS::Yuy2ToRgb16, 8},
                  Rgb{"Yuy2ToRgb24", &SAM_ROWS::Yuy2ToRgb24, 12},
                  Rgb{"Yuy2ToRgb32", &SAM_ROWS::Yuy2ToRgb32, 16},
                  Rgb{"UyvyToRgb24X2", &SAM_ROWS::UyvyToRgb24X2, 24}}) {
        k.push_back({x.name, [](LONG n) { return sizes({8u * n}); },
                     [x](LONG n) { return sizes({x.out * n}); },
                     [row = x.row](const SAM_ROWS *r, auto &in, auto &out, LONG n) {
                         (r->*row)(in[0], out[0], n);
                     }});
    }
    struct Filter {
        const char *name;
        SAM_FILTER_ROW SAM_ROWS::*row;
        // Bytes of one finished line at two bytes a pixel: 640 pixels make 1280 and 320 make 640.
        size_t out;
    };
    for (Filter x : {Filter{"Filter720To640", &SAM_ROWS::Filter720To640, 1280},
                     Filter{"Filter720To320", &SAM_ROWS::Filter720To320, 640},
                     Filter{"Filter720To640Swap", &SAM_ROWS::Filter720To640Swap, 1280},
                     Filter{"Filter720To320Swap", &SAM_ROWS::Filter720To320Swap, 640}}) {
        RowKind kind{x.name, [](LONG) { return sizes({SAM_FILTER_SRC_BYTES}); },
                     [x](LONG) { return sizes({x.out}); },
                     [row = x.row](const SAM_ROWS *r, auto &in, auto &out, LONG) {
                         (r->*row)(in[0], out[0]);
                     }};
        // These rows take no count argument, so running them for many counts would only repeat the
        // same call.
        kind.fixed_count = true;
        k.push_back(kind);
    }
    return k;
}

void PrintTo(const RowKind &k, std::ostream *os)
{
    *os << k.name;
}

class RowParity : public ::testing::TestWithParam<RowKind> {};

// Each input and output in its own guarded buffer of exactly its size, so a
// row that reads or writes past its end faults; canaries catch writes before.
struct RunBuffers {
    // The buffers are held by pointer, so moving a RunBuffers or growing these vectors does not
    // move a buffer and the raw pointers below stay valid.
    std::vector<std::unique_ptr<GuardedBuffer>> in, out;
    std::vector<const UCHAR *> in_ptrs;
    std::vector<UCHAR *> out_ptrs;
};

// The same kind, count, offset and seed give the same input bytes, which lets the reference and
// the SSE2 rows each run on their own copy.
RunBuffers make_run(const RowKind &kind, LONG n, size_t offset, uint32_t seed)
{
    RunBuffers run;
    for (size_t bytes : kind.inputs(n)) {
        run.in.push_back(std::make_unique<GuardedBuffer>(bytes, offset));
        // The seed advances for each input, so the two source lines of an I420 row differ and
        // mixing them up changes the luma.
        samtest::fill_random(run.in.back()->data(), bytes, seed++);
        run.in_ptrs.push_back(run.in.back()->data());
    }
    for (size_t bytes : kind.outputs(n)) {
        // Both runs start from the same 0x5A fill, so a byte that only one of them writes shows up
        // as a difference unless the value happens to be 0x5A.
        run.out.push_back(std::make_unique<GuardedBuffer>(bytes, offset, 0x5A));
        run.out_ptrs.push_back(run.out.back()->data());
    }
    return run;
}

TEST_P(RowParity, Sse2MatchesReferenceForEveryCountAndAlignment)
{
    const RowKind &kind = GetParam();
    const SAM_ROWS *vector_rows = sse2_rows();
    if (vector_rows == nullptr)
        GTEST_SKIP() << "no SSE2 rows in this build";
    std::vector<LONG> counts;
    if (kind.fixed_count) {
        // The value does not matter; the filter lambdas ignore it.
        counts = {1};
    } else {
        // Every count from 0 to 40 covers the empty row, rows shorter than one vector and the
        // different leftovers after whole vectors.
        for (LONG n = 0; n <= 40; ++n)
            counts.push_back(n);
        // Longer rows: both sides of 64, and a line of 720 pixels, which is 180 groups of four or
        // 360 macro-pixels.
        for (LONG n : {63, 64, 65, 127, 180, 257, 360})
            counts.push_back(n);
    }
    uint32_t seed = 1;
    for (LONG n : counts) {
        // The offset is applied to inputs and outputs alike, so a row that assumes 16-byte
        // alignment meets addresses that do not have it.
        for (size_t offset : {0u, 1u, 8u, 13u}) {
            RunBuffers ref = make_run(kind, n, offset, seed);
            RunBuffers vec = make_run(kind, n, offset, seed);
            kind.call(&SamRowsReference, ref.in_ptrs, ref.out_ptrs, n);
            kind.call(vector_rows, vec.in_ptrs, vec.out_ptrs, n);
            for (size_t i = 0; i < ref.out.size(); ++i) {
                ASSERT_EQ(0, std::memcmp(ref.out[i]->data(), vec.out[i]->data(), ref.out[i]->size()))
                    << kind.name << " n=" << n << " offset=" << offset << " output " << i;
                ASSERT_TRUE(vec.out[i]->canary_intact()) << kind.name << " n=" << n;
                ASSERT_TRUE(ref.out[i]->canary_intact()) << kind.name << " n=" << n;
            }
            ++seed;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, RowParity, ::testing::ValuesIn(row_kinds()),
                         [](const auto &c) { return c.param.name; });

// ---- sampled pixels ----------------------------------------------------------------

enum class Samples { Random, Pairs, Shrink };

// A map of `pixels` samples over a line of `mps` macro-pixels (at least 2):
// random samples; random samples whose pairs take neighbouring macro-pixels
// (the last macro-pixel among them); or a shrink's samples, centred.
SAM_SAMPLE_MAP sample_map(Samples kind, LONG pixels, ULONG mps, std::mt19937 &g)
{
    SAM_SAMPLE_MAP map{};
    map.Pixels = pixels;
    for (LONG k = 0; k < pixels; ++k) {
        // Picks the luma within the macro-pixel: 0 for Y0, 1 for Y1.
        map.Odd[k] = UCHAR(g() & 1);
        switch (kind) {
        case Samples::Random:
            map.Mp[k] = ULONG(g() % mps);
            break;
        case Samples::Pairs:
            // Sample 0 takes macro-pixel mps - 2 and sample 1 the one after it, the last of the
            // line. Later even samples draw from 0 to mps - 2, so adding 1 for their partner never
            // leaves the line. This is why mps must be at least 2.
            map.Mp[k] = k % 2 ? map.Mp[k - 1] + 1 : (k == 0 ? mps - 2 : ULONG(g() % (mps - 1)));
            break;
        case Samples::Shrink: {
            // Spreads the samples over the 2 * mps source pixels. With 4 samples and 4
            // macro-pixels, sample 3 gives 3 * 8 / 5 = 4, which is macro-pixel 2 with Odd 0. The
            // 64-bit product cannot overflow, and the division by pixels + 1 keeps s below 2 *
            // mps.
            const ULONG s = ULONG((LONGLONG(k) * 2 * mps + mps % pixels) / (pixels + 1));
            map.Mp[k] = s / 2;
            map.Odd[k] = UCHAR(s & 1);
            break;
        }
        }
    }
    // Must come after Mp and Odd are filled, since it indexes them; the tests read Paired only
    // after this call.
    SamIndexSamples(&map);
    return map;
}

TEST(SampleRow, Sse2MatchesReferenceForEveryCountMapAndAlignment)
{
    const SAM_ROWS *vector_rows = sse2_rows();
    if (vector_rows == nullptr)
        GTEST_SKIP() << "no SSE2 rows in this build";
    std::vector<LONG> counts;
    for (LONG n = 0; n <= 40; ++n)
        counts.push_back(n);
    for (LONG n : {63, 64, 65, 127, 160, 176, 352, 360, SAM_SAMPLE_MAP_PIXELS})
        counts.push_back(n);
    // A fixed seed makes each run draw the same maps and pixels, so a failure can be repeated.
    std::mt19937 g(21);
    // Records that at least one map of 16 or more samples had its first block marked as paired.
    // Without it the test could pass with the paired path never taken.
    bool paired_seen = false;
    for (const Samples kind : {Samples::Random, Samples::Pairs, Samples::Shrink})
        for (const LONG n : counts)
            for (const size_t offset : {0u, 13u}) {
                // At least two macro-pixels even for n = 0, as sample_map needs, plus up to seven
                // more so that the length of the source varies against the count.
                const ULONG mps = ULONG(n / 2 + 2 + g() % 8);
                const SAM_SAMPLE_MAP map = sample_map(kind, n, mps, g);
                paired_seen = paired_seen || (n >= 16 && map.Paired[0]);
                // Exactly the macro-pixels of the line. The Pairs maps take the last one, so a
                // vector load reaching past it runs out of the buffer.
                GuardedBuffer src(4 * size_t(mps), offset);
                samtest::fill_random(src.data(), src.size(), g());
                GuardedBuffer a(3 * size_t(n), offset, 0x5A), b(3 * size_t(n), offset, 0x5A);
                SamUyvySamplesToRgb24Row_C(src.data(), &map, a.data());
                vector_rows->UyvySamplesToRgb24(src.data(), &map, b.data());
                ASSERT_EQ(0, std::memcmp(a.data(), b.data(), a.size()))
                    << "kind " << int(kind) << " n=" << n << " offset=" << offset;
                ASSERT_TRUE(b.canary_intact()) << "kind " << int(kind) << " n=" << n;
            }
    EXPECT_TRUE(paired_seen);
}

// Every (Y, Cb, Cr) through the vector sample row: one line per (U, V), its
// macro-pixels' lumas 0..255, taken by pairs of neighbouring macro-pixels
// (paired blocks) for even U and by single loads for odd U.
TEST(Colour, Sse2SampleRowMatchesReferenceForEveryChromaPair)
{
    const SAM_ROWS *vector_rows = sse2_rows();
    if (vector_rows == nullptr)
        GTEST_SKIP() << "no SSE2 rows in this build";
    // Paired: pixels 0-127 take Y0 of macro-pixel k, 128-255 Y1 of macro-pixel
    // k - 128. Single: pixel k takes both lumas of macro-pixel k / 2 in turn.
    SAM_SAMPLE_MAP paired{}, single{};
    paired.Pixels = single.Pixels = 256;
    for (LONG k = 0; k < 256; ++k) {
        paired.Mp[k] = ULONG(k % 128);
        paired.Odd[k] = UCHAR(k / 128);
        single.Mp[k] = ULONG(k / 2);
        single.Odd[k] = UCHAR(k % 2);
    }
    SamIndexSamples(&paired);
    SamIndexSamples(&single);
    // Confirms that the two maps really take different paths; otherwise the loop would run one
    // path twice.
    ASSERT_TRUE(paired.Paired[0] && paired.Paired[15] && !single.Paired[0]);
    std::vector<UCHAR> uyvy(512), a(3 * 256), b(3 * 256);
    for (int uv = 0; uv < 65536; ++uv) {
        for (int i = 0; i < 128; ++i) {
            // The low byte of uv is U and the high byte is V. Y0 runs through the even lumas 0 to
            // 254 and Y1 through the odd ones from 255 down to 1, so 128 macro-pixels hold all 256
            // lumas once.
            const UCHAR m[4] = {UCHAR(uv), UCHAR(2 * i), UCHAR(uv >> 8), UCHAR(255 - 2 * i)};
            std::memcpy(&uyvy[4 * i], m, 4);
        }
        const SAM_SAMPLE_MAP &map = uv % 2 == 0 ? paired : single;
        SamUyvySamplesToRgb24Row_C(uyvy.data(), &map, a.data());
        vector_rows->UyvySamplesToRgb24(uyvy.data(), &map, b.data());
        ASSERT_EQ(a, b) << "U=" << (uv & 255) << " V=" << (uv >> 8);
    }
}

// ---- colour ------------------------------------------------------------------------

TEST(Colour, ReferenceFollowsTheTableRuleForEveryInput)
{
    for (int cr = 0; cr < 256; ++cr)
        for (int cb = 0; cb < 256; ++cb)
            for (int y = 0; y < 256; ++y) {
                const UCHAR triple[3] = {UCHAR(y), UCHAR(cb), UCHAR(cr)};
                UCHAR out[3];
                // The input triple is Y, Cb, Cr and the output is blue, green, red.
                YUVtoRGB_Pixel(triple, out, 24);
                const samtest::Bgr want = samtest::model_bgr(y, cb, cr);
                // A plain comparison keeps the 16.7 million passes cheap, and FAIL returns at the
                // first wrong triple instead of reporting thousands.
                if (out[0] != want.b || out[1] != want.g || out[2] != want.r)
                    FAIL() << "Y=" << y << " Cb=" << cb << " Cr=" << cr;
            }
}

TEST(Colour, Sse2PackedRowsMatchReferenceForEveryChromaPair)
{
    const SAM_ROWS *vector_rows = sse2_rows();
    if (vector_rows == nullptr)
        GTEST_SKIP() << "no SSE2 rows in this build";
    // One line per (U, V): lumas 0..255 in both orders.
    std::vector<UCHAR> uyvy(512), yuy2(512), a(768), b(768);
    for (int uv = 0; uv < 65536; ++uv) {
        for (int i = 0; i < 128; ++i) {
            const UCHAR u = UCHAR(uv), v = UCHAR(uv >> 8);
            const UCHAR y0 = UCHAR(2 * i), y1 = UCHAR(255 - 2 * i);
            const UCHAR m[4] = {u, y0, v, y1};
            std::memcpy(&uyvy[4 * i], m, 4);
            const UCHAR n[4] = {y0, u, y1, v};
            std::memcpy(&yuy2[4 * i], n, 4);
        }
        // 64 groups of four pixels are the 512 source bytes and give 768 output bytes.
        SamUyvyToRgb24Row_C(uyvy.data(), a.data(), 64);
        vector_rows->UyvyToRgb24(uyvy.data(), b.data(), 64);
        ASSERT_EQ(a, b) << "UYVY U=" << (uv & 255) << " V=" << (uv >> 8);
        // The YUY2 line holds the same pixels, so the reference result from the UYVY line serves
        // for both comparisons.
        vector_rows->Yuy2ToRgb24(yuy2.data(), b.data(), 64);
        ASSERT_EQ(a, b) << "YUY2 U=" << (uv & 255) << " V=" << (uv >> 8);
    }
}

TEST(Colour, TablesRepeatEachTermInItsLanesAndHoldZeroElsewhere)
{
    for (int i = 0; i < 256; ++i) {
        // One luma term is added to all three channels of a pixel, so it stands in bytes 0 to 2
        // and byte 3 stays 0.
        const ULONG y = YTermTable[i];
        EXPECT_EQ(y & 0xFF, (y >> 8) & 0xFF);
        EXPECT_EQ(y & 0xFF, (y >> 16) & 0xFF);
        EXPECT_EQ(y >> 24, 0u);
        const ULONGLONG cb = CbTermTable[i], cr = CrTermTable[i];
        // The six low bytes are two neighbouring pixels of three channels, which share one chroma
        // value; the upper three must repeat the lower three.
        EXPECT_EQ(cb & 0xFFFFFF, (cb >> 24) & 0xFFFFFF);
        // Bytes 6 and 7 are unused, and byte 2 is the red lane, to which Cb adds nothing. The
        // repeat checked above covers the second pixel's red lane.
        EXPECT_EQ(cb & 0xFFFF000000FF0000ull, 0u);
        EXPECT_EQ(cr & 0xFFFFFF, (cr >> 24) & 0xFFFFFF);
        // Bytes 0 and 3 are the blue lanes of the two pixels, to which Cr adds nothing.
        EXPECT_EQ(cr & 0xFFFF0000FF0000FFull, 0u);
    }
    EXPECT_EQ(YTermTable[0] & 0xFF, 59u);
    EXPECT_EQ(YTermTable[231] & 0xFF, 127u);
    // Chroma terms are signed bytes, so the cast to CHAR is needed: -23 is stored as 0xE9 and
    // would otherwise read as 233. Shifts of 8 and 16 select the green and red lanes.
    EXPECT_EQ(static_cast<CHAR>(CbTermTable[81] & 0xFF), -23);
    EXPECT_EQ(static_cast<CHAR>((CrTermTable[206] >> 8) & 0xFF), -15);
    EXPECT_EQ(static_cast<CHAR>((CrTermTable[1] >> 16) & 0xFF), -50);
    EXPECT_EQ(static_cast<CHAR>((CrTermTable[74] >> 16) & 0xFF), -21);
}

// ---- processor choice ------------------------------------------------------------

TEST(ProcessorChoice, WithoutSse2TheReferenceRuns)
{
    // The processor answer is forced only while this object lives, so it must stay in scope until
    // SamRows has been called.
    ProcessorScope scope(false);
    EXPECT_EQ(SamRows(), &SamRowsReference);
}

TEST(ProcessorChoice, WithSse2TheVectorRowsRun)
{
    ProcessorScope scope(true);
    // A build without SSE2 rows falls back to the reference even when the processor reports SSE2.
    if (sse2_rows() == nullptr)
        EXPECT_EQ(SamRows(), &SamRowsReference);
    else
        EXPECT_EQ(SamRows(), sse2_rows());
}

} // namespace
