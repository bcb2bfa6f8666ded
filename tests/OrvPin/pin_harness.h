// The class-library harness of the pin library: a stand-in capture driver
// registers with the camera class library on the simulated device, with the
// capture driver's device context (DUROVUZO_DEVICE_CONTEXT) whose pin
// assignment, standard, VBI settings and caption and teletext rings the test
// sets, and streams in the capture driver's places: 0 capture, 1 still,
// 2 preview, 3 analog video in, 4 VBI. The class library loads the pin
// library from beside itself and gives it the analog and VBI pins; a program
// reaches them through the user-mode client of the stream class.
//
// The capture pin carries 720-wide fields with the raw VBI lines on top
// (lines 15 to 21, or 6 to 22 of 625-line signals) when the VBI output is raw
// or embedded. The clock is virtual and moves only when the test advances it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kernel/iohost.h"
#include "ks/client.h"
#include "orvmini_context.h"
#include "sim/usb_device.h"
#include "usbcam/records.h"
#include "usbcam/test.h"

namespace pin_test {

constexpr ULONG kCapturePin = 0, kStillPin = 1, kPreviewPin = 2, kAnalogPin = 3, kVbiPin = 4;
constexpr LONGLONG kInterval525 = 166834, kInterval625 = 200000;  // a field, 100 ns

// What the capture driver's settings say.
struct Settings {
    ULONG standard = VIDEO_STANDARD_NTSC_M;  // "Video Standard"
    ULONG vbi_output = 0;                     // "VBI Output Configuration": 0 sliced, 1 raw, 2 embedded
    ULONG after_video = 0;                    // nDoVbiAfterVideo
};

// The VBI lines at the top of each field when the VBI output is raw.
struct RawGeometry {
    unsigned first, last, picture_lines;
    unsigned vbi_lines() const { return last - first + 1; }
    ULONG frame_bytes() const { return 8 + 2 * (vbi_lines() + picture_lines) * 1440; }
};
RawGeometry raw_geometry(ULONG standard);

// One simulated device with the stand-in started on it and its filter open.
class Device {
public:
    Device(PDRIVER_OBJECT driver, unsigned index, const Settings &setup);
    ~Device();
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    // Changes the settings (before the pins open).
    void configure(const Settings &setup);
    // The VBI format the pin opens with: the range of the setup's standard
    // and VBI output, as the capture driver chose it.
    std::vector<UCHAR> vbi_format() const;
    DWORD open_vbi(ks::Pin &pin) { return pin.open(filter, kVbiPin, vbi_format()); }
    DWORD open_analog(ks::Pin &pin);
    // The capture pin running, fields with the raw VBI lines of the standard on top.
    void run_video(ks::Pin &pin);
    ULONG pump_frames(ULONG frames) { return USBCAMD_TestPumpFrames(ctx, frames, 1000000); }
    PUSBCAMD_CHANNEL_EXTENSION channel(ULONG stream) const { return ext->ChannelExtension[stream]; }

    // The capture driver's rings, written as its slicer writes them.
    void store_caption(ULONG field, UCHAR first, UCHAR second);
    void store_teletext(ULONG field, ULONG line, const UCHAR *packet);

    std::unique_ptr<sim::UsbDevice> sim;
    PDEVICE_OBJECT pdo = nullptr;
    PDUROVUZO_DEVICE_CONTEXT ctx = nullptr;
    PUSBCAMD_DEVICE_EXTENSION ext = nullptr;
    ks::Filter filter;
    Settings setup;
};

// Frames of a VBI pin, queued and collected. The frames outlive the pin's
// hold on them: the pin is closed first.
struct Reads {
    explicit Reads(ks::Pin &stream) : pin(stream) {}
    ~Reads() { pin.close_pin(); }
    Reads(const Reads &) = delete;
    Reads &operator=(const Reads &) = delete;
    // Queues `count` reads of `size` bytes.
    void submit(unsigned count, ULONG size);
    // The reads completed so far, oldest first.
    std::vector<ks::Frame *> collect();
    ks::Pin &pin;
    std::vector<std::unique_ptr<ks::Frame>> frames;
};

class PinHarness : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Plugs in another device with the stand-in on it.
    Device &plug(const Settings &setup = Settings());
    // Moves the virtual clock on by `intervals` of the standard's field period.
    void advance(double intervals, LONGLONG interval = kInterval525);

    PDRIVER_OBJECT driver = nullptr;
    std::vector<std::unique_ptr<Device>> devices;
};

}  // namespace pin_test
