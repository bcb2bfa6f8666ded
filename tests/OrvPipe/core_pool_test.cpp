// The context pool, frame geometry and the processor feature word.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "core_fixture.h"

namespace {

using orvtest::CoreTest;
using orvtest::PresentedProcessor;
using orvtest::processor;
using orvtest::kMmx;
using orvtest::kSse;
using orvtest::kSse2;
using orvtest::kTsc;

// ---- pool --------------------------------------------------------------------

class PoolTest : public ::testing::Test {
protected:
    // Frees every slot, handed out or not, so a test may end with slots still taken. ppl_free
    // returns FALSE for a slot that is not in use, which is harmless here. The slot-order checks
    // depend on starting with an empty pool.
    void TearDown() override
    {
        for (ppl_context &slot : ppl_context_pool)
            ppl_free(&slot);
    }
};

// Slots come out in index order from an empty pool, and a full pool gives null rather than
// recycling a live slot.
TEST_F(PoolTest, EightSlotsThenNull)
{
    std::set<ppl_context *> handed;
    for (int i = 0; i < PPL_POOL_SIZE; ++i) {
        ppl_context *c = ppl_init();
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c, &ppl_context_pool[i]);
        // The context address itself has to be 32-byte aligned, not merely the buffers inside it.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(c) % 32, 0u);
        handed.insert(c);
    }
    // The literal 8 also pins PPL_POOL_SIZE: changing the constant alone makes this line fail.
    EXPECT_EQ(handed.size(), 8u);
    EXPECT_EQ(ppl_init(), nullptr);
}

// Separates what a slot remembers across free and init (input size, frame counter) from what
// returns to defaults (quality, threshold, decimation with its black lines).
TEST_F(PoolTest, FreedSlotComesBackWithItsSizesAndDefaultControls)
{
    ppl_context *slots[PPL_POOL_SIZE];
    // With every slot taken, the slot freed below is the only free one, so the next ppl_init has
    // to return it.
    for (auto &s : slots)
        s = ppl_init();
    ppl_context *three = slots[3];
    // Mode 0 with 48 black lines above and 48 below, because 480 + 96 = 576. These lines are what
    // has to be gone after the slot is reused.
    ASSERT_TRUE(ppl_new_frame_sizes(three, 704, 480, 704, 576));
    three->n_frame = 17;
    ASSERT_TRUE(ppl_set_quality(three, 0));
    ASSERT_TRUE(ppl_set_intl_3T_threshold(three, 99));
    ASSERT_TRUE(ppl_free(three));

    ppl_context *again = ppl_init();
    ASSERT_EQ(again, three);
    EXPECT_EQ(again->in_width, 704);
    EXPECT_EQ(again->in_height, 480);
    EXPECT_EQ(again->n_frame, 17);
    EXPECT_EQ(ppl_quality(again), 3);
    EXPECT_EQ(ppl_intl_3T_threshold(again), 50);
    // The decimation and black lines are controls: back to none.
    EXPECT_EQ(ppl_decimation_top_black_lines(again), 0);
    // The output height is rebuilt from the remembered input height and the cleared black lines:
    // 480 + 0 + 0, no longer 576.
    EXPECT_EQ(again->out_height, 480);
}

TEST_F(PoolTest, FreeAcceptsOnlyAHandedOutSlot)
{
    EXPECT_FALSE(ppl_free(nullptr));
    ppl_context *c = ppl_init();
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(ppl_free(c));
    EXPECT_EQ(c->in_use, 0);
    EXPECT_EQ(c->valid, 0);
    // A second free reports FALSE, so a caller can tell that it no longer owned the slot.
    EXPECT_FALSE(ppl_free(c)) << "a freed slot";

    // A foreign record, and an address inside a slot: refused, untouched.
    alignas(32) static ppl_context foreign;
    // The fill makes in_use and valid nonzero, so a check that looked only at those flags would
    // accept this record. Finding 0x5A in both afterwards shows that the refusal wrote to neither.
    std::memset(&foreign, 0x5A, sizeof foreign);
    EXPECT_FALSE(ppl_free(&foreign));
    EXPECT_EQ(foreign.in_use, 0x5A);
    EXPECT_EQ(foreign.valid, 0x5A);
    ppl_context *d = ppl_init();
    // An offset of 32 keeps the slot's alignment, so an alignment test could not reject this
    // pointer. The address has to be the exact start of a slot.
    auto *inside = reinterpret_cast<ppl_context *>(reinterpret_cast<uint8_t *>(d) + 32);
    EXPECT_FALSE(ppl_free(inside));
    EXPECT_EQ(d->in_use, 1);
}

TEST_F(PoolTest, ARecordThatOnlyLooksLikeAContextIsNotFreed)
{
    ppl_context *slot = ppl_init();
    ASSERT_NE(slot, nullptr);
    // Every field as ppl_init left it (in use, valid, rings into the slot),
    // but not a slot of the pool: refused, and not a byte written.
    alignas(32) static ppl_context look_alike;
    alignas(32) static ppl_context before;
    // The copy carries the ring pointers too, and they still point into the real slot. Only its
    // own address tells this record from a slot.
    std::memcpy(&look_alike, slot, sizeof look_alike);
    std::memcpy(&before, &look_alike, sizeof before);
    EXPECT_FALSE(ppl_free(&look_alike));
    EXPECT_EQ(std::memcmp(&before, &look_alike, sizeof before), 0);
    EXPECT_EQ(slot->in_use, 1) << "the slot it was copied from stays handed out";
    EXPECT_TRUE(ppl_free(slot));
}

// Sixteen threads compete for eight slots, so half of them have to get null.
TEST_F(PoolTest, ConcurrentInitsNeverShareASlot)
{
    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread writes its own element without a lock and the
    // vector does not reallocate under them.
    std::vector<ppl_context *> got(16);
    std::atomic<bool> go{false};
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&, i] {
            // Holds the threads until all have been created, so that their ppl_init calls overlap
            // instead of running one after another.
            while (!go)
                std::this_thread::yield();
            got[i] = ppl_init();
        });
    go = true;
    // Joining comes before got is read; until then a thread may still be writing its element.
    for (auto &t : threads)
        t.join();
    std::set<ppl_context *> distinct;
    int nulls = 0;
    // Both branches are cast to void because insert and ++ return different types, which the
    // conditional operator could not combine.
    for (ppl_context *c : got)
        c ? void(distinct.insert(c)) : void(++nulls);
    // Eight distinct slots plus eight nulls account for all 16 results. Had two threads received
    // the same slot, the two counts could not add up to 16.
    EXPECT_EQ(distinct.size(), 8u);
    EXPECT_EQ(nulls, 8);
}

// Two threads free the same slot at once. Checking in_use and clearing it must act as one step, or
// both calls could return TRUE.
TEST_F(PoolTest, ConcurrentFreesOfOneSlotSucceedOnce)
{
    // The outcome depends on timing, so the race is repeated. Each round leaves the slot free,
    // which lets the next ppl_init succeed.
    for (int round = 0; round < 300; ++round) {
        ppl_context *c = ppl_init();
        ASSERT_NE(c, nullptr);
        std::atomic<bool> go{false};
        std::atomic<int> freed{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 2; ++i)
            threads.emplace_back([&] {
                while (!go)
                    std::this_thread::yield();
                if (ppl_free(c))
                    ++freed;
            });
        go = true;
        // The threads hold references to this round's go, freed and c, so they have to finish
        // before the round's scope ends.
        for (auto &t : threads)
            t.join();
        ASSERT_EQ(freed.load(), 1) << "round " << round;
        EXPECT_EQ(c->in_use, 0);
        EXPECT_EQ(c->valid, 0);
    }
}

// Checks the layout of line_buffers: one 8192-byte ring, then four of 4096 bytes. Ring i starts at
// 8192 + 4096 * i, so ring 3 starts at 20480.
TEST_F(PoolTest, LineRingsLieInsideTheSlot)
{
    ppl_context *c = ppl_init();
    EXPECT_EQ(c->line_ring_8k, c->line_buffers);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(c->line_ring_4k[i], c->line_buffers + 8192 + 4096 * i);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(c->line_ring_4k[i]) % 32, 0u);
    }
    // The last ring ends exactly at the end of the buffer, 20480 + 4096 = 24576 bytes, with no
    // room to spare. Growing a ring means growing line_buffers too.
    EXPECT_EQ(c->line_ring_4k[3] + 4096, c->line_buffers + sizeof c->line_buffers);
}

// ---- frame size -----------------------------------------------------------------

using GeometryTest = CoreTest;

// Accepted widths run from 128 to 1280 in steps of 16, and heights from 12 to 1024 in even
// numbers. The lower limits give each of the 8 by 6 grid cells at least one 16-pixel block and one
// line pair; a width of 112 has only 7 blocks for 8 columns.
TEST_F(GeometryTest, FrameSizeLimits)
{
    ASSERT_TRUE(ppl_new_frame_size(ctx, 640, 480));
    struct {
        int32_t w, h;
        bool ok;
    } cases[] = {
        {1281, 480, false}, {640, 1025, false}, {-1, 480, false}, {640, -2, false},
        {112, 480, false},  // narrower than the statistics grid needs
        {648, 480, false},  // not a whole number of 16-pixel blocks
        {640, 10, false},   // fewer than 12 lines
        {640, 481, false},  // odd line count
        {1280, 1024, true}, {128, 12, true},
    };
    for (auto &c : cases) {
        // Restores a known size before each case, so that a refused size can be seen to leave
        // 640x480 in place.
        ASSERT_TRUE(ppl_new_frame_size(ctx, 640, 480));
        EXPECT_EQ(ppl_new_frame_size(ctx, c.w, c.h), c.ok) << c.w << "x" << c.h;
        if (!c.ok) {
            EXPECT_EQ(ctx->in_width, 640);
            EXPECT_EQ(ctx->in_height, 480);
        } else {
            EXPECT_EQ(ctx->in_pixels, c.w * c.h);
            EXPECT_EQ(ctx->in_pixels_div8, c.w * c.h / 8);
        }
    }
}

// One row of the size table. Heights are unsigned, as in the call under test, which lets a row
// hold values above the signed range.
struct PairCase {
    int32_t in_w;
    uint32_t in_h;
    int32_t out_w;
    uint32_t out_h;
    bool ok;
    // Expected decimation mode and black lines. Refused rows leave them at zero, and the test does
    // not read them there.
    int32_t mode = 0, top = 0, bottom = 0;
};

// Mode 0 keeps the size, 1 halves it, 2 quarters it and -1 doubles it. Output lines beyond the
// scaled picture become black lines, split evenly with an odd one going to the bottom: 704x480 to
// 176x121 gives 480 / 4 = 120, so 0 above and 1 below.
TEST_F(GeometryTest, SizePairTable)
{
    const PairCase cases[] = {
        {320, 240, 320, 240, true, 0, 0, 0},
        {320, 240, 160, 120, true, 1, 0, 0},
        {320, 240, 320, 241, false},
        {480, 480, 480, 480, true, 0, 0, 0},
        {480, 480, 480, 576, true, 0, 48, 48},
        {480, 576, 480, 480, false},
        {480, 576, 480, 500, false},
        {640, 480, 640, 480, true, 0, 0, 0},
        {640, 480, 352, 240, false},  // would overrun a 352-wide buffer
        {640, 480, 352, 288, false},
        {640, 480, 320, 240, true, 1, 0, 0},
        {640, 480, 160, 120, true, 2, 0, 0},
        {640, 480, 1280, 960, true, -1, 0, 0},
        {704, 480, 704, 576, true, 0, 48, 48},
        {704, 480, 704, 479, false},
        {704, 576, 352, 300, true, 1, 6, 6},
        {704, 576, 352, 287, false},
        {704, 480, 176, 124, true, 2, 2, 2},
        {704, 480, 176, 121, true, 2, 0, 1},
        {720, 480, 720, 481, true, 0, 0, 1},
        {720, 576, 720, 576, true, 0, 0, 0},
        {720, 576, 360, 288, false},
        {1280, 1024, 1280, 1024, true, 0, 0, 0},
        {1280, 1024, 640, 512, false},
        {700, 480, 700, 480, false},
        // Heights compare unsigned; an output this tall would not fit 32 bits.
        {720, 480, 720, 0x80000000u, false},
        {720, 480, 720, 0xFFFFFFFFu, false},
    };
    for (const PairCase &c : cases) {
        // Each row starts from the same accepted pair, which is what the refused rows are compared
        // with.
        ASSERT_TRUE(ppl_new_frame_sizes(ctx, 320, 240, 320, 240));
        SCOPED_TRACE(::testing::Message() << c.in_w << "x" << c.in_h << " -> " << c.out_w << "x" << c.out_h);
        ASSERT_EQ(ppl_new_frame_sizes(ctx, c.in_w, c.in_h, c.out_w, c.out_h), c.ok);
        if (!c.ok) {
            EXPECT_EQ(ctx->in_width, 320);
            EXPECT_EQ(ctx->out_width, 320);
            EXPECT_EQ(ctx->out_height, 240);
            continue;
        }
        EXPECT_EQ(ppl_decimation(ctx), c.mode);
        EXPECT_EQ(ppl_decimation_top_black_lines(ctx), c.top);
        EXPECT_EQ(ppl_decimation_bottom_black_lines(ctx), c.bottom);
        EXPECT_EQ(ctx->out_width, c.out_w);
        EXPECT_EQ(ctx->out_height, static_cast<int32_t>(c.out_h));
        EXPECT_EQ(ctx->out_pixels, c.out_w * static_cast<int32_t>(c.out_h));
        EXPECT_EQ(ctx->out_pixels_div4, ctx->out_pixels / 4);
        EXPECT_EQ(ctx->out_width_div2, c.out_w / 2);
    }
}

// Both pairs need mode 0 with 48 lines above and below, so the decimation values do not change
// between the calls. The shortcut for unchanged decimation must not keep the old width of 704.
TEST_F(GeometryTest, SameModeStillTakesTheNewSize)
{
    ASSERT_TRUE(ppl_new_frame_sizes(ctx, 704, 480, 704, 576));
    ASSERT_TRUE(ppl_new_frame_sizes(ctx, 720, 480, 720, 576));
    EXPECT_EQ(ctx->out_width, 720);
    EXPECT_EQ(ctx->out_height, 576);
    EXPECT_EQ(ctx->out_pixels, 720 * 576);
}

TEST_F(GeometryTest, EveryAcceptedInputSizePassesTheFrameSizeCheck)
{
    const int32_t sizes[][2] = {{320, 240}, {480, 480}, {480, 576}, {640, 480},
                                {704, 480}, {704, 576}, {720, 480}, {720, 576}, {1280, 1024}};
    for (auto &s : sizes)
        EXPECT_TRUE(ppl_new_frame_size(ctx, s[0], s[1])) << s[0] << "x" << s[1];
}

// Modes run from -1 to 2 and black lines may not be negative. A refused call leaves mode and
// output size alone.
TEST_F(GeometryTest, Decimation)
{
    ASSERT_TRUE(ppl_new_frame_size(ctx, 640, 480));
    EXPECT_FALSE(ppl_set_decimation(ctx, 3, 0, 0));
    EXPECT_FALSE(ppl_set_decimation(ctx, -2, 0, 0));
    EXPECT_FALSE(ppl_set_decimation(ctx, 1, -1, 0)) << "negative black lines";
    EXPECT_FALSE(ppl_set_decimation(ctx, 1, 0, -4));
    // The two counts already add up to 0x80000000, one more than a signed 32-bit value can hold,
    // before the picture height is added.
    EXPECT_FALSE(ppl_set_decimation(ctx, 0, 0x40000000, 0x40000000)) << "output beyond 32 bits";
    EXPECT_EQ(ppl_decimation(ctx), 0);
    EXPECT_EQ(ctx->out_width, 640);

    ASSERT_TRUE(ppl_set_decimation(ctx, 1, 3, 5));
    EXPECT_EQ(ctx->out_width, 320);
    // Half of 480 lines plus 3 above and 5 below.
    EXPECT_EQ(ctx->out_height, 240 + 8);
    EXPECT_EQ(ctx->out_pixels, 320 * 248);

    // The same values again: TRUE at once, nothing rebuilt.
    KeTestResetFloatingSaveStats();
    EXPECT_TRUE(ppl_set_decimation(ctx, 1, 3, 5));
    // Building the parameter blocks involves a floating-point save, so a count of zero shows that
    // the builders did not run.
    EXPECT_EQ(KeTestFloatingSaveStats().Saves, 0u);

    ASSERT_TRUE(ppl_set_decimation(ctx, -1, 0, 0));
    EXPECT_EQ(ctx->out_width, 1280);
    EXPECT_EQ(ctx->out_height, 960);
    ASSERT_TRUE(ppl_reset_decimation(ctx));
    EXPECT_EQ(ctx->out_width, 640);
    EXPECT_EQ(ctx->out_height, 480);
}

// Changing only the input size keeps the stored mode and black lines, and the output is worked out
// again from them: 480 + 48 + 48 = 576.
TEST_F(GeometryTest, NewInputSizeKeepsTheBlackLinesInTheOutput)
{
    ASSERT_TRUE(ppl_new_frame_sizes(ctx, 704, 480, 704, 576));
    ASSERT_TRUE(ppl_new_frame_size(ctx, 720, 480));
    EXPECT_EQ(ctx->out_width, 720);
    EXPECT_EQ(ctx->out_height, 576) << "48 black lines above and below stay counted";
    EXPECT_EQ(ctx->out_pixels, 720 * 576);
    // 720 x 700480 is 504,345,600 pixels and is accepted. With 1280x1024 input it would be 1280 x
    // 701024 = 897,310,720. That count alone would still fit a signed 32-bit integer, so the limit
    // applies to something larger than the pixel count.
    ASSERT_TRUE(ppl_set_decimation(ctx, 0, 700000, 0));
    EXPECT_FALSE(ppl_new_frame_size(ctx, 1280, 1024)) << "output beyond 32 bits";
    EXPECT_EQ(ctx->in_width, 720);
}

// A pair brings its own mode and black lines: the new input is checked
// against those, not against the ones stored before the call.
TEST_F(GeometryTest, PairIsCheckedAgainstItsOwnBlackLines)
{
    // A reference context that goes straight to the final size. Its parameter blocks are compared
    // with those of ctx, which gets there by way of 700000 black lines.
    ppl_context *fresh = ppl_init();
    ASSERT_NE(fresh, nullptr);
    ASSERT_TRUE(ppl_new_frame_sizes(fresh, 1280, 1024, 1280, 1024));

    ASSERT_TRUE(ppl_new_frame_size(ctx, 640, 480));
    ASSERT_TRUE(ppl_set_decimation(ctx, 0, 700000, 0));
    // Shows that the stored lines really do block this input size, so the success of the pair
    // below cannot come from a looser check.
    EXPECT_FALSE(ppl_new_frame_size(ctx, 1280, 1024)) << "with the stored black lines it would not fit";
    ASSERT_TRUE(ppl_new_frame_sizes(ctx, 1280, 1024, 1280, 1024));
    EXPECT_EQ(ppl_decimation(ctx), 0);
    EXPECT_EQ(ppl_decimation_top_black_lines(ctx), 0);
    EXPECT_EQ(ppl_decimation_bottom_black_lines(ctx), 0);
    EXPECT_EQ(ctx->in_width, 1280);
    EXPECT_EQ(ctx->in_height, 1024);
    EXPECT_EQ(ctx->out_width, 1280);
    EXPECT_EQ(ctx->out_height, 1024);
    EXPECT_EQ(ctx->out_pixels, 1280 * 1024);
    EXPECT_EQ(std::memcmp(&ctx->mmx, &fresh->mmx, sizeof ctx->mmx), 0) << "blocks built for the new geometry";
    EXPECT_EQ(std::memcmp(&ctx->sse2, &fresh->sse2, sizeof ctx->sse2), 0);
    // The fixture frees only ctx, so this second slot has to be returned here.
    ppl_free(fresh);

    // A conversion dispatched at the pair takes it the same way.
    ASSERT_TRUE(ppl_new_frame_size(ctx, 640, 480));
    ASSERT_TRUE(ppl_set_decimation(ctx, 0, 700000, 0));
    // YUYV takes 2 bytes a pixel and RGB24 takes 3, hence the two buffer sizes.
    std::vector<uint8_t> src(2 * 1280 * 1024, 0x80), dst(3 * 1280 * 1024, 0xEE);
    EXPECT_TRUE(YUYVToRGB24MMX(ctx, src.data(), dst.data(), 1280, 1024, 1280, 1024));
    EXPECT_EQ(ctx->out_height, 1024);
}

// A refused pair leaves the context exactly as it was.
TEST_F(GeometryTest, RefusedPairChangesNothing)
{
    struct Refused {
        int32_t in_w;
        uint32_t in_h;
        int32_t out_w;
        uint32_t out_h;
    };
    const Refused cases[] = {
        {704, 480, 704, 479},        // below the picture
        {1280, 1024, 640, 512},      // not in the table
        {720, 480, 720, 0xFFFFFFFFu}, // in the table, output beyond 32 bits
        {720, 576, 720, 0x80000000u},
        {-704, 480, -704, 480},
    };
    // Starts from values other than the defaults: mode 1, six black lines on each side (288 + 12 =
    // 300) and a mirror. A refused call that reset anything to its default would then show up.
    ASSERT_TRUE(ppl_new_frame_sizes(ctx, 704, 576, 352, 300));
    ASSERT_TRUE(ppl_set_h_mirror(ctx, 1));
    for (const Refused &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.in_w << "x" << c.in_h << " -> " << c.out_w << "x" << c.out_h);
        const ppl_context before = *ctx;
        EXPECT_FALSE(ppl_new_frame_sizes(ctx, c.in_w, c.in_h, c.out_w, c.out_h));
        // Compares the whole record, so all checks have to be done before the first field is
        // written.
        EXPECT_EQ(std::memcmp(&before, ctx, sizeof before), 0);
    }
}

// When the floating-point state cannot be saved, the call still returns TRUE and stores the sizes,
// but the parameter blocks keep their old contents.
TEST_F(GeometryTest, FloatingSaveFailureStoresTheSizesAndSkipsTheBuilders)
{
    ASSERT_TRUE(ppl_new_frame_size(ctx, 640, 480));
    const int32_t blocks = ctx->mmx.blocks_per_line;
    KeTestFailFloatingSaves(TRUE);
    EXPECT_TRUE(ppl_new_frame_size(ctx, 320, 240));
    KeTestFailFloatingSaves(FALSE);
    EXPECT_EQ(ctx->in_width, 320);
    // Still 80, from 640 / 8; a rebuilt block would hold 320 / 8 = 40.
    EXPECT_EQ(ctx->mmx.blocks_per_line, blocks);
}

// Does without the fixture, which would present a processor with both kernel sets. Here there is
// MMX but neither SSE nor SSE2.
TEST(GeometryWithoutKernels, SizesAreStoredAndTrue)
{
    PresentedProcessor cpu(processor("GenuineIntel", 1, kTsc | kMmx));
    ppl_context *c = ppl_init();
    ASSERT_NE(c, nullptr);
    // A marker that no builder could produce, since a block count is not negative.
    c->mmx.blocks_per_line = -7;
    EXPECT_TRUE(ppl_new_frame_size(c, 640, 480));
    EXPECT_EQ(c->in_width, 640);
    EXPECT_EQ(c->mmx.blocks_per_line, -7) << "no kernel set, no block built";
    ppl_free(c);
}

// ---- size-derived parameters ------------------------------------------------------

TEST_F(GeometryTest, CountsScalesAndGrid)
{
    // The expected scales equal 1024 * W * H / ((W - m) * (H - 4)), rounded down, where m is four,
    // two or no blocks for qualities 0, 1 and 2. With 8-pixel MMX blocks, 640x480 at quality 0
    // gives 1024 * 307200 / (608 * 476) = 1086. SSE2 blocks are 16 pixels wide, so its margins
    // double and its scales are larger.
    struct {
        int32_t w, h;
        int32_t mmx_scale[3], sse2_scale[3];  // qualities 0, 1, 2
        int32_t mmx_cell, sse2_cell;          // cell width in blocks
        int32_t mmx_norm[3], sse2_norm[3];
    } cases[] = {
        {640, 480, {1086, 1059, 1032}, {1147, 1086, 1032}, 10, 5, {655, 327, 655}, {655, 327, 655}},
        {320, 240, {1157, 1096, 1041}, {1301, 1157, 1041}, 5, 2, {2621, 1310, 2621}, {3276, 1638, 3276}},
    };
    for (auto &c : cases) {
        ASSERT_TRUE(ppl_new_frame_size(ctx, c.w, c.h));
        // Table slots that hold the scales for qualities 0, 1 and 2. Slots 11 and 12 repeat the
        // first two, and slots 6 and 7 stay at 1024, a factor of one.
        const int32_t slots[3] = {0, 4, 5};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(ctx->mmx.stats_scale[slots[i]], c.mmx_scale[i]) << c.w << " slot " << slots[i];
            EXPECT_EQ(ctx->sse2.stats_scale[slots[i]], c.sse2_scale[i]) << c.w << " slot " << slots[i];
        }
        EXPECT_EQ(ctx->mmx.stats_scale[11], c.mmx_scale[0]);
        EXPECT_EQ(ctx->mmx.stats_scale[12], c.mmx_scale[1]);
        EXPECT_EQ(ctx->mmx.stats_scale[6], 1024);
        EXPECT_EQ(ctx->mmx.stats_scale[7], 1024);
        EXPECT_EQ(ctx->mmx.blocks_per_line, c.w / 8);
        EXPECT_EQ(ctx->sse2.blocks_per_line, c.w / 16);
        EXPECT_EQ(ctx->mmx.line_pairs, c.h / 2);
        EXPECT_EQ(ctx->mmx.cell_blocks, c.mmx_cell);
        // Cell widths round down: 320 pixels are 20 SSE2 blocks, and 20 / 8 gives 2, so the grid
        // covers 16 blocks and leaves 4 outside.
        EXPECT_EQ(ctx->sse2.cell_blocks, c.sse2_cell);
        EXPECT_EQ(ctx->mmx.cell_pairs, c.h / 12);
        EXPECT_EQ(ctx->mmx.grid_blocks, 8 * c.mmx_cell);
        EXPECT_EQ(ctx->mmx.grid_block_end, 8 * c.mmx_cell);
        EXPECT_EQ(ctx->sse2.grid_pairs, 6 * (c.h / 12));
        // The first and third factors equal 65536 * 64 divided by the cell area in pixels, rounded
        // down, and the middle one is half of that. An 80x80 cell gives 4194304 / 6400 = 655 and
        // 327. At 320x240 the SSE2 cell is only 32 pixels wide against 40 for MMX, so its factors
        // are larger.
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(ctx->sub_window_norm[0][k], c.mmx_norm[k]);
            EXPECT_EQ(ctx->sub_window_norm[1][k], c.sse2_norm[k]);
        }
    }
}

TEST_F(GeometryTest, OutputStepsOf640x480WithoutMirrors)
{
    ASSERT_TRUE(ppl_new_frame_size(ctx, 640, 480));
    const struct {
        int index;
        int32_t mmx, sse2;
    } steps[] = {{1, 8, 16}, {3, 640, 640}, {4, 16, 32}, {5, 640, 640}, {6, -1280, -1280},
                 {34, 640, 640}, {40, -5736, -5712}, {0, 0, 0}, {62, 0, 0}};
    // Entries made of whole lines are equal in both sets, such as 6 with -2 * 640. Entry 40 is -9
    // * 640 plus three blocks: -5760 + 24 for MMX and -5760 + 48 for SSE2.
    for (auto &s : steps) {
        EXPECT_EQ(ctx->mmx.out_step[s.index], s.mmx) << s.index;
        EXPECT_EQ(ctx->sse2.out_step[s.index], s.sse2) << s.index;
    }
}

TEST_F(GeometryTest, OutputStepsFollowMirrorsAndDecimation)
{
    // Steps are a W term plus a block term; the SSE2 block term is twice the MMX one.
    ASSERT_TRUE(ppl_new_frame_sizes(ctx, 704, 480, 352, 240));
    struct {
        bool h, v;
        int index;
        int32_t mmx;
    } cases[] = {
        {false, false, 34, 0},    {true, false, 34, 2 * 352}, {false, true, 34, -2 * 352},
        {true, true, 34, 0},      {true, false, 5, 3 * 352},  {false, true, 5, -3 * 352},
        {true, true, 8, 0},       {true, false, 0, 8},        {false, false, 1, 8},
        {true, true, 40, 6 * 352 - 12}, {false, true, 21, 3 * 352},
    };
    for (auto &c : cases) {
        // The steps are read straight after the setters, so each mirror change has to rebuild the
        // table itself, without a new frame size.
        ppl_set_h_mirror(ctx, c.h);
        ppl_set_v_mirror(ctx, c.v);
        EXPECT_EQ(ctx->mmx.out_step[c.index], c.mmx) << "h " << c.h << " v " << c.v << " index " << c.index;
    }
    // For every mirror combination and decimation sign: sse2 - mmx = the MMX block term.
    const int32_t modes[][3] = {{640, 480, 1280}, {640, 480, 640}, {640, 480, 320}};
    // Paired by index with modes, giving outputs of 1280x960, 640x480 and 320x240, which are
    // decimation modes -1, 0 and 1.
    const uint32_t heights[] = {960, 480, 240};
    for (int m = 0; m < 3; ++m)
        for (int hv = 0; hv < 4; ++hv) {
            ASSERT_TRUE(ppl_new_frame_sizes(ctx, modes[m][0], modes[m][1], modes[m][2], heights[m]));
            // Bit 0 of hv is the horizontal mirror and bit 1 the vertical one, so the setter for
            // the vertical mirror may receive 2 rather than 1.
            ppl_set_h_mirror(ctx, hv & 1);
            ppl_set_v_mirror(ctx, hv & 2);
            ppl_context probe = *ctx;
            // A width of zero removes the W terms, so the rebuilt MMX table holds block terms
            // alone. The change is made on a copy, and ctx keeps its real width.
            probe.out_width = 0;
            build_out_step<8>(&probe);
            // With w for the line term and b for the MMX block term, (w + 2b) - (w + b) leaves b.
            // Entry 40 at 640x480 without mirrors gives -5712 + 5736 = 24.
            for (int i = 0; i < PPL_OUT_STEPS; ++i)
                EXPECT_EQ(ctx->sse2.out_step[i] - ctx->mmx.out_step[i], probe.mmx.out_step[i])
                    << "mode " << m << " mirrors " << hv << " index " << i;
        }
}

// ---- processor features --------------------------------------------------------------

struct CpuCase {
    const char *name;
    KE_TEST_PROCESSOR cpu;
    // Bit 0 is set in every row, even without basic leaves. TSC, MMX, SSE and SSE2 keep their leaf
    // 1 positions 4, 23, 25 and 26. Bit 24 comes with SSE or with the AuthenticAMD MMX extensions.
    // Extended bits 22 and 30 count only for that vendor, while bit 31 counts for the other vendor
    // too.
    uint32_t expected;
};

TEST(CpuFeatures, WordForEachProcessor)
{
    const ULONG amd_mmx_ext = 1u << 22, amd_3dnow_ext = 1u << 30, amd_3dnow = 1u << 31;
    const CpuCase cases[] = {
        {"P3: TSC MMX SSE, no extended leaves", processor("GenuineIntel", 2, kTsc | kMmx | kSse), 0x03800011u},
        {"P4: with SSE2", processor("GenuineIntel", 2, kTsc | kMmx | kSse | kSse2), 0x07800011u},
        {"Athlon: MMX extensions, no SSE",
         processor("AuthenticAMD", 1, kTsc | kMmx, 0x80000001u, amd_mmx_ext | amd_3dnow_ext | amd_3dnow),
         0xC1C00011u},
        {"other vendor with the same extended bits",
         processor("CyrixInstead", 1, kTsc | kMmx, 0x80000001u, amd_mmx_ext | amd_3dnow_ext | amd_3dnow),
         0x80800011u},
        {"no basic leaves", processor("GenuineIntel", 0, kTsc | kMmx | kSse | kSse2), 0x00000001u},
        {"extended leaf limit not above 0x80000000",
         processor("AuthenticAMD", 1, kMmx, 0x80000000u, amd_mmx_ext), 0x00800001u},
        {"other leaf-1 bits are ignored", processor("GenuineIntel", 1, 0xFFFFFFFFu), 0x07800011u},
    };
    for (const CpuCase &c : cases) {
        // Lives for one iteration. Its constructor and destructor both make the library forget the
        // stored word; without that, every row would see the result of the first.
        PresentedProcessor cpu(c.cpu);
        ppl_detect_cpu_features();
        EXPECT_EQ(ppl_cpu_feature_word(), c.expected) << c.name;
        EXPECT_EQ(std::string(ppl_cpu_vendor_string()), std::string(c.cpu.Vendor)) << c.name;
    }
}

TEST(CpuFeatures, DetectionRunsOnceAndDriverEntryClearsThePool)
{
    PresentedProcessor cpu(processor("GenuineIntel", 1, kSse));
    ppl_detect_cpu_features();
    const uint32_t word = ppl_cpu_feature_word();
    KE_TEST_PROCESSOR other = processor("GenuineIntel", 1, kSse | kSse2);
    // Swaps the processor directly instead of through PresentedProcessor, which would also clear
    // the stored word and hide what is being tested.
    KeTestPresentProcessor(&other);
    ppl_detect_cpu_features();
    EXPECT_EQ(ppl_cpu_feature_word(), word) << "the word is set once per load";

    ppl_context *c = ppl_init();
    ASSERT_NE(c, nullptr);
    // The slot is still handed out at this point, so the cleared in_use comes from DriverEntry and
    // not from ppl_free.
    EXPECT_EQ(DriverEntry(nullptr, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(c->in_use, 0);
    EXPECT_EQ(DllUnload(), STATUS_SUCCESS);
}

TEST(CpuFeatures, KernelSetChoice)
{
    PresentedProcessor cpu(orvtest::both_sets());
    ppl_context *c = ppl_init();
    // The alignment makes buf, buf + 16 and buf + 32 valid SSE2 operands, while buf + 8 is not.
    alignas(16) static uint8_t buf[64];
    EXPECT_TRUE(ppl_take_sse2(c, {buf, buf + 16, buf + 32}));
    EXPECT_FALSE(ppl_take_sse2(c, {buf, buf + 8})) << "one pointer off by 8";
    ppl_set_P3_only(c, 1);
    // The pointer is aligned and the processor has SSE2, so the refusal comes from the P3-only
    // control alone.
    EXPECT_FALSE(ppl_take_sse2(c, {buf}));
    ppl_free(c);

    // Replaces the first processor while that object is still alive. Both destructors bring back
    // the real one, so the order in which they run does not matter.
    PresentedProcessor p3(processor("GenuineIntel", 1, kMmx | kSse));
    c = ppl_init();
    EXPECT_FALSE(ppl_take_sse2(c, {buf}));
    ppl_free(c);
}

} // namespace
