// The shared size table of the Bayer conversions: every row converted by the
// reference and both kernel sets and held against the whole-frame model,
// byte for byte (the picture, the corrected source, each set's statistics),
// in guarded buffers. Each output and quality adds rows over the same sizes.
#include <gtest/gtest.h>

#include <sstream>

#include "bayer_fixture.h"
#include "bayer_outputs.h"

namespace {

using bayertest::Controls;

struct Row {
    int32_t width, height;
    int32_t decimation;
    bool h_mirror, v_mirror;
    Controls controls;
    uint32_t seed;
    bool single_fill; // one run over the model's bytes XOR 0xA5 (the large frames)
    ppl_output_kind output = PPL_OUT_I420;
    int32_t quality = 0;
};

const char *output_name(ppl_output_kind o)
{
    return o == PPL_OUT_I420 ? "I420" : o == PPL_OUT_RGB24 ? "RGB24" : o == PPL_OUT_YUYV ? "YUYV" : "UYVY";
}

std::string describe(const Row &r)
{
    std::ostringstream s;
    s << output_name(r.output) << " quality " << r.quality << " " << r.width << "x" << r.height << " decimation "
      << r.decimation << (r.h_mirror ? " h_mirror" : "") << (r.v_mirror ? " v_mirror" : "") << " "
      << bayertest::name_of(r.controls) << " seed " << r.seed;
    return s.str();
}

void PrintTo(const Row &r, std::ostream *os)
{
    *os << describe(r);
}

// An odd output height cannot be I420: those rows expect a refusal.
bool refused(const Row &r)
{
    return r.output == PPL_OUT_I420 && r.decimation == 1 && (r.height / 2) % 2 != 0;
}

// The model's picture of the row's output.
bayer_oracle::Picture model_picture(const Row &r, const std::vector<uint8_t> &raw, const bayer_oracle::Controls &c)
{
    switch (r.output) {
    case PPL_OUT_RGB24:
        return bayer_oracle::rgb(raw, r.width, r.height, c, r.quality, r.decimation, r.h_mirror, r.v_mirror);
    case PPL_OUT_UYVY:
    case PPL_OUT_YUYV:
        return bayer_oracle::packed_yuv(raw, r.width, r.height, c, r.quality,
                                        r.output == PPL_OUT_UYVY ? bayer_oracle::Packed::UYVY
                                                                 : bayer_oracle::Packed::YUYV,
                                        r.decimation, r.h_mirror, r.v_mirror);
    default:
        return bayer_oracle::i420(raw, r.width, r.height, c, r.quality, r.decimation, r.h_mirror, r.v_mirror);
    }
}

// "byte i (line y, byte x): a vs b" of the first difference of two packed or
// RGB pictures of `line_bytes` a line, or "".
std::string first_packed_difference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, size_t line_bytes)
{
    if (a.size() != b.size())
        return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) {
            std::ostringstream s;
            s << "memory line " << i / line_bytes << " byte " << i % line_bytes << ": " << int(a[i]) << " vs "
              << int(b[i]);
            return s.str();
        }
    return "";
}

// One set's runs of the row: the picture, corrected source and statistics.
struct SetRun {
    bayertest::Run run;
    bayer_oracle::Statistics stats;
};

SetRun run_row(ppl_context *ctx, const Row &r, int set, const std::vector<uint8_t> &raw,
               const std::vector<uint8_t> *prefill, size_t offset)
{
    SetRun s;
    if (r.output == PPL_OUT_I420) {
        s.run = bayertest::run_set(ctx, set, raw, prefill, offset);
        s.stats = bayertest::statistics_of(ctx);
        return s;
    }
    // Over the model's bytes changed (the large frames), or twice over 0x00
    // and 0xFF: a byte left unwritten differs from the model in one of them.
    const std::vector<uint8_t> fills = prefill != nullptr ? std::vector<uint8_t>{0xA5} : std::vector<uint8_t>{0x00, 0xFF};
    for (uint8_t fill : fills) {
        const bayertest::Out o = bayertest::run_output(ctx, r.output, set, raw, fill, set == 0 ? 0 : offset);
        if (fill == fills.front()) {
            s.run.result = o.result;
            s.run.planes = o.picture;
            s.run.corrected = o.corrected;
            s.stats = o.stats;
        } else {
            s.run.fully_written = o.picture == s.run.planes;
        }
        s.run.set_ran = s.run.set_ran && o.set_ran;
        s.run.canaries_intact = s.run.canaries_intact && o.canaries;
    }
    return s;
}

void configure(ppl_context *ctx, const Row &r, int32_t decimation, bool h_mirror, bool v_mirror)
{
    ASSERT_TRUE(ppl_new_frame_size(ctx, r.width, r.height));
    ASSERT_TRUE(ppl_set_decimation(ctx, decimation, 0, 0));
    ASSERT_TRUE(ppl_set_quality(ctx, r.quality));
    ASSERT_TRUE(ppl_set_h_mirror(ctx, h_mirror));
    ASSERT_TRUE(ppl_set_v_mirror(ctx, v_mirror));
    bayertest::apply(ctx, r.controls, r.seed);
}

// The half-size I420 picture of a staged quality against the full-size one
// of the same frame, without the model: luma (x, y) is full-size luma
// (2x, 2y), and chroma (x, y) that of pixel (4x, 4y + 2), the B-G line of the
// odd pair, which the full-size chroma planes hold at (2x, 2y + 1).
void expect_half_of_full(const Row &r, const std::vector<uint8_t> &raw, const std::vector<uint8_t> &half)
{
    bayertest::Context ctx;
    configure(ctx, r, 0, false, false);
    const bayertest::Run full = bayertest::run_set(ctx, 2, raw);
    ASSERT_TRUE(full.result);
    const int32_t W = r.width, H = r.height, ow = W / 2, oh = H / 2;
    auto placed = [&](const uint8_t *plane, int32_t w, int32_t h, int32_t x, int32_t y) {
        return plane[static_cast<size_t>(r.v_mirror ? h - 1 - y : y) * w + (r.h_mirror ? w - 1 - x : x)];
    };
    for (int32_t y = 0; y < oh; ++y)
        for (int32_t x = 0; x < ow; ++x)
            ASSERT_EQ(placed(half.data(), ow, oh, x, y), full.planes[static_cast<size_t>(2 * y) * W + 2 * x])
                << "half-size luma (" << x << ", " << y << ")";
    for (int32_t plane = 0; plane < 2; ++plane) {
        const uint8_t *h = half.data() + ow * oh + plane * (ow * oh / 4);
        const uint8_t *f = full.planes.data() + W * H + plane * (W * H / 4);
        for (int32_t y = 0; y < oh / 2; ++y)
            for (int32_t x = 0; x < ow / 2; ++x)
                ASSERT_EQ(placed(h, ow / 2, oh / 2, x, y), f[static_cast<size_t>(2 * y + 1) * (W / 2) + 2 * x])
                    << (plane == 0 ? "U" : "V") << " of half-size chroma (" << x << ", " << y << ")";
    }
}

void check_row(const Row &r)
{
    SCOPED_TRACE(describe(r));
    bayertest::Context ctx;
    configure(ctx, r, r.decimation, r.h_mirror, r.v_mirror);
    const std::vector<uint8_t> raw = bayertest::random_frame(r.width, r.height, r.seed);
    if (refused(r)) {
        const auto run = bayertest::run_set(ctx, 2, raw);
        EXPECT_FALSE(run.result);
        EXPECT_EQ(run.corrected, raw);
        return;
    }
    const bayer_oracle::Controls model = bayertest::model_controls(ctx);
    const bayer_oracle::Picture want = model_picture(r, raw, model);
    ASSERT_FALSE(want.planes.empty()) << "the model has no such picture";
    std::vector<uint8_t> prefill = want.planes;
    for (uint8_t &b : prefill)
        b ^= 0xA5;
    const int32_t ow = r.decimation == 0 ? r.width : r.decimation == 1 ? r.width / 2 : 2 * r.width;
    const int32_t oh = r.decimation == 0 ? r.height : r.decimation == 1 ? r.height / 2 : 2 * r.height;
    const size_t line_bytes = static_cast<size_t>(ow) * (r.output == PPL_OUT_RGB24 ? 3 : 2);
    std::vector<uint8_t> picture; // the 16-byte set's
    for (int set : {0, 1, 2}) {
        const int block = set == 2 ? 16 : 8;
        const bayer_oracle::Statistics stats = bayer_oracle::statistics(raw, r.width, r.height, model, r.quality, block);
        for (size_t offset : r.single_fill ? std::vector<size_t>{0} : std::vector<size_t>{0, 1}) {
            const std::string where = std::string(bayertest::set_name(set)) + " at offset " + std::to_string(offset);
            const SetRun s = run_row(ctx, r, set, raw, r.single_fill ? &prefill : nullptr, offset);
            const bayertest::Run &run = s.run;
            ASSERT_TRUE(run.result) << where;
            EXPECT_TRUE(run.set_ran) << where;
            EXPECT_TRUE(run.canaries_intact) << where << ": wrote outside its buffers";
            EXPECT_TRUE(run.fully_written) << where << ": left output bytes unwritten";
            ASSERT_TRUE(run.planes == want.planes)
                << where << ": "
                << (r.output == PPL_OUT_I420 ? bayertest::first_difference(want.planes, run.planes, ow, oh)
                                             : first_packed_difference(want.planes, run.planes, line_bytes));
            ASSERT_TRUE(run.corrected == want.corrected) << where << ": the corrected source";
            bayertest::expect_same_statistics(stats, s.stats, where);
            picture = run.planes;
        }
    }
    if (r.output == PPL_OUT_I420 && r.decimation == 1 && r.quality != 3 && r.quality != 13)
        expect_half_of_full(r, raw, picture);
}

// The outputs beside I420 and the decimations each takes, by quality.
struct Kind {
    ppl_output_kind output;
    int32_t quality;
    std::vector<int32_t> decimations;
};
const std::vector<Kind> &kinds()
{
    static const std::vector<Kind> k{
        {PPL_OUT_RGB24, 0, {-1, 0, 1}},
        {PPL_OUT_UYVY, 0, {0, 1}},
        {PPL_OUT_YUYV, 0, {0, 1}},
        // qualities 10 and 11
        {PPL_OUT_I420, 10, {0, 1}},
        {PPL_OUT_I420, 11, {0, 1}},
        {PPL_OUT_UYVY, 10, {0, 1}},
        {PPL_OUT_UYVY, 11, {0, 1}},
        {PPL_OUT_RGB24, 10, {-1, 0, 1}},
        {PPL_OUT_RGB24, 11, {-1, 0, 1}},
        // qualities 3 and 13
        {PPL_OUT_I420, 3, {-1, 0, 1}},
        {PPL_OUT_RGB24, 3, {-1, 0, 1}},
        {PPL_OUT_UYVY, 3, {0, 1}},
        {PPL_OUT_YUYV, 3, {0, 1}},
        {PPL_OUT_I420, 13, {0, 1}},
        {PPL_OUT_RGB24, 13, {0, 1}},
        // qualities 2 and 12 (YUYV is UYVY's writer in the other byte order:
        // its rows are quality 0's here and the whole lines' test's)
        {PPL_OUT_I420, 2, {0, 1}},
        {PPL_OUT_RGB24, 2, {-1, 0, 1}},
        {PPL_OUT_UYVY, 2, {0, 1}},
        {PPL_OUT_I420, 12, {0, 1}},
        {PPL_OUT_RGB24, 12, {-1, 0, 1}},
        {PPL_OUT_UYVY, 12, {0, 1}},
    };
    return k;
}

std::vector<Row> grid_rows()
{
    std::vector<Row> rows;
    uint32_t seed = 1;
    for (int32_t w : {128, 144, 160, 176})
        for (int32_t h : {12, 14, 16, 22})
            for (int32_t d : {0, 1})
                for (int m = 0; m < 4; ++m)
                    for (Controls c : {Controls::Defaults, Controls::Random, Controls::Corners})
                        rows.push_back({w, h, d, (m & 1) != 0, (m & 2) != 0, c, seed++, false});
    // The other outputs: every decimation and mirror, the control sets in turn.
    for (const Kind &k : kinds())
        for (int32_t w : {128, 144, 160, 176})
            for (int32_t h : {12, 14, 22})
                for (int32_t d : k.decimations)
                    for (int m = 0; m < 4; ++m, ++seed)
                        rows.push_back({w, h, d, (m & 1) != 0, (m & 2) != 0, static_cast<Controls>(seed % 3), seed,
                                        false, k.output, k.quality});
    // Strong sensor matrices (coefficients past the 16-bit forms) on every
    // output and quality with a sloped matrix, I420's quality 0 among them
    // (qualities 3 and 13 have fixed ones): each width and decimation, the
    // mirrors in turn.
    std::vector<Kind> strong = kinds();
    strong.push_back({PPL_OUT_I420, 0, {0, 1}});
    for (const Kind &k : strong) {
        if (k.quality == 3 || k.quality == 13)
            continue;
        for (int32_t w : {128, 144, 160, 176})
            for (int32_t d : k.decimations) {
                rows.push_back({w, 12, d, (seed & 1) != 0, (seed & 2) != 0, Controls::Strong, seed, false, k.output,
                                k.quality});
                ++seed;
            }
    }
    return rows;
}

std::vector<Row> sweep_rows()
{
    std::vector<Row> rows;
    uint32_t seed = 1000;
    for (int32_t w = 128; w <= 1280; w += 16)
        for (int32_t d : {0, 1})
            for (bool mirrored : {false, true})
                rows.push_back({w, 12, d, mirrored, mirrored, Controls::Random, seed++, false});
    // The other outputs: one row a width, decimations and mirrors in turn,
    // one run a set over the model's bytes changed (the grid moves the buffers).
    for (const Kind &k : kinds()) {
        size_t i = 0;
        for (int32_t w = 128; w <= 1280; w += 16, ++i, ++seed)
            rows.push_back({w, 12, k.decimations[i % k.decimations.size()], (i / 2) % 2 != 0, (i / 4) % 2 != 0,
                            Controls::Random, seed, true, k.output, k.quality});
    }
    // Qualities 3 and 13: lines of whole 32-pixel steps (480) and of an odd
    // number of 16-pixel blocks (720), both decimations, unmirrored and with
    // both mirrors.
    for (const Kind &k : kinds())
        if (k.quality == 3 || k.quality == 13)
            for (int32_t w : {480, 720})
                for (int32_t d : {0, 1})
                    for (bool m : {false, true})
                        rows.push_back({w, 12, d, m, m, Controls::Random, seed++, true, k.output, k.quality});
    return rows;
}

std::vector<Row> frame_rows()
{
    std::vector<Row> rows{{128, 500, 0, false, false, Controls::Random, 7, true}};
    for (const Kind &k : kinds())
        rows.push_back({128, 500, k.decimations.front(), true, false, Controls::Random, 11, true, k.output, k.quality});
    if (!bayertest::sanitized_build()) {
        rows.push_back({640, 480, 0, false, false, Controls::Random, 8, true});
        rows.push_back({720, 576, 0, false, false, Controls::Random, 9, true});
        rows.push_back({1280, 1024, 0, false, false, Controls::Random, 10, true});
        rows.push_back({720, 576, -1, true, true, Controls::Random, 12, true, PPL_OUT_RGB24, 0});
        rows.push_back({1280, 1024, 0, false, true, Controls::Random, 13, true, PPL_OUT_RGB24, 0});
        rows.push_back({1280, 1024, 0, true, false, Controls::Random, 14, true, PPL_OUT_UYVY, 0});
        rows.push_back({640, 480, 1, false, true, Controls::Random, 15, true, PPL_OUT_YUYV, 0});
        // qualities 3 and 13
        rows.push_back({1280, 1024, 0, false, false, Controls::Random, 16, true, PPL_OUT_I420, 3});
        rows.push_back({720, 576, -1, true, true, Controls::Random, 17, true, PPL_OUT_RGB24, 3});
        rows.push_back({640, 480, 1, true, false, Controls::Random, 18, true, PPL_OUT_RGB24, 13});
    }
    // Qualities 10 and 11: packed 2:1 with an odd count of 16-pixel blocks
    // (whole lines on both sets), one whole frame each in the default build.
    for (int32_t w : {144, 176, 720})
        for (int32_t q : {10, 11})
            rows.push_back({w, 12, 1, true, false, Controls::Corners, static_cast<uint32_t>(w + q), true, PPL_OUT_UYVY,
                            q});
    if (!bayertest::sanitized_build()) {
        rows.push_back({1280, 1024, 0, true, false, Controls::Random, 16, true, PPL_OUT_I420, 10});
        rows.push_back({1280, 1024, 1, false, true, Controls::Random, 17, true, PPL_OUT_UYVY, 11});
    }
    return rows;
}

class BayerGrid : public testing::TestWithParam<Row> {};
TEST_P(BayerGrid, SetsEqualTheModel)
{
    check_row(GetParam());
}
INSTANTIATE_TEST_SUITE_P(Small, BayerGrid, testing::ValuesIn(grid_rows()));

class BayerSweep : public testing::TestWithParam<Row> {};
TEST_P(BayerSweep, SetsEqualTheModel)
{
    check_row(GetParam());
}
INSTANTIATE_TEST_SUITE_P(Widths, BayerSweep, testing::ValuesIn(sweep_rows()));

class BayerFrames : public testing::TestWithParam<Row> {};
TEST_P(BayerFrames, SetsEqualTheModel)
{
    check_row(GetParam());
}
INSTANTIATE_TEST_SUITE_P(Whole, BayerFrames, testing::ValuesIn(frame_rows()));

// ---- RGB32 ----------------------------------------------------------------------------------------

// RGB32 is RGB24 with a 0 byte after every pixel: over the sizes of the
// table, every processed quality at 1:1 and 2:1, each mirror and set (and
// the reference on the small frames) with non-neutral controls, the RGB32
// picture is the RGB24 one of the same context widened, the corrected
// source and the statistics are RGB24's. Each conversion starts from the raw
// frame; the RGB32 output is written twice, over 0x00 and 0xFF, into a
// guarded buffer, so an unwritten byte or one outside shows.
struct Rgb32Row {
    int32_t width, height, quality;
    std::vector<int32_t> decimations;
    std::vector<int> mirrors; // bit 0 h_mirror, bit 1 v_mirror
    Controls controls;
    uint32_t seed;
    std::vector<int> sets;
};

void PrintTo(const Rgb32Row &r, std::ostream *os)
{
    *os << "quality " << r.quality << " " << r.width << "x" << r.height << " " << bayertest::name_of(r.controls)
        << " seed " << r.seed;
}

std::vector<uint8_t> widened(const std::vector<uint8_t> &rgb24)
{
    std::vector<uint8_t> out;
    out.reserve(rgb24.size() / 3 * 4);
    for (size_t i = 0; i < rgb24.size(); i += 3)
        out.insert(out.end(), {rgb24[i], rgb24[i + 1], rgb24[i + 2], 0});
    return out;
}

void check_rgb32(const Rgb32Row &r)
{
    const std::vector<uint8_t> raw = bayertest::random_frame(r.width, r.height, r.seed);
    for (int32_t d : r.decimations)
        for (int m : r.mirrors) {
            bayertest::Context ctx;
            bayertest::configure(ctx, {r.width, r.height, d, r.controls, r.seed, r.quality}, d, (m & 1) != 0,
                                 (m & 2) != 0);
            for (int set : r.sets) {
                SCOPED_TRACE("decimation " + std::to_string(d) + " mirrors " + std::to_string(m) + " " +
                             bayertest::set_name(set));
                const bayertest::Out rgb24 = bayertest::run_output(ctx, PPL_OUT_RGB24, set, raw);
                ASSERT_TRUE(rgb24.result);
                const std::vector<uint8_t> want = widened(rgb24.picture);
                for (uint8_t fill : {0x00, 0xFF}) {
                    const bayertest::Out o = bayertest::run_output(ctx, PPL_OUT_RGB32, set, raw, fill, fill & 1);
                    ASSERT_TRUE(o.result);
                    EXPECT_TRUE(o.set_ran);
                    EXPECT_TRUE(o.canaries) << "wrote outside its buffers";
                    ASSERT_TRUE(o.picture == want)
                        << "fill " << int(fill) << ": "
                        << first_packed_difference(want, o.picture, 4 * static_cast<size_t>(ctx->out_width));
                    ASSERT_TRUE(o.corrected == rgb24.corrected) << "the corrected source";
                    bayertest::expect_same_statistics(rgb24.stats, o.stats, "RGB32 vs RGB24");
                }
            }
        }
}

const int32_t kRgb32Qualities[] = {0, 1, 2, 3, 10, 11, 12};

std::vector<Rgb32Row> rgb32_rows()
{
    std::vector<Rgb32Row> rows;
    uint32_t seed = 4300;
    const std::vector<int> all_mirrors{0, 1, 2, 3}, all_sets{0, 1, 2}, vector_sets{1, 2};
    auto controls = [](uint32_t s) { return s % 2 ? Controls::Random : Controls::Corners; };
    // The grid: every size, decimation, mirror and set.
    for (int32_t q : kRgb32Qualities)
        for (int32_t w : {128, 144, 160, 176})
            for (int32_t h : {12, 14, 22}) {
                rows.push_back({w, h, q, {0, 1}, all_mirrors, controls(seed), seed, all_sets});
                ++seed;
            }
    // The sweep: every width and quality on the vector sets, the decimation
    // and mirrors in turn.
    size_t i = 0;
    for (int32_t q : kRgb32Qualities)
        for (int32_t w = 128; w <= 1280; w += 16, ++i, ++seed)
            rows.push_back({w, 12, q, {static_cast<int32_t>(i % 2)}, {static_cast<int>((i / 2) % 4)}, Controls::Random,
                            seed, vector_sets});
    // Quality 3 at lines of whole 32-pixel steps (480) and of an odd count of
    // 16-pixel blocks (720), unmirrored and with both mirrors; quality 12 at
    // the widest lines.
    for (int32_t w : {480, 720})
        rows.push_back({w, 12, 3, {0, 1}, {0, 3}, Controls::Random, seed++, vector_sets});
    rows.push_back({1280, 12, 12, {0, 1}, all_mirrors, Controls::Random, seed++, vector_sets});
    if (!bayertest::sanitized_build()) {
        rows.push_back({720, 576, 3, {0}, {3}, Controls::Random, seed++, vector_sets});
        rows.push_back({720, 480, 3, {1}, {0, 3}, Controls::Random, seed++, vector_sets});
        rows.push_back({1280, 1024, 12, {0}, {0}, Controls::Random, seed++, vector_sets});
    }
    return rows;
}

class BayerRgb32 : public testing::TestWithParam<Rgb32Row> {};
TEST_P(BayerRgb32, IsRgb24WithAZeroByte)
{
    check_rgb32(GetParam());
}
INSTANTIATE_TEST_SUITE_P(SizeTable, BayerRgb32, testing::ValuesIn(rgb32_rows()));

} // namespace
