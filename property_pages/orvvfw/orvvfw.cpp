// OrvVfw: the custom-control page in the Video-for-Windows source dialog. The
// mapper loads this library and calls VFWWDMExtension when it builds the
// dialog; every device request goes through the mapper's device-I/O callback.
//
// Each page keeps its own callback, state and family signature, and finds
// its object from its own creation data, so sheets on two devices never
// reach each other's device.
#include "orvvfw.h"

#include <algorithm>
#include <list>
#include <mutex>
#include <new>
#include <vector>

#include "custom_page.h"
#include "ui/commctrl.h"
#include "ui/resource.h"

namespace {

// Adds the custom-control page to the Video-for-Windows source dialog and carries its device
// requests through the mapper's callback. VFWWDMExtension has VfwCreatePage build a page object,
// whose address travels in the sheet page's lParam to the dialog procedure and to the release
// callback that frees it. Get and set requests pass through Property to VfwDeviceIoControl, which
// gives the mapper private buffers and waits a limited time. Requests that outlast the wait go to
// a shared list under a lock and are freed by later calls.
HINSTANCE g_instance = nullptr;

// A request the mapper had not completed after the wait: its record (the
// OVERLAPPED, the event and the buffers the mapper will write) stays alive
// until its event says the mapper is done with it.
struct Request {
    OVERLAPPED overlapped{};
    // Must not be resized once the request is sent, because the mapper then holds pointers into
    // them.
    std::vector<unsigned char> in, out;
    DWORD returned = 0;
};
std::mutex g_orphans_lock;
// Owns its records. One enters when its wait times out and leaves through ReapOrphans.
std::list<Request *> g_orphans;

// Call this only when the mapper has finished with the record or refused the request, since the
// event and the buffers go with it.
void Forget(Request *r)
{
    if (r->overlapped.hEvent != nullptr)
        CloseHandle(r->overlapped.hEvent);
    delete r;
}

// Frees the records of late requests the mapper has finished since.
void ReapOrphans()
{
    std::lock_guard<std::mutex> guard(g_orphans_lock);
    for (auto it = g_orphans.begin(); it != g_orphans.end();) {
        // A timeout of 0 only polls. The event resets itself when a wait succeeds, so the record
        // has to be freed right here; a second look would find it unsignalled.
        if (WaitForSingleObject((*it)->overlapped.hEvent, 0) == WAIT_OBJECT_0) {
            Forget(*it);
            it = g_orphans.erase(it);
        } else {
            ++it;
        }
    }
}

LONG GetRequest(void *context, CustomControlBlock *block)
{
    return VfwGetCustomProperty(static_cast<VfwExtensionPage *>(context), block);
}

LONG SetRequest(void *context, CustomControlBlock *block)
{
    return VfwSetCustomProperty(static_cast<VfwExtensionPage *>(context), block);
}

// The block serves as request and answer. If the request fails, only the set and the flags have
// changed, because the answer is copied back on success alone.
LONG Property(VfwExtensionPage *page, CustomControlBlock *block, ULONG flags)
{
    block->Property.Set = PROPSETID_VIDCAP_CUSTOMCONTROL;
    block->Property.Flags = flags;
    DWORD returned = 0;
    return VfwDeviceIoControl(page, IOCTL_KS_PROPERTY, block, sizeof *block, block, sizeof *block, &returned);
}

// Gives null before WM_INITDIALOG has stored the object and again after WM_DESTROY, so callers
// have to test it.
VfwExtensionPage *PageOf(HWND dialog)
{
    return reinterpret_cast<VfwExtensionPage *>(GetWindowLongPtr(dialog, GWLP_USERDATA));
}

INT_PTR CALLBACK PageProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_INITDIALOG: {
        // For a property sheet page, the lParam of this message is the PROPSHEETPAGE, and its own
        // lParam holds the object set in VfwCreatePage.
        auto *page = reinterpret_cast<VfwExtensionPage *>(reinterpret_cast<PROPSHEETPAGE *>(lparam)->lParam);
        SetWindowLongPtr(dialog, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(page));
        CustomPageLoadCaption(&page->State);
        if (VfwQueryDeviceChanged(page) != 0) {
            page->State.Message[0] = '\0';
            LoadString(g_instance, IDS_CUSTOM_NO_INTERFACE, page->State.Message, sizeof page->State.Message);
            MessageBox(dialog, page->State.Message, page->State.Caption, MB_OK);
            // FALSE does not close the dialog; it only tells the dialog manager not to set the
            // default focus.
            return FALSE;
        }
        return TRUE;
    }
    case WM_NOTIFY: {
        VfwExtensionPage *page = PageOf(dialog);
        const auto *n = reinterpret_cast<const NMHDR *>(lparam);
        if (page != nullptr && n != nullptr) {
            if (n->code == PSN_SETACTIVE) {
                // The controls are filled before Inactive is cleared, the same order as in
                // OrvProp's OnActivate.
                CustomPageRefresh(&page->State, dialog);
                page->State.Inactive = FALSE;
            } else if (n->code == PSN_KILLACTIVE) {
                page->State.Inactive = TRUE;
            }
        }
        // The sheet reads the answer to a notification from this slot, not from the return value.
        // 0 accepts both gaining and losing activation, and TRUE says that the slot is valid.
        SetWindowLongPtr(dialog, DWLP_MSGRESULT, 0);
        return TRUE;
    }
    case WM_COMMAND: {
        VfwExtensionPage *page = PageOf(dialog);
        return page != nullptr ? CustomPageMessage(&page->State, dialog, message, wparam, lparam) : FALSE;
    }
    case WM_HSCROLL:
        return TRUE;
    case WM_DESTROY:
        // The object goes with its sheet page (the page callback's release).
        SetWindowLongPtr(dialog, GWLP_USERDATA, 0);
        return FALSE;
    default:
        return FALSE;
    }
}

UINT CALLBACK PageCallback(HWND, UINT message, PROPSHEETPAGE *sheet_page)
{
    // A nonzero answer lets the dialog be created; 0 would stop it.
    if (message == PSPCB_CREATE)
        return 1;
    // Sent when the sheet page is destroyed, even if its dialog was never shown, so the object is
    // freed here and not in WM_DESTROY. Clearing lParam keeps a repeated release from freeing it
    // twice.
    if (message == PSPCB_RELEASE && sheet_page != nullptr) {
        auto *page = reinterpret_cast<VfwExtensionPage *>(sheet_page->lParam);
        sheet_page->lParam = 0;
        if (page != nullptr) {
            CustomPageFree(&page->State);
            delete page;
        }
    }
    return 0;
}

}  // namespace

extern "C" {

BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        g_instance = instance;
        CustomPageAddResources(instance, CustomPageOrvVfw);
    } else if (reason == DLL_PROCESS_DETACH) {
        // Frees only what the mapper has finished. A record still in use stays allocated, because
        // the mapper may yet write to it.
        ReapOrphans();
    }
    return TRUE;
}

// Returns 0 on success, otherwise a Win32 error code or one of the E_ codes. It can block the
// calling thread for up to two seconds when the mapper leaves the request pending.
LONG VfwDeviceIoControl(VfwExtensionPage *page, DWORD code, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size,
                        LPDWORD returned)
{
    ReapOrphans();
    auto *r = new (std::nothrow) Request;
    if (r == nullptr)
        return E_OUTOFMEMORY_CODE;
    r->overlapped.hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (r->overlapped.hEvent == nullptr) {
        delete r;
        return E_HANDLE_CODE;
    }
    // The mapper works on the record's own copies, which outlive a late answer.
    const auto *source = static_cast<const unsigned char *>(in);
    // A null input gives an empty copy, whatever in_size says.
    r->in.assign(source, source + (in != nullptr ? in_size : 0));
    r->out.assign(out_size, 0);
    if (out != nullptr && out == in)
        r->out = r->in;
    void *in_buffer = in != nullptr ? r->in.data() : nullptr;
    // If the caller uses one buffer for both directions, the mapper also gets a single buffer, so
    // the answer lands over the request as the caller expects.
    void *out_buffer = out != nullptr ? (out == in ? in_buffer : r->out.data()) : nullptr;
    // The byte count goes into the record as well, so a late write cannot reach a stack frame that
    // is gone.
    const BOOL ok = page->DeviceIo(page->Lparam, VFW_USE_DEVICE_HANDLE, code, in_buffer, in_size, out_buffer,
                                   out_size, &r->returned, &r->overlapped);
    LONG result = 0;
    if (!ok) {
        // Read immediately, because another system call could replace the error value.
        const DWORD error = GetLastError();
        if (error != ERROR_IO_PENDING) {
            Forget(r);
            return error != 0 ? static_cast<LONG>(error) : E_FAIL_CODE;
        }
        if (WaitForSingleObject(r->overlapped.hEvent, 2000) != WAIT_OBJECT_0) {
            std::lock_guard<std::mutex> guard(g_orphans_lock);
            // From here the list owns the record, so this path must not call Forget.
            g_orphans.push_back(r);
            return E_PENDING_CODE;
        }
        r->returned = static_cast<DWORD>(r->overlapped.InternalHigh);
        // A request the mapper completed with an error (or cancelled) failed.
        if (r->overlapped.Internal != 0)
            result = static_cast<LONG>(ERROR_GEN_FAILURE);
    }
    // Copies out_size bytes and not just the returned count: for a property block all 160 bytes
    // come back, including those the mapper left untouched.
    if (result == 0 && out != nullptr) {
        const unsigned char *answer = out == in ? r->in.data() : r->out.data();
        std::copy(answer, answer + out_size, static_cast<unsigned char *>(out));
    }
    if (returned != nullptr)
        *returned = r->returned;
    Forget(r);
    return result;
}

// Sends no buffers and no OVERLAPPED, so the answer is immediate: 0 when the callback returns
// true, otherwise E_HANDLE_CODE.
LONG VfwQueryDeviceChanged(VfwExtensionPage *page)
{
    return page->DeviceIo(page->Lparam, VFW_QUERY_DEV_CHANGED, 0, nullptr, 0, nullptr, 0, nullptr, nullptr)
               ? 0
               : E_HANDLE_CODE;
}

LONG VfwGetCustomProperty(VfwExtensionPage *page, CustomControlBlock *block)
{
    return Property(page, block, KSPROPERTY_TYPE_GET);
}

LONG VfwSetCustomProperty(VfwExtensionPage *page, CustomControlBlock *block)
{
    return Property(page, block, KSPROPERTY_TYPE_SET);
}

HPROPSHEETPAGE VfwCreatePage(LPFNEXTDEVIO device_io, LPARAM lparam)
{
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_UPDOWN_CLASS | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    if (device_io == nullptr)
        return nullptr;
    auto *page = new (std::nothrow) VfwExtensionPage;
    if (page == nullptr)
        return nullptr;
    // The callback and its parameter must be in place before the identity is read, because that
    // request already goes through them.
    page->DeviceIo = device_io;
    page->Lparam = lparam;
    page->Signature = 0;
    if (!CustomPageInit(&page->State, CustomPageOrvVfw, g_instance, GetRequest, SetRequest, page)) {
        delete page;
        return nullptr;
    }
    ULONG board[4] = {0, 0, 0, 0};
    CustomControlBlock block{};
    // A device that does not answer gets no page. The state is initialized by now and has to be
    // freed before the object.
    if (CustomPageReadIdentity(GetRequest, page, board, &block) != 0) {
        CustomPageFree(&page->State);
        delete page;
        return nullptr;
    }
    page->Signature = board[0];
    PROPSHEETPAGE sheet_page{};
    sheet_page.dwSize = sizeof sheet_page;
    sheet_page.dwFlags = PSP_USETITLE | PSP_USEREFPARENT | PSP_USECALLBACK;
    sheet_page.hInstance = g_instance;
    // The signature just read selects the template, so it must be known before the sheet page is
    // created.
    sheet_page.pszTemplate = MAKEINTRESOURCE(CustomPageTemplate(page->Signature));
    sheet_page.pszTitle = MAKEINTRESOURCE(IDS_CUSTOM_TITLE);
    sheet_page.pfnDlgProc = PageProc;
    sheet_page.lParam = reinterpret_cast<LPARAM>(page);
    sheet_page.pfnCallback = PageCallback;
    HPROPSHEETPAGE handle = CreatePropertySheetPage(&sheet_page);
    // No sheet page exists to run the release callback, so the object is freed by hand. On success
    // the handle owns it.
    if (handle == nullptr) {
        CustomPageFree(&page->State);
        delete page;
    }
    return handle;
}

// The result is a set of flags for the mapper. 0 leaves its dialog as it is, one flag reports the
// added page, and the other hides the camera control page, even when add_page refuses ours.
DWORD VFWWDMExtension(LPVOID device_io, LPFNADDPROPSHEETPAGE add_page, LPARAM lparam)
{
    HPROPSHEETPAGE page = VfwCreatePage(reinterpret_cast<LPFNEXTDEVIO>(device_io), lparam);
    if (page == nullptr)
        return 0;
    if (add_page != nullptr && add_page(page, lparam))
        return VFW_OEM_ADD_PAGE | VFW_HIDE_CAMERACONTROL_PAGE;
    DestroyPropertySheetPage(page);  // refused: the page and its object go
    return VFW_HIDE_CAMERACONTROL_PAGE;
}

}  // extern "C"
