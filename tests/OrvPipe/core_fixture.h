#pragma once
// A pipeline context for a test, on a chosen processor.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/cpu.h"
#include "kernel/fpstate.h"
#include "ppl_context.h"

namespace orvtest {

// cpuid leaf 1 EDX bits.
constexpr ULONG kTsc = 1u << 4, kMmx = 1u << 23, kSse = 1u << 25, kSse2 = 1u << 26;

inline KE_TEST_PROCESSOR processor(const char *vendor, ULONG max_basic, ULONG leaf1_edx, ULONG max_ext = 0,
                                   ULONG ext1_edx = 0)
{
    KE_TEST_PROCESSOR p{};
    std::snprintf(p.Vendor, sizeof p.Vendor, "%s", vendor);
    p.MaxBasicLeaf = max_basic;
    p.Leaf1Edx = leaf1_edx;
    p.MaxExtendedLeaf = max_ext;
    p.Ext1Edx = ext1_edx;
    return p;
}

// Presents a processor for the lifetime of the object and makes the library
// detect it afresh; the real processor comes back afterwards.
class PresentedProcessor {
public:
    explicit PresentedProcessor(const KE_TEST_PROCESSOR &p)
    {
        KeTestPresentProcessor(&p);
        ppl_forget_cpu_features();
    }
    ~PresentedProcessor()
    {
        KeTestPresentProcessor(nullptr);
        ppl_forget_cpu_features();
    }
};

// A processor with both kernel sets, so that both parameter blocks are built
// whatever machine runs the tests.
inline KE_TEST_PROCESSOR both_sets()
{
    return processor("GenuineIntel", 1, kTsc | kMmx | kSse | kSse2);
}

class CoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        cpu_ = std::make_unique<PresentedProcessor>(both_sets());
        ctx = ppl_init();
        ASSERT_NE(ctx, nullptr);
    }
    void TearDown() override
    {
        KeTestFailFloatingSaves(FALSE);
        if (ctx)
            ppl_free(ctx);
        cpu_.reset();
    }

    // 16-bit element i of a vector.
    template <int VB>
    static int16_t word(const ppl_vec<VB> &v, int i = 0)
    {
        return static_cast<int16_t>(v.word(i));
    }

    ppl_context *ctx = nullptr;

private:
    std::unique_ptr<PresentedProcessor> cpu_;
};

} // namespace orvtest
