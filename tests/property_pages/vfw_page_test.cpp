// The custom-control page in the Video-for-Windows source dialog: the mapper's
// stand-in loads OrvVfw, and every request reaches the simulated device
// through the mapper's device-I/O callback.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "custom_page.h"
#include "orvvfw.h"
#include "media/vfwmapper.h"
#include "pages_fixture.h"
#include "ui/dialoghook.h"
#include "ui/test.h"
#include "orv_build_paths.h"

namespace pages_test {
namespace {

std::vector<std::function<void(HWND)>> scripts;  // one a modal loop, outermost first
size_t depth = 0;

void RunScript(void *, HWND sheet)
{
    const size_t at = depth++;
    if (at < scripts.size() && scripts[at])
        scripts[at](sheet);
    --depth;
}






class VfwPage : public Devices {
protected:
    void SetUp() override
    {
        Devices::SetUp();
        UiTestSetModalHook(RunScript, nullptr);
        UiSetDialogHook(answer_boxes, nullptr);
        boxes.clear();
        scripts.clear();
    }
    void TearDown() override
    {
        for (VFW_MAPPER *m : mappers)
            VfwMapperClose(m);
        mappers.clear();
        UiTestSetModalHook(nullptr, nullptr);
        UiSetDialogHook(nullptr, nullptr);
        scripts.clear();
        Devices::TearDown();
    }
    VFW_MAPPER *Open(size_t device, const Reported *reported = nullptr)
    {
        char error[256] = "";
        VFW_MAPPER *m = VfwMapperOpen(devices[device].path.c_str(), ORVVFW_LIBRARY, error, sizeof error);
        EXPECT_NE(m, nullptr) << error;
        if (m != nullptr)
            mappers.push_back(m);
        if (m != nullptr && reported != nullptr) {
            reports.push_back(std::make_unique<Reported>(*reported));
            VfwMapperTestSetFilter(m, Report, reports.back().get());
        }
        return m;
    }
    // Runs the source dialog; the script runs on the custom-control page
    // once it is the active page, then the dialog is cancelled.
    // (A sheet built beforehand with VfwMapperBuildSheet runs as built.)
    void Run(VFW_MAPPER *m, const std::function<void(HWND)> &on_page, bool built = false)
    {
        scripts.resize(1);
        scripts[0] = [on_page](HWND sheet) {
            // The mapper's video source page comes first; the camera
            // control page is hidden.
            ASSERT_TRUE(SendMessage(sheet, PSM_SETCURSEL, 0, 1));
            HWND page = custom_page(sheet);
            ASSERT_NE(page, nullptr);
            on_page(page);
            UiTestKey(VK_ESCAPE);
        };
        EXPECT_EQ(built ? VfwMapperRunSheet(m, nullptr) : VfwMapperSourceDialog(m, nullptr), 0);
    }
    static void Report(void *context, DWORD, LPVOID out, DWORD size, BOOL *)
    {
        apply_reported(*static_cast<Reported *>(context), out, size);
    }
    std::vector<VFW_MAPPER *> mappers;
    std::vector<std::unique_ptr<Reported>> reports;
};



// ---- commands ----

// Two sheets open at once on two devices that differ: each page's requests
// reach its own device, whichever page was made last.
TEST_F(VfwPage, TwoSheetsOnTwoDevicesEachReachTheirOwnDevice)
{
    plug({make_board(0x7700, 1, 0, 5), make_board(0x7701, 0, 4, 4)});
    const Reported reported = outside(0, 4);
    VFW_MAPPER *a = Open(0);
    VFW_MAPPER *b = Open(1, &reported);
    ASSERT_TRUE(a != nullptr && b != nullptr);
    VfwMapperBuildSheet(a);
    VfwMapperBuildSheet(b);  // the page made last
    for (Device &d : devices)
        d.usb->clear_requests();
    Run(a, [&](HWND page_a) {
        EXPECT_EQ(GetDlgItem(page_a, IDC_REG_NUMBER), nullptr) << "the family device's template";
        click(page_a, 1002);  // PAL
    }, true);
    Run(b, [&](HWND page_b) {
        EXPECT_NE(GetDlgItem(page_b, IDC_REG_NUMBER), nullptr) << "the engineering template";
        SetDlgItemText(page_b, IDC_REG_NUMBER, "1a");
        SetDlgItemText(page_b, IDC_REG_VALUE, "0x55");
        click(page_b, IDC_REG_WRITE);
        EXPECT_EQ(text(page_b, IDC_REG_NUMBER), "0x1a");
        EXPECT_EQ(text(page_b, IDC_REG_VALUE), "0x55");
    }, true);
    EXPECT_TRUE(boxes.empty()) << boxes.front().text;
    EXPECT_EQ(register_writes(1), (std::vector<std::pair<uint16_t, uint16_t>>{{0x1A, 0x55}}));
    const auto writes_a = register_writes(0);
    EXPECT_FALSE(writes_a.empty()) << "the standard switch reached the first device";
    for (const auto &w : writes_a)
        EXPECT_FALSE(w.first == 0x1A && w.second == 0x55);
}

// The bridge, decoder and AC'97 commands of the engineering page, the VBI
// box and the register log in the user's folder.
TEST_F(VfwPage, EngineeringCommandsReachTheDevice)
{
    plug({make_board(0x7700, 0, 0, 5)});
    const Reported reported = outside(0, 0);
    VFW_MAPPER *m = Open(0, &reported);
    ASSERT_NE(m, nullptr);
    devices[0].decoder->set_reg(0x07, 0x3C);
    Run(m, [&](HWND page) {
        SetDlgItemText(page, IDC_REG_NUMBER, "0x1A");
        click(page, IDC_REG_READ);
        EXPECT_EQ(text(page, IDC_REG_VALUE), "0x" + [&] {
            char v[8];
            std::snprintf(v, sizeof v, "%x", devices[0].usb->bridge().reg(0x1A));
            return std::string(v);
        }());
        // The bound decoder (device -1): read, then write 1FF as the byte FF.
        SetDlgItemText(page, IDC_I2C_SUBADDRESS, "7");
        click(page, IDC_I2C_READ);
        EXPECT_EQ(text(page, IDC_I2C_VALUE), "0x3c");
        SetDlgItemText(page, IDC_I2C_VALUE, "1FF");
        click(page, IDC_I2C_WRITE);
        EXPECT_EQ(text(page, IDC_I2C_VALUE), "0xff");
        // AC'97 mode: the codec's register 0x02.
        click(page, IDC_AC97_MODE);
        SetDlgItemText(page, IDC_I2C_SUBADDRESS, "2");
        SetDlgItemText(page, IDC_I2C_VALUE, "0x0808");
        click(page, IDC_I2C_WRITE);
        click(page, IDC_REG_DUMP);
    });
    EXPECT_EQ(devices[0].decoder->reg(0x07), 0xFF);
    EXPECT_EQ(devices[0].usb->bridge().ac97_reg(0x02), 0x0808);
    EXPECT_TRUE(boxes.empty()) << "OrvVfw shows no completion message";
    const std::string log = read_file(folder + "/orvane/Orvane.log");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), CUSTOM_PAGE_DUMP_REGISTERS);
    char line[32];
    std::snprintf(line, sizeof line, "0x01A: 0x%X\r\n", devices[0].usb->bridge().reg(0x1A));
    EXPECT_NE(log.find(line), std::string::npos) << log.substr(0, 200);
    EXPECT_EQ(log.rfind("0x000: ", 0), 0u);
    EXPECT_NE(log.find("\r\n0x50B: 0x"), std::string::npos);
}

// ---- the extension's requests through the mapper's four ways of answering ----

struct IoCase {
    const char *name;
    VFW_MAPPER_IO_MODE mode;
    DWORD delay;
    LONG result;
    DWORD waited;  // ms of the one clock the request took
};

class VfwIo : public VfwPage, public ::testing::WithParamInterface<IoCase> {};

TEST_P(VfwIo, TheRequestEndsAsTheMapperAnswers)
{
    const IoCase &c = GetParam();
    plug({make_board(0x7700, 0, 0, 5)});
    VFW_MAPPER *m = Open(0);
    ASSERT_NE(m, nullptr);
    VfwExtensionPage page{};
    page.DeviceIo = VfwMapperTestCallback(m, &page.Lparam);
    VfwMapperTestSetIoMode(m, c.mode, c.delay, ERROR_GEN_FAILURE);
    CustomControlBlock block{};
    block.Property.Id = KSPROPERTY_CUSTOMCONTROL_VERSION;
    block.ulVersion = 7;
    const DWORD start = GetTickCount();
    EXPECT_EQ(VfwGetCustomProperty(&page, &block), c.result);
    EXPECT_EQ(GetTickCount() - start, c.waited);
    EXPECT_EQ(block.ulVersion, c.result == 0 ? CUSTOMCONTROL_INTERFACE_VERSION : 7UL) << "answered only on success";
    EXPECT_TRUE(IsEqualGUID(&block.Property.Set, &PROPSETID_VIDCAP_CUSTOMCONTROL));
    EXPECT_EQ(block.Property.Flags, static_cast<ULONG>(KSPROPERTY_TYPE_GET));
    if (c.mode == VfwMapperIoHeld) {
        // The mapper finishes the late request into the extension's own
        // record, which is still alive; the block is not touched any more.
        EXPECT_EQ(VfwMapperTestCompleteHeld(m), 1u);
        EXPECT_EQ(block.ulVersion, 7UL);
        VfwMapperTestSetIoMode(m, VfwMapperIoAtOnce, 0, 0);
        EXPECT_EQ(VfwGetCustomProperty(&page, &block), 0) << "the next request reaps the finished record";
        // One more left pending: the mapper's close (at the end of the test)
        // completes it and the library frees its record as it is unloaded
        // (the sanitizer build's leak check sees any record left).
        VfwMapperTestSetIoMode(m, VfwMapperIoHeld, 0, 0);
        EXPECT_EQ(VfwGetCustomProperty(&page, &block), E_PENDING_CODE);
    }
}

const IoCase kIoCases[] = {
    {"AtOnce", VfwMapperIoAtOnce, 0, 0, 0},
    {"Later", VfwMapperIoLater, 700, 0, 700},
    {"PendingPastTheWait", VfwMapperIoHeld, 0, E_PENDING_CODE, 2000},
    {"Fails", VfwMapperIoFail, 0, static_cast<LONG>(ERROR_GEN_FAILURE), 0},
};
INSTANTIATE_TEST_SUITE_P(Modes, VfwIo, ::testing::ValuesIn(kIoCases),
                         [](const ::testing::TestParamInfo<IoCase> &i) { return std::string(i.param.name); });

TEST_F(VfwPage, AFailingMapperEndsTheRefreshWithTheGetError)
{
    plug({make_board(0x7700, 0, 0, 5)});
    VFW_MAPPER *m = Open(0);
    ASSERT_NE(m, nullptr);
    VfwMapperBuildSheet(m);
    const UINT before = VfwMapperTestRequests(m);
    VfwMapperTestSetIoMode(m, VfwMapperIoFail, 0, ERROR_GEN_FAILURE);
    Run(m, [&](HWND page) { click(page, 1002); }, true);
    // The refresh stops at its first read; the page is active all the same,
    // and the command's request fails in turn, and so does the page's read
    // of the standard the device runs after it (said by the set's error).
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].caption, "Orvane Video For Windows Entension Message");
    EXPECT_EQ(boxes[0].text, "Calling Orvane Mini-Driver function \"Get\" error");
    EXPECT_EQ(boxes[1].text, "Calling Orvane Mini-Driver function \"Set\" error");
    EXPECT_EQ(VfwMapperTestRequests(m) - before, 3u);
}

// Commands reach the device only while the page is the active one; a
// notification other than a click is ignored.
TEST_F(VfwPage, ACommandWhileThePageIsInactiveDoesNothing)
{
    plug({make_board(0x7700, 0, 0, 5)});
    VFW_MAPPER *m = Open(0);
    ASSERT_NE(m, nullptr);
    Run(m, [&](HWND page) {
        const UINT before = VfwMapperTestRequests(m);
        SendMessage(page, WM_COMMAND, MAKEWPARAM(1002, 1), 0);  // not a click
        EXPECT_EQ(VfwMapperTestRequests(m), before);
        ASSERT_TRUE(SendMessage(GetParent(page), PSM_SETCURSEL, 0, 0));  // the mapper's page: this one is left
        SendMessage(page, WM_COMMAND, MAKEWPARAM(1002, 0), 0);
        EXPECT_EQ(VfwMapperTestRequests(m), before);
        SendMessage(GetParent(page), PSM_SETCURSEL, 0, 1);
        const UINT refreshed = VfwMapperTestRequests(m);
        SendMessage(page, WM_COMMAND, MAKEWPARAM(1002, 0), 0);
        EXPECT_EQ(VfwMapperTestRequests(m), refreshed + 1) << "active again: the standard is set";
    });
    EXPECT_TRUE(boxes.empty());
}

TEST_F(VfwPage, AChangedDeviceIsReportedWhenThePageIsMade)
{
    plug({make_board(0x7700, 0, 0, 5)});
    VFW_MAPPER *m = Open(0);
    ASSERT_NE(m, nullptr);
    VfwMapperTestSetDeviceAnswer(m, FALSE);
    Run(m, [&](HWND) {});
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes[0].text, "There is no Plug-In Custom Control interfaces for Orvane WDM driver");
}

BOOL CALLBACK Refuse(HPROPSHEETPAGE, LPARAM) { return FALSE; }

// What VFWWDMExtension answers the mapper; an address field that names no
// mapped buffer fails the request and nothing is written.
TEST_F(VfwPage, ExtensionResultsAndUnmappedAddresses)
{
    plug({make_board(0x7700, 0, 0, 5)});
    VFW_MAPPER *m = Open(0);
    ASSERT_NE(m, nullptr);
    LPARAM lparam = 0;
    LPFNEXTDEVIO io = VfwMapperTestCallback(m, &lparam);
    (void)lparam;
    EXPECT_EQ(VFWWDMExtension(reinterpret_cast<LPVOID>(io), Refuse, reinterpret_cast<LPARAM>(m)),
              VFW_HIDE_CAMERACONTROL_PAGE);
    VfwMapperTestSetIoMode(m, VfwMapperIoFail, 0, ERROR_GEN_FAILURE);
    EXPECT_EQ(VFWWDMExtension(reinterpret_cast<LPVOID>(io), Refuse, reinterpret_cast<LPARAM>(m)), 0UL);
    VfwMapperTestSetIoMode(m, VfwMapperIoAtOnce, 0, 0);

    VfwExtensionPage page{};
    page.DeviceIo = io;
    page.Lparam = reinterpret_cast<LPARAM>(m);
    ULONG area[4] = {0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA};
    const ULONG stale = MapAddress32(area, sizeof area, TRUE);
    UnmapAddress32(stale);
    CustomControlBlock block{};
    block.Property.Id = KSPROPERTY_CUSTOMCONTROL_PRODUCT_ID;
    block.ulBoardInfo = stale;
    EXPECT_NE(VfwGetCustomProperty(&page, &block), 0);
    UCHAR data[2] = {0x11, 0x22};
    block = CustomControlBlock{};
    block.Property.Id = KSPROPERTY_CUSTOMCONTROL_I2C;
    block.ulI2CDevice = CUSTOMCONTROL_I2C_BOUND_DECODER;
    block.ulI2CSubaddressLength = 1;
    block.ulI2CDataLength = 1;
    block.ulI2CData = MapAddress32(data, sizeof data, TRUE);
    UnmapAddress32(block.ulI2CData);
    EXPECT_NE(VfwGetCustomProperty(&page, &block), 0);
    EXPECT_EQ(area[0], 0xAAAAUL);
    EXPECT_EQ(data[0], 0x11);
    EXPECT_EQ(data[1], 0x22);
    const ULONG readonly = MapAddress32(area, sizeof area, FALSE);
    block = CustomControlBlock{};
    block.Property.Id = KSPROPERTY_CUSTOMCONTROL_PRODUCT_ID;
    block.ulBoardInfo = readonly;
    EXPECT_NE(VfwGetCustomProperty(&page, &block), 0) << "a read-only area";
    UnmapAddress32(readonly);
    EXPECT_EQ(area[0], 0xAAAAUL);
}

}  // namespace
}  // namespace pages_test
