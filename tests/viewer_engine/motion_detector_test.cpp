// The motion detector: its 3x3 filters as tables and against a plain model,
// and scripted frame sequences with the boxes and flags the rules give.
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "engine/motion_detector.h"
#include "engine/motion_kernels.h"

namespace {

using engine::CMotionDetector;
using Image = std::vector<uint8_t>;

// ---- plain models of the two filters ----

Image model_erode(const Image &s, int w, int h)
{
    Image d(s.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t m = 255;
            for (int yy = y - 1; yy <= y + 1; ++yy)
                for (int xx = x - 1; xx <= x + 1; ++xx)
                    if (xx >= 0 && yy >= 0 && xx < w && yy < h)
                        m = std::min(m, s[yy * w + xx]);
            d[y * w + x] = m;
        }
    return d;
}

Image model_filter(const Image &s, int w, int h)
{
    const int k[3][3] = {{0, -1, 0}, {-1, 4, -1}, {0, -1, 0}};
    Image d(s.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int a = 0, sum = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (x + dx >= 0 && y + dy >= 0 && x + dx < w && y + dy < h) {
                        a += k[dy + 1][dx + 1] * s[(y + dy) * w + x + dx];
                        sum += k[dy + 1][dx + 1];
                    }
            if (sum != 0)
                a /= sum;
            d[y * w + x] = static_cast<uint8_t>(std::clamp(a, 0, 255));
        }
    return d;
}

struct FilterCase {
    const char *name;
    int w, h;
    Image source, eroded, filtered;
};

// Small pictures worked out by hand.
const FilterCase kFilterCases[] = {
    // A 3x3 block inside a 5x5 mask erodes to its centre; the filter of the
    // block keeps its boundary (4 x 255 - neighbours, clamped).
    {"block", 5, 5,
     {0, 0, 0, 0, 0, 0, 255, 255, 255, 0, 0, 255, 255, 255, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0, 0},
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {0, 0, 0, 0, 0, 0, 255, 255, 255, 0, 0, 255, 0, 255, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0, 0}},
    // All set: the erosion keeps everything; the filter keeps only the image
    // border (an edge divides by 1, a corner by 2: (4 - 2) x 255 / 2).
    {"full", 4, 3,
     {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
     {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
     {255, 255, 255, 255, 255, 0, 0, 255, 255, 255, 255, 255}},
    // One grey level: 4c - 4n is 0 inside; on the border (c - 3n... ) / s.
    {"ramp", 3, 3,
     {10, 20, 30, 40, 50, 60, 70, 80, 90},
     {10, 10, 20, 10, 10, 20, 40, 40, 50},
     // corner (0,0): (4*10 - 20 - 40) / 2 = -10 -> 0; edge (1,0): 4*20-10-30-50 = -10 -> 0;
     // corner (2,0): (120 - 20 - 60)/2 = 20; edge (0,1): 160-10-50-70 = 30; centre: 200-20-40-60-80 = 0;
     // edge (2,1): 240-30-50-90 = 70; corner (0,2): (280-40-80)/2 = 80; edge (1,2): 320-70-90-50 = 110;
     // corner (2,2): (360-80-60)/2 = 110
     {0, 0, 20, 30, 0, 70, 80, 110, 110}},
};

TEST(MotionFilters, HandWorkedExamples)
{
    for (const FilterCase &c : kFilterCases) {
        SCOPED_TRACE(c.name);
        Image out(c.source.size());
        CMotionDetector::Erode3x3(c.source.data(), out.data(), c.w, c.h);
        EXPECT_EQ(out, c.eroded);
        CMotionDetector::Filter3x3(c.source.data(), out.data(), c.w, c.h);
        EXPECT_EQ(out, c.filtered);
    }
}

// The vector loops and their tails against the models, over widths that
// straddle the 16-pixel blocks.
TEST(MotionFilters, MatchTheModelOnEverySize)
{
    std::mt19937 rng(7);
    for (int w = 1; w <= 40; ++w)
        for (int h : {1, 2, 3, 7}) {
            Image s(static_cast<size_t>(w) * h);
            for (auto &v : s)
                v = static_cast<uint8_t>(rng() % 4 == 0 ? 0 : rng() % 2 ? 255 : rng());
            Image out(s.size());
            CMotionDetector::Erode3x3(s.data(), out.data(), w, h);
            ASSERT_EQ(out, model_erode(s, w, h)) << w << "x" << h;
            CMotionDetector::Filter3x3(s.data(), out.data(), w, h);
            ASSERT_EQ(out, model_filter(s, w, h)) << w << "x" << h;
        }
}

// Every kernel set's grey frame against the formula, over lengths around the
// 16-pixel blocks and every extreme of the sum.
TEST(MotionFilters, GreyKernelsMatchTheFormula)
{
    using engine::motion_kernels::Set;
    std::mt19937 rng(3);
    Image bgr(3 * 300);
    for (auto &v : bgr)
        v = static_cast<uint8_t>(rng() % 3 == 0 ? 255 * (rng() % 2) : rng());
    for (const Set set : {Set::Plain, Set::Sse2, Set::Ssse3}) {
        if (!engine::motion_kernels::Available(set))
            continue;
        for (size_t n : {size_t(1), size_t(15), size_t(16), size_t(17), size_t(33), size_t(300)}) {
            Image grey(n, 0xAA);
            engine::motion_kernels::Grey(set, bgr.data(), grey.data(), n);
            for (size_t i = 0; i < n; ++i)
                ASSERT_EQ(grey[i], (11 * bgr[3 * i] + 59 * bgr[3 * i + 1] + 30 * bgr[3 * i + 2]) / 100)
                    << "set " << int(set) << " n " << n << " pixel " << i;
        }
    }
}

// ---- frames ----

constexpr int W = 320, H = 240;  // cells of 40 x 30

struct Frame {
    Image bgr = Image(static_cast<size_t>(W) * H * 3, 0);
    void fill(int x0, int y0, int x1, int y1, uint8_t b, uint8_t g, uint8_t r)
    {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                uint8_t *p = &bgr[(static_cast<size_t>(y) * W + x) * 3];
                p[0] = b, p[1] = g, p[2] = r;
            }
    }
};

Frame scene()
{
    Frame f;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            uint8_t *p = &f.bgr[(static_cast<size_t>(y) * W + x) * 3];
            p[0] = static_cast<uint8_t>(40 + x / 8), p[1] = static_cast<uint8_t>(60 + y / 8), p[2] = 50;
        }
    return f;
}

Frame with_block(int x, int y, int size)
{
    Frame f = scene();
    f.fill(x, y, x + size, y + size, 255, 255, 255);
    return f;
}

// The grey conversion and a full detection cycle, written plainly from the
// rules, for the boxes the detector must find.
struct Model {
    static Image grey(const Frame &f)
    {
        Image g(static_cast<size_t>(W) * H);
        for (size_t i = 0; i < g.size(); ++i) {
            const uint8_t *p = &f.bgr[3 * i];
            g[i] = static_cast<uint8_t>((11 * p[0] + 59 * p[1] + 30 * p[2]) / 100);
        }
        return g;
    }
    // The cleaned mask after the three frames a, b, c.
    static Image mask(const Frame &a, const Frame &b, const Frame &c, int threshold)
    {
        const Image ga = grey(a), gb = grey(b), gc = grey(c);
        Image m(ga.size());
        for (size_t i = 0; i < m.size(); ++i)
            m[i] = (std::abs(ga[i] - gb[i]) >= threshold || std::abs(gb[i] - gc[i]) >= threshold) ? 255 : 0;
        return model_filter(model_erode(m, W, H), W, H);
    }
    static std::vector<engine::MotionBox> boxes(const Image &m)
    {
        std::vector<engine::MotionBox> out;
        for (int cy = 0; cy < 8; ++cy)
            for (int cx = 0; cx < 8; ++cx) {
                bool open = false;
                engine::MotionBox b{};
                for (int y = cy * (H / 8); y < (cy + 1) * (H / 8); ++y)
                    for (int x = cx * (W / 8); x < (cx + 1) * (W / 8); ++x) {
                        if (m[y * W + x] != 255)
                            continue;
                        const auto ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y);
                        if (!open)
                            b = {uy, uy, ux, ux}, open = true;
                        b.min_column = std::min(b.min_column, ux), b.max_column = std::max(b.max_column, ux);
                        b.last_row = uy;
                    }
                if (open)
                    out.push_back(b);
            }
        return out;
    }
};

struct Sequence {
    const char *name;
    int level;
    std::vector<Frame> frames;     // three frames: prime, first pass, second pass
    bool motion;                   // the third call's answer
};

Frame noisy(uint32_t seed, int amplitude)
{
    Frame f = scene();
    std::mt19937 rng(seed);
    for (auto &v : f.bgr)
        v = static_cast<uint8_t>(std::clamp(int(v) + int(rng() % (2 * amplitude + 1)) - amplitude, 0, 255));
    return f;
}

Frame spots(int size)
{
    Frame f = scene();
    for (int cy = 0; cy < 8; ++cy)
        for (int cx = 0; cx < 8; ++cx)
            f.fill(cx * 40 + 10, cy * 30 + 10, cx * 40 + 10 + size, cy * 30 + 10 + size, 255, 255, 255);
    return f;
}

Frame black() { return Frame{}; }

Frame bright()
{
    Frame f;
    f.fill(0, 0, W, H, 190, 210, 200);
    return f;
}

std::vector<Sequence> sequences()
{
    return {
        {"still", 3, {scene(), scene(), scene()}, false},
        {"moving block", 3, {with_block(40, 60, 48), with_block(56, 60, 48), with_block(72, 60, 48)}, true},
        // grey noise of at most +-40 per channel stays below a difference of 108
        {"noise below the threshold", 1, {noisy(1, 40), noisy(2, 40), noisy(3, 40)}, false},
        {"lost signal", 3, {bright(), bright(), black()}, true},
        // 64 spots of 6 x 6: 4 marked pixels each pass the area of level 3
        // (225), but no box is wider than the extent
        {"scattered spots", 3, {scene(), scene(), spots(6)}, false},
        // one changed square in one cell: 14 x 14 leaves a box of span 11,
        // larger than level 1's extent of 10; 13 x 13 a span of exactly 10
        {"box over the extent", 1, {scene(), scene(), with_block(45, 35, 14)}, true},
        {"box at the extent", 1, {scene(), scene(), with_block(45, 35, 13)}, false},
    };
}

TEST(MotionDetector, ScriptedSequencesFollowTheRules)
{
    for (const Sequence &s : sequences()) {
        SCOPED_TRACE(s.name);
        CMotionDetector d;
        ASSERT_TRUE(d.Init(W, H));
        d.SetSensitivity(-1, static_cast<int8_t>(s.level));
        EXPECT_FALSE(d.Detect(s.frames[0].bgr.data(), 2));  // primes
        EXPECT_FALSE(d.Detect(s.frames[1].bgr.data(), 2));  // first pass
        EXPECT_EQ(d.Detect(s.frames[2].bgr.data(), 2), s.motion);

        const Image m = Model::mask(s.frames[0], s.frames[1], s.frames[2], d.DifferenceThreshold(2));
        const auto count = static_cast<uint32_t>(std::count_if(m.begin(), m.end(), [](uint8_t v) { return v >= 128; }));
        EXPECT_EQ(d.LastCount(2), count);
        const auto boxes = count >= d.AreaThreshold(2) ? Model::boxes(m) : std::vector<engine::MotionBox>{};
        ASSERT_EQ(d.LastBoxIndex() + 1, static_cast<int>(boxes.size()));
        for (size_t i = 0; i < boxes.size(); ++i) {
            const engine::MotionBox &b = d.Boxes()[i];
            EXPECT_EQ(std::tie(b.first_row, b.last_row, b.min_column, b.max_column),
                      std::tie(boxes[i].first_row, boxes[i].last_row, boxes[i].min_column, boxes[i].max_column))
                << "box " << i;
        }
    }
}

TEST(MotionDetector, CycleAndReprime)
{
    CMotionDetector d;
    ASSERT_TRUE(d.Init(W, H));
    d.SetSensitivity(-1, 3);
    const Frame a = with_block(40, 60, 48), b = with_block(56, 60, 48), c = with_block(72, 60, 48);
    EXPECT_FALSE(d.Detect(a.bgr.data(), 0));
    EXPECT_FALSE(d.Detect(b.bgr.data(), 0));
    EXPECT_TRUE(d.Detect(c.bgr.data(), 0));
    // After a detection the slot primes again from the next frame, so motion
    // needs three more calls.
    EXPECT_FALSE(d.Detect(a.bgr.data(), 0));
    EXPECT_FALSE(d.Detect(b.bgr.data(), 0));
    EXPECT_TRUE(d.Detect(c.bgr.data(), 0));
    // Without motion the slot stays primed: a still picture gives two
    // passes with nothing marked, and the next call is a first pass again.
    for (int call = 0; call < 5; ++call)
        EXPECT_FALSE(d.Detect(c.bgr.data(), 0)) << call;
    EXPECT_EQ(d.LastCount(0), 0u);
    EXPECT_FALSE(d.Detect(b.bgr.data(), 0));  // first pass
    EXPECT_TRUE(d.Detect(a.bgr.data(), 0));
    EXPECT_FALSE(d.Detect(nullptr, 0));
    EXPECT_FALSE(d.Detect(c.bgr.data(), 4));
    EXPECT_FALSE(d.Detect(c.bgr.data(), -1));
}

TEST(MotionDetector, SensitivityLevels)
{
    CMotionDetector d;
    ASSERT_TRUE(d.Init(16, 16));
    struct Case {
        int level;
        uint8_t difference;
        uint32_t area, extent;
    };
    for (const Case c : {Case{1, 108, 25, 10}, Case{2, 118, 100, 12}, Case{3, 128, 225, 14}, Case{4, 138, 400, 16},
                         Case{5, 148, 1600, 18}, Case{0, 128, 225, 14}, Case{6, 128, 225, 14}, Case{-1, 128, 225, 14}}) {
        d.SetSensitivity(-1, static_cast<int8_t>(c.level));
        for (int ch = 0; ch < 4; ++ch) {
            EXPECT_EQ(d.DifferenceThreshold(ch), c.difference) << c.level;
            EXPECT_EQ(d.AreaThreshold(ch), c.area) << c.level;
        }
        EXPECT_EQ(d.BoxExtent(), c.extent) << c.level;
    }
    d.SetSensitivity(1, 5);
    EXPECT_EQ(d.DifferenceThreshold(1), 148);
    EXPECT_EQ(d.DifferenceThreshold(0), 128);
    d.Free();
    EXPECT_EQ(d.DifferenceThreshold(1), 0);
    EXPECT_FALSE(d.Detect(scene().bgr.data(), 0));  // no buffers
    EXPECT_FALSE(d.Init(-1, 4));
    EXPECT_FALSE(d.Init(4, -1));
}

// The pass flag is the detector's: a first pass on one channel and a second
// on another combine their marks.
TEST(MotionDetector, PassFlagIsShared)
{
    CMotionDetector d;
    ASSERT_TRUE(d.Init(W, H));
    d.SetSensitivity(-1, 3);
    const Frame s = scene(), moved = with_block(100, 100, 60);
    EXPECT_FALSE(d.Detect(s.bgr.data(), 0));
    EXPECT_FALSE(d.Detect(s.bgr.data(), 1));
    EXPECT_FALSE(d.Detect(moved.bgr.data(), 0));  // first pass: channel 0's marks
    d.Detect(s.bgr.data(), 1);  // second pass, nothing changed on channel 1
    EXPECT_GT(d.LastCount(1), 0u);
}

TEST(TrackBuffers, InitAndFree)
{
    engine::CTrackBuffers t;
    EXPECT_FALSE(t.Init(-1, 2));
    EXPECT_TRUE(t.Init(320, 240));
    EXPECT_TRUE(t.Allocated());
    EXPECT_TRUE(t.Init(160, 120));  // again: the first set is released
    t.Free();
    EXPECT_FALSE(t.Allocated());
}

}  // namespace
