// Property pages of component objects and the property frame that shows
// them (the window layer's frame, UiPropertyFrame).
#pragma once

#include "media/com.h"
#include "ui/windef.h"

typedef DWORD LCID;

ORV_DEFINE_GUID(IID_IPropertyPage, 0xB196B28D, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);
ORV_DEFINE_GUID(IID_IPropertyPageSite, 0xB196B28C, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);

typedef struct tagPROPPAGEINFO {
    ULONG cb;
    LPOLESTR pszTitle;  // task memory
    SIZE size;
    LPOLESTR pszDocString;
    LPOLESTR pszHelpFile;
    DWORD dwHelpContext;
} PROPPAGEINFO;

#define PROPPAGESTATUS_DIRTY 0x1
#define PROPPAGESTATUS_VALIDATE 0x2

struct IPropertyPageSite : IUnknown {
    STDMETHOD(OnStatusChange)(DWORD flags) PURE;
    STDMETHOD(GetLocaleID)(LCID *locale) PURE;

protected:
    ~IPropertyPageSite() = default;
};

struct IPropertyPage : IUnknown {
    STDMETHOD(SetPageSite)(IPropertyPageSite *site) PURE;
    STDMETHOD(Activate)(HWND parent, const RECT *rect, BOOL modal) PURE;
    STDMETHOD(Deactivate)() PURE;
    STDMETHOD(GetPageInfo)(PROPPAGEINFO *info) PURE;
    STDMETHOD(SetObjects)(ULONG count, IUnknown **objects) PURE;
    STDMETHOD(Show)(UINT command) PURE;
    STDMETHOD(IsPageDirty)() PURE;
    STDMETHOD(Apply)() PURE;

protected:
    ~IPropertyPage() = default;
};

// A modal frame over the owner at (x, y) with a page for each class (made
// with CoCreateInstance and given the objects); pages that cannot be made
// are left out. E_FAIL when none can be made.
HRESULT OleCreatePropertyFrame(HWND owner, UINT x, UINT y, LPCOLESTR caption, ULONG objects, IUnknown **object_list,
                               ULONG pages, const CLSID *page_list, LCID locale, DWORD reserved, void *reserved2);
