/*
 * Sets up bayer conversion runs for tests and gathers what is needed to compare the kernels with
 * the model in bayer_oracle. A context is sized, given one of four control sets, and then read
 * back as the model's plain controls, so both sides work from the same stored values. Frames come
 * from seeded generators and pass through a chosen kernel between guarded buffers, after which
 * planes, corrected source and statistics can be compared. The context carries the state
 * throughout, so controls must be applied before they are read or a kernel is run.
 */
#include "bayer_fixture.h"

#include <cstring>
#include <random>
#include <sstream>

#include "bayer/bayer_plan.h"

namespace bayertest {

// A failed ASSERT returns from this helper only. The calling test goes on unless it checks for a
// fatal failure itself.
void prepare(ppl_context *ctx, int32_t width, int32_t height)
{
    ASSERT_TRUE(ppl_new_frame_size(ctx, width, height));
    ASSERT_TRUE(ppl_set_quality(ctx, 0));
}

const char *name_of(Controls c)
{
    return c == Controls::Defaults ? "defaults"
           : c == Controls::Random ? "random"
           : c == Controls::Corners ? "corners"
                                    : "strong";
}

void strong_matrices(ppl_context *ctx, uint32_t seed)
{
    // Seeding afresh means the matrices depend on the seed alone, not on how many draws apply()
    // made before the call.
    std::mt19937 r(seed);
    auto pick = [&r](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(r); };
    int32_t m[18];
    // Two 3x3 matrices lie back to back. Within each, k % 9 is 0, 4 or 8 on the diagonal, the only
    // positions divisible by 4. With 256 as 1.0, the diagonal runs from 0.5 to about 3.5 and the
    // other entries stay within about 1.2 either way.
    for (int k = 0; k < 18; ++k)
        m[k] = (k % 9) % 4 == 0 ? pick(128, 900) : pick(-300, 300);
    ASSERT_TRUE(ppl_copy_sensor_matrix(ctx, m));
    ASSERT_TRUE(ppl_set_sensor_matrix_index_upper_bound(ctx, pick(0, 12)));
}

// Settings are laid over whatever the context already holds. Defaults changes nothing, and Corners
// leaves the controls it does not name, such as the qual ranges, as they were.
void apply(ppl_context *ctx, Controls set, uint32_t seed)
{
    if (set == Controls::Defaults)
        return;
    if (set == Controls::Corners) {
        ASSERT_TRUE(ppl_set_nf88_edge_enhance_factor(ctx, 256));
        ASSERT_TRUE(ppl_set_edge_threshold(ctx, 0));
        ASSERT_TRUE(ppl_set_edge_threshold2(ctx, 1530));
        ASSERT_TRUE(ppl_set_rgb_delta(ctx, -32768, 0, 32767));
        ASSERT_TRUE(ppl_set_rgb_gain(ctx, 2047, 300, 2047));
        // Only the two low bits of the seed matter here, so seeds 0 to 3 cover all four pairings:
        // 1 gives T1 63 with T0 0, and 2 gives T1 0 with T0 255.
        ASSERT_TRUE(ppl_set_CFA_T1_threshold(ctx, seed % 2 ? 63 : 0));
        ASSERT_TRUE(ppl_set_CFA_T0_threshold(ctx, (seed / 2) % 2 ? 255 : 0));
        // Sensor matrices of 3.0 on the diagonal: the matrix sums pass 16 bits.
        int32_t m[18] = {};
        for (int k = 0; k < 2; ++k)
            for (int i = 0; i < 3; ++i)
                m[9 * k + 4 * i] = 768;
        ASSERT_TRUE(ppl_copy_sensor_matrix(ctx, m));
        return;
    }
    // Random and Strong share these draws. They come from one stream, so a draw added or removed
    // in the middle changes every later value for the same seed.
    std::mt19937 r(seed);
    auto pick = [&r](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(r); };
    ASSERT_TRUE(ppl_set_optical_black_b_gb_gr_r(ctx, pick(0, 40), pick(0, 40), pick(0, 40), pick(0, 40)));
    ASSERT_TRUE(ppl_set_rgb_gain(ctx, pick(128, 700), pick(128, 700), pick(128, 700)));
    ASSERT_TRUE(ppl_set_rgb_delta(ctx, pick(-30, 30), pick(-30, 30), pick(-30, 30)));
    ASSERT_TRUE(ppl_set_CFA_T1_threshold(ctx, pick(0, 63)));
    // The two ranges meet at 300, so the first threshold never exceeds the second.
    ASSERT_TRUE(ppl_set_edge_threshold(ctx, pick(0, 300)));
    ASSERT_TRUE(ppl_set_edge_threshold2(ctx, pick(300, 1530)));
    ASSERT_TRUE(ppl_set_nf88_edge_enhance_factor(ctx, pick(0, 256)));
    ASSERT_TRUE(ppl_set_sensor_matrix_index_upper_bound(ctx, pick(0, 40)));
    // For these four difference and sum ranges the minimum is at most 0 and the maximum at least
    // 0, so the interval is never inverted and always contains zero.
    ASSERT_TRUE(ppl_set_qual_BmGb_min_max(ctx, pick(-60, 0), pick(0, 60)));
    ASSERT_TRUE(ppl_set_qual_GrmR_min_max(ctx, pick(-60, 0), pick(0, 60)));
    ASSERT_TRUE(ppl_set_qual_BmGb_p_GrmR_min_max(ctx, pick(-80, 0), pick(0, 80)));
    ASSERT_TRUE(ppl_set_qual_BmGb_m_GrmR_min_max(ctx, pick(-80, 0), pick(0, 80)));
    ASSERT_TRUE(ppl_set_qual_RGB_min_max(ctx, pick(0, 40), pick(200, 255), pick(0, 40), pick(200, 255), pick(0, 40),
                                         pick(200, 255)));
    ASSERT_TRUE(ppl_set_qAE_RGB_min_max(ctx, pick(0, 60), pick(190, 255)));
    // T0 last, so that the draws above stay as they were.
    ASSERT_TRUE(ppl_set_CFA_T0_threshold(ctx, pick(0, 255)));
    // Strong also replaces the index upper bound drawn above from 0 to 40 with one from 0 to 12.
    if (set == Controls::Strong)
        strong_matrices(ctx, seed);
}

// Takes a snapshot of the context, so later setter calls do not reach the returned controls. Call
// it after the last setter.
bayer_oracle::Controls model_controls(const ppl_context *ctx)
{
    bayer_oracle::Controls c;
    const int32_t black[4] = {ctx->optical_black_b, ctx->optical_black_gb, ctx->optical_black_gr,
                              ctx->optical_black_r};
    std::memcpy(c.black, black, sizeof black);
    const int32_t gain[3] = {ctx->nf88_r_gain, ctx->nf88_g_gain, ctx->nf88_b_gain};
    std::memcpy(c.gain, gain, sizeof gain);
    const int32_t delta[3] = {ctx->r_delta, ctx->g_delta, ctx->b_delta};
    std::memcpy(c.delta, delta, sizeof delta);
    std::memcpy(c.gamma, ctx->rgb_gamma_table, 256);
    c.t1 = ctx->CFA_T1_threshold;
    // Only word 0 of each packed constant is read. The cast to int16_t keeps negative coefficients
    // negative when they are stored in the model.
    for (int k = 0; k < 9; ++k) {
        c.base[k] = static_cast<int16_t>(ctx->mmx.base_yuv_16_235[k].word(0));
        c.slope[k] = static_cast<int16_t>(ctx->mmx.slope_yuv_16_235[k].word(0));
    }
    c.offset = static_cast<int16_t>(ctx->mmx.offset_yuv_16_235.word(0));
    auto family = [&](const auto *base, const auto *slope, const auto &offset, bayer_oracle::MatrixWords &m) {
        for (int k = 0; k < 9; ++k) {
            m.base[k] = static_cast<int16_t>(base[k].word(0));
            m.slope[k] = static_cast<int16_t>(slope[k].word(0));
        }
        m.offset = static_cast<int16_t>(offset.word(0));
    };
    family(ctx->mmx.base_yuv, ctx->mmx.slope_yuv, ctx->mmx.offset_yuv, c.full);
    family(ctx->mmx.base_rgb, ctx->mmx.slope_rgb, ctx->mmx.offset_rgb, c.rgb);
    for (int k = 0; k < 9; ++k) {
        c.fixed_yuv[k] = static_cast<int16_t>(ctx->mmx.fixed_yuv_16_235[k].word(0));
        c.fixed_rgb[k] = static_cast<int16_t>(ctx->mmx.fixed_rgb[k].word(0));
    }
    std::memcpy(c.mono_gamma, ctx->yuv_contrast_gamma_table, 256);
    c.t0 = ctx->CFA_T0_threshold;
    // The context holds the bound as its distance below 0xFFFF, and subtracting again recovers it:
    // a word of 65280 gives 255.
    c.bound = static_cast<uint16_t>(0xFFFF - ctx->mmx.chroma_bound.word(0));
    c.edge_low = ctx->edge_threshold;
    c.edge_high = ctx->edge_threshold2;
    c.factor = ctx->nf88_edge_enhance_factor;
    c.mean_collection = ctx->mean_collection != 0;
    auto range = [](const ppl_range &r) { return bayer_oracle::Range{r.min, r.max}; };
    c.qual_BmGb = range(ctx->qual_BmGb);
    c.qual_GrmR = range(ctx->qual_GrmR);
    c.qual_sum = range(ctx->qual_BmGb_p_GrmR);
    c.qual_diff = range(ctx->qual_BmGb_m_GrmR);
    c.qual_R = range(ctx->qual_R);
    c.qual_G = range(ctx->qual_G);
    c.qual_B = range(ctx->qual_B);
    c.qAE = range(ctx->qAE_RGB);
    return c;
}

// Sizes are taken from the model's arrays, so the context's arrays must match them in element type
// and layout. Copy before another run changes the context's totals.
bayer_oracle::Statistics statistics_of(const ppl_context *ctx)
{
    bayer_oracle::Statistics s;
    std::memcpy(s.sub_window, ctx->sub_window_rgb, sizeof s.sub_window);
    std::memcpy(s.all_sub_windows, ctx->all_sub_windows_rgb, sizeof s.all_sub_windows);
    std::memcpy(s.whole_frame, ctx->whole_frame_rgb, sizeof s.whole_frame);
    std::memcpy(s.qAE, ctx->qAE_rgb, sizeof s.qAE);
    std::memcpy(s.qual, ctx->qual_rgb, sizeof s.qual);
    s.n_qAE = ctx->n_qAE_2x2;
    s.n_qual = ctx->n_qual_2x2;
    std::memcpy(s.hist[0], ctx->r_histogram, sizeof s.hist[0]);
    std::memcpy(s.hist[1], ctx->g_histogram, sizeof s.hist[1]);
    std::memcpy(s.hist[2], ctx->b_histogram, sizeof s.hist[2]);
    s.scale = ctx->stats_scale;
    return s;
}

std::vector<uint8_t> random_frame(int32_t width, int32_t height, uint32_t seed)
{
    std::mt19937 r(seed);
    // Widening before the multiplication keeps the product out of 32-bit arithmetic.
    std::vector<uint8_t> f(static_cast<size_t>(width) * height);
    // Each byte is the low 8 bits of one raw draw. With no distribution involved, a seed gives the
    // same frame on every standard library.
    for (uint8_t &b : f)
        b = static_cast<uint8_t>(r());
    return f;
}

// One full plane plus two quarter planes: 3072 output pixels with a quarter of 768 need 4608
// bytes.
size_t i420_bytes(const ppl_context *ctx)
{
    return static_cast<size_t>(ctx->out_pixels) + 2 * static_cast<size_t>(ctx->out_pixels_div4);
}

const char *set_name(int set)
{
    return set == 0 ? "reference" : set == 1 ? "8-byte set" : "16-byte set";
}

// Without a prefill, the conversion runs twice over different fills, and a byte left unwritten
// shows as a difference between the passes. With a prefill, it runs once and every output byte
// must differ from the prefill, so the caller has to supply at least n bytes that the right output
// never matches, such as its complement.
Run run_set(ppl_context *ctx, int set, const std::vector<uint8_t> &raw, const std::vector<uint8_t> *prefill,
            size_t offset)
{
    Run run;
    const size_t n = i420_bytes(ctx);
    // Adding multiples of 16 varies the placement without changing the remainder modulo 16 chosen
    // for the set: set 1 with offset 6 gives 8 + 32 = 40.
    const size_t align = (set == 2 ? 0 : set == 1 ? 8 : 3) + 16 * (offset % 4);
    orvtest::GuardedBuffer src(raw.size(), align), dst(n, align);
    const int passes = prefill != nullptr ? 1 : 2;
    std::vector<uint8_t> first;
    for (int pass = 0; pass < passes; ++pass) {
        // The source is reloaded for each pass because it is read back afterwards as the corrected
        // frame. A second pass must not start from data the first one altered.
        std::memcpy(src.data(), raw.data(), raw.size());
        if (prefill != nullptr)
            std::memcpy(dst.data(), prefill->data(), n);
        else
            dst.fill(pass == 0 ? 0x00 : 0xFF);
        // The reference kernel is called directly, so the statistics are cleared before it and
        // finished after it here.
        if (set == 0) {
            ppl_bayer_clear_statistics(ctx);
            ppl_frame frame{};
            frame.src = src.data();
            frame.raw = src.data();
            frame.dst = dst.data();
            frame.dst_u = dst.data() + ctx->out_pixels;
            run.result = process_blrtoi420_ref(ctx, &frame);
            ppl_bayer_finish_statistics(ctx, PPL_SET_MMX);
        } else {
            const ppl_kernel_set_calls before = ppl_kernel_set_call_counts();
            run.result = ppl_process_blrtoi420(ctx, src.data(), dst.data(), ctx->in_width, ctx->in_height);
            const ppl_kernel_set_calls after = ppl_kernel_set_call_counts();
            // The expected counter must rise by exactly one, so a call served by another set is
            // reported as false. The reference branch leaves this field alone.
            run.set_ran = set == 2 ? after.sse2 == before.sse2 + 1 : after.mmx == before.mmx + 1;
        }
        std::vector<uint8_t> out(dst.data(), dst.data() + n);
        if (pass == 0)
            first = out;
        else
            run.fully_written = out == first;
        run.canaries_intact = run.canaries_intact && src.canary_intact() && dst.canary_intact();
    }
    if (prefill != nullptr) {
        for (size_t i = 0; i < n; ++i)
            if (first[i] == (*prefill)[i])
                run.fully_written = false;
    }
    // The planes come from the first pass, while the corrected source comes from the last.
    run.planes = first;
    run.corrected.assign(src.data(), src.data() + raw.size());
    return run;
}

// Returns an empty string when the buffers are equal, otherwise text for the first mismatch only.
// Width and height are those of the output picture.
std::string first_difference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, int32_t width,
                             int32_t height)
{
    if (a.size() != b.size())
        return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    const size_t y = static_cast<size_t>(width) * height, q = y / 4;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i])
            continue;
        std::ostringstream s;
        const char *plane = i < y ? "Y" : i < y + q ? "U" : "V";
        // Turns the index into a position within its plane. For 8x4, y is 32 and q is 8, so index
        // 45 is V offset 5, which at chroma width 4 is row 1, column 1.
        const size_t at = i < y ? i : i < y + q ? i - y : i - y - q;
        const size_t w = i < y ? width : width / 2;
        // The int casts make the bytes print as numbers instead of characters.
        s << plane << " row " << at / w << " col " << at % w << ": " << int(a[i]) << " vs " << int(b[i]);
        return s.str();
    }
    return "";
}

void expect_same_statistics(const bayer_oracle::Statistics &want, const bayer_oracle::Statistics &got,
                            const std::string &where)
{
    // ASSERT stops at the first wrong cell, avoiding up to 147 messages, but it also skips every
    // check below. The small totals use EXPECT, so several can be reported together.
    for (int i = 0; i < 49; ++i)
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(want.sub_window[i][c], got.sub_window[i][c]) << where << ": cell " << i << " channel " << c;
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(want.all_sub_windows[c], got.all_sub_windows[c]) << where << ": all sub-windows " << c;
        EXPECT_EQ(want.whole_frame[c], got.whole_frame[c]) << where << ": whole frame " << c;
        EXPECT_EQ(want.qAE[c], got.qAE[c]) << where << ": qAE " << c;
        EXPECT_EQ(want.qual[c], got.qual[c]) << where << ": qual " << c;
        for (int b = 0; b < 256; ++b)
            ASSERT_EQ(want.hist[c][b], got.hist[c][b]) << where << ": histogram " << c << " bin " << b;
    }
    EXPECT_EQ(want.n_qAE, got.n_qAE) << where;
    EXPECT_EQ(want.n_qual, got.n_qual) << where;
    EXPECT_EQ(want.scale, got.scale) << where;
}

} // namespace bayertest
