/*
 * Keeps a record with its own thread for each still-image device added, and starts the registered
 * application when the device's button event is signalled. AddDevice opens the device, queries it,
 * hands it the button and snapshot events and then starts the watcher; Free undoes this in the
 * reverse order of need, thread first. A watcher reads its own record and not the list, so the
 * record must outlive the thread. The launch path goes from the driver key through three registry
 * values to BuildCommand and StartDetached.
 */
#include "device_watch.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "command_template.h"
#include "ks/ks.h"
#include "orvsti.h"
#include "shell/launch.h"

namespace orvsrv {

const char *const kRegisteredApplicationsKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\StillImage\\Registered Applications";

// Called from the watcher threads too, hence localtime_r with a local buffer. If the time cannot
// be converted, the clock column stays blank.
void DebugLog(const char *what, const std::string &text)
{
    char clock[64] = "";
    const time_t now = time(nullptr);
    struct tm local {};
    if (localtime_r(&now, &local) != nullptr)
        strftime(clock, sizeof clock, "%X", &local);
    std::fprintf(stderr, "ORVSRV - %-10s  %s %s\n", clock, what, text.c_str());
    std::fflush(stderr);
}

std::string ButtonEventKey(const std::string &driver_key)
{
    return "System\\CurrentControlSet\\Services\\Class\\" + driver_key + "\\Events\\ButtonPressed";
}

namespace {

/* A text value read whole: false when missing, not text, or longer than the limit. */
bool ReadText(HKEY root, const std::string &path, const char *name, std::string *value)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    // Room for 4096 characters, a terminator and one byte more. A size of 4098 still fits but is
    // refused below, and anything larger fails in the query, so a long value is never cut to fit.
    std::vector<char> buffer(kMaxTemplate + 2);
    DWORD type = 0, size = static_cast<DWORD>(buffer.size());
    LSTATUS e = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()), &size);
    RegCloseKey(key);
    if (e != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) || size > kMaxTemplate + 1)
        return false;
    value->assign(buffer.data(), size);
    // The registry may count the terminator in the size, or hold none at all; the text ends at the
    // first NUL if there is one. REG_EXPAND_SZ text is not expanded, so a %NAME% in a template
    // reaches BuildCommand as written.
    value->resize(value->find('\0') == std::string::npos ? value->size() : value->find('\0'));
    return true;
}

/* The watcher: waits for the button, the snapshot or the end of its record. */
DWORD ButtonWatcherThread(LPVOID parameter)
{
    auto *record = static_cast<DeviceWatch *>(parameter);
    const HANDLE events[3] = {record->button_event, record->snapshot_event, record->stop_event};
    DebugLog("Waiting", record->driver_key);
    for (;;) {
        // When several events are signalled the lowest index wins, so a pending press is handled
        // before a stop. A failed wait also falls to the last branch and ends the thread instead
        // of spinning.
        const DWORD r = WaitForMultipleObjects(3, events, FALSE, INFINITE);
        if (r == WAIT_OBJECT_0) {
            DebugLog("Button", record->driver_key);
            LaunchStillImageApplication(record->driver_key);
        } else if (r == WAIT_OBJECT_0 + 1) {
            DebugLog("Snapshot", record->driver_key);
        } else {
            break;
        }
    }
    DebugLog("Stopped", record->driver_key);
    return 0;
}

/* One get of the custom-control set: 0, or E_FAIL. */
LONG GetCustomProperty(HANDLE device, CustomControlBlock *block)
{
    block->Property.Set = PROPSETID_VIDCAP_CUSTOMCONTROL;
    block->Property.Flags = KSPROPERTY_TYPE_GET;
    DWORD got = 0;
    return DeviceIoControl(device, IOCTL_KS_PROPERTY, block, sizeof *block, block, sizeof *block, &got, nullptr)
               ? 0
               : static_cast<LONG>(0x80004005L);
}

// Puts the low 16 bits of a Win32 code into an HRESULT: 206 (0xCE) becomes 0x800700CE. Zero stays
// zero, which callers take as success.
LONG HresultFromError(DWORD error)
{
    return error == 0 ? 0 : static_cast<LONG>((error & 0xFFFFu) | 0x80070000u);
}

} // namespace

// Runs on the watcher thread and reads the registry at each press, so a changed registration
// counts from the next press. LaunchApplications holds the name of the value under the registered
// applications key whose text is the template. The watcher ignores the result; a failure shows
// only in the log.
bool LaunchStillImageApplication(const std::string &driver_key)
{
    std::string guid, application, command_template;
    if (!ReadText(HKEY_LOCAL_MACHINE, ButtonEventKey(driver_key), "GUID", &guid) ||
        !ReadText(HKEY_LOCAL_MACHINE, ButtonEventKey(driver_key), "LaunchApplications", &application) ||
        !ReadText(HKEY_LOCAL_MACHINE, kRegisteredApplicationsKey, application.c_str(), &command_template)) {
        DebugLog("Launch", "no application is registered for " + driver_key);
        return false;
    }
    Command command;
    const CommandError e = BuildCommand(command_template, driver_key, guid, &command);
    if (e != CommandError::None) {
        DebugLog("Launch", "refused \"" + application + "\": " + CommandErrorText(e));
        return false;
    }
    const int error = shell::StartDetached(command.program, command.arguments);
    if (error != 0) {
        DebugLog("Launch", command.program + " did not start: " + std::strerror(error));
        return false;
    }
    DebugLog("Launch", command.program + " for " + driver_key);
    return true;
}

// Asks twice: the first call is expected to fail and only gives the size needed. cbSize must be
// the size of the fixed structure, not of the buffer, or the second call is refused.
bool InterfaceDetail(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data, std::string *path, PSP_DEVINFO_DATA device)
{
    DWORD need = 0;
    SetupDiGetDeviceInterfaceDetailA(set, data, nullptr, 0, &need, nullptr);
    if (need < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A))
        return false;
    std::vector<char> buffer(need);
    auto *detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    *device = SP_DEVINFO_DATA{};
    device->cbSize = sizeof *device;
    if (!SetupDiGetDeviceInterfaceDetailA(set, data, detail, need, nullptr, device))
        return false;
    *path = detail->DevicePath;
    return true;
}

bool DriverKey(HDEVINFO set, PSP_DEVINFO_DATA device, std::string *key)
{
    // The array starts zeroed and the call is told of one byte less, so the text is terminated
    // whatever is written.
    char text[260] = "";
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyA(set, device, SPDRP_DRIVER, &type, reinterpret_cast<PBYTE>(text),
                                           sizeof text - 1, nullptr))
        return false;
    *key = text;
    return true;
}

namespace {

/* Calls `visit` for every present still-image filter interface whose detail can be read. */
template <typename Visit> void ForEachPresent(Visit visit)
{
    // The set is destroyed after the loop, so a visitor must not keep `set` or use `device` with
    // it later.
    HDEVINFO set =
        SetupDiGetClassDevsA(&GUID_DEVINTERFACE_STILL_FILTER, nullptr, nullptr, DIGCF_DEVICEINTERFACE | DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return;
    for (DWORD i = 0;; ++i) {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_STILL_FILTER, i, &data))
            break;
        std::string path;
        SP_DEVINFO_DATA device{};
        if (InterfaceDetail(set, &data, &path, &device))
            visit(path, set, &device);
    }
    SetupDiDestroyDeviceInfoList(set);
}

} // namespace

// Opens no device and adds no record; a device whose driver key cannot be read is left out.
std::vector<std::pair<std::string, std::string>> PresentStillDevices()
{
    std::vector<std::pair<std::string, std::string>> out;
    ForEachPresent([&](const std::string &path, HDEVINFO set, PSP_DEVINFO_DATA device) {
        std::string key;
        if (DriverKey(set, device, &key))
            out.emplace_back(path, key);
    });
    return out;
}

LONG DeviceList::AddDevice(const std::string &device_path, HDEVINFO info, PSP_DEVINFO_DATA data)
{
    std::string key;
    // A failure with no error code set is reported as ERROR_GEN_FAILURE, since a zero would look
    // like success to the caller.
    if (!DriverKey(info, data, &key))
        return HresultFromError(GetLastError() != 0 ? GetLastError() : ERROR_GEN_FAILURE);
    return AddDevice(device_path, key);
}

LONG DeviceList::AddDevice(const std::string &device_path, const std::string &driver_key)
{
    auto record = std::make_unique<DeviceWatch>();
    record->device_path = device_path;
    record->driver_key = driver_key;
    record->open_path = device_path + "\\Global";
    // The suffix takes 7 characters, so a device path of up to 252 passes. This return and the
    // next come before any event or thread exists, so there is nothing yet for Free to close.
    if (record->open_path.size() > 259)
        return HresultFromError(206UL /* the name is too long */);

    HANDLE device = CreateFileA(record->open_path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (device == INVALID_HANDLE_VALUE)
        return HresultFromError(GetLastError());
    LONG result = 0;
    ULONG board = MapAddress32(record->board_info, sizeof record->board_info, TRUE);
    static const ULONG kIds[] = {KSPROPERTY_CUSTOMCONTROL_PRODUCT_ID, KSPROPERTY_CUSTOMCONTROL_BOARD_VENDOR,
                                 KSPROPERTY_CUSTOMCONTROL_BOARD_TYPE, KSPROPERTY_CUSTOMCONTROL_VIDEO_INPUT_CONFIG};
    // Any failing query refuses the device. The block is cleared for each round, so only the last
    // reply stays in the record.
    for (ULONG id : kIds) {
        record->request = CustomControlBlock{};
        record->request.Property.Id = id;
        if (id != KSPROPERTY_CUSTOMCONTROL_VIDEO_INPUT_CONFIG)
            record->request.ulBoardInfo = board;
        if ((result = GetCustomProperty(device, &record->request)) != 0)
            break;
    }
    if (board != 0)
        UnmapAddress32(board);
    if (result == 0) {
        // The first two events reset themselves when a wait takes them, giving one pass of the
        // loop per signal. The stop event is manual-reset and stays set until the watcher gets to
        // it, even if it is busy launching.
        record->button_event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        record->snapshot_event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        record->stop_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (record->button_event == nullptr || record->snapshot_event == nullptr || record->stop_event == nullptr)
            result = HresultFromError(ERROR_NOT_ENOUGH_MEMORY);
    }
    if (result == 0) {
        STILL_EVENT_HANDLES events{static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(record->button_event)),
                                   static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(record->snapshot_event))};
        DWORD got = 0;
        if (!DeviceIoControl(device, IOCTL_STILL_SET_SERVICE_EVENTS, &events, sizeof events, nullptr, 0, &got,
                             nullptr))
            result = HresultFromError(GetLastError());
    }
    // Started last, so the watcher finds its record filled in and no later step can fail with the
    // thread running. A press signalled before its first wait is kept by the event. The thread
    // holds the raw record pointer, which stays valid when the unique_ptr moves into the list.
    if (result == 0) {
        DWORD id = 0;
        record->watcher_thread = CreateThread(nullptr, 2048, ButtonWatcherThread, record.get(), 0, &id);
        if (record->watcher_thread == nullptr)
            result = HresultFromError(GetLastError() != 0 ? GetLastError() : ERROR_NOT_ENOUGH_MEMORY);
    }
    CloseHandle(device);
    if (result != 0) {
        Free(record.release());
        return result;
    }
    DebugLog("Added", driver_key + " " + device_path);
    records_.push_back(std::move(record));
    return 0;
}

// Takes ownership of the record, complete or half built. The thread must have ended before the
// handles are closed and the record deleted, as it uses both; the wait therefore lasts as long as
// a launch in progress.
void DeviceList::Free(DeviceWatch *record)
{
    if (record->watcher_thread != nullptr) {
        SetEvent(record->stop_event);
        WaitForSingleObject(record->watcher_thread, INFINITE);
        CloseHandle(record->watcher_thread);
    }
    for (HANDLE h : {record->button_event, record->snapshot_event, record->stop_event})
        if (h != nullptr)
            CloseHandle(h);
    delete record;
}

bool DeviceList::RemoveDevice(const std::string &device_path)
{
    for (auto it = records_.begin(); it != records_.end(); ++it) {
        if (strcasecmp((*it)->device_path.c_str(), device_path.c_str()) == 0) {
            DebugLog("Removed", (*it)->driver_key + " " + (*it)->device_path);
            // The log line above needs the record, so it comes first. release() leaves a null
            // pointer in the slot, and erase then has nothing to delete a second time.
            Free(it->release());
            records_.erase(it);
            return true;
        }
    }
    return false;
}

// Stops the watchers one after another and returns when the last has ended.
void DeviceList::RemoveAll()
{
    for (auto &record : records_)
        Free(record.release());
    records_.clear();
}

void DeviceList::EnumerateDevices()
{
    // The result of AddDevice is dropped, so one device that fails does not keep the others from
    // being added.
    ForEachPresent([this](const std::string &path, HDEVINFO set, PSP_DEVINFO_DATA device) { AddDevice(path, set, device); });
}

std::vector<std::string> DeviceList::driver_keys() const
{
    std::vector<std::string> keys;
    for (const auto &record : records_)
        keys.push_back(record->driver_key);
    return keys;
}

} // namespace orvsrv
