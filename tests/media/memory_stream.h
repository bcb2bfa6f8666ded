// A byte stream in memory for persistence tests: reads from the start,
// writes append; optionally fails every call.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "media/transip.h"

namespace mediatest {

// Read and Write share one buffer but no position: only reads move `at`, so written data can be
// read back without a seek.
class MemoryStream final : public IStream {
public:
    std::vector<BYTE> bytes;
    size_t at = 0;
    // Tested before anything else in Read and Write, so a failed call leaves the bytes, `at` and
    // *done unchanged.
    bool fail = false;

    STDMETHODIMP QueryInterface(REFIID iid, void **object) override
    {
        if (object == nullptr)
            return E_POINTER;
        *object = IsEqualGUID(&iid, &IID_IUnknown) || IsEqualGUID(&iid, &IID_IStream) ? this : nullptr;
        return *object != nullptr ? S_OK : E_NOINTERFACE;
    }
    // The count is fixed and Release deletes nothing: the object must outlive the pointers handed
    // out.
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP Read(void *buffer, ULONG size, ULONG *done) override
    {
        if (fail)
            return E_FAIL;
        // A short read still succeeds: with 10 bytes and `at` 8, asking for 4 gives 2, then 0.
        // `at` must not pass the size, or the subtraction wraps.
        const ULONG n = static_cast<ULONG>(std::min<size_t>(size, bytes.size() - at));
        if (n > 0)
            std::memcpy(buffer, bytes.data() + at, n);
        at += n;
        if (done != nullptr)
            *done = n;
        return S_OK;
    }
    STDMETHODIMP Write(const void *buffer, ULONG size, ULONG *done) override
    {
        if (fail)
            return E_FAIL;
        const BYTE *b = static_cast<const BYTE *>(buffer);
        bytes.insert(bytes.end(), b, b + size);
        if (done != nullptr)
            *done = size;
        return S_OK;
    }
};

}  // namespace mediatest
