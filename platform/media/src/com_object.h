// Reference counting and interface lookup for the layer's objects.
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>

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

// An IEnumXxx over `count` items: Next hands out make(i), with a reference;
// `check`, when set, runs before each Next, and a failure is that call's
// result.
template <typename IEnum, typename IItem>
class ListEnum final : public ComObject<IEnum> {
public:
    using Make = std::function<IItem *(size_t)>;
    using Check = std::function<HRESULT()>;
    ListEnum(const IID &iid, size_t count, Make make, Check check = nullptr, size_t at = 0)
        : iid_(iid), count_(count), make_(std::move(make)), check_(std::move(check)), at_(at)
    {
    }

    STDMETHODIMP Next(ULONG count, IItem **items, ULONG *fetched) override
    {
        if (items == nullptr || (count > 1 && fetched == nullptr))
            return E_POINTER;
        if (fetched != nullptr)
            *fetched = 0;
        const HRESULT hr = check_ ? check_() : S_OK;
        if (FAILED(hr))
            return hr;
        ULONG n = 0;
        for (; n < count && at_ < count_; ++n, ++at_)
            items[n] = make_(at_);
        if (fetched != nullptr)
            *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG count) override
    {
        const size_t left = count_ - at_;
        at_ += std::min<size_t>(count, left);
        return count <= left ? S_OK : S_FALSE;
    }
    STDMETHODIMP Reset() override
    {
        at_ = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(IEnum **copy) override
    {
        if (copy == nullptr)
            return E_POINTER;
        *copy = new ListEnum(iid_, count_, make_, check_, at_);
        return S_OK;
    }

protected:
    void *interface_of(REFIID iid) override
    {
        return IsEqualGUID(&iid, &IID_IUnknown) || IsEqualGUID(&iid, &iid_) ? static_cast<IEnum *>(this) : nullptr;
    }

private:
    IID iid_;
    size_t count_;
    Make make_;
    Check check_;
    size_t at_;
};

}  // namespace media
