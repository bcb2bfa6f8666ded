// The whole-frame model's quality-0 steps against worked numbers: the T1
// interpolation, the edge enhancement, and the frame borders against frames
// extended by their own mirror images.
#include <gtest/gtest.h>

#include "bayer_oracle.h"
#include "bayer_oracle_support.h"

namespace {

using bayer_oracle::Controls;
using bayer_oracle::step::RgbPlanes;
using namespace oracle_support;

int site(int x, int y)
{
    return 2 * (y & 1) + (x & 1); // 0 B, 1 Gb, 2 Gr, 3 R
}

TEST(OracleSteps, OddFlatFrameShowsTheRoundingOfTheShifts)
{
    for (int v : {81, 101}) {
        const std::vector<uint8_t> raw(16 * 12, static_cast<uint8_t>(v));
        const RgbPlanes p = bayer_oracle::step::interpolate(raw, 16, 12, identity_controls());
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 16; ++x) {
                const size_t i = static_cast<size_t>(y) * 16 + x;
                const bool green_site = site(x, y) == 1 || site(x, y) == 2;
                EXPECT_EQ(p.r[i], green_site ? v + 1 : v) << x << "," << y;
                EXPECT_EQ(p.g[i], green_site ? v : v - 1) << x << "," << y;
                EXPECT_EQ(p.b[i], green_site ? v + 1 : v) << x << "," << y;
            }
    }
}

struct GreenNeighbours {
    const char *what;
    int up, down, up2, down2, left, right, left2, right2; // around the B site (4, 4) of value 100
    int t1, want;
};

TEST(OracleSteps, GreenFollowsOneDirectionOnlyAcrossT1)
{
    const GreenNeighbours table[] = {
        // dV 4, dH 60: vertical at T1 15, both axes at 100 and 0.
        {"dV 4, dH 60", 80, 84, 90, 110, 120, 60, 100, 100, 15, 82},
        {"dV 4, dH 60", 80, 84, 90, 110, 120, 60, 100, 100, 100, 86},
        {"dV 4, dH 60", 80, 84, 90, 110, 120, 60, 100, 100, 0, 86},
        // V 150, H 140, dV 10, dH 160.
        {"worked, directional", 120, 130, 90, 110, 40, 200, 100, 100, 15, 125},
        {"worked, 10 < 5 fails", 120, 130, 90, 110, 40, 200, 100, 100, 5, 122},
        // dV 15 equal to T1, dH 60: not directional; at T1 16 vertical.
        {"min equal to T1", 100, 115, 100, 100, 130, 70, 100, 100, 15, 103},
        {"min below T1", 100, 115, 100, 100, 130, 70, 100, 100, 16, 107},
        // dV 3, dH 15 equal to T1: not directional.
        {"max equal to T1", 100, 103, 100, 100, 115, 100, 100, 100, 15, 104},
        // dV 20, dH 3 takes H >> 1 (111, V would give 110); dV 3, dH 20
        // takes V >> 1.
        {"20 / 3", 100, 120, 100, 100, 110, 113, 100, 100, 15, 111},
        {"3 / 20", 110, 113, 100, 100, 100, 120, 100, 100, 15, 111},
    };
    for (const GreenNeighbours &t : table) {
        std::vector<uint8_t> raw(12 * 10, 100);
        auto set = [&](int x, int y, int v) { raw[static_cast<size_t>(y) * 12 + x] = static_cast<uint8_t>(v); };
        set(4, 3, t.up);
        set(4, 5, t.down);
        set(4, 2, t.up2);
        set(4, 6, t.down2);
        set(3, 4, t.left);
        set(5, 4, t.right);
        set(2, 4, t.left2);
        set(6, 4, t.right2);
        Controls c = identity_controls();
        c.t1 = t.t1;
        EXPECT_EQ(bayer_oracle::step::interpolate(raw, 12, 10, c).g[4 * 12 + 4], t.want) << t.what << ", T1 " << t.t1;
    }
}

struct EdgeCase {
    const char *what;
    int rows[3][3]; // luma around the centre
    int factor, low, high;
    int want;       // the centre after enhancement
};

TEST(OracleSteps, EdgeEnhancementTable)
{
    const EdgeCase table[] = {
        {"step 10 -> 70 left to right", {{10, 40, 70}, {10, 40, 70}, {10, 40, 70}}, 32, 100, 1530, 62},
        {"step at the lower row", {{50, 50, 50}, {50, 50, 50}, {150, 150, 150}}, 32, 100, 1530, 87},
        {"factor 256, sum 600: exact, clamped", {{0, 100, 200}, {0, 100, 200}, {0, 100, 200}}, 256, 100, 1530, 255},
        {"factor 256, sum -600", {{200, 100, 0}, {200, 100, 0}, {200, 100, 0}}, 256, 100, 1530, 0},
        {"M equal to the lower bound", {{10, 40, 70}, {10, 40, 70}, {10, 40, 70}}, 32, 180, 1530, 40},
        {"M equal to the upper bound", {{10, 40, 70}, {10, 40, 70}, {10, 40, 70}}, 32, 100, 180, 40},
        {"factor 0", {{10, 40, 70}, {10, 40, 70}, {10, 40, 70}}, 0, 100, 1530, 40},
    };
    for (const EdgeCase &t : table) {
        Controls c = identity_controls();
        c.factor = t.factor;
        c.edge_low = t.low;
        c.edge_high = t.high;
        std::vector<uint8_t> luma;
        for (const auto &row : t.rows)
            for (int v : row)
                luma.push_back(static_cast<uint8_t>(v));
        EXPECT_EQ(bayer_oracle::step::enhance(luma, 3, 3, c)[4], t.want) << t.what;
    }
}

// Controls with a colourful full-range matrix and visible edges.
Controls colour_controls()
{
    Controls c = identity_controls();
    const int16_t base[9] = {19, 38, 7, -11, -21, 32, 32, -27, -5};
    const int16_t slope[9] = {40, -30, -10, -20, 35, -15, 25, -20, -5};
    std::copy(base, base + 9, c.full.base);
    std::copy(slope, slope + 9, c.full.slope);
    std::copy(base, base + 9, c.base);
    std::copy(slope, slope + 9, c.slope);
    c.full.offset = c.offset = 32;
    c.bound = 12;
    c.factor = 128;
    c.edge_low = 20;
    return c;
}

// The frame extended by `side` columns a side mirrored about columns 0 and
// W - 1, `top` lines above mirrored about line 0 and `below` lines below
// mirrored about line H - 1.
std::vector<uint8_t> extended(const std::vector<uint8_t> &f, int w, int h, int side, int top, int below)
{
    auto mirror = [](int i, int n) { return i < 0 ? -i : i > n - 1 ? 2 * (n - 1) - i : i; };
    std::vector<uint8_t> out;
    for (int y = -top; y < h + below; ++y)
        for (int x = -side; x < w + side; ++x)
            out.push_back(f[static_cast<size_t>(mirror(y, h)) * w + mirror(x, w)]);
    return out;
}

TEST(OracleSteps, BordersMatchTheFrameExtendedByItsMirrorImage)
{
    constexpr int W = 16, H = 12, side = 8, top = 4, below = 4;
    std::vector<uint8_t> raw = random_frame(W, H, 7);
    // Line 3's R samples equal to line 1's: the top rule of the green step
    // then agrees with the mirror about line 0.
    for (int x = 1; x < W; x += 2)
        raw[3 * W + x] = raw[1 * W + x];
    const Controls c = colour_controls();
    const auto big = extended(raw, W, H, side, top, below);
    const int bw = W + 2 * side, bh = H + top + below;
    for (int d : {0, -1}) {
        // The doubled picture repeats its first pixel and its last row where
        // the extended frame has real neighbours: those stay out.
        const int k = d < 0 ? 2 : 1, first = k - 1, rows = k * H - (k - 1);
        const auto want = bayer_oracle::rgb(raw, W, H, c, 0, d, false, true).planes;
        const auto got = bayer_oracle::rgb(big, bw, bh, c, 0, d, false, true).planes;
        for (int y = 0; y < rows; ++y)
            for (int x = 3 * first; x < 3 * k * W; ++x)
                ASSERT_EQ(want[static_cast<size_t>(y) * k * W * 3 + x],
                          got[(static_cast<size_t>(y + k * top) * k * bw + k * side) * 3 + x])
                    << "decimation " << d << " row " << y << " byte " << x;
    }
}

TEST(OracleSteps, TopGreenRuleDepartsFromTheMirrorOnlyOnLineOne)
{
    constexpr int W = 16, H = 12;
    const std::vector<uint8_t> raw = random_frame(W, H, 11);
    const Controls c = colour_controls();
    const RgbPlanes own = bayer_oracle::step::interpolate(raw, W, H, c);
    const RgbPlanes big = bayer_oracle::step::interpolate(extended(raw, W, H, 0, 2, 0), W, H + 2, c);
    int departed = 0;
    for (int x = 0; x < W; ++x) {
        EXPECT_EQ(own.g[x], big.g[2 * W + x]) << "line 0 column " << x;
        departed += own.g[W + x] != big.g[3 * W + x];
    }
    EXPECT_GT(departed, 0) << "line 1 reads line 3 for line -1, not line 1";
}

} // namespace
