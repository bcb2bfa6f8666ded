#pragma once
// The host side of OrvScan's tests: loading the filter library as the host
// loads a driver, the device stack with OrvScan above the capture driver's
// function device, and a program-side watcher that does what the snapshot
// service does with the filter's device interface.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kernel/iohost.h"
#include "kernel/user.h"
#include "kernel/wdm.h"
#include "orvsti.h"
#include "sim/usb_device.h"
#include "standin_capture.h"

namespace orvscan_test {

constexpr ULONG kPictureTag = POOL_TAG('N', 'A', 'C', 'S');
constexpr ULONG kPictureBufferSize = 0x500000;

// Loads the OrvScan shared library (once per process) and calls its
// DriverEntry through the host under the service name "OrvScan".
NTSTATUS load_orvscan(PDRIVER_OBJECT *driver);

// The stack of one capture device: the capture driver's function device on
// the bus's physical device object, OrvScan attached above it.
NTSTATUS add_capture_stack(PDEVICE_OBJECT pdo, PDRIVER_OBJECT capture_driver, PDRIVER_OBJECT orvscan);

// Paths of the enabled still-filter interfaces, as the setup API lists them.
std::vector<std::string> still_paths();
// Opens a still-filter interface path followed by "\Global".
HANDLE open_still(const std::string &path, bool overlapped = false);
// A program's handle as the 32-bit value the event-handles request carries.
inline ULONG handle32(HANDLE h) { return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(h)); }

// How a removal test takes the device away.
enum class Removal {
    Remove,          // an orderly removal once the programs have let go
    SurpriseRemove,  // the Plug-and-Play manager's surprise removal
    LeaveBus,        // the device leaves the bus (the bus reports it)
};
// The removals as test parameters, named after them.
inline const auto kRemovals = ::testing::Values(Removal::Remove, Removal::SurpriseRemove, Removal::LeaveBus);
inline std::string removal_name(const ::testing::TestParamInfo<Removal> &removal)
{
    switch (removal.param) {
    case Removal::Remove:
        return "Remove";
    case Removal::SurpriseRemove:
        return "SurpriseRemove";
    default:
        return "LeaveBus";
    }
}

// Takes the device away without warning: the Plug-and-Play manager's surprise
// removal of `pdo`, or `dev` leaving the bus (the bus reports it). Returns the
// surprise removal's status, STATUS_SUCCESS when the device leaves the bus.
NTSTATUS remove_suddenly(Removal removal, PDEVICE_OBJECT pdo, sim::UsbDevice &dev);

// Yields until `condition` holds.
void wait_for(const std::function<bool()> &condition);

// References held on a program's event object besides its handles' own
// (what the filter holds).
LONG extra_event_references(HANDLE event, LONG handles = 1);

// Sends a query-interface request to the top of the device's stack, as the
// capture driver does; returns the status it came back with.
NTSTATUS query_top(PDEVICE_OBJECT pdo, const GUID *type, PINTERFACE record, USHORT size, USHORT version);

// A program that watches one still filter as the snapshot service does: it
// hands the filter a pair of auto-reset events, closes its handle on the
// device, waits on the pair on a thread of its own, and ends the wait when
// the interface's removal is announced.
class Watcher {
public:
    explicit Watcher(std::string path);
    ~Watcher();
    Watcher(const Watcher &) = delete;
    Watcher &operator=(const Watcher &) = delete;

    // 0 on success, else the Win32 error of the failing step.
    DWORD start(DWORD ioctl = IOCTL_STILL_SET_SERVICE_EVENTS);
    // Blocks until the thread waits on its events.
    void wait_until_waiting();
    // The thread waits on its events at this moment.
    bool waiting() const;
    int buttons() const { return buttons_.load(); }
    int snapshots() const { return snapshots_.load(); }
    bool removal_seen() const { return removed_.load(); }
    // Waits for the thread to end (it ends on removal or stop).
    bool wait_ended();
    // Ends the thread and closes everything.
    void stop();
    HANDLE button() const { return button_; }
    HANDLE snapshot() const { return snapshot_; }

private:
    static DWORD thread_main(LPVOID self);
    static void on_notice(PVOID context, DWORD event, const DEV_BROADCAST_DEVICEINTERFACE_A *broadcast);

    std::string path_;
    HANDLE button_ = nullptr, snapshot_ = nullptr, stop_ = nullptr, thread_ = nullptr;
    HDEVNOTIFY notice_ = nullptr;
    std::atomic<int> buttons_{0}, snapshots_{0};
    std::atomic<bool> removed_{false};
};

// A simulated device with the stand-in capture driver and OrvScan loaded, its
// stack built and started. Leak checks of the filter's and the stand-in's
// pool tags at the end.
class StillStack : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Builds and starts the stack (SetUp does it unless start_in_setup is false).
    void build_and_start();
    PDEVICE_OBJECT fdo() const { return standin::function_device(pdo); }
    PDEVICE_OBJECT top() const { return IoGetAttachedDevice(pdo); }
    std::string path();
    ORVSTI_INTERFACE_S sti() const { return standin::still_interface(fdo()); }

    void press(bool down) { dev->bridge().press_button(down); }
    standin::Frame pump();
    // Reads the held picture through the device interface (a buffer of `length`
    // bytes); empty on failure.
    std::vector<uint8_t> read_picture(size_t length = 0, DWORD *error = nullptr);
    // The held picture, read back at the stack's picture size, is frame `frame`:
    // every macro-pixel of its identification pattern names its own line and
    // column and frame `frame` (& 31).
    ::testing::AssertionResult held_picture_is(unsigned frame);
    DWORD control(DWORD code, const void *in = nullptr, DWORD in_size = 0, void *out = nullptr, DWORD out_size = 0,
                  DWORD *returned = nullptr);

    standin::Settings settings;
    bool start_in_setup = true;
    std::unique_ptr<sim::UsbDevice> dev;
    PDRIVER_OBJECT capture = nullptr, scan = nullptr;
    PDEVICE_OBJECT pdo = nullptr;
    ULONG before_picture = 0, before_standin = 0, before_devices = 0;
};

} // namespace orvscan_test
