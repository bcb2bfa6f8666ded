// OrvSrv against a device host of the test's own: the snapshot button of a
// streaming device starts the registered program (the recording stand-in)
// with exactly that device's driver key and the event GUID; every device has
// its own watcher, and unplugging one ends only its watcher; a removal notice
// finds its device's watcher whatever the letter case of its path.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <fstream>
#include <map>

#include "host_fixture.h"
#include "device_watch.h"
#include "orvsti.h"
#include "record_fifo.h"
#include "orv_build_paths.h"
#include "service_wnd.h"

namespace host_test {
namespace {

const std::string kEventGuid = "{A5A8C1E5-3B1C-4F4E-9C0A-0E2B1F3C4D5E}";

// Runs a program with its standard output and error in one pipe (OrvSrv
// reports on standard error).
std::unique_ptr<Child> run_merged(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return nullptr;
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    return std::make_unique<Child>(pid, fds[0]);
}

// Reads the program's lines until one holds the text: that line, or "" at its end.
std::string line_with(Child &child, const std::string &text)
{
    for (;;) {
        std::string line = child.line();
        if (line.empty() || line.find(text) != std::string::npos)
            return line;
    }
}

// Driver key of every still-image filter interface, by path.
std::map<std::string, std::string> driver_keys()
{
    std::map<std::string, std::string> keys;
    for (const auto &[path, key] : orvsrv::PresentStillDevices())
        keys[path] = key;
    return keys;
}

void set_text(const std::string &path, const char *name, const std::string &value)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                             static_cast<DWORD>(value.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// What an installation registers for a device's button event.
void register_button(const std::string &driver_key)
{
    const std::string path = "System\\CurrentControlSet\\Services\\Class\\" + driver_key + "\\Events\\ButtonPressed";
    set_text(path, "GUID", kEventGuid);
    set_text(path, "LaunchApplications", "Still Recorder");
}

// One request without buffers on a still-image filter.
void still_request(const std::string &still_path, DWORD code)
{
    HANDLE file = CreateFileA((still_path + "\\Global").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD got = 0;
    EXPECT_TRUE(DeviceIoControl(file, code, nullptr, 0, nullptr, 0, &got, nullptr));
    CloseHandle(file);
}


class OrvSrvTest : public HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // the registered program lies in a folder with a blank in its name
        const std::string app_folder = root + "/Still Image";
        ASSERT_EQ(mkdir(app_folder.c_str(), 0700), 0);
        program = app_folder + "/record args";
        ASSERT_EQ(symlink(RecorderPath().c_str(), program.c_str()), 0);
        fifo = std::make_unique<RecordFifo>(root);
    }

    // Holds a device's button down until a program is started (the capture
    // driver reads the button with each frame), or for the time given; then
    // releases it. Whether a program was started, and its record.
    bool press(unsigned device, StartRecord *record, int timeout_ms = 10000)
    {
        std::string text;
        EXPECT_TRUE(control().button(device, true, &text)) << text;
        const bool started = fifo->Next(record, timeout_ms);
        EXPECT_TRUE(control().button(device, false, &text)) << text;
        return started;
    }

    // A capture of a device through the host, its frames read (and dropped)
    // until it is ended.
    struct Stream {
        std::unique_ptr<Child> child;
        std::atomic<size_t> bytes{0};
        std::thread reader;
        ~Stream()
        {
            child->signal(SIGKILL);
            reader.join();
        }
    };
    std::unique_ptr<Stream> stream(const std::string &capture_path)
    {
        auto s = std::make_unique<Stream>();
        s->child = run(ORVCAP_PROGRAM, {"--host", "--device", capture_path, "--frames", "100000", "--format", "YUY2",
                                        "--size", "160x120", "--output", "-"});
        Stream *raw = s.get();
        s->reader = std::thread([raw] { raw->child->read_all([raw](const std::string &all) { raw->bytes = all.size(); }); });
        EXPECT_TRUE(eventually([raw] { return raw->bytes > 10u * 160 * 120 * 2; })) << "no frames from " << capture_path;
        return s;
    }

    // Waits until the capture has moved on by a few frames, so the driver has
    // seen the button as it now stands (a let-go button readies the filter
    // for the next press).
    void frames_pass(const Stream &s)
    {
        const size_t from = s.bytes;
        EXPECT_TRUE(eventually([&] { return s.bytes >= from + 5u * 160 * 120 * 2; })) << "the capture stopped";
    }

    std::string program;
    std::unique_ptr<RecordFifo> fifo;
};

TEST_F(OrvSrvTest, APressStartsTheRegisteredProgramWithThatDevicesKeyAndEachDeviceHasItsOwnWatcher)
{
    start_host();
    ASSERT_EQ(connect(), ERROR_SUCCESS);
    auto keys = driver_keys();
    ASSERT_EQ(keys.size(), 1u);
    const std::string still1 = keys.begin()->first, key1 = keys.begin()->second;
    register_button(key1);
    set_text("Software\\Microsoft\\Windows\\CurrentVersion\\StillImage\\Registered Applications", "Still Recorder",
             "\"" + program + "\" %1 %2");
    auto capture1 = stream(capture_filters().at(0));

    auto service = run_merged({ORVSRV_PROGRAM});
    ASSERT_NE(service, nullptr);
    ASSERT_NE(line_with(*service, "Waiting").size(), 0u) << "OrvSrv did not watch the device";

    // a second instance ends at once
    auto second = run_merged({ORVSRV_PROGRAM});
    const std::string said = second->read_all();
    EXPECT_EQ(second->wait(), 0);
    EXPECT_NE(said.find("another instance runs"), std::string::npos) << said;
    EXPECT_EQ(said.find("Starting service"), std::string::npos) << said;

    // a press starts the program with exactly the driver key and the event GUID
    StartRecord record;
    ASSERT_TRUE(press(1, &record)) << "no program started";
    EXPECT_EQ(record.arguments, (std::vector<std::string>{program, key1, kEventGuid}));
    EXPECT_EQ(record.input, "/dev/null");

    // a button held down starts one program, not one per frame; let go, the
    // next press starts it again
    frames_pass(*capture1);
    std::string text;
    ASSERT_TRUE(control().button(1, true, &text)) << text;
    ASSERT_TRUE(fifo->Next(&record, 10000)) << "the second press started nothing";
    EXPECT_EQ(record.arguments, (std::vector<std::string>{program, key1, kEventGuid}));
    EXPECT_FALSE(fifo->Next(&record, 1500)) << "a held button started a program again";
    ASSERT_TRUE(control().button(1, false, &text)) << text;
    frames_pass(*capture1);
    ASSERT_TRUE(press(1, &record)) << "the press after letting go started nothing";
    EXPECT_EQ(record.arguments, (std::vector<std::string>{program, key1, kEventGuid}));

    // a snapshot (a picture asked for by a program) wakes the watcher and starts nothing
    still_request(still1, IOCTL_STILL_WANT_ONE);
    EXPECT_NE(line_with(*service, "Snapshot").size(), 0u);
    EXPECT_FALSE(fifo->Next(&record, 500)) << "a snapshot started a program";

    // a second device plugged in while the first is watched
    ASSERT_TRUE(control().plug(0, false, 625, &text)) << text;
    ASSERT_TRUE(eventually([&] { return driver_keys().size() == 2; }));
    keys = driver_keys();
    std::string still2, key2;
    for (const auto &[path, key] : keys)
        if (path != still1)
            still2 = path, key2 = key;
    ASSERT_NE(key2, key1);
    register_button(key2);
    const std::string waiting2 = line_with(*service, "Waiting");
    EXPECT_NE(waiting2.find(key2), std::string::npos) << waiting2;
    std::string capture2_path;
    for (const std::string &path : capture_filters())
        if (path.find("#2#") != std::string::npos)
            capture2_path = path;
    ASSERT_FALSE(capture2_path.empty());
    {
        auto capture2 = stream(capture2_path);
        ASSERT_TRUE(press(2, &record)) << "the second device's press started nothing";
        EXPECT_EQ(record.arguments, (std::vector<std::string>{program, key2, kEventGuid}));
    }

    // unplugging it ends its watcher only
    ASSERT_TRUE(control().unplug(2, &text)) << text;
    const std::string stopped = line_with(*service, "Stopped");
    EXPECT_NE(stopped.find(key2), std::string::npos) << stopped;
    frames_pass(*capture1);
    ASSERT_TRUE(press(1, &record)) << "the first device's watcher ended with the second";
    EXPECT_EQ(record.arguments, (std::vector<std::string>{program, key1, kEventGuid}));

    service->signal(SIGTERM);
    const std::string rest = service->read_all();
    EXPECT_EQ(service->wait(), 0) << rest;
    EXPECT_NE(rest.find("Shutting service down"), std::string::npos) << rest;
}

// A removal notice for an interface path that differs from the watched one
// only in letter case is that interface's (paths are compared as the system
// compares them): it ends the device's watcher; another path ends none.
TEST_F(OrvSrvTest, ARemovalNoticeEndsItsDevicesWatcherWhateverTheLetterCase)
{
    start_host();
    ASSERT_EQ(connect(), ERROR_SUCCESS);
    const auto keys = driver_keys();
    ASSERT_EQ(keys.size(), 1u);
    const std::string still = keys.begin()->first;
    std::string upper = still;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    ASSERT_NE(upper, still);

    orvsrv::RegisterServiceResources();
    orvsrv::CServiceWnd window;
    ASSERT_TRUE(window.CreateServiceWindow());
    ASSERT_EQ(window.devices().size(), 1u);
    const struct {
        std::string path;
        size_t watched_after;
    } notices[] = {{still + "#2", 1}, {upper, 0}};
    for (const auto &n : notices) {
        /* as the notice thread posts it: a copy the window frees */
        const size_t size = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) + n.path.size() + 1;
        auto *notice = static_cast<DEV_BROADCAST_DEVICEINTERFACE_A *>(std::calloc(1, size));
        ASSERT_NE(notice, nullptr);
        notice->dbcc_size = static_cast<DWORD>(size);
        notice->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        std::memcpy(notice->dbcc_name, n.path.c_str(), n.path.size() + 1);
        ::SendMessage(window.m_hWnd, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(notice));
        EXPECT_EQ(window.devices().size(), n.watched_after) << n.path;
    }
    window.DestroyWindow();
}

}  // namespace
}  // namespace host_test
