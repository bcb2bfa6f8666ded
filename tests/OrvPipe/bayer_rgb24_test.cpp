// Bayer to RGB24: the writer's layouts (1:1, 1:2, 2:1, both pixel forms, all
// mirrors), the dispatcher's raw, skip and refused frames, and quality 0 on
// the reference and both kernel sets: equal pictures, corrected sources and
// statistics, the decimated and mirrored pictures the placements of the
// full-size one, and the statistics those of the I420 path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>

#include "bayer/bayer_engine.h"
#include "bayer_fixture.h"
#include "bayer_outputs.h"

namespace {

using bayertest::Controls;
using namespace ppl_bayer;

// ---- the writer --------------------------------------------------------------------------------

uint32_t pixel(int b, int g, int r)
{
    return static_cast<uint32_t>(b) | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(r) << 16;
}

struct Frame {
    int32_t w, h, bpp;
    std::vector<uint8_t> bytes;
    // Pixel x of picture line `line` (bottom-up unless v_mirror).
    uint32_t at(const ppl_context *ctx, int32_t line, int32_t x) const
    {
        const int32_t m = ctx->v_mirror ? line : h - 1 - line;
        uint32_t v = 0;
        std::memcpy(&v, bytes.data() + (static_cast<size_t>(m) * w + x) * bpp, static_cast<size_t>(bpp));
        return v;
    }
};

// Lines of n pixels, each pixel distinct, through write_rgb_line.
Frame write_lines(ppl_context *ctx, int32_t bpp, const std::vector<std::vector<uint32_t>> &lines)
{
    Frame f{ctx->out_width, ctx->out_height, bpp, {}};
    f.bytes.assign(static_cast<size_t>(f.w) * f.h * bpp, 0xEE);
    std::vector<uint8_t> scratch(4 * kChunk);
    for (size_t y = 0; y < lines.size(); ++y) {
        std::vector<uint32_t> px = lines[y]; // the writer reorders its line
        (bpp == 3 ? write_rgb_line<3> : write_rgb_line<4>)(ctx, f.bytes.data(), static_cast<int32_t>(y),
                                                           reinterpret_cast<uint8_t *>(px.data()), scratch.data());
    }
    return f;
}

class RgbWriter : public testing::TestWithParam<int> {}; // mirrors: bit 0 h, bit 1 v

TEST_P(RgbWriter, PlacesEveryDecimationAndPixelForm)
{
    const bool hm = (GetParam() & 1) != 0, vm = (GetParam() & 2) != 0;
    constexpr int32_t W = 128, H = 12;
    std::vector<std::vector<uint32_t>> lines(H, std::vector<uint32_t>(W));
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            lines[y][x] = pixel((7 * x + 3 * y) & 0xFF, (x * y + 11) & 0xFF, (200 - x + 5 * y) & 0xFF);
    for (int32_t bpp : {3, 4}) {
        SCOPED_TRACE("bytes a pixel " + std::to_string(bpp) + (hm ? " h_mirror" : "") + (vm ? " v_mirror" : ""));
        for (int32_t d : {-1, 0, 1}) {
            SCOPED_TRACE("decimation " + std::to_string(d));
            bayertest::Context ctx;
            ASSERT_TRUE(ppl_new_frame_size(ctx, W, H));
            ASSERT_TRUE(ppl_set_decimation(ctx, d, 0, 0));
            ASSERT_TRUE(ppl_set_h_mirror(ctx, hm));
            ASSERT_TRUE(ppl_set_v_mirror(ctx, vm));
            const Frame f = write_lines(ctx, bpp, lines);
            const int32_t ow = ctx->out_width;
            auto col = [&](int32_t x) { return hm ? ow - 1 - x : x; };
            const uint32_t mask = bpp == 3 ? 0xFFFFFF : 0xFFFFFFFF; // the fourth byte of RGB32 is 0
            for (int32_t line = 0; line < ctx->out_height; ++line)
                for (int32_t x = 0; x < ow; ++x) {
                    uint32_t want;
                    if (d == 0) {
                        want = lines[line][x];
                    } else if (d == 1) {
                        want = lines[2 * line][2 * x];
                    } else if (line == 2 * H - 1) {
                        want = f.at(ctx, line - 1, col(x)); // the last line repeats the one above
                    } else if (line & 1) {
                        // In between: the rounded-up mean of the lines either side.
                        want = mean_pixel(f.at(ctx, line - 1, col(x)), f.at(ctx, line + 1, col(x)));
                    } else {
                        const auto &q = lines[line / 2];
                        const int32_t k = x / 2;
                        want = (x & 1) ? q[k] : mean_pixel(q[k > 0 ? k - 1 : 0], q[k]);
                    }
                    ASSERT_EQ(f.at(ctx, line, col(x)) & mask, want & mask) << "line " << line << " pixel " << x;
                }
        }
    }
}

// Quality 3's 1:2 writer (memory order): memory row 2m holds the m-th line
// as stored (bottom-up: line H - 1 first; v_mirror: line 0 first) doubled,
// each pixel after its rounded-up mean with the one before it; an odd memory
// row is the mean of the rows either side, the last repeats the one before
// it; h_mirror reverses every row exactly.
TEST_P(RgbWriter, EnlargesInMemoryOrder)
{
    const bool hm = (GetParam() & 1) != 0, vm = (GetParam() & 2) != 0;
    constexpr int32_t W = 128, H = 12;
    std::vector<std::vector<uint32_t>> lines(H, std::vector<uint32_t>(W));
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            lines[y][x] = pixel((5 * x + 9 * y) & 0xFF, (x * y + 3) & 0xFF, (100 + x - 7 * y) & 0xFF);
    for (int32_t bpp : {3, 4}) {
        SCOPED_TRACE("bytes a pixel " + std::to_string(bpp) + (hm ? " h_mirror" : "") + (vm ? " v_mirror" : ""));
        bayertest::Context ctx;
        ASSERT_TRUE(ppl_new_frame_size(ctx, W, H));
        ASSERT_TRUE(ppl_set_decimation(ctx, -1, 0, 0));
        ASSERT_TRUE(ppl_set_h_mirror(ctx, hm));
        ASSERT_TRUE(ppl_set_v_mirror(ctx, vm));
        const int32_t ow = 2 * W, oh = 2 * H;
        std::vector<uint8_t> out(static_cast<size_t>(ow) * oh * bpp, 0xEE);
        std::vector<uint8_t> scratch(4 * kChunk);
        for (int32_t y = 0; y < H; ++y) {
            std::vector<uint32_t> px = lines[y];
            (bpp == 3 ? write_rgb_enlarged_line<3> : write_rgb_enlarged_line<4>)(
                ctx, out.data(), y, reinterpret_cast<uint8_t *>(px.data()), scratch.data());
        }
        auto at = [&](int32_t row, int32_t x) {
            uint32_t v = 0;
            std::memcpy(&v, out.data() + (static_cast<size_t>(row) * ow + (hm ? ow - 1 - x : x)) * bpp,
                        static_cast<size_t>(bpp));
            return v & (bpp == 3 ? 0xFFFFFFu : 0xFFFFFFFFu);
        };
        for (int32_t row = 0; row < oh; ++row)
            for (int32_t x = 0; x < ow; ++x) {
                uint32_t want;
                if (row == oh - 1) {
                    want = at(row - 1, x);
                } else if (row & 1) {
                    want = mean_pixel(at(row - 1, x), at(row + 1, x));
                } else {
                    const auto &q = lines[vm ? row / 2 : H - 1 - row / 2];
                    const int32_t k = x / 2;
                    want = (x & 1) ? q[k] : mean_pixel(q[k > 0 ? k - 1 : 0], q[k]);
                }
                ASSERT_EQ(at(row, x), want) << "memory row " << row << " pixel " << x;
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Mirrors, RgbWriter, testing::Range(0, 4));

TEST(RgbWriter, WorkedMeansAndTheFirstPixel)
{
    bayertest::Context ctx;
    ASSERT_TRUE(ppl_new_frame_size(ctx, 128, 12));
    ASSERT_TRUE(ppl_set_decimation(ctx, -1, 0, 0));
    std::vector<uint32_t> line(128, pixel(0, 0, 0));
    line[0] = pixel(1, 2, 3);
    line[1] = pixel(192, 128, 64);
    line[2] = pixel(20, 41, 30);
    line[3] = pixel(10, 20, 30);
    line[4] = pixel(20, 41, 30);
    for (bool hm : {false, true}) {
        ASSERT_TRUE(ppl_set_h_mirror(ctx, hm));
        const Frame f = write_lines(ctx, 3, {line});
        auto at = [&](int32_t x) { return f.at(ctx, 0, hm ? 255 - x : x); };
        EXPECT_EQ(at(0), pixel(1, 2, 3)) << "the first pixel is its own neighbour";
        EXPECT_EQ(at(1), pixel(1, 2, 3));
        EXPECT_EQ(at(2), pixel(97, 65, 34));
        EXPECT_EQ(at(3), pixel(192, 128, 64));
        EXPECT_EQ(at(8), pixel(15, 31, 30));
        EXPECT_EQ(at(9), pixel(20, 41, 30));
    }
}

// ---- running a set -----------------------------------------------------------------------------

using bayertest::Out;

Out run_rgb24(ppl_context *ctx, int set, const std::vector<uint8_t> &raw, uint8_t fill = 0xEE, size_t offset = 0)
{
    return bayertest::run_output(ctx, PPL_OUT_RGB24, set, raw, fill, offset);
}

// ---- the dispatcher ----------------------------------------------------------------------------

TEST(Rgb24Dispatcher, RawSkipAndRefusedFrames)
{
    constexpr int32_t W = 128, H = 12;
    std::vector<uint8_t> raw(W * H);
    for (size_t i = 0; i < raw.size(); ++i)
        raw[i] = static_cast<uint8_t>(i * 7 + 1);
    for (int32_t quality : {4, 9, 14, 255, 5, 6, 7, 8, 0, 3, 13})
        for (int32_t d : {-1, 0, 1, 2})
            for (int32_t black : {0, 3}) {
                SCOPED_TRACE("quality " + std::to_string(quality) + " decimation " + std::to_string(d) +
                             " black lines " + std::to_string(black));
                bayertest::Context ctx;
                ASSERT_TRUE(ppl_new_frame_size(ctx, W, H));
                ASSERT_TRUE(ppl_set_decimation(ctx, d, black, black == 0 ? 0 : 1));
                ctx->quality = quality; // 14 and 255 as a caller's stored value: the setter takes 0 .. 13
                ASSERT_TRUE(ppl_set_h_mirror(ctx, 1));
                ASSERT_TRUE(ppl_set_v_mirror(ctx, 1));
                ctx->stats_scale = 77;
                const int32_t frames = ctx->n_frame;
                const Out out = run_rgb24(ctx, 2, raw);
                const bool raw_quality = quality == 4 || quality == 9 || quality >= 14;
                const bool skip = quality >= 5 && quality <= 8;
                EXPECT_TRUE(out.canaries);
                // Processed qualities refuse 1:4 and black lines, and quality
                // 13 has no 1:2 picture.
                const bool processed = quality == 0 || quality == 3 || quality == 13;
                if (processed && (d == 2 || black != 0 || (quality == 13 && d == -1))) {
                    EXPECT_EQ(out.corrected, raw);
                    // Nothing changes, not even the count.
                    EXPECT_FALSE(out.result);
                    EXPECT_EQ(ctx->n_frame, frames);
                    EXPECT_EQ(out.picture, std::vector<uint8_t>(out.picture.size(), 0xEE));
                    continue;
                }
                if (processed) {
                    EXPECT_TRUE(out.result);
                    EXPECT_EQ(ctx->n_frame, frames + 1);
                    continue;
                }
                EXPECT_EQ(out.corrected, raw) << "raw and skipped frames leave the source";
                EXPECT_EQ(out.result, skip ? TRUE : FALSE);
                EXPECT_EQ(ctx->n_frame, frames + 1);
                EXPECT_EQ(ctx->stats_scale, 77) << "raw and skipped frames keep the scale";
                for (int c = 0; c < 3; ++c)
                    EXPECT_EQ(out.stats.whole_frame[c], 0u) << "raw and skipped frames leave zeroed statistics";
                if (skip || d != 0) {
                    EXPECT_EQ(out.picture, std::vector<uint8_t>(out.picture.size(), 0xEE)) << "nothing written";
                    continue;
                }
                ASSERT_TRUE(raw_quality);
                // Grey, bottom-up from the last memory line, the mirrors
                // ignored; the lines black lines add below the picture as
                // they were.
                const int32_t oh = ctx->out_height;
                for (int32_t y = 0; y < H; ++y)
                    for (int32_t x = 0; x < W; ++x)
                        for (int k = 0; k < 3; ++k)
                            ASSERT_EQ(out.picture[(static_cast<size_t>(oh - 1 - y) * W + x) * 3 + k], raw[y * W + x])
                                << "line " << y << " pixel " << x;
                const std::vector<uint8_t> below(out.picture.begin(), out.picture.begin() + 3 * W * (oh - H));
                EXPECT_EQ(below, std::vector<uint8_t>(below.size(), 0xEE)) << "the lines below the picture";
            }
}

// ---- quality 0 ---------------------------------------------------------------------------------

using Row = bayertest::OutputRow;

// The picture of `ref` (unmirrored) as the mirrors place it.
uint32_t placed(const std::vector<uint8_t> &pic, int32_t ow, int32_t oh, int32_t line, int32_t x, bool hm, bool vm)
{
    const int32_t m = vm ? line : oh - 1 - line;
    const size_t at = (static_cast<size_t>(m) * ow + (hm ? ow - 1 - x : x)) * 3;
    return pic[at] | pic[at + 1] << 8 | pic[at + 2] << 16;
}

// The row's frame at `quality` on every set, mirror and fill: equal pictures
// and corrected sources, each decimated and mirrored picture the placement of
// the full-size one, the 16-byte set's statistics those of the I420 path.
void check_placements(const Row &r, int32_t quality)
{
    const std::vector<uint8_t> raw = bayertest::random_frame(r.width, r.height, r.seed);
    auto context = [&](bayertest::Context &ctx, int32_t d, bool hm, bool vm) {
        bayertest::configure(ctx, r, d, hm, vm);
        ASSERT_TRUE(ppl_set_quality(ctx, quality));
    };
    // The full-size picture, unmirrored, and the I420 statistics of the frame.
    bayertest::Context full;
    context(full, 0, false, false);
    const Out base = run_rgb24(full, 2, raw);
    ASSERT_TRUE(base.result);
    const int32_t W = r.width, H = r.height;
    for (int m = 0; m < 4; ++m) {
        const bool hm = (m & 1) != 0, vm = (m & 2) != 0;
        bayertest::Context ctx;
        context(ctx, r.decimation, hm, vm);
        std::vector<Out> runs;
        for (int set : {0, 1, 2}) {
            SCOPED_TRACE(std::string(bayertest::set_name(set)) + (hm ? " h_mirror" : "") + (vm ? " v_mirror" : ""));
            for (uint8_t fill : {0x00, 0xFF}) {
                runs.push_back(run_rgb24(ctx, set, raw, fill, set == 0 ? 0 : fill & 1));
                const Out &o = runs.back();
                ASSERT_TRUE(o.result);
                EXPECT_TRUE(o.set_ran);
                EXPECT_TRUE(o.canaries) << "wrote outside its buffers";
                ASSERT_EQ(o.corrected, base.corrected);
                if (runs.size() > 1) {
                    ASSERT_TRUE(o.picture == runs.front().picture) << "sets or fills differ";
                }
            }
            // The 16-byte set's statistics are those of the I420 path.
            if (set == 2) {
                bayertest::Context i420;
                context(i420, 0, false, false);
                ASSERT_TRUE(bayertest::run_set(i420, 2, raw).result);
                bayertest::expect_same_statistics(bayertest::statistics_of(i420), runs.back().stats, "RGB24 vs I420");
            }
        }
        const std::vector<uint8_t> &pic = runs.front().picture;
        const int32_t ow = ctx->out_width, oh = ctx->out_height;
        for (int32_t line = 0; line < oh; ++line)
            for (int32_t x = 0; x < ow; ++x) {
                const uint32_t got = placed(pic, ow, oh, line, x, hm, vm);
                uint32_t want;
                if (r.decimation == 0)
                    want = placed(base.picture, W, H, line, x, false, false);
                else if (r.decimation == 1)
                    want = placed(base.picture, W, H, 2 * line, 2 * x, false, false);
                else if ((line & 1) == 0 && (x & 1) == 1)
                    want = placed(base.picture, W, H, line / 2, x / 2, false, false);
                else
                    continue; // the means: the writer's own test
                ASSERT_EQ(got, want) << "line " << line << " pixel " << x;
            }
    }
}

class Rgb24Quality0 : public testing::TestWithParam<Row> {};

TEST_P(Rgb24Quality0, SetsAgreeAndEveryPlacementHolds)
{
    check_placements(GetParam(), GetParam().quality);
}

std::vector<Row> quality0_rows()
{
    std::vector<Row> rows;
    uint32_t seed = 300;
    for (int32_t w : {128, 144, 160, 176})
        for (int32_t h : {12, 14, 22})
            for (int32_t d : {-1, 0, 1})
                rows.push_back({w, h, d, static_cast<Controls>(seed % 3), seed++});
    for (int32_t w : {720, 1280})
        rows.push_back({w, 12, w == 720 ? 1 : -1, Controls::Random, seed++});
    return rows;
}
INSTANTIATE_TEST_SUITE_P(Grid, Rgb24Quality0, testing::ValuesIn(quality0_rows()));

// Qualities 10 and 11: the same placements over the small shapes.
struct QualityRow {
    Row row;
    int32_t quality;
};
void PrintTo(const QualityRow &q, std::ostream *os)
{
    *os << "quality " << q.quality << " ";
    bayertest::PrintTo(q.row, os);
}

class Rgb24FlatQuadQualities : public testing::TestWithParam<QualityRow> {};

TEST_P(Rgb24FlatQuadQualities, SetsAgreeAndEveryPlacementHolds)
{
    check_placements(GetParam().row, GetParam().quality);
}

std::vector<QualityRow> flat_quad_rows()
{
    std::vector<QualityRow> rows;
    uint32_t seed = 7600;
    for (int32_t quality : {10, 11})
        for (int32_t w : {128, 144, 176})
            for (int32_t h : {12, 22})
                for (int32_t d : {-1, 0, 1})
                    rows.push_back({{w, h, d, static_cast<Controls>(seed % 3), seed++}, quality});
    return rows;
}
INSTANTIATE_TEST_SUITE_P(Grid, Rgb24FlatQuadQualities, testing::ValuesIn(flat_quad_rows()));
// Qualities 2 and 12 through the same placements, the shapes and decimations
// of the grid in turn.
std::vector<Row> plain_rows()
{
    std::vector<Row> rows;
    uint32_t seed = 900;
    for (int32_t quality : {2, 12})
        for (int32_t w : {128, 144, 176})
            for (int32_t h : {12, 22})
                for (int32_t d : {-1, 0, 1})
                    rows.push_back({w, h, d, static_cast<Controls>(seed % 3), seed++, quality});
    return rows;
}
INSTANTIATE_TEST_SUITE_P(PlainQualities, Rgb24Quality0, testing::ValuesIn(plain_rows()));

// 2:1 at widths of an odd block count, the output at any dst alignment (the
// dispatcher takes the 16-byte set at 0, the 8-byte set at 4 and 8): every
// byte the model's, nothing outside the buffer.
TEST(Rgb24Quality0, HalfSizeAtEveryDstOffset)
{
    for (int32_t w : {144, 720})
        for (bool hm : {false, true})
            for (size_t at : {0, 4, 8}) {
                SCOPED_TRACE("width " + std::to_string(w) + (hm ? " h_mirror" : "") + " dst offset " +
                             std::to_string(at));
                constexpr int32_t H = 12;
                bayertest::Context ctx;
                bayertest::configure(ctx, {w, H, 1, Controls::Random, 40u + static_cast<uint32_t>(at)}, 1, hm, false);
                const std::vector<uint8_t> raw = bayertest::random_frame(w, H, 50);
                const auto want = bayer_oracle::rgb(raw, w, H, bayertest::model_controls(ctx), 0, 1, hm, false);
                const size_t n = bayertest::output_bytes(ctx, PPL_OUT_RGB24);
                ASSERT_EQ(want.planes.size(), n);
                for (uint8_t fill : {0x00, 0xFF}) {
                    orvtest::GuardedBuffer src(raw.size(), 0), dst(n, at);
                    std::memcpy(src.data(), raw.data(), raw.size());
                    dst.fill(fill);
                    ASSERT_TRUE(ppl_process_blrtorgb24(ctx, src.data(), dst.data(), w, H));
                    EXPECT_TRUE(src.canary_intact() && dst.canary_intact()) << "wrote outside its buffers";
                    ASSERT_TRUE(std::equal(want.planes.begin(), want.planes.end(), dst.data())) << "fill " << int(fill);
                }
            }
}

// Where the picture lands: a frame dark above and left, bright below and
// right, gives a bright first memory row (bottom-up) unless v_mirror, and a
// bright first pixel only under h_mirror.
TEST(Rgb24Quality0, PictureOrientation)
{
    constexpr int32_t W = 128, H = 12;
    std::vector<uint8_t> raw(W * H);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            raw[y * W + x] = static_cast<uint8_t>(y < H / 2 ? 20 : x < W / 2 ? 120 : 240);
    for (int m = 0; m < 4; ++m) {
        const bool hm = (m & 1) != 0, vm = (m & 2) != 0;
        bayertest::Context ctx;
        ASSERT_TRUE(ppl_new_frame_size(ctx, W, H));
        ASSERT_TRUE(ppl_set_quality(ctx, 0));
        ASSERT_TRUE(ppl_set_h_mirror(ctx, hm));
        ASSERT_TRUE(ppl_set_v_mirror(ctx, vm));
        const Out o = run_rgb24(ctx, 2, raw);
        auto green = [&](int32_t row, int32_t x) {
            return static_cast<int>(o.picture[(static_cast<size_t>(row) * W + x) * 3 + 1]);
        };
        const int32_t bottom = vm ? H - 1 : 0; // memory row of the picture's last line
        const int32_t right = hm ? 0 : W - 1;  // pixel of the line's last column
        EXPECT_GT(green(bottom, right), green(bottom, W - 1 - right) + 40) << "mirrors " << m;
        EXPECT_GT(green(bottom, right), green(H - 1 - bottom, right) + 100) << "mirrors " << m;
    }
}

// A flat frame of an even value v: every step sees v at every sample (no
// chroma measure, no gradient), so every pixel is the matrix's base set on
// (v, v, v) through YCbCr to RGB, worked here from the context's words.
TEST(Rgb24Quality0, FlatFramesTakeTheBaseSet)
{
    for (int v : {0, 64, 200, 254}) {
        bayertest::Context ctx;
        ASSERT_TRUE(ppl_new_frame_size(ctx, 128, 12));
        ASSERT_TRUE(ppl_set_quality(ctx, 0));
        uint8_t identity[256];
        for (int i = 0; i < 256; ++i)
            identity[i] = static_cast<uint8_t>(i);
        ASSERT_TRUE(ppl_copy_rgb_gamma_table(ctx, identity)); // conditioning leaves v
        const std::vector<uint8_t> raw(128 * 12, static_cast<uint8_t>(v));
        auto word = [&](int k) { return static_cast<int16_t>(ctx->mmx.base_yuv[k].word(0)); };
        auto row = [&](int r, int add) { return (v * (word(3 * r) + word(3 * r + 1) + word(3 * r + 2)) + add) >> 6; };
        const int y = std::clamp(row(0, static_cast<int16_t>(ctx->mmx.offset_yuv.word(0))), 0, 255);
        const int cb = std::clamp(row(1, 32), -128, 127), cr = std::clamp(row(2, 32), -128, 127);
        auto sat = [](int a) { return std::clamp(a, -32768, 32767); };
        const int want[3] = {std::clamp(sat(sat(128 * y + 222 * cb) + 32) >> 7, 0, 255),
                             std::clamp(sat(sat(sat(128 * y - 89 * cr) - 43 * cb) + 32) >> 7, 0, 255),
                             std::clamp(sat(sat(128 * y + 175 * cr) + 32) >> 7, 0, 255)};
        for (int set : {0, 1, 2}) {
            const Out o = run_rgb24(ctx, set, raw);
            ASSERT_EQ(o.corrected, raw) << "an identity curve keeps the samples";
            for (size_t i = 0; i < o.picture.size(); ++i)
                ASSERT_EQ(o.picture[i], want[i % 3]) << "value " << v << " byte " << i << " " << bayertest::set_name(set);
        }
    }
}

} // namespace
