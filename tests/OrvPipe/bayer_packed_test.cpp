// Bayer to packed 4:2:2 (UYVY and YUYV): the dispatcher's raw, skip and
// refused frames, and quality 0 on the reference and both kernel sets held
// against the I420 path of the same frame and controls (UYVY's luma is the Y
// plane, the chroma of its even lines the U and V planes, its statistics
// those of I420) and YUYV against UYVY (every 16-bit word swapped).
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "bayer_fixture.h"
#include "bayer_outputs.h"

namespace {

using bayertest::Controls;
using bayertest::Out;

const char *name_of(ppl_output_kind o)
{
    return o == PPL_OUT_UYVY ? "UYVY" : o == PPL_OUT_YUYV ? "YUYV" : "RGB24";
}

// ---- the dispatcher ----------------------------------------------------------------------------

// 144 wide: an odd count of 16-sample blocks, so the 16-byte set's 2:1
// copy has half a step of 32 samples to finish on every line.
TEST(PackedDispatcher, RawSkipAndRefusedFrames)
{
    for (int32_t W : {128, 144}) {
        constexpr int32_t H = 12;
        std::vector<uint8_t> raw(static_cast<size_t>(W) * H);
        for (size_t i = 0; i < raw.size(); ++i)
            raw[i] = static_cast<uint8_t>(i + 1);
        for (ppl_output_kind output : {PPL_OUT_UYVY, PPL_OUT_YUYV})
            for (int32_t quality : {4, 9, 14, 255, 5, 6, 7, 8, 13, 0})
                for (int32_t d : {-1, 0, 1, 2})
                    for (int mirrors : {0, 3})
                        for (int32_t black : {0, 3}) {
                            SCOPED_TRACE(std::string(name_of(output)) + " " + std::to_string(W) + " wide quality " +
                                         std::to_string(quality) + " decimation " + std::to_string(d) +
                                         (mirrors ? " mirrored" : "") + " black lines " + std::to_string(black));
                            bayertest::Context ctx;
                            ASSERT_TRUE(ppl_new_frame_size(ctx, W, H));
                            ASSERT_TRUE(ppl_set_decimation(ctx, d, black, black == 0 ? 0 : 1));
                            ctx->quality = quality; // 14 and 255 as a caller's stored value
                            ASSERT_TRUE(ppl_set_h_mirror(ctx, mirrors & 1));
                            ASSERT_TRUE(ppl_set_v_mirror(ctx, mirrors & 2));
                            ctx->stats_scale = 77;
                            const int32_t frames = ctx->n_frame;
                            const Out out = bayertest::run_output(ctx, output, 2, raw);
                            EXPECT_TRUE(out.canaries);
                            const std::vector<uint8_t> untouched(out.picture.size(), 0xEE);
                            if (quality == 0) {
                                if (d == -1 || d == 2 || black != 0) {
                                    // Processed qualities refuse 1:2, 1:4 and
                                    // black lines: nothing changes.
                                    EXPECT_FALSE(out.result);
                                    EXPECT_EQ(ctx->n_frame, frames);
                                    EXPECT_EQ(out.picture, untouched);
                                    EXPECT_EQ(out.corrected, raw);
                                }
                                continue;
                            }
                            const bool skip = (quality >= 5 && quality <= 8) || quality == 13;
                            EXPECT_EQ(out.result, skip ? TRUE : FALSE);
                            EXPECT_EQ(ctx->n_frame, frames + 1);
                            EXPECT_EQ(ctx->stats_scale, 77) << "raw and skipped frames keep the scale";
                            EXPECT_EQ(out.corrected, raw);
                            for (int c = 0; c < 3; ++c)
                                EXPECT_EQ(out.stats.whole_frame[c], 0u) << "raw and skipped frames leave zeroed statistics";
                            if (skip || d == -1 || d == 2) {
                                EXPECT_EQ(out.picture, untouched) << "nothing written";
                                continue;
                            }
                            // Luma the sample, chroma 0x80, the mirrors ignored; at 2:1
                            // of the even lines the odd columns (UYVY) or the even ones;
                            // from the first line on, the lines black lines add after
                            // them as they were.
                            const bool uyvy = output == PPL_OUT_UYVY;
                            std::vector<uint8_t> want;
                            for (int32_t y = 0; y < H; y += d == 0 ? 1 : 2)
                                for (int32_t x = d == 0 ? 0 : uyvy ? 1 : 0; x < W; x += d == 0 ? 1 : 2) {
                                    const uint8_t v = raw[static_cast<size_t>(y) * W + x];
                                    want.push_back(uyvy ? 0x80 : v);
                                    want.push_back(uyvy ? v : 0x80);
                                }
                            want.resize(out.picture.size(), 0xEE);
                            EXPECT_EQ(out.picture, want);
                        }
    }
}

// ---- quality 0 ---------------------------------------------------------------------------------

using Row = bayertest::OutputRow;

class PackedQuality0 : public testing::TestWithParam<Row> {};

TEST_P(PackedQuality0, SetsAgreeAndMatchTheI420Path)
{
    const Row r = GetParam();
    const std::vector<uint8_t> raw = bayertest::random_frame(r.width, r.height, r.seed);
    auto context = [&](bayertest::Context &ctx, int32_t d, bool hm, bool vm) {
        bayertest::configure(ctx, r, d, hm, vm);
    };
    // The I420 path's picture of the frame at decimation 0, unmirrored, and
    // each set's statistics there.
    bayertest::Context i420;
    context(i420, 0, false, false);
    bayer_oracle::Statistics i420_stats[3];
    for (int set : {0, 1}) {
        ASSERT_TRUE(bayertest::run_set(i420, set, raw).result);
        i420_stats[set] = bayertest::statistics_of(i420);
    }
    const auto base = bayertest::run_set(i420, 2, raw);
    ASSERT_TRUE(base.result);
    i420_stats[2] = bayertest::statistics_of(i420);
    const int32_t W = r.width, H = r.height;
    const uint8_t *Y = base.planes.data(), *U = Y + W * H, *V = U + W * H / 4;
    for (int m = 0; m < 4; ++m) {
        const bool hm = (m & 1) != 0, vm = (m & 2) != 0;
        std::vector<uint8_t> uyvy;
        for (ppl_output_kind output : {PPL_OUT_UYVY, PPL_OUT_YUYV}) {
            bayertest::Context ctx;
            context(ctx, r.decimation, hm, vm);
            std::vector<uint8_t> first;
            for (int set : {0, 1, 2}) {
                SCOPED_TRACE(std::string(name_of(output)) + " " + bayertest::set_name(set) + (hm ? " h_mirror" : "") +
                             (vm ? " v_mirror" : ""));
                for (uint8_t fill : {0x00, 0xFF}) {
                    const Out o = bayertest::run_output(ctx, output, set, raw, fill, set == 0 ? 0 : fill & 1);
                    ASSERT_TRUE(o.result);
                    EXPECT_TRUE(o.set_ran);
                    EXPECT_TRUE(o.canaries) << "wrote outside its buffers";
                    ASSERT_EQ(o.corrected, base.corrected);
                    if (first.empty())
                        first = o.picture;
                    ASSERT_TRUE(o.picture == first) << "sets or fills differ";
                    if (fill == 0)
                        bayertest::expect_same_statistics(i420_stats[set], o.stats, "packed vs I420");
                }
            }
            if (output == PPL_OUT_UYVY) {
                uyvy = first;
                continue;
            }
            // YUYV is UYVY with every 16-bit word swapped.
            ASSERT_EQ(first.size(), uyvy.size());
            for (size_t i = 0; i < first.size(); i += 2) {
                ASSERT_EQ(first[i], uyvy[i + 1]) << "byte " << i;
                ASSERT_EQ(first[i + 1], uyvy[i]) << "byte " << i;
            }
        }
        // UYVY against the I420 planes: luma everywhere, chroma on the B/G
        // lines (the odd lines' chroma is their own and has no I420 twin).
        const int32_t ow = r.decimation == 0 ? W : W / 2, oh = r.decimation == 0 ? H : H / 2;
        for (int32_t line = 0; line < oh; ++line)
            for (int32_t x = 0; x < ow; ++x) {
                const int32_t row = vm ? oh - 1 - line : line, col = hm ? ow - 1 - x : x;
                const uint8_t *pair = uyvy.data() + (static_cast<size_t>(row) * ow + (col & ~1)) * 2;
                const uint8_t luma = pair[(col & 1) ? 3 : 1];
                const int32_t sy = r.decimation == 0 ? line : 2 * line, sx = r.decimation == 0 ? x : 2 * x;
                ASSERT_EQ(luma, Y[sy * W + sx]) << "luma of line " << line << " pixel " << x;
                // The pair's chroma is that of its first source pixel: the even
                // one of the pair unmirrored, the odd one's partner mirrored.
                const int32_t first_pixel = hm ? ow - 1 - (col | 1) : col & ~1;
                if (first_pixel != (x & ~1) || (sy & 1) != 0)
                    continue;
                const int32_t cx = r.decimation == 0 ? x / 2 : 2 * (x / 2); // pixel 4 (m / 2) at 2:1
                ASSERT_EQ(pair[0], U[(sy / 2) * (W / 2) + cx]) << "U of line " << line << " pixel " << x;
                ASSERT_EQ(pair[2], V[(sy / 2) * (W / 2) + cx]) << "V of line " << line << " pixel " << x;
            }
    }
}

// The frame padded by its own mirrors (16 columns a side, 4 lines below)
// converts to the same interior on RGB24 and UYVY, every set, qualities 0
// and 1.
TEST(OutputBorders, AFramePaddedByItsMirrorsConvertsToTheSameInterior)
{
    constexpr int32_t W = 128, H = 16, P = 16, B = 4, WP = W + 2 * P, HP = H + B;
    const std::vector<uint8_t> raw = bayertest::random_frame(W, H, 31);
    const std::vector<uint8_t> padded = bayertest::padded_frame(raw, W, H, P, B);
    for (const auto &[quality, output] : {std::pair{0, PPL_OUT_RGB24}, std::pair{0, PPL_OUT_UYVY},
                                          std::pair{1, PPL_OUT_RGB24}, std::pair{1, PPL_OUT_UYVY}}) {
        SCOPED_TRACE("quality " + std::to_string(quality));
        const int32_t bpp = output == PPL_OUT_RGB24 ? 3 : 2;
        bayertest::Context small, large;
        for (ppl_context *c : {static_cast<ppl_context *>(small), static_cast<ppl_context *>(large)}) {
            ASSERT_TRUE(ppl_set_quality(c, quality));
            bayertest::apply(c, Controls::Random, 3);
        }
        ASSERT_TRUE(ppl_new_frame_size(small, W, H));
        ASSERT_TRUE(ppl_new_frame_size(large, WP, HP));
        for (int set : {0, 1, 2}) {
            const Out a = bayertest::run_output(small, output, set, raw),
                      b = bayertest::run_output(large, output, set, padded);
            for (int32_t y = 0; y < H; ++y) {
                // RGB24 rows are bottom-up.
                const bool up = output == PPL_OUT_RGB24;
                const int32_t ra = up ? H - 1 - y : y, rb = up ? HP - 1 - y : y;
                for (int32_t i = 0; i < W * bpp; ++i)
                    ASSERT_EQ(a.picture[static_cast<size_t>(ra) * W * bpp + i],
                              b.picture[static_cast<size_t>(rb) * WP * bpp + P * bpp + i])
                        << name_of(output) << " " << bayertest::set_name(set) << " line " << y << " byte " << i;
            }
        }
    }
}

std::vector<Row> quality0_rows()
{
    std::vector<Row> rows;
    uint32_t seed = 500;
    for (int32_t w : {128, 144, 160, 176})
        for (int32_t h : {12, 16, 22})
            for (int32_t d : {0, 1})
                rows.push_back({w, h, d, static_cast<Controls>(seed % 3), seed++});
    rows.push_back({720, 12, 1, Controls::Random, seed++});
    rows.push_back({640, 12, 1, Controls::Defaults, seed++});
    return rows;
}
INSTANTIATE_TEST_SUITE_P(Grid, PackedQuality0, testing::ValuesIn(quality0_rows()));

} // namespace
