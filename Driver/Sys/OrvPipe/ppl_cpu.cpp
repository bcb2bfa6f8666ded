// Processor features, kernel-set choice and the driver's load and unload.
#include <atomic>
#include <cstring>

#include "kernel/cpu.h"
#include "ppl_context.h"

namespace {

// The word goes from 0 to its final value once; it is stored only when complete,
// so a reader sees 0 (and detects itself) or the final word.
std::atomic<uint32_t> cpu_features{0};
std::atomic<uint32_t> cpu_vendor_words[3];
std::atomic<uint32_t> cpu_signature{0};

} // namespace

alignas(32) ppl_context ppl_context_pool[PPL_POOL_SIZE];

uint32_t ppl_cpu_feature_word()
{
    return cpu_features.load(std::memory_order_acquire);
}

const char *ppl_cpu_vendor_string()
{
    static thread_local char vendor[13];
    for (int i = 0; i < 3; ++i) {
        uint32_t w = cpu_vendor_words[i].load(std::memory_order_relaxed);
        std::memcpy(vendor + 4 * i, &w, 4);
    }
    vendor[12] = '\0';
    return vendor;
}

uint32_t ppl_cpu_signature_value()
{
    return cpu_signature.load(std::memory_order_relaxed);
}

void ppl_forget_cpu_features()
{
    cpu_features.store(0, std::memory_order_release);
}

PPL_API void ppl_detect_cpu_features(void)
{
    if (cpu_features.load(std::memory_order_acquire) != 0)
        return;

    uint32_t word = PPL_CPU_DETECTED;
    ULONG r[4];
    KeCpuid(0, r);
    const ULONG max_basic = r[0];
    // Vendor string: EBX, EDX, ECX.
    const uint32_t vendor[3] = {r[1], r[3], r[2]};
    for (int i = 0; i < 3; ++i)
        cpu_vendor_words[i].store(vendor[i], std::memory_order_relaxed);
    const bool amd = std::memcmp(vendor, "AuthenticAMD", 12) == 0;

    if (max_basic != 0) {
        KeCpuid(1, r);
        cpu_signature.store(r[0], std::memory_order_relaxed);
        word |= r[3] & 0x06800010u; // TSC, MMX, SSE, SSE2
        KeCpuid(0x80000000u, r);
        if (r[0] > 0x80000000u) {
            KeCpuid(0x80000001u, r);
            word |= r[3] & 0x80000000u; // 3DNow!
            if (amd)
                word |= r[3] & 0x40400000u; // 3DNow! extensions, MMX extensions
        }
    }
    if (word & (PPL_CPU_SSE | PPL_CPU_AMD_MMX_EXT))
        word |= PPL_CPU_MMX_PATH;
    cpu_features.store(word, std::memory_order_release);
}

bool ppl_take_sse2(const ppl_context *ctx, std::initializer_list<const void *> pointers)
{
    for (const void *p : pointers)
        if (reinterpret_cast<uintptr_t>(p) % 16 != 0)
            return false;
    ppl_detect_if_needed();
    return (ppl_cpu_feature_word() & PPL_CPU_SSE2) != 0 && ctx->P3_only == 0;
}

PPL_API NTSTATUS DriverEntry(void *, void *)
{
    std::memset(static_cast<void *>(ppl_context_pool), 0, sizeof ppl_context_pool);
    return STATUS_SUCCESS;
}

PPL_API NTSTATUS DllUnload(void)
{
    return STATUS_SUCCESS;
}
