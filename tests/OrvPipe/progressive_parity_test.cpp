// The 8-byte and the 16-byte kernel sets give the reference's picture, byte
// for byte, for every accepted size pair, mirror setting and alignment, and
// write nothing outside their output.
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

const ppl_conversion kConversions[] = {
    PPL_CONV_YUYV_TO_I420,     PPL_CONV_UYVY_TO_I420,     PPL_CONV_YUYV_TO_RGB24, PPL_CONV_UYVY_TO_RGB24,
    PPL_CONV_YUYVYYYY_TO_I420, PPL_CONV_UYVYYYYY_TO_I420, PPL_CONV_RGB24_TO_RGB32,
};

class ProgressiveParity : public ::testing::TestWithParam<std::tuple<ppl_conversion, SizePair>> {};

TEST_P(ProgressiveParity, SetsEqualReference)
{
    const auto [conv, pair] = GetParam();
    const bool i420 = ppl_conversions[conv].output == PPL_OUT_I420;
    // Mirrors change only I420 output; the RGB conversions must ignore them.
    const std::pair<bool, bool> mirrors_i420[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    const std::pair<bool, bool> mirrors_rgb[] = {{false, false}, {true, true}};
    const auto &mirrors = i420 ? std::vector<std::pair<bool, bool>>(std::begin(mirrors_i420), std::end(mirrors_i420))
                               : std::vector<std::pair<bool, bool>>(std::begin(mirrors_rgb), std::end(mirrors_rgb));
    uint32_t seed = 1;
    for (const auto &[h, v] : mirrors) {
        ConversionSetup setup{conv, pair.in_width, pair.in_height, pair.out_width, pair.out_height};
        setup.h_mirror = h;
        setup.v_mirror = v;
        for (size_t src_offset : {size_t{0}, size_t{8}}) {
            orvtest::ConversionInput input = orvtest::make_input(setup, orvtest::random_input(seed++), src_offset);
            const orvtest::ConversionResult ref = orvtest::expect_sets_agree(setup, input);
            // What the reference itself must do: a 1:1 pair converts every
            // byte of its output (black bands included); anything else, and
            // I420 with an odd height, is refused and writes nothing.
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

std::string pair_name(const ::testing::TestParamInfo<std::tuple<ppl_conversion, SizePair>> &info)
{
    const auto &[conv, p] = info.param;
    return std::string(ppl_conversions[conv].name) + "_" + std::to_string(p.in_width) + "x" +
           std::to_string(p.in_height) + "_" + std::to_string(p.out_width) + "x" + std::to_string(p.out_height);
}

INSTANTIATE_TEST_SUITE_P(AllPairs, ProgressiveParity,
                         ::testing::Combine(::testing::ValuesIn(kConversions), ::testing::ValuesIn(kPairs)),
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
