// What another program's stream keeps of its device, and what a switch holds
// back, through the device host. While another program has a capture or
// preview pin of the device open, a set of its standard or of the input its
// decoder takes (the decoder's standard, the crossbar's route to the
// decoder, the custom-control set's standard and source, as the property
// page sets them; the tuner's standard on a board with a tuner) and a
// restore of the defaults are refused and change nothing; a set to what the
// device runs is made; a program's own pins are its own to look after. A
// switch that a hung device never finishes holds back the pin opens of that
// device alone, and the device's removal ends it with a failure told to the
// program that made it; a pin whose close waits for a hung device is told
// open until the close is done; only a host started for tests makes a hung
// device.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host_fixture.h"
#include "orv_build_paths.h"
#include "orvmini/custom_control.h"

namespace host_test {
namespace {

// The device's capture filter and its crossbar, in this program.
struct Device {
    ks::Filter capture, crossbar;
};

CustomControlBlock custom(ULONG id)
{
    CustomControlBlock b{};
    b.Property.Set = PROPSETID_VIDCAP_CUSTOMCONTROL;
    b.Property.Id = id;
    return b;
}

ULONG decoder_get(const ks::Filter &filter)
{
    KSPROPERTY_VIDEODECODER_S r{};
    EXPECT_EQ(filter.get_record(PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STANDARD, &r), ERROR_SUCCESS);
    return r.Value;
}

ULONG custom_get(const ks::Filter &filter, ULONG id, ULONG CustomControlBlock::*field)
{
    CustomControlBlock b = custom(id);
    ULONG returned = 0;
    EXPECT_EQ(filter.property(KSPROPERTY_TYPE_GET, &b, sizeof b, &b, sizeof b, &returned), ERROR_SUCCESS);
    return b.*field;
}

DWORD custom_set(const ks::Filter &filter, ULONG id, ULONG CustomControlBlock::*field, ULONG value)
{
    CustomControlBlock b = custom(id);
    b.*field = value;
    ULONG returned = 0;
    return filter.property(KSPROPERTY_TYPE_SET, &b, sizeof b, &b, sizeof b, &returned);
}

DWORD route(const ks::Filter &crossbar, ULONG input, ULONG output)
{
    KSPROPERTY_CROSSBAR_ROUTE_S r{};
    r.IndexInputPin = input;
    r.IndexOutputPin = output;
    return crossbar.set_record(PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_ROUTE, &r);
}

// One setting of the device's video, as a program reads and sets it.
struct Setting {
    const char *name;
    std::function<ULONG(const Device &)> get;
    std::function<DWORD(const Device &, ULONG)> set;
    ULONG runs, other;  // what the device runs from the start, and another value of it
};

ULONG CustomControlBlock::*const kSource = &CustomControlBlock::ulVideoSource;
ULONG CustomControlBlock::*const kStandard = &CustomControlBlock::ulVideoStandard;

const std::vector<Setting> &settings()
{
    static const std::vector<Setting> table = {
        {"the decoder's standard", [](const Device &d) { return decoder_get(d.capture); },
         [](const Device &d, ULONG v) {
             KSPROPERTY_VIDEODECODER_S r{};
             r.Value = v;
             return d.capture.set_record(PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STANDARD, &r);
         },
         KS_AnalogVideo_PAL_B, KS_AnalogVideo_NTSC_M},
        {"the custom control's standard",
         [](const Device &d) { return custom_get(d.capture, KSPROPERTY_CUSTOMCONTROL_VIDEO_STANDARD, kStandard); },
         [](const Device &d, ULONG v) {
             return custom_set(d.capture, KSPROPERTY_CUSTOMCONTROL_VIDEO_STANDARD, kStandard, v);
         },
         2, 1},
        {"the custom control's source",
         [](const Device &d) { return custom_get(d.capture, KSPROPERTY_CUSTOMCONTROL_VIDEO_SOURCE, kSource); },
         [](const Device &d, ULONG v) {
             return custom_set(d.capture, KSPROPERTY_CUSTOMCONTROL_VIDEO_SOURCE, kSource, v);
         },
         0, 1},
        // (the crossbar's output 0 is the video decoder's; its route selects the source)
        {"the crossbar's route to the decoder",
         [](const Device &d) { return custom_get(d.capture, KSPROPERTY_CUSTOMCONTROL_VIDEO_SOURCE, kSource); },
         [](const Device &d, ULONG v) { return route(d.crossbar, v, 0); }, 0, 1},
    };
    return table;
}

void open_device(Device *d)
{
    const std::vector<std::string> crossbars = ks::find_filters(KSCATEGORY_CROSSBAR);
    ASSERT_EQ(crossbars.size(), 1u);
    ASSERT_EQ(d->capture.open(capture_filters().at(0)), ERROR_SUCCESS);
    ASSERT_EQ(d->crossbar.open(crossbars[0]), ERROR_SUCCESS);
}

TEST_F(HostTest, AnotherProgramsStreamKeepsTheDevicesStandardAndInput)
{
    start_host();
    ASSERT_EQ(connect(false), ERROR_SUCCESS);
    Device d;
    ASSERT_NO_FATAL_FAILURE(open_device(&d));
    for (const Setting &s : settings())
        ASSERT_EQ(s.get(d), s.runs) << s.name;
    {
        auto preview = probe({"read", "0", "preview"});
        Deadline deadline(std::chrono::seconds(30));
        deadline.add(*preview);
        ASSERT_EQ(preview->line_starting("frame ").rfind("frame ", 0), 0u) << host_log();
        for (const Setting &s : settings()) {
            SCOPED_TRACE(s.name);
            EXPECT_EQ(s.set(d, s.other), ERROR_BUSY);
            for (const Setting &each : settings())
                EXPECT_EQ(each.get(d), each.runs) << each.name;
            EXPECT_EQ(s.set(d, s.runs), ERROR_SUCCESS) << "a set to what the device runs";
        }
        // The sound's route is no setting of the video: the device takes it
        // (the audio decoder's output from no input, then the audio line).
        for (const ULONG input : {0xFFFFFFFFu, 2u}) {
            EXPECT_EQ(route(d.crossbar, input, 1), ERROR_SUCCESS);
            KSPROPERTY_CROSSBAR_ROUTE_S r{};
            r.IndexOutputPin = 1;
            EXPECT_EQ(d.crossbar.get_record(PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_ROUTE, &r), ERROR_SUCCESS);
            EXPECT_EQ(r.IndexInputPin, input);
        }
        ASSERT_EQ(preview->line_starting("frame ").rfind("frame ", 0), 0u) << "the preview streams on";
        preview->signal(SIGKILL);
        preview->wait();
    }
    // Beside a stream of its own (opened in this program), and alone, the
    // program sets them.
    for (const bool own : {true, false}) {
        Capture capture;
        if (own) {
            ASSERT_EQ(capture.open(capture_filters().at(0)), ERROR_SUCCESS);
        }
        for (const Setting &s : settings()) {
            SCOPED_TRACE(std::string(s.name) + (own ? " beside its own stream" : " alone"));
            ASSERT_TRUE(eventually([&] { return s.set(d, s.other) == ERROR_SUCCESS; })) << "the preview's pin closed";
            EXPECT_EQ(s.get(d), s.other);
            EXPECT_EQ(s.set(d, s.runs), ERROR_SUCCESS);
            EXPECT_EQ(s.get(d), s.runs);
        }
    }
}

// The restore of the defaults (the page's "Reset") runs the front end's
// whole set-up again: beside another program's preview it is refused and
// changes nothing; beside the program's own stream, and alone, it is made
// (the picture settings of the installation's defaults back).
TEST_F(HostTest, AnotherProgramsStreamKeepsTheDeviceFromARestoreOfTheDefaults)
{
    start_host();
    ASSERT_EQ(connect(false), ERROR_SUCCESS);
    Device d;
    ASSERT_NO_FATAL_FAILURE(open_device(&d));
    const auto restore = [&] { return custom_set(d.capture, KSPROPERTY_CUSTOMCONTROL_RESTORE_DEFAULTS, kStandard, 0); };
    const auto brightness = [&] {
        KSPROPERTY_VIDEOPROCAMP_S r{};
        EXPECT_EQ(d.capture.get_record(PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, &r),
                  ERROR_SUCCESS);
        return r.Value;
    };
    const auto brighten = [&] {
        KSPROPERTY_VIDEOPROCAMP_S r{};
        r.Value = 200;
        r.Flags = KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL;
        ASSERT_EQ(d.capture.set_record(PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, &r),
                  ERROR_SUCCESS);
        ASSERT_EQ(brightness(), 200);
    };
    DWORD installed = 0;
    ASSERT_EQ(installed_value("Default\\Decoder", "Brightness", &installed), ERROR_SUCCESS);
    ASSERT_NE(installed, 200u);
    ASSERT_NO_FATAL_FAILURE(brighten());
    {
        auto preview = probe({"read", "0", "preview"});
        Deadline deadline(std::chrono::seconds(30));
        deadline.add(*preview);
        ASSERT_EQ(preview->line_starting("frame ").rfind("frame ", 0), 0u) << host_log();
        EXPECT_EQ(restore(), ERROR_BUSY);
        EXPECT_EQ(brightness(), 200) << "the refused restore changed nothing";
        ASSERT_EQ(preview->line_starting("frame ").rfind("frame ", 0), 0u) << "the preview streams on";
        preview->signal(SIGKILL);
        preview->wait();
    }
    for (const bool own : {true, false}) {
        SCOPED_TRACE(own ? "beside its own stream" : "alone");
        Capture capture;
        if (own) {
            ASSERT_EQ(capture.open(capture_filters().at(0)), ERROR_SUCCESS);
        }
        ASSERT_TRUE(eventually([&] { return restore() == ERROR_SUCCESS; })) << "the preview's pin closed";
        EXPECT_EQ(brightness(), static_cast<LONG>(installed));
        ASSERT_NO_FATAL_FAILURE(brighten());
    }
}

// On a board with a TV tuner, the tuner's standard set (which the driver
// makes the decoder's standard too) is kept from another program's stream
// as the decoder's: refused beside its preview (the tuner's and the
// decoder's standard as they were); a set to what both run is made; alone
// the set switches both.
TEST_F(HostTest, AnotherProgramsStreamKeepsTheTunersStandard)
{
    start_host_installed({{"\"Tuner Type\"=dword:00000000", "\"Tuner Type\"=dword:00000003"}});
    ASSERT_EQ(connect(false), ERROR_SUCCESS);
    const std::vector<std::string> tuners = ks::find_filters(KSCATEGORY_TVTUNER);
    ASSERT_EQ(tuners.size(), 1u) << "the board has its tuner";
    ks::Filter tuner, capture;
    ASSERT_EQ(tuner.open(tuners[0]), ERROR_SUCCESS);
    ASSERT_EQ(capture.open(capture_filters().at(0)), ERROR_SUCCESS);
    const auto tuner_standard = [&] {
        KSPROPERTY_TUNER_STANDARD_S r{};
        EXPECT_EQ(tuner.get_record(PROPSETID_TUNER, KSPROPERTY_TUNER_STANDARD, &r), ERROR_SUCCESS);
        return r.Standard;
    };
    const auto set = [&](ULONG standard) {
        KSPROPERTY_TUNER_STANDARD_S r{};
        r.Standard = standard;
        return tuner.set_record(PROPSETID_TUNER, KSPROPERTY_TUNER_STANDARD, &r);
    };
    // (the tuner takes PAL B, D and G; the decoder runs each as PAL B)
    ASSERT_EQ(set(KS_AnalogVideo_PAL_B), ERROR_SUCCESS);
    ASSERT_EQ(tuner_standard(), static_cast<ULONG>(KS_AnalogVideo_PAL_B));
    ASSERT_EQ(decoder_get(capture), static_cast<ULONG>(KS_AnalogVideo_PAL_B));
    {
        auto preview = probe({"read", "0", "preview"});
        Deadline deadline(std::chrono::seconds(30));
        deadline.add(*preview);
        ASSERT_EQ(preview->line_starting("frame ").rfind("frame ", 0), 0u) << host_log();
        EXPECT_EQ(set(KS_AnalogVideo_PAL_D), ERROR_BUSY);
        EXPECT_EQ(tuner_standard(), static_cast<ULONG>(KS_AnalogVideo_PAL_B));
        EXPECT_EQ(decoder_get(capture), static_cast<ULONG>(KS_AnalogVideo_PAL_B));
        EXPECT_EQ(set(KS_AnalogVideo_PAL_B), ERROR_SUCCESS) << "a set to what the device runs";
        ASSERT_EQ(preview->line_starting("frame ").rfind("frame ", 0), 0u) << "the preview streams on";
        preview->signal(SIGKILL);
        preview->wait();
    }
    ASSERT_TRUE(eventually([&] { return set(KS_AnalogVideo_PAL_D) == ERROR_SUCCESS; })) << "the preview's pin closed";
    EXPECT_EQ(tuner_standard(), static_cast<ULONG>(KS_AnalogVideo_PAL_D));
}

// orvcap beside another program's preview: the input that stream runs
// from is kept, and orvcap says so and which input it can capture from;
// from that input it captures.
TEST_F(HostTest, OrvcapBesideAPreviewIsToldWhichInputTheDeviceKeeps)
{
    start_host();
    ASSERT_EQ(connect(false), ERROR_SUCCESS);
    Device d;
    ASSERT_NO_FATAL_FAILURE(open_device(&d));
    auto preview = probe({"read", "0", "preview"});
    Deadline deadline(std::chrono::seconds(30));
    deadline.add(*preview);
    ASSERT_EQ(preview->line_starting("frame ").rfind("frame ", 0), 0u) << host_log();
    int status = -1;
    const std::string other =
        run_with("host", std::string(ORVCAP_PROGRAM) + " --input 1 --frames 3 --output /dev/null", &status);
    EXPECT_EQ(status, 1) << other;
    EXPECT_EQ(other, "orvcap: another pin of the device is streaming from input 0 (Composite), which the device keeps "
                     "while that stream runs; capture from it (--input 0), or once that stream has ended\n");
    EXPECT_EQ(custom_get(d.capture, KSPROPERTY_CUSTOMCONTROL_VIDEO_SOURCE, kSource), 0u);
    const std::string same =
        run_with("host", std::string(ORVCAP_PROGRAM) + " --input 0 --frames 3 --output /dev/null", &status);
    EXPECT_EQ(status, 0) << same;
    preview->signal(SIGKILL);
    preview->wait();
}

// The capture filter of host device N (its interface path names the serial number).
std::string index_of_device(unsigned number)
{
    const std::vector<std::string> paths = capture_filters();
    for (size_t i = 0; i < paths.size(); ++i)
        if (paths[i].find("#" + std::to_string(number) + "#") != std::string::npos)
            return std::to_string(i);
    return "";
}

// Device 1 stops answering (a hung device: a test hook of the simulated
// device) while a program switches its standard: the switch waits in the
// driver, holding back the pin opens of device 1. Programs on device 2 open
// its capture and preview pins meanwhile and stream. Unplugging device 1
// ends the switch: the program that made it is told the device went away.
TEST_F(HostTest, AHungSwitchHoldsBackOnlyItsOwnDevicesPins)
{
    setenv("ORVD_TEST_HOOKS", "1", 1);
    start_host({"--devices", "2"});
    unsetenv("ORVD_TEST_HOOKS");
    ASSERT_EQ(connect(false), ERROR_SUCCESS);
    const std::string first = index_of_device(1), second = index_of_device(2);
    ASSERT_FALSE(first.empty() || second.empty());
    std::string text;
    ASSERT_TRUE(control().stall(1, &text)) << text;
    auto setter = probe({"switch", first});
    Deadline deadline(std::chrono::seconds(30));
    deadline.add(*setter);
    ASSERT_EQ(setter->line(), "switching");
    ASSERT_TRUE(eventually([&] {
        return control().list(&text) && text.find(", hung: 0 ") == std::string::npos &&
               text.find(", hung: ") != std::string::npos;
    })) << "the switch waits for the device:\n"
        << text;
    std::vector<std::unique_ptr<Child>> readers;
    for (const char *pin : {"capture", "preview"}) {
        readers.push_back(probe({"read", second, pin}));
        deadline.add(*readers.back());
    }
    for (auto &reader : readers)
        EXPECT_EQ(reader->line_starting("frame ").rfind("frame ", 0), 0u) << "device 2 streams\n" << host_log();
    ASSERT_TRUE(control().unplug(1, &text)) << text;
    const std::string switched = setter->line();
    EXPECT_EQ(switched, "switched " + std::to_string(ERROR_DEVICE_NOT_CONNECTED))
        << "the switch fails, saying the device went away\n"
        << host_log();
    EXPECT_EQ(setter->wait(), 0);
    for (auto &reader : readers) {
        EXPECT_EQ(reader->line_starting("frame ").rfind("frame ", 0), 0u) << "device 2 streams on";
        reader->signal(SIGKILL);
        reader->wait();
    }
}

// The pins programs hold open on a filter, as the host tells them: "PIN
// HOLDER" each, a line each.
std::string told_open(const std::string &filter)
{
    DEVICE_HOST_OPEN_PIN pins[8];
    DWORD found = 0;
    if (DeviceHostOpenPins(filter.c_str(), pins, 8, &found) != ERROR_SUCCESS)
        return "no answer";
    std::string told;
    for (DWORD i = 0; i < found && i < 8; ++i)
        told += std::to_string(pins[i].PinId) + " " + pins[i].Holder + "\n";
    return told;
}

// The control requests that wait for a hung device 1 (0 when none or
// the device does not hang).
unsigned hung_requests(orvhost::ControlLink &control)
{
    std::string text;
    if (!control.list(&text))
        return 0;
    const size_t at = text.find(", hung: ");
    return at == std::string::npos ? 0 : static_cast<unsigned>(std::atoi(text.c_str() + at + 8));
}

// A program's pin that closes is still told open, with its holder, until
// its close is done: its device hangs (a test hook of the simulated
// device), so the close of the program's pin, which the host makes when the
// program is killed, waits in the driver. Unplugging the device ends the
// close; the pin is no longer told then.
TEST_F(HostTest, APinThatClosesIsToldOpenUntilItsCloseIsDone)
{
    setenv("ORVD_TEST_HOOKS", "1", 1);
    start_host();
    unsetenv("ORVD_TEST_HOOKS");
    ASSERT_EQ(connect(false), ERROR_SUCCESS);
    const std::string filter = capture_filters().at(0);
    auto holder = probe({"hold", "0", "stop"});
    Deadline deadline(std::chrono::seconds(30));
    deadline.add(*holder);
    ASSERT_EQ(holder->line(), "open") << host_log();
    const std::string held = told_open(filter);
    EXPECT_NE(held.find(" host_probe (process " + std::to_string(holder->pid()) + ")"), std::string::npos) << held;
    std::string text;
    ASSERT_TRUE(control().stall(1, &text)) << text;
    EXPECT_EQ(hung_requests(control()), 0u) << "nothing waits for the device before the close";
    holder->signal(SIGKILL);
    holder->wait();
    ASSERT_TRUE(eventually([&] { return hung_requests(control()) > 0; })) << "the close waits for the device";
    EXPECT_EQ(told_open(filter), held) << "the pin is told open while it closes";
    ASSERT_TRUE(control().unplug(1, &text)) << text;
    EXPECT_TRUE(eventually([&] { return told_open(filter).find("host_probe") == std::string::npos; }))
        << told_open(filter);
}

// A host started without ORVD_TEST_HOOKS=1 makes no hung device: the
// control is refused, saying why, and the device answers on.
TEST_F(HostTest, AHostWithoutTestHooksMakesNoHungDevice)
{
    unsetenv("ORVD_TEST_HOOKS");
    start_host();
    ASSERT_EQ(connect(false), ERROR_SUCCESS);
    std::string text;
    ASSERT_FALSE(control().stall(1, &text)) << "the device was made to hang: " << text;
    EXPECT_EQ(text, "this host makes no hung device (a fault for tests)");
    EXPECT_EQ(hung_requests(control()), 0u);
    auto reader = probe({"read", "0", "capture"});
    Deadline deadline(std::chrono::seconds(30));
    deadline.add(*reader);
    EXPECT_EQ(reader->line_starting("frame ").rfind("frame ", 0), 0u) << "the device streams\n" << host_log();
    reader->signal(SIGKILL);
    reader->wait();
}

}  // namespace
}  // namespace host_test
