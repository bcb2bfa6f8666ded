// Parity of the deinterlacer's implementations: for every accepted size pair
// whose input is interlaced video and every front end, the 8-byte set, the
// 16-byte set and the reference write the same bytes, on buffers that end at
// an inaccessible page, and nothing outside the output frame. Every pair runs
// at a small height with its own mode and black lines, and every width over a
// range at every mode; a few pairs run at their full size too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "intl_fixture.h"

namespace {

using orvtest::ConversionInput;
using orvtest::ConversionResult;
using orvtest::IntlTest;
using orvtest::intl_conversion;
using orvtest::intl_conversions;
using orvtest::intl_fields_buffers;

struct size_pair {
    int32_t in_width;
    uint32_t in_height;
    int32_t out_width;
    uint32_t out_height;
};

// The accepted pairs of interlaced input, the open-ended output heights at
// their least, one line more, even and odd black totals and a tall frame.
std::vector<size_pair> size_pairs()
{
    std::vector<size_pair> pairs = {
        {320, 240, 320, 240}, {320, 240, 160, 120}, {480, 480, 480, 480}, {480, 480, 480, 576},
        {480, 576, 480, 576}, {640, 480, 640, 480}, {640, 480, 320, 240}, {640, 480, 160, 120},
        {640, 480, 1280, 960}, {1280, 1024, 1280, 1024},
    };
    for (int32_t w : {704, 720})
        for (uint32_t h : {480u, 576u})
            for (uint32_t extra : {0u, 1u, 2u, 3u, 96u, 98u})
                pairs.push_back({w, h, w, h + extra});
    for (uint32_t h : {480u, 576u}) {
        for (uint32_t extra : {0u, 1u, 2u, 48u, 49u})
            pairs.push_back({704, h, 352, h / 2 + extra});
        for (uint32_t extra : {0u, 1u, 2u, 4u, 5u, 24u})
            pairs.push_back({704, h, 176, h / 4 + extra});
    }
    return pairs;
}

// The pairs that also run at their full size: the common capture size, and
// line and pixel doubling to the widest output.
const size_pair kFullSizePairs[] = {{720, 576, 720, 576}, {640, 480, 1280, 960}};

// Input lines at a small height (a multiple of 4, so that every mode takes
// whole line pairs of it, as of the full heights).
constexpr int32_t kSmallHeight = 16;

class IntlParityTest : public IntlTest {
protected:
    // Runs all three sets of every front end on the context's geometry (each
    // set on fields and output of its alignment) and compares; returns the
    // reference's results in the order of intl_conversions().
    std::vector<ConversionResult> sets_agree(uint32_t seed, bool still, int32_t threshold)
    {
        std::vector<ConversionResult> refs;
        EXPECT_TRUE(ppl_set_intl_3T_threshold(ctx, threshold));
        intl_fields_buffers fields(ctx->in_width, ctx->in_height, 0);
        orvtest::fill_fields(fields, seed, still);
        if (near_still_spread > 0) {
            std::mt19937 rng(seed);
            std::uniform_int_distribution<int> change(-near_still_spread, near_still_spread);
            for (size_t i = 0; i < fields.bytes; ++i)
                fields.f0[i] = static_cast<uint8_t>(std::clamp(fields.f2[i] + change(rng), 0, 255));
        }
        ConversionInput aligned[3];
        for (int s : orvtest::kSets)
            aligned[s] = orvtest::copy_input(fields.input, orvtest::set_offset(s));
        for (const intl_conversion &c : intl_conversions()) {
            char where[160];
            std::snprintf(where, sizeof where, "%s %dx%d -> %dx%d mode %d threshold %d", c.name, ctx->in_width,
                          ctx->in_height, ctx->out_width, ctx->out_height, ctx->decimation, threshold);
            SCOPED_TRACE(where);
            ConversionResult r[3];
            for (int s : orvtest::kSets)
                r[s] = orvtest::run_front_end(orvtest::front_end_of(c.desc(), s), ctx, c.desc(), aligned[s],
                                              orvtest::set_offset(s));
            const orvtest::ConversionSetup setup(c.conv, ctx->in_width, static_cast<uint32_t>(ctx->in_height),
                                                 ctx->out_width, static_cast<uint32_t>(ctx->out_height));
            EXPECT_TRUE(r[0].canaries_intact && r[1].canaries_intact && r[2].canaries_intact);
            for (int s : {1, 2}) {
                EXPECT_EQ(r[s].result, r[0].result) << orvtest::set_name(s);
                EXPECT_TRUE(r[s].out == r[0].out)
                    << orvtest::set_name(s) << ": " << orvtest::first_difference(setup, r[s].out, r[0].out);
            }
            refs.push_back(std::move(r[0]));
        }
        return refs;
    }

    // When above 0, f0 differs from f2 by at most this much in every byte, so
    // that the motion measure of most pixels is small.
    int near_still_spread = 0;

    // What exists is converted; only the conversions the library lacks refuse.
    void check_all(uint32_t seed, bool still, int32_t threshold)
    {
        const std::vector<ConversionResult> refs = sets_agree(seed, still, threshold);
        for (size_t i = 0; i < refs.size(); ++i) {
            const intl_conversion &c = intl_conversions()[i];
            const bool exists = orvtest::intl_exists(c, ctx->decimation);
            EXPECT_EQ(refs[i].result, exists ? TRUE : FALSE) << c.name;
            EXPECT_EQ(refs[i].n_frame_delta, exists ? 1 : 0) << c.name;
        }
    }

    // Converted where the kernels have a step for the width, refused (nothing
    // written, the frame not counted) where not.
    void check_refusals_write_nothing(uint32_t seed)
    {
        const std::vector<ConversionResult> refs = sets_agree(seed, true, 50);
        for (size_t i = 0; i < refs.size(); ++i)
            if (!refs[i].result) {
                EXPECT_EQ(refs[i].n_frame_delta, 0) << intl_conversions()[i].name;
                EXPECT_TRUE(refs[i].untouched) << intl_conversions()[i].name;
            }
    }
};

// One case a size pair, so that the pairs spread over the test shards.
class IntlParityPairs : public IntlParityTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(IntlParityPairs, EveryOutputAtASmallHeight)
{
    const size_t i = GetParam();
    const size_pair p = size_pairs()[i];
    // The pair's mode and black lines, on an input of a few lines.
    ASSERT_TRUE(ppl_new_frame_sizes(ctx, p.in_width, p.in_height, p.out_width, p.out_height))
        << p.in_width << "x" << p.in_height << " -> " << p.out_width << "x" << p.out_height;
    ASSERT_TRUE(ppl_new_frame_size(ctx, p.in_width, kSmallHeight));
    const auto seed = static_cast<uint32_t>(1 + 2 * i);
    check_all(seed, false, 50);
    check_all(seed + 1, true, 50);
}

INSTANTIATE_TEST_SUITE_P(EveryAcceptedSizePair, IntlParityPairs, ::testing::Range<size_t>(0, size_pairs().size()),
                         [](const ::testing::TestParamInfo<size_t> &pair_info) {
                             const size_pair p = size_pairs()[pair_info.param];
                             return std::to_string(p.in_width) + "x" + std::to_string(p.in_height) + "_to_" +
                                    std::to_string(p.out_width) + "x" + std::to_string(p.out_height);
                         });

class IntlParityFullSize : public IntlParityTest, public ::testing::WithParamInterface<size_pair> {};

TEST_P(IntlParityFullSize, EveryOutput)
{
    const size_pair p = GetParam();
    ASSERT_TRUE(ppl_new_frame_sizes(ctx, p.in_width, p.in_height, p.out_width, p.out_height));
    check_all(static_cast<uint32_t>(p.in_width), true, 50);
}

INSTANTIATE_TEST_SUITE_P(FullSizePairs, IntlParityFullSize, ::testing::ValuesIn(kFullSizePairs),
                         [](const ::testing::TestParamInfo<size_pair> &pair_info) {
                             const size_pair &p = pair_info.param;
                             return std::to_string(p.in_width) + "x" + std::to_string(p.in_height) + "_to_" +
                                    std::to_string(p.out_width) + "x" + std::to_string(p.out_height);
                         });

TEST_F(IntlParityTest, ThresholdsAtTheEndsOfTheirRange)
{
    ASSERT_TRUE(ppl_new_frame_size(ctx, 720, kSmallHeight));
    for (int32_t threshold : {0, 1, 765}) {
        check_all(100 + static_cast<uint32_t>(threshold), false, threshold);
        check_all(200 + static_cast<uint32_t>(threshold), true, threshold);
    }
}

// Small changes between f0 and f2 put the motion measure of most pixels near
// the small thresholds, odd and even: a pixel moves only above the threshold.
TEST_F(IntlParityTest, EverySmallThresholdOnSmallChanges)
{
    ASSERT_TRUE(ppl_new_frame_size(ctx, 720, kSmallHeight));
    near_still_spread = 5;
    for (int32_t threshold = 0; threshold <= 40; ++threshold)
        check_all(300 + static_cast<uint32_t>(threshold), false, threshold);
}

// Decimation modes set on sizes outside the table: converted where the kernels
// have a step for the width, refused (nothing written) where not; the three
// sets always agree. Heights are small but for a height that quartering does
// not divide.
TEST_F(IntlParityTest, DecimationsSetDirectly)
{
    struct geometry {
        int32_t w, h, mode, top, bottom;
    };
    const geometry cases[] = {
        {320, 16, 2, 1, 2},   {480, 16, 1, 3, 0},   {480, 16, 2, 0, 0},  {720, 16, 1, 0, 0},
        {720, 16, 2, 2, 2},   {720, 16, -1, 0, 0},  {704, 16, -1, 2, 3}, {1280, 16, 2, 0, 0},
        {1280, 16, 1, 0, 1},  {144, 250, 2, 0, 0},  {144, 250, 0, 1, 1},
    };
    uint32_t seed = 500;
    for (const geometry &g : cases) {
        ASSERT_TRUE(ppl_new_frame_size(ctx, g.w, g.h));
        ASSERT_TRUE(ppl_set_decimation(ctx, g.mode, g.top, g.bottom));
        check_refusals_write_nothing(seed++);
        ASSERT_TRUE(ppl_reset_decimation(ctx));
    }
}

// Every width from the least the frame size takes over a few widths of the
// quarter-size step, at every mode with black lines, at a small height: the
// blocks of every line kernel in every count, and the widths a mode has no
// step for refused.
TEST_F(IntlParityTest, EveryWidthAtEveryMode)
{
    uint32_t seed = 900;
    for (int32_t w = 128; w <= 448; w += 16)
        for (int32_t mode : {PPL_DECI_INTP_1_2, PPL_DECI_1_1, PPL_DECI_2_1, PPL_DECI_4_1}) {
            ASSERT_TRUE(ppl_new_frame_size(ctx, w, kSmallHeight));
            ASSERT_TRUE(ppl_set_decimation(ctx, mode, 1, 2));
            check_refusals_write_nothing(seed++);
            ASSERT_TRUE(ppl_reset_decimation(ctx));
        }
}

} // namespace
