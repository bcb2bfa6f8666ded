/* The service's watched devices: one record per still-image filter interface,
 * with the two events handed to the filter and the thread that waits on them
 * and starts the registered still-image application on a button press. The
 * list belongs to the window thread; each watcher reads only its own record. */
#ifndef ORVSRV_DEVICE_WATCH_H
#define ORVSRV_DEVICE_WATCH_H

#include <memory>
#include <string>
#include <vector>

#include "kernel/user.h"
#include "orvmini/custom_control.h"

namespace orvsrv {

/* One line "ORVSRV - <local time>  <what> <text>" on standard error. */
void DebugLog(const char *what, const std::string &text);

struct DeviceWatch {
    std::string device_path;
    std::string driver_key;
    std::string open_path; /* device path + "\Global" */
    CustomControlBlock request{};
    ULONG board_info[4]{};
    HANDLE watcher_thread = nullptr;
    HANDLE button_event = nullptr;
    HANDLE snapshot_event = nullptr;
    HANDLE stop_event = nullptr; /* set when the record is to go: ends its watcher */
};

/* HKEY_LOCAL_MACHINE paths the service reads for a press. */
std::string ButtonEventKey(const std::string &driver_key);
extern const char *const kRegisteredApplicationsKey;

/* Reads the button event's registration for the driver key and starts the
 * registered application with the driver key and the event GUID; true when
 * a process was started. */
bool LaunchStillImageApplication(const std::string &driver_key);

/* The path and device information of an interface of a set; false when its
 * detail cannot be read. */
bool InterfaceDetail(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data, std::string *path, PSP_DEVINFO_DATA device);
/* The device's driver key (the setup property "driver"); false when unreadable. */
bool DriverKey(HDEVINFO set, PSP_DEVINFO_DATA device, std::string *key);
/* Every still-image filter interface present: its path and driver key. */
std::vector<std::pair<std::string, std::string>> PresentStillDevices();

class DeviceList {
public:
    DeviceList() = default;
    ~DeviceList() { RemoveAll(); }
    DeviceList(const DeviceList &) = delete;
    DeviceList &operator=(const DeviceList &) = delete;

    /* Sets up the watch of one interface: 0, or a failure code (the device is
     * then not watched). The driver key comes from the setup property. */
    LONG AddDevice(const std::string &device_path, HDEVINFO info, PSP_DEVINFO_DATA data);
    /* The same with the driver key already read. */
    LONG AddDevice(const std::string &device_path, const std::string &driver_key);
    /* Ends the watch of the first record whose path equals this one
     * regardless of case; false when none does. */
    bool RemoveDevice(const std::string &device_path);
    void RemoveAll();
    /* Every interface of the still-image filter present now. */
    void EnumerateDevices();

    size_t size() const { return records_.size(); }
    std::vector<std::string> driver_keys() const;

private:
    static void Free(DeviceWatch *record);
    std::vector<std::unique_ptr<DeviceWatch>> records_;
};

} // namespace orvsrv

#endif
