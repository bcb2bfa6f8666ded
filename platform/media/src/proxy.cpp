// The capture filter as the kernel-streaming proxy makes it: one object that
// is the graph's filter (pins, element), the device's kernel-streaming object
// (IKsObject), the interfaces of the proxy plug-ins installed for the
// driver's property sets (aggregated into it), and the list of their
// property pages (ISpecifyPropertyPages).
//
// What the driver's installation registers with the proxy: for each property
// set, the library (beside this one) whose class of the set's identifier is
// the plug-in, and the property pages shown for the set. A library is loaded
// once, the first time one of its classes is asked for, and stays loaded.
#include <dlfcn.h>

#include <mutex>
#include <string>
#include <vector>

#include "elements.h"
#include "filter.h"
#include "host.h"
#include "media/ksproxy.h"

namespace media {

namespace {

// The custom-control property set of the capture driver; its plug-in and
// property page come with the device's property pages library.
ORV_DEFINE_GUID(kCustomControlSet, 0x405755D0, 0x12DA, 0x4EB5, 0xA8, 0xB7, 0x55, 0x4D, 0xDE, 0xA0, 0x3A, 0x40);
ORV_DEFINE_GUID(kCustomControlPage, 0x405755D1, 0x12DA, 0x4EB5, 0xA8, 0xB7, 0x55, 0x4D, 0xDE, 0xA0, 0x3A, 0x40);

struct ProxyRegistration {
    const GUID *set;  // the property set; the plug-in's class has its identifier
    const char *library;
    const CLSID *page;  // the set's property page
};
const ProxyRegistration kRegistrations[] = {
    {&kCustomControlSet, "libOrvProp.so", &kCustomControlPage},
};

typedef HRESULT (*GetClassObjectRoutine)(REFCLSID, REFIID, void **);
typedef BOOL (*MainRoutine)(void *instance, DWORD reason, void *reserved);

struct Libraries {
    std::mutex lock;
    std::vector<std::pair<std::string, GetClassObjectRoutine>> loaded;  // NULL: did not load
};

Libraries &libraries()
{
    static Libraries *l = new Libraries();  // the libraries stay loaded for good
    return *l;
}

GetClassObjectRoutine class_objects_of(const char *library)
{
    Libraries &l = libraries();
    std::lock_guard<std::mutex> hold(l.lock);
    for (const auto &e : l.loaded)
        if (e.first == library)
            return e.second;
    GetClassObjectRoutine get = nullptr;
    const std::string path = host::library_folder() + "/" + library;
    if (void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        auto main = reinterpret_cast<MainRoutine>(dlsym(handle, "DllMain"));
        get = reinterpret_cast<GetClassObjectRoutine>(dlsym(handle, "DllGetClassObject"));
        if (main != nullptr && get != nullptr)
            main(handle, 1 /* process attach */, nullptr);
        else
            get = nullptr;
    }
    l.loaded.emplace_back(library, get);
    return get;
}

HRESULT library_class(const char *library, REFCLSID clsid, REFIID iid, void **object)
{
    GetClassObjectRoutine get = class_objects_of(library);
    return get != nullptr ? get(clsid, iid, object) : REGDB_E_CLASSNOTREG;
}

class CaptureFilter final : public Filter, public IKsObject, public ISpecifyPropertyPages {
public:
    CaptureFilter(GstElement *bin, std::shared_ptr<Device> device)
        : Filter(bin, clsid_of_name(kSourceFactory), utf16(device->name().c_str())), device_(std::move(device))
    {
    }
    ~CaptureFilter() override
    {
        for (IUnknown *inner : plugins_)
            inner->Release();
    }

    // Aggregates the plug-in of every installed set; one whose library or
    // creation fails (a device that does not answer the set) is left out.
    void attach_plugins()
    {
        for (const ProxyRegistration &r : kRegistrations) {
            IClassFactory *factory = nullptr;
            if (FAILED(library_class(r.library, *r.set, IID_IClassFactory, reinterpret_cast<void **>(&factory))))
                continue;
            IUnknown *inner = nullptr;
            if (SUCCEEDED(factory->CreateInstance(static_cast<IBaseFilter *>(this), IID_IUnknown,
                                                  reinterpret_cast<void **>(&inner))) &&
                inner != nullptr) {
                plugins_.push_back(inner);
                pages_.push_back(*r.page);
            }
            factory->Release();
        }
    }

    STDMETHODIMP QueryInterface(REFIID iid, void **object) override
    {
        const HRESULT hr = Filter::QueryInterface(iid, object);
        if (hr != E_NOINTERFACE)
            return hr;
        for (IUnknown *inner : plugins_)
            if (SUCCEEDED(inner->QueryInterface(iid, object)))
                return S_OK;
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return Filter::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return Filter::Release(); }

    // IKsObject: the device's kernel-streaming filter handle.
    STDMETHODIMP_(HANDLE) KsGetObjectHandle() override { return device_->filter().handle(); }

    // ISpecifyPropertyPages: the pages of the sets whose plug-in is in.
    STDMETHODIMP GetPages(CAUUID *pages) override
    {
        if (pages == nullptr)
            return E_POINTER;
        pages->cElems = 0;
        pages->pElems = static_cast<GUID *>(CoTaskMemAlloc(sizeof(GUID) * (pages_.empty() ? 1 : pages_.size())));
        if (pages->pElems == nullptr)
            return E_OUTOFMEMORY;
        for (const CLSID &page : pages_)
            pages->pElems[pages->cElems++] = page;
        return S_OK;
    }

protected:
    void *extra_interface(REFIID iid) override
    {
        if (same_guid(iid, IID_IKsObject))
            return static_cast<IKsObject *>(this);
        if (same_guid(iid, IID_ISpecifyPropertyPages))
            return static_cast<ISpecifyPropertyPages *>(this);
        return nullptr;
    }

private:
    std::shared_ptr<Device> device_;
    std::vector<IUnknown *> plugins_;  // the plug-ins' own IUnknown, one reference each
    std::vector<CLSID> pages_;
};

}  // namespace

Filter *new_capture_filter(GstElement *bin, std::shared_ptr<Device> device)
{
    return new CaptureFilter(bin, std::move(device));
}

void attach_proxy_plugins(Filter *capture) { static_cast<CaptureFilter *>(capture)->attach_plugins(); }

HRESULT proxy_class_object(REFCLSID clsid, REFIID iid, void **object)
{
    for (const ProxyRegistration &r : kRegistrations)
        if (same_guid(clsid, *r.set) || same_guid(clsid, *r.page))
            return library_class(r.library, clsid, iid, object);
    return REGDB_E_CLASSNOTREG;
}

}  // namespace media
