#pragma once
// A stand-in for the capture driver under OrvScan: a plain function driver on
// the simulated device that does what the capture driver does toward the
// filter. At start it takes the USB transport from the bus, selects an
// alternate setting, sets a capture window and switches capture on, then asks
// the top of its own device stack for OrvScan's interface and gives it the
// picture format. Each frame it gathers from the field generator's packets is
// woven into a progressive UYVY picture; it then reads the button bit (bridge
// register 1, bit 1 low = pressed) and offers the picture with
// ORVSTI_NewFrame. Frames come one at a time from the test (pump_frame) or
// from a system thread of the driver (start_streaming).
#include <cstdint>
#include <string>
#include <vector>

#include "kernel/wdm.h"
#include "orvsti.h"

namespace standin {

constexpr ULONG kPoolTag = POOL_TAG('S', 't', 'n', 'd');
constexpr ULONG kIoctlEcho = CTL_CODE(0x8161, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS);

struct Settings {
    uint16_t bytes_per_line = 64; // of one field line (whole macro-pixels)
    uint16_t lines = 8;           // of one field
    UCHAR alternate = 5;          // alternate setting of the video interface
};
// Applies to devices started afterwards.
void configure(const Settings &settings);

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path);

struct Frame {
    bool gathered = false;      // a whole frame came from the device
    unsigned number = 0;        // its frame number (low byte of the field header)
    ULONG bytes = 0;            // bytes of the woven picture
    bool button_known = false;  // the button register could be read
    bool pressed = false;
    bool offered = false;       // ORVSTI_NewFrame was called
};

// A synchronous query-interface request to `target`, as the capture driver
// sends it (initial status STATUS_NOT_SUPPORTED).
NTSTATUS query_interface(PDEVICE_OBJECT target, const GUID *type, PINTERFACE record, USHORT size, USHORT version);
// A GUID as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" ("{null}" for none).
std::string guid_text(const GUID *g);

// The function device of a started stack (the device above the bus's).
PDEVICE_OBJECT function_device(PDEVICE_OBJECT pdo);
// One frame: gather, weave, read the button, offer to the filter.
Frame pump_frame(PDEVICE_OBJECT fdo);
// The same on a system thread until stop_streaming or removal. The thread
// waits `pause_ms` after each frame (0: none).
NTSTATUS start_streaming(PDEVICE_OBJECT fdo, ULONG pause_ms = 0);
void stop_streaming(PDEVICE_OBJECT fdo);
uint64_t frames_offered(PDEVICE_OBJECT fdo);
// Frames offered by every device so far (readable after a device is gone).
uint64_t frames_offered_total();
// The driver's copy of OrvScan's interface (Version 0: none found).
ORVSTI_INTERFACE_S still_interface(PDEVICE_OBJECT fdo);
// The picture of the last frame (bytes of the woven picture).
std::vector<uint8_t> last_picture(PDEVICE_OBJECT fdo);
// The format handed to ORVSTI_SetFormat at start.
KS_BITMAPINFOHEADER format(PDEVICE_OBJECT fdo);

// What the driver saw, in order: "start", "query-interface {GUID} 0xSTATUS"
// (the status the request carried when it arrived), "surprise", "remove",
// "power D<n>".
std::vector<std::string> take_log();

} // namespace standin
