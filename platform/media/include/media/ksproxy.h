// What the kernel-streaming proxy gives its plug-ins: IKsObject on the filter
// object (the kernel-streaming handle of the filter) and
// KsSynchronousDeviceControl; and a stand-in for the proxy's filter object
// over a capture device, which aggregates the plug-ins a program names.
#pragma once

#include <vector>

#include "media/com.h"

ORV_DEFINE_GUID(IID_IKsObject, 0x423C13A2, 0x2070, 0x11D0, 0x9E, 0xF7, 0x00, 0xAA, 0x00, 0xA2, 0x16, 0xA1);

struct IKsObject : IUnknown {
    STDMETHOD_(HANDLE, KsGetObjectHandle)() PURE;

protected:
    ~IKsObject() = default;
};

// The request on the handle, waited for: S_OK, or the error as an HRESULT.
HRESULT KsSynchronousDeviceControl(HANDLE handle, ULONG code, void *in, ULONG in_size, void *out, ULONG out_size,
                                   ULONG *returned);

// A plug-in's class object: the proxy asks it for an object aggregated into
// the filter object.
struct KsProxyPlugin {
    IClassFactory *factory;  // the proxy takes a reference
    CLSID clsid;
};
// The proxy's filter object on the capture filter at the interface path:
// IKsObject, and every interface of the plug-ins that were made (a plug-in
// whose creation fails is left out). NULL when the device does not open.
IUnknown *KsProxyCreateFilter(const char *path, const KsProxyPlugin *plugins, size_t count, HRESULT *result);

// Test hook: called after each request KsSynchronousDeviceControl carries
// out, with its output buffer and result (NULL: none).
typedef void (*KS_PROXY_TEST_FILTER)(void *context, ULONG code, void *out, ULONG out_size, BOOL *ok);
void KsProxyTestSetFilter(KS_PROXY_TEST_FILTER filter, void *context);
