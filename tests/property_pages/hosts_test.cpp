// The custom-control page through both of its hosts on simulated devices:
// OrvProp's page in the property frame over the proxy's filter object with
// the plug-in aggregated, and OrvVfw's page in the mapper's source dialog.
// Both libraries are loaded as their hosts load them.
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "custom_page.h"
#include "ui/commctrl.h"
#include "media/ksproxy.h"
#include "media/proppage.h"
#include "media/vfwmapper.h"
#include "orvprop.h"
#include "pages_fixture.h"
#include "ui/dialoghook.h"
#include "ui/resource.h"
#include "ui/test.h"
#include "orv_build_paths.h"

namespace pages_test {
namespace {

enum class Host { Prop, Vfw };

std::function<void(HWND)> script;
void RunScript(void *, HWND dialog)
{
    if (script)
        script(dialog);
}






// A request as it came back from the driver, its buffer handles left out
// (they differ from mapping to mapping).
std::vector<CustomControlBlock> *g_wire = nullptr;
Reported *g_reported = nullptr;

void Observe(void *out, ULONG size)
{
    if (g_reported != nullptr)
        apply_reported(*g_reported, out, size);
    if (g_wire != nullptr && out != nullptr && size == sizeof(CustomControlBlock)) {
        CustomControlBlock b;
        std::memcpy(&b, out, sizeof b);
        b.ulBoardInfo = b.ulI2CData = 0;
        g_wire->push_back(b);
    }
}
void ProxyFilter(void *, ULONG, void *out, ULONG size, BOOL *) { Observe(out, size); }
void MapperFilter(void *, DWORD, LPVOID out, DWORD size, BOOL *) { Observe(out, size); }

// OrvProp loaded as an in-process server.
struct OrvProp {
    void *library = nullptr;
    decltype(&DllGetClassObject) get_class = nullptr;
    decltype(&DllCanUnloadNow) can_unload = nullptr;
    bool load()
    {
        library = dlopen(ORVPROP_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return false;
        auto main = reinterpret_cast<decltype(&DllMain)>(dlsym(library, "DllMain"));
        get_class = reinterpret_cast<decltype(&DllGetClassObject)>(dlsym(library, "DllGetClassObject"));
        can_unload = reinterpret_cast<decltype(&DllCanUnloadNow)>(dlsym(library, "DllCanUnloadNow"));
        if (main == nullptr || get_class == nullptr || can_unload == nullptr)
            return false;
        main(reinterpret_cast<HINSTANCE>(library), 1, nullptr);
        return true;
    }
    IClassFactory *factory(const CLSID &clsid)
    {
        IClassFactory *f = nullptr;
        EXPECT_EQ(get_class(clsid, IID_IClassFactory, reinterpret_cast<void **>(&f)), S_OK);
        return f;
    }
};

class Hosts : public Devices {
protected:
    void SetUp() override
    {
        Devices::SetUp();
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        ASSERT_TRUE(prop.load()) << dlerror();
        page_factory = prop.factory(CLSID_CustomControlPage);
        ASSERT_EQ(CoRegisterClassObject(CLSID_CustomControlPage, page_factory, CLSCTX_INPROC_SERVER,
                                        REGCLS_MULTIPLEUSE, &cookie),
                  S_OK);
        UiTestSetModalHook(RunScript, nullptr);
        UiSetDialogHook(answer_boxes, nullptr);
        KsProxyTestSetFilter(ProxyFilter, nullptr);
        boxes.clear();
    }
    void TearDown() override
    {
        KsProxyTestSetFilter(nullptr, nullptr);
        UiTestSetModalHook(nullptr, nullptr);
        UiSetDialogHook(nullptr, nullptr);
        script = nullptr;
        g_wire = nullptr;
        g_reported = nullptr;
        CoRevokeClassObject(cookie);
        if (page_factory != nullptr)
            page_factory->Release();
        EXPECT_EQ(prop.can_unload(), S_OK) << "every object of OrvProp is gone";
        CoUninitialize();
        Devices::TearDown();
    }
    // The proxy's filter object on a device, with the plug-in aggregated.
    IUnknown *Filter(size_t device, HRESULT *result = nullptr)
    {
        IClassFactory *plugin = prop.factory(CLSID_CustomControlPlugin);
        KsProxyPlugin plugins[1] = {{plugin, CLSID_CustomControlPlugin}};
        HRESULT hr = S_OK;
        IUnknown *filter = KsProxyCreateFilter(devices[device].path.c_str(), plugins, 1, &hr);
        plugin->Release();
        if (result != nullptr)
            *result = hr;
        return filter;
    }
    // Shows the device's custom-control page in a host; the script runs on
    // it once it is active, then the sheet or frame is cancelled.
    void Show(Host host, size_t device, const std::function<void(HWND)> &on_page)
    {
        script = [on_page, host](HWND sheet) {
            if (host == Host::Vfw) {
                ASSERT_TRUE(SendMessage(sheet, PSM_SETCURSEL, 0, 1));
            }
            HWND page = custom_page(sheet);
            ASSERT_NE(page, nullptr);
            on_page(page);
            UiTestKey(VK_ESCAPE);
        };
        if (host == Host::Prop) {
            IUnknown *filter = Filter(device);
            ASSERT_NE(filter, nullptr);
            EXPECT_EQ(OleCreatePropertyFrame(nullptr, 30, 30, u"Orvane", 1, &filter, 1, &CLSID_CustomControlPage, 0,
                                             0, nullptr),
                      S_OK);
            filter->Release();
        } else {
            char error[256] = "";
            VFW_MAPPER *m = VfwMapperOpen(devices[device].path.c_str(), ORVVFW_LIBRARY, error, sizeof error);
            ASSERT_NE(m, nullptr) << error;
            VfwMapperTestSetFilter(m, MapperFilter, nullptr);
            EXPECT_EQ(VfwMapperSourceDialog(m, nullptr), 0);
            VfwMapperClose(m);
        }
        script = nullptr;
    }

    OrvProp prop;
    IClassFactory *page_factory = nullptr;
    DWORD cookie = 0;
};



// ---- what the page shows of each board, through both hosts ----

struct ShowCase {
    const char *name;
    Board board;
    Reported reported;
    bool standard_template;  // 122 (else the engineering template 123)
    bool engineering;        // the engineering controls shown
    bool inputs;             // the input buttons shown
    bool tuner;              // "TV Tuner" shown
    bool vbi;                // "Enable VBI" shown
    bool secam;              // "SECAM /L" enabled
    int standard;            // the standard button ticked (0: none)
};

// The family gets the standard template; a device outside the family the
// engineering one, whose group shows by board vendor and type (the driver
// starts only family boards, so the others are reported through the answers).
// Outside the family the page reads no tuner type: "TV Tuner" goes.
const ShowCase kShowCases[] = {
    {"FamilyBoard", make_board(0x7700, 1, 0, 5, 2), {}, true, false, true, false, false, true, 2},
    {"SecondFamilyValueTypeFour", make_board(0x7701, 0, 4, 4), {}, true, false, false, false, false, false, 1},
    {"OutsideTheFamily", make_board(0x7700, 0, 0, 5), outside(0, 0), false, true, true, false, true, true, 1},
    {"OtherVendorNeverEngineering", make_board(0x7700, 0, 0, 5), outside(1, 3), false, false, true, false, true, true,
     1},
    {"TypeFourHidesInputsOnly", make_board(0x7701, 0, 4, 4), outside(0, 4), false, true, false, false, true, false, 1},
    {"TypeFiveHidesEngineering", make_board(0x7700, 0, 0, 5), outside(0, 5), false, false, true, false, true, true, 1},
    {"NoFrontEndTicksNothing", make_board(0x7700, 0, 0, 5), outside(0, 0, 0), false, true, true, true, false, true, 0},
};

class Shows : public Hosts, public ::testing::WithParamInterface<std::tuple<Host, ShowCase>> {};

TEST_P(Shows, TheControlsOfTheBoard)
{
    const Host host = std::get<0>(GetParam());
    const ShowCase &c = std::get<1>(GetParam());
    plug({c.board});
    Reported reported = c.reported;
    g_reported = &reported;
    bool shown = false;
    Show(host, 0, [&](HWND page) {
        shown = true;
        EXPECT_EQ(GetDlgItem(page, IDC_REG_NUMBER) == nullptr, c.standard_template);
        EXPECT_EQ(visible(page, IDC_REG_READ), c.engineering);
        EXPECT_EQ(visible(page, IDC_ENGINEERING_FRAME), c.engineering);
        EXPECT_EQ(visible(page, 1011), c.inputs);
        EXPECT_EQ(visible(page, 1012), c.inputs);
        EXPECT_EQ(visible(page, IDC_SRC_TUNER), c.tuner);
        EXPECT_EQ(visible(page, IDC_ENABLE_VBI), c.vbi && !c.standard_template);
        EXPECT_EQ(IsWindowEnabled(GetDlgItem(page, IDC_STD_SECAM_L)) != FALSE, c.secam);
        for (int id = IDC_STD_FIRST; id <= IDC_STD_LAST; ++id)
            EXPECT_EQ(IsDlgButtonChecked(page, id) == BST_CHECKED, id == 1000 + c.standard) << id;
        if (host == Host::Prop && !c.standard_template) {
            EXPECT_EQ(text(page, IDC_EEPROM_AUDIO), "USB Audio Device");
            EXPECT_NE(GetDlgItem(page, IDC_I2C_DEVICE), nullptr);
        }
    });
    EXPECT_TRUE(shown);
    EXPECT_TRUE(boxes.empty()) << boxes.front().text;
}

INSTANTIATE_TEST_SUITE_P(Boards, Shows,
                         ::testing::Combine(::testing::Values(Host::Prop, Host::Vfw), ::testing::ValuesIn(kShowCases)),
                         [](const ::testing::TestParamInfo<std::tuple<Host, ShowCase>> &i) {
                             return std::string(std::get<0>(i.param) == Host::Prop ? "OrvProp_" : "OrvVfw_") +
                                    std::get<1>(i.param).name;
                         });

// The standard template in the user's language, through both hosts; the
// engineering template has English only and is shown in English.
struct LanguageCase {
    WORD language;
    const char *sources, *composite, *tuner, *reset;
};
const LanguageCase kLanguages[] = {
    {UI_LANG_ENGLISH, "Video Sources", "Composite Video", "TV Tuner", "Reset"},
    {UI_LANG_CHINESE_TRADITIONAL, "視訊來源", "複合視訊", "電視調諧器", "重設"},
    {UI_LANG_CHINESE_SIMPLIFIED, "视频源", "复合视频", "电视调谐器", "重置"},
};

// The text of the group box that holds a control.
std::string group_of(HWND page, int id)
{
    RECT inner;
    GetWindowRect(GetDlgItem(page, id), &inner);
    for (HWND w = GetWindow(page, GW_CHILD); w != nullptr; w = GetWindow(w, GW_HWNDNEXT)) {
        RECT outer;
        GetWindowRect(w, &outer);
        if ((GetWindowLongPtr(w, GWL_STYLE) & 0x0F) == BS_GROUPBOX && outer.left <= inner.left &&
            outer.top <= inner.top && outer.right >= inner.right && outer.bottom >= inner.bottom) {
            char t[64] = "";
            GetWindowText(w, t, sizeof t);
            return t;
        }
    }
    return "";
}

TEST_F(Hosts, TheStandardPageSpeaksTheUsersLanguage)
{
    plug({make_board(0x7700, 0, 0, 5)});
    for (const Host host : {Host::Prop, Host::Vfw}) {
        for (const LanguageCase &l : kLanguages) {
            UiSetLanguage(l.language);
            g_reported = nullptr;
            Show(host, 0, [&](HWND page) {
                EXPECT_EQ(group_of(page, 1011), l.sources);
                EXPECT_EQ(text(page, 1011), l.composite);
                EXPECT_EQ(text(page, IDC_SRC_TUNER), l.tuner);
                EXPECT_EQ(text(page, IDC_RESET), l.reset);
                EXPECT_EQ(text(page, 1001), "NTSC /M");
            });
            Reported reported = outside(0, 0);
            g_reported = &reported;
            Show(host, 0, [&](HWND page) {
                EXPECT_NE(GetDlgItem(page, IDC_REG_NUMBER), nullptr);
                EXPECT_EQ(text(page, IDC_RESET), "Reset") << "the engineering template is English";
            });
            g_reported = nullptr;
        }
    }
    UiSetLanguage(UI_LANG_ENGLISH);
    EXPECT_TRUE(boxes.empty()) << boxes.front().text;
}

// ---- the same requests on the wire through both hosts ----

TEST_F(Hosts, BothHostsSendTheSameBlocks)
{
    plug({make_board(0x7700, 0, 0, 5), make_board(0x7701, 1, 4, 4)});
    Reported reported = outside(0, 0);
    g_reported = &reported;
    std::vector<CustomControlBlock> wire[2];
    auto commands = [&](HWND page) {
        click(page, 1005);  // PAL /N
        click(page, 1012);  // S-Video
        SetDlgItemText(page, IDC_REG_NUMBER, "0x110");
        click(page, IDC_REG_READ);
        SetDlgItemText(page, IDC_REG_VALUE, "0x2");
        click(page, IDC_REG_WRITE);
        SetDlgItemText(page, IDC_I2C_SUBADDRESS, "1");
        click(page, IDC_AC97_MODE);
        click(page, IDC_I2C_READ);
        click(page, IDC_RESET);
    };
    // The commands end with a restore of the defaults, which the driver keeps
    // as its settings: one run first, so both hosts start from that state.
    Show(Host::Prop, 0, commands);
    for (int h = 0; h < 2; ++h) {
        g_wire = &wire[h];
        Show(h == 0 ? Host::Prop : Host::Vfw, 0, commands);
    }
    g_wire = nullptr;
    // From the refresh on (the hosts read the identity beforehand as each
    // needs it: OrvVfw for its page, OrvProp for the plug-in and the page's
    // template): ids 0, 1, 2, then 19.
    for (auto &w : wire) {
        auto version = std::find_if(w.begin(), w.end(), [](const CustomControlBlock &b) {
            return b.Property.Id == KSPROPERTY_CUSTOMCONTROL_VERSION;
        });
        ASSERT_GE(version - w.begin(), 3);
        w.erase(w.begin(), version - 3);
    }
    ASSERT_EQ(wire[0].size(), wire[1].size());
    EXPECT_GT(wire[0].size(), 20u);
    for (size_t i = 0; i < wire[0].size(); ++i)
        EXPECT_EQ(std::memcmp(&wire[0][i], &wire[1][i], sizeof(CustomControlBlock)), 0)
            << "request " << i << " id " << wire[0][i].Property.Id << " / " << wire[1][i].Property.Id;
    EXPECT_TRUE(register_writes(1).empty()) << "the other device was not touched";
    EXPECT_TRUE(boxes.empty()) << boxes.front().text;
}

// ---- OrvProp's own commands ----

TEST_F(Hosts, OrvPropDumpsTheI2cBusAndProgramsTheEeprom)
{
    plug({make_board(0x7700, 0, 0, 5)});
    Reported reported = outside(0, 0);
    g_reported = &reported;
    auto eeprom = std::make_shared<sim::I2cChip>(0xA0, 1, true);
    devices[0].usb->bridge().attach(eeprom);
    devices[0].decoder->set_reg(0x05, 0x9D);
    const DWORD start = GetTickCount();
    Show(Host::Prop, 0, [&](HWND page) {
        SetDlgItemText(page, IDC_I2C_DEVICE, "0xB8");
        click(page, IDC_I2C_DUMP);
        SetDlgItemText(page, IDC_EEPROM_VID, "F0A5");
        SetDlgItemText(page, IDC_EEPROM_PID, "7700");
        SetDlgItemText(page, IDC_EEPROM_MANUFACTURER, "Orvane");
        SetDlgItemText(page, IDC_EEPROM_PRODUCT, "USB 2.0 Video");
        SetDlgItemText(page, IDC_EEPROM_SERIAL, "0001");
        click(page, IDC_EEPROM_WRITE);
        EXPECT_EQ(SendDlgItemMessage(page, IDC_EEPROM_PROGRESS, PBM_GETPOS, 0, 0), 255);
        click(page, IDC_REG_DUMP);
    });
    EXPECT_GE(GetTickCount() - start, 256u * 5u) << "5 ms after each EEPROM byte";
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].caption, "Dump I2C Data");
    EXPECT_EQ(boxes[1].caption, "Program EEPROM");
    EXPECT_EQ(boxes[2].caption, "Dump ORV77XX Data");
    for (const Shown &b : boxes)
        EXPECT_EQ(b.text, "Processing is completed!");
    const std::string i2c = read_file(folder + "/orvane/I2C.log");
    EXPECT_EQ(i2c.rfind("Slave Address is 0x0B8.\r\n\r\n0x000: 0x", 0), 0u) << i2c.substr(0, 60);
    char line[32];
    std::snprintf(line, sizeof line, "\r\n0x005: 0x%x\r\n", devices[0].decoder->reg(0x05));
    EXPECT_NE(i2c.find(line), std::string::npos);
    EXPECT_NE(i2c.find("\r\n0x0FF: 0x"), std::string::npos);
    EXPECT_EQ(std::count(i2c.begin(), i2c.end(), '\n'), 2 + 256);
    UCHAR image[CUSTOM_PAGE_EEPROM_BYTES];
    CustomPageEepromImage("F0A5", "7700", "Orvane", "USB 2.0 Video", "USB Audio Device", "0001", image);
    for (int i = 0; i < CUSTOM_PAGE_EEPROM_BYTES; ++i)
        EXPECT_EQ(eeprom->reg(static_cast<uint16_t>(i)), image[i]) << "offset " << i;
    const std::string registers = read_file(folder + "/orvane/Orvane.log");
    EXPECT_EQ(std::count(registers.begin(), registers.end(), '\n'), CUSTOM_PAGE_DUMP_REGISTERS);
}

// A log that cannot be made: the message names the file, and nothing is asked
// of the device.
TEST_F(Hosts, ALogThatCannotBeMadeIsReportedByName)
{
    plug({make_board(0x7700, 0, 0, 5)});
    Reported reported = outside(0, 0);
    g_reported = &reported;
    setenv("XDG_CONFIG_HOME", "/proc/orvpages-not-writable", 1);
    Show(Host::Prop, 0, [&](HWND page) {
        devices[0].usb->clear_requests();
        click(page, IDC_I2C_DUMP);
        click(page, IDC_REG_DUMP);
        EXPECT_TRUE(devices[0].usb->requests().empty());
    });
    setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "Open File \"I2C.log\" Error");
    EXPECT_EQ(boxes[1].text, "Open File \"Orvane.log\" Error");
    EXPECT_EQ(boxes[0].caption, "Orvane Plug-In Custom Control Message");
}

// A settings folder not made yet (a fresh account): the log's folder is made
// with the folders missing above it, each 0700, and the log written there.
TEST_F(Hosts, ALogGoesIntoASettingsFolderNotMadeYet)
{
    plug({make_board(0x7700, 0, 0, 5)});
    Reported reported = outside(0, 0);
    g_reported = &reported;
    const std::string config = folder + "/fresh/.config";
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    Show(Host::Prop, 0, [&](HWND page) { click(page, IDC_REG_DUMP); });
    setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Processing is completed!");
    const std::string registers = read_file(config + "/orvane/Orvane.log");
    EXPECT_EQ(std::count(registers.begin(), registers.end(), '\n'), CUSTOM_PAGE_DUMP_REGISTERS);
    for (const std::string &made : {folder + "/fresh", config, config + "/orvane"}) {
        struct stat st {};
        EXPECT_EQ(stat(made.c_str(), &st), 0) << made;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
    }
}

// Plug-in creation: an owner is needed, the owner's kernel-streaming handle
// is taken, and a device that fails one of the four reads gets no plug-in (the
// page then says so).
TEST_F(Hosts, ThePluginNeedsAnOwnerAndADeviceThatAnswers)
{
    plug({make_board(0x7700, 0, 0, 5)});
    IClassFactory *plugin = prop.factory(CLSID_CustomControlPlugin);
    IUnknown *object = nullptr;
    EXPECT_EQ(plugin->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void **>(&object)), VFW_E_NEED_OWNER);
    EXPECT_EQ(object, nullptr);
    plugin->Release();

    HRESULT hr = S_OK;
    IUnknown *filter = Filter(0, &hr);
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(hr, S_OK);
    ICustomControl *control = nullptr;
    ASSERT_EQ(filter->QueryInterface(IID_ICustomControl, reinterpret_cast<void **>(&control)), S_OK);
    // The set and the get flag are the plug-in's, whatever the block held.
    CustomControlBlock block{};
    block.Property.Set = KSPROPSETID_Pin;
    block.Property.Flags = KSPROPERTY_TYPE_SET;
    block.Property.Id = KSPROPERTY_CUSTOMCONTROL_VERSION;
    EXPECT_EQ(control->GetProperty(&block), S_OK);
    EXPECT_EQ(block.ulVersion, static_cast<ULONG>(CUSTOMCONTROL_INTERFACE_VERSION));
    EXPECT_TRUE(IsEqualGUID(&block.Property.Set, &PROPSETID_VIDCAP_CUSTOMCONTROL));
    EXPECT_EQ(block.Property.Flags, static_cast<ULONG>(KSPROPERTY_TYPE_GET));
    // The plug-in forwards its IUnknown to the filter object.
    IUnknown *identity = nullptr;
    ASSERT_EQ(control->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&identity)), S_OK);
    EXPECT_EQ(identity, filter);
    identity->Release();
    control->Release();
    filter->Release();

    // The driver fails id 25: no plug-in, and the page reports it.
    KsProxyTestSetFilter(
        [](void *, ULONG, void *out, ULONG, BOOL *ok) {
            if (static_cast<CustomControlBlock *>(out)->Property.Id == KSPROPERTY_CUSTOMCONTROL_VIDEO_INPUT_CONFIG)
                *ok = FALSE;
        },
        nullptr);
    filter = Filter(0, &hr);
    KsProxyTestSetFilter(ProxyFilter, nullptr);
    ASSERT_NE(filter, nullptr);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_EQ(filter->QueryInterface(IID_ICustomControl, reinterpret_cast<void **>(&control)), E_NOINTERFACE);
    EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"Orvane", 1, &filter, 1, &CLSID_CustomControlPage, 0, 0, nullptr),
              E_NOINTERFACE);
    filter->Release();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "There is no Plug-In Custom Control interfaces for Orvane WDM driver");
}

// Two pages on two devices in one process: each shows and reaches its own.
TEST_F(Hosts, OrvPropPagesOnTwoDevicesEachReachTheirOwn)
{
    plug({make_board(0x7700, 1, 0, 5), make_board(0x7701, 0, 4, 4)});
    IUnknown *first = Filter(0);
    IUnknown *second = Filter(1);  // the plug-in made last
    ASSERT_TRUE(first != nullptr && second != nullptr);
    for (Device &d : devices)
        d.usb->clear_requests();
    script = [&](HWND frame) {
        HWND page = custom_page(frame);
        ASSERT_NE(page, nullptr);
        EXPECT_TRUE(visible(page, 1011)) << "the first device's inputs";
        click(page, 1002);
        UiTestKey(VK_ESCAPE);
    };
    EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"Orvane", 1, &first, 1, &CLSID_CustomControlPage, 0, 0, nullptr),
              S_OK);
    EXPECT_FALSE(register_writes(0).empty());
    EXPECT_TRUE(register_writes(1).empty());
    first->Release();
    second->Release();
}

// Registration: both classes under their class ids with their names, this
// library as their in-process server with the threading model "Both";
// unregistration takes them away again.
TEST_F(Hosts, RegistrationNamesBothClassesAndThisLibrary)
{
    auto reg = reinterpret_cast<decltype(&DllRegisterServer)>(dlsym(prop.library, "DllRegisterServer"));
    auto unreg = reinterpret_cast<decltype(&DllUnregisterServer)>(dlsym(prop.library, "DllUnregisterServer"));
    ASSERT_TRUE(reg != nullptr && unreg != nullptr);
    auto value = [](const std::string &key, const char *name) -> std::string {
        HKEY k = nullptr;
        if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
            return "(no key)";
        char data[512] = "";
        DWORD size = sizeof data - 1, type = 0;
        const LSTATUS s = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<LPBYTE>(data), &size);
        RegCloseKey(k);
        return s == ERROR_SUCCESS && type == REG_SZ ? std::string(data) : "(no value)";
    };
    struct Entry {
        const char *key, *name;
    };
    const Entry entries[] = {
        {"CLSID\\{405755D0-12DA-4EB5-A8B7-554DDEA03A40}", "Orvane Custom Control Interface"},
        {"CLSID\\{405755D1-12DA-4EB5-A8B7-554DDEA03A40}", "Orvane Custom Control Property Page"},
    };
    ASSERT_EQ(reg(), S_OK);
    char real[4096];
    ASSERT_NE(realpath(ORVPROP_LIBRARY, real), nullptr);
    for (const Entry &e : entries) {
        EXPECT_EQ(value(e.key, nullptr), e.name);
        const std::string server = value(std::string(e.key) + "\\InprocServer32", nullptr);
        char resolved[4096];
        EXPECT_TRUE(realpath(server.c_str(), resolved) != nullptr && std::string(resolved) == real) << server;
        EXPECT_EQ(value(std::string(e.key) + "\\InprocServer32", "ThreadingModel"), "Both");
    }
    ASSERT_EQ(unreg(), S_OK);
    for (const Entry &e : entries)
        EXPECT_EQ(value(e.key, nullptr), "(no key)");
}

// ---- the EEPROM image ----

struct ImageCase {
    const char *vid, *pid, *manufacturer, *product, *audio, *serial;
    std::vector<std::pair<int, int>> bytes;  // offset, value
};

TEST(EepromImage, Vectors)
{
    const ImageCase cases[] = {
        // Empty fields: ids 0, the descriptor headers, spaces everywhere else.
        {"", "", "", "", "", "",
         {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 22}, {5, 3}, {6, 0x20}, {7, 0}, {25, 0}, {26, 50}, {27, 3}, {76, 52},
          {77, 3}, {128, 32}, {129, 3}, {160, 0x20}, {161, 0}, {254, 0x20}, {255, 0}}},
        // Hexadecimal ids low byte first; texts as 16-bit units.
        {"0xF0A5", "7700", "Orvane", "P", "A", "S",
         {{0, 0xA5}, {1, 0xF0}, {2, 0x00}, {3, 0x77}, {6, 'O'}, {7, 0}, {16, 'e'}, {18, 0x20}, {28, 'P'}, {30, 0x20},
          {78, 'A'}, {80, 0x20}, {130, 'S'}, {132, 0x20}}},
        // Longer texts are cut to their room; the lengths stay.
        {"1FFFF", "zz", "ABCDEFGHIJKL", "123456789012345678901234XY", "abcdefghijklmnopqrstuvwxyz",
         "0123456789ABCDEFG",
         {{0, 0xFF}, {1, 0xFF}, {2, 0}, {3, 0}, {4, 22}, {24, 'J'}, {26, 50}, {74, '4'}, {76, 52}, {126, 'y'},
          {128, 32}, {158, 'E'}, {160, 0x20}}},
    };
    for (const ImageCase &c : cases) {
        UCHAR image[CUSTOM_PAGE_EEPROM_BYTES];
        CustomPageEepromImage(c.vid, c.pid, c.manufacturer, c.product, c.audio, c.serial, image);
        for (const auto &[offset, value] : c.bytes)
            EXPECT_EQ(image[offset], value) << c.vid << " offset " << offset;
    }
}

}  // namespace
}  // namespace pages_test
