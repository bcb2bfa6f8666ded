// The kernel-streaming proxy's filter object, as its plug-ins see it.
#include "media/ksproxy.h"

#include <atomic>
#include <string>

#include "ks/client.h"

namespace {
// One hook for the whole process: KsSynchronousDeviceControl calls it on whichever thread makes
// the request, with no lock around it.
KS_PROXY_TEST_FILTER g_filter = nullptr;
void *g_filter_context = nullptr;
}  // namespace

void KsProxyTestSetFilter(KS_PROXY_TEST_FILTER filter, void *context)
{
    g_filter = filter;
    g_filter_context = context;
}

// Passes a null OVERLAPPED and turns the BOOL and last error into an HRESULT. The filter runs
// after the request and may change both the output buffer and the result.
HRESULT KsSynchronousDeviceControl(HANDLE handle, ULONG code, void *in, ULONG in_size, void *out, ULONG out_size,
                                   ULONG *returned)
{
    DWORD done = 0;
    BOOL ok = DeviceIoControl(handle, code, in, in_size, out, out_size, &done, nullptr);
    if (g_filter != nullptr) {
        // The filter's own calls may overwrite the thread's last error, so it is saved here and
        // put back for the mapping below.
        const DWORD last = GetLastError();
        g_filter(g_filter_context, code, out, out_size, &ok);
        SetLastError(last);
    }
    if (returned != nullptr)
        *returned = done;
    if (ok)
        return S_OK;
    const DWORD error = GetLastError();
    // Error 0 needs its own case: HRESULT_FROM_WIN32(0) is S_OK, which would report a failed
    // request as done, for example when the filter turns a success into FALSE.
    return error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

namespace {

// The outer object of an aggregation. It answers IUnknown and IKsObject itself and asks the
// plug-ins, in the order they were created, for anything else, so the first plug-in with an
// interface wins.
class ProxyFilter final : public IKsObject {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void **object) override
    {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        if (IsEqualGUID(&iid, &IID_IUnknown) || IsEqualGUID(&iid, &IID_IKsObject)) {
            *object = static_cast<IKsObject *>(this);
            AddRef();
            return S_OK;
        }
        // The aggregated plug-ins answer for their interfaces.
        for (IUnknown *inner : inner_)
            if (SUCCEEDED(inner->QueryInterface(iid, object)))
                return S_OK;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return refs_.fetch_add(1) + 1; }
    STDMETHODIMP_(ULONG) Release() override
    {
        const ULONG left = refs_.fetch_sub(1) - 1;
        if (left == 0) {
            // Keep the object alive while the inner objects go (they may
            // call back into it).
            refs_ = 1;
            for (IUnknown *inner : inner_)
                inner->Release();
            inner_.clear();
            delete this;
        }
        return left;
    }
    STDMETHODIMP_(HANDLE) KsGetObjectHandle() override { return device_.handle(); }

    ks::Filter device_;
    // One owned reference for each plug-in, given up in the last Release.
    std::vector<IUnknown *> inner_;

private:
    std::atomic<ULONG> refs_{1};
};

}  // namespace

IUnknown *KsProxyCreateFilter(const char *path, const KsProxyPlugin *plugins, size_t count, HRESULT *result)
{
    auto *filter = new ProxyFilter;
    const DWORD error = filter->device_.open(path != nullptr ? path : "");
    if (error != ERROR_SUCCESS) {
        if (result != nullptr)
            *result = HRESULT_FROM_WIN32(error);
        // Drops the creation reference; no plug-in has been added yet, so this deletes the filter.
        filter->Release();
        return nullptr;
    }
    HRESULT last = S_OK;
    for (size_t i = 0; i < count; ++i) {
        IUnknown *inner = nullptr;
        if (plugins[i].factory == nullptr)
            continue;
        // The filter is passed as the outer object, so IUnknown has to be the interface asked for.
        // A plug-in that fails is left out, and the loop goes on to the next.
        last = plugins[i].factory->CreateInstance(static_cast<IKsObject *>(filter), IID_IUnknown,
                                                  reinterpret_cast<void **>(&inner));
        if (SUCCEEDED(last) && inner != nullptr)
            filter->inner_.push_back(inner);
    }
    if (result != nullptr)
        *result = last;
    return static_cast<IKsObject *>(filter);
}
