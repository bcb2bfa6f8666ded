/*
 * Checks three small kernel services through the test hooks that steer them: floating-point state
 * saves, processor identification and debug printing. The hooks change state that outlasts a
 * single call, so tests reset the counters first or undo their setting before they end. Results
 * are then read back through the counters, the register array or a text sink.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "kernel/cpu.h"
#include "kernel/debug.h"
#include "kernel/fpstate.h"

namespace {

TEST(FloatingSave, SaveAndRestoreAreCounted)
{
    KeTestResetFloatingSaveStats();
    KFLOATING_SAVE save;
    ASSERT_EQ(KeSaveFloatingPointState(&save), STATUS_SUCCESS);
    ASSERT_EQ(KeRestoreFloatingPointState(&save), STATUS_SUCCESS);
    auto stats = KeTestFloatingSaveStats();
    EXPECT_EQ(stats.Saves, 1u);
    EXPECT_EQ(stats.Restores, 1u);
    EXPECT_EQ(stats.FailedSaves, 0u);
}

TEST(FloatingSave, RestoreWithoutSaveIsRefused)
{
    KFLOATING_SAVE save{};
    EXPECT_EQ(KeRestoreFloatingPointState(&save), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(KeRestoreFloatingPointState(nullptr), STATUS_INVALID_PARAMETER);
}

// The switch fails saves until it is turned off, while the second hook fails just the chosen one:
// the first save works, the second fails, the third works again. That totals two failures and two
// saves.
TEST(FloatingSave, FailureInjection)
{
    KeTestResetFloatingSaveStats();
    KFLOATING_SAVE save;
    KeTestFailFloatingSaves(TRUE);
    EXPECT_EQ(KeSaveFloatingPointState(&save), STATUS_ILLEGAL_FLOAT_CONTEXT);
    KeTestFailFloatingSaves(FALSE);

    KeTestFailNthFloatingSave(2);
    EXPECT_EQ(KeSaveFloatingPointState(&save), STATUS_SUCCESS);
    KeRestoreFloatingPointState(&save);
    EXPECT_EQ(KeSaveFloatingPointState(&save), STATUS_ILLEGAL_FLOAT_CONTEXT);
    EXPECT_EQ(KeSaveFloatingPointState(&save), STATUS_SUCCESS);
    KeRestoreFloatingPointState(&save);
    auto stats = KeTestFloatingSaveStats();
    EXPECT_EQ(stats.FailedSaves, 2u);
    EXPECT_EQ(stats.Saves, 2u);
}

TEST(Cpuid, PresentedProcessorIsSeen)
{
    KE_TEST_PROCESSOR p{};
    std::snprintf(p.Vendor, sizeof p.Vendor, "%s", "AuthenticAMD");
    p.MaxBasicLeaf = 1;
    p.Leaf1Edx = 1u << 23;
    p.MaxExtendedLeaf = 0x80000001u;
    p.Ext1Edx = 1u << 22;
    KeTestPresentProcessor(&p);
    ULONG r[4];
    KeCpuid(0, r);
    EXPECT_EQ(r[0], 1u);
    char vendor[13] = {};
    // The array holds EAX, EBX, ECX and EDX in that order, but leaf 0 spells the vendor through
    // EBX, EDX, ECX, hence indices 1, 3, 2.
    std::memcpy(vendor + 0, &r[1], 4);
    std::memcpy(vendor + 4, &r[3], 4);
    std::memcpy(vendor + 8, &r[2], 4);
    EXPECT_STREQ(vendor, "AuthenticAMD");
    KeCpuid(1, r);
    EXPECT_EQ(r[3], 1u << 23);
    KeCpuid(0x80000001u, r);
    EXPECT_EQ(r[3], 1u << 22);
    KeTestPresentProcessor(nullptr);
}

TEST(DbgPrint, GoesToTheInstalledSink)
{
    std::string seen;
    // A lambda that captures nothing can serve as a plain function pointer, so the string travels
    // through the context argument.
    DbgSetSink([](const char *text, void *ctx) { *static_cast<std::string *>(ctx) += text; }, &seen);
    DbgPrint("value %d %s\n", 42, "x");
    // Removed before seen goes out of scope, as the sink holds its address.
    DbgSetSink(nullptr, nullptr);
    DbgPrint("not seen\n");
    EXPECT_EQ(seen, "value 42 x\n");
}

} // namespace
