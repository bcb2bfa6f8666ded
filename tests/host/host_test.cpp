// Programs reach the devices through the device host with the calls they use
// in process: capture, cancel, notices, the registry, the still-image
// filter's events and its held picture, and the host going away and coming
// back.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "host_fixture.h"
#include "kernel/hostlink.h"
#include "orv_build_paths.h"
#include "orvsti.h"
#include "sim/field_generator.h"

namespace host_test {
namespace {

// Every camera input of device 1 shows the identification pattern.
void ident_everywhere(orvhost::ControlLink &control)
{
    std::string text;
    for (unsigned input = 0; input < 4; ++input)
        ASSERT_TRUE(control.scene(1, input, 2, 0, orvwire::Setting::Keep, orvwire::Setting::Keep, &text)) << text;
}

// Waits for the oldest frame; the frame or NULL.
ks::Frame *next_frame(Capture &c)
{
    ks::Frame *done = nullptr;
    if (c.pin.wait(&done, 10000) != ERROR_SUCCESS)
        return nullptr;
    return done;
}

struct NoticeLog {
    std::mutex lock;
    std::vector<std::pair<DWORD, std::string>> seen;
    HANDLE changed = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ~NoticeLog() { CloseHandle(changed); }
    static VOID routine(PVOID context, DWORD event, const DEV_BROADCAST_DEVICEINTERFACE_A *b)
    {
        auto *log = static_cast<NoticeLog *>(context);
        {
            std::lock_guard<std::mutex> hold(log->lock);
            log->seen.emplace_back(event, b->dbcc_name);
        }
        SetEvent(log->changed);
    }
    // Waits until `count` notices came; a copy of them.
    std::vector<std::pair<DWORD, std::string>> wait_for(size_t count)
    {
        for (;;) {
            {
                std::lock_guard<std::mutex> hold(lock);
                if (seen.size() >= count)
                    return seen;
            }
            if (WaitForSingleObject(changed, 10000) == WAIT_TIMEOUT) {
                std::lock_guard<std::mutex> hold(lock);
                return seen;
            }
        }
    }
};

std::string upper(std::string s)
{
    for (auto &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

using HostServes = HostTest;

TEST_F(HostServes, CaptureInOrderThroughTheHostStartedOnDemand)
{
    ASSERT_EQ(host_pid(), 0);
    ASSERT_EQ(connect(), ERROR_SUCCESS);
    EXPECT_TRUE(DeviceHostConnected());
    EXPECT_NE(DeviceHostProcessId(), 0u);
    EXPECT_EQ(static_cast<pid_t>(DeviceHostProcessId()), host_pid());
    ident_everywhere(control());
    const auto paths = capture_filters();
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_NE(upper(paths[0]).find("USB#VID_F0A5&PID_7700#1#"), std::string::npos) << paths[0];

    Capture c;
    ASSERT_EQ(c.open(paths[0]), ERROR_SUCCESS);
    EXPECT_EQ(c.image, 720u * 576 * 2);
    ASSERT_EQ(c.submit(4), ERROR_SUCCESS);
    // frames come back whole and in order: each one's number follows the
    // last (past the frames the driver dropped for want of a read)
    int last = -1;
    LONGLONG last_dropped = 0;
    for (int n = 0; n < 8; ++n) {
        ks::Frame *done = next_frame(c);
        ASSERT_NE(done, nullptr);
        ASSERT_EQ(done->error, ERROR_SUCCESS);
        EXPECT_EQ(done->data_used, c.image);
        const unsigned number = ident_frame(done->data);
        const LONGLONG dropped = done->frame_info.DropCount;
        if (last >= 0) {
            EXPECT_EQ(number, (static_cast<unsigned>(last) + 1 + static_cast<unsigned>(dropped - last_dropped)) % 32u)
                << "frame " << n;
        }
        last = static_cast<int>(number);
        last_dropped = dropped;
        EXPECT_EQ(c.pin.submit(done), ERROR_SUCCESS);
    }
    c.pin.close_pin();
    c.filter.close();
}

// Frames come back in the program's shared area while it has free slots,
// and on the socket beyond that: both whole and in order.
TEST_F(HostServes, FramesBeyondTheSharedAreaTravelOnTheSocket)
{
    ASSERT_EQ(connect(), ERROR_SUCCESS);
    ident_everywhere(control());
    Capture c;
    ASSERT_EQ(c.open(capture_filters().at(0)), ERROR_SUCCESS);
    ASSERT_EQ(c.pin.set_state(KSSTATE_PAUSE), ERROR_SUCCESS);
    constexpr size_t kReads = 44;  // the area holds 40 frames of 720x576 YUY2
    ASSERT_EQ(c.submit(kReads), ERROR_SUCCESS);
    ASSERT_EQ(c.pin.set_state(KSSTATE_RUN), ERROR_SUCCESS);
    int last = -1;
    LONGLONG last_dropped = 0;
    for (size_t n = 0; n < kReads; ++n) {
        ks::Frame *done = next_frame(c);
        ASSERT_NE(done, nullptr);
        ASSERT_EQ(done->error, ERROR_SUCCESS);
        ASSERT_EQ(done->data_used, c.image);
        const unsigned number = ident_frame(done->data);
        // far down the picture too: the whole frame came
        EXPECT_EQ(sim::decode_ident(done->data.data() + 540 * 1440 + 400, sim::ByteOrder::YUYV).frame, number);
        if (last >= 0) {
            EXPECT_EQ(number, (static_cast<unsigned>(last) + 1 + static_cast<unsigned>(done->frame_info.DropCount -
                                                                                        last_dropped)) % 32u);
        }
        last = static_cast<int>(number);
        last_dropped = done->frame_info.DropCount;
    }
}

TEST_F(HostServes, PendingReadsAreCancelled)
{
    ASSERT_EQ(connect(), ERROR_SUCCESS);
    Capture c;
    ASSERT_EQ(c.open(capture_filters().at(0)), ERROR_SUCCESS);
    ASSERT_EQ(c.pin.set_state(KSSTATE_PAUSE), ERROR_SUCCESS);  // reads wait, no frames come
    ASSERT_EQ(c.submit(3), ERROR_SUCCESS);
    EXPECT_EQ(c.pin.cancel(), ERROR_SUCCESS);
    for (int n = 0; n < 3; ++n) {
        ks::Frame *done = next_frame(c);
        ASSERT_NE(done, nullptr);
        EXPECT_EQ(done->error, ERROR_OPERATION_ABORTED);
    }
    EXPECT_EQ(c.pin.queued(), 0u);
}

TEST_F(HostServes, StartersAtOnceMakeOneHost)
{
    std::vector<std::unique_ptr<Child>> starters;
    for (int i = 0; i < 3; ++i)
        starters.push_back(probe({"pid"}));
    std::set<std::string> hosts;
    for (auto &s : starters) {
        const std::string line = s->line();
        EXPECT_EQ(line.rfind("host ", 0), 0u) << line;
        hosts.insert(line);
        EXPECT_EQ(s->wait(), 0);
    }
    EXPECT_EQ(hosts.size(), 1u);
    EXPECT_EQ(*hosts.begin(), "host " + std::to_string(host_pid()));
}

TEST_F(HostServes, ArrivalAndRemovalNotices)
{
    NoticeLog log;
    HDEVNOTIFY n = RegisterDeviceInterfaceNotice(&KSCATEGORY_CAPTURE, NoticeLog::routine, &log);
    ASSERT_NE(n, nullptr);
    ASSERT_EQ(connect(), ERROR_SUCCESS);
    // the device present at the registration is no news
    std::string text;
    ASSERT_TRUE(control().plug(2, false, 525, &text)) << text;
    auto seen = log.wait_for(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, DBT_DEVICEARRIVAL);
    EXPECT_NE(upper(seen[0].second).find("PID_7700#2#"), std::string::npos) << seen[0].second;
    EXPECT_EQ(capture_filters().size(), 2u);
    ASSERT_TRUE(control().unplug(2, &text)) << text;
    seen = log.wait_for(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].first, DBT_DEVICEREMOVECOMPLETE);
    EXPECT_EQ(upper(seen[1].second), upper(seen[0].second));
    EXPECT_EQ(capture_filters().size(), 1u);
    EXPECT_TRUE(UnregisterDeviceInterfaceNotice(n));
}

TEST_F(HostServes, RegistryCallsReachTheHostsHiveWhichOutlivesIt)
{
    ASSERT_EQ(connect(), ERROR_SUCCESS);
    // what the installation data wrote for the default device (625 lines:
    // the standards follow them), and the name it gave it
    DWORD type = 0, value = 0, size = sizeof value;
    EXPECT_EQ(installed_value("", "Video Standard", &value), ERROR_SUCCESS);
    EXPECT_EQ(value, 2u);
    EXPECT_EQ(installed_value("Current\\Decoder", "Tuner TV Standard", &value), ERROR_SUCCESS);
    EXPECT_EQ(value, 2u);
    EXPECT_EQ(installed_value("Default\\Decoder", "Saturation", &value), ERROR_SUCCESS);
    EXPECT_EQ(value, 256u);
    HDEVINFO set = SetupDiGetClassDevsA(&KSCATEGORY_CAPTURE, nullptr, nullptr, DIGCF_DEVICEINTERFACE | DIGCF_PRESENT);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    SP_DEVICE_INTERFACE_DATA item{sizeof item, {}, 0, 0};
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &KSCATEGORY_CAPTURE, 0, &item));
    SP_DEVINFO_DATA device{sizeof device, {}, 0, 0};
    std::vector<char> buffer(512);
    auto *detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
    detail->cbSize = sizeof *detail;
    ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &item, detail, 512, nullptr, &device));
    char name[128] = {};
    EXPECT_TRUE(SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_FRIENDLYNAME, &type,
                                                  reinterpret_cast<PBYTE>(name), sizeof name, nullptr));
    EXPECT_STREQ(name, "Orvane USB 2.0 Video Capture");
    SetupDiDestroyDeviceInfoList(set);

    // a program's own key and values
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Orv\\HostTest", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    const DWORD seven = 7;
    EXPECT_EQ(RegSetValueExA(key, "Seven", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&seven), sizeof seven),
              ERROR_SUCCESS);
    const char text[] = "a \"quoted\" text";
    EXPECT_EQ(RegSetValueExA(key, "Text", 0, REG_SZ, reinterpret_cast<const BYTE *>(text), sizeof text), ERROR_SUCCESS);
    char back[8];
    size = sizeof back;
    EXPECT_EQ(RegQueryValueExA(key, "Text", nullptr, &type, reinterpret_cast<LPBYTE>(back), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, sizeof text);
    EXPECT_EQ(RegQueryValueExA(key, "Missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

    // in the file, private to the user
    const std::string hive = config_folder + "/orv/machine.reg";
    ASSERT_TRUE(eventually([&] {
        std::ifstream in(hive);
        std::stringstream s;
        s << in.rdbuf();
        return s.str().find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orv\\HostTest]") != std::string::npos;
    })) << hive;
    struct stat st {};
    ASSERT_EQ(stat(hive.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // a new host reads it back
    DeviceHostDisconnect();
    kill_host(SIGTERM);
    ASSERT_EQ(connect(), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Orv\\HostTest", 0, KEY_READ, &key), ERROR_SUCCESS);
    value = 0;
    size = sizeof value;
    EXPECT_EQ(RegQueryValueExA(key, "Seven", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size), ERROR_SUCCESS);
    EXPECT_EQ(value, 7u);
    char whole[64] = {};
    size = sizeof whole;
    EXPECT_EQ(RegQueryValueExA(key, "Text", nullptr, &type, reinterpret_cast<LPBYTE>(whole), &size), ERROR_SUCCESS);
    EXPECT_STREQ(whole, text);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

// A fixture seeds the registry file: the device's driver key keeps the
// seeded settings (an installation adds only what is missing), and a file
// with an error is kept aside rather than overwritten.
TEST_F(HostServes, TheSeededRegistryIsKeptAndABrokenOneSetAside)
{
    const char *key = "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Class\\"
                      "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000\\Settings\\Current\\Decoder]\n";
    seed_hive(std::string("Windows Registry Editor Version 5.00\n\n") + key + "\"Brightness\"=dword:00000090\n");
    ASSERT_EQ(connect(), ERROR_SUCCESS);
    DWORD value = 0;
    EXPECT_EQ(installed_value("Current\\Decoder", "Brightness", &value), ERROR_SUCCESS);
    EXPECT_EQ(value, 0x90u);  // seeded, not the installation's 128
    EXPECT_EQ(installed_value("Current\\Decoder", "Contrast", &value), ERROR_SUCCESS);
    EXPECT_EQ(value, 64u);  // missing, so the installation wrote it

    DeviceHostDisconnect();
    kill_host(SIGTERM);
    seed_hive("Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Orv]\n\"Broken\"=dword:xyz\n");
    start_host();
    EXPECT_NE(host_log().find("has an error in line 4; kept as " + hive_path() + ".bad-"), std::string::npos)
        << host_log();
    // the user's file is still there, under its new name
    bool kept = false;
    DIR *d = opendir((config_folder + "/orv").c_str());
    ASSERT_NE(d, nullptr);
    while (dirent *e = readdir(d)) {
        if (std::string(e->d_name).rfind("machine.reg.bad-", 0) != 0)
            continue;
        std::ifstream in(config_folder + "/orv/" + e->d_name);
        std::stringstream text;
        text << in.rdbuf();
        kept = text.str().find("\"Broken\"=dword:xyz") != std::string::npos;
    }
    closedir(d);
    EXPECT_TRUE(kept);
}

// orvd in a fresh account: the folders of its registry and its socket that
// are missing are made, each 0700, and it serves and saves its registry there.
TEST_F(HostServes, TheFoldersMissingAboveItsRegistryAndSocketAreMade)
{
    struct Account {
        const char *name;
        const char *home;     // below the test's folder, made empty
        const char *config;   // XDG_CONFIG_HOME below the test's folder (NULL: unset)
        const char *runtime;  // XDG_RUNTIME_DIR below the test's folder (NULL: the test's)
        std::vector<const char *> made;
        const char *registry;
    };
    const Account accounts[] = {
        {"a home without .config", "home", nullptr, nullptr, {"home/.config", "home/.config/orv"},
         "home/.config/orv/machine.reg"},
        {"XDG_CONFIG_HOME the home's .config, not made yet", "home", "home/.config", nullptr,
         {"home/.config", "home/.config/orv"}, "home/.config/orv/machine.reg"},
        {"XDG_CONFIG_HOME not made yet", "home", "settings/user", nullptr,
         {"settings", "settings/user", "settings/user/orv"}, "settings/user/orv/machine.reg"},
        {"XDG_RUNTIME_DIR not made yet", "home", "config", "runtime/user",
         {"runtime", "runtime/user", "runtime/user/orv"}, "config/orv/machine.reg"},
    };
    const char *home = std::getenv("HOME");
    const std::string own_home = home != nullptr ? home : "";
    for (const Account &a : accounts) {
        SCOPED_TRACE(a.name);
        const std::string account = root + "/" + std::to_string(&a - accounts);
        ASSERT_EQ(mkdir(account.c_str(), 0700), 0);
        ASSERT_EQ(mkdir((account + "/" + a.home).c_str(), 0700), 0);
        setenv("HOME", (account + "/" + a.home).c_str(), 1);
        if (a.config != nullptr)
            setenv("XDG_CONFIG_HOME", (account + "/" + a.config).c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        setenv("XDG_RUNTIME_DIR", a.runtime != nullptr ? (account + "/" + a.runtime).c_str() : run_folder.c_str(), 1);
        const pid_t host = start_host();
        for (const char *made : a.made) {
            struct stat st {};
            EXPECT_EQ(lstat((account + "/" + made).c_str(), &st), 0) << made;
            EXPECT_TRUE(S_ISDIR(st.st_mode)) << made;
            EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
        }
        kill(host, SIGTERM);
        waitpid(host, nullptr, 0);
        EXPECT_EQ(access((account + "/" + a.registry).c_str(), R_OK), 0) << "the registry saved at its end";
    }
    setenv("HOME", own_home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config_folder.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", run_folder.c_str(), 1);
}

// The snapshot button: a press made with the control tool wakes the thread
// that waits on the event the program gave the still-image filter, and the
// held picture is one of the frames the capture delivered at that moment.
// The host tells the pins programs hold open on a filter from its own
// record, in one answer: each with the size of its data format as it is
// now (a format given to a held pin counts), who holds it, and whether it
// is the asker's; a pin that was closed is gone from it.
TEST_F(HostServes, TheOpenPinsOfAFilterAreToldWithTheirSizesAndHolders)
{
    ASSERT_EQ(connect(), ERROR_SUCCESS);
    const auto paths = capture_filters();
    ASSERT_EQ(paths.size(), 1u);
    const auto open = [&] {
        DEVICE_HOST_OPEN_PIN pins[8];
        DWORD found = 0;
        EXPECT_EQ(DeviceHostOpenPins(paths[0].c_str(), pins, 8, &found), static_cast<DWORD>(ERROR_SUCCESS));
        std::string told;
        for (DWORD i = 0; i < found && i < 8; ++i)
            told += std::to_string(pins[i].PinId) + " " + std::to_string(pins[i].Width) + "x" +
                    std::to_string(pins[i].Height) + " " + (pins[i].Yours ? "mine" : pins[i].Holder) + "\n";
        return told;
    };
    EXPECT_EQ(open(), "");
    ks::Filter filter;
    ASSERT_EQ(filter.open(paths[0]), ERROR_SUCCESS);
    ULONG capture = 0, preview = 0, count = 0;
    ASSERT_EQ(filter.pin_count(&count), ERROR_SUCCESS);
    std::vector<UCHAR> first, then;
    for (ULONG id = 0; id < count; ++id) {
        ks::PinInfo info;
        ASSERT_EQ(filter.pin_info(id, &info), ERROR_SUCCESS);
        if (info.has_category && IsEqualGUID(&info.category, &PINNAME_VIDEO_PREVIEW))
            preview = id;
        if (!info.has_category || !IsEqualGUID(&info.category, &PINNAME_VIDEO_CAPTURE))
            continue;
        capture = id;
        ASSERT_EQ(filter.video_format(id, info.ranges, MEDIASUBTYPE_YUY2, 720, 576, &first), ERROR_SUCCESS);
        ASSERT_EQ(filter.video_format(id, info.ranges, MEDIASUBTYPE_YUY2, 640, 480, &then), ERROR_SUCCESS);
    }
    ks::Pin pin;
    ASSERT_EQ(pin.open(filter, capture, first), ERROR_SUCCESS);
    EXPECT_EQ(open(), std::to_string(capture) + " 720x576 mine\n");
    ASSERT_EQ(pin.set_format(then), ERROR_SUCCESS);
    EXPECT_EQ(open(), std::to_string(capture) + " 640x480 mine\n");
    pin.close_pin();
    EXPECT_EQ(open(), "");
    auto other = probe({"read", "0", "preview"});
    ASSERT_EQ(other->line_starting("frame ").rfind("frame ", 0), 0u) << host_log();
    EXPECT_EQ(open(), std::to_string(preview) + " 720x576 host_probe (process " + std::to_string(other->pid()) + ")\n");
}

TEST_F(HostServes, ButtonEventAndHeldPicture)
{
    ASSERT_EQ(connect(), ERROR_SUCCESS);
    ident_everywhere(control());
    StillEvents still;
    ASSERT_EQ(still.open(), ERROR_SUCCESS);

    // a second program's capture runs; this one keeps every frame's number and bytes
    Capture c;
    ASSERT_EQ(c.open(capture_filters().at(0)), ERROR_SUCCESS);
    ASSERT_EQ(c.submit(4), ERROR_SUCCESS);
    std::mutex lock;
    std::vector<std::vector<UCHAR>> captured;
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            ks::Frame *done = next_frame(c);
            if (done == nullptr || done->error != ERROR_SUCCESS)
                return;
            {
                std::lock_guard<std::mutex> hold(lock);
                captured.push_back(done->data);
            }
            c.pin.submit(done);
        }
    });
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> hold(lock);
        return captured.size() >= 3;
    }));
    std::string text;
    EXPECT_TRUE(still.wakes_on([&] { EXPECT_TRUE(control().button(1, true, &text)) << text; }))
        << "the pulse of the button event did not reach the waiting thread";
    ASSERT_TRUE(control().button(1, false, &text)) << text;
    std::vector<UCHAR> picture;
    ASSERT_EQ(still.picture(&picture), ERROR_SUCCESS);
    EXPECT_EQ(picture.size(), c.image);
    // wait for a few more frames, then stop the capture
    size_t before;
    {
        std::lock_guard<std::mutex> hold(lock);
        before = captured.size();
    }
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> hold(lock);
        return captured.size() >= before + 2;
    }));
    stop = true;
    reader.join();
    c.pin.close_pin();
    // the held picture is one of the frames captured, with its frame number
    bool found = false;
    for (const auto &f : captured)
        if (f == picture) {
            found = true;
            EXPECT_EQ(ident_frame(f), ident_frame(picture));
        }
    EXPECT_TRUE(found) << "the held picture (frame " << ident_frame(picture) << ") is none of the frames captured";

    // the event registration dropped: no event is signalled any more
    STILL_EVENT_HANDLES none{0, 0};
    DWORD got = 0;
    EXPECT_TRUE(DeviceIoControl(still.file, IOCTL_STILL_SET_SERVICE_EVENTS, &none, sizeof none, nullptr, 0, &got,
                                nullptr));
}

// The capture pin and the preview pin stream at once, each for a program of
// its own; when either program ends, the other's frames go on, one a frame
// time after the other as before, frame numbers counting on.
TEST_F(HostServes, WhenEitherOfTwoProgramsStreamingEndsTheOthersFramesGoOn)
{
    ASSERT_EQ(connect(), ERROR_SUCCESS);
    ident_everywhere(control());
    const std::string path = capture_filters().at(0);
    for (const bool probe_on_preview : {true, false}) {
        SCOPED_TRACE(probe_on_preview ? "the preview's program ends" : "the capture's program ends");
        auto other = probe({"read", "0", probe_on_preview ? "preview" : "capture"});
        ASSERT_EQ(other->line_starting("frame ").rfind("frame 0 ", 0), 0u);
        Capture c;
        ASSERT_EQ(c.open(path, 720, 576, MEDIASUBTYPE_YUY2,
                         probe_on_preview ? PINNAME_VIDEO_CAPTURE : PINNAME_VIDEO_PREVIEW),
                  ERROR_SUCCESS);
        ASSERT_EQ(c.submit(4), ERROR_SUCCESS);
        for (int n = 0; n < 3; ++n) {
            ks::Frame *done = next_frame(c);
            ASSERT_NE(done, nullptr);
            ASSERT_EQ(done->error, ERROR_SUCCESS);
            c.pin.submit(done);
        }
        ASSERT_EQ(other->line_starting("frame 2 ").rfind("frame 2 ", 0), 0u) << "both stream";
        other->signal(SIGTERM);
        other->wait();
        // two seconds of frames (25 a second) after the other program ended,
        // none later than a frame after the last
        int last = -1;
        LONGLONG last_dropped = 0;
        for (int n = 0; n < 50; ++n) {
            ks::Frame *done = nullptr;
            ASSERT_EQ(c.pin.wait(&done, 2000), ERROR_SUCCESS) << "frame " << n << " after the other stream ended";
            ASSERT_EQ(done->error, ERROR_SUCCESS) << "frame " << n;
            ASSERT_EQ(done->data_used, c.image);
            const unsigned number = ident_frame(done->data);
            const LONGLONG dropped = done->frame_info.DropCount;
            if (last >= 0) {
                EXPECT_EQ(number,
                          (static_cast<unsigned>(last) + 1 + static_cast<unsigned>(dropped - last_dropped)) % 32u);
            }
            last = static_cast<int>(number);
            last_dropped = dropped;
            c.pin.submit(done);
        }
        c.pin.close_pin();
        c.filter.close();
    }
}

// A host started on demand by a program that blocks the end signals (the
// snapshot service takes them on a thread of its own) still ends on them,
// as `kill` of the README expects.
TEST_F(HostServes, AHostStartedByAProgramThatBlocksTheEndSignalsEndsOnThem)
{
    auto starter = probe({"pid", "blocked"});
    const std::string said = starter->line();
    ASSERT_EQ(said.rfind("host ", 0), 0u) << said;
    EXPECT_EQ(starter->wait(), 0);
    EXPECT_NE(host_pid(), 0);
    kill_host(SIGTERM);  // fails when it does not end
}

// The README's way to stop the host, its line as the README gives it: it
// stops a running host (which empties its lock file as it ends, and saves
// its registry); once the host has ended, normally or killed where it
// cannot empty the file, the line signals nothing, even when the host's
// process id has gone to another process since.
std::string readme_stop_line()
{
    std::istringstream readme(read_file(ORV_README));
    for (std::string line; std::getline(readme, line);)
        if (line.find("orvd.lock") != std::string::npos && line.find("kill ") != std::string::npos)
            return line.substr(0, line.find('#'));
    return "";
}

TEST_F(HostServes, TheREADMEsWayToStopTheHostSignalsNoOtherProcess)
{
    const std::string stop = readme_stop_line();
    ASSERT_FALSE(stop.empty()) << "the README says how to stop the host";
    const std::string lock = orvwire::host_lock_path(folder);
    const auto run_stop = [&] {
        auto line = run("/bin/sh", {"-c", stop + " 2>/dev/null"});
        line->read_all();
        return line->wait();
    };
    start_host();
    const pid_t host = host_pid();
    ASSERT_NE(host, 0);
    EXPECT_EQ(run_stop(), 0) << "the line signals the running host";
    EXPECT_TRUE(eventually([&] { return host_pid() == 0; })) << "the host stopped";
    EXPECT_EQ(read_file(lock), "") << "the host emptied its lock file as it ended";
    EXPECT_NE(host_log().find("stopped"), std::string::npos) << host_log();
    for (const int end : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(end == SIGTERM ? "the host ended normally" : "the host was killed");
        start_host();
        ASSERT_NE(host_pid(), 0);
        kill_host(end);
        if (end == SIGTERM) {
            EXPECT_EQ(read_file(lock), "");
        } else {
            EXPECT_NE(read_file(lock), "") << "a killed host leaves its process id";
        }
        // another process has the ended host's number now
        auto other = run("/bin/sleep", {"60"});
        if (end == SIGKILL)
            std::ofstream(lock, std::ios::trunc) << other->pid() << "\n";
        run_stop();
        EXPECT_EQ(waitpid(other->pid(), nullptr, WNOHANG), 0) << "the other process was signalled";
        other->signal(SIGKILL);
        other->wait();
    }
}

// A host started on demand by a program that holds descriptors it did not
// mark close-on-exec (its own, or ones it inherited itself) gets none of
// them: only its standard descriptors and what it opens itself.
TEST_F(HostServes, AHostStartedByAProgramGetsNoneOfItsDescriptors)
{
    int leaked[2];
    ASSERT_EQ(pipe(leaked), 0);
    const std::string file = root + "/held";
    const int held = open(file.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(held, 0);
    const auto target = [](const std::string &link) {
        char to[PATH_MAX];
        const ssize_t n = readlink(link.c_str(), to, sizeof to - 1);
        return n > 0 ? std::string(to, static_cast<size_t>(n)) : std::string();
    };
    std::set<std::string> ours;
    for (int fd : {leaked[0], leaked[1], held})
        ours.insert(target("/proc/self/fd/" + std::to_string(fd)));

    ASSERT_EQ(connect(), ERROR_SUCCESS);
    const pid_t host = host_pid();
    ASSERT_NE(host, 0);
    const std::string fds = "/proc/" + std::to_string(host) + "/fd";
    DIR *d = opendir(fds.c_str());
    ASSERT_NE(d, nullptr);
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string to = target(fds + "/" + e->d_name);
        EXPECT_EQ(ours.count(to), 0u) << "the host holds descriptor " << e->d_name << " (" << to << ") of its starter";
    }
    closedir(d);
    close(leaked[0]);
    close(leaked[1]);
    close(held);
}

// The host killed mid-stream: the waiting reads of every program end, this
// program sees its device removed, and it finds the new host (started again
// on demand) and its device.
TEST_F(HostServes, TheHostGoingAwayRemovesTheDevicesAndANewHostIsFound)
{
    start_host({"--devices", "2"});
    NoticeLog log;
    HDEVNOTIFY n = RegisterDeviceInterfaceNotice(&KSCATEGORY_CAPTURE, NoticeLog::routine, &log);
    ASSERT_EQ(connect(), ERROR_SUCCESS);
    // another program captures from the second device
    auto other = probe({"read", "1"});
    ASSERT_EQ(other->line_starting("frame 2").rfind("frame 2", 0), 0u) << host_log();
    Capture c;
    const std::string path = capture_filters().at(0);
    ASSERT_EQ(c.open(path), ERROR_SUCCESS);
    ASSERT_EQ(c.submit(4), ERROR_SUCCESS);
    ASSERT_NE(next_frame(c), nullptr);
    const pid_t first = host_pid();
    kill_host(SIGKILL);
    // the other program's read ends too
    EXPECT_EQ(other->line_starting("ended"), "ended " + std::to_string(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_EQ(other->wait(), 1);
    // every queued read ends; none hangs
    for (size_t left = c.pin.queued(); left > 0; --left) {
        ks::Frame *done = next_frame(c);
        ASSERT_NE(done, nullptr) << "a read hangs after the host went away";
        if (done->error != ERROR_SUCCESS) {
            EXPECT_EQ(done->error, ERROR_DEVICE_NOT_CONNECTED);
        }
    }
    EXPECT_EQ(c.pin.set_state(KSSTATE_STOP), ERROR_DEVICE_NOT_CONNECTED);
    // both devices removed
    auto seen = log.wait_for(2);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, DBT_DEVICEREMOVECOMPLETE);
    EXPECT_EQ(seen[1].first, DBT_DEVICEREMOVECOMPLETE);
    EXPECT_TRUE(upper(seen[0].second) == upper(path) || upper(seen[1].second) == upper(path));
    EXPECT_NE(upper(seen[0].second), upper(seen[1].second));
    c.pin.close_pin();
    c.filter.close();

    // the program started a new host (one device) and its device arrives again
    seen = log.wait_for(3);
    ASSERT_EQ(seen.size(), 3u) << host_log();
    EXPECT_EQ(seen[2].first, DBT_DEVICEARRIVAL);
    EXPECT_EQ(upper(seen[2].second), upper(path));
    EXPECT_TRUE(DeviceHostConnected());
    EXPECT_NE(host_pid(), first);
    Capture again;
    ASSERT_EQ(again.open(capture_filters().at(0)), ERROR_SUCCESS);
    ks::Frame frame(again.image);
    again.pin.submit(&frame);
    ks::Frame *done = next_frame(again);
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->error, ERROR_SUCCESS);
    again.pin.close_pin();
    EXPECT_TRUE(UnregisterDeviceInterfaceNotice(n));
}

// The host went away, and the program's link thread reconnects to a host
// that takes the connection but never answers the greeting (a stand-in
// socket of the test's): DeviceHostDisconnect still ends, without waiting
// for that host.
TEST_F(HostServes, DisconnectEndsWhileTheHostBeingReachedNeverAnswers)
{
    start_host();
    ASSERT_EQ(connect(false), ERROR_SUCCESS);
    kill_host(SIGKILL);
    const std::string path = orvwire::socket_path(folder);
    unlink(path.c_str());
    const int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    // the link thread reconnects and says Hello; nothing answers it
    int taken = -1;
    EXPECT_TRUE(eventually([&] {
        taken = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        return taken >= 0;
    }));
    char hello[512];
    EXPECT_TRUE(eventually([&] { return taken >= 0 && recv(taken, hello, sizeof hello, 0) > 0; }));

    std::atomic<bool> ended{false};
    std::thread disconnect([&] {
        DeviceHostDisconnect();
        ended = true;
    });
    EXPECT_TRUE(eventually([&] { return ended.load(); })) << "the disconnect waits for the greeting";
    if (taken >= 0)
        close(taken);  // lets a link thread that still waits go, so that the test ends either way
    disconnect.join();
    close(listener);
    unlink(path.c_str());
    EXPECT_FALSE(DeviceHostChosen());
}

// A stand-in host of the test's own on the runtime folder's socket: it
// takes a connection and answers the greeting, and then does nothing.
class StandInHost {
public:
    explicit StandInHost(const std::string &path) : path_(path)
    {
        unlink(path.c_str());
        listener_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        ok_ = listener_ >= 0 && bind(listener_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
              listen(listener_, 16) == 0;
    }
    ~StandInHost()
    {
        drop_waiting();
        if (listener_ >= 0)
            close(listener_);
        unlink(path_.c_str());
    }
    bool ok() const { return ok_; }
    // The next connection, greeted (its socket), or -1.
    int welcome()
    {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1)
            return -1;
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return -1;
        char hello[4096];
        orvwire::Welcome w;
        w.pid = static_cast<uint32_t>(getpid());
        if (recv(fd, hello, sizeof hello, 0) <= 0 ||
            !orvwire::send_message(fd, orvwire::encode(orvwire::HostMessage(w)))) {
            close(fd);
            return -1;
        }
        return fd;
    }
    // Closes the connections made meanwhile that nobody took (a program
    // reconnecting after the host's end).
    void drop_waiting()
    {
        for (;;) {
            const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            close(fd);
        }
    }

private:
    std::string path_;
    int listener_ = -1;
    bool ok_ = false;
};

// The program lets go of the host (DeviceHostDisconnect) just as the host
// ends its connection, again and again: the link thread clears and closes
// the socket as the host goes while the disconnect shuts it down; the
// disconnect always ends, and the program is left without a host. Also run
// under the thread sanitizer, which sees the two touch the socket.
TEST_F(HostServes, DisconnectRacingTheHostsEndEndsEveryTime)
{
    StandInHost host(orvwire::socket_path(folder));
    ASSERT_TRUE(host.ok());
    constexpr int kRounds = 200;
    for (int round = 0; round < kRounds && !HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int taken = -1;
        std::thread greeter([&] { taken = host.welcome(); });
        ASSERT_EQ(connect(false), ERROR_SUCCESS);
        greeter.join();
        ASSERT_GE(taken, 0);
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::thread ends([&] {
            ready++;
            while (!go)
                std::this_thread::yield();
            close(taken);  // the host's end
        });
        ready++;
        while (ready < 2)
            std::this_thread::yield();
        go = true;
        DeviceHostDisconnect();
        ends.join();
        EXPECT_FALSE(DeviceHostConnected());
        host.drop_waiting();
    }
    EXPECT_FALSE(DeviceHostChosen());
}

}  // namespace
}  // namespace host_test
