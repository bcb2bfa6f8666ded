/*
 * Answers CPUID queries from the real instruction or from a processor description that a test
 * presents. KeTestPresentProcessor copies the description and publishes a pointer to it; KeCpuid
 * loads that pointer on each call and asks the hardware while it is null.
 */
#include "kernel/cpu.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

std::atomic<const KE_TEST_PROCESSOR *> presented{nullptr};
KE_TEST_PROCESSOR presented_copy;

void fake_cpuid(const KE_TEST_PROCESSOR &p, ULONG leaf, ULONG regs[4])
{
    // Leaves not handled below, or above the described maximum, read as zeros.
    regs[0] = regs[1] = regs[2] = regs[3] = 0;
    if (leaf == 0) {
        regs[0] = p.MaxBasicLeaf;
        // CPUID spreads the vendor string over EBX, EDX, ECX, but regs is in EAX, EBX, ECX, EDX
        // order, so characters 4-7 go to regs[3].
        std::memcpy(&regs[1], p.Vendor + 0, 4); /* EBX */
        std::memcpy(&regs[3], p.Vendor + 4, 4); /* EDX */
        std::memcpy(&regs[2], p.Vendor + 8, 4); /* ECX */
    } else if (leaf == 1 && p.MaxBasicLeaf >= 1) {
        regs[0] = p.Signature;
        regs[2] = p.Leaf1Ecx;
        regs[3] = p.Leaf1Edx;
    } else if (leaf == 0x80000000u) {
        regs[0] = p.MaxExtendedLeaf;
    } else if (leaf == 0x80000001u && p.MaxExtendedLeaf >= 0x80000001u) {
        regs[3] = p.Ext1Edx;
    }
}

} // namespace

extern "C" void KeCpuid(ULONG leaf, ULONG regs[4])
{
    if (const KE_TEST_PROCESSOR *p = presented.load(std::memory_order_acquire)) {
        fake_cpuid(*p, leaf, regs);
        return;
    }
#if defined(__x86_64__) || defined(__i386__)
    unsigned a, b, c, d;
    __cpuid_count(leaf, 0, a, b, c, d);
    regs[0] = a;
    regs[1] = b;
    regs[2] = c;
    regs[3] = d;
#else
    /* No identification instruction: a processor with no features. */
    regs[0] = regs[1] = regs[2] = regs[3] = 0;
#endif
}

extern "C" void KeTestPresentProcessor(const KE_TEST_PROCESSOR *processor)
{
    if (processor == nullptr) {
        presented.store(nullptr, std::memory_order_release);
        return;
    }
    // Calls that arrive during the copy find null and use the hardware.
    presented.store(nullptr, std::memory_order_release);
    presented_copy = *processor;
    presented_copy.Vendor[12] = '\0';
    presented.store(&presented_copy, std::memory_order_release);
}
