// OrvProp: the proxy plug-in that gives the capture filter ICustomControl,
// and the DirectShow page that shows the custom controls through it.
//
// The plug-in keeps the device handle of the filter it is aggregated into;
// the page reads the family signature of the device it is connected to, so
// pages on two devices each see and reach their own device.
#include "orvprop.h"

#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <new>
#include <string>

#include "kernel/registry.h"
#include "ui/commctrl.h"
#include "ui/resource.h"

namespace {

// Serves two COM classes from one in-process library: a plug-in that turns ICustomControl calls
// into property requests on the device, and a property page that uses that interface. The page
// gets ICustomControl from the object it is connected to and passes static Get and Set functions
// to the shared page code, so a request runs from the page through the interface to the plug-in's
// Send. DllMain has to set the module handle first, because the page's constructor uses it. The
// two counters decide whether the library may be unloaded.
HINSTANCE g_instance = nullptr;
// Raised and lowered by the constructors and destructors of both classes, and also handed to each
// class factory with the lock count.
std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};

// ---- the plug-in ----

class CCustomControlPlugin final : public ICustomControl, public CUnknown {
public:
    // The constructor cannot return an error, so it reports through result. Nobody else holds a
    // reference yet on the failing paths, which is why the object is deleted directly and not
    // released.
    static CUnknown *CreateInstance(IUnknown *outer, HRESULT *result)
    {
        auto *plugin = new (std::nothrow) CCustomControlPlugin(outer, result);
        if (plugin == nullptr) {
            *result = E_OUTOFMEMORY;
            return nullptr;
        }
        if (FAILED(*result)) {
            delete plugin;
            return nullptr;
        }
        // The identity and the front end: a device that does not answer them
        // gets no plug-in.
        ULONG board[4] = {0, 0, 0, 0};
        CustomControlBlock block{};
        // The identity is read only as a test; board and block are dropped afterwards. A negative
        // answer is already an HRESULT and is passed on, while a positive one is a Win32 code and
        // gets wrapped: 31 becomes 0x8007001F.
        const LONG read = CustomPageReadIdentity(Get, plugin, board, &block);
        if (read != 0) {
            *result = read < 0 ? read : HRESULT_FROM_WIN32(static_cast<ULONG>(read));
            delete plugin;
            return nullptr;
        }
        return plugin;
    }
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void **object) override
    {
        // The cast selects the ICustomControl part of the object. The class has two bases, and the
        // caller's pointer must lead to the method table with GetProperty and SetProperty.
        if (object != nullptr && IsEqualGUID(&iid, &IID_ICustomControl))
            return GetInterface(static_cast<ICustomControl *>(this), object);
        return CUnknown::NonDelegatingQueryInterface(iid, object);
    }
    STDMETHODIMP GetProperty(CustomControlBlock *block) override { return Send(block, KSPROPERTY_TYPE_GET); }
    STDMETHODIMP SetProperty(CustomControlBlock *block) override { return Send(block, KSPROPERTY_TYPE_SET); }

private:
    CCustomControlPlugin(IUnknown *outer, HRESULT *result) : CUnknown("Orvane Custom Control Interface", outer)
    {
        // Counted before the early returns below, because the destructor counts down however far
        // the constructor came.
        ++g_objects;
        *result = S_OK;
        // The device handle comes from the owner, so the plug-in cannot work outside an aggregate.
        if (outer == nullptr) {
            *result = VFW_E_NEED_OWNER;
            return;
        }
        IKsObject *ks = nullptr;
        *result = outer->QueryInterface(IID_IKsObject, reinterpret_cast<void **>(&ks));
        if (FAILED(*result))
            return;
        device_ = ks->KsGetObjectHandle();
        // Released at once, since a kept reference to the owner would form a cycle: the owner
        // keeps the plug-in alive and the plug-in would keep the owner alive. The handle stays the
        // owner's and is not closed here.
        ks->Release();
        if (device_ == nullptr)
            *result = E_UNEXPECTED;
    }
    ~CCustomControlPlugin() override { --g_objects; }

    // Overwrites the set and the flags whatever the caller put there, and leaves the rest of the
    // block as the request. The same block is passed as input and output, so the answer replaces
    // the request in place.
    HRESULT Send(CustomControlBlock *block, ULONG flags)
    {
        if (block == nullptr)
            return E_POINTER;
        block->Property.Set = PROPSETID_VIDCAP_CUSTOMCONTROL;
        block->Property.Flags = flags;
        ULONG returned = 0;
        return KsSynchronousDeviceControl(device_, IOCTL_KS_PROPERTY, block, sizeof *block, block, sizeof *block,
                                          &returned);
    }
    // Plain function form of a get request for the shared identity reader; context must be the
    // plug-in itself.
    static LONG Get(void *context, CustomControlBlock *block)
    {
        return static_cast<CCustomControlPlugin *>(context)->Send(block, KSPROPERTY_TYPE_GET);
    }

    HANDLE device_ = nullptr;
};

// ---- the page ----

class CCustomControlPage final : public CBasePropertyPage {
public:
    // A page whose shared state failed to initialize is reported as E_OUTOFMEMORY, the same as a
    // failed allocation. Deleting a null pointer does nothing, so one branch serves both cases.
    static CUnknown *CreateInstance(IUnknown *outer, HRESULT *result)
    {
        auto *page = new (std::nothrow) CCustomControlPage(outer);
        if (page == nullptr || !page->ready_) {
            delete page;
            *result = E_OUTOFMEMORY;
            return nullptr;
        }
        *result = S_OK;
        return page;
    }

    HRESULT OnConnect(IUnknown *object) override
    {
        // Loaded first, because the message box in Report uses the caption as its title.
        CustomPageLoadCaption(&state_);
        ICustomControl *control = nullptr;
        if (object == nullptr ||
            FAILED(object->QueryInterface(IID_ICustomControl, reinterpret_cast<void **>(&control)))) {
            Report(IDS_CUSTOM_NO_INTERFACE);
            return E_NOINTERFACE;
        }
        // Takes over the reference from QueryInterface, and OnDisconnect gives it back. It must be
        // set before the identity is read, since Get answers E_UNEXPECTED while it is null.
        control_ = control;
        // The template of this device: the family's, or the engineering one.
        ULONG board[4] = {0, 0, 0, 0};
        CustomControlBlock block{};
        // When the read fails, the dialog id stays as it was, which on a new page is the
        // engineering template chosen by the constructor. The connection still succeeds.
        if (CustomPageReadIdentity(Get, this, board, &block) == 0)
            m_DialogId = static_cast<int>(CustomPageTemplate(board[0]));
        return S_OK;
    }
    // Clearing the pointer makes a second call harmless, which matters because the destructor
    // calls this again after a normal disconnect.
    HRESULT OnDisconnect() override
    {
        if (control_ != nullptr)
            control_->Release();
        control_ = nullptr;
        return S_OK;
    }
    HRESULT OnActivate() override
    {
        // The controls are filled first, and only then are Inactive and the dirty mark cleared, so
        // the page opens with nothing marked as changed.
        CustomPageRefresh(&state_, m_hwnd);
        state_.Inactive = FALSE;
        m_bDirty = FALSE;
        return S_OK;
    }
    HRESULT OnDeactivate() override
    {
        state_.Inactive = TRUE;
        return S_OK;
    }
    // Has nothing to send: device requests go out through the shared page code, not on Apply.
    HRESULT OnApplyChanges() override { return S_OK; }
    INT_PTR OnReceiveMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override
    {
        return CustomPageMessage(&state_, window, message, wparam, lparam);
    }

private:
    explicit CCustomControlPage(IUnknown *outer)
        : CBasePropertyPage("Orvane Custom Control Property Page", outer, g_instance, IDD_CUSTOM_ENGINEERING,
                            IDS_CUSTOM_TITLE)
    {
        ++g_objects;
        INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_UPDOWN_CLASS | ICC_PROGRESS_CLASS};
        InitCommonControlsEx(&controls);
        // Passes this as the context for Get and Set. No control is connected yet, so a request
        // made during this call would get E_UNEXPECTED.
        ready_ = CustomPageInit(&state_, CustomPageOrvProp, g_instance, Get, Set, this) != FALSE;
    }
    ~CCustomControlPage() override
    {
        OnDisconnect();
        CustomPageFree(&state_);
        --g_objects;
    }
    void Report(UINT string)
    {
        // Emptied first, so that a failed load shows an empty message and not the text of an
        // earlier one.
        state_.Message[0] = '\0';
        LoadString(g_instance, string, state_.Message, sizeof state_.Message);
        MessageBox(m_hwnd, state_.Message, state_.Caption, MB_OK);
    }
    static LONG Get(void *context, CustomControlBlock *block)
    {
        auto *page = static_cast<CCustomControlPage *>(context);
        return page->control_ != nullptr ? page->control_->GetProperty(block) : E_UNEXPECTED;
    }
    static LONG Set(void *context, CustomControlBlock *block)
    {
        auto *page = static_cast<CCustomControlPage *>(context);
        return page->control_ != nullptr ? page->control_->SetProperty(block) : E_UNEXPECTED;
    }

    CUSTOM_PAGE state_{};
    ICustomControl *control_ = nullptr;
    bool ready_ = false;
};

// ---- the class factory ----

const CFactoryTemplate kTemplates[] = {
    {"Orvane Custom Control Interface", &CLSID_CustomControlPlugin, CCustomControlPlugin::CreateInstance},
    {"Orvane Custom Control Property Page", &CLSID_CustomControlPage, CCustomControlPage::CreateInstance},
};

// This library's path, for the in-process server entry.
std::string LibraryPath()
{
    // Looks up the loaded module that contains DllGetClassObject, which is this library wherever
    // it was installed. The bare file name is the fallback.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&DllGetClassObject), &info) != 0 && info.dli_fname != nullptr)
        return info.dli_fname;
    return "libOrvProp.so";
}

std::string ClassKey(const CLSID &clsid)
{
    // A GUID in braces takes 38 characters and a terminator, 39 in all, so both buffers of 40 hold
    // it.
    OLECHAR wide[40];
    char text[40] = "";
    StringFromGUID2(clsid, wide, 40);
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, text, sizeof text, nullptr, nullptr);
    return std::string("CLSID\\") + text;
}

LSTATUS SetText(HKEY key, const char *name, const std::string &value)
{
    // The stored size includes the terminator, so "Both" is written as 5 bytes. A null name sets
    // the key's default value.
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                          static_cast<DWORD>(value.size() + 1));
}

}  // namespace

extern "C" {

BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == 1 /* process attach */) {
        g_instance = instance;
        CustomPageAddResources(instance, CustomPageOrvProp);
    }
    return TRUE;
}

HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void **object)
{
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    // Tested before the class, so an unsupported interface gives E_NOINTERFACE even for an unknown
    // class id.
    if (!IsEqualGUID(&iid, &IID_IUnknown) && !IsEqualGUID(&iid, &IID_IClassFactory))
        return E_NOINTERFACE;
    for (const CFactoryTemplate &t : kTemplates) {
        if (IsEqualGUID(&clsid, t.m_ClsID)) {
            auto *factory = new (std::nothrow) CClassFactory(&t, &g_locks, &g_objects);
            if (factory == nullptr)
                return E_OUTOFMEMORY;
            *object = factory;
            return S_OK;
        }
    }
    return static_cast<HRESULT>(0x80040111UL);  // CLASS_E_CLASSNOTAVAILABLE
}

HRESULT DllCanUnloadNow(void) { return g_objects == 0 && g_locks == 0 ? S_OK : S_FALSE; }

HRESULT DllRegisterServer(void)
{
    const std::string path = LibraryPath();
    for (const CFactoryTemplate &t : kTemplates) {
        const std::string key = ClassKey(*t.m_ClsID);
        HKEY k = nullptr, server = nullptr;
        if (RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) !=
            ERROR_SUCCESS)
            return E_FAIL;
        // Each step runs only if the one before succeeded. The server key is closed only where it
        // was opened, and the class key is closed on success and failure alike before the result
        // is checked.
        LSTATUS s = SetText(k, nullptr, t.m_Name);
        if (s == ERROR_SUCCESS)
            s = RegCreateKeyExA(k, "InprocServer32", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &server, nullptr);
        if (s == ERROR_SUCCESS) {
            s = SetText(server, nullptr, path);
            if (s == ERROR_SUCCESS)
                s = SetText(server, "ThreadingModel", "Both");
            RegCloseKey(server);
        }
        RegCloseKey(k);
        if (s != ERROR_SUCCESS)
            return E_FAIL;
    }
    return S_OK;
}

HRESULT DllUnregisterServer(void)
{
    for (const CFactoryTemplate &t : kTemplates) {
        const std::string key = ClassKey(*t.m_ClsID);
        // The subkey goes first, because a registry key that still has subkeys cannot be deleted.
        for (const std::string &name : {key + "\\InprocServer32", key}) {
            std::u16string path = u"\\Registry\\Machine\\Software\\Classes\\";
            for (char c : name)
                path += static_cast<char16_t>(c);
            UNICODE_STRING us;
            us.Buffer = path.data();
            // Lengths count bytes without a terminator. The prefix has 35 characters and the class
            // key 44, so that path is 79 characters or 158 bytes.
            us.Length = us.MaximumLength = static_cast<USHORT>(path.size() * sizeof(char16_t));
            OBJECT_ATTRIBUTES attributes;
            InitializeObjectAttributes(&attributes, &us, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
            HANDLE h = nullptr;
            // A key that cannot be opened is skipped, so unregistering a class that was never
            // registered still ends in S_OK.
            if (NT_SUCCESS(ZwOpenKey(&h, KEY_ALL_ACCESS, &attributes))) {
                ZwDeleteKey(h);
                ZwClose(h);
            }
        }
    }
    return S_OK;
}

}  // extern "C"
