// The source dialog of the Video-for-Windows-to-WDM mapper: its own two pages,
// the extension's pages, and the device-I/O callback over the device handle.
#include "media/vfwmapper.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ks/client.h"
#include "ui/resource.h"

namespace {

// A request the callback answered with ERROR_IO_PENDING: carried out later
// into the caller's buffers, then its event is set.
struct Pending {
    // The pointers are the caller's and nothing behind them is copied, so the buffers and the
    // OVERLAPPED must stay valid until the request completes.
    DWORD code;
    LPVOID in;
    DWORD in_size;
    LPVOID out;
    DWORD out_size;
    LPOVERLAPPED overlapped;
};

// The mapper's own pages: the video source and the camera control.
enum { kSourcePage = 200, kCameraPage = 201, kDeviceName = 2001, kTitleSource = 1, kTitleCamera = 2 };
const UI_CONTROL_TEMPLATE kSourceControls[] = {
    {"Static", "Device:", -1, 12, 14, 60, 20, WS_VISIBLE, 0},
    {"Static", "", kDeviceName, 76, 14, 284, 60, WS_VISIBLE | 0x80 /* SS_NOPREFIX: a path shows its "&" */, 0},
};
const UI_CONTROL_TEMPLATE kCameraControls[] = {
    {"Static", "The device has no camera controls.", -1, 12, 14, 300, 20, WS_VISIBLE, 0},
};
// The last number of each entry is the length of its control array and has to change along with
// it.
const UI_DIALOG_TEMPLATE kPages[] = {
    {kSourcePage, UI_LANG_ENGLISH, "Video Source", 372, 196, WS_CHILD, nullptr, 8, kSourceControls, 2},
    {kCameraPage, UI_LANG_ENGLISH, "Camera Control", 372, 196, WS_CHILD, nullptr, 8, kCameraControls, 1},
};
const UI_STRING kStrings[] = {{kTitleSource, "Video Source"}, {kTitleCamera, "Camera Control"}};

HINSTANCE MapperModule()
{
    // Only the address matters: it is unique in the process and so serves as a module handle for
    // the mapper's own resources, without a library behind it.
    static char self;
    return reinterpret_cast<HINSTANCE>(&self);
}

}  // namespace

// State of one open mapper. Its address is the LPARAM that the extension gets and passes back to
// DeviceIo and AddPage, so it must not move while it is open.
struct _VFW_MAPPER {
    ks::Filter device;
    std::string name;
    void *library = nullptr;
    HINSTANCE instance = nullptr;
    VFWWDMEXTENSIONPROC extension = nullptr;
    DWORD result = 0;
    // These handles are also copied into pages, which is the list that gets destroyed. This one
    // then serves only for the count.
    std::vector<HPROPSHEETPAGE> added;  // by the extension
    std::vector<HPROPSHEETPAGE> pages;  // of the sheet built

    // Taken around the mode settings, the request count and the held list. Device calls run
    // without it, so a slow one does not hold up other requests.
    std::mutex lock;
    VFW_MAPPER_IO_MODE mode = VfwMapperIoAtOnce;
    DWORD delay = 0;
    DWORD error = ERROR_GEN_FAILURE;
    BOOL device_answer = TRUE;
    UINT requests = 0;
    std::list<Pending> held;
    VFW_MAPPER_TEST_FILTER filter = nullptr;
    void *filter_context = nullptr;

    // Every device call goes through here, so the test filter sees each one and can change both
    // the output and the result.
    BOOL io(DWORD code, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size, DWORD *returned)
    {
        BOOL ok = DeviceIoControl(device.handle(), code, in, in_size, out, out_size, returned, nullptr);
        if (filter != nullptr) {
            // The filter may make calls that set the last error, so the device's own value is put
            // back for the caller.
            const DWORD last = GetLastError();
            filter(filter_context, code, out, out_size, &ok);
            SetLastError(last);
        }
        return ok;
    }
    // Threads started for delayed requests, kept so that closing can wait for them.
    std::vector<HANDLE> workers;

    // Carries a request out on the device and completes its OVERLAPPED.
    void complete(const Pending &p, bool cancelled)
    {
        // A cancelled request never reaches the device: it reports zero bytes and leaves the
        // output buffer alone.
        DWORD returned = 0;
        BOOL ok = FALSE;
        if (!cancelled)
            ok = io(p.code, p.in, p.in_size, p.out, p.out_size, &returned);
        // Status and byte count are written before the event is set, because the waiting side
        // reads them as soon as it wakes.
        p.overlapped->Internal = ok ? 0 : (cancelled ? 0xC0000120UL /* STATUS_CANCELLED */ : 0xC0000001UL);
        p.overlapped->InternalHigh = returned;
        if (p.overlapped->hEvent != nullptr)
            SetEvent(p.overlapped->hEvent);
    }
};

namespace {

// Made by DeviceIo and deleted by the thread that carries it out. It has its own copy of the
// delay, so a later mode change does not affect a request already under way.
struct LaterWork {
    VFW_MAPPER *mapper;
    Pending request;
    DWORD delay;
};

DWORD WINAPI CompleteLater(LPVOID parameter)
{
    auto *work = static_cast<LaterWork *>(parameter);
    Sleep(work->delay);
    // The mapper still exists here, because VfwMapperClose waits for this thread before deleting
    // it.
    work->mapper->complete(work->request, false);
    delete work;
    return 0;
}

// The callback the extension uses to reach the device. It answers change queries at once, accepts
// only requests on the device handle, and then fails, delays, holds or carries out the request
// according to the mode.
DWORD CALLBACK DeviceIo(LPARAM lparam, DWORD flags, DWORD code, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size,
                        LPDWORD returned, LPOVERLAPPED overlapped)
{
    auto *m = reinterpret_cast<VFW_MAPPER *>(lparam);
    if (m == nullptr)
        return FALSE;
    // A query is answered before the lock and the counter, so it does not show in the number of
    // requests.
    if (flags & VFW_QUERY_DEV_CHANGED)
        return m->device_answer && m->device.is_open();
    if ((flags & VFW_USE_DEVICE_HANDLE) == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);  // the mapper's stream handle is not served
        return FALSE;
    }
    std::unique_lock<std::mutex> guard(m->lock);
    ++m->requests;
    const Pending request{code, in, in_size, out, out_size, overlapped};
    switch (m->mode) {
    case VfwMapperIoFail:
        SetLastError(m->error);
        return FALSE;
    case VfwMapperIoLater:
    case VfwMapperIoHeld:
        // Without an OVERLAPPED there is nothing to complete later, so the request is carried out
        // at once even in these modes.
        if (overlapped == nullptr)
            break;
        if (m->mode == VfwMapperIoHeld) {
            m->held.push_back(request);
        } else {
            HANDLE worker = CreateThread(nullptr, 0, CompleteLater, new LaterWork{m, request, m->delay}, 0, nullptr);
            if (worker != nullptr)
                m->workers.push_back(worker);
        }
        // FALSE together with this error is how Win32 says that a request was accepted and will
        // finish later.
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    case VfwMapperIoAtOnce:
        break;
    }
    // Released before the device call, which may block.
    guard.unlock();
    DWORD done = 0;
    const BOOL ok = m->io(code, in, in_size, out, out_size, &done);
    if (returned != nullptr)
        *returned = done;
    return ok;
}

BOOL CALLBACK AddPage(HPROPSHEETPAGE page, LPARAM lparam)
{
    auto *m = reinterpret_cast<VFW_MAPPER *>(lparam);
    if (m == nullptr || page == nullptr)
        return FALSE;
    // An accepted page belongs to the mapper from here on, and VfwMapperBuildSheet puts it after
    // the mapper's own pages.
    m->added.push_back(page);
    return TRUE;
}

INT_PTR CALLBACK MapperPageProc(HWND dialog, UINT message, WPARAM, LPARAM lparam)
{
    if (message == WM_INITDIALOG) {
        // On initialisation the dialog receives its page description, whose lParam was set to the
        // mapper in VfwMapperBuildSheet.
        auto *page = reinterpret_cast<PROPSHEETPAGE *>(lparam);
        auto *m = reinterpret_cast<VFW_MAPPER *>(page->lParam);
        SetDlgItemText(dialog, kDeviceName, m->name.c_str());
        return TRUE;
    }
    return FALSE;
}

void Fail(char *error, size_t size, const std::string &text)
{
    // The message buffer is optional, and a text too long for it is cut off and still terminated.
    if (error != nullptr && size > 0)
        std::snprintf(error, size, "%s", text.c_str());
}

}  // namespace

// Opens the device first and then the optional extension. On failure the caller gets null, a
// message and the last error, and the unique_ptr disposes of the half-built mapper.
VFW_MAPPER *VfwMapperOpen(LPCSTR path, LPCSTR extension, char *error, size_t size)
{
    auto m = std::make_unique<VFW_MAPPER>();
    std::string wanted = path != nullptr ? path : "";
    // A null or empty path means the first capture device that is found.
    if (wanted.empty()) {
        const std::vector<std::string> all = ks::find_filters(KSCATEGORY_CAPTURE);
        if (all.empty()) {
            Fail(error, size, "no capture device");
            SetLastError(ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
        wanted = all.front();
    }
    if (const DWORD e = m->device.open(wanted); e != ERROR_SUCCESS) {
        Fail(error, size, "cannot open " + wanted + " (error " + std::to_string(e) + ")");
        SetLastError(e);
        return nullptr;
    }
    m->name = wanted;
    if (extension != nullptr && extension[0] != '\0') {
        m->library = dlopen(extension, RTLD_NOW | RTLD_LOCAL);
        if (m->library == nullptr) {
            const char *why = dlerror();
            Fail(error, size, std::string("cannot load ") + extension + ": " + (why != nullptr ? why : "?"));
            SetLastError(ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
        m->extension = reinterpret_cast<VFWWDMEXTENSIONPROC>(dlsym(m->library, "VFWWDMExtension"));
        if (m->extension == nullptr) {
            Fail(error, size, std::string(extension) + " has no VFWWDMExtension");
            // The struct holds the library as a plain pointer and has no destructor to close it,
            // so this path closes it by hand.
            dlclose(m->library);
            m->library = nullptr;
            SetLastError(127UL);  // ERROR_PROC_NOT_FOUND
            return nullptr;
        }
        // The loader tells the library its instance handle.
        m->instance = reinterpret_cast<HINSTANCE>(m->library);
        // DllMain is optional here. When present it runs before any other call into the extension,
        // and VfwMapperClose makes the matching detach call.
        if (auto main = reinterpret_cast<DLLMAINPROC>(dlsym(m->library, "DllMain")))
            main(m->instance, DLL_PROCESS_ATTACH, nullptr);
    }
    // Registered under the same handle that the mapper's pages carry in hInstance, which is how
    // their templates and titles are found.
    UiAddModuleDialogs(MapperModule(), kPages, 2);
    UiAddModuleStrings(MapperModule(), UI_LANG_ENGLISH, kStrings, 2);
    return m.release();
}

void VfwMapperBuildSheet(VFW_MAPPER *m)
{
    if (m == nullptr)
        return;
    // Pages from an earlier build that was never shown are still owned here and have to go before
    // new ones are made.
    for (HPROPSHEETPAGE page : m->pages)
        DestroyPropertySheetPage(page);
    m->pages.clear();
    m->added.clear();
    // The extension calls AddPage during this call, so added must be empty beforehand. The result
    // carries the flags that hide the mapper's own pages.
    m->result = m->extension != nullptr
                    ? m->extension(reinterpret_cast<LPVOID>(&DeviceIo), AddPage, reinterpret_cast<LPARAM>(m))
                    : 0;
    const UINT own[2] = {kSourcePage, kCameraPage};
    const UINT titles[2] = {kTitleSource, kTitleCamera};
    for (int i = 0; i < 2; ++i) {
        // With only the camera flag set, for example, the sheet has the source page followed by
        // the extension's pages.
        if (i == 1 && (m->result & VFW_HIDE_CAMERACONTROL_PAGE))
            continue;
        if (i == 0 && (m->result & VFW_HIDE_VIDEOSRC_PAGE))
            continue;
        PROPSHEETPAGE page{};
        page.dwSize = sizeof page;
        page.dwFlags = PSP_USETITLE;
        page.hInstance = MapperModule();
        page.pszTemplate = MAKEINTRESOURCE(own[i]);
        page.pszTitle = MAKEINTRESOURCE(titles[i]);
        page.pfnDlgProc = MapperPageProc;
        page.lParam = reinterpret_cast<LPARAM>(m);
        m->pages.push_back(CreatePropertySheetPage(&page));
    }
    m->pages.insert(m->pages.end(), m->added.begin(), m->added.end());
}

INT_PTR VfwMapperRunSheet(VFW_MAPPER *m, HWND owner)
{
    // A sheet can be shown once per build, since running it uses up the pages. A second run
    // without a new build returns -1.
    if (m == nullptr || m->pages.empty())
        return -1;
    PROPSHEETHEADER header{};
    header.dwSize = sizeof header;
    header.dwFlags = PSH_PROPTITLE;
    header.hwndParent = owner;
    header.pszCaption = "Video Source";
    header.nPages = static_cast<UINT>(m->pages.size());
    header.phpage = m->pages.data();
    const INT_PTR result = PropertySheet(&header);  // destroys the pages
    // The handles are no longer valid, and clearing them keeps the next build or the close from
    // destroying them again.
    m->pages.clear();
    return result;
}

INT_PTR VfwMapperSourceDialog(VFW_MAPPER *m, HWND owner)
{
    VfwMapperBuildSheet(m);
    return VfwMapperRunSheet(m, owner);
}

DWORD VfwMapperExtensionResult(VFW_MAPPER *m) { return m != nullptr ? m->result : 0; }

// The count outlasts the sheet, because added is cleared only by the next build.
UINT VfwMapperExtensionPages(VFW_MAPPER *m) { return m != nullptr ? static_cast<UINT>(m->added.size()) : 0; }

void VfwMapperClose(VFW_MAPPER *m)
{
    if (m == nullptr)
        return;
    // The workers use the mapper and its device, so they must finish before anything is taken
    // down. This can take as long as their delay.
    for (HANDLE worker : m->workers) {
        WaitForSingleObject(worker, INFINITE);
        CloseHandle(worker);
    }
    {
        std::lock_guard<std::mutex> guard(m->lock);
        // Callers may still be waiting on held requests. Completing them as cancelled wakes them
        // without touching the device.
        for (const Pending &p : m->held)
            m->complete(p, true);
        m->held.clear();
    }
    // The extension's pages go while its library is still loaded, since their code lies in it.
    for (HPROPSHEETPAGE page : m->pages)
        DestroyPropertySheetPage(page);
    m->pages.clear();
    if (m->library != nullptr) {
        // The detach call and the removal of the library's resources both need it loaded, so
        // dlclose comes last.
        if (auto main = reinterpret_cast<DLLMAINPROC>(dlsym(m->library, "DllMain")))
            main(m->instance, DLL_PROCESS_DETACH, nullptr);
        UiRemoveModuleResources(m->instance);
        dlclose(m->library);
    }
    delete m;
}

// Applies to requests that arrive afterwards. The delay matters only in the later mode and the
// error only in the failing one.
void VfwMapperTestSetIoMode(VFW_MAPPER *m, VFW_MAPPER_IO_MODE mode, DWORD delay, DWORD error)
{
    std::lock_guard<std::mutex> guard(m->lock);
    m->mode = mode;
    m->delay = delay;
    m->error = error;
}

void VfwMapperTestSetFilter(VFW_MAPPER *m, VFW_MAPPER_TEST_FILTER filter, void *context)
{
    m->filter = filter;
    m->filter_context = context;
}

// Changes only the answer to the device-changed query. A closed device still answers no.
void VfwMapperTestSetDeviceAnswer(VFW_MAPPER *m, BOOL answer) { m->device_answer = answer; }

UINT VfwMapperTestCompleteHeld(VFW_MAPPER *m)
{
    std::list<Pending> held;
    {
        std::lock_guard<std::mutex> guard(m->lock);
        // The list is taken out under the lock and carried out without it, because each completion
        // calls the device and may wake a caller that sends a new request. Such a request waits
        // for the next call.
        held.swap(m->held);
    }
    for (const Pending &p : held)
        m->complete(p, false);
    return static_cast<UINT>(held.size());
}

UINT VfwMapperTestRequests(VFW_MAPPER *m)
{
    std::lock_guard<std::mutex> guard(m->lock);
    // Counts the requests that got past the flag checks, including those the mode made fail.
    return m->requests;
}

LPFNEXTDEVIO VfwMapperTestCallback(VFW_MAPPER *m, LPARAM *lparam)
{
    // Gives a test the same callback and LPARAM that an extension receives, so it can send
    // requests without one.
    if (lparam != nullptr)
        *lparam = reinterpret_cast<LPARAM>(m);
    return DeviceIo;
}
