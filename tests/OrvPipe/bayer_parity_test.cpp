// The shared size table of the Bayer conversions: every row converted by the
// reference and both kernel sets and held against the whole-frame model,
// byte for byte (the picture, the corrected source, each set's statistics),
// in guarded buffers. Later outputs and qualities add rows, never sizes.
#include <gtest/gtest.h>

#include <sstream>

#include "bayer_fixture.h"

namespace {

using bayertest::Controls;

struct Row {
    int32_t width, height;
    int32_t decimation;
    bool h_mirror, v_mirror;
    Controls controls;
    uint32_t seed;
    bool single_fill; // one run over the model's bytes XOR 0xA5 (the large frames)
};

std::string describe(const Row &r)
{
    std::ostringstream s;
    s << r.width << "x" << r.height << " decimation " << r.decimation << (r.h_mirror ? " h_mirror" : "")
      << (r.v_mirror ? " v_mirror" : "") << " " << bayertest::name_of(r.controls) << " seed " << r.seed;
    return s.str();
}

void PrintTo(const Row &r, std::ostream *os)
{
    *os << describe(r);
}

// An odd output height cannot be I420: those rows expect a refusal.
bool refused(const Row &r)
{
    return r.decimation == 1 && (r.height / 2) % 2 != 0;
}

void check_row(const Row &r)
{
    SCOPED_TRACE(describe(r));
    bayertest::Context ctx;
    ASSERT_TRUE(ppl_new_frame_size(ctx, r.width, r.height));
    ASSERT_TRUE(ppl_set_decimation(ctx, r.decimation, 0, 0));
    ASSERT_TRUE(ppl_set_quality(ctx, 0));
    ASSERT_TRUE(ppl_set_h_mirror(ctx, r.h_mirror));
    ASSERT_TRUE(ppl_set_v_mirror(ctx, r.v_mirror));
    bayertest::apply(ctx, r.controls, r.seed);
    const std::vector<uint8_t> raw = bayertest::random_frame(r.width, r.height, r.seed);
    if (refused(r)) {
        const auto run = bayertest::run_set(ctx, 2, raw);
        EXPECT_FALSE(run.result);
        EXPECT_EQ(run.corrected, raw);
        return;
    }
    const bayer_oracle::Controls model = bayertest::model_controls(ctx);
    const bayer_oracle::Picture want =
        bayer_oracle::quality0_i420(raw, r.width, r.height, model, r.decimation, r.h_mirror, r.v_mirror);
    std::vector<uint8_t> prefill = want.planes;
    for (uint8_t &b : prefill)
        b ^= 0xA5;
    for (int set : {0, 1, 2}) {
        const int block = set == 2 ? 16 : 8;
        const bayer_oracle::Statistics stats = bayer_oracle::quality0_statistics(raw, r.width, r.height, model, block);
        for (size_t offset : r.single_fill ? std::vector<size_t>{0} : std::vector<size_t>{0, 1}) {
            const std::string where = std::string(bayertest::set_name(set)) + " at offset " + std::to_string(offset);
            const auto run = bayertest::run_set(ctx, set, raw, r.single_fill ? &prefill : nullptr, offset);
            ASSERT_TRUE(run.result) << where;
            EXPECT_TRUE(run.set_ran) << where;
            EXPECT_TRUE(run.canaries_intact) << where << ": wrote outside its buffers";
            EXPECT_TRUE(run.fully_written) << where << ": left output bytes unwritten";
            const int32_t ow = r.decimation == 0 ? r.width : r.width / 2;
            const int32_t oh = r.decimation == 0 ? r.height : r.height / 2;
            ASSERT_TRUE(run.planes == want.planes)
                << where << ": " << bayertest::first_difference(want.planes, run.planes, ow, oh);
            ASSERT_TRUE(run.corrected == want.corrected) << where << ": the corrected source";
            bayertest::expect_same_statistics(stats, bayertest::statistics_of(ctx), where);
        }
    }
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
    return rows;
}

std::vector<Row> frame_rows()
{
    std::vector<Row> rows{{128, 500, 0, false, false, Controls::Random, 7, true}};
    if (!bayertest::sanitized_build()) {
        rows.push_back({640, 480, 0, false, false, Controls::Random, 8, true});
        rows.push_back({720, 576, 0, false, false, Controls::Random, 9, true});
        rows.push_back({1280, 1024, 0, false, false, Controls::Random, 10, true});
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

} // namespace
