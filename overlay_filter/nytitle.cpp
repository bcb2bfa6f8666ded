// The NyTitle library: its resources, the class objects of the filter and
// the page, and their registration in the process's class table.
#include <atomic>
#include <mutex>
#include <new>

#include "nytitle.h"
#include "ui/resource.h"
#include "ui/winuser.h"

namespace {

// Both counts must be zero before DllCanUnloadNow answers S_OK. DllGetClassObject hands their
// addresses to each class factory it makes, and TitleObjectMade and TitleObjectGone move
// g_objects. They are atomic so that threads can change them without a lock.
std::atomic<long> g_locks{0};
std::atomic<long> g_objects{0};
const char g_module_tag = 0;  // its address is the library's instance handle

constexpr DWORD kCheck = WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX;
constexpr DWORD kEdit = WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL;

// The check boxes stand 68 units apart (12, 80, 148, 216), which leaves a gap of 8 after a width
// of 60. They are auto check boxes, not radio buttons, so several channels can be ticked at once.
const UI_CONTROL_TEMPLATE kPageControls[] = {
    {"Static", "Settings Of NyTitle Overlay Filter", -1, 12, 10, 300, 20, WS_VISIBLE, 0},
    {"Static", "Active Chunnel :", -1, 12, 40, 140, 20, WS_VISIBLE, 0},
    {"Button", "CH1", IDC_TITLE_CH1, 12, 64, 60, 22, kCheck | WS_GROUP, 0},
    {"Button", "CH2", IDC_TITLE_CH2, 80, 64, 60, 22, kCheck, 0},
    {"Button", "CH3", IDC_TITLE_CH3, 148, 64, 60, 22, kCheck, 0},
    {"Button", "CH4", IDC_TITLE_CH4, 216, 64, 60, 22, kCheck, 0},
    {"Static", "Chunnel Description :", -1, 12, 100, 160, 20, WS_VISIBLE, 0},
    {"Edit", "", IDC_TITLE_DESCRIPTION, 12, 124, 300, 22, kEdit, 0},
};
const UI_DIALOG_TEMPLATE kPageDialog = {IDD_TITLE_PAGE,
                                        UI_LANG_ENGLISH,
                                        "Title Overlay",
                                        330,
                                        170,
                                        WS_CHILD,
                                        nullptr,
                                        8,
                                        kPageControls,
                                        static_cast<int>(sizeof kPageControls / sizeof kPageControls[0])};
const UI_STRING kStrings[] = {{IDS_TITLE_PAGE, "Title Overlay"}};


CUnknown *CreateFilter(IUnknown *outer, HRESULT *result)
{
    return CTitleOverlayFilter::CreateInstance(outer, result);
}

// In order: the filter, then its page.
const CFactoryTemplate kTemplates[] = {
    {"NyTitle Overlay Filter", &CLSID_TitleOverlayFilter, CreateFilter},
    {"NyTitle Overlay Filter Properties", &CLSID_TitlePropertyPage, CTitlePropertyPage::CreateInstance},
};
// Each cookie belongs to the kTemplates entry at the same index; 0 means that class is not
// registered.
DWORD g_cookies[2] = {0, 0};

}  // namespace

// Each call needs exactly one matching TitleObjectGone, or DllCanUnloadNow gives the wrong answer.
void TitleObjectMade() { ++g_objects; }
void TitleObjectGone() { --g_objects; }

// The first call also adds the dialog and the string under this handle; call_once keeps later or
// concurrent calls from adding them again.
HINSTANCE TitleModule()
{
    static std::once_flag once;
    const auto module = reinterpret_cast<HINSTANCE>(const_cast<char *>(&g_module_tag));
    std::call_once(once, [module] {
        UiAddModuleDialogs(module, &kPageDialog, 1);
        UiAddModuleStrings(module, UI_LANG_ENGLISH, kStrings, 1);
    });
    return module;
}

extern "C" {

HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void **object)
{
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    // A factory is handed out only as one of these two interfaces; for another one *object stays
    // null.
    if (!IsEqualGUID(&iid, &IID_IUnknown) && !IsEqualGUID(&iid, &IID_IClassFactory))
        return E_NOINTERFACE;
    for (const CFactoryTemplate &t : kTemplates) {
        if (IsEqualGUID(&clsid, t.m_ClsID)) {
            // The factory gets a pointer into kTemplates, which is static and so outlives it.
            auto *factory = new (std::nothrow) CClassFactory(&t, &g_locks, &g_objects);
            if (factory == nullptr)
                return E_OUTOFMEMORY;
            *object = static_cast<IClassFactory *>(factory);
            return S_OK;
        }
    }
    return static_cast<HRESULT>(0x80040111UL);  // CLASS_E_CLASSNOTAVAILABLE
}

HRESULT DllCanUnloadNow(void) { return g_locks == 0 && g_objects == 0 ? S_OK : S_FALSE; }

HRESULT DllRegisterServer(void)
{
    // Revoking first lets a repeated call start with zero cookies; otherwise the old ones would be
    // overwritten and their registrations could no longer be revoked.
    DllUnregisterServer();
    for (size_t i = 0; i < 2; ++i) {
        IClassFactory *factory = nullptr;
        HRESULT hr = DllGetClassObject(*kTemplates[i].m_ClsID, IID_IClassFactory, reinterpret_cast<void **>(&factory));
        if (SUCCEEDED(hr))
            hr = CoRegisterClassObject(*kTemplates[i].m_ClsID, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                       &g_cookies[i]);
        // The class table keeps its own reference, so this one is dropped whether or not the
        // registration succeeded.
        if (factory != nullptr)
            factory->Release();
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT DllUnregisterServer(void)
{
    for (DWORD &cookie : g_cookies) {
        if (cookie != 0)
            CoRevokeClassObject(cookie);
        // Clearing the cookie makes a second call harmless.
        cookie = 0;
    }
    return S_OK;
}

}  // extern "C"
