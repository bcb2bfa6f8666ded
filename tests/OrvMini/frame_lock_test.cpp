// The raw-frame callback holds the settings' lock only while it takes the
// settings, never while it writes the picture: a settings load or a
// standard change (the watchdog thread's) would otherwise spin for as long
// as a frame takes to convert. And the picture is made from that copy alone:
// the settings written meanwhile under the lock are not read again (cases
// run with the thread sanitizer, label tsan). Called directly on a device
// context set up by the test.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frontend/decoder.h"
#include "frontend/settings.h"
#include "orvmini_core.h"
#include "orvpipe.h"

namespace {

// What the handler saw at the first write into the watched buffer.
struct Watch {
    PUCHAR begin = nullptr;
    size_t size = 0;
    const KSPIN_LOCK *lock = nullptr;
    volatile sig_atomic_t written = 0;
    volatile sig_atomic_t lock_held = 0;
};
Watch g_watch;
struct sigaction g_previous;

void on_fault(int signal, siginfo_t *info, void *)
{
    auto *at = static_cast<PUCHAR>(info->si_addr);
    if (at < g_watch.begin || at >= g_watch.begin + g_watch.size) {
        // Not the watched buffer: the fault is a real one.
        sigaction(signal, &g_previous, nullptr);
        return;
    }
    g_watch.lock_held =
        std::atomic_ref<KSPIN_LOCK>(*const_cast<KSPIN_LOCK *>(g_watch.lock)).load(std::memory_order_relaxed) != 0;
    g_watch.written = 1;
    mprotect(g_watch.begin, g_watch.size, PROT_READ | PROT_WRITE);
}

// An output buffer the first write into stops at.
class WatchedBuffer {
public:
    WatchedBuffer(size_t bytes, const KSPIN_LOCK *lock)
    {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        size_ = (bytes + page - 1) / page * page;
        void *p = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        begin_ = p == MAP_FAILED ? nullptr : static_cast<PUCHAR>(p);
        g_watch = Watch{};
        g_watch.begin = begin_;
        g_watch.size = size_;
        g_watch.lock = lock;
        struct sigaction a {};
        a.sa_sigaction = on_fault;
        a.sa_flags = SA_SIGINFO;
        sigemptyset(&a.sa_mask);
        sigaction(SIGSEGV, &a, &g_previous);
    }
    ~WatchedBuffer()
    {
        sigaction(SIGSEGV, &g_previous, nullptr);
        if (begin_ != nullptr)
            munmap(begin_, size_);
        g_watch = Watch{};
    }
    WatchedBuffer(const WatchedBuffer &) = delete;
    WatchedBuffer &operator=(const WatchedBuffer &) = delete;
    PUCHAR data() const { return begin_; }

private:
    PUCHAR begin_ = nullptr;
    size_t size_ = 0;
};

// A device of the family streaming YUY2 pictures of a 625-line standard in
// one of the frame paths, on a high-speed bus or a full-speed one; the
// device is gone for the front end, so that what the front end would send
// it goes nowhere.
struct Stream {
    const char *name;
    ULONG output_configuration;
    bool high_speed;
    LONG width, height;
};

class Device {
public:
    explicit Device(const Stream &k)
    {
        c->VDC.Setting.ulProductID = 0x7700;
        c->VDC.Setting.ulVideoOutputConfiguration = k.output_configuration;
        c->VDC.Setting.ulVideoStandard = VIDEO_STANDARD_PAL_B;
        c->VDC.PinAssign = PIN_ASSIGN_S{0, 1, 2, 3, 4, 5};
        c->bIsHighSpeed = k.high_speed ? 1 : 0;
        c->nDebugStretch = 1;
        c->CurrentProperty.Format = USBCAMD_FORMAT{KS_FOURCC_YUY2, k.width, k.height};
        c->bIsDeviceSurpriseRemoval = 1;
        FrontEnd_InitializeContext(c.get());
        SwScaler_SetRawFormat(c.get());
        if (!k.high_speed) {
            // the decoder's scaler sends a field of three quarters the width
            c->ulCurWidth = static_cast<ULONG>(k.width * 3 / 4);
            c->ulCurHeight = static_cast<ULONG>(k.height / 2);
        }
        for (int i = 0; i < 4; ++i)
            c->pFrameWEAVE[i] = fields[i].data();
        c->pFrameTmp = work.data();
        c->ppl = ppl_init();
    }
    ~Device() { ppl_free(static_cast<ppl_context *>(c->ppl)); }
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    // The picture of one raw frame of the size of a 625-line frame.
    ULONG picture(PUCHAR out, ULONG size)
    {
        ULONG bytes = 0;
        EXPECT_EQ(CamProcessRawVideoFrameEx(nullptr, c.get(), nullptr, out, size, raw.data(),
                                            static_cast<ULONG>(raw.size()), 0, &bytes, static_cast<ULONG>(raw.size()),
                                            0),
                  STATUS_SUCCESS);
        return bytes;
    }

    std::unique_ptr<DUROVUZO_DEVICE_CONTEXT> c{new DUROVUZO_DEVICE_CONTEXT{}};

private:
    std::vector<std::vector<UCHAR>> fields{4, std::vector<UCHAR>(ORVMINI_FIELD_BUFFER_SIZE)};
    std::vector<UCHAR> work = std::vector<UCHAR>(ORVMINI_WORK_BUFFER_SIZE);
    std::vector<UCHAR> raw = std::vector<UCHAR>(8 + 1440 * 576, 0x80);
};

const Stream kStreams[] = {
    {"progressive", 1, true, 720, 576},  {"interlaced", 2, true, 720, 576},     {"stretch", 3, true, 720, 576},
    {"progressive, full speed", 1, false, 160, 120}, {"interlaced, full speed", 2, false, 160, 120},
};

TEST(FrameLock, ThePictureIsWrittenWithTheSettingsLockFree)
{
    for (const Stream &k : kStreams) {
        SCOPED_TRACE(k.name);
        Device d(k);
        const ULONG size = static_cast<ULONG>(k.width * k.height * 2);
        ULONG bytes = 0;
        {
            WatchedBuffer out(size, &d.c->SettingsLock);
            ASSERT_NE(out.data(), nullptr);
            bytes = d.picture(out.data(), size);
            EXPECT_TRUE(g_watch.written) << "no picture was written";
            EXPECT_FALSE(g_watch.lock_held) << "the picture was written with the settings' lock held";
        }
        EXPECT_EQ(bytes, size);
    }
}

// Pictures made on a thread of their own, as the class library's pump
// thread makes them, while this one puts settings in effect under the
// settings' lock as the loads, the standard changes, the flips and the
// format choices do: the standard, the line corrections, the flips, the
// VBI switch, the raw format and the tuning words, each set again to what it
// holds. Under the thread sanitizer a mode routine that read one of them
// from the device context rather than from the copy taken with the lock is
// a reported race.
TEST(FrameLock, ThePictureIsMadeFromTheSettingsTakenWithTheLock)
{
    for (const Stream &k : kStreams) {
        SCOPED_TRACE(k.name);
        Device d(k);
        PDUROVUZO_DEVICE_CONTEXT c = d.c.get();
        const ULONG size = static_cast<ULONG>(k.width * k.height * 2);
        std::atomic<unsigned> made{0};
        std::atomic<bool> stop{false};
        std::thread pump([&] {
            std::vector<UCHAR> out(size);
            while (!stop)
                if (d.picture(out.data(), size) == size)
                    made++;
        });
        const ULONG standard = c->VDC.Setting.ulVideoStandard;
        for (unsigned round = 0; (made < 8 || round < 64) && round < 1000000; ++round) {
            Settings_SetVideoStandard(c, standard);
            Settings_SetLineFixes(c, 0, 0);
            SwScaler_SetRawFormat(c);
            VBI_SetEnable(c, 0);
            orvmini::SettingsHold hold(c);
            c->VDC.Setting.ulVideoOutputConfiguration = k.output_configuration;
            c->VDC.Decoder.Setting.ulFlipHorizontal = 0;
            c->VDC.Decoder.Setting.ulFlipVertical = 0;
            c->nDebugStretch = 1;
            c->nDebugSwap = 0;
        }
        stop = true;
        pump.join();
        EXPECT_GE(made, 8u);
    }
}

}  // namespace
