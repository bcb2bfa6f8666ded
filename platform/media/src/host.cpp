// The in-process host of the capture devices.
#include "host.h"

#include <dlfcn.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>

#include "device.h"
#include "internal.h"
#include "kernel/devhost.h"
#include "kernel/hostlink.h"
#include "kernel/iohost.h"
#include "kernel/registry.h"
#include "media/devmode.h"
#include "media/test.h"
#include "sim/decoder_chip.h"
#include "sim/usb_device.h"

namespace media {

// ---- the in-process host ----

namespace host {

std::string library_folder()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&library_folder), &info) == 0 || info.dli_fname == nullptr)
        return ".";
    const std::string self = info.dli_fname;
    const size_t slash = self.rfind('/');
    return slash == std::string::npos ? "." : self.substr(0, slash);
}

namespace {

const char kHardwareId[] = "USB\\VID_F0A5&PID_7700";
const char kInstance[] = "USB\\VID_F0A5&PID_7700\\1";

std::string status_text(NTSTATUS s)
{
    char t[16];
    std::snprintf(t, sizeof t, "0x%08x", static_cast<unsigned>(s));
    return t;
}

bool is_525(ULONG standard_index) { return standard_index == 1 || standard_index == 4 || standard_index == 6; }

struct Host {
    std::mutex lock;
    std::string installation;  // the data file; empty: the one beside the driver
    PDRIVER_OBJECT driver = nullptr;
    PDRIVER_OBJECT still = nullptr;  // NULL when the still-image filter did not load
    std::unique_ptr<sim::UsbDevice> device;
    std::shared_ptr<sim::I2cChip> chip;  // the board's decoder, as the installation names it
    PDEVICE_OBJECT pdo = nullptr;
    sim::Content content = sim::Content::Picture;
    // The program chose to run the drivers itself: the device it plugs in
    // is claimed in its name (empty: no claim, as for tests).
    std::string holder;
    std::unique_ptr<orvwire::DeviceClaim> claim;
    bool chosen = false;      // the mode was chosen (by the program, or ORV_DEVICE_MODE)
    std::string refusal;      // the choice failed (no host, no such mode): why
    std::string program;      // the name the program chose under (empty: its file name)
    // Who the device host named when it last refused this program the
    // capture pin of the device at pin_device.
    std::string pin_device, pin_holders;

    bool load_drivers(const std::string &folder, std::string *error)
    {
        if (driver == nullptr) {
            const std::string image = folder + "/libOrvMini.so";
            const NTSTATUS s = IoHostLoadDriverImage("OrvMini", image.c_str(), &driver);
            if (!NT_SUCCESS(s)) {
                driver = nullptr;
                *error = "cannot load the capture driver " + image + " (status " + status_text(s) + ")";
                return false;
            }
        }
        // Capture works without the still-image filter: a filter that does
        // not load is left out.
        if (still == nullptr) {
            const std::string image = folder + "/libOrvScan.so";
            if (!NT_SUCCESS(IoHostLoadDriverImage("OrvScan", image.c_str(), &still)))
                still = nullptr;
        }
        return true;
    }

    bool plug(std::string *error)
    {
        std::unique_ptr<orvwire::DeviceClaim> held;
        if (!holder.empty() && (held = orvwire::DeviceClaim::take(kInstance, holder, error, true)) == nullptr)
            return false;
        const std::string folder = library_folder();
        Installation install;
        if (!read_installation(installation.empty() ? folder + "/OrvMini.ini" : installation, &install, error) ||
            !load_drivers(folder, error))
            return false;
        auto dev = std::make_unique<sim::UsbDevice>(sim::Speed::High);
        // The board carries the decoder the driver is told it has; its
        // status follows the cameras.
        std::shared_ptr<sim::I2cChip> decoder = sim::make_board_decoder(install.decoder_type(), dev->scenes());
        if (decoder != nullptr)
            dev->bridge().attach(decoder);
        dev->scenes().set_all_lines(is_525(install.standard_index()) ? 525 : 625);
        dev->scenes().set_all_content(content);
        PDEVICE_OBJECT created = nullptr;
        NTSTATUS s = dev->plug_in(kInstance, &created, install.friendly_name(kHardwareId));
        if (!NT_SUCCESS(s)) {
            *error = "the simulated device does not plug in (status " + status_text(s) + ")";
            return false;
        }
        // What the installation writes into the device's driver key, before
        // the driver reads it.
        WCHAR key[128] = {};
        ULONG got = 0;
        s = IoGetDeviceProperty(created, DevicePropertyDriverKeyName, sizeof key - sizeof(WCHAR), key, &got);
        if (NT_SUCCESS(s)) {
            const std::string text = install.registry_text(utf8(key));
            ULONG line = 0;
            s = CmLoadRegistryText(text.data(), text.size(), &line);
            if (!NT_SUCCESS(s))
                *error = "the installation's settings do not load (line " + std::to_string(line) + ")";
        }
        PDRIVER_OBJECT stack[2] = {driver, still};
        if (NT_SUCCESS(s))
            s = IoHostAddDevice(created, stack, still != nullptr ? 2 : 1);
        if (NT_SUCCESS(s))
            s = IoHostStartDevice(created);
        if (!NT_SUCCESS(s)) {
            if (error->empty())
                *error = "the simulated device does not start (status " + status_text(s) + ")";
            IoHostWaitPnpIdle();
            IoHostDeleteDevice(created);
            return false;
        }
        device = std::move(dev);
        chip = std::move(decoder);
        pdo = created;
        claim = std::move(held);
        return true;
    }

    void unplug()
    {
        if (pdo != nullptr) {
            IoHostWaitPnpIdle();
            IoHostDeleteDevice(pdo);
            pdo = nullptr;
        }
        device.reset();
        chip.reset();
        claim.reset();
        if (driver != nullptr && NT_SUCCESS(IoHostUnloadDriver(driver)))
            driver = nullptr;
        if (still != nullptr && NT_SUCCESS(IoHostUnloadDriver(still)))
            still = nullptr;
    }
};

Host &the_host()
{
    // Lives as long as the process, as loaded drivers do: nothing is torn
    // down behind threads that may still be in a driver at exit.
    static Host *h = new Host();
    return *h;
}

}  // namespace

// The name of the running program, for the claim and the host's log.
std::string program_name()
{
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return "program";
    self[n] = '\0';
    const std::string path(self);
    return path.substr(path.rfind('/') + 1);
}

bool ensure(std::string *error)
{
    if (DeviceHostChosen())
        return true;  // the devices are the host's
    Host &h = the_host();
    {
        // A program that chose nothing itself (one that uses the layer
        // through its GStreamer plugin) follows ORV_DEVICE_MODE when it is
        // set; else the devices are its own, unclaimed, as for tests.
        std::unique_lock<std::mutex> hold(h.lock);
        if (!h.refusal.empty()) {
            if (error != nullptr)
                *error = h.refusal;
            return false;  // no devices of its own instead
        }
        const char *mode = std::getenv("ORV_DEVICE_MODE");
        if (!h.chosen && mode != nullptr && *mode != '\0') {
            hold.unlock();
            std::string why;
            const bool ok = MediaChooseDeviceMode(program_name().c_str(), &why);
            if (!ok && error != nullptr)
                *error = why;
            return ok;
        }
    }
    std::lock_guard<std::mutex> hold(h.lock);
    if (h.pdo != nullptr)
        return true;
    std::string why;
    if (h.plug(&why))
        return true;
    if (error != nullptr)
        *error = why;
    return false;
}

void note_pin_holders(const std::string &path, const std::string &holders)
{
    Host &h = the_host();
    std::lock_guard<std::mutex> hold(h.lock);
    h.pin_device = path;
    h.pin_holders = holders;
}

void follow_standard(ULONG ks_standard)
{
    Host &h = the_host();
    std::lock_guard<std::mutex> hold(h.lock);
    if (h.device != nullptr && ks_standard != 0)
        h.device->scenes().set_all_lines((ks_standard & kStandards525) != 0 ? 525 : 625);
}

bool cameras_follow_standard()
{
    if (DeviceHostChosen())
        return false;
    Host &h = the_host();
    std::lock_guard<std::mutex> hold(h.lock);
    return h.device != nullptr;
}

// The program's name as the host knows it.
std::string asking_program()
{
    Host &h = the_host();
    std::lock_guard<std::mutex> hold(h.lock);
    return !h.program.empty() ? h.program : program_name();
}

std::string devices_held_elsewhere()
{
    if (!DeviceHostChosen())
        return "";
    std::string held;
    for (const std::string &line : orvwire::devices_host_waits_for(asking_program()))
        held += (held.empty() ? "the device host's " : "; its ") + line;
    return held;
}

}  // namespace host
}  // namespace media

// ---- the program's choice ----

namespace {

// The device host program for a program that uses the layer. Programs find
// orvd beside themselves (or through ORV_DEVICE_HOST_PROGRAM); a program that
// lies elsewhere and loads the layer through its GStreamer plugin (GStreamer's
// own tools) finds the orvd of the same build beside this library, before
// one on the PATH. Empty: the usual search.
std::string host_program()
{
    const char *named = std::getenv("ORV_DEVICE_HOST_PROGRAM");
    if ((named != nullptr && *named != '\0') || !orvwire::beside_program({"orvd", "../bin/orvd"}).empty())
        return {};
    for (const char *relative : {"/../bin/orvd", "/orvd"}) {
        const std::string path = media::host::library_folder() + relative;
        if (access(path.c_str(), X_OK) == 0)
            return path;
    }
    return {};
}

}  // namespace

bool MediaChooseDeviceMode(const char *program, std::string *why)
{
    auto &h = media::host::the_host();
    {
        std::lock_guard<std::mutex> hold(h.lock);
        h.chosen = true;
        h.refusal.clear();
        h.program = program;
    }
    // A failed choice leaves the program without devices (never with
    // devices of its own that nobody claimed).
    auto refuse = [&](const std::string &text) {
        *why = text;
        std::lock_guard<std::mutex> hold(h.lock);
        h.refusal = text;
        return false;
    };
    const ULONG mode = DeviceModeFromEnvironment(DEVICE_MODE_HOST);
    if (mode == DEVICE_MODE_UNKNOWN)
        return refuse("ORV_DEVICE_MODE names no device mode (host or in-process)");
    if (mode == DEVICE_MODE_HOST) {
        const std::string host = host_program();
        DEVICE_HOST_OPTIONS options{program, TRUE, host.empty() ? nullptr : host.c_str()};
        if (DeviceHostConnect(&options) == ERROR_SUCCESS)
            return true;
        char message[512] = "";
        DeviceHostMessage(message, sizeof message);
        return refuse(std::string("no device host: ") + message);
    }
    {
        std::lock_guard<std::mutex> hold(h.lock);
        h.holder = program;
    }
    return media::host::ensure(why);
}

bool MediaCaptureDeviceInUse(std::string *holder)
{
    auto &h = media::host::the_host();
    holder->clear();
    const std::string program = media::host::asking_program();
    // The devices present now: a program that runs the drivers itself and
    // has none plugged in yet is not made to plug one in by asking.
    const std::vector<std::string> present = ks::find_filters(KSCATEGORY_CAPTURE);
    if (present.empty()) {
        std::vector<std::string> holders;
        if (DeviceHostChosen())
            orvwire::devices_host_waits_for(program, &holders);
        for (const std::string &who : holders)
            *holder += (holder->empty() ? "" : ", ") + who;
        return !holders.empty();
    }
    std::string error;
    const std::shared_ptr<media::Device> device = media::Device::open(present.front(), &error);
    const media::VideoPin *pin = device != nullptr ? device->pin(media::PinKind::Capture) : nullptr;
    if (pin == nullptr || !device->pin_in_use(*pin))
        return false;
    if (!DeviceHostChosen()) {
        *holder = program + " (process " + std::to_string(getpid()) + ")";  // another capture of its own
        return true;
    }
    std::lock_guard<std::mutex> hold(h.lock);
    if (h.pin_device == device->path())
        *holder = h.pin_holders;
    return true;
}

bool MediaOtherProgramsHaveVideoPins(std::string *holders)
{
    std::string named;
    bool others = false;
    if (DeviceHostChosen()) {
        const std::vector<std::string> present = ks::find_filters(KSCATEGORY_CAPTURE);
        std::string error;
        const std::shared_ptr<media::Device> device =
            present.empty() ? nullptr : media::Device::open(present.front(), &error);
        if (device != nullptr) {
            for (const media::OpenPin &o : device->state().open) {
                if (o.holder.empty())
                    continue;  // this program's
                others = true;
                if (named.find(o.holder) == std::string::npos)
                    named += (named.empty() ? "" : ", ") + o.holder;
            }
        }
    }
    if (holders != nullptr)
        *holders = named;
    return others;
}

// ---- test hooks ----

using media::host::the_host;

BOOL MediaTestHostStart(char *error, size_t size)
{
    std::string why;
    const bool ok = media::host::ensure(&why);
    if (!ok && error != nullptr && size > 0)
        std::snprintf(error, size, "%s", why.c_str());
    return ok ? TRUE : FALSE;
}

void MediaTestHostShutdown()
{
    auto &h = the_host();
    std::lock_guard<std::mutex> hold(h.lock);
    h.unplug();
}

namespace media::host {

bool device_removed()
{
    if (DeviceHostChosen())
        return false;  // the host's devices leave its list
    auto &h = the_host();
    std::lock_guard<std::mutex> hold(h.lock);
    return h.device == nullptr || h.device->removed();
}

}  // namespace media::host

void MediaTestHostRemoveDevice()
{
    auto &h = the_host();
    std::lock_guard<std::mutex> hold(h.lock);
    if (h.device != nullptr)
        h.device->surprise_remove();
}

size_t MediaTestHostRegisterWrites(unsigned short (*writes)[2], size_t count)
{
    auto &h = the_host();
    std::lock_guard<std::mutex> hold(h.lock);
    if (h.device == nullptr)
        return 0;
    size_t n = 0;
    for (const sim::RequestRecord &r : h.device->requests()) {
        if (r.request != 1)  // 1: a register write
            continue;
        if (n < count && writes != nullptr) {
            writes[n][0] = r.index;
            writes[n][1] = r.value;
        }
        ++n;
    }
    return n;
}

void MediaTestHostSetContent(MEDIA_TEST_CONTENT content)
{
    auto &h = the_host();
    std::lock_guard<std::mutex> hold(h.lock);
    h.content = content == MediaTestContentIdent   ? sim::Content::Ident
                : content == MediaTestContentBlack ? sim::Content::Black
                                                   : sim::Content::Picture;
    if (h.device != nullptr)
        h.device->scenes().set_all_content(h.content);
}

void MediaTestHostSetSignal(unsigned input, BOOL signal)
{
    auto &h = the_host();
    std::lock_guard<std::mutex> hold(h.lock);
    if (h.device == nullptr || input > 3)
        return;
    sim::Scene s = h.device->scenes().scene(input);
    s.signal = signal != FALSE;
    h.device->scenes().set_scene(input, s);
}

int MediaTestHostSelectedInput()
{
    auto &h = the_host();
    std::lock_guard<std::mutex> hold(h.lock);
    return h.device != nullptr ? h.device->scenes().selected_input() : -1;
}

void MediaTestHostRestartVideo()
{
    auto &h = the_host();
    std::lock_guard<std::mutex> hold(h.lock);
    if (h.device != nullptr)
        h.device->generator().reset();
}

void MediaTestHostShortFrames(unsigned frames)
{
    auto &h = the_host();
    std::lock_guard<std::mutex> hold(h.lock);
    if (h.device != nullptr)
        h.device->generator().short_frame(64, frames);
}

void MediaTestHostPressButton(BOOL pressed)
{
    auto &h = the_host();
    std::lock_guard<std::mutex> hold(h.lock);
    if (h.device != nullptr)
        h.device->bridge().press_button(pressed != FALSE);
}

void MediaTestHostInstallation(const char *path)
{
    auto &h = the_host();
    std::lock_guard<std::mutex> hold(h.lock);
    h.installation = path != nullptr ? path : "";
}
