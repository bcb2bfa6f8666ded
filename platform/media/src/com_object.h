// Reference counting and interface lookup for the layer's objects.
#pragma once

#include <atomic>

#include "media/com.h"

namespace media {

// An object implementing the interfaces `Interfaces`; the derived class says
// which identifiers it answers in interface_of. It starts with one reference
// (the creator's) and deletes itself at the last Release.
template <typename... Interfaces>
class ComObject : public Interfaces... {
public:
    ComObject() = default;
    ComObject(const ComObject &) = delete;
    ComObject &operator=(const ComObject &) = delete;
    virtual ~ComObject() = default;

    STDMETHODIMP QueryInterface(REFIID iid, void **object) override
    {
        if (object == nullptr)
            return E_POINTER;
        *object = interface_of(iid);
        if (*object == nullptr)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return refs_.fetch_add(1) + 1; }
    STDMETHODIMP_(ULONG) Release() override
    {
        const ULONG left = refs_.fetch_sub(1) - 1;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    // The interface pointer for `iid`, or NULL.
    virtual void *interface_of(REFIID iid) = 0;

private:
    std::atomic<ULONG> refs_{1};
};

// Hands out `object` as `iid` into *out (NULL and the failure otherwise) and
// drops the creator's reference: the usual end of a creation.
template <typename T>
HRESULT hand_out(T *object, REFIID iid, void **out)
{
    if (out == nullptr) {
        object->Release();
        return E_POINTER;
    }
    const HRESULT hr = object->QueryInterface(iid, out);
    if (FAILED(hr))
        *out = nullptr;
    object->Release();
    return hr;
}

}  // namespace media
