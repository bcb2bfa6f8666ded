// Capture devices for the property pages: the capture driver loaded as the
// host loads it, and simulated devices plugged in with the board settings of
// each case, reached the way the pages reach them. The clock is virtual and
// moves by itself whenever every thread waits.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kernel/iohost.h"
#include "orvmini/custom_control.h"
#include "sim/orv7781.h"
#include "sim/ti5150.h"
#include "sim/usb_device.h"
#include "ui/dialoghook.h"

namespace pages_test {

// What an installation writes into a device's driver key.
struct Board {
    ULONG product = 0x7700;  // "######": the family signature
    ULONG vendor = 0;        // "Board Vendor"
    ULONG type = 0;          // "Board Type"
    ULONG video_input = 1;   // "Video Input Configuration"
    ULONG tuner = 0;         // "Tuner Type"
    ULONG decoder = 5;       // "Decoder Type": 5 the TI5150, 4 the ORV7781
    ULONG standard = 1;
};

// What a device is made to report of itself in the custom-control answers
// (the driver starts only family boards of types 0 to 4 with the analog
// front end; the pages' rules for other boards are shown through this).
struct Reported {
    bool identity = false;  // the three words below replace the driver's
    ULONG product = 0, vendor = 0, type = 0;
    LONG video_input = -1;  // >= 0: replaces the video input configuration
};
// Applies what is reported to a get answer of the custom-control set.
void apply_reported(const Reported &reported, void *block, ULONG size);

struct Device {
    std::unique_ptr<sim::UsbDevice> usb;
    std::shared_ptr<sim::I2cChip> decoder;
    PDEVICE_OBJECT pdo = nullptr;
    std::string path;  // its capture filter's interface path
};

class Devices : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Plugs in one device a board (the n-th gets driver key 000n) and
    // starts them; the devices' filter paths are found.
    void plug(const std::vector<Board> &boards);
    // Bridge registers the device was asked to write, in order.
    std::vector<std::pair<uint16_t, uint16_t>> register_writes(size_t device) const;

    std::vector<Device> devices;
    PDRIVER_OBJECT driver = nullptr;
    std::string folder;  // the user folder ($XDG_CONFIG_HOME) of the test
};

// The text of a file, or "" when there is none.
std::string read_file(const std::string &path);

// A board of the family values and types the driver starts, with the
// analog front end and no tuner.
Board make_board(ULONG product, ULONG vendor, ULONG type, ULONG decoder, ULONG standard = 1);
// A device that reports itself as a board outside the family.
Reported outside(ULONG vendor, ULONG type, LONG video_input = -1);

// ---- the page as a user sees it ----
// The custom-control page among a sheet's or frame's children.
HWND custom_page(HWND sheet);
bool visible(HWND page, int id);
std::string text(HWND page, int id);
void click(HWND page, int id);
// The message boxes the pages showed (the dialog hook answers OK).
struct Shown {
    std::string caption, text;
};
extern std::vector<Shown> boxes;
void answer_boxes(void *context, const UI_DIALOG_REQUEST *request, UI_DIALOG_ANSWER *answer);

}  // namespace pages_test
