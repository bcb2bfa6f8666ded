// OrvProp: the kernel-streaming proxy's plug-in for the custom-control
// property set (ICustomControl on the capture filter) and the DirectShow
// property page over it.
#pragma once

#include "custom_page.h"
#include "media/ksproxy.h"
#include "media/proppage.h"

// The plug-in's interface: its identifier is the property set's.
#define IID_ICustomControl PROPSETID_VIDCAP_CUSTOMCONTROL
ORV_DEFINE_GUID(CLSID_CustomControlPlugin, 0x405755D0, 0x12DA, 0x4EB5, 0xA8, 0xB7, 0x55, 0x4D, 0xDE, 0xA0, 0x3A,
                0x40);
ORV_DEFINE_GUID(CLSID_CustomControlPage, 0x405755D1, 0x12DA, 0x4EB5, 0xA8, 0xB7, 0x55, 0x4D, 0xDE, 0xA0, 0x3A,
                0x40);

#define VFW_E_NEED_OWNER static_cast<HRESULT>(0x80040231UL)

struct ICustomControl : IUnknown {
    // The block is the request and the answer (160 bytes); the set and the
    // get or set flag are filled in here.
    STDMETHOD(GetProperty)(CustomControlBlock *block) PURE;
    STDMETHOD(SetProperty)(CustomControlBlock *block) PURE;

protected:
    ~ICustomControl() = default;
};

extern "C" {
HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void **object);
HRESULT DllCanUnloadNow(void);
HRESULT DllRegisterServer(void);
HRESULT DllUnregisterServer(void);
BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);
}
