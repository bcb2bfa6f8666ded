// Fuzzes OrvMini's packet reassembly through the camera class library's
// isochronous pump: the driver runs a capture stream on the simulated
// device's control path, and the packets of the video pipe come from the
// fuzzer's input. Every packet's accepted bytes must lie inside the packet
// (the library would clamp them, so the harness checks the driver's own
// answer), nothing may crash, and every input ends.
//
// Every frame that ends goes through the frame pipeline into a waiting read
// of the pin's picture size, in the stream format of the input: the raw frame
// it reads is whatever the packets made of it.
//
// Input: a configuration block (output configuration, stream size, bus,
// decoder, padding, VBI, standard and the counts the byte-count check reads,
// then the pipeline's format, byte order and line corrections: any values or
// the ones the decoders set), then packet
// records of four bytes: the packet's first byte (its header kind), its
// length, and a status with a repeat count. The bytes behind the first are a
// fixed pattern, so that short inputs make whole frames.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/decoder.h"
#include "kernel/iohost.h"
#include "ks/client.h"
#include "orvmini_core.h"
#include "orvmini_fuzz_device.h"
#include "sim/ti5150.h"
#include "sim/usb_device.h"
#include "usbcam/test.h"

namespace {

// ---- the packets of the current input ----

// A packet record: its first byte (the header kind), its length and status,
// and how many times it comes in a row.
struct Packet {
    uint8_t first;
    ULONG length;
    USBD_STATUS status;
    ULONG repeat;
};
std::vector<Packet> g_packets;
size_t g_next = 0;      // record
ULONG g_repeated = 0;   // packets of that record sent
ULONG g_total = 0;      // packets in all

NTSTATUS fuzz_iso_in(PVOID, UCHAR, ULONG count, PUSBD_ISO_PACKET_DESCRIPTOR packets, PVOID buffer, ULONG length)
{
    auto *out = static_cast<uint8_t *>(buffer);
    for (ULONG i = 0; i < count; ++i) {
        USBD_ISO_PACKET_DESCRIPTOR &p = packets[i];
        p.Length = 0;
        p.Status = USBD_STATUS_SUCCESS;
        if (g_next >= g_packets.size() || p.Offset > length)
            continue;
        const Packet &k = g_packets[g_next];
        if (++g_repeated >= k.repeat) {
            ++g_next;
            g_repeated = 0;
        }
        ULONG n = k.length;
        if (n > length - p.Offset)
            n = length - p.Offset;
        for (ULONG b = 0; b < n; ++b)
            out[p.Offset + b] = static_cast<uint8_t>(b * 7);
        if (n != 0)
            out[p.Offset] = k.first;
        p.Length = n;
        p.Status = k.status;
    }
    return STATUS_SUCCESS;
}

// ---- the packet routine, checked ----

USBCAMD_DEVICE_DATA2 g_table;

ULONG checked_packet(PDEVICE_OBJECT bus, PVOID context, PVOID frame_context, PUSBD_ISO_PACKET_DESCRIPTOR sync_packet,
                     PVOID sync_buffer, PUSBD_ISO_PACKET_DESCRIPTOR packet, PVOID buffer, PBOOLEAN complete,
                     PULONG flags, PULONG offset)
{
    ULONG n = OrvMini_CameraData2.CamProcessUSBPacketEx(bus, context, frame_context, sync_packet, sync_buffer, packet,
                                                        buffer, complete, flags, offset);
    const ULONG length = packet->Length;
    if (n != 0 && (*offset > length || n > length - *offset)) {
        std::fprintf(stderr, "append outside the packet: offset %u, %u bytes of a %u-byte packet\n", *offset, n,
                     length);
        std::abort();
    }
    return n;
}

// ---- the device, set up once ----

struct Rig {
    sim::UsbDevice dev{sim::Speed::High};
    USB_TRANSPORT_INTERFACE transport{};
    PDRIVER_OBJECT driver = nullptr;
    PDEVICE_OBJECT pdo = nullptr;
    PDUROVUZO_DEVICE_CONTEXT ctx = nullptr;
    ks::Filter filter;
    ks::Pin pin;
    std::vector<ks::Frame> reads;
    std::vector<ks::Frame *> idle;  // reads not queued
    bool ready = false;
};

const char kSettings[] =
    "Windows Registry Editor Version 5.00\n\n"
    "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000\\Settings]\n"
    "\"######\"=dword:00007700\n\"Board Type\"=dword:00000000\n\"Power Saving\"=dword:00000000\n"
    "\"Pin Type\"=dword:00000000\n\"Video Source\"=dword:00000000\n\"Video Standard\"=dword:00000001\n"
    "\"Video Input Configuration\"=dword:00000001\n\"Video Output Configuration\"=dword:00000002\n"
    "\"VBI Output Configuration\"=dword:00000000\n\n"
    "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000\\Settings\\Current\\Decoder]\n"
    "\"Decoder Type\"=dword:00000005\n\"Tuner Type\"=dword:00000000\n";

Rig *set_up()
{
    auto *rig = new Rig;
    rig->dev.set_log_limit(orvmini_fuzz::kLogEntries);
    KeTestSetClockMode(KeClockAuto);
    if (!NT_SUCCESS(CmLoadRegistryText(kSettings, sizeof kSettings - 1, nullptr)))
        return rig;
    auto chip = std::make_shared<sim::Ti5150>();
    rig->dev.bridge().attach(chip);
    rig->transport = *rig->dev.transport();
    rig->transport.IsochronousIn = fuzz_iso_in;
    const GUID transport_guid = ORV_USB_TRANSPORT_GUID_INIT;
    IO_HOST_DEVICE_DESCRIPTION d{};
    d.InstanceId = "USB\\VID_F0A5&PID_7700\\FUZZ";
    d.HardwareId = "USB\\VID_F0A5&PID_7700";
    d.DeviceDescription = "fuzzed capture device";
    d.BusInterfaceType = &transport_guid;
    d.BusInterface = &rig->transport.Header;
    if (!NT_SUCCESS(IoHostLoadDriver("OrvMini", orvmini_fuzz::entry, &rig->driver)) ||
        !NT_SUCCESS(IoHostCreateDevice(&d, &rig->pdo)) || !NT_SUCCESS(IoHostAddDevice(rig->pdo, &rig->driver, 1)) ||
        !NT_SUCCESS(IoHostStartDevice(rig->pdo)))
        return rig;
    rig->ctx = orvmini_fuzz::context_of(rig->pdo);
    if (rig->ctx == nullptr || USBCAMD_TestSetPumpMode(rig->ctx, USBCAMD_PUMP_DETERMINISTIC) != STATUS_SUCCESS)
        return rig;
    // The packet routine with its check in front.
    g_table = OrvMini_CameraData2;
    g_table.CamProcessUSBPacketEx = checked_packet;
    USBCAMD_InitializeNewInterface(rig->ctx, &g_table, USBCAMD_VERSION_200,
                                   USBCAMD_CamControlFlag_AssociatedFormat | USBCAMD_CamControlFlag_EnableDeviceEvents);
    std::vector<std::string> paths = ks::find_filters(KSCATEGORY_CAPTURE);
    if (paths.size() != 1 || rig->filter.open(paths[0]) != ERROR_SUCCESS)
        return rig;
    ks::PinInfo info;
    if (rig->filter.pin_info(0, &info) != ERROR_SUCCESS || info.ranges.empty())
        return rig;
    KS_DATARANGE_VIDEO range{};
    std::memcpy(&range, info.ranges[0].data(), sizeof range);
    KS_DATAFORMAT_VIDEOINFOHEADER f{};
    f.DataFormat = range.DataRange;
    f.DataFormat.FormatSize = sizeof f;
    f.VideoInfoHeader = range.VideoInfoHeader;
    std::vector<UCHAR> format(reinterpret_cast<UCHAR *>(&f), reinterpret_cast<UCHAR *>(&f) + sizeof f);
    if (rig->pin.open(rig->filter, 0, format) != ERROR_SUCCESS || rig->pin.set_state(KSSTATE_PAUSE) != ERROR_SUCCESS ||
        rig->pin.set_state(KSSTATE_RUN) != ERROR_SUCCESS)
        return rig;
    rig->reads.assign(2, ks::Frame(f.VideoInfoHeader.bmiHeader.biSizeImage));
    for (ks::Frame &r : rig->reads)
        rig->idle.push_back(&r);
    rig->ready = true;
    return rig;
}

// ---- the input ----

struct Size {
    LONG w, h;
};
constexpr Size kSizes[] = {{160, 120}, {176, 144}, {320, 240}, {352, 240}, {352, 288}, {480, 480},
                           {640, 480}, {640, 576}, {720, 480}, {720, 576}, {768, 576}, {96, 64}};
constexpr USHORT kDecoders[] = {0, 1, 2, 4, 5, 11, 13, 3};
constexpr USBD_STATUS kStatuses[] = {USBD_STATUS_SUCCESS, USBD_STATUS_DATA_UNDERRUN, USBD_STATUS_CRC,
                                     USBD_STATUS_BABBLE_DETECTED};

void configure(PDUROVUZO_DEVICE_CONTEXT c, orvmini_fuzz::Reader &in)
{
    VIDEO_DEVICE_SETTING &s = c->VDC.Setting;
    s.ulVideoOutputConfiguration = in.byte() % 5;
    s.ulVbiOutputConfiguration = in.byte() % 3;
    s.ulVideoStandard = in.byte() % 8;
    const Size &size = kSizes[in.byte() % (sizeof kSizes / sizeof kSizes[0])];
    c->CurrentProperty.Format.Width = size.w;
    c->CurrentProperty.Format.Height = (in.byte() & 1) ? -size.h : size.h;
    const uint8_t flags = in.byte();
    c->bIsHighSpeed = flags & 1;
    c->bEnableScreenPadding = (flags >> 1) & 1;
    c->VDC.Decoder.Setting.ulVBI = (flags >> 2) & 1;
    c->bSoftTrigger = (flags >> 3) & 1;
    c->VDC.Decoder.usDeviceID = kDecoders[(flags >> 4) & 7];
    c->PalFixFrame = static_cast<SHORT>(in.word());
    c->ulPixelCount = in.dword() & 0x3FFFFF;
    c->ExpectedRawFrameData = in.dword() & 0x3FFFFF;
    c->strVBI.nVBISliceBytes = in.word();
    // The frame pipeline: the stream's format, the raw byte order, the raw
    // frame of stretch mode, the decoder's line corrections.
    static const ULONG kFourCCs[] = {0, KS_FOURCC_I420, KS_FOURCC_YUY2, KS_FOURCC_UYVY, KS_FOURCC('R', 'G', 'B', 'A')};
    const uint8_t pipeline = in.byte();
    c->CurrentProperty.Format.FourCC = kFourCCs[pipeline % 5];
    // the open pin's pictures in the same format
    c->VideoPinFormat[PIN_KIND_CAPTURE] = c->CurrentProperty.Format;
    c->bOldORV770X = (pipeline >> 3) & 1;
    c->VDC.Decoder.Setting.ulFlipHorizontal = (pipeline >> 5) & 1;
    c->VDC.Decoder.Setting.ulFlipVertical = (pipeline >> 6) & 1;
    if ((pipeline >> 7) & 1) {
        // the corrections as the decoders set them
        const uint8_t fix = in.byte();
        c->PalFixField = static_cast<SHORT>((fix & 1) ? 4 : 0);
        c->PalFixFrame = static_cast<SHORT>(2 * c->PalFixField);
        c->PalFixMissingLine = static_cast<SHORT>(c->PalFixField != 0 ? (fix >> 1) & 1 : 0);
    } else {
        // any value the context can hold
        c->PalFixField = static_cast<SHORT>(in.word());
        c->PalFixMissingLine = static_cast<SHORT>(in.word());
    }
    if ((pipeline >> 4) & 1)
        SwScaler_SetRawFormat(c);
    // The reassembly state starts afresh with each input.
    c->ulFrameLength = 0;
    c->VDC.ulFrameReset = 0;
    c->bFrameStartSeen = 0;
    c->bFrameHeaderDamaged = 0;
    c->ulResetCount = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Rig *rig = set_up();
    orvmini_fuzz::require_started(rig->ready);
    rig->dev.clear_logs();
    orvmini_fuzz::Reader in{data, size};
    configure(rig->ctx, in);
    // A frame start ends whatever the last input left in the library's buffer.
    g_packets.clear();
    g_next = 0;
    g_repeated = 0;
    g_packets.push_back(Packet{0xC0, 8, USBD_STATUS_SUCCESS, 1});
    g_total = 1;
    while (in.left > 0 && g_total < 8192) {
        Packet p;
        p.first = in.byte();
        p.length = in.word() % 3073;
        const uint8_t how = in.byte();
        p.status = kStatuses[how & 3];
        p.repeat = (how >> 2) + 1u;
        g_packets.push_back(p);
        g_total += p.repeat;
    }
    g_packets.push_back(Packet{0xC0, 8, USBD_STATUS_SUCCESS, 1});
    g_total += 1;
    const ULONG count = g_total;
    for (ks::Frame *r : rig->idle)
        rig->pin.submit(r);
    rig->idle.clear();
    if (USBCAMD_TestPumpPackets(rig->ctx, count) != count) {
        std::fprintf(stderr, "the pump stopped\n");
        std::abort();
    }
    for (ks::Frame *done = nullptr; rig->pin.wait(&done, 0) == ERROR_SUCCESS;)
        rig->idle.push_back(done);
    return 0;
}
