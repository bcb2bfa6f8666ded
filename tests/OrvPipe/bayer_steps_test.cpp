// The Bayer engine's per-pixel steps on hand-made lines, at each lane width:
// the worked values of the edge enhancement, the T1 test and the colour
// matrix, the same from the scalar lanes and the 8- and 16-pixel vectors.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "bayer/bayer_engine.h"

namespace {

using namespace ppl_bayer;

constexpr int32_t kW = 32;

// A padded line of kW pixels, its padding mirrored about the end columns.
struct Line {
    std::array<uint8_t, kW + 2 * kPad> bytes{};
    uint8_t *at() { return bytes.data() + kPad; }
    const uint8_t *at() const { return bytes.data() + kPad; }
    void set(std::initializer_list<int> pattern, int repeat_from = 0)
    {
        std::vector<int> p(pattern);
        for (int x = 0; x < kW; ++x)
            at()[x] = static_cast<uint8_t>(x < static_cast<int>(p.size()) ? p[x] : p[repeat_from + (x - repeat_from) % (p.size() - repeat_from)]);
        fill_columns(at(), kW, {BORDER_MIRROR, 0});
    }
    void flat(int v)
    {
        for (int x = 0; x < kW; ++x)
            at()[x] = static_cast<uint8_t>(v);
        fill_columns(at(), kW, {BORDER_MIRROR, 0});
    }
};

// Runs `step(lanes)` for the three lane types and expects equal lines back.
template <class Step>
std::vector<uint8_t> all_lanes(Step &&step)
{
    Line a, b, c;
    step.template operator()<lanes<1>>(a.at());
    step.template operator()<lanes<8>>(b.at());
    step.template operator()<lanes<16>>(c.at());
    std::vector<uint8_t> one(a.at(), a.at() + kW), eight(b.at(), b.at() + kW), sixteen(c.at(), c.at() + kW);
    EXPECT_EQ(one, eight) << "8-pixel lanes";
    EXPECT_EQ(one, sixteen) << "16-pixel lanes";
    return one;
}

// ---- edge enhancement --------------------------------------------------------------------------

// The edge step's column sums and line differences (kPad words each side).
std::array<int16_t, kW + 2 * kPad> sum_words, diff_words;
int16_t *sums()
{
    return sum_words.data() + kPad;
}
int16_t *diffs()
{
    return diff_words.data() + kPad;
}

struct EdgeCase {
    const char *what;
    std::vector<int> line; // the same on the three lines (a vertical edge), repeating
    int32_t low, high, factor;
    int x, want;
};

class EdgeTable : public testing::TestWithParam<EdgeCase> {};

TEST_P(EdgeTable, GivesTheWorkedLuma)
{
    const EdgeCase e = GetParam();
    Line l;
    std::vector<int> p = e.line;
    l.flat(p.back());
    for (size_t x = 0; x < p.size(); ++x)
        l.at()[x] = static_cast<uint8_t>(p[x]);
    fill_columns(l.at(), kW, {BORDER_MIRROR, 0});
    const edge_words w{e.low, e.high, e.factor >> 2};
    const auto out = all_lanes([&]<class L>(uint8_t *o) { edge_row<L>(o, l.at(), l.at(), l.at(), kW, w, sums(), diffs()); });
    EXPECT_EQ(out[e.x], e.want) << e.what;
}

INSTANTIATE_TEST_SUITE_P(
    Worked, EdgeTable,
    testing::Values(
        // A rising vertical edge with the defaults: Gh = 300 at both sides, +37.
        EdgeCase{"rising, last 50", {50, 50, 50, 150, 150}, 100, 1530, 32, 2, 87},
        EdgeCase{"rising, first 150", {50, 50, 50, 150, 150}, 100, 1530, 32, 3, 187},
        // Falling: -300 x 8 >> 6 = -38.
        EdgeCase{"falling, last 150", {150, 150, 150, 50, 50}, 100, 1530, 32, 2, 112},
        EdgeCase{"falling, first 50", {150, 150, 150, 50, 50}, 100, 1530, 32, 3, 12},
        // M equal to a threshold leaves the pixel alone (both tests strict).
        EdgeCase{"M = low", {50, 50, 50, 150, 150}, 300, 1530, 32, 2, 50},
        EdgeCase{"M = high", {50, 50, 50, 150, 150}, 100, 300, 32, 2, 50},
        EdgeCase{"low above high", {50, 50, 50, 150, 150}, 1000, 10, 32, 2, 50},
        // Factors below 4 are f = 0.
        EdgeCase{"factor 3", {50, 50, 50, 150, 150}, 100, 1530, 3, 2, 50},
        // An enhanced pixel leaves the studio range, saturated to a byte.
        EdgeCase{"230 + 37", {130, 130, 130, 230, 230, 230}, 100, 1530, 32, 3, 255},
        // Factor 256 (f = 64) and D = 600: exact, 600 added, clamped to 255
        // (a 16-bit product would wrap to -424 and give 0).
        EdgeCase{"factor 256, D 600", {0, 0, 0, 200, 200}, 0, 1530, 256, 2, 255},
        EdgeCase{"factor 256, D -600", {200, 200, 200, 0, 0}, 0, 1530, 256, 2, 0},
        // Rounding toward minus infinity: D f = 3 x 1 >> 6 = 0; -3 gives -1.
        EdgeCase{"D f = 3", {100, 100, 101, 101, 101}, 0, 1530, 4, 1, 100},
        EdgeCase{"D f = -3", {101, 101, 100, 100, 100}, 0, 1530, 4, 1, 100},
        // The first column reads column 1 on both sides: Gh = 0.
        EdgeCase{"first column", {50, 150, 150, 150}, 0, 1530, 256, 0, 50}));

TEST(EdgeSteps, MaximumMagnitudeIs1020)
{
    // 0 at (x-1, c-1), (x, c-1), (x-1, c); 255 at (x+1, c), (x, c+1), (x+1, c+1);
    // (x+1, c-1) = (x-1, c+1) = 128: Gx = Gy = 510, M = D = 1020.
    Line a, c, b;
    a.set({0, 0, 128, 0}, 0);
    c.set({0, 0, 255, 0}, 0);
    b.set({128, 255, 255, 0}, 0);
    for (int32_t low : {1019, 1020}) {
        const edge_words w{low, 1530, 4 >> 2};
        const auto out =
            all_lanes([&]<class L>(uint8_t *o) { edge_row<L>(o, a.at(), c.at(), b.at(), kW, w, sums(), diffs()); });
        // D f >> 6 = 1020 >> 6 = 15 when the gate opens.
        EXPECT_EQ(out[1], low == 1019 ? 15 : 0) << "low " << low;
    }
}

// ---- green and the T1 test ---------------------------------------------------------------------

// Green at the B site in column 4 of an even line with the given neighbours.
int green_at(int gn, int gs, int gw, int ge, int xn, int xs, int xw, int xe, int c, int32_t t1)
{
    Line r[5];
    r[0].flat(xn);
    r[1].flat(gn);
    r[3].flat(gs);
    r[4].flat(xs);
    r[2].set({c, gw, xw, gw, c, ge, xe, ge}, 0);
    r[2].at()[2] = static_cast<uint8_t>(xw);
    r[2].at()[3] = static_cast<uint8_t>(gw);
    r[2].at()[4] = static_cast<uint8_t>(c);
    r[2].at()[5] = static_cast<uint8_t>(ge);
    r[2].at()[6] = static_cast<uint8_t>(xe);
    fill_columns(r[2].at(), kW, {BORDER_MIRROR, 0});
    const uint8_t *rows[5] = {r[0].at(), r[1].at(), r[2].at(), r[3].at(), r[4].at()};
    std::array<int16_t, kW / 2 + 2 * kPad> diff{};
    const auto out = all_lanes([&]<class L>(uint8_t *o) { green_row<L>(o, diff.data() + kPad, rows, kW, false, t1); });
    // The site's colour difference is its sample minus the green.
    EXPECT_EQ(diff[kPad + 2], c - out[4]);
    return out[4];
}

TEST(GreenSteps, TheT1TestPicksTheSmallerGradient)
{
    // dV = 40, dH = 4; V = 240 - 60 = 180, H = 240 - 100 = 140; centre 100.
    // T1 15: directional, along the smaller gradient: 50 + (140 >> 1).
    EXPECT_EQ(green_at(100, 140, 118, 122, 60, 60, 100, 100, 100, 15), 120);
    // T1 0: never directional, the mean of both: 50 + (320 >> 2).
    EXPECT_EQ(green_at(100, 140, 118, 122, 60, 60, 100, 100, 100, 0), 130);
    // A gradient equal to T1 is not below it: the mean.
    EXPECT_EQ(green_at(100, 140, 118, 122, 60, 60, 100, 100, 100, 4), 130);
    // T1 above both gradients: the mean.
    EXPECT_EQ(green_at(100, 140, 118, 122, 60, 60, 100, 100, 100, 41), 130);
    // Equal gradients (20 and 20): the mean whatever T1: 50 + ((120 + 100) >> 2).
    EXPECT_EQ(green_at(100, 120, 90, 110, 100, 100, 100, 100, 100, 15), 105);
    // No wrap: a large positive estimate saturates at 255, a negative one at 0.
    EXPECT_EQ(green_at(255, 255, 255, 255, 0, 0, 0, 0, 255, 15), 255);
    EXPECT_EQ(green_at(0, 0, 0, 0, 255, 255, 255, 255, 0, 15), 0);
}

// The worked B site: C 100, up 120, down 130, up2 90, down2 110, left 40,
// right 200, left2 = right2 = 100: V = 150, H = 140, VG = 10, HG = 160.
TEST(GreenSteps, WorkedSiteAtTwoThresholds)
{
    // T1 15: directional, along the vertical pair: 50 + 75.
    EXPECT_EQ(green_at(120, 130, 40, 200, 90, 110, 100, 100, 100, 15), 125);
    // T1 5: 10 < 5 fails, the mean: 50 + (290 >> 2).
    EXPECT_EQ(green_at(120, 130, 40, 200, 90, 110, 100, 100, 100, 5), 122);
}

// ---- flat quads (the T0 step) ------------------------------------------------------------------

// The T0 step's record of one quad row of kW pixels: R, B, G and the
// flatness of each pair.
struct QuadRow {
    int r[kW / 2], g[kW / 2], b[kW / 2];
    bool flat[kW / 2];
};

// The quad row whose upper line is lines[2] (lines[0 .. 5] the test's lines,
// lines[1 .. 4] the flat colours'), for every lane type; the lane types must
// agree.
QuadRow quad_row(const Line (&lines)[6], bool upper_odd, int32_t t0, border columns = {BORDER_END_PAIR, 0})
{
    t0_lines in;
    for (int i = 0; i < 6; ++i)
        in.test[i] = lines[i].at();
    for (int i = 0; i < 4; ++i)
        in.flat[i] = lines[i + 1].at();
    std::vector<uint8_t> records[3];
    auto run = [&]<class L>(std::vector<uint8_t> &record) {
        std::vector<uint8_t> pass_bytes(3 * kT0PassBytes + 2 * kPad, 0xCC);
        uint8_t *const pass[3] = {pass_bytes.data() + kPad, pass_bytes.data() + kPad + kT0PassBytes,
                                  pass_bytes.data() + kPad + 2 * kT0PassBytes};
        Line rb, gm;
        t0_row<L>(rb.at(), gm.at(), pass, in, upper_odd, kW, columns, t0);
        record.assign(rb.at(), rb.at() + kW);
        record.insert(record.end(), gm.at(), gm.at() + kW);
    };
    run.template operator()<lanes<1>>(records[0]);
    run.template operator()<lanes<8>>(records[1]);
    run.template operator()<lanes<16>>(records[2]);
    EXPECT_EQ(records[0], records[1]) << "8-pixel lanes";
    EXPECT_EQ(records[0], records[2]) << "16-pixel lanes";
    QuadRow q{};
    for (int k = 0; k < kW / 2; ++k) {
        q.r[k] = records[0][2 * k];
        q.b[k] = records[0][2 * k + 1];
        q.g[k] = records[0][kW + 2 * k];
        q.flat[k] = records[0][kW + 2 * k + 1] != 0;
    }
    return q;
}

void flat_lines(Line (&lines)[6], int v)
{
    for (Line &l : lines)
        l.flat(v);
}

void put(Line &l, int x, int v)
{
    l.at()[x] = static_cast<uint8_t>(v);
    fill_columns(l.at(), kW, {BORDER_MIRROR, 0});
}

TEST(FlatQuads, MeansNestVerticalPairsFirstAndRoundUp)
{
    // Upper line 2 even: its B line is lines[2], the R samples diagonal to
    // the B site of pair 2 sit at columns 3 and 5 of lines[1] and lines[3].
    for (bool upper_odd : {false, true}) {
        Line lines[6];
        flat_lines(lines, 100);
        const int above = upper_odd ? 2 : 1; // the line above the B line
        // avg(avg(0, 0), avg(1, 3)) = avg(0, 2) = 1 (the other nesting: 2).
        put(lines[above], 3, 0);
        put(lines[above + 2], 3, 0);
        put(lines[above], 5, 1);
        put(lines[above + 2], 5, 3);
        // R of 0, 0, 0, 1 at pair 5 is avg(0, avg(0, 1)) = 1 (rounded down: 0).
        put(lines[above], 9, 0);
        put(lines[above + 2], 9, 0);
        put(lines[above], 11, 0);
        put(lines[above + 2], 11, 1);
        const QuadRow q = quad_row(lines, upper_odd, 0);
        EXPECT_TRUE(q.flat[2] && q.flat[5]) << "R samples take no part in the test";
        EXPECT_EQ(q.r[2], 1) << upper_odd;
        EXPECT_EQ(q.r[5], 1) << upper_odd;
        EXPECT_EQ(q.g[2], 100);
        EXPECT_EQ(q.b[2], 100);
    }
    // G: the mean of the two G sites' diagonal means, each rounded up.
    Line lines[6];
    flat_lines(lines, 100);
    put(lines[1], 4, 101); // a Gr diagonal to the G site (2, 5)
    const QuadRow q = quad_row(lines, false, 1);
    EXPECT_TRUE(q.flat[2]);
    EXPECT_EQ(q.g[2], 101); // avg(avg(avg(101, 100), 100), 100) = avg(101, 100)
}

TEST(FlatQuads, ADifferenceOfT0PassesAndOneMoreFails)
{
    for (int t0 : {0, 7, 255}) {
        Line lines[6];
        flat_lines(lines, 0);
        // A Gb of the B line two pairs on: the B site of pair 3 compares
        // columns 5 and 7 of lines[2].
        put(lines[2], 7, t0);
        EXPECT_TRUE(quad_row(lines, false, t0).flat[2]) << t0;
        if (t0 < 255) {
            put(lines[2], 7, t0 + 1);
            const QuadRow q = quad_row(lines, false, t0);
            EXPECT_FALSE(q.flat[2]) << t0;
            EXPECT_TRUE(q.flat[1] && q.flat[5]) << t0; // the quads beside the three that compare it
        }
    }
}

// The last quad never compares columns W - 3 and W - 1 of its own B line
// (column W reads W - 2 and W + 1 reads W - 1): own B line 125 and 100 there,
// the other B lines 120 and 110 (as pair 0 of a frame whose line 0 holds
// 125 and 100 and line 2 120 and 110, the top mirrored), T0 10. The first
// quad likewise never compares columns -2 and 0 of its own R line. Under
// mirrored columns both compare.
TEST(FlatQuads, TheEndQuadsRepeatTheNearestPair)
{
    for (bool upper_odd : {false, true}) {
        const int yb = upper_odd ? 3 : 2, bo = upper_odd ? 1 : 4, yr = upper_odd ? 2 : 3, ro = upper_odd ? 4 : 1;
        Line right[6], left[6];
        flat_lines(right, 100);
        put(right[yb], kW - 3, 125);
        for (int b : {bo, 2 * ro - yb}) {
            put(right[b], kW - 3, 120);
            put(right[b], kW - 1, 110);
        }
        flat_lines(left, 100);
        put(left[yr], 2, 125);
        for (int r : {ro, 2 * yr - ro}) {
            put(left[r], 2, 120);
            put(left[r], 0, 110);
        }
        const QuadRow r = quad_row(right, upper_odd, 10), l = quad_row(left, upper_odd, 10);
        EXPECT_TRUE(r.flat[kW / 2 - 1]) << upper_odd;
        EXPECT_FALSE(r.flat[kW / 2 - 2]) << upper_odd;
        EXPECT_TRUE(l.flat[0]) << upper_odd;
        EXPECT_FALSE(l.flat[1]) << upper_odd;
        EXPECT_FALSE(quad_row(right, upper_odd, 10, {BORDER_MIRROR, 0}).flat[kW / 2 - 1]) << upper_odd;
        EXPECT_FALSE(quad_row(left, upper_odd, 10, {BORDER_MIRROR, 0}).flat[0]) << upper_odd;
    }
}

// ---- colour and matrix -------------------------------------------------------------------------

// Luma and chroma of flat lines of value v through a matrix.
struct Converted {
    std::vector<uint8_t> luma, cb;
};

Converted convert_one(int v, const matrix_words &k)
{
    Line s, g;
    s.flat(v);
    g.flat(v);
    // Flat lines: every colour difference is 0.
    std::array<int16_t, kW / 2 + 2 * kPad> zero{};
    const int16_t *d[3] = {zero.data() + kPad, zero.data() + kPad, zero.data() + kPad};
    Converted out;
    Line cb1, cb8, cb16, cr;
    const auto luma = all_lanes([&]<class L>(uint8_t *o) {
        Line &cb = L::N == 1 ? cb1 : L::N == 8 ? cb8 : cb16;
        colour_row<L, FORM_STUDIO_EVEN>(o, cb.at(), cr.at(), s.at(), g.at(), d, kW, false, k, true);
    });
    EXPECT_EQ(std::vector<uint8_t>(cb1.at(), cb1.at() + kW / 2), std::vector<uint8_t>(cb8.at(), cb8.at() + kW / 2));
    EXPECT_EQ(std::vector<uint8_t>(cb1.at(), cb1.at() + kW / 2), std::vector<uint8_t>(cb16.at(), cb16.at() + kW / 2));
    out.luma = luma;
    out.cb.assign(cb1.at(), cb1.at() + kW / 2);
    return out;
}

// The same through the wide path and, where the words allow it, the 16-bit
// one: equal results.
Converted convert_flat(int v, matrix_words k)
{
    k.narrow[0] = k.narrow[1] = k.narrow[2] = false;
    const Converted wide = convert_one(v, k);
    narrow_rows(k);
    const Converted narrow = convert_one(v, k);
    EXPECT_EQ(wide.luma, narrow.luma);
    EXPECT_EQ(wide.cb, narrow.cb);
    return wide;
}

TEST(MatrixSteps, StudioClampsAndTheBaseSetForGrey)
{
    matrix_words k{};
    k.bound = 12;
    // Grey uses the base set alone (s = 0): a slope changes nothing.
    k.base[0] = k.base[1] = k.base[2] = 20;
    k.slope[1] = 30000;
    EXPECT_EQ(convert_flat(100, k).luma[0], 16 + ((100 * 60) >> 6));
    // Y' <= 0 gives 16, Y' >= 219 gives 235.
    k.base[0] = k.base[1] = k.base[2] = -5;
    EXPECT_EQ(convert_flat(100, k).luma[0], 16);
    k.base[0] = k.base[1] = k.base[2] = 64;
    EXPECT_EQ(convert_flat(250, k).luma[0], 235);
    // Chroma -112 and below gives 16, 112 and above 240; 0 gives 128.
    k.base[3] = -30;
    EXPECT_EQ(convert_flat(255, k).cb[0], 16);
    k.base[3] = 30;
    EXPECT_EQ(convert_flat(255, k).cb[0], 240);
    k.base[3] = 0;
    EXPECT_EQ(convert_flat(255, k).cb[0], 128);
    // Sums past 16 bits: 3.0 on the diagonal of the luma row keeps white white
    // (exact, then clamped), where 16-bit sums would wrap.
    k.base[0] = k.base[1] = k.base[2] = 192;
    narrow_rows(k);
    EXPECT_FALSE(k.narrow[0]) << "255 x 576 does not fit 16 bits";
    EXPECT_EQ(convert_flat(255, k).luma[0], 235);
    k.base[0] = k.base[1] = k.base[2] = -192;
    EXPECT_EQ(convert_flat(255, k).luma[0], 16);
}

// The studio chroma bytes at and beside the limits: Cb = (v * base + 32) >> 6
// of a flat grey v, stored as clamp(Cb, -112, 112) + 128.
TEST(MatrixSteps, StudioChromaBytesAtTheLimits)
{
    struct Case {
        int v, base, cb, byte;
    };
    const Case cases[] = {
        {128, -64, -128, 16}, {112, -64, -112, 16}, {111, -64, -111, 17}, {0, 64, 0, 128},
        {111, 64, 111, 239},  {112, 64, 112, 240},  {127, 64, 127, 240},
    };
    for (const Case &c : cases) {
        matrix_words k{};
        k.bound = 12;
        k.base[3] = static_cast<int16_t>(c.base);
        ASSERT_EQ((c.v * c.base + 32) >> 6, c.cb);
        EXPECT_EQ(convert_flat(c.v, k).cb[0], c.byte) << "Cb " << c.cb;
    }
}

// The full-range form: luma 0 .. 255 without the studio offset, and Cb and
// Cr of every pixel, 128 + (-128 .. 127).
TEST(MatrixSteps, FullRangeFormKeepsEveryPixelsChroma)
{
    struct Case {
        int v, luma_base, chroma_base;
        int luma, chroma;
    };
    const Case cases[] = {
        {200, 64, -64, 200, 0},     // Y = R, Cb = -R: -200 clamps to -128
        {100, 64, -64, 100, 28},    // Cb = -100
        {100, 64, 64, 100, 228},    // Cb = 100
        {200, 64, 64, 200, 255},    // Cb = 200 clamps to 127
        {250, 128, 0, 255, 128},    // Y = 2R clamps to 255
        {100, -64, 0, 0, 128},      // Y = -R clamps to 0
    };
    for (const Case &c : cases) {
        matrix_words k{};
        k.bound = 12;
        k.base[0] = static_cast<int16_t>(c.luma_base);
        k.base[3] = static_cast<int16_t>(c.chroma_base);
        narrow_rows(k);
        Line s, g;
        s.flat(c.v);
        g.flat(0);
        // Every pixel red of value v: the difference lines carry v at the R
        // sites (odd lines, odd columns) and the B sites' 0 - 0; a line of R
        // sites reads R = v at every pixel on an odd line.
        std::array<int16_t, kW / 2 + 2 * kPad> d{};
        for (auto &w : d)
            w = static_cast<int16_t>(c.v);
        std::array<int16_t, kW / 2 + 2 * kPad> zero{};
        const int16_t *rows[3] = {zero.data() + kPad, d.data() + kPad, zero.data() + kPad};
        Line cb[3], cr[3];
        int n = 0;
        const auto luma = all_lanes([&]<class L>(uint8_t *o) {
            colour_row<L, FORM_FULL_EVERY>(o, cb[n].at(), cr[n].at(), s.at(), g.at(), rows, kW, true, k, true);
            ++n;
        });
        for (int x = 0; x < kW; ++x) {
            SCOPED_TRACE("value " + std::to_string(c.v) + " pixel " + std::to_string(x));
            EXPECT_EQ(luma[x], c.luma);
            for (int set = 0; set < 3; ++set)
                EXPECT_EQ(cb[set].at()[x], c.chroma);
        }
    }
}

// fold_bases takes a coefficient while (base << shift) + round + s slope
// stays within 16 bits for every measure up to the bound (or 191), and only
// words whose rows are all narrow.
TEST(MatrixSteps, FoldedWordsFitWithinSixteenBits)
{
    struct Case {
        int16_t base, slope;
        int32_t bound, shift;
        bool fits;
    };
    const Case cases[] = {
        {127, 0, 12, 8, true},     // 127 x 256 + 128 = 32640
        {126, 31, 12, 8, true},    // 32384 + 12 x 31 = 32756
        {126, 32, 12, 8, false},   // 32768, one past
        {-128, 0, 12, 8, true},    // -32768 + 128
        {-127, -32, 12, 8, true},  // -32384 - 384 = -32768
        {0, 170, 191, 8, true},    // 128 + 191 x 170 = 32598
        {0, 171, 191, 8, false},   // 32789
        {0, 171, 250, 8, false},   // the measure counts to 191 whatever the bound
        {40, 100, 12, 5, true},    // 1280 + 16 + 1200
    };
    for (const Case &c : cases) {
        matrix_words k{};
        k.bound = c.bound;
        k.shift = c.shift;
        k.base[4] = c.base;
        k.slope[4] = c.slope;
        narrow_rows(k);
        // 126 and 32 is narrow and still does not fold.
        if (c.fits || c.slope == 32) {
            ASSERT_TRUE(k.narrow[0] && k.narrow[1] && k.narrow[2]) << c.base << " " << c.slope;
        }
        const int64_t s = std::min(c.bound, 191);
        const int64_t fold = int64_t{c.base} * (1 << c.shift) + (1 << (c.shift - 1));
        const int64_t end = fold + s * c.slope;
        EXPECT_EQ(std::min(fold, end) >= -32768 && std::max(fold, end) <= 32767, c.fits) << c.base << " " << c.slope;
        const folded_words f = fold_bases(k);
        EXPECT_EQ(f.fits, c.fits) << c.base << " " << c.slope << " " << c.bound;
        if (f.fits) {
            EXPECT_EQ(f.fold[4], fold);
        }
    }
    // A row that is not narrow keeps the words off the folded path.
    matrix_words k{};
    k.bound = 12;
    k.base[0] = k.base[1] = k.base[2] = 192;
    narrow_rows(k);
    ASSERT_FALSE(k.narrow[0]);
    EXPECT_FALSE(fold_bases(k).fits);
}

// The colour step on the folded words gives what it gives on the words
// themselves, on textured lines (measures across 0 .. bound) in every form
// and lane width: the frame's words, the RGB family's, and random words
// that fit.
TEST(MatrixSteps, FoldedWordsGiveTheSameColours)
{
    std::mt19937 rng(35);
    auto pick = [&rng](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
    const int16_t studio_base[9] = {15, 36, 3, -5, -13, 19, 17, -13, -4};
    const int16_t studio_slope[9] = {-66, 207, -142, -260, -658, 924, 825, -635, -188};
    const int16_t rgb_base[9] = {44, 22, -2, 6, 58, 0, 7, 16, 42};
    const int16_t rgb_slope[9] = {155, -96, -58, -81, 127, -46, -75, -136, 213};
    int folded_sets = 0;
    for (int set = 0; set < 12; ++set) {
        const bool rgb = set % 3 == 2;
        matrix_words k{};
        // Random words: coefficients within +-40, so that every row is narrow.
        k.bound = set < 3 ? 12 : pick(0, 255);
        const int32_t steep = (rgb ? 20 * 32 : 20 * 256) / std::max(1, std::min(k.bound, 191));
        for (int i = 0; i < 9; ++i) {
            k.base[i] = set < 3 ? (rgb ? rgb_base[i] : studio_base[i]) : static_cast<int16_t>(pick(-20, 20));
            k.slope[i] = set < 3 ? (rgb ? rgb_slope[i] : studio_slope[i]) : static_cast<int16_t>(pick(-steep, steep));
        }
        k.offset = set < 3 ? 32 : pick(-200, 200);
        k.add[0] = k.offset;
        if (rgb) {
            k.add[1] = k.add[2] = k.offset;
            k.shift = 5;
        }
        narrow_rows(k);
        const folded_words f = fold_bases(k);
        if (!f.fits)
            continue;
        ++folded_sets;
        Line s, g;
        for (int x = 0; x < kW; ++x) {
            s.at()[x] = static_cast<uint8_t>(pick(0, 255));
            g.at()[x] = static_cast<uint8_t>(pick(0, 255));
        }
        fill_columns(s.at(), kW, {BORDER_MIRROR, 0});
        fill_columns(g.at(), kW, {BORDER_MIRROR, 0});
        std::array<std::array<int16_t, kW / 2 + 2 * kPad>, 3> diff{};
        for (auto &line : diff)
            for (auto &w : line)
                w = static_cast<int16_t>(pick(-255, 255));
        const int16_t *d[3] = {diff[0].data() + kPad, diff[1].data() + kPad, diff[2].data() + kPad};
        for (bool odd : {false, true}) {
            SCOPED_TRACE("set " + std::to_string(set) + (odd ? " odd line" : " even line"));
            auto both = [&]<colour_form form>() {
                // Each lane width on both word forms: luma, Cb and Cr alike.
                std::vector<uint8_t> got[2][3];
                for (int folded = 0; folded < 2; ++folded) {
                    int n = 0;
                    Line cb[3], cr[3];
                    const auto luma = all_lanes([&]<class L>(uint8_t *o) {
                        colour_row<L, form>(o, cb[n].at(), cr[n].at(), s.at(), g.at(), d, kW, odd, k, true, {},
                                            folded ? f : folded_words{});
                        ++n;
                    });
                    for (int w = 0; w < 3; ++w) {
                        got[folded][w] = luma;
                        got[folded][w].insert(got[folded][w].end(), cb[w].at(), cb[w].at() + kW);
                        got[folded][w].insert(got[folded][w].end(), cr[w].at(), cr[w].at() + kW);
                    }
                }
                for (int w = 0; w < 3; ++w)
                    EXPECT_EQ(got[0][w], got[1][w]) << "form " << int{form} << " lanes " << w;
            };
            if (rgb)
                both.template operator()<FORM_RGB>();
            else {
                both.template operator()<FORM_STUDIO_EVEN>();
                both.template operator()<FORM_FULL_EVERY>();
            }
        }
    }
    EXPECT_EQ(folded_sets, 12);
}

// ---- YCbCr to RGB ------------------------------------------------------------------------------

TEST(YCbCrToRgb, SaturatingOrderAndGrey)
{
    struct Case {
        int y, cb, cr; // Cb, Cr signed
        int b, g, r;
    };
    const Case cases[] = {
        {255, 127, -128, 255, 213, 80}, // the G sum stops at 32767 before -43 Cb
        {128, 0, -128, 128, 217, 0},    // R clamps to 0
        {100, 0, 0, 100, 100, 100},     // grey unchanged
        {255, 0, 0, 255, 255, 255},
        {0, 0, 0, 0, 0, 0},
        {0, -128, 127, 0, 0, 173},
    };
    for (const Case &c : cases) {
        Line y, cb, cr;
        y.flat(c.y);
        cb.flat(c.cb + 128);
        cr.flat(c.cr + 128);
        std::array<uint8_t, 4 * kW> one{}, eight{}, sixteen{};
        ycbcr_to_pixels<lanes<1>>(one.data(), y.at(), cb.at(), cr.at(), kW);
        ycbcr_to_pixels<lanes<8>>(eight.data(), y.at(), cb.at(), cr.at(), kW);
        ycbcr_to_pixels<lanes<16>>(sixteen.data(), y.at(), cb.at(), cr.at(), kW);
        EXPECT_EQ(one, eight);
        EXPECT_EQ(one, sixteen);
        SCOPED_TRACE("Y " + std::to_string(c.y) + " Cb " + std::to_string(c.cb) + " Cr " + std::to_string(c.cr));
        EXPECT_EQ(one[0], c.b);
        EXPECT_EQ(one[1], c.g);
        EXPECT_EQ(one[2], c.r);
        EXPECT_EQ(one[3], 0);
    }
}

// ---- the 1:2 layout ----------------------------------------------------------------------------

// A plane of 5 lines of 6 values, enlarged in the four mirror settings.
TEST(EnlargedLayout, ValuesMeansAndTheLastRowInEveryMirror)
{
    constexpr int32_t n = 6, rows = 5;
    uint8_t picture[rows][n];
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t k = 0; k < n; ++k)
            picture[r][k] = static_cast<uint8_t>(17 * r + 41 * k + (k & 1) * 100);
    auto enlarge = [&](bool hm, bool vm) {
        std::vector<uint8_t> plane(4 * n * rows, 0xEE);
        for (int32_t r = 0; r < rows; ++r)
            write_enlarged_line(plane.data(), n, rows, r, picture[r], hm, vm);
        return plane;
    };
    const size_t wo = 2 * n;
    const auto plain = enlarge(false, false);
    auto at = [&](const std::vector<uint8_t> &p, size_t row, size_t col) { return static_cast<int>(p[row * wo + col]); };
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t k = 0; k < n; ++k) {
            EXPECT_EQ(at(plain, 2 * r, 2 * k + 1), picture[r][k]);
            EXPECT_EQ(at(plain, 2 * r, 2 * k), (picture[r][k > 0 ? k - 1 : 0] + picture[r][k] + 1) / 2);
        }
        EXPECT_EQ(at(plain, 2 * r, 0), at(plain, 2 * r, 1)) << "the first value is its own neighbour";
    }
    for (size_t row = 1; row + 1 < 2 * rows; row += 2)
        for (size_t c = 0; c < wo; ++c)
            EXPECT_EQ(at(plain, row, c), (at(plain, row - 1, c) + at(plain, row + 1, c) + 1) / 2) << row;
    for (size_t c = 0; c < wo; ++c)
        EXPECT_EQ(at(plain, 2 * rows - 1, c), at(plain, 2 * rows - 2, c)) << "the last row repeats the one above";

    // h_mirror: every row the exact reverse. v_mirror: the picture's lines in
    // reverse memory order, the means between them, the last memory row again
    // a copy of the one above.
    const auto h = enlarge(true, false), v = enlarge(false, true), hv = enlarge(true, true);
    for (size_t row = 0; row < 2 * rows; ++row)
        for (size_t c = 0; c < wo; ++c) {
            EXPECT_EQ(at(h, row, c), at(plain, row, wo - 1 - c));
            EXPECT_EQ(at(hv, row, c), at(v, row, wo - 1 - c));
        }
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t k = 0; k < n; ++k)
            EXPECT_EQ(at(v, 2 * (rows - 1 - r), 2 * k + 1), picture[r][k]);
    for (size_t row = 1; row + 1 < 2 * rows; row += 2)
        for (size_t c = 0; c < wo; ++c)
            EXPECT_EQ(at(v, row, c), (at(v, row - 1, c) + at(v, row + 1, c) + 1) / 2) << row;
    for (size_t c = 0; c < wo; ++c)
        EXPECT_EQ(at(v, 2 * rows - 1, c), at(v, 2 * rows - 2, c));
}

} // namespace
