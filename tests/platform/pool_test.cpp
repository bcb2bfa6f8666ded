/*
 * Checks the pool allocator's accounting, its injected failures and the stop it makes on a bad
 * free. Counters and armed faults outlive a single test, so the fixture clears both before each
 * test and the faults again afterwards. The fault cases all run one fixed sequence of five
 * allocations; each case arms one fault and states which of the five must come back null. The
 * death tests make their bad frees in a child process and match the stop code it prints.
 */
#include <gtest/gtest.h>

#include "kernel/wdm.h"

namespace {

constexpr ULONG kTagA = POOL_TAG('T', 's', 't', 'A');
constexpr ULONG kTagB = POOL_TAG('T', 's', 't', 'B');

class Pool : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The threadsafe style runs the test binary afresh for each death test instead of only
        // forking, which matters once a process has other threads.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        ExTestClearPoolFaults();
        ExTestResetPoolStats();
    }
    void TearDown() override { ExTestClearPoolFaults(); }
};

TEST_F(Pool, AccountsPerTagAndInTotal)
{
    // The total is compared with this starting count, so blocks already held elsewhere do not
    // disturb the result.
    EX_POOL_STATS before = ExTestPoolStats(0);
    PVOID a = ExAllocatePoolWithTag(NonPagedPool, 100, kTagA);
    PVOID b = ExAllocatePoolWithTag(PagedPool, 28, kTagA);
    PVOID c = ExAllocatePoolWithTag(NonPagedPool, 7, kTagB);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
    EX_POOL_STATS sa = ExTestPoolStats(kTagA);
    EXPECT_EQ(sa.Allocations, 2u);
    EXPECT_EQ(sa.Outstanding, 2u);
    // 100 + 28: the sizes asked for, added across both pool types because the tag is the same.
    EXPECT_EQ(sa.OutstandingBytes, 128u);
    EXPECT_EQ(ExTestPoolStats(0).Outstanding, before.Outstanding + 3);

    ExFreePoolWithTag(a, kTagA);
    // No tag is named here, yet the free must still be counted under the tag of the allocation.
    ExFreePool(b);
    ExFreePool(c);
    sa = ExTestPoolStats(kTagA);
    EXPECT_EQ(sa.Frees, 2u);
    EXPECT_EQ(sa.Outstanding, 0u);
    EXPECT_EQ(sa.OutstandingBytes, 0u);
    EXPECT_EQ(ExTestPoolStats(kTagB).Outstanding, 0u);
    EXPECT_EQ(ExTestPoolStats(0).Outstanding, before.Outstanding);
}

TEST_F(Pool, ZeroSizeGivesABlock)
{
    PVOID p = ExAllocatePoolWithTag(NonPagedPool, 0, kTagA);
    ASSERT_NE(p, nullptr);
    ExFreePool(p);
}

struct FaultCase {
    const char *name;
    void (*arm)();
    // which of the five allocations (tag, size) fail
    bool fails[5];
};

// Tag A sits at indexes 0, 2 and 4, so the second allocation of any tag is index 1 but the second
// of tag A is index 2.
const ULONG kTags[5] = {kTagA, kTagB, kTagA, kTagB, kTagA};
const SIZE_T kSizes[5] = {16, 32, 64, 32, 16};

class PoolFaults : public Pool, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(PoolFaults, FailExactlyTheChosenAllocations)
{
    GetParam().arm();
    PVOID blocks[5];
    for (int i = 0; i < 5; ++i)
        blocks[i] = ExAllocatePoolWithTag(NonPagedPool, kSizes[i], kTags[i]);
    ULONG expected_failures = 0;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(blocks[i] == nullptr, GetParam().fails[i]) << "allocation " << i;
        expected_failures += GetParam().fails[i];
        if (blocks[i] != nullptr)
            ExFreePool(blocks[i]);
    }
    EXPECT_EQ(ExTestPoolStats(0).Failures, expected_failures);
    EXPECT_EQ(ExTestPoolStats(kTagA).Outstanding, 0u);
}

// A tag of 0 counts allocations of any tag. In the last case index 1 is the first with tag B;
// index 3 has that tag too and must succeed, since the fault is spent.
INSTANTIATE_TEST_SUITE_P(
    Cases, PoolFaults,
    ::testing::Values(FaultCase{"SecondOfAny", [] { ExTestFailNthAllocation(2, 0); }, {0, 1, 0, 0, 0}},
                      FaultCase{"SecondOfTagA", [] { ExTestFailNthAllocation(2, kTagA); }, {0, 0, 1, 0, 0}},
                      FaultCase{"EverySize32", [] { ExTestFailAllocationsOfSize(32); }, {0, 1, 0, 1, 0}},
                      FaultCase{"EveryTagA", [] { ExTestFailAllocationsWithTag(kTagA); }, {1, 0, 1, 0, 1}},
                      FaultCase{"NthFiresOnce", [] { ExTestFailNthAllocation(1, kTagB); }, {0, 1, 0, 0, 0}}),
    [](const ::testing::TestParamInfo<FaultCase> &p) { return std::string(p.param.name); });

TEST_F(Pool, DumpListsOutstandingBlocks)
{
    PVOID p = ExAllocatePoolWithTag(NonPagedPool, 10, kTagB);
    EXPECT_EQ(ExTestDumpOutstanding(kTagB), 1u);
    ExFreePool(p);
    EXPECT_EQ(ExTestDumpOutstanding(kTagB), 0u);
}

using PoolDeathTest = Pool;

TEST_F(PoolDeathTest, DoubleFreeStops)
{
    EXPECT_DEATH(
        {
            PVOID p = ExAllocatePoolWithTag(NonPagedPool, 10, kTagA);
            ExFreePool(p);
            ExFreePool(p);
        },
        "STOP: 0x000000C2");
}

TEST_F(PoolDeathTest, FreeWithTheWrongTagStops)
{
    EXPECT_DEATH(
        {
            PVOID p = ExAllocatePoolWithTag(NonPagedPool, 10, kTagA);
            ExFreePoolWithTag(p, kTagB);
        },
        "STOP: 0x000000C2");
}

TEST_F(PoolDeathTest, FreeOfForeignMemoryStops)
{
    static char foreign[64];
    // The 32 bytes of the array below the pointer keep a look at a block header there inside this
    // array.
    EXPECT_DEATH(ExFreePool(foreign + 32), "STOP: 0x000000C2");
}

}  // namespace
