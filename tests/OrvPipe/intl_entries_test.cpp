// The interlaced entries end to end: guard, dispatcher, kernel-set choice and
// the deinterlacer's front ends, against the reference front end.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "conversion_harness.h"
#include "core_fixture.h"
#include "kernel/fpstate.h"
#include "orvpipe.h"

namespace {

using orvtest::ConversionSetup;
using orvtest::GuardedBuffer;

using IntlEntry = BOOLEAN (*)(ppl_context *, const uint8_t *, const uint8_t *, const uint8_t *, uint8_t *, int32_t,
                              uint32_t, int32_t, uint32_t);

// Runs the interlaced entries on whole frames and checks the picture, the return value, the
// context and the floating-point bookkeeping. The first test takes the expected bytes from the
// front end of set 0 and wants the same from each entry, with the destination placed so that one
// vector set or the other is chosen. The other tests cover the two kinds of FALSE, a fallback
// picture when the guard fails and an unwritten output when the mode has no conversion, and the
// single state save around a converted frame.
struct EntryRow {
    const char *name;
    IntlEntry entry;
    ppl_conversion conv;
};

// Entry and conversion are paired by hand. The conversion picks the reference and the output size,
// so a wrong constant would compare an entry with another conversion's picture.
const EntryRow kEntries[] = {
    {"IntlYUYVToYUYVMMX", IntlYUYVToYUYVMMX, PPL_CONV_INTL_YUYV_TO_YUYV},
    {"IntlYUYVToYUYVMMX_no_motion", IntlYUYVToYUYVMMX_no_motion, PPL_CONV_INTL_YUYV_TO_YUYV_NO_MOTION},
    {"IntlUYVYToUYVYMMX", IntlUYVYToUYVYMMX, PPL_CONV_INTL_UYVY_TO_UYVY},
    {"IntlUYVYToUYVYMMX_no_motion", IntlUYVYToUYVYMMX_no_motion, PPL_CONV_INTL_UYVY_TO_UYVY_NO_MOTION},
    {"IntlUYVYToYUYVMMX", IntlUYVYToYUYVMMX, PPL_CONV_INTL_UYVY_TO_YUYV},
    {"IntlYUYVToUYVYMMX", IntlYUYVToUYVYMMX, PPL_CONV_INTL_YUYV_TO_UYVY},
    {"IntlYUYVToI420MMX", IntlYUYVToI420MMX, PPL_CONV_INTL_YUYV_TO_I420},
    {"IntlUYVYToI420MMX", IntlUYVYToI420MMX, PPL_CONV_INTL_UYVY_TO_I420},
    {"IntlUYVYToI420MMX_no_motion", IntlUYVYToI420MMX_no_motion, PPL_CONV_INTL_UYVY_TO_I420_NO_MOTION},
    {"IntlYUYVToRGB24MMX", IntlYUYVToRGB24MMX, PPL_CONV_INTL_YUYV_TO_RGB24},
    {"IntlUYVYToRGB24MMX", IntlUYVYToRGB24MMX, PPL_CONV_INTL_UYVY_TO_RGB24},
    {"IntlUYVYToRGB24MMX_no_motion", IntlUYVYToRGB24MMX_no_motion, PPL_CONV_INTL_UYVY_TO_RGB24_NO_MOTION},
};

struct Sizes {
    int32_t in_w;
    uint32_t in_h;
    int32_t out_w;
    uint32_t out_h;
};

// The entry writes what the reference front end writes, whichever kernel set
// the alignment of the buffers selects.
TEST(IntlEntries, MatchTheReferenceOnBothKernelSets)
{
    // Three 1:1 sizes and one half-size case, 704x480 to 352x240. Every pair must exist for all
    // rows, cross-order ones included, because the reference result is asserted below.
    const Sizes sizes[] = {{720, 480, 720, 480}, {720, 576, 720, 576}, {704, 480, 352, 240}, {704, 576, 704, 576}};
    for (const EntryRow &row : kEntries)
        for (const Sizes &sz : sizes) {
            SCOPED_TRACE(::testing::Message() << row.name << " " << sz.in_w << "x" << sz.in_h << " -> " << sz.out_w
                                              << "x" << sz.out_h);
            ConversionSetup setup(row.conv, sz.in_w, sz.in_h, sz.out_w, sz.out_h);
            // The seed is the sum of the input sizes, 1200 for 720x480, so a failing case can be
            // repeated with the same fields.
            auto input = orvtest::make_input(setup, orvtest::random_input(sz.in_w + sz.in_h));
            const auto expected =
                orvtest::run_front_end(orvtest::front_end_of(setup.desc(), 0), setup, input, 0);
            ASSERT_TRUE(expected.result);

            const size_t bytes = orvtest::output_bytes(setup.desc(), sz.out_w, sz.out_h);
            // Only the destination moves. Remainder 0 must choose the SSE2 set; remainder 8 is not
            // a multiple of 16 and must choose the MMX set, yet it still passes the guard, which
            // refuses 8k + 4.
            for (size_t offset : {size_t{0}, size_t{8}}) {
                // A new context for each offset keeps the first conversion's frame count and other
                // state out of the second.
                orvtest::PreparedContext ctx(setup);
                ASSERT_TRUE(ctx.ok());
                GuardedBuffer dst(bytes, offset, 0);
                // The call counts run on across rows and offsets, so only the difference around
                // this one call says which set ran.
                const auto before = ppl_kernel_set_call_counts();
                ASSERT_TRUE(row.entry(ctx.get(), input.f0->data(), input.f1->data(), input.f2->data(), dst.data(),
                                      sz.in_w, sz.in_h, sz.out_w, sz.out_h));
                const auto after = ppl_kernel_set_call_counts();
                // Checking both counters proves that the expected set ran exactly once and that
                // the other did not run as well; equal output bytes could not show this.
                EXPECT_EQ(after.sse2 - before.sse2, offset == 0 ? 1u : 0u);
                EXPECT_EQ(after.mmx - before.mmx, offset == 0 ? 0u : 1u);
                EXPECT_EQ(std::memcmp(dst.data(), expected.out.data(), bytes), 0)
                    << orvtest::first_difference(setup, std::vector<uint8_t>(dst.data(), dst.data() + bytes),
                                                 expected.out);
                EXPECT_TRUE(dst.canary_intact());
            }
        }
}

TEST(IntlEntries, MisalignedFieldGetsTheFallback)
{
    // The fields are placed at remainder 4 while the destination stays aligned, so the input
    // pointers alone make the guard fail.
    ConversionSetup setup(PPL_CONV_INTL_UYVY_TO_I420, 720, 480, 720, 480);
    auto input = orvtest::make_input(setup, orvtest::random_input(3), 4);
    orvtest::PreparedContext ctx(setup);
    const size_t n = 720 * 480;
    GuardedBuffer dst(n * 3 / 2, 0, 0xEE);
    // A refused frame must not be counted, even though the fallback picture is written.
    const int32_t frames = ctx.get()->n_frame;
    EXPECT_FALSE(IntlUYVYToI420MMX(ctx.get(), input.f0->data(), input.f1->data(), input.f2->data(), dst.data(),
                                   720, 480, 720, 480));
    EXPECT_EQ(ctx.get()->n_frame, frames);
    // The first field (720 x 480 bytes of it: its whole 2 x 720 x 240) then 0x80.
    EXPECT_EQ(std::memcmp(dst.data(), input.f1->data(), n), 0);
    // The rest is both chroma planes: n is 345600, so bytes 345600 to 518399 must hold the neutral
    // value 0x80.
    for (size_t i = n; i < n * 3 / 2; ++i)
        ASSERT_EQ(dst[i], 0x80) << i;
}

// The fallback pictures of the interlaced entries, end to end: a guard that
// fails (a pointer off by 4, or a processor without the MMX-class path) gives
// FALSE and the exact fallback bytes over the whole output, touches neither the
// context nor the floating-point state, and writes nothing beyond the output.
enum class Fallback { StackedFields, White };

struct FallbackRow {
    const char *name;
    IntlEntry entry;
    ppl_conversion conv;
    int32_t width;  // in and out
    uint32_t height;
    // Each row sets at most one of these to 4 and leaves the processor flag false, or keeps both
    // at 0 and sets the flag, so each failure has a single cause.
    size_t field_offset, dst_offset; // remainders modulo 64
    bool without_mmx_path;           // no SSE, no AMD MMX extensions
    Fallback fill;
};

TEST(IntlEntries, FallbackPictures)
{
    const FallbackRow rows[] = {
        {"IntlYUYVToYUYVMMX, dst at 8k + 4", IntlYUYVToYUYVMMX, PPL_CONV_INTL_YUYV_TO_YUYV, 640, 480, 0, 4, false,
         Fallback::StackedFields},
        {"IntlYUYVToYUYVMMX_no_motion, fields at 8k + 4", IntlYUYVToYUYVMMX_no_motion,
         PPL_CONV_INTL_YUYV_TO_YUYV_NO_MOTION, 640, 480, 4, 0, false, Fallback::StackedFields},
        {"IntlUYVYToRGB24MMX, no SSE", IntlUYVYToRGB24MMX, PPL_CONV_INTL_UYVY_TO_RGB24, 720, 480, 0, 0, true,
         Fallback::White},
        {"IntlUYVYToRGB24MMX_no_motion, no SSE", IntlUYVYToRGB24MMX_no_motion,
         PPL_CONV_INTL_UYVY_TO_RGB24_NO_MOTION, 720, 480, 0, 0, true, Fallback::White},
    };
    for (const FallbackRow &row : rows) {
        SCOPED_TRACE(row.name);
        ConversionSetup setup(row.conv, row.width, row.height, row.width, row.height);
        auto input = orvtest::make_input(setup, orvtest::random_input(11), row.field_offset);
        orvtest::PreparedContext ctx(setup);
        ASSERT_TRUE(ctx.ok());

        // Width times height is also the size of one packed field, 2 bytes per pixel over half the
        // lines: 640x480 gives 307200 bytes, and two stacked fields fill the 614400 bytes of a
        // packed frame.
        const size_t n = static_cast<size_t>(row.width) * row.height;
        std::vector<uint8_t> expected;
        if (row.fill == Fallback::StackedFields) {
            // n bytes of f1 (the whole field), then n bytes of f2 right after.
            expected.assign(input.f1->data(), input.f1->data() + n);
            expected.insert(expected.end(), input.f2->data(), input.f2->data() + n);
        } else {
            // RGB24 takes 3 bytes per pixel, and 0xFF in all of them is white.
            expected.assign(3 * n, 0xFF);
        }
        // Ties the hand-built picture to the real output size, so that the comparison below covers
        // the whole frame.
        ASSERT_EQ(expected.size(), orvtest::output_bytes(setup.desc(), row.width, row.height));

        GuardedBuffer dst(expected.size(), row.dst_offset, 0xEE);
        // Taken after the context is prepared and before the call, so the later byte comparison
        // sees only what the entry changes, the frame count included.
        const ppl_context before = *ctx.get();
        KeTestResetFloatingSaveStats();
        BOOLEAN result;
        {
            // The optional is filled only for rows that need it and is destroyed at the end of
            // this block, so the presented processor spans the entry call but neither the
            // context's preparation nor the checks.
            std::optional<orvtest::PresentedProcessor> cpu;
            if (row.without_mmx_path)
                cpu.emplace(orvtest::processor("GenuineIntel", 1, orvtest::kTsc | orvtest::kMmx));
            result = row.entry(ctx.get(), input.f0->data(), input.f1->data(), input.f2->data(), dst.data(),
                               row.width, row.height, row.width, row.height);
        }
        EXPECT_FALSE(result);
        EXPECT_EQ(std::memcmp(dst.data(), expected.data(), expected.size()), 0);
        EXPECT_TRUE(dst.canary_intact());
        EXPECT_EQ(std::memcmp(&before, ctx.get(), sizeof before), 0) << "the context is not touched";
        const auto stats = KeTestFloatingSaveStats();
        // No save at all shows that the guard decides before the floating-point state is touched;
        // a matched save and restore would fail here too.
        EXPECT_EQ(stats.Saves, 0u);
        EXPECT_EQ(stats.Restores, 0u);
    }
}

TEST(IntlEntries, FloatingStateIsSavedAndRestoredAroundTheFrame)
{
    ConversionSetup setup(PPL_CONV_INTL_UYVY_TO_UYVY, 720, 480, 720, 480);
    auto input = orvtest::make_input(setup, orvtest::random_input(5));
    orvtest::PreparedContext ctx(setup);
    GuardedBuffer dst(720 * 480 * 2);
    // Reset after the context is prepared, so that any save made during its setup is not counted
    // with the frame.
    KeTestResetFloatingSaveStats();
    ASSERT_TRUE(IntlUYVYToUYVYMMX(ctx.get(), input.f0->data(), input.f1->data(), input.f2->data(), dst.data(), 720,
                                  480, 720, 480));
    const auto stats = KeTestFloatingSaveStats();
    // One pair for the whole frame: a save per line or per field would fail, and so would a
    // missing restore.
    EXPECT_EQ(stats.Saves, 1u);
    EXPECT_EQ(stats.Restores, 1u);
}

TEST(IntlEntries, ModesWithoutAConversionRefuseAndTouchNothing)
{
    // Cross order at 1:2 has no conversion: FALSE, no fallback, nothing written.
    ConversionSetup setup(PPL_CONV_INTL_UYVY_TO_YUYV, 640, 480, 1280, 960);
    auto input = orvtest::make_input(setup, orvtest::random_input(7));
    orvtest::PreparedContext ctx(setup);
    // All pointers are aligned here, so the refusal comes from the mode and not from the guard,
    // which would have left a fallback picture.
    GuardedBuffer dst(1280 * 960 * 2, 0, 0xEE);
    EXPECT_FALSE(IntlUYVYToYUYVMMX(ctx.get(), input.f0->data(), input.f1->data(), input.f2->data(), dst.data(), 640,
                                   480, 1280, 960));
    // Samples the 2457600 bytes instead of reading them all. The step of 97 shares no factor with
    // the 2560-byte line, so the samples shift along the columns and hit both luma and chroma
    // bytes.
    for (size_t i = 0; i < dst.size(); i += 97)
        ASSERT_EQ(dst[i], 0xEE);
}

} // namespace
