// A device host of the test's own: a private runtime folder and config folder
// (the environment points there, so the host, the program side and every
// program the test starts use them), the host started directly or on
// demand, and every host and program the test started killed at the end.
// The clock is the real one: the host and the programs are processes.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "control.h"
#include "kernel/devhost.h"
#include "kernel/user.h"
#include "ks/client.h"

namespace host_test {

// A file's bytes (empty when it cannot be read).
std::string read_file(const std::string &path);

// A program the test runs, with its standard output readable line by line.
class Child {
public:
    Child(pid_t pid, int out) : pid_(pid), out_(out) {}
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    // The next line it wrote ("" at its end).
    std::string line();
    // Reads lines until one starts with `prefix` (that line, or "" at its end).
    std::string line_starting(const std::string &prefix);
    // Reads what it writes until its end, calling `more` with all read so far.
    std::string read_all(const std::function<void(const std::string &)> &more = nullptr);
    void signal(int number);
    // Waits for it to end: its exit status (or 128 + the signal).
    int wait();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_;
    int out_;
    std::string buffered_;
    bool reaped_ = false;
};

// Kills the programs it was given when it is not done within `limit`, so
// that a program that hangs ends the reads of it (and fails the case)
// instead of stalling the suite.
class Deadline {
public:
    explicit Deadline(std::chrono::seconds limit = std::chrono::seconds(60));
    ~Deadline();
    Deadline(const Deadline &) = delete;
    Deadline &operator=(const Deadline &) = delete;
    void add(Child &program);

private:
    void watch(std::chrono::seconds limit);
    std::mutex lock_;
    std::condition_variable wake_;
    bool done_ = false;
    std::vector<pid_t> pids_;
    std::thread thread_;
};

class HostTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts orvd (or the host program at `program`) with the arguments and
    // waits until it is ready (the test fails when it gives up). Its process id.
    pid_t start_host(const std::vector<std::string> &args = {}, const std::string &program = {});
    // Starts orvd from a folder of the test's own with the drivers beside
    // it and their installation data changed (each text of `changes`
    // replaced by its other wherever the data say it), as orvd finds its
    // drivers and their installation beside its program: a board other
    // than the one the installation ships for.
    pid_t start_host_installed(const std::vector<std::pair<std::string, std::string>> &changes,
                               const std::vector<std::string> &args = {});
    // Connects this process to the host, starting it on demand.
    DWORD connect(bool start = true);
    // The host that holds the runtime folder's lock (0: none).
    pid_t host_pid() const;
    // Kills the host and waits until it is gone.
    void kill_host(int signal = SIGKILL);
    std::string host_log() const;
    // Writes the host's registry file before it starts (as a fixture seeds the registry).
    void seed_hive(const std::string &text);
    std::string hive_path() const { return config_folder + "/orv/machine.reg"; }
    // Runs a program of the build (bin/<name>) or a path, with the test's environment.
    std::unique_ptr<Child> run(const std::string &program, const std::vector<std::string> &args);
    // Runs a shell command in ORV_DEVICE_MODE `mode`: its output and error
    // output, and its exit status. (The sanitizer build keeps its leak check
    // out of them: the media layer's libraries keep memory of their own to
    // the end.)
    std::string run_with(const std::string &mode, const std::string &command, int *status);
    // Opens the host's one capture device in this process.
    void open_the_device(ks::Filter *filter);
    // The decoder's standard of a device, and that standard set, as the
    // property page sets it.
    static ULONG decoder_standard(const ks::Filter &filter);
    static void set_decoder_standard(const ks::Filter &filter, ULONG standard);
    // The decoder's input (0 Composite, 1 S-Video), and that input set, as
    // the property page sets it (the custom-control set's source).
    static ULONG decoder_source(const ks::Filter &filter);
    static void set_decoder_source(const ks::Filter &filter, ULONG source);
    // Runs the test's probe program (host_probe) with the arguments.
    std::unique_ptr<Child> probe(const std::vector<std::string> &args) { return run(kProbe, args); }
    orvhost::ControlLink &control();
    // Waits until the condition holds (the host and the programs run in
    // processes of their own): false after `seconds`.
    static bool eventually(const std::function<bool()> &condition, double seconds = 10);

    static const char *const kProbe;
    std::string root, run_folder, config_folder, folder;  // folder: <run>/orv

private:
    std::vector<pid_t> hosts_;
    std::unique_ptr<orvhost::ControlLink> control_;
};

// ---- the capture filter and the still-image filter through the client ----

// Capture filter paths and still-image filter paths, in device order.
std::vector<std::string> capture_filters();
std::vector<std::string> still_filters();

// Instances open of the filter's pins of a category.
ULONG open_pins(const ks::Filter &filter, const GUID &category);

// A running capture pin of a filter: 720x576 YUY2 (the capture pin of the
// 625-line default device); or another video pin of its (the preview pin).
struct Capture {
    ks::Filter filter;
    std::vector<ks::Frame> frames;  // outlives the pin, which gives them back when it closes
    ks::Pin pin;
    ULONG image = 0;
    // ERROR_SUCCESS, or why not.
    DWORD open(const std::string &path, LONG width = 720, LONG height = 576, const GUID &subtype = MEDIASUBTYPE_YUY2,
               const GUID &category = PINNAME_VIDEO_CAPTURE);
    // Queues `count` reads of a picture each.
    DWORD submit(size_t count);
};

// The still-image filter of the first device, opened, with a button event
// and a snapshot event of this program registered with it (as the snapshot
// service registers them).
struct StillEvents {
    HANDLE file = INVALID_HANDLE_VALUE;
    HANDLE button = nullptr, snapshot = nullptr;
    ~StillEvents();
    // ERROR_SUCCESS, or the error.
    DWORD open();
    // Calls `press` while a thread of this program waits for the button
    // event; whether the event woke it.
    bool wakes_on(const std::function<void()> &press);
    // Calls `press` while a thread of this program waits for the button
    // event, and counts the times the event wakes it until `until` holds
    // (or 20 seconds passed).
    int events_during(const std::function<void()> &press, const std::function<bool()> &until);
    // The held picture; ERROR_SUCCESS, or the error.
    DWORD picture(std::vector<UCHAR> *bytes);
};

// An I2C read of `length` bytes of the default decoder's identity registers
// (0xB8, from 0x80) into the buffer the handle names; the request's error.
DWORD read_decoder_identity(const ks::Filter &filter, ULONG handle, ULONG length);

// A DWORD the installation wrote into the first device's driver key, below
// its "Settings" (`subkey` "" or e.g. "Current\Decoder"); ERROR_SUCCESS, or the error.
DWORD installed_value(const std::string &subkey, const char *name, DWORD *value);

// The frame number the identification pattern carries in a frame (five bits)
// in line 0 of a YUY2 picture.
unsigned ident_frame(const std::vector<UCHAR> &yuy2);

}  // namespace host_test
