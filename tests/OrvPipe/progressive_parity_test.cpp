// The 8-byte and the 16-byte kernel sets give the reference's picture, byte
// for byte, for every accepted size pair, mirror setting and alignment, and
// write nothing outside their output. Every pair runs at a small height with
// its own mode and black lines; a few run at their full size too.
#include <gtest/gtest.h>

#include "conversion_harness.h"

namespace {

using orvtest::ConversionSetup;

struct SizePair {
    int32_t in_width;
    uint32_t in_height;
    int32_t out_width;
    uint32_t out_height;
};

// The accepted pairs, with black-line variants: even and odd top counts, an
// odd total, and the decimated and enlarged pairs (which have no progressive
// kernel and must write nothing).
const SizePair kPairs[] = {
    {320, 240, 320, 240},   {320, 240, 160, 120},   {480, 480, 480, 480},   {480, 480, 480, 576},
    {480, 576, 480, 576},   {640, 480, 640, 480},   {640, 480, 320, 240},   {640, 480, 160, 120},
    {640, 480, 1280, 960},  {704, 480, 704, 480},   {704, 480, 704, 576},   {704, 480, 704, 482},
    {704, 480, 704, 481},   {704, 576, 704, 576},   {704, 576, 352, 300},   {704, 480, 176, 120},
    {720, 480, 720, 480},   {720, 576, 720, 576},   {720, 480, 720, 576},   {720, 480, 720, 483},
    {1280, 1024, 1280, 1024},
};

// The pairs that also run at their full size.
const SizePair kFullSizePairs[] = {{720, 576, 720, 576}, {704, 480, 704, 576}};

const ppl_conversion kConversions[] = {
    PPL_CONV_YUYV_TO_I420,     PPL_CONV_UYVY_TO_I420,     PPL_CONV_YUYV_TO_RGB24, PPL_CONV_UYVY_TO_RGB24,
    PPL_CONV_YUYVYYYY_TO_I420, PPL_CONV_UYVYYYYY_TO_I420, PPL_CONV_RGB24_TO_RGB32,
};

// Input lines of a pair at a small height (a multiple of 4, so that every
// mode halves it to whole line pairs, as it does the full heights).
constexpr uint32_t kSmallHeight = 16;

// The pair at a small height: the mode and black lines ppl_new_frame_sizes
// gives the pair, on an input of kSmallHeight lines.
ConversionSetup small_height(ppl_conversion conv, const SizePair &pair)
{
    ppl_context *ctx = ppl_init();
    EXPECT_TRUE(ppl_new_frame_sizes(ctx, pair.in_width, pair.in_height, pair.out_width, pair.out_height));
    const int32_t mode = ctx->decimation, top = ctx->decimation_top_black_lines;
    const int32_t bottom = ctx->decimation_bottom_black_lines;
    EXPECT_TRUE(ppl_new_frame_size(ctx, pair.in_width, kSmallHeight));
    ConversionSetup setup{conv, pair.in_width, kSmallHeight, ctx->out_width, static_cast<uint32_t>(ctx->out_height)};
    ppl_free(ctx);
    setup.any_size = true;
    setup.configure = [mode, top, bottom](ppl_context *c) { EXPECT_TRUE(ppl_set_decimation(c, mode, top, bottom)); };
    return setup;
}

// The pair as `setup` gives it, against the reference, and what the
// reference must do: a 1:1 pair converts every byte of its output (black
// bands included); anything else, and I420 with an odd height, is refused and
// writes nothing. Every mirror setting and both source alignments run, or at
// full size (`few`) no mirror and both, on aligned sources.
void expect_sets_agree_on_pair(ConversionSetup setup, const SizePair &pair, bool few = false)
{
    const bool i420 = ppl_conversions[setup.conv].output == PPL_OUT_I420;
    // Mirrors change only I420 output; the RGB conversions must ignore them.
    const std::vector<std::pair<bool, bool>> mirrors =
        i420 && !few ? std::vector<std::pair<bool, bool>>{{false, false}, {true, false}, {false, true}, {true, true}}
                     : std::vector<std::pair<bool, bool>>{{false, false}, {true, true}};
    const std::vector<size_t> src_offsets = few ? std::vector<size_t>{0} : std::vector<size_t>{0, 8};
    uint32_t seed = 1;
    for (const auto &[h, v] : mirrors) {
        setup.h_mirror = h;
        setup.v_mirror = v;
        for (size_t src_offset : src_offsets) {
            orvtest::ConversionInput input = orvtest::make_input(setup, orvtest::random_input(seed++), src_offset);
            const orvtest::ConversionResult ref = orvtest::expect_sets_agree(setup, input);
            const bool converts = pair.in_width == pair.out_width && (!i420 || pair.out_height % 2 == 0);
            EXPECT_EQ(ref.result, converts ? TRUE : FALSE) << setup.name();
            EXPECT_EQ(ref.n_frame_delta, 1) << setup.name();
            if (converts)
                EXPECT_TRUE(ref.fully_written) << setup.name();
            else
                EXPECT_TRUE(ref.untouched) << setup.name();
        }
    }
}

using PairParam = std::tuple<ppl_conversion, SizePair>;

std::string pair_name(const ::testing::TestParamInfo<PairParam> &info)
{
    const auto &[conv, p] = info.param;
    return std::string(ppl_conversions[conv].name) + "_" + std::to_string(p.in_width) + "x" +
           std::to_string(p.in_height) + "_" + std::to_string(p.out_width) + "x" + std::to_string(p.out_height);
}

class ProgressiveParity : public ::testing::TestWithParam<PairParam> {};

TEST_P(ProgressiveParity, SetsEqualReferenceAtASmallHeight)
{
    const auto [conv, pair] = GetParam();
    expect_sets_agree_on_pair(small_height(conv, pair), pair);
}

INSTANTIATE_TEST_SUITE_P(AllPairs, ProgressiveParity,
                         ::testing::Combine(::testing::ValuesIn(kConversions), ::testing::ValuesIn(kPairs)),
                         pair_name);

class ProgressiveParityFullSize : public ::testing::TestWithParam<PairParam> {};

TEST_P(ProgressiveParityFullSize, SetsEqualReference)
{
    const auto [conv, pair] = GetParam();
    expect_sets_agree_on_pair(ConversionSetup{conv, pair.in_width, pair.in_height, pair.out_width, pair.out_height},
                              pair, true);
}

INSTANTIATE_TEST_SUITE_P(FullSizePairs, ProgressiveParityFullSize,
                         ::testing::Combine(::testing::ValuesIn(kConversions), ::testing::ValuesIn(kFullSizePairs)),
                         pair_name);

// Every width the frame-size call accepts (multiples of 16 from 128 on) and a
// small height, so that odd block counts and every tail length of the
// vector loops are covered.
class ProgressiveWidths : public ::testing::TestWithParam<ppl_conversion> {};

TEST_P(ProgressiveWidths, SetsEqualReferenceAtEveryWidth)
{
    const ppl_conversion conv = GetParam();
    uint32_t seed = 100;
    for (int32_t w = 128; w <= 1280; w += 16) {
        for (bool mirror : {false, true}) {
            ConversionSetup setup{conv, w, 12, w, 12};
            setup.h_mirror = setup.v_mirror = mirror;
            setup.any_size = true;
            orvtest::ConversionInput input = orvtest::make_input(setup, orvtest::random_input(seed++));
            const orvtest::ConversionResult ref = orvtest::expect_sets_agree(setup, input, {0, 8, 4});
            EXPECT_TRUE(ref.result) << setup.name();
            EXPECT_TRUE(ref.fully_written) << setup.name();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllConversions, ProgressiveWidths, ::testing::ValuesIn(kConversions),
                         [](const ::testing::TestParamInfo<ppl_conversion> &p) {
                             return std::string(ppl_conversions[p.param].name);
                         });

} // namespace
