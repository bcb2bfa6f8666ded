// The driver's load and unload, and the choice of row set for this processor.
#include <atomic>

#include "kernel/cpu.h"
#include "sam_rows.h"

namespace {

// The row set, chosen once from the processor's feature bits. This is the
// only word the library writes outside its callers' buffers; it goes from
// NULL to its final value, so a racing reader identifies the processor
// itself and reaches the same value.
std::atomic<const SAM_ROWS *> chosen_rows{nullptr};

constexpr ULONG kCpuidSse2 = 1u << 26; // leaf 1 EDX

const SAM_ROWS *identify(void)
{
    const SAM_ROWS *vector_rows = SamRowsSse2();
    if (vector_rows == nullptr)
        return &SamRowsReference;
    ULONG regs[4];
    KeCpuid(0, regs);
    if (regs[0] < 1)
        return &SamRowsReference;
    KeCpuid(1, regs);
    return (regs[3] & kCpuidSse2) != 0 ? vector_rows : &SamRowsReference;
}

} // namespace

const SAM_ROWS *SamRows(void)
{
    const SAM_ROWS *rows = chosen_rows.load(std::memory_order_acquire);
    if (rows == nullptr) {
        rows = identify();
        chosen_rows.store(rows, std::memory_order_release);
    }
    return rows;
}

void SamForgetProcessor(void)
{
    chosen_rows.store(nullptr, std::memory_order_release);
}

SAM_API NTSTATUS DriverEntry(void *, void *)
{
    return STATUS_SUCCESS;
}

SAM_API NTSTATUS DllUnload(void)
{
    return STATUS_SUCCESS;
}
