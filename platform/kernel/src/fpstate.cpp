#include "kernel/fpstate.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

std::atomic<bool> fail_all{false};
std::atomic<ULONG> fail_countdown{0};
std::atomic<ULONG> saves{0}, restores{0}, failed{0};

bool refuse_this_save()
{
    if (fail_all.load(std::memory_order_relaxed))
        return true;
    ULONG n = fail_countdown.load(std::memory_order_relaxed);
    while (n != 0) {
        if (fail_countdown.compare_exchange_weak(n, n - 1, std::memory_order_relaxed))
            return n == 1;
    }
    return false;
}

} // namespace

/* On x86-64 the vector registers belong to the thread and the kernel has nothing
 * to save for us; what we keep is the control word (rounding and exception
 * masks), so that vector work cannot leak a changed mode to the caller. */
extern "C" NTSTATUS KeSaveFloatingPointState(PKFLOATING_SAVE save)
{
    if (save == nullptr)
        return STATUS_INVALID_PARAMETER;
    if (refuse_this_save()) {
        failed.fetch_add(1, std::memory_order_relaxed);
        return STATUS_ILLEGAL_FLOAT_CONTEXT;
    }
#if defined(__SSE__)
    save->ControlWord = _mm_getcsr();
#else
    save->ControlWord = 0;
#endif
    save->StatusWord = 0x5A5E; /* marks a live save */
    saves.fetch_add(1, std::memory_order_relaxed);
    return STATUS_SUCCESS;
}

extern "C" NTSTATUS KeRestoreFloatingPointState(PKFLOATING_SAVE save)
{
    if (save == nullptr || save->StatusWord != 0x5A5E)
        return STATUS_INVALID_PARAMETER;
#if defined(__SSE__)
    _mm_setcsr(save->ControlWord);
#endif
    save->StatusWord = 0;
    restores.fetch_add(1, std::memory_order_relaxed);
    return STATUS_SUCCESS;
}

extern "C" void KeTestFailFloatingSaves(BOOLEAN fail)
{
    fail_all.store(fail != 0, std::memory_order_relaxed);
}

extern "C" void KeTestFailNthFloatingSave(ULONG n)
{
    fail_countdown.store(n, std::memory_order_relaxed);
}

extern "C" KFLOATING_SAVE_STATS KeTestFloatingSaveStats(void)
{
    return KFLOATING_SAVE_STATS{saves.load(), restores.load(), failed.load()};
}

extern "C" void KeTestResetFloatingSaveStats(void)
{
    saves = 0;
    restores = 0;
    failed = 0;
}
