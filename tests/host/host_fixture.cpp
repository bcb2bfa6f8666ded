/*
 * Gives each test a private folder tree and the means to start, watch and stop host processes in
 * it, then drives a capture device through them. SetUp points the environment at that tree first,
 * because the processes started later inherit it. Programs are forked with their output on a pipe
 * that a Child reads and reaps, while hosts write their errors to a log that TearDown searches for
 * faults. Which host is alive is judged by who holds the lock file, not by who started it. The
 * remaining helpers open filters and pins, count still-button events and read settings, mostly
 * returning an error code for the test to check.
 */
#include "host_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "kernel/hostlink.h"
#include "orvmini/custom_control.h"
#include "orvsti.h"
#include "sim/field_generator.h"
#include "orv_build_paths.h"

namespace host_test {

const char *const HostTest::kProbe = HOST_PROBE;

// A file that cannot be opened gives an empty string, so a log no host has written yet reads as
// empty, not as an error.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

namespace {

// Forks and runs argv with stdout on a pipe, stderr to `log` (else the
// test's), and extra_fd as descriptor 3. Everything is prepared before the fork.
pid_t spawn(const std::vector<std::string> &args, int *out, int extra_fd = -1, const std::string &log = {})
{
    // Append mode lets several hosts of one test add to the same log without wiping what an
    // earlier one wrote.
    const int log_fd = log.empty() ? -1 : open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    std::vector<char *> argv;
    // The pointers lead into the strings of args, which must stay unchanged until execv has read
    // them.
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // nothing the test started outlives it
        dup2(pipe_fds[1], 1);
        if (log_fd >= 0)
            dup2(log_fd, 2);
        if (extra_fd >= 0)
            dup2(extra_fd, 3);
        execv(argv[0], argv.data());
        // Reached only when execv fails. 127 is the shell's status for a command that could not be
        // run, and _exit skips the exit handlers and stream buffers copied from the test process.
        _exit(127);
    }
    // While the parent held its own copy of the write end, a reader of the pipe would never see
    // the end of the output.
    close(pipe_fds[1]);
    if (log_fd >= 0)
        close(log_fd);
    *out = pipe_fds[0];
    return pid;
}

}  // namespace

// ---- programs the test runs ----

Child::~Child()
{
    // A program the test did not wait for is killed and then reaped, so it neither runs on nor
    // stays behind as a zombie.
    if (!reaped_) {
        kill(pid_, SIGKILL);
        wait();
    }
    close(out_);
}

// Returns one line without its newline and keeps the surplus for the next call: if a read brings
// "a\nb", this call gives "a" and "b" stays buffered. At the end of the output an unfinished last
// line is returned as it is, and after that an empty string.
std::string Child::line()
{
    for (;;) {
        const size_t end = buffered_.find('\n');
        if (end != std::string::npos) {
            std::string l = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return l;
        }
        char buf[4096];
        const ssize_t n = read(out_, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            std::string rest = buffered_;
            buffered_.clear();
            return rest;
        }
        buffered_.append(buf, static_cast<size_t>(n));
    }
}

// Skips lines until one starts with the prefix. An empty result means the output ended or a blank
// line came first, so callers have to check what they got.
std::string Child::line_starting(const std::string &prefix)
{
    for (;;) {
        std::string l = line();
        if (l.empty() || l.rfind(prefix, 0) == 0)
            return l;
    }
}

// Starts with what line() had left over, then reads until every writer has closed the pipe. The
// callback gets the whole text so far, not just the newest piece, so it can look for words split
// over two reads.
std::string Child::read_all(const std::function<void(const std::string &)> &more)
{
    std::string all = buffered_;
    buffered_.clear();
    char buf[65536];
    for (;;) {
        const ssize_t n = read(out_, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return all;
        all.append(buf, static_cast<size_t>(n));
        if (more)
            more(all);
    }
}

void Child::signal(int number) { kill(pid_, number); }

// Gives the exit status, or 128 plus the signal number as a shell does: a program ended by SIGKILL
// (9) gives 137. The process can be reaped once only, so a second call returns -1.
int Child::wait()
{
    if (reaped_)
        return -1;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// ---- the fixture ----

void HostTest::SetUp()
{
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char path[] = "/tmp/orv_host_test_XXXXXX";
    ASSERT_NE(mkdtemp(path), nullptr);
    root = path;
    run_folder = root + "/run";
    config_folder = root + "/config";
    ASSERT_EQ(mkdir(run_folder.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(config_folder.c_str(), 0700), 0);
    setenv("XDG_RUNTIME_DIR", run_folder.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config_folder.c_str(), 1);
    setenv("ORV_DEVICE_HOST_PROGRAM", ORVD_PROGRAM, 1);
    unsetenv("ORV_DEVICE_MODE");
    std::string why;
    ASSERT_TRUE(orvwire::runtime_folder(&folder, &why)) << why;
}

void HostTest::TearDown()
{
    control_.reset();
    DeviceHostDisconnect();
    // the host stops as a user stops it, so its shutdown runs (and, in the
    // sanitizer build, its own checks, which end up in its log)
    kill_host(SIGTERM);
    // The log is read after the host has stopped, so its shutdown messages are included, and
    // before the folder that holds it is deleted.
    const std::string log = host_log();
    for (const char *fault : {"Sanitizer", "runtime error", "*** STOP"})
        EXPECT_EQ(log.find(fault), std::string::npos) << "the host reported a fault:\n" << log;
    // kill_host reaches just the host that holds the lock; this ends the others that start_host
    // launched, such as one that never got it.
    for (pid_t pid : hosts_) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    // Permissions are restored first because rm cannot empty a folder that a test has made
    // unreadable or read-only.
    std::system(("chmod -R u+rwx " + root + " 2>/dev/null; rm -rf " + root).c_str());
}

// Returns only after the host has written a line to descriptor 3 or closed it, so a test can talk
// to the host straight away without sleeping.
pid_t HostTest::start_host(const std::vector<std::string> &args, const std::string &program)
{
    int ready[2];
    EXPECT_EQ(pipe2(ready, O_CLOEXEC), 0);
    std::vector<std::string> argv = {program.empty() ? std::string(ORVD_PROGRAM) : program, "--ready-fd", "3"};
    argv.insert(argv.end(), args.begin(), args.end());
    int out = -1;
    const pid_t pid = spawn(argv, &out, ready[1], orvwire::host_log_path(folder));
    // With the parent's copy closed, a host that dies before reporting ends the read loop below.
    // The line is then not "ready" and the check fails with the log, where otherwise the test
    // would hang.
    close(ready[1]);
    close(out);
    EXPECT_GT(pid, 0);
    hosts_.push_back(pid);
    std::string line;
    char c;
    while (read(ready[0], &c, 1) == 1 && c != '\n')
        line.push_back(c);
    close(ready[0]);
    EXPECT_EQ(line, "ready") << host_log();
    return pid;
}

// Builds an installation under the test's root, with a copied program, links to the built
// libraries and an edited settings file, and starts the host from there. Each change must match
// text in the shipped file, or the test fails instead of quietly running with unchanged settings.
pid_t HostTest::start_host_installed(const std::vector<std::pair<std::string, std::string>> &changes,
                                     const std::vector<std::string> &args)
{
    namespace fs = std::filesystem;
    const std::string at = root + "/installed";
    fs::create_directories(at + "/bin");
    fs::create_directories(at + "/lib");
    fs::copy_file(ORVD_PROGRAM, at + "/bin/orvd", fs::copy_options::overwrite_existing);
    for (const char *library : {ORVMINI_LIBRARY, ORVSCAN_LIBRARY}) {
        const std::string beside = at + "/lib/" + fs::path(library).filename().string();
        // create_symlink fails on an existing name, so the old link goes first and a test can
        // install more than once.
        fs::remove(beside);
        fs::create_symlink(library, beside);
    }
    std::string installation = read_file(ORV_INSTALLATION);
    for (const auto &[shipped, other] : changes) {
        EXPECT_NE(installation.find(shipped), std::string::npos) << "the installation says " << shipped;
        // The search resumes behind the inserted text, so a replacement that contains the sought
        // text is not replaced again: changing "a" to "aa" ends after one pass.
        for (size_t from = 0; (from = installation.find(shipped, from)) != std::string::npos; from += other.size())
            installation.replace(from, shipped.size(), other);
    }
    std::ofstream(at + "/lib/OrvMini.ini") << installation;
    return start_host(args, at + "/bin/orvd");
}

DWORD HostTest::connect(bool start)
{
    DEVICE_HOST_OPTIONS o{};
    o.ProgramName = "host test";
    o.StartHost = start ? TRUE : FALSE;
    o.HostProgram = ORVD_PROGRAM;
    return DeviceHostConnect(&o);
}

// Tests the lock by trying to take it without blocking. If that succeeds, no host is running, and
// closing the descriptor releases it again; if it fails, the holder's process id is read from the
// file. The result is 0 when there is no lock file or no holder.
pid_t HostTest::host_pid() const
{
    const std::string lock = orvwire::host_lock_path(folder);
    int fd = open(lock.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return 0;
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    return held ? static_cast<pid_t>(orvwire::pid_in(lock)) : 0;
}

void HostTest::kill_host(int signal)
{
    const pid_t pid = host_pid();
    if (pid == 0)
        return;
    kill(pid, signal);
    // the lock goes with the process; a host that does not stop in time is
    // killed. A program that starts hosts may take the lock again at once, so
    // what is waited for is that this host no longer holds it.
    const auto gone = [&] { return host_pid() != pid; };
    if (!eventually(gone, 20)) {
        ADD_FAILURE() << "the host did not stop on signal " << signal;
        kill(pid, SIGKILL);
        eventually(gone, 20);
    }
    // The kernel drops the lock when the process exits, before anyone reaps it. Only hosts this
    // process forked through start_host can be waited for by this loop, hence the comparison.
    for (pid_t child : hosts_)
        if (child == pid)
            waitpid(pid, nullptr, 0);
}

// The result of mkdir is ignored, so a folder that already exists is fine. The explicit chmod sets
// the file's mode whatever the umask was.
void HostTest::seed_hive(const std::string &text)
{
    mkdir((config_folder + "/orv").c_str(), 0700);
    std::ofstream out(hive_path());
    out << text;
    out.close();
    chmod(hive_path().c_str(), 0600);
}

std::string HostTest::host_log() const { return read_file(orvwire::host_log_path(folder)); }

std::unique_ptr<Child> HostTest::run(const std::string &program, const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    int out = -1;
    const pid_t pid = spawn(argv, &out);
    EXPECT_GT(pid, 0);
    return std::make_unique<Child>(pid, out);
}

// The shell and env each replace themselves with the command, so the status is the command's own.
// Aborting on a sanitizer error makes such a run end by SIGABRT (6), which wait() reports as 134.
// Standard error is merged into the returned text.
std::string HostTest::run_with(const std::string &mode, const std::string &command, int *status)
{
    auto child = run("/bin/sh", {"-c", "exec env ORV_DEVICE_MODE=" + mode +
                                           " ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 " + command + " 2>&1"});
    // Output is drained before waiting: a command that filled the pipe would otherwise block on
    // its write and never exit.
    std::string said = child->read_all();
    *status = child->wait();
    return said;
}

// Needs a running host, since connect(false) does not ask for one to be started. A failed ASSERT
// leaves just this function, so the caller goes on with a filter that is not open.
void HostTest::open_the_device(ks::Filter *filter)
{
    ASSERT_EQ(connect(false), ERROR_SUCCESS);
    const auto paths = capture_filters();
    ASSERT_EQ(paths.size(), 1u);
    ASSERT_EQ(filter->open(paths[0]), ERROR_SUCCESS);
}

ULONG HostTest::decoder_standard(const ks::Filter &filter)
{
    KSPROPERTY_VIDEODECODER_S r{};
    EXPECT_EQ(filter.get_record(PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STANDARD, &r), ERROR_SUCCESS);
    return r.Value;
}

void HostTest::set_decoder_standard(const ks::Filter &filter, ULONG standard)
{
    KSPROPERTY_VIDEODECODER_S r{};
    r.Value = standard;
    EXPECT_EQ(filter.set_record(PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STANDARD, &r), ERROR_SUCCESS);
}

namespace {

// Property.Flags stays zero here; get or set is passed to filter.property as a separate argument.
CustomControlBlock source_block()
{
    CustomControlBlock b{};
    b.Property.Set = PROPSETID_VIDCAP_CUSTOMCONTROL;
    b.Property.Id = KSPROPERTY_CUSTOMCONTROL_VIDEO_SOURCE;
    return b;
}

}  // namespace

// The same block serves as request and answer, so the reply overwrites it and the source can be
// read from it afterwards.
ULONG HostTest::decoder_source(const ks::Filter &filter)
{
    CustomControlBlock b = source_block();
    ULONG returned = 0;
    EXPECT_EQ(filter.property(KSPROPERTY_TYPE_GET, &b, sizeof b, &b, sizeof b, &returned), ERROR_SUCCESS);
    return b.ulVideoSource;
}

void HostTest::set_decoder_source(const ks::Filter &filter, ULONG source)
{
    CustomControlBlock b = source_block();
    b.ulVideoSource = source;
    ULONG returned = 0;
    EXPECT_EQ(filter.property(KSPROPERTY_TYPE_SET, &b, sizeof b, &b, sizeof b, &returned), ERROR_SUCCESS);
}

// Connects on first use and keeps the link until TearDown. A failed connection is recorded as a
// test failure, yet the link is still returned.
orvhost::ControlLink &HostTest::control()
{
    if (control_ == nullptr) {
        control_ = std::make_unique<orvhost::ControlLink>();
        std::string why;
        EXPECT_TRUE(control_->connect(true, &why)) << why;
    }
    return *control_;
}

// The condition is tested before the clock, so it runs at least once and once more after the last
// sleep. It is called about every 10 ms and must bear being repeated.
bool HostTest::eventually(const std::function<bool()> &condition, double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        Sleep(10);
    }
    return true;
}

// ---- filters ----

std::vector<std::string> capture_filters() { return ks::find_filters(KSCATEGORY_CAPTURE); }
std::vector<std::string> still_filters() { return ks::find_filters(GUID_DEVINTERFACE_STILL_FILTER); }

// Opens the first pin of the wanted category and takes it through pause to run. Pins that cannot
// be described or belong to another category are skipped; with none left the result is
// ERROR_NOT_FOUND.
DWORD Capture::open(const std::string &path, LONG width, LONG height, const GUID &subtype, const GUID &category)
{
    DWORD e = filter.open(path);
    if (e != ERROR_SUCCESS)
        return e;
    ULONG count = 0;
    if ((e = filter.pin_count(&count)) != ERROR_SUCCESS)
        return e;
    for (ULONG id = 0; id < count; ++id) {
        ks::PinInfo info;
        if (filter.pin_info(id, &info) != ERROR_SUCCESS || !info.has_category ||
            !IsEqualGUID(&info.category, &category))
            continue;
        std::vector<UCHAR> format;
        if ((e = filter.video_format(id, info.ranges, subtype, width, height, &format)) != ERROR_SUCCESS)
            return e;
        // The image size of the negotiated format sets the size of the buffers in submit(), which
        // therefore has to come after open().
        image = reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER *>(format.data())->VideoInfoHeader.bmiHeader.biSizeImage;
        if ((e = pin.open(filter, id, format)) != ERROR_SUCCESS || (e = pin.set_state(KSSTATE_PAUSE)) != ERROR_SUCCESS)
            return e;
        return pin.set_state(KSSTATE_RUN);
    }
    return ERROR_NOT_FOUND;
}

DWORD Capture::submit(size_t count)
{
    // The vector gets its full length before the first submit, because submit is handed addresses
    // of its elements and growing it later would move them.
    frames.assign(count, ks::Frame(image));
    for (auto &f : frames) {
        DWORD e = pin.submit(&f);
        if (e != ERROR_SUCCESS)
            return e;
    }
    return ERROR_SUCCESS;
}

// The two kinds of handle mark failure differently: CreateFile gives INVALID_HANDLE_VALUE,
// CreateEvent gives null. An open() that stopped halfway is therefore cleaned up correctly too.
StillEvents::~StillEvents()
{
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    if (button != nullptr)
        CloseHandle(button);
    if (snapshot != nullptr)
        CloseHandle(snapshot);
}

DWORD StillEvents::open()
{
    const auto stills = still_filters();
    if (stills.empty())
        return ERROR_FILE_NOT_FOUND;
    file = CreateFileA((stills[0] + "\\Global").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                       nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError();
    // Both events reset themselves and start unsignalled, so a successful wait uses up the signal
    // and events_during can count one event per wait.
    button = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    snapshot = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    STILL_EVENT_HANDLES events{static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(button)),
                               static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(snapshot))};
    DWORD got = 0;
    return DeviceIoControl(file, IOCTL_STILL_SET_SERVICE_EVENTS, &events, sizeof events, nullptr, 0, &got, nullptr)
               ? ERROR_SUCCESS
               : GetLastError();
}

// Tells whether the button event wakes a thread already waiting on it when press runs. The waiter
// gives up after 10 seconds, so the join ends even without an event. False also means the event
// handle could not be referenced.
bool StillEvents::wakes_on(const std::function<void()> &press)
{
    std::atomic<bool> woke{false};
    PVOID event = nullptr;
    if (ObReferenceObjectByHandle(button, SYNCHRONIZE, *ExEventObjectType, UserMode, &event, nullptr) != STATUS_SUCCESS)
        return false;
    std::thread waiter([&] { woke = WaitForSingleObject(button, 10000) == WAIT_OBJECT_0; });
    KeTestWaitForWaiters(event, 1);  // the thread waits (a pulse releases only waiting threads)
    ObDereferenceObject(event);
    press();
    waiter.join();
    return woke;
}

// Counts button events from before press until the condition holds, or for about 20 seconds; -1
// means the event could not be referenced. The condition runs on the counting thread while press
// runs on the caller's, so it must be fit for that, and it must still be false at the start or the
// thread never waits.
int StillEvents::events_during(const std::function<void()> &press, const std::function<bool()> &until)
{
    PVOID event = nullptr;
    if (ObReferenceObjectByHandle(button, SYNCHRONIZE, *ExEventObjectType, UserMode, &event, nullptr) != STATUS_SUCCESS)
        return -1;
    int events = 0;
    std::thread counter([&] {
        // Each wait is long: a pulse that comes while the thread is between
        // two waits reaches no one (a loaded machine gave 0 events with
        // waits of 10 ms).
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The condition is looked at between waits, so the count can end up to 500 ms after it
        // became true, and events in that time still count.
        while (!until() && std::chrono::steady_clock::now() < end)
            if (WaitForSingleObject(button, 500) == WAIT_OBJECT_0)
                ++events;
    });
    KeTestWaitForWaiters(event, 1);  // the thread waits (a pulse releases only waiting threads)
    ObDereferenceObject(event);
    press();
    counter.join();
    return events;
}

// Asks for the format first, because biSizeImage decides how large the buffer must be. A read that
// succeeds but brings fewer bytes is reported as ERROR_INVALID_DATA.
DWORD StillEvents::picture(std::vector<UCHAR> *bytes)
{
    KS_BITMAPINFOHEADER format{};
    DWORD got = 0;
    if (!DeviceIoControl(file, IOCTL_STILL_GET_FORMAT, nullptr, 0, &format, sizeof format, &got, nullptr))
        return GetLastError();
    bytes->assign(format.biSizeImage, 0);
    DWORD read = 0;
    if (!ReadFile(file, bytes->data(), static_cast<DWORD>(bytes->size()), &read, nullptr))
        return GetLastError();
    return read == format.biSizeImage ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

// The bytes arrive in the buffer that the handle names, not in the block, so the answer block is
// dropped and just the error is returned.
DWORD read_decoder_identity(const ks::Filter &filter, ULONG handle, ULONG length)
{
    CustomControlBlock b{};
    b.Property.Set = PROPSETID_VIDCAP_CUSTOMCONTROL;
    b.Property.Id = KSPROPERTY_CUSTOMCONTROL_I2C;
    b.ulI2CDevice = 0xB8;
    b.ulI2CSubaddress = 0x80;
    b.ulI2CSubaddressLength = 1;
    b.ulI2CDataLength = length;
    b.ulI2CData = handle;
    CustomControlBlock answer = b;
    return filter.property(KSPROPERTY_TYPE_GET, &b, sizeof b, &answer, sizeof answer);
}

// An empty subkey reads from Settings itself. Registry errors are passed on unchanged, and a value
// that exists with another type gives ERROR_INVALID_DATA, so the output counts only on
// ERROR_SUCCESS.
DWORD installed_value(const std::string &subkey, const char *name, DWORD *value)
{
    const std::string path = "System\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}"
                             "\\0000\\Settings" + (subkey.empty() ? "" : "\\" + subkey);
    HKEY key = nullptr;
    LSTATUS e = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key);
    if (e != ERROR_SUCCESS)
        return static_cast<DWORD>(e);
    DWORD type = 0, size = sizeof *value;
    e = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(value), &size);
    RegCloseKey(key);
    return e == ERROR_SUCCESS && type != REG_DWORD ? ERROR_INVALID_DATA : static_cast<DWORD>(e);
}

// A YUY2 macro-pixel takes 4 bytes, so number 100 starts at byte 400 and ends at 403; a buffer
// under 404 bytes gives 0.
unsigned ident_frame(const std::vector<UCHAR> &yuy2)
{
    // macro-pixel 100 of line 0: inside the picture (its edges are padded)
    return yuy2.size() < 404 ? 0 : sim::decode_ident(yuy2.data() + 400, sim::ByteOrder::YUYV).frame;
}

// ---- a deadline for the programs of a case ----

Deadline::Deadline(std::chrono::seconds limit) : thread_([this, limit] { watch(limit); }) {}

// The flag is set under the lock so the watcher cannot miss it between testing it and going to
// sleep. Without the wake-up, the join would last until the limit ran out.
Deadline::~Deadline()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        done_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

// A program has to be added before the limit passes, since the watcher goes through the list once.
void Deadline::add(Child &program)
{
    std::lock_guard<std::mutex> hold(lock_);
    pids_.push_back(program.pid());
}

void Deadline::watch(std::chrono::seconds limit)
{
    std::unique_lock<std::mutex> hold(lock_);
    // False means the time ran out with the flag still unset. Killing the programs also closes
    // their ends of the pipes, so a test blocked in Child::line() gets the end of the output
    // instead of hanging.
    if (!wake_.wait_for(hold, limit, [&] { return done_; }))
        for (pid_t pid : pids_)
            kill(pid, SIGKILL);
}

// Adds up the current instances of every pin in the category; a pin whose information cannot be
// read adds nothing.
ULONG open_pins(const ks::Filter &filter, const GUID &category)
{
    ULONG count = 0, open = 0;
    filter.pin_count(&count);
    for (ULONG id = 0; id < count; ++id) {
        ks::PinInfo info;
        if (filter.pin_info(id, &info) == ERROR_SUCCESS && info.has_category && IsEqualGUID(&info.category, &category))
            open += info.instances.CurrentCount;
    }
    return open;
}

}  // namespace host_test
