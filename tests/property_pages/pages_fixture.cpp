/*
 * Gives the property-page tests a simulated world to run in and small helpers to look at a dialog.
 * Boards described by the test become registry settings text, the driver is loaded, and one
 * simulated USB device per board is plugged in and started; its filter path and request log are
 * then kept in the fixture. A second path alters driver answers on their way back, so a page can
 * be shown for a board that was not started as such. Message boxes are answered at once and
 * collected for later checks.
 */
#include "pages_fixture.h"

#include "custom_page.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kernel/address32.h"
#include "kernel/registry.h"
#include "ks/client.h"
#include "sim/decoder_chip.h"
#include "orv_build_paths.h"

namespace pages_test {

namespace {

// The name goes between the quotes unescaped and the value as eight hex digits: "Board Type" with
// 4 gives "Board Type"=dword:00000004.
std::string dword_line(const char *name, ULONG value)
{
    char line[96];
    std::snprintf(line, sizeof line, "\"%s\"=dword:%08x\n", name, static_cast<unsigned>(value));
    return line;
}

// The zero-based n picks the class key, so the first board's settings go under \0000. The blank
// line at the end separates one board's block from the next.
std::string settings_text(const Board &b, size_t n)
{
    char key[160];
    std::snprintf(key, sizeof key,
                  "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Class\\"
                  "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\%04zu",
                  n);
    std::string t = std::string("[") + key + "\\Settings]\n";
    t += dword_line("######", b.product);
    t += dword_line("Board Vendor", b.vendor);
    t += dword_line("Board Type", b.type);
    t += dword_line("Power Saving", 0);
    t += dword_line("Pin Type", 0);
    t += dword_line("Video Source", 0);
    t += dword_line("Video Standard", b.standard);
    t += dword_line("Audio Input Configuration", 1);
    t += dword_line("Audio Output Configuration", 3);
    t += dword_line("Video Input Configuration", b.video_input);
    t += dword_line("Video Output Configuration", 2);
    t += dword_line("VBI Output Configuration", 0);
    t += std::string("\n[") + key + "\\Settings\\Current\\Decoder]\n";
    t += dword_line("Decoder Type", b.decoder);
    t += dword_line("Audio Type", 0);
    t += dword_line("Tuner Type", b.tuner);
    t += dword_line("Tuner TV Standard", b.standard);
    t += dword_line("Auto Standard Detection", 0);
    return t + "\n";
}

}  // namespace

// Binary mode keeps the carriage returns that the log checks compare. A file that cannot be opened
// reads as an empty string.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Rewrites an answer in place, and only a full-size get block of the custom-control set;
// everything else passes unchanged.
void apply_reported(const Reported &reported, void *data, ULONG size)
{
    if (data == nullptr || size < sizeof(CustomControlBlock))
        return;
    auto *b = static_cast<CustomControlBlock *>(data);
    if (!IsEqualGUID(&b->Property.Set, &PROPSETID_VIDCAP_CUSTOMCONTROL) || b->Property.Flags != KSPROPERTY_TYPE_GET)
        return;
    const ULONG id = b->Property.Id;
    // The identity is not in the block but in the caller's buffer, reached through a 32-bit
    // address. The id indexes both arrays, so id 2 replaces the third ULONG with the type and
    // leaves the other two.
    if (reported.identity && id <= KSPROPERTY_CUSTOMCONTROL_BOARD_TYPE) {
        PVOID area = nullptr;
        if (NT_SUCCESS(ProbeAddress32(b->ulBoardInfo, CUSTOMCONTROL_IDENTITY_BYTES, TRUE, &area))) {
            const ULONG words[3] = {reported.product, reported.vendor, reported.type};
            static_cast<ULONG *>(area)[id] = words[id];
        }
    }
    // Applied whatever the id; a negative value leaves the driver's answer alone.
    if (reported.video_input >= 0)
        b->ulVideoInputConfiguration = static_cast<ULONG>(reported.video_input);
}

// Five arguments of one type: a swapped pair still compiles. Tuner and video input keep the
// defaults of Board.
Board make_board(ULONG product, ULONG vendor, ULONG type, ULONG decoder, ULONG standard)
{
    Board b;
    b.product = product;
    b.vendor = vendor;
    b.type = type;
    b.decoder = decoder;
    b.standard = standard;
    return b;
}

Reported outside(ULONG vendor, ULONG type, LONG video_input)
{
    Reported r;
    r.identity = true;
    r.product = 0x1234;
    r.vendor = vendor;
    r.type = type;
    r.video_input = video_input;
    return r;
}

// Recognises the page among the sheet's direct children by its reset button, so the same search
// serves both hosts.
HWND custom_page(HWND sheet)
{
    for (HWND w = GetWindow(sheet, GW_CHILD); w != nullptr; w = GetWindow(w, GW_HWNDNEXT))
        if (GetDlgItem(w, IDC_RESET) != nullptr)
            return w;
    return nullptr;
}

// A control absent from the template counts as not visible, as does one whose parent is hidden.
bool visible(HWND page, int id)
{
    HWND w = GetDlgItem(page, id);
    return w != nullptr && IsWindowVisible(w);
}

std::string text(HWND page, int id)
{
    char buffer[64] = "";
    GetDlgItemText(page, id, buffer, sizeof buffer);
    return buffer;
}

// SendMessage returns only after the click is handled, so results can be checked on the next line.
void click(HWND page, int id) { SendMessage(GetDlgItem(page, id), BM_CLICK, 0, 0); }

std::vector<Shown> boxes;

// Answering OK here keeps a message box from waiting for a user in the middle of a script.
void answer_boxes(void *, const UI_DIALOG_REQUEST *request, UI_DIALOG_ANSWER *answer)
{
    boxes.push_back({request->Caption != nullptr ? request->Caption : "", request->Text != nullptr ? request->Text : ""});
    answer->Result = IDOK;
}

void Devices::SetUp()
{
    KeTestSetClockMode(KeClockAuto);
    // mkdtemp writes the final name into this array, so it must be writable.
    char pattern[] = "/tmp/orvpages.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
}

// Devices go before the driver is unloaded, and the simulated USB objects are freed only after
// both.
void Devices::TearDown()
{
    for (Device &d : devices) {
        if (d.pdo != nullptr) {
            IoHostWaitPnpIdle();
            IoHostDeleteDevice(d.pdo);
        }
    }
    if (driver != nullptr) {
        EXPECT_EQ(IoHostUnloadDriver(driver), STATUS_SUCCESS);
    }
    devices.clear();
    KeTestSetClockMode(KeClockReal);
    CmResetRegistry();
    std::filesystem::remove_all(folder);
}

void Devices::plug(const std::vector<Board> &boards)
{
    std::string text = "Windows Registry Editor Version 5.00\n\n";
    for (size_t i = 0; i < boards.size(); ++i)
        text += settings_text(boards[i], i);
    ULONG line = 0;
    // The settings must be in the registry before any device starts.
    ASSERT_EQ(CmLoadRegistryText(text.data(), text.size(), &line), STATUS_SUCCESS) << "line " << line;
    ASSERT_EQ(IoHostLoadDriverImage("OrvMini", ORVMINI_LIBRARY, &driver), STATUS_SUCCESS);
    for (size_t i = 0; i < boards.size(); ++i) {
        Device d;
        d.usb = std::make_unique<sim::UsbDevice>(sim::Speed::High);
        if (boards[i].decoder == 4) {
            auto chip = std::make_shared<sim::Orv7781>();
            // This chip takes one scene, hence the extra call; the other is handed the source
            // itself.
            chip->set_scene(sim::follow_cameras(d.usb->scenes())());
            d.decoder = chip;
        } else {
            auto chip = std::make_shared<sim::Ti5150>();
            chip->follow(sim::follow_cameras(d.usb->scenes()));
            d.decoder = chip;
        }
        d.usb->bridge().attach(d.decoder);
        // Instance ids count from 1 while the registry keys count from 0.
        const std::string id = "USB\\VID_F0A5&PID_7700\\" + std::to_string(i + 1);
        ASSERT_EQ(d.usb->plug_in(id.c_str(), &d.pdo), STATUS_SUCCESS);
        PDRIVER_OBJECT stack[1] = {driver};
        ASSERT_EQ(IoHostAddDevice(d.pdo, stack, 1), STATUS_SUCCESS);
        ASSERT_EQ(IoHostStartDevice(d.pdo), STATUS_SUCCESS) << "device " << i + 1;
        devices.push_back(std::move(d));
    }
    // The filters by their device's instance ("...#<n>#{class}").
    for (const std::string &p : ks::find_filters(KSCATEGORY_CAPTURE))
        for (size_t i = 0; i < devices.size(); ++i)
            if (p.find("#" + std::to_string(i + 1) + "#") != std::string::npos)
                devices[i].path = p;
    for (size_t i = 0; i < devices.size(); ++i)
        ASSERT_FALSE(devices[i].path.empty()) << "device " << i + 1;
    // Drops the start-up traffic, so tests see only what the pages cause.
    for (Device &d : devices)
        d.usb->clear_requests();
}

// Keeps request code 1 as (index, value) pairs in the order sent, counted from the last
// clear_requests.
std::vector<std::pair<uint16_t, uint16_t>> Devices::register_writes(size_t device) const
{
    std::vector<std::pair<uint16_t, uint16_t>> writes;
    for (const sim::RequestRecord &r : devices[device].usb->requests())
        if (r.request == 1)
            writes.emplace_back(r.index, r.value);
    return writes;
}

}  // namespace pages_test
