// Isochronous packet reassembly: for every packet of the video pipe, which of
// its bytes belong to the raw frame, where frames start, and whether the
// frame that ends has the bytes it should have.
//
// The bridge sends interlaced fields; a field begins with an 8-byte field
// header, every other packet with a 4-byte packet header:
//
//   first byte bit 7 clear           4 bytes   data of the current field
//   bit 7 set, bit 6 clear           8 bytes   a field start
//   bit 7 set, bit 6 set             8 bytes   a field start that begins a frame
//
// Without bit 6 every second field header begins a frame. The raw frame is
// the leading field header of its first field and the payload of its
// packets. Runs in the class library's isochronous path, one packet at a time
// per device: constant work, no copies, no locks, nothing allocated.
#include <atomic>

#include "core_internal.h"
#include "frontend/bridge.h"
#include "orvmini_core.h"

using namespace orvmini_core;

namespace {

constexpr ULONG kPacketHeader = 4;
constexpr ULONG kFieldHeader = 8;
constexpr UCHAR kFieldStart = 0x80;
constexpr UCHAR kFrameStart = 0x40;

// Adds without passing the top: a frame that never ends cannot wrap its
// count round to a size that looks right.
ULONG add_saturated(ULONG a, ULONG b) { return a > 0xFFFFFFFFUL - b ? 0xFFFFFFFFUL : a + b; }

bool accepts_one_of(ULONG length, LONGLONG first, LONGLONG second)
{
    return static_cast<LONGLONG>(length) == first || static_cast<LONGLONG>(length) == second;
}

// The lines of a whole frame of each line standard.
constexpr LONGLONG kFrameLines525 = 480;
constexpr LONGLONG kFrameLines625 = 576;

// The bytes of a raw frame: `lines` lines of `samples` packed 4:2:2 samples
// behind the frame's leading field header.
constexpr LONGLONG raw_frame(LONGLONG samples, LONGLONG lines) { return 2 * samples * lines + kFieldHeader; }
static_assert(raw_frame(720, kFrameLines525) == 691200 + 8 && raw_frame(480, kFrameLines525) == 460800 + 8 &&
                  raw_frame(704, kFrameLines525) == 675840 + 8,
              "the 525-line frames the check accepts");

// A line of the fixed 720-sample raw frame of stretch output.
constexpr LONGLONG kStretchLine = 2 * 720;

// The bytes of sliced records the decoder puts into each field: its VBI on
// with "VBI Output Configuration" 0 (a decoder without a slicer has none).
LONGLONG sliced_bytes(PDUROVUZO_DEVICE_CONTEXT c)
{
    if (c->VDC.Decoder.Setting.ulVBI == 0 || c->VDC.Setting.ulVbiOutputConfiguration != VBI_OUTPUT_NONE)
        return 0;
    return c->strVBI.nVBISliceBytes;
}

// A frame of 720-sample fields that carry `records` bytes of sliced records
// each: the records take the place of the field's first line, and a field
// ends on a whole word. A record may begin up to two bytes behind the end of
// the one before (the parser looks for its marker at offsets 0 to 2), so up
// to two bytes a line more are taken.
bool sliced_frame_fails(PDUROVUZO_DEVICE_CONTEXT c, LONGLONG length, LONGLONG fixed, LONGLONG records)
{
    const STRUCT_VBI &v = c->strVBI;
    const LONGLONG lines = v.nVBIEndLine >= v.nVBIStartLine ? v.nVBIEndLine - v.nVBIStartLine + 1 : 0;
    const LONGLONG least = fixed + 2 * (records + (records & 1) - kStretchLine);
    return length < least || length > least + 2 * 2 * lines;
}

}  // namespace

extern "C" BOOLEAN Packet_FrameCountFails(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Length, PBOOLEAN Watchdog)
{
    PDUROVUZO_DEVICE_CONTEXT c = Context;
    const VIDEO_DEVICE_SETTING &s = c->VDC.Setting;
    const LONGLONG width = magnitude(c->CurrentProperty.Format.Width);
    const LONGLONG height = magnitude(c->CurrentProperty.Format.Height);
    const LONGLONG pixels = c->ulPixelCount;
    const LONGLONG length = Length;
    // A 625-line frame less the lines the bound decoder drops.
    const LONGLONG pal_lines = kFrameLines625 - static_cast<LONGLONG>(c->PalFixFrame);
    *Watchdog = FALSE;

    if (s.ulVideoOutputConfiguration == VIDEO_OUTPUT_PROGRESSIVE) {
        const LONGLONG field_lines = VIDEO_STANDARD_FIELD_LINES(s.ulVideoStandard);
        const LONGLONG base = (height > field_lines ? pixels : 2 * pixels) + kFieldHeader;
        if (c->VDC.Decoder.Setting.ulVBI != 0) {
            const LONGLONG expected =
                base + 2 * (static_cast<LONGLONG>(c->strVBI.nVBISliceBytes) - 2 * width);
            return length < expected ? TRUE : FALSE;
        }
        if (c->bIsHighSpeed) {
            *Watchdog = TRUE;
            return length != base ? TRUE : FALSE;
        }
        if (length < base / 16 || length > base)
            return TRUE;
        c->ulFrameLength_Last = Length;
        return FALSE;
    }

    *Watchdog = TRUE;
    const LONGLONG fixed = static_cast<LONGLONG>(c->ExpectedRawFrameData) + kFieldHeader;
    if (s.ulVideoOutputConfiguration == VIDEO_OUTPUT_STRETCH || (width == 720 && s.ulVbiOutputConfiguration != VBI_OUTPUT_NONE)) {
        const LONGLONG records = sliced_bytes(c);
        if (records != 0)
            return sliced_frame_fails(c, length, fixed, records) ? TRUE : FALSE;
        return length != fixed ? TRUE : FALSE;
    }
    switch (width) {
    case 720:
        return accepts_one_of(Length, raw_frame(720, pal_lines), raw_frame(720, kFrameLines525)) ? FALSE : TRUE;
    case 480:
        return accepts_one_of(Length, raw_frame(480, pal_lines), raw_frame(480, kFrameLines525)) ? FALSE : TRUE;
    case 176:
    case 352:  // 704-sample fields
        return accepts_one_of(Length, raw_frame(704, pal_lines), raw_frame(704, kFrameLines525)) ? FALSE : TRUE;
    default:
        return length != pixels + kFieldHeader ? TRUE : FALSE;
    }
}

namespace {

// One packet into the frame being gathered; the caller holds the settings'
// lock (the frame's length is checked against them).
ULONG gather(PDUROVUZO_DEVICE_CONTEXT c, PUSBD_ISO_PACKET_DESCRIPTOR DataPacket, PVOID DataBuffer,
             PBOOLEAN FrameComplete, PULONG PacketFlag, PULONG ValidDataOffset)
{
    *ValidDataOffset = 0;
    *PacketFlag = 0;
    if (!FrontEnd_IsFamilyDevice(c) || DataPacket == nullptr)
        return 0;

    ULONG result = 0;
    bool drop = false;
    bool damaged = false;  // dropped whatever the screen padding says
    const ULONG length = DataPacket->Length;
    const auto *bytes = static_cast<const UCHAR *>(DataBuffer);

    if (!USBD_SUCCESS(DataPacket->Status) && DataPacket->Status != USBD_STATUS_DATA_UNDERRUN) {
        drop = true;
        c->CurrentProperty.ulBadPacketCount++;
    } else if (length == 0 || bytes == nullptr) {
        // nothing in it
    } else if (length % 2 != 0) {
        drop = true;
    } else if (length < kPacketHeader) {
        // too short for any header: no data
    } else if (!(bytes[0] & kFieldStart)) {
        *ValidDataOffset = kPacketHeader;
        result = length - kPacketHeader;
        c->ulFrameLength = add_saturated(c->ulFrameLength, result);
        if (c->bSoftTrigger) {
            *PacketFlag |= USBCAMD_PROCESSPACKETEX_CurrentFrameIsStill;
            c->bSoftTrigger = 0;
        }
    } else if (!(bytes[0] & kFrameStart) && (c->VDC.ulFrameReset % 2) == 0) {
        c->VDC.ulFrameReset++;
        if (length < kFieldHeader) {
            // A field header cut short: the field's place in the frame is lost.
            damaged = true;
        } else {
            *ValidDataOffset = kFieldHeader;
            result = length - kFieldHeader;
            c->ulFrameLength = add_saturated(c->ulFrameLength, result);
        }
    } else {
        // This packet begins a frame; the one it ends is judged first.
        c->VDC.ulFrameReset = 0;
        *FrameComplete = TRUE;
        if (c->bFrameStartSeen) {
            BOOLEAN watchdog = FALSE;
            bool fails = Packet_FrameCountFails(c, c->ulFrameLength, &watchdog) != FALSE;
            if (c->bFrameHeaderDamaged) {
                fails = true;
                damaged = true;
                watchdog = TRUE;
            }
            if (fails) {
                drop = true;
                if (watchdog && Core_DecoderHasWatchdog(c))
                    std::atomic_ref<ULONG>(c->ulResetCount).fetch_add(1);
            }
        }
        c->bFrameStartSeen = 1;
        if (length < kFieldHeader) {
            // The new frame has no whole header to begin with: it is gathered
            // from nothing and dropped when it ends.
            c->bFrameHeaderDamaged = 1;
            c->ulFrameLength = 0;
        } else {
            c->bFrameHeaderDamaged = 0;
            result = length;
            c->ulFrameLength = length;
        }
    }

    if (c->bEnableScreenPadding)
        drop = false;
    if (drop || damaged)
        *PacketFlag |= USBCAMD_PROCESSPACKETEX_DropFrame;
    return result;
}

}  // namespace

extern "C" ULONG CamProcessUSBPacketEx(PDEVICE_OBJECT, PVOID DeviceContext, PVOID, PUSBD_ISO_PACKET_DESCRIPTOR,
                                       PVOID, PUSBD_ISO_PACKET_DESCRIPTOR DataPacket, PVOID DataBuffer,
                                       PBOOLEAN FrameComplete, PULONG PacketFlag, PULONG ValidDataOffset)
{
    auto *c = static_cast<PDUROVUZO_DEVICE_CONTEXT>(DeviceContext);
    KIRQL irql;
    KeAcquireSpinLock(&c->SettingsLock, &irql);
    const ULONG n = gather(c, DataPacket, DataBuffer, FrameComplete, PacketFlag, ValidDataOffset);
    KeReleaseSpinLock(&c->SettingsLock, irql);
    return n;
}

extern "C" ULONG CamProcessUSBPacket(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext, PVOID,
                                     PUSBD_ISO_PACKET_DESCRIPTOR SyncPacket, PVOID SyncBuffer,
                                     PUSBD_ISO_PACKET_DESCRIPTOR DataPacket, PVOID DataBuffer, PBOOLEAN FrameComplete,
                                     PBOOLEAN NextFrameIsStill)
{
    UCHAR frame_context[12] = {};
    ULONG flags = 0, offset = 0;
    ULONG n = CamProcessUSBPacketEx(BusDeviceObject, DeviceContext, frame_context, SyncPacket, SyncBuffer, DataPacket,
                                    DataBuffer, FrameComplete, &flags, &offset);
    if (NextFrameIsStill != nullptr)
        *NextFrameIsStill = (flags & USBCAMD_PROCESSPACKETEX_CurrentFrameIsStill) ? TRUE : FALSE;
    return n;
}
