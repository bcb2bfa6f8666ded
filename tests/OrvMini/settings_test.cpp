// The settings in the driver key: loaded from an installation's fixture file,
// saved, restored; defaults, type and configuration checks; registry helpers.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "frontend_fixture.h"
#include "orv_build_paths.h"

namespace frontend_test {
namespace {

using Settings = FrontEnd;
using Registry = FrontEnd;

// The driver key is written twice because the Rtl queries take the kernel path while registry text
// spells the root HKEY_LOCAL_MACHINE. Both strings must name the same key, or values loaded as
// text would not be where dword() looks.
const std::u16string kDriverKey =
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000";
const std::string kDriverKeyText =
    "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000";

// Merges a snippet over whatever the registry already holds, so a test can load the fixture first
// and then change single values. Callers pass only key sections, as the header line is added here.
// The ASSERT leaves just this helper; the test itself runs on with a recorded failure.
void load_text(const std::string &body)
{
    std::string text = "Windows Registry Editor Version 5.00\n\n" + body;
    ULONG line = 0;
    ASSERT_EQ(CmLoadRegistryText(text.c_str(), text.size(), &line), STATUS_SUCCESS) << "line " << line;
}

void load_fixture()
{
    ULONG line = 0;
    ASSERT_EQ(CmLoadRegistryFile((std::string(ORVMINI_TEST_DATA) + "/settings.reg").c_str(), &line), STATUS_SUCCESS) << "line " << line;
}

// A REG_DWORD of the driver key, read back with the registry's own query.
ULONG dword(const std::u16string &subkey, const char16_t *name, bool *present = nullptr)
{
    std::u16string path = kDriverKey + u"\\" + subkey;
    // A failed query leaves this marker in place, so a missing value cannot pass for a stored 0.
    ULONG value = 0xDEADBEEF;
    // The second, zeroed entry ends the table; the query walks entries until it meets one with
    // neither a routine nor a name.
    RTL_QUERY_REGISTRY_TABLE table[2] = {};
    // DIRECT stores the value straight into EntryContext without a callback. REQUIRED turns an
    // absent value into a failure status, which is what `present` reports.
    table[0].Flags = RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_REQUIRED;
    table[0].Name = const_cast<PWSTR>(name);
    table[0].EntryContext = &value;
    NTSTATUS s = RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, path.c_str(), table, nullptr, nullptr);
    if (present != nullptr)
        *present = NT_SUCCESS(s);
    return value;
}

TEST_F(Settings, LoadTheInstallationsValues)
{
    load_fixture();
    EXPECT_EQ(Settings_LoadCurrent(ctx), STATUS_SUCCESS);
    const VIDEO_DEVICE_SETTING &b = ctx->VDC.Setting;
    EXPECT_EQ(b.ulProductID, ORVMINI_FAMILY_SIGNATURE_A);
    EXPECT_EQ(b.ulBoardVendor, 2u);
    EXPECT_EQ(b.ulBoardType, 1u);
    EXPECT_EQ(b.ulPowerSaving, 0u);
    EXPECT_EQ(b.ulPinAssignment, 3u);
    EXPECT_EQ(b.ulVideoSource, 1u);
    EXPECT_EQ(b.ulVideoStandard, 2u);
    EXPECT_EQ(b.ulAudioOutputConfiguration, 2u);
    EXPECT_EQ(b.ulVideoInputConfiguration, 1u);
    EXPECT_EQ(b.ulVideoOutputConfiguration, 2u);
    EXPECT_EQ(b.ulFastEnum, 1u);
    const DECODER_SETTING &d = ctx->VDC.Decoder.Setting;
    EXPECT_EQ(d.ulFlipHorizontal, 1u);
    EXPECT_EQ(d.ulDecoderType, 5u);
    EXPECT_EQ(d.ulAudioType, 1u);
    EXPECT_EQ(d.ulTunerType, 0x12u);
    EXPECT_EQ(d.ulTunerAutoScanEnable, 1u);
    EXPECT_EQ(d.ulTunerTvStandard, 0x10u);
    EXPECT_EQ(d.ulMTSType, 2u);
    EXPECT_EQ(d.ulAutoStandardDetection, 1u);
    EXPECT_EQ(d.ProcAmp.ulBrightness, 100u);
    EXPECT_EQ(d.ProcAmp.ulContrast, 80u);
    EXPECT_EQ(d.ProcAmp.ulHue, 200u);
    EXPECT_EQ(d.ProcAmp.ulSaturation, 320u);
    EXPECT_EQ(d.ProcAmp.ulSharpness, 5u);
    EXPECT_EQ(d.ProcAmp.ulGamma, 32u);
    EXPECT_EQ(d.ProcAmp.ulWhiteBalance, 4u);
    EXPECT_EQ(d.ProcAmp.ulBackLight, 0x70u);
    EXPECT_EQ(d.ProcAmp.ulColorEnable, 1u);
    EXPECT_EQ(d.ProcAmp.ulAWB, 1u);
    // the VBI defaults of "VBI Output Configuration" 0 and the tuning words
    EXPECT_EQ(ctx->strVBI.nVbiNtscFormat, 85u);
    EXPECT_EQ(ctx->strVBI.nVbiPalBegin, 10u);
    EXPECT_EQ(ctx->strVBI.nVbiPalScalerInputY0, 19u);
    EXPECT_EQ(ctx->nDebugX, 75u);
    EXPECT_EQ(ctx->nDebugStretch, 1u);
    // Loading fills memory only and sends the device nothing. Reaching the chip is a separate
    // step, tested further down with Settings_RestoreDefault and Settings_ApplyDecoder.
    EXPECT_TRUE(dev->requests().empty());
}

TEST_F(Settings, MissingValuesTakeTheirDefaults)
{
    load_fixture();
    // In registry text `=-` deletes a value. Two go from the board's key and two from the
    // decoder's subkey, so both groups of defaults are exercised.
    load_text("[" + kDriverKeyText + "\\Settings]\n\"Video Standard\"=-\n\"Power Saving\"=-\n\n[" + kDriverKeyText +
              "\\Settings\\Current\\Decoder]\n\"Brightness\"=-\n\"Tuner Type\"=-\n");
    // The planted values differ from both the fixture and the defaults: the standard is 5 in
    // memory, 2 in the fixture and 1 by default. A result of 1 can therefore come only from the
    // default, not from a stale field.
    ctx->VDC.Setting.ulVideoStandard = 5;
    ctx->VDC.Decoder.Setting.ProcAmp.ulBrightness = 7;
    EXPECT_EQ(Settings_LoadCurrent(ctx), STATUS_SUCCESS);
    EXPECT_EQ(ctx->VDC.Setting.ulVideoStandard, 1u);
    EXPECT_EQ(ctx->VDC.Setting.ulPowerSaving, 1u);
    EXPECT_EQ(ctx->VDC.Decoder.Setting.ProcAmp.ulBrightness, 128u);
    EXPECT_EQ(ctx->VDC.Decoder.Setting.ulTunerType, 11u);
    EXPECT_EQ(ctx->VDC.Decoder.Setting.ProcAmp.ulContrast, 80u);  // the rest as written
    // nothing is written back on a load
    bool present = true;
    dword(u"Settings", u"Video Standard", &present);
    EXPECT_FALSE(present);
}

TEST_F(Settings, MissingKeysAreCreatedAndEveryValueTakesItsDefault)
{
    // No fixture is loaded in this test. The planted 3 shows that the default hue of 180 is really
    // stored over what was in memory.
    ctx->VDC.Decoder.Setting.ProcAmp.ulHue = 3;
    EXPECT_EQ(Settings_LoadCurrent(ctx), STATUS_SUCCESS);
    EXPECT_EQ(ctx->VDC.Setting.ulProductID, ORVMINI_FAMILY_SIGNATURE_A);
    EXPECT_EQ(ctx->VDC.Setting.ulAudioOutputConfiguration, 3u);
    EXPECT_EQ(ctx->VDC.Setting.ulVideoOutputConfiguration, 1u);
    EXPECT_EQ(ctx->VDC.Decoder.Setting.ulDecoderType, 5u);
    EXPECT_EQ(ctx->VDC.Decoder.Setting.ProcAmp.ulHue, 180u);
    EXPECT_EQ(ctx->VDC.Decoder.Setting.ProcAmp.ulGamma, 26u);
    std::u16string path = kDriverKey + u"\\Settings\\Current\\Decoder";
    // The check succeeds only for a key that exists, so the load has created the whole path down
    // to the decoder's subkey.
    EXPECT_EQ(RtlCheckRegistryKey(RTL_REGISTRY_ABSOLUTE, const_cast<PWSTR>(path.c_str())), STATUS_SUCCESS);
}

// A load of the settings (at each stream start) changes the settings in
// effect only to the values loaded: a thread that reads them meanwhile (the
// frame path, another pin's open) never sees a value half loaded, as the
// preset each value is read over ("Video Standard" 1 for a stored 2,
// "Power Saving" 1 for a stored 0).
TEST_F(Settings, ALoadShowsNoValueHalfLoaded)
{
    load_fixture();
    // This first load sets the steady values 2 and 0. The later loads read the same registry, so
    // any other value seen by the loop below is an intermediate one.
    ASSERT_EQ(Settings_LoadCurrent(ctx), STATUS_SUCCESS);
    VIDEO_DEVICE_SETTING &b = ctx->VDC.Setting;
    ASSERT_EQ(b.ulVideoStandard, 2u);
    ASSERT_EQ(b.ulPowerSaving, 0u);
    std::atomic<bool> done{false};
    std::thread loading([&] {
        for (int i = 0; i < 2000; ++i)
            Settings_LoadCurrent(ctx);
        done = true;
    });
    int half_loaded = 0;
    while (!done) {
        // The fields are plain ULONGs that another thread writes, so atomic_ref makes each poll a
        // real read that the compiler cannot move out of the loop. Relaxed order is enough because
        // each value is judged alone.
        if (std::atomic_ref<ULONG>(b.ulVideoStandard).load(std::memory_order_relaxed) != 2u ||
            std::atomic_ref<ULONG>(b.ulPowerSaving).load(std::memory_order_relaxed) != 0u)
            ++half_loaded;
    }
    // The thread uses ctx and the local `done` by reference, so it must end before the test
    // returns.
    loading.join();
    EXPECT_EQ(half_loaded, 0);
}

// A value of another type ends the load, which leaves the settings in effect
// as they were: neither the values read before it nor its preset.
TEST_F(Settings, AValueOfAnotherTypeEndsTheLoad)
{
    load_fixture();
    // The quotes make this a string value; its text matches the number the fixture holds, so only
    // the type can be the reason for the refusal.
    load_text("[" + kDriverKeyText + "\\Settings]\n\"Video Standard\"=\"2\"\n");
    // Three fields are planted with values the fixture does not hold: one read before the bad
    // value, the bad one itself, and one after it. Together they show that the load commits
    // everything or nothing.
    ctx->VDC.Setting.ulBoardType = 3;
    ctx->VDC.Setting.ulVideoStandard = 4;
    ctx->VDC.Setting.ulVideoOutputConfiguration = 9;
    EXPECT_EQ(Settings_LoadCurrent(ctx), STATUS_OBJECT_TYPE_MISMATCH);
    EXPECT_EQ(ctx->VDC.Setting.ulBoardType, 3u);                 // read before it
    EXPECT_EQ(ctx->VDC.Setting.ulVideoStandard, 4u);             // not its preset
    EXPECT_EQ(ctx->VDC.Setting.ulVideoOutputConfiguration, 9u);  // not reached
    // Plain `hex:` is binary data. Its first four bytes would read as the DWORD 2, yet the type
    // alone decides.
    load_text("[" + kDriverKeyText + "\\Settings]\n\"Video Standard\"=hex:02,00,00,00,00,00,00,00\n");
    EXPECT_EQ(Settings_LoadCurrent(ctx), STATUS_OBJECT_TYPE_MISMATCH);
}

TEST_F(Settings, OutputConfigurationsAreChecked)
{
    // The verdict belongs to the pair, not to either value: video 1 passes with VBI 0 but not with
    // 1 or 2, while VBI 1 passes with video 3 and VBI 2 with video 2.
    struct {
        ULONG video, vbi;
        NTSTATUS result;
    } const cases[] = {{1, 2, STATUS_INVALID_DEVICE_REQUEST}, {1, 1, STATUS_INVALID_DEVICE_REQUEST},
                       {0, 0, STATUS_INVALID_DEVICE_REQUEST}, {2, 2, STATUS_SUCCESS},
                       {3, 1, STATUS_SUCCESS},                {1, 0, STATUS_SUCCESS},
                       {0, 3, STATUS_SUCCESS}};
    load_fixture();
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.video << "/" << c.vbi);
        char text[200];
        std::snprintf(text, sizeof text,
                      "\"Video Output Configuration\"=dword:%08x\n\"VBI Output Configuration\"=dword:%08x\n",
                      c.video, c.vbi);
        // Each case overwrites both values and leaves the rest of the fixture alone, so no case
        // depends on the one before it.
        load_text("[" + kDriverKeyText + "\\Settings]\n" + text);
        EXPECT_EQ(Settings_LoadCurrent(ctx), c.result);
    }
}

TEST_F(Settings, SaveWritesTheCurrentSettings)
{
    load_fixture();
    ASSERT_EQ(Settings_LoadCurrent(ctx), STATUS_SUCCESS);
    ctx->VDC.Setting.ulVideoStandard = 3;
    ctx->VDC.Setting.ulOptimizeStreamStart = 1;
    ctx->VDC.Decoder.Setting.ProcAmp.ulBrightness = 42;
    ctx->VDC.Decoder.Setting.ulVBI = 1;
    EXPECT_EQ(Settings_SaveCurrent(ctx), STATUS_SUCCESS);
    EXPECT_EQ(dword(u"Settings", u"Video Standard"), 3u);
    EXPECT_EQ(dword(u"Settings", u"Fast Format Enumeration"), 3u);  // with "Optimize Stream Start" 1
    // The fixture loaded this as 1. The save changes the field in memory as well as the registry
    // value, so the two agree afterwards.
    EXPECT_EQ(ctx->VDC.Setting.ulFastEnum, 3u);
    EXPECT_EQ(dword(u"Settings", u"Optimize Stream Start"), 0u);  // not one of the saved values
    EXPECT_EQ(dword(u"Settings\\Current\\Decoder", u"Brightness"), 42u);
    EXPECT_EQ(dword(u"Settings\\Current\\Decoder", u"VBI"), 1u);
    EXPECT_EQ(dword(u"Settings\\Default\\Decoder", u"Brightness"), 0x80u);  // untouched

    // what was saved loads again as it was
    DECODER_SETTING saved = ctx->VDC.Decoder.Setting;
    // Clearing the structure first means that a field the load skipped shows up as a difference
    // instead of matching by leftover.
    ctx->VDC.Decoder.Setting = DECODER_SETTING{};
    ASSERT_EQ(Settings_LoadCurrent(ctx), STATUS_SUCCESS);
    saved.ulVBI = 0;  // written, not read back
    EXPECT_EQ(std::memcmp(&saved, &ctx->VDC.Decoder.Setting, sizeof saved), 0);
    EXPECT_EQ(ctx->VDC.Setting.ulVideoStandard, 3u);
}

TEST_F(Settings, RestoreDefaultsLoadsAndAppliesThem)
{
    load_fixture();
    ASSERT_EQ(Settings_LoadCurrent(ctx), STATUS_SUCCESS);
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    // Only the decoder's values come from the defaults: brightness goes from the fixture's 100 to
    // 0x80 and the horizontal flip from 1 to 0, while the board's "Video Standard" stays 2 as
    // checked at the end.
    EXPECT_EQ(Settings_RestoreDefault(ctx), STATUS_SUCCESS);
    EXPECT_EQ(ctx->VDC.Decoder.Setting.ProcAmp.ulBrightness, 0x80u);
    EXPECT_EQ(ctx->VDC.Decoder.Setting.ulFlipHorizontal, 0u);
    // applied to the chip: source, standard, picture
    EXPECT_EQ(chip->reg(0x00), 1);  // "Video Source" 1 of the board values
    EXPECT_EQ(chip->reg(0x09), 0x80);
    EXPECT_EQ(chip->reg(0x0C), 0x80);
    EXPECT_EQ(chip->reg(0x0B), 0x00);
    EXPECT_EQ(chip->reg(0x0A), 0x80);
    EXPECT_EQ(ctx->VDC.Setting.ulVideoStandard, 2u);
}

TEST_F(Settings, ApplyingDropsFlipValuesAboveOne)
{
    configure();
    ASSERT_EQ(bind(), STATUS_SUCCESS);
    // An out-of-range 2 becomes 0 rather than being clamped to 1, and the valid vertical flip
    // beside it is kept, so the two fields are judged separately.
    ctx->VDC.Decoder.Setting.ulFlipHorizontal = 2;
    ctx->VDC.Decoder.Setting.ulFlipVertical = 1;
    EXPECT_EQ(Settings_ApplyDecoder(ctx), STATUS_SUCCESS);
    EXPECT_EQ(ctx->VDC.Decoder.Setting.ulFlipHorizontal, 0u);
    EXPECT_EQ(ctx->VDC.Decoder.Setting.ulFlipVertical, 1u);
}

TEST_F(Settings, ADeviceOutsideTheFamilyHasNoDecoderSubkey)
{
    load_fixture();
    // Replaces the product ID with one outside the family. The load still succeeds, but it leaves
    // the decoder's settings in memory alone, so the planted brightness of 7 survives.
    load_text("[" + kDriverKeyText + "\\Settings]\n\"######\"=dword:00001234\n");
    ctx->VDC.Decoder.Setting.ProcAmp.ulBrightness = 7;
    EXPECT_EQ(Settings_LoadCurrent(ctx), STATUS_SUCCESS);
    EXPECT_EQ(ctx->VDC.Setting.ulProductID, 0x1234u);
    EXPECT_EQ(ctx->VDC.Decoder.Setting.ProcAmp.ulBrightness, 7u);
    // The save skips the decoder's subkey too: the registry keeps 100 although memory holds 7, and
    // "VBI", which a save for a family device writes, does not appear.
    EXPECT_EQ(Settings_SaveCurrent(ctx), STATUS_SUCCESS);
    EXPECT_EQ(dword(u"Settings\\Current\\Decoder", u"Brightness"), 100u);  // as the fixture wrote it
    bool present = true;
    dword(u"Settings\\Current\\Decoder", u"VBI", &present);
    EXPECT_FALSE(present);
}

TEST_F(Registry, KeyPathsAndServiceValues)
{
    HANDLE driver_key = nullptr;
    ASSERT_EQ(IoOpenDeviceRegistryKey(pdo, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, &driver_key), STATUS_SUCCESS);
    HANDLE key = nullptr;
    // The path is relative to the open driver key, and the missing keys A and B are created on the
    // way to C.
    ASSERT_EQ(Registry_CreateKeyPath(driver_key, KEY_ALL_ACCESS, u"A\\B\\C", &key), STATUS_SUCCESS);
    EXPECT_EQ(Registry_SetDword(key, u"Value", 0x1234), STATUS_SUCCESS);
    // `size` goes in as the buffer's capacity and comes back as the length of the data, so it is
    // set again before the next query.
    ULONG data = 0, size = sizeof data;
    EXPECT_EQ(Registry_QueryValue(key, u"Value", 10, &data, &size), STATUS_SUCCESS);
    EXPECT_EQ(data, 0x1234u);
    EXPECT_EQ(size, 4u);
    UCHAR small[2];
    size = sizeof small;
    EXPECT_EQ(Registry_QueryValue(key, u"Value", 10, small, &size), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(Registry_CreateKeyPath(driver_key, KEY_ALL_ACCESS, u"", &key), STATUS_INVALID_PARAMETER);
    ZwClose(key);
    ZwClose(driver_key);
    // Reading through the absolute path proves that the key was created below the driver key, not
    // merely that the handle works.
    EXPECT_EQ(dword(u"A\\B\\C", u"Value"), 0x1234u);

    load_text("[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\OrvMini]\n"
              "\"WHQLSSRegisterEnable\"=dword:00000001\n\"Text\"=\"1\"\n");
    const char16_t *service = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\OrvMini";
    // Planting 7 before each query shows that the helper writes its result in all three outcomes:
    // the stored value, 0 for an absent one, and 0 for one of another type. Only the last of these
    // returns false.
    ULONG value = 7;
    EXPECT_TRUE(Registry_QueryDword(service, u"WHQLSSRegisterEnable", &value));
    EXPECT_EQ(value, 1u);
    value = 7;
    EXPECT_TRUE(Registry_QueryDword(service, u"WHQLBadStillFormatEnable", &value));  // absent: 0
    EXPECT_EQ(value, 0u);
    value = 7;
    EXPECT_FALSE(Registry_QueryDword(service, u"Text", &value));
    EXPECT_EQ(value, 0u);
}

}  // namespace
}  // namespace frontend_test
