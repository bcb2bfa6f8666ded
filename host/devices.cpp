// Simulated devices brought up as an installation brings them up, each
// claimed so that two processes never drive one device.
#include "devices.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>

#include "kernel/hostlink.h"
#include "kernel/registry.h"
#include "kernel/user.h"
#include "kernel/wdm.h"
#include "orv_build_paths.h"

namespace orvhost {

namespace {

const char kClassKey[] = "System\\CurrentControlSet\\Control\\Class\\";
// Written in capitals because collect_driver_keys capitalises the keys it gathers, and
// driver_key_for compares the two as plain strings.
const char kImageClass[] = "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";
const char kHardwareId[] = "USB\\VID_F0A5&PID_7700";

// A driver library beside the program (build/<preset>/lib/<file>), else at
// the path it was built to.
std::string driver_image(const char *built, const char *file)
{
    const std::string beside = orvwire::beside_program({file, std::string("../lib/") + file});
    return beside.empty() ? built : beside;
}

// The prefix, eight hex digits and the terminator take 11 of the 16 bytes.
std::string status_text(NTSTATUS s)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(s));
    return text;
}

// ---- the registry: driver keys of the devices installed before ----

HANDLE open_kernel_key(HANDLE parent, const std::u16string &name)
{
    // A UNICODE_STRING points at a writable buffer and counts bytes, not characters, so the name
    // is copied and its size doubled: "Enum" has a Length of 8. With a null parent the name has to
    // be a full path from \Registry. The caller closes the handle; null stands for every failure.
    UNICODE_STRING n;
    std::u16string copy = name;
    n.Buffer = copy.data();
    n.Length = n.MaximumLength = static_cast<USHORT>(copy.size() * 2);
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &n, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, parent, nullptr);
    HANDLE h = nullptr;
    return NT_SUCCESS(ZwOpenKey(&h, KEY_READ, &oa)) ? h : nullptr;
}

// Reads a string value as ASCII, with '?' for each unit above 0x7f. The result is empty when the
// value is absent, is not REG_SZ, or does not fit in 512 bytes together with its header, so
// callers cannot tell these apart.
std::string text_value(HANDLE key, const char16_t *name)
{
    UNICODE_STRING n;
    RtlInitUnicodeString(&n, name);
    std::vector<UCHAR> buf(512);
    ULONG need = 0;
    if (!NT_SUCCESS(ZwQueryValueKey(key, &n, KeyValuePartialInformation, buf.data(), static_cast<ULONG>(buf.size()),
                                    &need)))
        return {};
    auto *p = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION *>(buf.data());
    if (p->Type != REG_SZ)
        return {};
    std::string out;
    // The data is UTF-16, low byte first: 0x41 0x00 gives 'A'. The bound i + 1 leaves out an odd
    // last byte, and the loop ends at the data's length when no terminator is stored.
    for (ULONG i = 0; i + 1 < p->DataLength; i += 2) {
        char16_t c = static_cast<char16_t>(p->Data[i] | p->Data[i + 1] << 8);
        if (c == 0)
            break;
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return out;
}

// Every "Driver" value below the key, to the depth of an instance id.
void collect_driver_keys(HANDLE key, int depth, std::set<std::string> *out)
{
    std::string driver = text_value(key, u"Driver");
    if (!driver.empty()) {
        for (auto &c : driver)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        out->insert(driver);
    }
    // Each level of recursion uses up one step of depth; at 0 the key's own value has been read
    // and its children are left alone.
    if (depth == 0)
        return;
    std::vector<UCHAR> buf(1024);
    // Any failure ends the walk, the normal one being that index i is past the last sub key. A
    // child that cannot be opened is passed over and its siblings are still read.
    for (ULONG i = 0;; ++i) {
        ULONG need = 0;
        if (!NT_SUCCESS(ZwEnumerateKey(key, i, KeyBasicInformation, buf.data(), static_cast<ULONG>(buf.size()),
                                       &need)))
            break;
        auto *info = reinterpret_cast<KEY_BASIC_INFORMATION *>(buf.data());
        std::u16string name(info->Name, info->NameLength / 2);
        HANDLE child = open_kernel_key(key, name);
        if (child != nullptr) {
            collect_driver_keys(child, depth - 1, out);
            ZwClose(child);
        }
    }
}

// An unlocked input is told apart only while it has a signal. A locked scene with a signal, a
// picture and 625 lines reads "signal, picture, 625 lines"; without the signal it starts with "no
// signal", whatever the lock says.
std::string scene_text(const sim::Scene &s)
{
    std::string t = s.signal ? (s.locked ? "signal" : "signal, not locked") : "no signal";
    t += s.content == sim::Content::Picture ? ", picture" : s.content == sim::Content::Ident ? ", identification pattern" : ", black";
    return t + ", " + std::to_string(s.lines) + " lines";
}

}  // namespace

// ---- drivers ----

Drivers::~Drivers()
{
    // The filter sits above the capture driver in each stack, so it is unloaded first. Devices
    // built on these drivers have to be gone by then.
    if (still_ != nullptr)
        IoHostUnloadDriver(still_);
    if (capture_ != nullptr)
        IoHostUnloadDriver(capture_);
}

// Fails only for the capture driver or its installation data; a filter that does not load leaves
// still_ null and fills in the warning, and the result is still true.
bool Drivers::load(std::string *why, std::string *warning)
{
    const std::string capture = driver_image(ORVMINI_LIBRARY, "libOrvMini.so");
    NTSTATUS s = IoHostLoadDriverImage("OrvMini", capture.c_str(), &capture_);
    if (!NT_SUCCESS(s)) {
        capture_ = nullptr;
        *why = "cannot load the capture driver " + capture + " (status " + status_text(s) +
               "; ORV_DBGPRINT=1 shows the loader's message)";
        return false;
    }
    // The folder keeps its slash, so a file name can be appended directly. For a path without a
    // slash, rfind gives npos, npos + 1 wraps to 0, and the folder is empty, which makes the data
    // file relative to the working directory.
    const std::string capture_folder = capture.substr(0, capture.rfind('/') + 1);
    std::string data = capture_folder + "OrvMini.ini";
    if (access(data.c_str(), R_OK) != 0)
        data = ORVMINI_INSTALLATION;
    if (!orvinstall::read_installation(data, &installation_, why)) {
        // Without its installation data the driver is of no use to Device::plug. Clearing the
        // pointer makes plug refuse and keeps the destructor from unloading the image a second
        // time.
        IoHostUnloadDriver(capture_);
        capture_ = nullptr;
        return false;
    }
    const std::string still = driver_image(ORVSCAN_LIBRARY, "libOrvScan.so");
    s = IoHostLoadDriverImage("OrvScan", still.c_str(), &still_);
    if (!NT_SUCCESS(s)) {
        still_ = nullptr;
        *warning = "cannot load " + still + " (status " + status_text(s) + ")";
    }
    return true;
}

// ---- installation ----

std::string instance_id(unsigned number) { return std::string(kHardwareId) + "\\" + std::to_string(number); }

// Looks up the device's own key first and gathers the keys of all devices in the same pass. The
// result is relative to the class key, such as the image class followed by \0000; it is empty when
// all numbers from 0000 to 9999 are in use. Nothing is reserved here: the number counts as taken
// once a "Driver" value names it.
std::string driver_key_for(const std::string &instance)
{
    HANDLE enum_root = open_kernel_key(nullptr, u"\\Registry\\Machine\\System\\CurrentControlSet\\Enum");
    std::set<std::string> used;
    std::string own;
    if (enum_root != nullptr) {
        std::u16string path;
        for (char c : instance)
            path.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
        HANDLE mine = open_kernel_key(enum_root, path);
        if (mine != nullptr) {
            own = text_value(mine, u"Driver");
            ZwClose(mine);
        }
        // Three levels lead from the Enum key to an instance: the bus (USB), the hardware id
        // (VID_F0A5&PID_7700) and the serial number. The "Driver" values are on the last one.
        collect_driver_keys(enum_root, 3, &used);
        ZwClose(enum_root);
    }
    if (!own.empty())
        return own;
    // The lowest gap is taken: with 0000 and 0002 in use, the answer is 0001.
    for (unsigned n = 0; n < 10000; ++n) {
        char number[8];
        std::snprintf(number, sizeof number, "%04u", n);
        const std::string candidate = std::string(kImageClass) + "\\" + number;
        if (used.count(candidate) == 0)
            return candidate;
    }
    return {};
}

// Works key by key: it creates or opens each sub key, collects the lines whose values are absent,
// and loads those as one registry text. A failure part way leaves the earlier keys written; a
// repeated call finds their values present and goes on with the rest.
bool install(const orvinstall::Installation &installation, const std::string &driver_key, unsigned lines,
             std::string *why)
{
    // Any count other than 625 gives 1 here; Device::plug lets only 525 and 625 through.
    const unsigned standard = lines == 625 ? 2 : 1;  // PAL B or NTSC M
    char standard_line[64];
    for (const auto &k : installation.keys) {
        const std::string path = kClassKey + driver_key + "\\" + k.first;
        HKEY key = nullptr;
        LSTATUS e = RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                    nullptr);
        if (e != ERROR_SUCCESS) {
            *why = "cannot make the key " + path + " (error " + std::to_string(e) + ")";
            return false;
        }
        std::string missing;
        for (const std::string &line : k.second) {
            std::string name;
            if (!orvinstall::value_line_name(line, &name)) {
                RegCloseKey(key);
                *why = "the installation's value line \"" + line + "\" names no value";
                return false;
            }
            DWORD type = 0, size = 0;
            // With no data buffer the query only tells whether the name exists. An existing value
            // is kept whatever its type or content.
            if (RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS)
                continue;
            // For these two names the installation's own line is replaced: 625 lines gives "Video
            // Standard"=dword:00000002, and 525 lines gives dword:00000001.
            if (name == "Video Standard" || name == "Tuner TV Standard") {
                std::snprintf(standard_line, sizeof standard_line, "\"%s\"=dword:%08x", name.c_str(), standard);
                missing += std::string(standard_line) + "\n";
            } else {
                missing += line + "\n";
            }
        }
        RegCloseKey(key);
        // A device plugged in before usually has all its values, and then there is nothing to load
        // for this key.
        if (missing.empty())
            continue;
        // The loader expects a whole registry file, so the lines get the version header and a
        // section naming the full key path in front of them.
        const std::string text =
            "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\" + path + "]\n" + missing;
        ULONG bad_line = 0;
        const NTSTATUS s = CmLoadRegistryText(text.data(), text.size(), &bad_line);
        if (!NT_SUCCESS(s)) {
            *why = "the installation's values of " + k.first + " do not load (status " + status_text(s) + ")";
            return false;
        }
    }
    return true;
}

// ---- one device ----

std::unique_ptr<Device> Device::plug(const Drivers &drivers, const PlugOptions &options, std::string *why,
                                     std::string *held_by)
{
    // Cleared first, so that a text left from an earlier call is not taken for a holder when plug
    // fails for another reason.
    if (held_by != nullptr)
        held_by->clear();
    if (drivers.capture() == nullptr) {
        *why = "the capture driver is not loaded";
        return nullptr;
    }
    if (options.lines != 525 && options.lines != 625) {
        *why = "a device has 525 or 625 lines";
        return nullptr;
    }
    // The constructor is private, which std::make_unique cannot reach. From here on each early
    // return destroys the half-built device, which gives back whatever it has taken so far, the
    // claim included.
    std::unique_ptr<Device> d(new Device());
    d->options_ = options;
    d->instance_ = orvhost::instance_id(options.number);
    // The claim comes before any work on the registry or the bus, so a device that another process
    // holds is refused with its driver key untouched.
    if (options.claim) {
        d->claim_ = orvwire::DeviceClaim::take(d->instance_, options.holder, why, options.ask_host, held_by);
        if (d->claim_ == nullptr)
            return nullptr;
    }
    const std::string key = driver_key_for(d->instance_);
    if (key.empty()) {
        *why = "no driver key is free for " + d->instance_;
        return nullptr;
    }
    if (!install(drivers.installation(), key, options.lines, why))
        return nullptr;
    // The simulated board is completed before plug_in: speed, decoder and camera lines are set
    // while no driver can look at it yet.
    d->usb_ = std::make_unique<sim::UsbDevice>(options.full_speed ? sim::Speed::Full : sim::Speed::High);
    // The board carries the decoder the driver is told it has.
    d->chip_ = sim::make_board_decoder(drivers.installation().decoder_type(), d->usb_->scenes());
    if (d->chip_ != nullptr)
        d->usb_->bridge().attach(d->chip_);
    d->usb_->scenes().set_all_lines(options.lines);
    NTSTATUS s = d->usb_->plug_in(d->instance_.c_str(), key.c_str(), &d->pdo_,
                                  drivers.installation().friendly_name(kHardwareId));
    if (!NT_SUCCESS(s)) {
        // Nothing was put on the bus, so the destructor must find no device object to delete.
        d->pdo_ = nullptr;
        *why = "cannot plug in " + d->instance_ + " (status " + status_text(s) + ")";
        return nullptr;
    }
    // Listed from the bottom up: the capture driver, then the filter. Without the filter the count
    // is 1 and the null second entry is not used.
    PDRIVER_OBJECT stack[2] = {drivers.capture(), drivers.still()};
    s = IoHostAddDevice(d->pdo_, stack, drivers.still() != nullptr ? 2 : 1);
    if (NT_SUCCESS(s))
        s = IoHostStartDevice(d->pdo_);
    if (!NT_SUCCESS(s)) {
        *why = "the device " + d->instance_ + " does not start (status " + status_text(s) + ")";
        return nullptr;  // the destructor takes the stack down
    }
    return d;
}

// Waits for plug and play work to settle before the deletion and again after it, because the
// members go next. They are destroyed in reverse order of declaration, so the simulated hardware
// goes before the claim, and another process can take the device only once this one has finished
// with it.
Device::~Device()
{
    if (pdo_ != nullptr) {
        IoHostWaitPnpIdle();
        IoHostDeleteDevice(pdo_);
        IoHostWaitPnpIdle();
    }
}

void Device::unplug()
{
    usb_->surprise_remove();
}

// Can be called again after a false: pdo_ is kept until the deletion succeeds. Clearing it then
// makes later calls return true at once and leaves the destructor nothing to delete.
bool Device::try_delete()
{
    if (pdo_ == nullptr)
        return true;
    IoHostWaitPnpIdle();
    // The count is read after pending plug and play work has finished, since that work may itself
    // change the state of the stack.
    if (IoHostOpenHandleCount(pdo_) != 0)
        return false;
    if (!NT_SUCCESS(IoHostDeleteDevice(pdo_)))
        return false;
    pdo_ = nullptr;
    return true;
}

// ---- the holder of a device waited for ----

HolderWatch::HolderWatch(const std::string &holder)
{
    // A pid of 0 means that the text names no process; ended then stays false and there is no
    // descriptor.
    pid_ = static_cast<pid_t>(orvwire::pid_of_holder(holder));
    if (pid_ == 0)
        return;
#ifdef SYS_pidfd_open
    // ESRCH means that the process was gone before it could be watched, so its end is recorded at
    // once. After any other failure fd_ is -1, and ended asks with kill instead.
    fd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (fd_ < 0 && errno == ESRCH)
        ended_ = true;
    if (fd_ >= 0)
        fcntl(fd_, F_SETFD, FD_CLOEXEC);
#endif
}

HolderWatch::~HolderWatch() { stop_polling(); }

// The descriptor has one owner: the source is left with -1, so its destructor does not close what
// this object now polls.
HolderWatch::HolderWatch(HolderWatch &&other) noexcept
    : pid_(other.pid_), fd_(std::exchange(other.fd_, -1)), ended_(other.ended_)
{
}

HolderWatch &HolderWatch::operator=(HolderWatch &&other) noexcept
{
    // Assigning an object to itself would otherwise close the descriptor it is about to keep.
    if (this != &other) {
        stop_polling();
        pid_ = other.pid_;
        fd_ = std::exchange(other.fd_, -1);
        ended_ = other.ended_;
    }
    return *this;
}

bool HolderWatch::ended()
{
    if (ended_ || pid_ == 0)
        return ended_;
    if (fd_ >= 0) {
        // A timeout of 0 makes poll return at once: 1 when the process has ended, 0 while it runs.
        pollfd p{fd_, POLLIN, 0};
        ended_ = poll(&p, 1, 0) == 1;
    } else {
        // Signal 0 delivers nothing and only checks that the process exists. A refusal for lack of
        // permission (EPERM) still means that it runs, so ESRCH alone counts as the end.
        ended_ = kill(pid_, 0) != 0 && errno == ESRCH;
    }
    // An end seen is polled no more (its descriptor would stay readable).
    if (ended_)
        stop_polling();
    return ended_;
}

void HolderWatch::stop_polling()
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}

// ---- the host's set ----

Devices::~Devices() { clear(); }

// The caller holds lock_ and uses the pointer only while it does, since unplug and yield move
// devices out of the map. The text is written only when the device is not found.
Device *Devices::find_locked(unsigned number, std::string *text)
{
    auto it = devices_.find(number);
    if (it == devices_.end()) {
        *text = "no device " + std::to_string(number) + " is plugged in";
        return nullptr;
    }
    return it->second.get();
}

bool Devices::leaving_locked(unsigned number) const
{
    return std::any_of(leaving_.begin(), leaving_.end(),
                       [&](const std::unique_ptr<Device> &d) { return d->number() == number; });
}

// A leaving device counts as well: its stack and its claim last until the final handle closes, so
// its number cannot be used for a new device yet.
bool Devices::taken_locked(unsigned number) const
{
    return devices_.count(number) != 0 || awaited_.count(number) != 0 || leaving_locked(number);
}

// The lock is held throughout, so the number chosen here is still free when the device is entered.
// With 1 and 3 taken, a request for number 0 gives device 2.
bool Devices::plug(PlugOptions options, std::string *text)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (options.number == 0) {
        options.number = 1;
        while (taken_locked(options.number))
            ++options.number;
    } else if (taken_locked(options.number)) {
        *text = "device " + std::to_string(options.number) +
                (awaited_.count(options.number) != 0 ? " is waited for: " + awaited_[options.number].why()
                                                     : " is plugged in, or still held by a program");
        return false;
    }
    // The claim names the host as the holder. The host does not ask a device host for the device,
    // being that host itself.
    options.holder = holder_;
    options.ask_host = false;
    std::unique_ptr<Device> d = Device::plug(drivers_, options, text);
    if (d == nullptr)
        return false;
    *text = "plugged in device " + std::to_string(options.number) + " (" + d->instance_id() + ")";
    devices_.emplace(options.number, std::move(d));
    return true;
}

// False has two meanings, told apart by the text: the device could not be had, or it is now waited
// for. Waiting starts only when plug names a holder; other failures, such as a stack that does not
// start, are final.
bool Devices::plug_or_wait(PlugOptions options, std::string *text)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (taken_locked(options.number)) {
        *text = "device " + std::to_string(options.number) + " is plugged in already";
        return false;
    }
    options.holder = holder_;
    options.ask_host = false;
    std::string held_by;
    std::unique_ptr<Device> d = Device::plug(drivers_, options, text, &held_by);
    if (d != nullptr) {
        *text = "plugged in device " + std::to_string(options.number) + " (" + d->instance_id() + ")";
        devices_.emplace(options.number, std::move(d));
        return true;
    }
    if (!held_by.empty()) {
        // The wait may be tried from now on, so the next full round of take_freed does so. No
        // scenes are stored, and the device comes up with the defaults for its line count.
        awaited_[options.number] =
            Awaited{options, {}, std::chrono::steady_clock::now(), "in use by", held_by, HolderWatch(held_by)};
        *text += "; the host takes it when it is freed";
    }
    return false;
}

// Works in two steps. Under the lock the device moves from devices_ to awaited_, so its number
// stays taken; then the stack is taken down without the lock. The result is true only when the
// device is gone and its claim released, so that the program can take it.
bool Devices::yield(const std::string &instance_id, const std::string &program, const std::string &users,
                    std::string *text)
{
    std::unique_ptr<Device> d;
    // 0 stands for not found; plug replaces a requested 0 by a number from 1 upwards.
    unsigned number = 0;
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (auto &entry : devices_)
            if (entry.second->instance_id() == instance_id)
                number = entry.first;
        if (number == 0) {
            *text = "";
            return false;
        }
        Device &device = *devices_[number];
        // A device in use is refused before anything changes: it stays plugged in, and its users
        // are named as the reason.
        if (IoHostOpenHandleCount(device.pdo()) != 0) {
            *text = users.empty() ? "a program of the device host" : users;
            return false;
        }
        d = std::move(devices_[number]);
        devices_.erase(number);
        // tried once the program had time to take it, or as soon as it ends
        Awaited a{d->options(), {}, std::chrono::steady_clock::now() + std::chrono::seconds(2), "given to", program,
                  HolderWatch(program)};
        // The cameras' scenes are copied while the simulated device still exists; take_freed puts
        // them on the new one.
        for (unsigned i = 0; i < sim::Scenes::kInputs; ++i)
            a.scenes.push_back(d->usb().scenes().scene(i));
        awaited_[number] = std::move(a);
    }
    // The stack goes (its programs see the device removed), and with it the claim.
    d->unplug();
    // The handle count was checked under the lock, but a program can open the device after the
    // lock is released, so try_delete counts again.
    if (!d->try_delete()) {
        // a program opened it in the meantime: the device goes once that
        // program lets go of it, and the host takes it back then
        *text = users.empty() ? "a program of the device host" : users;
        std::lock_guard<std::mutex> hold(lock_);
        // The device is now in leaving_ while its number is also in awaited_. take_freed holds off
        // until collect has deleted the old one, and then plugs it in again.
        leaving_.push_back(std::move(d));
        return false;
    }
    // Destroying the object releases the claim, which has to happen before the caller tells the
    // program that the device is free.
    d.reset();
    *text = "gave device " + std::to_string(number) + " (" + instance_id + ") to " + program;
    return true;
}

// Goes through the waited-for devices and tries each that is due. An entry ends in one of three
// ways: plugged in again, dropped with a message because the device is free but does not start, or
// kept for a later call.
std::vector<std::string> Devices::take_freed(bool only_ended)
{
    std::vector<std::string> done;
    std::lock_guard<std::mutex> hold(lock_);
    const auto now = std::chrono::steady_clock::now();
    for (auto it = awaited_.begin(); it != awaited_.end();) {
        std::string why, held_by;
        std::unique_ptr<Device> d;
        // (a device whose holder has ended but that cannot be had yet is
        // tried again on the host's rounds)
        const bool due = it->second.holder.ended() || (!only_ended && now >= it->second.from);
        if (due && !leaving_locked(it->first))
            d = Device::plug(drivers_, it->second.options, &why, &held_by);
        // An entry that was not tried has both texts empty and passes this test by; a claim still
        // held sets held_by. What is left is a failure that waiting would not cure.
        if (d == nullptr && held_by.empty() && !why.empty()) {
            // it is free but does not come up: said once, and no longer waited for
            done.push_back("device " + std::to_string(it->first) + " is not plugged in again: " + why);
            it = awaited_.erase(it);
            continue;
        }
        if (d == nullptr) {
            if (!held_by.empty()) {
                it->second.how = "in use by";
                // A new watch is made only when the holder has changed, for instance when another
                // program took the device after the first one ended. The same holder keeps its
                // watch.
                if (held_by != it->second.program) {
                    it->second.holder = HolderWatch(held_by);
                    it->second.program = held_by;
                }
            }
            ++it;
            continue;
        }
        // Position i in the list is camera input i, as yield stored them. The list is empty for a
        // device waited for since the start.
        for (size_t i = 0; i < it->second.scenes.size(); ++i)
            d->usb().scenes().set_scene(static_cast<unsigned>(i), it->second.scenes[i]);
        done.push_back("took device " + std::to_string(it->first) + " (" + d->instance_id() +
                       ") again, now that it is free");
        devices_.emplace(it->first, std::move(d));
        it = awaited_.erase(it);
    }
    return done;
}

// The descriptors still belong to the entries, and take_freed or unplug can close them, so the
// list is to be fetched anew after such a call. A holder without a descriptor is left out; its end
// is noticed when take_freed asks.
std::vector<int> Devices::holder_fds()
{
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<int> fds;
    for (auto &entry : awaited_)
        if (entry.second.holder.fd() >= 0)
            fds.push_back(entry.second.holder.fd());
    return fds;
}

// A wait is looked for first, and ending it counts as success though no device leaves the bus.
bool Devices::unplug(unsigned number, std::string *text)
{
    std::unique_ptr<Device> d;
    {
        std::lock_guard<std::mutex> hold(lock_);
        auto waited = awaited_.find(number);
        if (waited != awaited_.end()) {
            *text = "device " + std::to_string(number) + " (" + instance_id(number) +
                    ") is no longer waited for";
            awaited_.erase(waited);
            return true;
        }
        if (find_locked(number, text) == nullptr)
            return false;
        d = std::move(devices_[number]);
        devices_.erase(number);
    }
    d->unplug();
    *text = "unplugged device " + std::to_string(number) + " (" + d->instance_id() + ")";
    std::lock_guard<std::mutex> hold(lock_);
    // The device is kept even when no handle is open: collect deletes it later, and until then its
    // number stays taken.
    leaving_.push_back(std::move(d));
    return true;
}

bool Devices::stall(unsigned number, std::string *text)
{
    // Everything up to the answer runs under the lock, which keeps the device from being unplugged
    // while its simulated hardware is being changed.
    std::lock_guard<std::mutex> hold(lock_);
    Device *d = find_locked(number, text);
    if (d == nullptr)
        return false;
    d->usb().stall_control();
    *text = "device " + std::to_string(number) + " answers no control request until it is unplugged";
    return true;
}

// The press is made even when nobody will see it; the notes only tell the user why nothing may
// happen. With neither a capture nor a waiting program, both notes appear, joined by a semicolon.
// A release needs no notes and returns early.
bool Devices::button(unsigned number, bool down, bool waited, std::string *text)
{
    std::lock_guard<std::mutex> hold(lock_);
    Device *d = find_locked(number, text);
    if (d == nullptr)
        return false;
    sim::Bridge &bridge = d->usb().bridge();
    bridge.press_button(down);
    *text = std::string(down ? "pressed" : "released") + " the snapshot button of device " + std::to_string(number);
    if (!down)
        return true;
    std::string notes;
    // the capture driver reads the button with each frame
    if (!bridge.capture_enabled())
        notes = "no program captures from it: the press reaches a program only during a capture";
    // and the still-image filter keeps the picture only for a program that waits
    if (!waited)
        notes += std::string(notes.empty() ? "" : "; ") +
                 "no program waits for the button, as OrvSrv does: the device keeps a press's picture only while one "
                 "waits";
    if (!notes.empty())
        *text += " (" + notes + ")";
    return true;
}

// Each setting has its own value for "keep": 0 for content and lines, a negative number for signal
// and locked, where 0 switches off and any positive number switches on.
bool Devices::scene(unsigned number, unsigned input, uint8_t content, unsigned lines, int signal, int locked,
                    std::string *text)
{
    std::lock_guard<std::mutex> hold(lock_);
    Device *d = find_locked(number, text);
    if (d == nullptr)
        return false;
    // Checked before the first change, so a refused call leaves the scene as it was.
    if (input >= sim::Scenes::kInputs) {
        *text = "a device has the camera inputs 0 to 3";
        return false;
    }
    sim::Scenes &scenes = d->usb().scenes();
    // Content above 2 counts as black, not just 3.
    if (content != 0)
        scenes.set_content(input, content == 1 ? sim::Content::Picture
                                  : content == 2 ? sim::Content::Ident
                                                 : sim::Content::Black);
    if (lines != 0)
        scenes.set_lines(input, lines);
    if (signal >= 0)
        scenes.set_signal(input, signal != 0);
    if (locked >= 0)
        scenes.set_locked(input, locked != 0);
    *text = "device " + std::to_string(number) + " input " + std::to_string(input) + ": " + scene_text(scenes.scene(input));
    return true;
}

// Lists plugged-in devices first, then leaving ones, then those waited for. After a yield that met
// an open handle, one number appears in both of the last two groups.
std::string Devices::list()
{
    std::lock_guard<std::mutex> hold(lock_);
    std::string out;
    for (auto &entry : devices_) {
        Device &d = *entry.second;
        sim::UsbDevice &usb = d.usb();
        out += std::to_string(entry.first) + "  " + d.instance_id() + "  " +
               (usb.speed() == sim::Speed::High ? "high speed" : "full speed") + "  " +
               std::to_string(IoHostOpenHandleCount(d.pdo())) + " handles open";
        unsigned waiting = 0;
        if (usb.stalled(&waiting))
            out += ", hung: " + std::to_string(waiting) + " control requests wait for it";
        out += "\n";
        for (unsigned i = 0; i < sim::Scenes::kInputs; ++i)
            out += "   input " + std::to_string(i) + ": " + scene_text(usb.scenes().scene(i)) + "\n";
    }
    for (auto &d : leaving_)
        out += std::to_string(d->number()) + "  " + d->instance_id() + "  unplugged, still held by a program\n";
    for (auto &entry : awaited_)
        out += std::to_string(entry.first) + "  " + instance_id(entry.first) + "  " + entry.second.why() +
               ": the host takes it when it is free\n";
    if (out.empty())
        out = "no device is plugged in\n";
    return out;
}

// The lines and the holders are added in the same order, so entry i of one belongs to entry i of
// the other. The holders are appended; what the vector held before stays in front.
std::vector<std::string> Devices::waited_for(std::vector<std::string> *holders)
{
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::string> lines;
    for (auto &entry : awaited_) {
        lines.push_back("device " + std::to_string(entry.first) + " (" + instance_id(entry.first) + ") is " +
                        entry.second.why() + "; the host takes it when it is freed");
        if (holders != nullptr)
            holders->push_back(entry.second.program);
    }
    return lines;
}

// Tries each leaving device once and keeps those that still have a handle open, so it has to be
// called repeatedly. Erasing an entry destroys the device and so frees its claim and its number.
void Devices::collect()
{
    std::lock_guard<std::mutex> hold(lock_);
    for (auto it = leaving_.begin(); it != leaving_.end();) {
        if ((*it)->try_delete())
            it = leaving_.erase(it);
        else
            ++it;
    }
}

// The sets are swapped out under the lock and destroyed after it is released, because each
// destructor waits for plug and play work. Entries in awaited_ stay, so the host goes on waiting
// for those devices.
void Devices::clear()
{
    std::map<unsigned, std::unique_ptr<Device>> devices;
    std::vector<std::unique_ptr<Device>> leaving;
    {
        std::lock_guard<std::mutex> hold(lock_);
        devices.swap(devices_);
        leaving.swap(leaving_);
    }
    devices.clear();
    leaving.clear();
}

// Counts plugged-in devices only, not those leaving or waited for.
size_t Devices::count()
{
    std::lock_guard<std::mutex> hold(lock_);
    return devices_.size();
}

}  // namespace orvhost
