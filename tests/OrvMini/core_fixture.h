// The capture driver as the host runs it: libOrvMini.so loaded and given the
// simulated device, with the board settings an installation writes, and a
// program reaching it through the user-mode client of the stream class. The
// clock is virtual and moves by itself whenever every thread waits, so the
// driver's delays cost nothing.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kernel/iohost.h"
#include "kernel/user.h"
#include "ks/client.h"
#include "orvmini/custom_control.h"
#include "orvmini_context.h"
#include "sim/i2c.h"
#include "sim/ti5150.h"
#include "sim/tuner.h"
#include "sim/usb_device.h"
#include "usbcam/test.h"

namespace core_test {

constexpr ULONG kDriverTag = POOL_TAG('N', 'A', 'C', 'S');

// The values of the driver key's "Settings" (and its "Current\Decoder").
struct Board {
    ULONG product = 0x7700;  // "######"
    ULONG board_type = 0;
    ULONG power_saving = 0;
    ULONG pin_type = 0;
    ULONG video_source = 0;
    ULONG standard = 1;
    ULONG video_input = 1;
    ULONG video_output = 2;
    ULONG vbi_output = 0;
    ULONG decoder_type = 5;
    ULONG audio_type = 0;
    ULONG tuner_type = 0;
    ULONG tuner_standard = 1;
    ULONG mts_type = 0;
    ULONG auto_standard = 0;
};
// The registry file text of a board's settings (the first device's driver key).
std::string settings_text(const Board &board);
// The driver key of the first device plugged in.
extern const char *const kDriverKey;

// A program's buffer mapped for the driver: its 32-bit handle goes into an
// address field of a request block.
struct MappedBuffer {
    explicit MappedBuffer(size_t size, bool writable = true, UCHAR fill = 0xA5)
        : bytes(size, fill), handle(MapAddress32(bytes.data(), size, writable ? TRUE : FALSE))
    {
    }
    ~MappedBuffer()
    {
        if (handle != 0)
            UnmapAddress32(handle);
    }
    MappedBuffer(const MappedBuffer &) = delete;
    MappedBuffer &operator=(const MappedBuffer &) = delete;
    std::vector<UCHAR> bytes;
    ULONG handle;
};

// A custom-control block of an id, as the property pages fill one.
CustomControlBlock custom_block(ULONG id);

// A video format (KS_DATAFORMAT_VIDEOINFOHEADER) made from a pin's video range.
std::vector<UCHAR> format_from_range(const std::vector<UCHAR> &range);

// The stand-in for the still-image filter: an upper filter on the device
// stack that answers the query for its driver-to-driver interface and records
// the calls it gets through it.
struct StillFilterCalls {
    unsigned set_format = 0;
    KS_BITMAPINFOHEADER header{};
    unsigned new_frames = 0;          // frames offered
    unsigned pressed = 0;             // of them with the button down
    ULONG last_bytes = 0;             // bytes of the last frame offered
    std::vector<UCHAR> last_frame;    // its bytes
};
StillFilterCalls &still_filter_calls();
NTSTATUS still_filter_entry(PDRIVER_OBJECT driver, PUNICODE_STRING path);

class Driver : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Seeds the settings, plugs the device in (the still-image filter's
    // stand-in on top when asked, or OrvScan itself with use_orvscan) with
    // the chip model of the board's decoder type, and starts it; the start's
    // status.
    NTSTATUS plug(const Board &board = Board(), sim::Speed speed = sim::Speed::High, bool still_filter = false);
    // The device context, through the camera class library's direct-call
    // interface (query-interface to the top of the stack).
    PDUROVUZO_DEVICE_CONTEXT query_context();
    void open_filter();
    // Puts the tuner's PLL on the bus, at `address` or else at the loaded
    // profile's tuner address, reckoning with the profile's tuning
    // granularity and intermediate frequency.
    std::shared_ptr<sim::PllTuner> attach_pll(std::optional<uint8_t> address = std::nullopt);
    // The data ranges the filter's pin offers.
    std::vector<std::vector<UCHAR>> ranges(ULONG pin);
    // A video format the pin offers (its first range of that subtype and size).
    std::vector<UCHAR> video_format(ULONG pin, const GUID &subtype, LONG width, LONG height);
    // Opens the pin with the format and runs it.
    void run(ks::Pin &pin, ULONG id, const std::vector<UCHAR> &format);
    // Opens the VBI pin (pin 4) with the first of its ranges it takes (the
    // embedded VBI formats are one per standard: the current standard's);
    // false when it takes none.
    bool open_vbi_pin(ks::Pin &pin);
    ULONG pump_frames(ULONG frames) { return USBCAMD_TestPumpFrames(ctx, frames, 100000); }
    // Pumps one frame at a time until the oldest read of the pin completes
    // (at most `frames` frames); the frame, or NULL. *number is the video
    // frame number of the raw frame it was made of.
    ks::Frame *pump_until_done(ks::Pin &pin, unsigned *number = nullptr, ULONG frames = 8);
    USBCAMD_TEST_STATS stats();
    // The registry value as the driver left it (a DWORD), or -1.
    LONGLONG driver_key_dword(const char *subkey, const char *name);
    // A custom-control request (flags KSPROPERTY_TYPE_GET or _SET): the block
    // is the request and the data; the answer comes back into it. `data_size`
    // bytes of it are offered as the data buffer.
    DWORD custom(ULONG flags, CustomControlBlock *block, ULONG *returned = nullptr,
                 ULONG data_size = sizeof(CustomControlBlock));

    bool use_orvscan = false;  // plug() loads OrvScan as the upper filter
    std::unique_ptr<sim::UsbDevice> dev;
    std::shared_ptr<sim::Ti5150> chip;
    std::shared_ptr<sim::I2cChip> decoder;  // the model of the board's decoder type
    PDRIVER_OBJECT driver = nullptr;
    PDRIVER_OBJECT upper = nullptr;
    PDEVICE_OBJECT pdo = nullptr;
    PDUROVUZO_DEVICE_CONTEXT ctx = nullptr;
    ks::Filter filter;
};

}  // namespace core_test
