// Bayer to RGB32: the dispatcher's skipped, raw and refused frames, quality
// 3's channel sums past 16 bits, and the partner block of the first sample
// of a pair. That every processed picture is RGB24's with a 0 byte after
// each pixel, with RGB24's corrected source and statistics, is shown over
// the size table in bayer_parity_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "bayer/bayer_plan.h"
#include "bayer_fixture.h"
#include "bayer_outputs.h"
#include "guarded_buffer.h"

namespace {

using bayertest::Context;
using bayertest::Controls;
using bayertest::Out;

constexpr int32_t kProcessed[] = {0, 1, 2, 3, 10, 11, 12};

std::vector<uint8_t> numbered_frame(int32_t w, int32_t h)
{
    std::vector<uint8_t> raw(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < raw.size(); ++i)
        raw[i] = static_cast<uint8_t>(i * 7 + 1);
    return raw;
}

Out run_rgb32(ppl_context *ctx, int set, const std::vector<uint8_t> &raw, uint8_t fill = 0xEE)
{
    return bayertest::run_output(ctx, PPL_OUT_RGB32, set, raw, fill);
}

bool untouched(const Out &o, uint8_t fill = 0xEE)
{
    return o.picture == std::vector<uint8_t>(o.picture.size(), fill);
}

// The statistics of a frame that gathered none: every sum and mean zero.
void expect_zeroed(const bayer_oracle::Statistics &got)
{
    bayer_oracle::Statistics zero;
    zero.scale = got.scale;
    bayertest::expect_same_statistics(zero, got, "zeroed statistics");
}

// A context at 1:1 with non-neutral controls whose last frame, at `quality`,
// left non-zero statistics.
void after_a_processed_frame(ppl_context *ctx, int32_t w, int32_t h, int32_t quality, int set)
{
    bayertest::configure(ctx, {w, h, 0, Controls::Random, 71, quality}, 0, false, false);
    const Out first = run_rgb32(ctx, set, bayertest::random_frame(w, h, 72));
    ASSERT_TRUE(first.result);
    ASSERT_NE(first.stats.whole_frame[1], 0u) << "the first frame gathers statistics";
}

// ---- the dispatcher ----------------------------------------------------------------------------

// Qualities 5 to 8 and 13 (no grey RGB32 picture) are skips at every
// decimation, with black lines or without: TRUE, nothing written, the
// source kept, the frame counted, the scale kept and the statistics left
// zeroed.
TEST(Rgb32Dispatcher, SkippedFramesWriteNothing)
{
    constexpr int32_t W = 128, H = 12;
    const std::vector<uint8_t> raw = numbered_frame(W, H);
    for (int32_t quality : {5, 6, 7, 8, 13})
        for (int32_t d : {-1, 0, 1, 2})
            for (int set : {0, 1, 2}) {
                const int32_t black = set == 1 ? 2 : 0;
                SCOPED_TRACE("quality " + std::to_string(quality) + " decimation " + std::to_string(d) + " " +
                             bayertest::set_name(set) + " black lines " + std::to_string(black));
                Context ctx;
                after_a_processed_frame(ctx, W, H, 0, set);
                ASSERT_TRUE(ppl_set_quality(ctx, quality));
                ASSERT_TRUE(ppl_set_decimation(ctx, d, black, black));
                ASSERT_TRUE(ppl_set_h_mirror(ctx, 1));
                ASSERT_TRUE(ppl_set_v_mirror(ctx, 1));
                ctx->stats_scale = 77;
                const int32_t frames = ctx->n_frame;
                const Out o = run_rgb32(ctx, set, raw);
                EXPECT_EQ(o.result, TRUE);
                EXPECT_TRUE(o.canaries);
                EXPECT_TRUE(untouched(o)) << "nothing written";
                EXPECT_EQ(o.corrected, raw);
                EXPECT_EQ(ctx->n_frame, frames + 1);
                EXPECT_EQ(ctx->stats_scale, 77);
                expect_zeroed(o.stats);
            }
}

// Qualities 4, 9 and every code above 13: grey (v, v, v, 0) pixels, the
// first line in the last memory row whatever the mirrors; at 1:1 every
// sample, at 2:1 the even samples of the even lines, at 1:2 and 4:1
// nothing; the memory rows black lines add below the picture as they were.
// FALSE every time, the frame counted, the scale kept, the source as it
// came, the statistics zeroed.
TEST(Rgb32Dispatcher, RawFramesAreGreyBottomUp)
{
    constexpr int32_t W = 128, H = 12;
    const std::vector<uint8_t> raw = numbered_frame(W, H);
    for (int32_t quality : {4, 9, 14, 255})
        for (int32_t d : {-1, 0, 1, 2})
            for (int set : {0, 1, 2}) {
                const int32_t top = set == 1 ? 3 : 0, bottom = set == 1 ? 2 : 0;
                SCOPED_TRACE("quality " + std::to_string(quality) + " decimation " + std::to_string(d) + " " +
                             bayertest::set_name(set) + " black lines " + std::to_string(top + bottom));
                Context ctx;
                after_a_processed_frame(ctx, W, H, 3, set);
                ASSERT_TRUE(ppl_set_decimation(ctx, d, top, bottom));
                ctx->quality = quality; // 14 and 255 as a caller's stored value: the setter takes 0 .. 13
                ASSERT_TRUE(ppl_set_h_mirror(ctx, 1));
                ASSERT_TRUE(ppl_set_v_mirror(ctx, 1));
                ctx->stats_scale = 77;
                const int32_t frames = ctx->n_frame;
                const Out o = run_rgb32(ctx, set, raw);
                EXPECT_EQ(o.result, FALSE);
                EXPECT_TRUE(o.canaries);
                EXPECT_EQ(o.corrected, raw);
                EXPECT_EQ(ctx->n_frame, frames + 1);
                EXPECT_EQ(ctx->stats_scale, 77);
                expect_zeroed(o.stats);
                if (d != 0 && d != 1) {
                    EXPECT_TRUE(untouched(o)) << "nothing written";
                    continue;
                }
                const int32_t step = d == 0 ? 1 : 2, ow = W / step, lines = H / step, oh = lines + top + bottom;
                ASSERT_EQ(o.picture.size(), 4 * static_cast<size_t>(ow) * oh);
                for (int32_t line = 0; line < lines; ++line)
                    for (int32_t x = 0; x < ow; ++x) {
                        const uint8_t v = raw[static_cast<size_t>(step * line) * W + step * x];
                        const uint8_t *p = o.picture.data() + (static_cast<size_t>(oh - 1 - line) * ow + x) * 4;
                        ASSERT_TRUE(p[0] == v && p[1] == v && p[2] == v && p[3] == 0) << "line " << line << " pixel " << x;
                    }
                const std::vector<uint8_t> below(o.picture.begin(), o.picture.begin() + 4 * ow * (oh - lines));
                EXPECT_EQ(below, std::vector<uint8_t>(below.size(), 0xEE)) << "the rows below the picture";
            }
}

// A 640 x 480 raw frame at 2:1: 320 x 240 grey pixels, the first from
// sample 0 at the start of the last memory row.
TEST(Rgb32Dispatcher, RawHalfSizeFillsTheBuffer)
{
    constexpr int32_t W = 640, H = 480;
    const std::vector<uint8_t> raw = bayertest::random_frame(W, H, 5);
    for (int set : {1, 2}) {
        Context ctx;
        ASSERT_TRUE(ppl_new_frame_size(ctx, W, H));
        ASSERT_TRUE(ppl_set_decimation(ctx, 1, 0, 0));
        ASSERT_TRUE(ppl_set_quality(ctx, 4));
        const Out o = run_rgb32(ctx, set, raw, 0xEE);
        const Out o2 = run_rgb32(ctx, set, raw, 0x11);
        EXPECT_EQ(o.result, FALSE);
        EXPECT_TRUE(o.canaries && o2.canaries);
        ASSERT_EQ(o.picture.size(), 4u * 320 * 240);
        EXPECT_TRUE(o.picture == o2.picture) << "every byte written";
        const uint8_t *first = o.picture.data() + 4 * 320 * 239;
        EXPECT_EQ(first[0], raw[0]);
        EXPECT_EQ(first[1], raw[0]);
        EXPECT_EQ(first[2], raw[0]);
        EXPECT_EQ(first[3], 0);
        for (int32_t k = 0; k < 240; ++k)
            for (int32_t x = 0; x < 320; ++x)
                ASSERT_EQ(o.picture[(static_cast<size_t>(239 - k) * 320 + x) * 4 + 1], raw[2 * k * W + 2 * x])
                    << "memory row " << 239 - k << " pixel " << x;
    }
}

// The processed qualities at 1:2 and 4:1, through the dispatcher and the
// entries, after a frame that left statistics, with non-neutral controls:
// FALSE, and the output, the source, the statistics, the frame count and
// the stored decimation as they were.
TEST(Rgb32Dispatcher, ProcessedQualitiesRefuseHalfAndQuarter)
{
    constexpr int32_t W = 128, H = 12;
    const std::vector<uint8_t> raw = bayertest::random_frame(W, H, 9);
    for (int32_t quality : kProcessed)
        for (int set : {1, 2}) {
            SCOPED_TRACE("quality " + std::to_string(quality) + " " + bayertest::set_name(set));
            Context ctx;
            after_a_processed_frame(ctx, W, H, quality, set);
            const bayer_oracle::Statistics before = bayertest::statistics_of(ctx);
            const int32_t frames = ctx->n_frame;
            // Through the 1:2 entry: the stored decimation stays 0.
            {
                orvtest::GuardedBuffer src(raw.size(), 0), dst(4 * static_cast<size_t>(4 * W * H), 0, 0xEE);
                std::memcpy(src.data(), raw.data(), raw.size());
                EXPECT_FALSE(BaylorToRGB32MMX_intp_1_2(ctx, src.data(), dst.data(), W, H));
                EXPECT_EQ(ctx->decimation, 0);
                EXPECT_EQ(ctx->n_frame, frames);
                EXPECT_TRUE(std::equal(raw.begin(), raw.end(), src.data()));
                for (size_t i = 0; i < dst.size(); ++i)
                    ASSERT_EQ(dst[i], 0xEE) << "byte " << i;
                bayertest::expect_same_statistics(before, bayertest::statistics_of(ctx), "after the entry");
            }
            for (int32_t d : {-1, 2}) {
                SCOPED_TRACE("decimation " + std::to_string(d));
                ASSERT_TRUE(ppl_set_decimation(ctx, d, 0, 0));
                const Out o = run_rgb32(ctx, set, raw);
                EXPECT_FALSE(o.result);
                EXPECT_TRUE(o.canaries);
                EXPECT_TRUE(untouched(o)) << "nothing written";
                EXPECT_EQ(o.corrected, raw);
                EXPECT_EQ(ctx->n_frame, frames);
                bayertest::expect_same_statistics(before, o.stats, "the last frame's statistics");
            }
        }
}

// The 1:1 and 2:1 entries convert as the dispatcher does at their
// decimation, and store it.
TEST(Rgb32Dispatcher, EntriesConvertAtTheirDecimation)
{
    constexpr int32_t W = 144, H = 14;
    const std::vector<uint8_t> raw = bayertest::random_frame(W, H, 31);
    using Entry = BOOLEAN (*)(ppl_context *, uint8_t *, uint8_t *, int32_t, int32_t);
    const struct {
        Entry entry;
        int32_t decimation;
    } entries[] = {{BaylorToRGB32MMX, 0}, {BaylorToRGB32MMX_deci_2_1, 1}};
    for (int32_t quality : kProcessed)
        for (const auto &e : entries) {
            SCOPED_TRACE("quality " + std::to_string(quality) + " decimation " + std::to_string(e.decimation));
            Context ctx;
            bayertest::configure(ctx, {W, H, e.decimation, Controls::Random, 32, quality}, e.decimation, true, false);
            const Out want = run_rgb32(ctx, 2, raw);
            ASSERT_TRUE(want.result);
            ASSERT_TRUE(ppl_set_decimation(ctx, 1 - e.decimation, 0, 0));
            orvtest::GuardedBuffer src(raw.size(), 0), dst(want.picture.size(), 0, 0xEE);
            std::memcpy(src.data(), raw.data(), raw.size());
            ASSERT_TRUE(e.entry(ctx, src.data(), dst.data(), W, H));
            EXPECT_EQ(ctx->decimation, e.decimation);
            EXPECT_TRUE(src.canary_intact() && dst.canary_intact());
            EXPECT_TRUE(std::equal(want.picture.begin(), want.picture.end(), dst.data()));
            EXPECT_TRUE(std::equal(want.corrected.begin(), want.corrected.end(), src.data()));
        }
}

// ---- quality 3 ---------------------------------------------------------------------------------

// A red sum of 157 x 255 + 32 = 40067 is past 16 bits: exact, then clamped,
// it gives 255 (a 16-bit sum would read -25469 and give 0).
TEST(Rgb32Quality3, ChannelSumsPastSixteenBitsClamp)
{
    constexpr int32_t W = 128, H = 12;
    std::vector<uint8_t> raw(static_cast<size_t>(W) * H);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            raw[static_cast<size_t>(y) * W + x] = static_cast<uint8_t>(y % 2 ? (x % 2 ? 255 : 100) : (x % 2 ? 100 : 10));
    Context ctx;
    ASSERT_TRUE(ppl_new_frame_size(ctx, W, H));
    ASSERT_TRUE(ppl_set_quality(ctx, 3));
    uint8_t identity[256];
    for (int i = 0; i < 256; ++i)
        identity[i] = static_cast<uint8_t>(i);
    ASSERT_TRUE(ppl_copy_rgb_gamma_table(ctx, identity));
    int32_t m[18] = {};
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < 3; ++i)
            m[9 * k + 4 * i] = 256;
    ASSERT_TRUE(ppl_copy_sensor_matrix(ctx, m));
    ASSERT_EQ(ctx->mmx.offset_rgb.word(0), 32);
    // The words as the frame's sets hold them (no setter is run after this).
    ctx->mmx.fixed_rgb[0].fill_word(157);
    ctx->sse2.fixed_rgb[0].fill_word(157);
    for (int32_t d : {0, 1}) {
        ASSERT_TRUE(ppl_set_decimation(ctx, d, 0, 0));
        for (int set : {0, 1, 2}) {
            SCOPED_TRACE("decimation " + std::to_string(d) + " " + bayertest::set_name(set));
            const Out o = run_rgb32(ctx, set, raw);
            ASSERT_TRUE(o.result);
            for (size_t i = 0; i < o.picture.size(); i += 4) {
                ASSERT_EQ(o.picture[i + 2], 255) << "pixel " << i / 4;
                ASSERT_EQ(o.picture[i], 10) << "pixel " << i / 4;
                ASSERT_EQ(o.picture[i + 3], 0) << "pixel " << i / 4;
            }
        }
    }
}

// ---- statistics --------------------------------------------------------------------------------

// The first sample of every odd pair takes the block to its left, of this
// frame, as its partner: B - Gb = 0 in the first 48 columns and 40 beyond,
// held against the model; and two frames that differ only in the partner
// block of the first sample leave the next frame's statistics alike. On the
// 16-byte set (whose first-column step keeps the partner) and the 8-byte set.
TEST(Rgb32Statistics, TheFirstSampleTakesThisFramesPartner)
{
    constexpr int32_t W = 128, H = 24;
    std::vector<uint8_t> raw(static_cast<size_t>(W) * H, 100);
    for (int32_t y = 0; y < H; y += 2)
        for (int32_t x = 49; x < W; x += 2)
            raw[static_cast<size_t>(y) * W + x] = 60;
    const std::vector<uint8_t> second = bayertest::random_frame(W, H, 12);
    for (int32_t quality : {0, 1, 2, 10, 11, 12})
        for (int set : {2, 1}) {
            SCOPED_TRACE("quality " + std::to_string(quality) + " " + bayertest::set_name(set));
            const int32_t block = set == 2 ? 16 : 8;
            Context ctx;
            ASSERT_TRUE(ppl_new_frame_size(ctx, W, H));
            ASSERT_TRUE(ppl_set_quality(ctx, quality));
            const Out one = run_rgb32(ctx, set, raw);
            ASSERT_TRUE(one.result);
            const ppl_bayer_stats_row *row = ppl_bayer_stats_of(quality);
            ASSERT_NE(row, nullptr);
            if ((row->tests & PPL_STATS_QUAL) != 0) {
                EXPECT_NE(one.stats.n_qual, 0u);
            }
            bayertest::expect_same_statistics(
                bayer_oracle::statistics(raw, W, H, bayertest::model_controls(ctx), quality, block), one.stats,
                "one frame");
            // The partner of the first sample of pair 1: data pair 1 + lead,
            // data block `block_lead` (the sample's left one).
            std::vector<uint8_t> first_a = bayertest::random_frame(W, H, 13), first_b = first_a;
            const int32_t top = 2 * (1 + row->pair_lead), left = block * row->block_lead;
            for (int32_t y = top; y < top + 2; ++y)
                for (int32_t x = left; x < left + block; ++x)
                    first_b[static_cast<size_t>(y) * W + x] ^= 0x55;
            const Out a1 = run_rgb32(ctx, set, first_a);
            const Out a2 = run_rgb32(ctx, set, second);
            const Out b1 = run_rgb32(ctx, set, first_b);
            const Out b2 = run_rgb32(ctx, set, second);
            EXPECT_NE(0, std::memcmp(a1.stats.sub_window, b1.stats.sub_window, sizeof a1.stats.sub_window))
                << "the changed block is sampled";
            bayertest::expect_same_statistics(a2.stats, b2.stats, "the frame after");
        }
}

} // namespace
