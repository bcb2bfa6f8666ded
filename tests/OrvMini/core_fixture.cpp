/*
 * Puts a simulated USB capture device, its registry settings and the driver image together into a
 * running stack, and takes them apart again after each test. plug() writes the settings, builds
 * the simulated parts, loads the drivers and starts the device; it must succeed before helpers
 * that use ctx, such as attach_pll() and stats(), can work. Stream helpers go through the
 * user-mode filter, so open_filter() comes before run() or video_format(). A small upper filter
 * can sit on the stack and record what the capture driver hands it in one record shared by the
 * whole process.
 */
#include "core_fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kernel/user.h"
#include "sim/decoder_chip.h"
#include "usbcam/usbcamdi.h"
#include "orv_build_paths.h"

namespace core_test {

const char *const kDriverKey =
    "System\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000";

namespace {

std::string dword_line(const char *name, ULONG value)
{
    char line[96];
    // The value is padded to eight hex digits, so 0x7700 becomes dword:00007700. A name over 77
    // characters would be cut short and lose the closing newline, joining two registry lines.
    std::snprintf(line, sizeof line, "\"%s\"=dword:%08x\n", name, static_cast<unsigned>(value));
    return line;
}

// ---- the still-image filter stand-in ----

const GUID kStillFilterOrvSti = {0xABC7EBB0, 0xFC90, 0x422F, {0x93, 0xA0, 0xFD, 0xA6, 0x36, 0xC0, 0x74, 0x1E}};

// Lower is the device that was on top of the stack when this one attached, and the target of every
// request the filter forwards.
struct StillExtension {
    PDEVICE_OBJECT Lower;
};

// Copies the header instead of keeping the pointer, so a test can read it after the driver's call
// has returned. The header must not be null.
VOID sti_set_format(PVOID, const KS_BITMAPINFOHEADER *header)
{
    still_filter_calls().set_format++;
    still_filter_calls().header = *header;
}
int sti_next(PVOID) { return 0; }
int sti_done(PVOID) { return 1; }
// Counts the frame and replaces the previous copy, so last_frame holds the latest frame alone.
VOID sti_new_frame(PVOID, const VOID *frame, BOOLEAN button, ULONG bytes)
{
    StillFilterCalls &calls = still_filter_calls();
    calls.new_frames++;
    calls.pressed += button ? 1 : 0;
    calls.last_bytes = bytes;
    const auto *b = static_cast<const UCHAR *>(frame);
    // A null frame leaves last_frame empty, while last_bytes still reports the size the caller
    // gave.
    calls.last_frame.assign(b, b + (b != nullptr ? bytes : 0));
}

// The filter sets no completion routine, so its own stack location is skipped and the lower driver
// sees the request unchanged. The lower driver's status is returned as it is.
NTSTATUS still_pass(PDEVICE_OBJECT device, PIRP irp)
{
    auto *ext = static_cast<StillExtension *>(device->DeviceExtension);
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(ext->Lower, irp);
}

NTSTATUS still_add_device(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    PDEVICE_OBJECT dev;
    NTSTATUS s = IoCreateDevice(driver, sizeof(StillExtension), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &dev);
    if (!NT_SUCCESS(s))
        return s;
    auto *ext = static_cast<StillExtension *>(dev->DeviceExtension);
    // Attaching returns the device that was on top until now. Null means the attach failed, and
    // the new device has to be deleted here because nothing else refers to it.
    ext->Lower = IoAttachDeviceToDeviceStack(dev, pdo);
    if (ext->Lower == nullptr) {
        IoDeleteDevice(dev);
        return STATUS_UNSUCCESSFUL;
    }
    // The I/O manager looks at the topmost device to decide how buffers are passed. Without the
    // lower device's flags, the driver below would find its buffers described in a way it does not
    // expect.
    dev->Flags |= ext->Lower->Flags & (DO_BUFFERED_IO | DO_DIRECT_IO | DO_POWER_PAGABLE);
    dev->DeviceType = ext->Lower->DeviceType;
    // Cleared last, once Lower is set: until then the device takes no further attachments or
    // opens.
    dev->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

// Answers the interface query and handles removal; other minor codes go straight down. The
// answered query is passed down too, with its success status already set, as plug and play
// requests require.
NTSTATUS still_pnp(PDEVICE_OBJECT device, PIRP irp)
{
    auto *ext = static_cast<StillExtension *>(device->DeviceExtension);
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    if (sp->MinorFunction == IRP_MN_QUERY_INTERFACE &&
        IsEqualGUID(sp->Parameters.QueryInterface.InterfaceType, &kStillFilterOrvSti)) {
        // The record as the still-image filter fills it.
        auto *record = reinterpret_cast<ORVSTI_INTERFACE_S *>(sp->Parameters.QueryInterface.Interface);
        record->Size = sizeof(ORVSTI_INTERFACE_S);
        record->Version = 100;
        // The context is this device's extension, but the four callbacks ignore it and write to
        // the shared record or return constants.
        record->Context = ext;
        record->ORVSTI_SetFormat = sti_set_format;
        record->ORVSTI_Next = sti_next;
        record->ORVSTI_Done = sti_done;
        record->ORVSTI_NewFrame = sti_new_frame;
        irp->IoStatus.Status = STATUS_SUCCESS;
    }
    if (sp->MinorFunction == IRP_MN_REMOVE_DEVICE) {
        IoSkipCurrentIrpStackLocation(irp);
        // The lower drivers handle the removal first. The status is kept in a local because the
        // request may be gone once it has been passed down, and Lower is read before the device is
        // deleted, since the extension is freed with it.
        NTSTATUS s = IoCallDriver(ext->Lower, irp);
        IoDetachDevice(ext->Lower);
        IoDeleteDevice(device);
        return s;
    }
    return still_pass(device, irp);
}

NTSTATUS still_power(PDEVICE_OBJECT device, PIRP irp)
{
    auto *ext = static_cast<StillExtension *>(device->DeviceExtension);
    // The stack location is copied, not skipped, so the current location is still this driver's
    // when PoStartNextPowerIrp is called. That call has to come before the request is handed on.
    IoCopyCurrentIrpStackLocationToNext(irp);
    PoStartNextPowerIrp(irp);
    return PoCallDriver(ext->Lower, irp);
}

}  // namespace

// The interface callbacks get no pointer to the fixture, so they reach their record through this
// one static object. SetUp() assigns a fresh value to it, which keeps references valid but clears
// what they show.
StillFilterCalls &still_filter_calls()
{
    static StillFilterCalls calls;
    return calls;
}

NTSTATUS still_filter_entry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    // The pass-through goes into every slot first and the two special handlers afterwards; the
    // other way round they would be overwritten.
    for (auto &f : driver->MajorFunction)
        f = still_pass;
    driver->DriverExtension->AddDevice = still_add_device;
    driver->MajorFunction[IRP_MJ_PNP] = still_pnp;
    driver->MajorFunction[IRP_MJ_POWER] = still_power;
    return STATUS_SUCCESS;
}

// Writes two sections: the board's values under Settings, then those under
// Settings\Current\Decoder. Values not taken from the board are fixed, so a test that needs
// another one has to extend Board.
std::string settings_text(const Board &b)
{
    std::string key = std::string("[HKEY_LOCAL_MACHINE\\") + kDriverKey + "\\Settings]\n";
    std::string t = "Windows Registry Editor Version 5.00\n\n" + key;
    t += dword_line("######", b.product);
    t += dword_line("Board Vendor", 1);
    t += dword_line("Board Type", b.board_type);
    t += dword_line("Power Saving", b.power_saving);
    t += dword_line("Pin Type", b.pin_type);
    t += dword_line("Video Source", b.video_source);
    t += dword_line("Video Standard", b.standard);
    t += dword_line("Audio Input Configuration", 1);
    t += dword_line("Audio Output Configuration", 3);
    t += dword_line("Video Input Configuration", b.video_input);
    t += dword_line("Video Output Configuration", b.video_output);
    t += dword_line("VBI Output Configuration", b.vbi_output);
    t += dword_line("Fast Format Enumeration", 0);
    t += dword_line("Optimize Stream Start", 0);
    t += std::string("\n[HKEY_LOCAL_MACHINE\\") + kDriverKey + "\\Settings\\Current\\Decoder]\n";
    t += dword_line("Flip Horizontal", 0);
    t += dword_line("Flip Vertical", 0);
    t += dword_line("Decoder Type", b.decoder_type);
    t += dword_line("Audio Type", b.audio_type);
    t += dword_line("Tuner Type", b.tuner_type);
    t += dword_line("Tuner Auto Scan Enable", 0);
    t += dword_line("Tuner TV Standard", b.tuner_standard);
    t += dword_line("MTS Type", b.mts_type);
    t += dword_line("Auto Standard Detection", b.auto_standard);
    t += dword_line("Brightness", 128);
    t += dword_line("Contrast", 64);
    t += dword_line("Hue", 180);
    t += dword_line("Saturation", 256);
    t += dword_line("Sharpness", 3);
    t += dword_line("Gamma", 26);
    t += dword_line("White Balance", 128);
    t += dword_line("Back Light", 128);
    t += dword_line("Color Enable", 0);
    t += dword_line("AWB", 0);
    return t;
}

// Everything but the property set and id is zero. The flags are filled in later by
// Driver::custom().
CustomControlBlock custom_block(ULONG id)
{
    CustomControlBlock b{};
    b.Property.Set = PROPSETID_VIDCAP_CUSTOMCONTROL;
    b.Property.Id = id;
    return b;
}

std::vector<UCHAR> format_from_range(const std::vector<UCHAR> &range)
{
    KS_DATARANGE_VIDEO r{};
    // A range shorter than the structure is copied as far as it goes and the rest stays zero; a
    // longer one is cut.
    std::memcpy(&r, range.data(), range.size() < sizeof r ? range.size() : sizeof r);
    KS_DATAFORMAT_VIDEOINFOHEADER f{};
    f.DataFormat = r.DataRange;
    // The range's header carries the size of the range, so the size is replaced by that of the
    // format. The sample size becomes the image size: a biSizeImage of 614400 gives samples of
    // 614400 bytes.
    f.DataFormat.FormatSize = sizeof f;
    f.DataFormat.SampleSize = r.VideoInfoHeader.bmiHeader.biSizeImage;
    f.VideoInfoHeader = r.VideoInfoHeader;
    auto *b = reinterpret_cast<const UCHAR *>(&f);
    return std::vector<UCHAR>(b, b + sizeof f);
}

void Driver::SetUp()
{
    still_filter_calls() = StillFilterCalls{};
    KeTestSetClockMode(KeClockAuto);
}

// Works from the outside in: the client handle, the device, the drivers, then the simulated parts
// they talk to. The null checks let it run after a test that never called plug() or whose plug()
// stopped early.
void Driver::TearDown()
{
    filter.close();
    if (pdo != nullptr) {
        IoHostWaitPnpIdle();
        IoHostDeleteDevice(pdo);
        pdo = nullptr;
    }
    if (driver != nullptr) {
        EXPECT_EQ(IoHostUnloadDriver(driver), STATUS_SUCCESS);
    }
    if (upper != nullptr) {
        EXPECT_EQ(IoHostUnloadDriver(upper), STATUS_SUCCESS);
    }
    // The context is just forgotten, not freed here; it was obtained from the device deleted
    // above.
    driver = upper = nullptr;
    ctx = nullptr;
    dev.reset();
    chip.reset();
    decoder.reset();
    KeTestSetClockMode(KeClockReal);
    // Checked after the unload, when the driver has had its last chance to free memory, so a block
    // still counted under its tag is a leak and fails the test.
    EXPECT_EQ(ExTestPoolStats(kDriverTag).Outstanding, 0u);
    ExTestClearPoolFaults();
    StreamClassTestClearFilterRegistrations(nullptr);
    CmResetRegistry();
}

NTSTATUS Driver::plug(const Board &board, sim::Speed speed, bool still_filter)
{
    // The settings are in the registry before the driver is loaded and the device started. If the
    // text is rejected, the failure message gives the line.
    std::string text = settings_text(board);
    ULONG line = 0;
    EXPECT_EQ(CmLoadRegistryText(text.data(), text.size(), &line), STATUS_SUCCESS) << "line " << line;
    dev = std::make_unique<sim::UsbDevice>(speed);
    chip = std::make_shared<sim::Ti5150>();
    chip->follow(sim::follow_cameras(dev->scenes()));
    // For type 5 decoder and chip are the same object. For other types chip still exists but is
    // not put on the bus, so tests of those boards have to use decoder.
    decoder = board.decoder_type == 5 ? chip : sim::make_decoder_model(board.decoder_type);
    if (auto *model = dynamic_cast<sim::DecoderChip *>(decoder.get()))
        model->set_scene(sim::follow_cameras(dev->scenes())());  // the cameras as they are at the start
    // The model may be null, in which case nothing is attached and the driver finds no decoder
    // model on the bus.
    if (decoder != nullptr)
        dev->bridge().attach(decoder);
    dev->generator().set_timing(sim::FieldGenerator::Timing::BusRate);
    NTSTATUS s = IoHostLoadDriverImage("OrvMini", ORVMINI_LIBRARY, &driver);
    EXPECT_EQ(s, STATUS_SUCCESS);
    if (!NT_SUCCESS(s))
        return s;
    // use_orvscan wins when both upper filters are asked for. With neither, upper stays null and
    // the stack below has one driver.
    if (use_orvscan) {
        EXPECT_EQ(IoHostLoadDriverImage("OrvScan", ORVSCAN_LIBRARY, &upper), STATUS_SUCCESS);
    } else if (still_filter) {
        EXPECT_EQ(IoHostLoadDriver("OrvScanStandIn", still_filter_entry, &upper), STATUS_SUCCESS);
    }
    EXPECT_EQ(dev->plug_in("USB\\VID_F0A5&PID_7700\\1", &pdo), STATUS_SUCCESS);
    PDRIVER_OBJECT stack[2] = {driver, upper};
    EXPECT_EQ(IoHostAddDevice(pdo, stack, upper != nullptr ? 2 : 1), STATUS_SUCCESS);
    // The start status is returned without an expectation, so a test can check that a board is
    // refused. ctx stays null in that case.
    s = IoHostStartDevice(pdo);
    if (NT_SUCCESS(s))
        ctx = query_context();
    return s;
}

PDUROVUZO_DEVICE_CONTEXT Driver::query_context()
{
    auto *c = static_cast<PDUROVUZO_DEVICE_CONTEXT>(USBCAMD_TestDeviceContext(pdo));
    EXPECT_NE(c, nullptr);
    return c;
}

// The assertions leave just this function, so a caller that must not go on has to check
// HasFatalFailure(). Exactly one capture filter may be registered, which relies on TearDown()
// clearing the registrations.
void Driver::open_filter()
{
    std::vector<std::string> paths = ks::find_filters(KSCATEGORY_CAPTURE);
    ASSERT_EQ(paths.size(), 1u);
    ASSERT_EQ(filter.open(paths[0]), ERROR_SUCCESS);
}

std::shared_ptr<sim::PllTuner> Driver::attach_pll(std::optional<uint8_t> address)
{
    const TVTUNER_S &t = ctx->VDC.TvTunerInfo;
    // The test is whether an address was given, not its value, so an explicit 0 is used as 0. The
    // profile's address is cut to its low eight bits.
    auto pll = std::make_shared<sim::PllTuner>(address ? *address : static_cast<uint8_t>(t.m_TVTunerI2CSlaveAddress));
    pll->set_reference(t.m_ulTuningGranularity, t.m_ulIntermediateFrequency);
    dev->bridge().attach(pll);
    return pll;
}

std::vector<std::vector<UCHAR>> Driver::ranges(ULONG pin)
{
    ks::PinInfo info;
    EXPECT_EQ(filter.pin_info(pin, &info), ERROR_SUCCESS);
    return info.ranges;
}

// Width and height must match exactly, including the sign of the height. Without a match the test
// is marked failed but goes on with an empty format.
std::vector<UCHAR> Driver::video_format(ULONG pin, const GUID &subtype, LONG width, LONG height)
{
    for (const auto &range : ranges(pin)) {
        // Ranges too short for a video range are skipped before the cast, which would otherwise
        // read past their end.
        if (range.size() < sizeof(KS_DATARANGE_VIDEO))
            continue;
        auto *r = reinterpret_cast<const KS_DATARANGE_VIDEO *>(range.data());
        if (IsEqualGUID(&r->DataRange.SubFormat, &subtype) && r->VideoInfoHeader.bmiHeader.biWidth == width &&
            r->VideoInfoHeader.bmiHeader.biHeight == height)
            return format_from_range(range);
    }
    ADD_FAILURE() << "pin " << pin << " offers no " << width << "x" << height;
    return {};
}

bool Driver::open_vbi_pin(ks::Pin &pin)
{
    ks::PinInfo info;
    if (filter.pin_info(4, &info) != ERROR_SUCCESS)
        return false;
    // Tries the ranges in order until the driver accepts one. Refusals are expected here and
    // record no test failure.
    for (const auto &r : info.ranges) {
        KS_DATARANGE_VIDEO_VBI range{};
        std::memcpy(&range, r.data(), std::min(sizeof range, r.size()));
        KS_DATAFORMAT_VBIINFOHEADER f{};
        f.DataFormat = range.DataRange;
        f.DataFormat.FormatSize = sizeof f;
        f.VBIInfoHeader = range.VBIInfoHeader;
        const auto *bytes = reinterpret_cast<const UCHAR *>(&f);
        if (pin.open(filter, 4, std::vector<UCHAR>(bytes, bytes + sizeof f)) == ERROR_SUCCESS)
            return true;
    }
    return false;
}

void Driver::run(ks::Pin &pin, ULONG id, const std::vector<UCHAR> &format)
{
    ASSERT_EQ(pin.open(filter, id, format), ERROR_SUCCESS);
    ASSERT_EQ(pin.set_state(KSSTATE_PAUSE), ERROR_SUCCESS);
    ASSERT_EQ(pin.set_state(KSSTATE_RUN), ERROR_SUCCESS);
}

// Pumping stops early when a frame does not get through. *number is written only when a read
// completes: with the generator at frame 5, it becomes 4.
ks::Frame *Driver::pump_until_done(ks::Pin &pin, unsigned *number, ULONG frames)
{
    ks::Frame *done = nullptr;
    for (ULONG i = 0; i < frames; ++i) {
        if (pump_frames(1) != 1)
            break;
        if (pin.wait(&done, 0) == ERROR_SUCCESS) {
            // The frame ended when the next one began: the generator is one frame on.
            if (number != nullptr)
                *number = dev->generator().stats().frame - 1;
            return done;
        }
    }
    return nullptr;
}

USBCAMD_TEST_STATS Driver::stats()
{
    USBCAMD_TEST_STATS s{};
    EXPECT_EQ(USBCAMD_TestGetStats(ctx, &s), STATUS_SUCCESS);
    return s;
}

// The result is wider than a DWORD so that a stored 0xFFFFFFFF comes back as 4294967295 and not as
// -1. A missing key, a missing value, another type or a value over four bytes gives -1.
LONGLONG Driver::driver_key_dword(const char *subkey, const char *name)
{
    std::string path = std::string(kDriverKey) + (subkey != nullptr && *subkey ? std::string("\\") + subkey : "");
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return -1;
    DWORD type = 0, value = 0, size = sizeof value;
    LSTATUS s = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
    RegCloseKey(key);
    return s == ERROR_SUCCESS && type == REG_DWORD ? static_cast<LONGLONG>(value) : -1;
}

// data_size may be smaller than the block, to test short buffers, but not larger, because the
// buffer behind it has the size of one block. Zero sends a null data pointer.
DWORD Driver::custom(ULONG flags, CustomControlBlock *block, ULONG *returned, ULONG data_size)
{
    block->Property.Flags = flags;
    // The request is sent as it stands; the answer comes into a copy that
    // then replaces the block.
    CustomControlBlock request = *block;
    std::vector<UCHAR> data(sizeof(CustomControlBlock));
    std::memcpy(data.data(), block, sizeof *block);
    ULONG got = 0;
    DWORD e = filter.property(flags, &request, sizeof request, data_size != 0 ? data.data() : nullptr, data_size,
                              &got);
    // Done on failure as well: bytes the driver did not write come back as they were sent, since
    // the buffer was filled from the block.
    std::memcpy(block, data.data(), sizeof *block);
    if (returned != nullptr)
        *returned = got;
    return e;
}

}  // namespace core_test
