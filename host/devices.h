// Simulated devices brought up as an installation brings up a capture device:
// the capture driver OrvMini with the still-image filter OrvScan above it,
// the driver key seeded with what the installation writes on the first plug,
// and a claim on the device in the user's runtime folder, so that a program
// that runs the drivers itself and the device host never drive one device
// at once. The device host keeps its devices in a Devices set; a program that
// runs the drivers itself (orvcap when asked, the benchmarks) plugs one the
// same way.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/hostlink.h"
#include "kernel/installation.h"
#include "kernel/iohost.h"
#include "sim/decoder_chip.h"
#include "sim/usb_device.h"

namespace orvhost {

// The drivers an installation puts on every capture device.
class Drivers {
public:
    Drivers() = default;
    ~Drivers();
    Drivers(const Drivers &) = delete;
    Drivers &operator=(const Drivers &) = delete;
    // Loads the images (libOrvMini.so, libOrvScan.so beside the program, in
    // ../lib from it, else where they were built) and the capture driver's
    // installation data (OrvMini.ini beside its image, else in the sources).
    // The still-image filter is optional: capture works without it;
    // `warning` says why it did not load.
    bool load(std::string *why, std::string *warning);
    PDRIVER_OBJECT capture() const { return capture_; }
    PDRIVER_OBJECT still() const { return still_; }
    const orvinstall::Installation &installation() const { return installation_; }

private:
    PDRIVER_OBJECT capture_ = nullptr;
    PDRIVER_OBJECT still_ = nullptr;
    orvinstall::Installation installation_;
};

struct PlugOptions {
    unsigned number = 1;      // the device's serial number: USB\VID_F0A5&PID_7700\<number>
    bool full_speed = false;
    unsigned lines = 625;     // the cameras' line standard; the installation's video standard follows
    bool claim = true;        // take the device's claim (a test fixture of its own may do without)
    std::string holder;       // the program named in the claim
    // A program that runs the drivers itself asks the device host for a
    // device it holds (and does not use for a program); the host's own
    // devices do not.
    bool ask_host = true;
};

// One simulated device plugged into the bus, its stack built and started.
class Device {
public:
    // The device, or NULL with the reason; when the reason is that another
    // process holds the device's claim, `held_by` (when given) names it
    // ("<program> (process <pid>)"), else it is left empty.
    static std::unique_ptr<Device> plug(const Drivers &drivers, const PlugOptions &options, std::string *why,
                                        std::string *held_by = nullptr);
    // Unplugs it (when it still is) and deletes it once no handle is open on it.
    ~Device();
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    const std::string &instance_id() const { return instance_; }
    unsigned number() const { return options_.number; }
    const PlugOptions &options() const { return options_; }
    sim::UsbDevice &usb() { return *usb_; }
    PDEVICE_OBJECT pdo() const { return pdo_; }
    // The device leaves the bus (surprise removal); the stack goes when the
    // last handle on it closes.
    void unplug();
    bool plugged() const { return !usb_->removed(); }
    // Deletes the device object once it is unplugged and no handle is open;
    // true when it is gone (or never was).
    bool try_delete();

private:
    Device() = default;
    PlugOptions options_;
    std::string instance_;
    std::unique_ptr<orvwire::DeviceClaim> claim_;
    std::unique_ptr<sim::UsbDevice> usb_;
    std::shared_ptr<sim::I2cChip> chip_;  // the board's decoder
    PDEVICE_OBJECT pdo_ = nullptr;
};

// The process that holds a device the host waits for. Its end is seen at
// once: a process descriptor of it (pidfd) polls readable when it ends;
// where the system gives none, whether it still runs is asked.
class HolderWatch {
public:
    HolderWatch() = default;
    // The process named in a holder's text, "<program> (process <pid>)"
    // (none: nothing to watch).
    explicit HolderWatch(const std::string &holder);
    ~HolderWatch();
    HolderWatch(HolderWatch &&other) noexcept;
    HolderWatch &operator=(HolderWatch &&other) noexcept;
    HolderWatch(const HolderWatch &) = delete;
    HolderWatch &operator=(const HolderWatch &) = delete;
    // The process has ended (false when no process is named). Once it has,
    // the descriptor is let go.
    bool ended();
    // The descriptor that polls readable at its end (-1: none, or the end
    // was seen).
    int fd() const { return fd_; }

private:
    void stop_polling();

    pid_t pid_ = 0;
    int fd_ = -1;
    bool ended_ = false;
};

// The instance id of the simulated device with that serial number.
std::string instance_id(unsigned number);
// The driver key (below ...\Control\Class) of a device: the one the device
// had before (its Enum key's "Driver"), else the first free number of the
// image class that no other device has.
std::string driver_key_for(const std::string &instance_id);
// Writes what the installation data writes into a device's driver key,
// keeping every value that is there already (a setting the user changed
// survives a new plug); the video standards follow the cameras' lines.
bool install(const orvinstall::Installation &installation, const std::string &driver_key, unsigned lines,
             std::string *why);

// The devices of the device host, by number, with the operations of the
// control tool. Every call is serialised.
//
// A device is driven by one process at a time. The host gives a device that
// no program uses through it to a program that runs the drivers itself
// (yield), and waits for a device such a program holds: one it gave up, or
// one of those it starts with (plug_or_wait). take_freed plugs a waited-for
// device in again once its claim is free, with the cameras it had.
class Devices {
public:
    explicit Devices(const Drivers &drivers, std::string holder) : drivers_(drivers), holder_(std::move(holder)) {}
    ~Devices();
    // A new device: the first free number when options.number is 0.
    bool plug(PlugOptions options, std::string *text);
    // The same, and when another process holds the device, waits for it.
    bool plug_or_wait(PlugOptions options, std::string *text);
    // Gives up the device with that instance id for `program` when no handle
    // is open on it; `users` names the programs that use it through the
    // host (the reason when it is not given up).
    bool yield(const std::string &instance_id, const std::string &program, const std::string &users,
               std::string *text);
    // Plugs in the devices waited for whose claims are free now; what it
    // did, a line each. A device given to a program is tried once the
    // program had time to take it, or at once when the program has ended;
    // with `only_ended`, only the devices whose holder has ended are tried.
    std::vector<std::string> take_freed(bool only_ended = false);
    // The descriptors that poll readable when a holder of a device waited
    // for ends (take_freed then takes the device back).
    std::vector<int> holder_fds();
    // Unplugs device N, or stops waiting for it.
    bool unplug(unsigned number, std::string *text);
    // Device N stops answering its control requests until it is unplugged
    // (a hung device, for tests).
    bool stall(unsigned number, std::string *text);
    // Presses or releases the snapshot button; `waited`: a program waits
    // for it (the press's picture is kept for it).
    bool button(unsigned number, bool down, bool waited, std::string *text);
    // Changes one camera input's scene; content 1 picture, 2 identification
    // pattern, 3 black (0 keeps it); lines 0 keeps them.
    bool scene(unsigned number, unsigned input, uint8_t content, unsigned lines, int signal, int locked,
               std::string *text);
    std::string list();
    // The devices waited for, a line each: "device N (<instance id>) is in
    // use by <holder>; the host takes it when it is freed" (or "is given
    // to"), and who holds each ("<program> (process <pid>)") in `holders`.
    std::vector<std::string> waited_for(std::vector<std::string> *holders = nullptr);
    // Deletes unplugged devices that no handle holds any more.
    void collect();
    // Unplugs and deletes every device (handles must be closed first).
    void clear();
    size_t count();

private:
    // A device another process holds, plugged in again once it is free.
    struct Awaited {
        PlugOptions options;
        std::vector<sim::Scene> scenes;          // the cameras it had (none: the options' defaults)
        std::chrono::steady_clock::time_point from;  // not before (a program given it takes it first)
        std::string how;                         // "in use by" (its claim is held) or "given to"
        std::string program;                     // who has it: "<program> (process <pid>)"
        HolderWatch holder;                      // its end
        std::string why() const { return how + " " + program; }
    };
    Device *find_locked(unsigned number, std::string *text);
    // Unplugged, and still held by a program of the host.
    bool leaving_locked(unsigned number) const;
    // Plugged in, waited for or leaving: the number is not free.
    bool taken_locked(unsigned number) const;
    const Drivers &drivers_;
    std::string holder_;
    std::mutex lock_;
    std::map<unsigned, std::unique_ptr<Device>> devices_;
    std::vector<std::unique_ptr<Device>> leaving_;  // unplugged, waiting for their last handle
    std::map<unsigned, Awaited> awaited_;
};

}  // namespace orvhost
