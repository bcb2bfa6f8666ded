/*
 * Connects the tests to the simulated kernel from both sides: it loads the drivers and builds the
 * device stack, and it also acts as a user program that finds, opens, reads and controls the
 * filter's interface. The fixture's SetUp takes pool baselines, plugs in a device and starts the
 * stack; its picture and control helpers then open the first listed interface path afresh for each
 * call. A Watcher hands two events to the filter and counts their signals on its own thread until
 * a third event stops it. TearDown takes things down in reverse and compares the pool counts with
 * the baselines.
 */
#include "still_fixture.h"

#include <cctype>
#include <cstring>
#include <mutex>
#include <thread>
#include "orv_build_paths.h"

namespace orvscan_test {

namespace {

constexpr ULONG kDeviceTag = POOL_TAG('D', 'e', 'v', 'o');

std::string upper(std::string s)
{
    // The cast to unsigned char matters: toupper is undefined for negative values, which a plain
    // char can hold.
    for (auto &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Decodes the identification pattern of a woven UYVY picture: true when every
// macro-pixel names its own line and column and frame `frame` (& 31).
::testing::AssertionResult picture_is_frame(const std::vector<uint8_t> &picture, uint32_t bytes_per_line,
                                            uint32_t lines, unsigned frame)
{
    // Two fields of `lines` lines make one picture, so 64 bytes by 8 lines gives 64 * 2 * 8 = 1024
    // bytes. The check also keeps the indexing below inside the vector, and a failed read, which
    // arrives empty, ends here.
    if (picture.size() != size_t(bytes_per_line) * 2 * lines)
        return ::testing::AssertionFailure() << "picture of " << picture.size() << " bytes";
    for (uint32_t line = 0; line < 2 * lines; ++line) {
        for (uint32_t m = 0; m < bytes_per_line / 4; ++m) {
            sim::IdentCode c = sim::decode_ident(&picture[size_t(line) * bytes_per_line + 4 * m], sim::ByteOrder::UYVY);
            if (c.frame_line != line || c.column != m || c.frame != (frame & 31))
                return ::testing::AssertionFailure()
                       << "line " << line << " macro-pixel " << m << " holds line " << c.frame_line << " column "
                       << c.column << " of frame " << c.frame << ", expected frame " << (frame & 31);
        }
    }
    return ::testing::AssertionSuccess();
}

} // namespace

NTSTATUS load_orvscan(PDRIVER_OBJECT *driver) { return IoHostLoadDriverImage("OrvScan", ORVSCAN_LIBRARY, driver); }

NTSTATUS add_capture_stack(PDEVICE_OBJECT pdo, PDRIVER_OBJECT capture_driver, PDRIVER_OBJECT orvscan)
{
    // Listed from the bottom up: the capture driver's device has to be attached before OrvScan's
    // can sit above it.
    PDRIVER_OBJECT stack[2] = {capture_driver, orvscan};
    return IoHostAddDevice(pdo, stack, 2);
}

std::vector<std::string> still_paths()
{
    std::vector<std::string> paths;
    HDEVINFO set = SetupDiGetClassDevsA(&GUID_DEVINTERFACE_STILL_FILTER, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return paths;
    for (DWORD i = 0;; ++i) {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_STILL_FILTER, i, &data))
            break;
        DWORD need = 0;
        // Called without a buffer just to learn the size in `need`; its failure is expected. The
        // second call fills the buffer, whose cbSize must be that of the fixed structure, not of
        // the whole buffer.
        SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &need, nullptr);
        std::vector<char> buffer(need);
        auto *detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (SetupDiGetDeviceInterfaceDetailA(set, &data, detail, need, nullptr, nullptr))
            paths.emplace_back(detail->DevicePath);
    }
    SetupDiDestroyDeviceInfoList(set);
    return paths;
}

HANDLE open_still(const std::string &path, bool overlapped)
{
    std::string name = path + "\\Global";
    return CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
}

NTSTATUS remove_suddenly(Removal removal, PDEVICE_OBJECT pdo, sim::UsbDevice &dev)
{
    switch (removal) {
    case Removal::SurpriseRemove:
        return IoHostSurpriseRemoveDevice(pdo);
    case Removal::LeaveBus:
        // Only the simulated device is told here, so the success status says nothing about how the
        // stack reacted.
        dev.surprise_remove();
        return STATUS_SUCCESS;
    default:
        return STATUS_INVALID_PARAMETER;  // an orderly removal is the caller's
    }
}

void wait_for(const std::function<bool()> &condition)
{
    // There is no time limit, so a condition that never comes true hangs the test.
    while (!condition())
        std::this_thread::yield();
}

LONG extra_event_references(HANDLE event, LONG handles)
{
    PVOID object = nullptr;
    if (!NT_SUCCESS(ObReferenceObjectByHandle(event, 0, *ExEventObjectType, UserMode, &object, nullptr)))
        return -1;
    // Takes off the reference obtained just above and one per open handle: a count of 3 with one
    // handle leaves 1 held elsewhere.
    LONG n = ObTestReferenceCount(object) - 1 - handles;
    ObDereferenceObject(object);
    return n;
}

NTSTATUS query_top(PDEVICE_OBJECT pdo, const GUID *type, PINTERFACE record, USHORT size, USHORT version)
{
    // The reference keeps the top device object alive during the request and must be dropped
    // afterwards.
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pdo);
    NTSTATUS s = standin::query_interface(top, type, record, size, version);
    ObDereferenceObject(top);
    return s;
}

// ---- Watcher ----

Watcher::Watcher(std::string path) : path_(std::move(path)) {}

Watcher::~Watcher() { stop(); }

// On failure, whatever was already created stays in the members until stop() or the destructor
// releases it.
DWORD Watcher::start(DWORD ioctl)
{
    button_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    snapshot_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // Manual-reset, unlike the other two: once set it stays set, so a removal announced before the
    // thread exists still ends it.
    stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (button_ == nullptr || snapshot_ == nullptr || stop_ == nullptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    // Registered before the device is opened, so a removal during the remaining steps is still
    // noticed.
    notice_ = RegisterDeviceInterfaceNotice(&GUID_DEVINTERFACE_STILL_FILTER, on_notice, this);
    if (notice_ == nullptr)
        return ERROR_GEN_FAILURE;
    HANDLE device = open_still(path_);
    if (device == INVALID_HANDLE_VALUE)
        return GetLastError();
    STILL_EVENT_HANDLES handles{handle32(button_), handle32(snapshot_)};
    DWORD returned = 0;
    BOOL ok = DeviceIoControl(device, ioctl, &handles, sizeof handles, nullptr, 0, &returned, nullptr);
    // Read before CloseHandle, which may overwrite the last error.
    DWORD error = ok ? 0 : GetLastError();
    // the filter keeps its own references to the events
    CloseHandle(device);
    if (!ok)
        return error;
    thread_ = CreateThread(nullptr, 2048, thread_main, this, 0, nullptr);
    return thread_ != nullptr ? 0 : GetLastError();
}

DWORD Watcher::thread_main(LPVOID self)
{
    auto *w = static_cast<Watcher *>(self);
    // The order is a priority: with several events signalled, the wait reports the lowest index,
    // so pending button and snapshot signals are counted before the stop is seen. Signals set
    // twice before the thread wakes count once, as these events are auto-reset.
    const HANDLE events[3] = {w->button_, w->snapshot_, w->stop_};
    for (;;) {
        DWORD r = WaitForMultipleObjects(3, events, FALSE, INFINITE);
        if (r == WAIT_OBJECT_0)
            w->buttons_++;
        else if (r == WAIT_OBJECT_0 + 1)
            w->snapshots_++;
        else
            return 0;
    }
}

void Watcher::on_notice(PVOID context, DWORD event, const DEV_BROADCAST_DEVICEINTERFACE_A *broadcast)
{
    auto *w = static_cast<Watcher *>(context);
    if (event == DBT_DEVICEREMOVECOMPLETE && upper(broadcast->dbcc_name) == upper(w->path_)) {
        // Set before the stop event, so removal_seen() is already true when the thread ends
        // because of this notice.
        w->removed_ = true;
        SetEvent(w->stop_);
    }
}

namespace {
// The dispatcher object behind a program's event, referenced for the call.
template <typename F> auto with_event_object(HANDLE event, F f)
{
    PVOID object = nullptr;
    EXPECT_EQ(ObReferenceObjectByHandle(event, 0, *ExEventObjectType, UserMode, &object, nullptr), STATUS_SUCCESS);
    auto result = f(object);
    ObDereferenceObject(object);
    return result;
}
} // namespace

void Watcher::wait_until_waiting()
{
    // The thread waits on all three events at once, so one waiter on the button event shows that
    // it has reached its wait.
    with_event_object(button_, [](PVOID object) {
        KeTestWaitForWaiters(object, 1);
        return 0;
    });
}

bool Watcher::waiting() const
{
    return with_event_object(button_, [](PVOID object) { return KeTestWaiterCount(object) == 1; });
}

bool Watcher::wait_ended()
{
    return thread_ == nullptr || WaitForSingleObject(thread_, INFINITE) == WAIT_OBJECT_0;
}

void Watcher::stop()
{
    // The notice goes first, since its callback sets stop_; then the thread is joined, since it
    // waits on the events closed last. Cleared members make a second call harmless.
    if (notice_ != nullptr) {
        UnregisterDeviceInterfaceNotice(notice_);
        notice_ = nullptr;
    }
    if (thread_ != nullptr) {
        SetEvent(stop_);
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        thread_ = nullptr;
    }
    for (HANDLE *h : {&button_, &snapshot_, &stop_}) {
        if (*h != nullptr)
            CloseHandle(*h);
        *h = nullptr;
    }
}

// ---- StillStack ----

void StillStack::SetUp()
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CmResetRegistry();
    standin::take_log();
    // Baselines are taken before the device and drivers exist, so TearDown measures this test's
    // allocations alone.
    before_picture = ExTestPoolStats(kPictureTag).Outstanding;
    before_standin = ExTestPoolStats(standin::kPoolTag).Outstanding;
    before_devices = ExTestPoolStats(kDeviceTag).Outstanding;
    dev = std::make_unique<sim::UsbDevice>(sim::Speed::High);
    dev->generator().set_timing(sim::FieldGenerator::Timing::BusRate);
    dev->scenes().set_all_content(sim::Content::Ident);
    ASSERT_EQ(IoHostLoadDriver("OrvStandin", standin::DriverEntry, &capture), STATUS_SUCCESS);
    ASSERT_EQ(load_orvscan(&scan), STATUS_SUCCESS);
    ASSERT_EQ(dev->plug_in("USB\\VID_F0A5&PID_7700\\1", &pdo), STATUS_SUCCESS);
    if (start_in_setup)
        build_and_start();
}

void StillStack::build_and_start()
{
    // Must precede the start, because the settings apply only to devices started afterwards.
    standin::configure(settings);
    ASSERT_EQ(add_capture_stack(pdo, capture, scan), STATUS_SUCCESS);
    ASSERT_EQ(IoHostStartDevice(pdo), STATUS_SUCCESS);
    IoHostWaitForNotices();
}

void StillStack::TearDown()
{
    IoHostWaitPnpIdle();
    // The device is deleted only when no program handle is open on it.
    if (pdo != nullptr && IoHostOpenHandleCount(pdo) == 0) {
        EXPECT_EQ(IoHostDeleteDevice(pdo), STATUS_SUCCESS);
    }
    IoHostWaitForNotices();
    if (scan != nullptr) {
        // Drivers are unloaded after the device stack, the filter before the capture driver
        // beneath it.
        EXPECT_EQ(IoHostUnloadDriver(scan), STATUS_SUCCESS);
    }
    if (capture != nullptr) {
        EXPECT_EQ(IoHostUnloadDriver(capture), STATUS_SUCCESS);
    }
    dev.reset();
    ExTestClearPoolFaults();
    EXPECT_EQ(ExTestPoolStats(kPictureTag).Outstanding, before_picture);
    EXPECT_EQ(ExTestPoolStats(standin::kPoolTag).Outstanding, before_standin);
    EXPECT_EQ(ExTestPoolStats(kDeviceTag).Outstanding, before_devices);
}

std::string StillStack::path()
{
    auto paths = still_paths();
    return paths.empty() ? std::string() : paths.front();
}

standin::Frame StillStack::pump() { return standin::pump_frame(fdo()); }

std::vector<uint8_t> StillStack::read_picture(size_t length, DWORD *error)
{
    if (length == 0)
        length = size_t(settings.bytes_per_line) * 2 * settings.lines;
    std::vector<uint8_t> out(length, 0xEE);
    HANDLE h = open_still(path());
    if (h == INVALID_HANDLE_VALUE) {
        if (error != nullptr)
            *error = GetLastError();
        return {};
    }
    DWORD got = 0;
    BOOL ok = ReadFile(h, out.data(), static_cast<DWORD>(out.size()), &got, nullptr);
    // Saved before the handle is closed, for the same reason as in Watcher::start.
    if (error != nullptr)
        *error = ok ? 0 : GetLastError();
    CloseHandle(h);
    if (!ok)
        return {};
    // A short read shrinks the result, so held_picture_is reports it as a wrong size.
    out.resize(got);
    return out;
}

::testing::AssertionResult StillStack::held_picture_is(unsigned frame)
{
    return picture_is_frame(read_picture(), settings.bytes_per_line, settings.lines, frame);
}

DWORD StillStack::control(DWORD code, const void *in, DWORD in_size, void *out, DWORD out_size, DWORD *returned)
{
    HANDLE h = open_still(path());
    // With no interface present, path() is empty and the open fails here; `returned` is then left
    // untouched.
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError();
    DWORD got = 0;
    BOOL ok = DeviceIoControl(h, code, const_cast<void *>(in), in_size, out, out_size, &got, nullptr);
    DWORD error = ok ? 0 : GetLastError();
    CloseHandle(h);
    if (returned != nullptr)
        *returned = got;
    return error;
}

} // namespace orvscan_test
