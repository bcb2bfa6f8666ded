// Parity of the deinterlacer's implementations: for every accepted size pair
// whose input is interlaced video and every front end, the 8-byte set, the
// 16-byte set and the reference write the same bytes, on buffers that end at
// an inaccessible page, and nothing outside the output frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "intl_fixture.h"

namespace {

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

std::string describe(const size_pair &p, const intl_conversion &c, int32_t threshold)
{
    char s[160];
    std::snprintf(s, sizeof s, "%s %dx%u -> %dx%u threshold %d", c.name, p.in_width, p.in_height, p.out_width,
                  p.out_height, threshold);
    return s;
}

// The first differing byte, for a readable failure.
std::string first_difference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i]) {
            char s[96];
            std::snprintf(s, sizeof s, "byte %zu: %u vs %u", i, a[i], b[i]);
            return s;
        }
    return a.size() == b.size() ? "none" : "sizes differ";
}

class IntlParityTest : public IntlTest {
protected:
    // Runs all three sets of every front end on this geometry and compares.
    void check_all(const size_pair &p, uint32_t seed, bool still, int32_t threshold)
    {
        ASSERT_TRUE(ppl_set_intl_3T_threshold(ctx, threshold));
        intl_fields_buffers fields(p.in_width, static_cast<int32_t>(p.in_height), 0);
        orvtest::fill_fields(fields, seed, still);
        for (const intl_conversion &c : intl_conversions()) {
            SCOPED_TRACE(describe(p, c, threshold));
            const auto ref = run(c, 0, fields);
            const auto mmx = run(c, 1, fields);
            const auto sse2 = run(c, 2, fields);
            EXPECT_TRUE(ref.canaries_intact && mmx.canaries_intact && sse2.canaries_intact);
            EXPECT_EQ(mmx.result, ref.result);
            EXPECT_EQ(sse2.result, ref.result);
            EXPECT_TRUE(mmx.out == ref.out) << "8-byte set: " << first_difference(mmx.out, ref.out);
            EXPECT_TRUE(sse2.out == ref.out) << "16-byte set: " << first_difference(sse2.out, ref.out);
            // What exists is converted; only the documented gaps refuse.
            const bool exists = !(c.cross() && !c.motion) && !(ctx->decimation == -1 && (c.cross() || !c.motion));
            EXPECT_EQ(ref.result, exists ? TRUE : FALSE);
            EXPECT_EQ(ref.n_frame_delta, exists ? 1 : 0);
        }
    }
};

// One case a size pair, so that the pairs spread over the test shards.
class IntlParityPairs : public IntlParityTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(IntlParityPairs, EveryOutput)
{
    const size_t i = GetParam();
    const size_pair p = size_pairs()[i];
    ASSERT_TRUE(ppl_new_frame_sizes(ctx, p.in_width, p.in_height, p.out_width, p.out_height))
        << p.in_width << "x" << p.in_height << " -> " << p.out_width << "x" << p.out_height;
    const auto seed = static_cast<uint32_t>(1 + 2 * i);
    check_all(p, seed, false, 50);
    check_all(p, seed + 1, true, 50);
}

INSTANTIATE_TEST_SUITE_P(EveryAcceptedSizePair, IntlParityPairs, ::testing::Range<size_t>(0, size_pairs().size()),
                         [](const ::testing::TestParamInfo<size_t> &pair_info) {
                             const size_pair p = size_pairs()[pair_info.param];
                             return std::to_string(p.in_width) + "x" + std::to_string(p.in_height) + "_to_" +
                                    std::to_string(p.out_width) + "x" + std::to_string(p.out_height);
                         });

TEST_F(IntlParityTest, ThresholdsAtTheEndsOfTheirRange)
{
    const size_pair p{720, 480, 720, 480};
    ASSERT_TRUE(ppl_new_frame_sizes(ctx, p.in_width, p.in_height, p.out_width, p.out_height));
    for (int32_t threshold : {0, 1, 765}) {
        check_all(p, 100 + static_cast<uint32_t>(threshold), false, threshold);
        check_all(p, 200 + static_cast<uint32_t>(threshold), true, threshold);
    }
}

// Decimation modes set on sizes outside the table: converted where the kernels
// have a step for the width, refused (nothing written) where not; the three
// sets always agree.
TEST_F(IntlParityTest, DecimationsSetDirectly)
{
    struct geometry {
        int32_t w, h, mode, top, bottom;
    };
    const geometry cases[] = {
        {320, 240, 2, 1, 2},  {480, 480, 1, 3, 0},   {480, 480, 2, 0, 0},  {720, 576, 1, 0, 0},
        {720, 576, 2, 2, 2},  {720, 480, -1, 0, 0},  {704, 576, -1, 2, 3}, {1280, 1024, 2, 0, 0},
        {1280, 1024, 1, 0, 1}, {144, 250, 2, 0, 0},  {144, 250, 0, 1, 1},
    };
    uint32_t seed = 500;
    for (const geometry &g : cases) {
        ASSERT_TRUE(ppl_new_frame_size(ctx, g.w, g.h));
        ASSERT_TRUE(ppl_set_decimation(ctx, g.mode, g.top, g.bottom));
        const size_pair p{g.w, static_cast<uint32_t>(g.h), ctx->out_width, static_cast<uint32_t>(ctx->out_height)};
        SCOPED_TRACE(g.mode);
        ASSERT_TRUE(ppl_set_intl_3T_threshold(ctx, 50));
        intl_fields_buffers fields(p.in_width, g.h, 0);
        orvtest::fill_fields(fields, seed++, true);
        for (const intl_conversion &c : intl_conversions()) {
            SCOPED_TRACE(describe(p, c, 50));
            const auto ref = run(c, 0, fields);
            const auto mmx = run(c, 1, fields);
            const auto sse2 = run(c, 2, fields);
            EXPECT_TRUE(ref.canaries_intact && mmx.canaries_intact && sse2.canaries_intact);
            EXPECT_EQ(mmx.result, ref.result);
            EXPECT_EQ(sse2.result, ref.result);
            EXPECT_TRUE(mmx.out == ref.out) << first_difference(mmx.out, ref.out);
            EXPECT_TRUE(sse2.out == ref.out) << first_difference(sse2.out, ref.out);
            if (!ref.result) {
                EXPECT_EQ(ref.n_frame_delta, 0);
                EXPECT_TRUE(ref.untouched);
            }
        }
        ASSERT_TRUE(ppl_reset_decimation(ctx));
    }
}

} // namespace
