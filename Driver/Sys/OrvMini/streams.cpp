// The capture filter's streams: the stream descriptions by pin assignment,
// the data ranges they offer, the check of a requested format, and the
// routines of the video pins (capture, still, preview).
//
// The format lists themselves and the ranges built from them are in
// format_tables.cpp.
#include <atomic>
#include <cstring>

#include "core_internal.h"
#include "format_tables.h"
#include "frontend/bridge.h"
#include "frontend/crossbar.h"
#include "frontend/decoder.h"
#include "orvmini_core.h"

using namespace orvmini_core;

namespace {

// ---- the analog input and VBI ranges ----

KS_DATARANGE_ANALOGVIDEO make_analog_range()
{
    // The value-initialised range leaves every field not set below at zero.
    KS_DATARANGE_ANALOGVIDEO r{};
    r.DataRange.FormatSize = sizeof r;
    r.DataRange.SampleSize = 16;
    r.DataRange.MajorFormat = KSDATAFORMAT_TYPE_ANALOGVIDEO;
    r.DataRange.SubFormat = MEDIASUBTYPE_AnalogVideo_NTSC_M;
    r.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_ANALOGVIDEO;
    r.AnalogVideoInfo.rcSource = RECT{0, 0, 720, 480};
    r.AnalogVideoInfo.rcTarget = RECT{0, 0, 720, 480};
    r.AnalogVideoInfo.dwActiveWidth = 720;
    r.AnalogVideoInfo.dwActiveHeight = 480;
    r.AnalogVideoInfo.AvgTimePerFrame = 0;
    return r;
}
// The stream description keeps only pointers to the format array and, through it, to this range,
// so both must outlive every description and are therefore static.
KS_DATARANGE_ANALOGVIDEO g_analog_range = make_analog_range();
PKSDATAFORMAT g_analog_formats[] = {reinterpret_cast<PKSDATAFORMAT>(&g_analog_range)};

KS_DATARANGE_VIDEO_VBI make_vbi_range(ULONG standards, ULONG first, ULONG last, ULONG sampling, ULONG samples,
                                      ULONG buffer, LONGLONG interval)
{
    KS_DATARANGE_VIDEO_VBI r{};
    r.DataRange.FormatSize = sizeof r;
    r.DataRange.SampleSize = buffer;
    r.DataRange.MajorFormat = KSDATAFORMAT_TYPE_VBI;
    r.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_RAW8;
    r.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_VBI;
    r.bFixedSizeSamples = TRUE;
    r.bTemporalCompression = TRUE;
    r.StreamDescriptionFlags = KS_VIDEOSTREAM_VBI;
    KS_VIDEO_STREAM_CONFIG_CAPS &caps = r.ConfigCaps;
    caps.guid = KSDATAFORMAT_SPECIFIER_VBI;
    caps.VideoStandard = standards;
    // Both ends count, hence the added one: 15 to 21 is 7 lines, and 7 * 1440 is the 10080 bytes
    // passed for that range.
    const LONG lines = static_cast<LONG>(last - first + 1);
    caps.InputSize = SIZE{static_cast<LONG>(samples), lines};
    // Cropping and output have equal minimum and maximum sizes, so a range stands for exactly one
    // size and the granularities of 1 leave nothing to choose.
    caps.MinCroppingSize = caps.MaxCroppingSize = caps.InputSize;
    caps.MinOutputSize = caps.MaxOutputSize = caps.InputSize;
    caps.CropGranularityX = caps.CropGranularityY = 1;
    caps.CropAlignX = caps.CropAlignY = 1;
    caps.OutputGranularityX = caps.OutputGranularityY = 1;
    caps.MinFrameInterval = caps.MaxFrameInterval = interval;
    // The interval is in 100 ns units and must not be zero. The integer division drops the
    // fraction: 10000000 / 166834 gives 59 fields a second, so 18432 bytes make 18432 * 8 * 59 =
    // 8699904 bits. An interval of 200000 gives exactly 50.
    caps.MinBitsPerSecond = caps.MaxBitsPerSecond = static_cast<LONG>(buffer * 8 * (10000000 / interval));
    KS_VBIINFOHEADER &v = r.VBIInfoHeader;
    v.StartLine = first;
    v.EndLine = last;
    v.SamplingFrequency = sampling;
    v.MinLineStartTime = 780;  // 7.8 us from the leading edge of horizontal sync
    v.MaxLineStartTime = 780;
    v.ActualLineStartTime = 780;
    // Hundredths of a microsecond like the start times, so sampling is described as ending 59.02
    // us after the sync edge.
    v.ActualLineEndTime = 5902;
    v.VideoStandard = standards;
    v.SamplesPerLine = samples;
    // A RAW8 sample takes one byte, so the stride in bytes equals the samples per line.
    v.StrideInBytes = samples;
    v.BufferSize = buffer;
    return r;
}
// Without embedded VBI lines (A, B) and with them (C, D).
KS_DATARANGE_VIDEO_VBI g_vbi_ranges[4] = {
    make_vbi_range(0x207, 10, 21, 28636360, 1536, 18432, 166834),
    make_vbi_range(0x100DF0, 7, 24, 35468950, 2000, 36000, 200000),
    make_vbi_range(0x207, 15, 21, 27000000, 1440, 10080, 166834),
    make_vbi_range(0x100DF0, 6, 22, 27000000, 1440, 24480, 200000),
};
// Each list holds the 525-line range first and the 625-line range second. Streams_Describe chooses
// between the two lists by the VBI output configuration and relies on both having two entries.
PKSDATAFORMAT g_vbi_formats_plain[] = {reinterpret_cast<PKSDATAFORMAT>(&g_vbi_ranges[0]),
                                       reinterpret_cast<PKSDATAFORMAT>(&g_vbi_ranges[1])};
PKSDATAFORMAT g_vbi_formats_embedded[] = {reinterpret_cast<PKSDATAFORMAT>(&g_vbi_ranges[2]),
                                          reinterpret_cast<PKSDATAFORMAT>(&g_vbi_ranges[3])};

// ---- stream properties the class library answers ----

DEFINE_KSPROPERTY_TABLE(kConnectionItems){
    // TRUE in the place of the get handler is the stream class convention for a readable property,
    // not a function to call; FALSE in the place of the set handler makes the property read-only.
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_CONNECTION_ALLOCATORFRAMING, TRUE, sizeof(KSPROPERTY),
                           sizeof(KSALLOCATOR_FRAMING), FALSE, nullptr, 0, nullptr, nullptr, 0),
};
DEFINE_KSPROPERTY_TABLE(kDroppedFramesItems){
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_DROPPEDFRAMES_CURRENT, TRUE, sizeof(KSPROPERTY_DROPPEDFRAMES_CURRENT_S),
                           sizeof(KSPROPERTY_DROPPEDFRAMES_CURRENT_S), FALSE, nullptr, 0, nullptr, nullptr, 0),
};
DEFINE_KSPROPERTY_SET_TABLE(kStreamPropertySets){
    // The item counts are taken from the tables, so an item added above is published without a
    // change here.
    DEFINE_KSPROPERTY_SET(&KSPROPSETID_Connection, RTL_NUMBER_OF(kConnectionItems), kConnectionItems, 0, nullptr),
    DEFINE_KSPROPERTY_SET(&PROPSETID_VIDCAP_DROPPEDFRAMES, RTL_NUMBER_OF(kDroppedFramesItems), kDroppedFramesItems,
                          0, nullptr),
};

// ---- names and mediums ----

GUID g_name_capture = PINNAME_VIDEO_CAPTURE;
GUID g_name_still = PINNAME_VIDEO_STILL;
GUID g_name_preview = PINNAME_VIDEO_PREVIEW;
GUID g_name_analog = PINNAME_VIDEO_ANALOGVIDEOIN;
GUID g_name_vbi = PINNAME_VIDEO_VBI;
const KSPIN_MEDIUM kStandardMedium = {{{KSMEDIUMSETID_Standard, 0, 0}}};

// ---- building ----

void describe(HW_STREAM_INFORMATION *s, KSPIN_DATAFLOW flow, ULONG formats, PKSDATAFORMAT *array, bool properties,
              GUID *name, const KSPIN_MEDIUM *medium)
{
    // Clearing first matters for the fields set only on a condition: a stream without properties
    // keeps a count of zero and a null property array.
    std::memset(s, 0, sizeof *s);
    s->NumberOfPossibleInstances = 1;
    s->DataFlow = flow;
    s->DataAccessible = TRUE;
    s->NumberOfFormatArrayEntries = formats;
    s->StreamFormatsArray = array;
    if (properties) {
        s->NumStreamPropArrayEntries = RTL_NUMBER_OF(kStreamPropertySets);
        s->StreamPropertiesArray = const_cast<PKSPROPERTY_SET>(kStreamPropertySets);
    }
    s->Category = name;
    s->Name = name;
    // The count has to agree with the pointer. The VBI stream passes NULL and so lists no medium
    // at all.
    s->MediumsCount = medium != nullptr ? 1 : 0;
    s->Mediums = medium;
    s->BridgeStream = FALSE;
}

// The description of stream n, or NULL past the pin assignment's streams.
HW_STREAM_INFORMATION *stream_slot(PDUROVUZO_DEVICE_CONTEXT c, LONG n)
{
    // The smaller of the assignment's pin count and the array length is the limit, so a larger pin
    // count cannot lead past the end of Streams.
    const ULONG count = c->VDC.PinAssign.nMaxPinNum < RTL_NUMBER_OF(c->Streams) ? c->VDC.PinAssign.nMaxPinNum
                                                                                 : RTL_NUMBER_OF(c->Streams);
    // A negative number stands for a pin the assignment lacks and gives NULL, which callers treat
    // as nothing to describe or update.
    return n >= 0 && static_cast<ULONG>(n) < count ? &c->Streams[n] : nullptr;
}

// The description of the video pin of a kind (PIN_KIND_), or NULL when the
// pin assignment has none (the preview pin is described with "Pin Type" 0
// only).
HW_STREAM_INFORMATION *video_stream(PDUROVUZO_DEVICE_CONTEXT c, ULONG kind)
{
    const PIN_ASSIGN_S &p = c->VDC.PinAssign;
    LONG n = -1;
    switch (kind) {
    case PIN_KIND_CAPTURE:
        n = p.nCapturePinNum;
        break;
    case PIN_KIND_STILL:
        n = p.nStillPinNum;
        break;
    case PIN_KIND_PREVIEW:
        n = c->VDC.Setting.ulPinAssignment == 0 ? p.nPreviewPinNum : -1;
        break;
    default:
        break;
    }
    return stream_slot(c, n);
}

// Indexed by the PIN_KIND_ value, so the order here must follow those constants.
GUID *const g_video_names[] = {&g_name_capture, &g_name_still, &g_name_preview};

// One description per stream the pin assignment offers.
bool Streams_Describe(PDUROVUZO_DEVICE_CONTEXT c)
{
    // An unsupported device or board is refused before anything in the context is touched.
    if (!family(c) || c->VDC.Setting.ulBoardType > 4)
        return false;
    // A slot that gets no description stays zero and so has no formats; Format_IsSupported and
    // AdapterDataIntersection then find nothing to match in it.
    std::memset(c->Streams, 0, sizeof c->Streams);
    c->AnalogInMedium = KSPIN_MEDIUM{};
    c->AnalogInMedium.Set = Crossbar_MediumSet(0x5);  // the crossbar's video decoder output
    // The lists are kept in two halves. This one must name the half filled in the loop below,
    // because Streams_FollowStandard takes the other half as its spare.
    c->OfferedSet = 0;
    for (ULONG kind = PIN_KIND_CAPTURE; kind <= PIN_KIND_PREVIEW; ++kind)
        if (HW_STREAM_INFORMATION *s = video_stream(c, kind)) {
            PKSDATAFORMAT *offered = c->OfferedFormats[0][kind];
            // Formats_Offered fills the array and returns the number of entries, so the list and
            // its count come from the same call.
            describe(s, KSPIN_DATAFLOW_OUT, Formats_Offered(c, kind, offered), offered, true, g_video_names[kind],
                     &kStandardMedium);
        }
    const PIN_ASSIGN_S &p = c->VDC.PinAssign;
    // The stream takes the address of the medium in the device context, so the medium stays tied
    // to this device rather than being shared like the standard one.
    if (HW_STREAM_INFORMATION *s = stream_slot(c, p.nAnalogVideoInPinNum))
        describe(s, KSPIN_DATAFLOW_IN, RTL_NUMBER_OF(g_analog_formats), g_analog_formats, false, &g_name_analog,
                 &c->AnalogInMedium);
    if (HW_STREAM_INFORMATION *s = stream_slot(c, p.nVBIPinNum)) {
        PKSDATAFORMAT *vbi =
            c->VDC.Setting.ulVbiOutputConfiguration == VBI_OUTPUT_NONE ? g_vbi_formats_plain : g_vbi_formats_embedded;
        describe(s, KSPIN_DATAFLOW_OUT, 2, vbi, true, &g_name_vbi, nullptr);
    }
    // This is only the starting value; vbi_matches replaces it with the range of each VBI format
    // it accepts.
    c->strVBI.pVBIStreamFormat = &g_vbi_ranges[0];
    return true;
}

// ---- formats ----

bool same(const GUID &a, const GUID &b) { return IsEqualGUID(&a, &b) != 0; }

// The standard class of a VBI range: 1 NTSC-M, 16 the PAL-B to PAL-I bits.
ULONG vbi_class(ULONG standards)
{
    // A mask of many standards is reduced to one bit that can be compared with the crossbar's
    // answer: 0x207 contains bit 1 and gives 1, while 0x100DF0 has no NTSC-M bit but has the PAL
    // bits 0x1F0 and gives 16. NTSC-M wins if a mask holds both.
    if (standards & KS_AnalogVideo_NTSC_M)
        return KS_AnalogVideo_NTSC_M;
    if (standards & (KS_AnalogVideo_PAL_B | KS_AnalogVideo_PAL_D | KS_AnalogVideo_PAL_G | KS_AnalogVideo_PAL_H |
                     KS_AnalogVideo_PAL_I))
        return KS_AnalogVideo_PAL_B;
    return 0;
}

// A match has a side effect: the range becomes the device's current VBI format. Format_IsSupported
// calls this for proposals as well as for formats being set, so either can move that pointer.
bool vbi_matches(PDUROVUZO_DEVICE_CONTEXT c, PKSDATAFORMAT format, KS_DATARANGE_VIDEO_VBI *range)
{
    // Both sizes are checked before the casts, since the fields read below lie beyond the common
    // header.
    if (format->FormatSize < sizeof(KS_DATAFORMAT_VBIINFOHEADER) || range->DataRange.FormatSize < sizeof *range)
        return false;
    const KS_VBIINFOHEADER &asked = reinterpret_cast<PKS_DATAFORMAT_VBIINFOHEADER>(format)->VBIInfoHeader;
    // The masks must be equal, not merely overlap: a request for NTSC-M alone, 0x1, does not match
    // the range with 0x207.
    if (asked.VideoStandard != range->VBIInfoHeader.VideoStandard)
        return false;
    const VIDEO_DEVICE_SETTING &s = c->VDC.Setting;
    // With interlaced output, VBI is accepted only while the current video format is 720 pixels
    // wide, whatever the sign of the stored width.
    if (s.ulVideoOutputConfiguration == VIDEO_OUTPUT_INTERLACED && magnitude(c->CurrentProperty.Format.Width) != 720)
        return false;
    // With embedded VBI lines the samples per line must agree too, and the range must belong to
    // the standard the crossbar reports now. If the crossbar cannot tell, the format is refused.
    // The plain ranges skip these checks.
    if (s.ulVbiOutputConfiguration != VBI_OUTPUT_NONE) {
        if (asked.SamplesPerLine != range->VBIInfoHeader.SamplesPerLine)
            return false;
        ULONG current = 0;
        if (!Crossbar_GetVideoStandard(c, &current) || vbi_class(range->VBIInfoHeader.VideoStandard) != current)
            return false;
    }
    c->strVBI.pVBIStreamFormat = range;
    return true;
}

// The notification hands the request back to the stream class, so the request must not be touched
// after this call.
VOID complete_stream(PHW_STREAM_REQUEST_BLOCK srb, NTSTATUS status)
{
    srb->Status = status;
    StreamClassStreamNotification(StreamRequestComplete, srb->StreamObject, srb);
}

// ---- data intersection ----

// The answer to an intersection: a data format of `size` bytes.
struct Answer {
    union {
        UCHAR bytes[sizeof(KS_DATAFORMAT_VIDEOINFOHEADER)];
        LONGLONG alignment;
    };
    ULONG size;
};
static_assert(sizeof(KS_DATAFORMAT_VIDEOINFOHEADER) >= sizeof(KS_DATARANGE_ANALOGVIDEO) &&
                  sizeof(KS_DATAFORMAT_VIDEOINFOHEADER) >= sizeof(KS_DATAFORMAT_VBIINFOHEADER),
              "room for every answer");

// A video range of the table against the caller's: the same flags, caps and
// bitmap size. The answer is the caller's format with the interval and bit
// rate of the standard (family devices), and the image size of its stride.
bool video_answer(PDUROVUZO_DEVICE_CONTEXT c, ULONG n, const KS_DATARANGE_VIDEO *table, KS_DATARANGE_VIDEO *asked,
                  Answer *answer)
{
    if (asked->DataRange.FormatSize < sizeof(KS_DATARANGE_VIDEO))
        return false;
    // The caps are compared byte for byte, padding included, so a caller has to send back the
    // range as it was offered. A change to a single cropping limit is enough for a refusal.
    if (asked->bFixedSizeSamples != table->bFixedSizeSamples ||
        asked->bTemporalCompression != table->bTemporalCompression ||
        asked->StreamDescriptionFlags != table->StreamDescriptionFlags ||
        asked->MemoryAllocationFlags != table->MemoryAllocationFlags ||
        std::memcmp(&asked->ConfigCaps, &table->ConfigCaps, sizeof table->ConfigCaps) != 0 ||
        asked->VideoInfoHeader.bmiHeader.biWidth != table->VideoInfoHeader.bmiHeader.biWidth ||
        asked->VideoInfoHeader.bmiHeader.biHeight != table->VideoInfoHeader.bmiHeader.biHeight)
        return false;
    // A size the decoder does not make is not offered in an answer either.
    if (!VideoDevice_MakesStreamSize(c, table->VideoInfoHeader.bmiHeader.biWidth,
                                     table->VideoInfoHeader.bmiHeader.biHeight))
        return false;
    // This is a reference into the caller's range: the interval and bit rate set below are written
    // there first and reach the answer through the copy further down.
    KS_VIDEOINFOHEADER &vih = asked->VideoInfoHeader;
    if (family(c)) {
        // The 64-bit type keeps the products below from wrapping before the division and the
        // clamp.
        const ULONGLONG image = vih.bmiHeader.biSizeImage;
        LONGLONG interval;
        ULONGLONG rate;
        ULONG device_interval;
        if (c->ulWHQLSSRegisterEnable == 1) {
            // An interval of 1000000 units of 100 ns is 10 frames a second, and 80 is 8 bits times
            // those 10 frames. This setting overrides both the standard and the kind of pin.
            interval = 1000000, rate = image * 80, device_interval = 320;
        } else if (VIDEO_STANDARD_IS_525(Settings_VideoStandard(c))) {
            device_interval = 320;
            if (is_still(c, n))
                interval = 10000000, rate = image;
            else
                interval = 333667, rate = image * 24000 / 100;
        } else {
            device_interval = 390;
            if (is_still(c, n))
                interval = 10000000, rate = image;
            else
                interval = 400000, rate = image * 20000 / 100;
        }
        vih.AvgTimePerFrame = interval;
        // The header field has 32 bits, so a larger rate is held at the maximum instead of
        // wrapping to a small one.
        vih.dwBitRate = static_cast<ULONG>(rate > 0xFFFFFFFFULL ? 0xFFFFFFFFULL : rate);
        // Answering is more than a query on family devices: a range that matches this far also
        // sets the frame interval on the device side.
        USBCAMD_SetFrameInterval(c, device_interval);
    }
    // The caller's data range header and its video info header with the
    // 40-byte bitmap header (whatever its biSize says, the answer is taken
    // from within the caller's range).
    KS_DATAFORMAT_VIDEOINFOHEADER f;
    std::memset(&f, 0, sizeof f);
    std::memcpy(&f.DataFormat, &asked->DataRange, sizeof f.DataFormat);
    std::memcpy(&f.VideoInfoHeader, &vih, sizeof f.VideoInfoHeader);
    const KS_BITMAPINFOHEADER &b = f.VideoInfoHeader.bmiHeader;
    // Rows are rounded up to whole 32-bit words: 10 pixels of 24 bits are 240 bits, which become
    // 256 bits or 32 bytes. Width and height equal the table's by now, but the bit count is the
    // caller's, so the sum is done in 64 bits and checked before it is narrowed.
    const ULONGLONG stride = ((static_cast<ULONGLONG>(magnitude(b.biWidth)) * b.biBitCount + 31) & ~31ULL) / 8;
    const ULONGLONG image = stride * magnitude(b.biHeight);
    if (image > 0xFFFFFFFFULL)
        return false;
    // Both size fields take the computed value, so the answer does not depend on the image size
    // the caller sent.
    f.DataFormat.SampleSize = static_cast<ULONG>(image);
    f.VideoInfoHeader.bmiHeader.biSizeImage = static_cast<ULONG>(image);
    std::memcpy(answer->bytes, &f, sizeof f);
    answer->size = static_cast<ULONG>(sizeof f);
    return true;
}

// A VBI range of the table against the crossbar's standard.
bool vbi_answer(PDUROVUZO_DEVICE_CONTEXT c, const KS_DATARANGE_VIDEO_VBI *table, Answer *answer)
{
    if (table->DataRange.FormatSize < sizeof *table)
        return false;
    ULONG current = 0;
    if (!Crossbar_GetVideoStandard(c, &current))
        return false;
    if (c->VDC.Setting.ulVideoOutputConfiguration == VIDEO_OUTPUT_INTERLACED && magnitude(c->CurrentProperty.Format.Width) != 720)
        return false;
    const ULONG standards = table->VBIInfoHeader.VideoStandard;
    const ULONG pal = KS_AnalogVideo_PAL_B | KS_AnalogVideo_PAL_D | KS_AnalogVideo_PAL_G | KS_AnalogVideo_PAL_H |
                      KS_AnalogVideo_PAL_I;
    // The range's mask may hold many standards, while the crossbar reports one class: 0x207
    // matches a report of 1, and 0x100DF0 matches 16. A range with the SECAM-L bit would match
    // whatever is reported.
    const bool matches = (standards & KS_AnalogVideo_SECAM_L) != 0 ||
                         ((standards & KS_AnalogVideo_NTSC_M) != 0 && current == KS_AnalogVideo_NTSC_M) ||
                         ((standards & pal) != 0 && current == KS_AnalogVideo_PAL_B);
    if (!matches)
        return false;
    KS_DATAFORMAT_VBIINFOHEADER f;
    std::memset(&f, 0, sizeof f);
    // The answer is made from the table's range alone; nothing of the caller's range is carried
    // over.
    std::memcpy(&f.DataFormat, &table->DataRange, sizeof f.DataFormat);
    std::memcpy(&f.VBIInfoHeader, &table->VBIInfoHeader, sizeof f.VBIInfoHeader);
    std::memcpy(answer->bytes, &f, sizeof f);
    answer->size = static_cast<ULONG>(sizeof f);
    return true;
}

// The answer by the size of the caller's buffer: 4 bytes get the size alone,
// none gets the size with an overflow, a short one nothing.
NTSTATUS deliver_answer(PHW_STREAM_REQUEST_BLOCK srb, PSTREAM_DATA_INTERSECT_INFO info, Answer *answer)
{
    const ULONG room = info->SizeOfDataFormatBuffer;
    // This test has to come before the one for short buffers, because four bytes are fewer than
    // any answer and would be refused there.
    if (room == sizeof(ULONG)) {
        if (info->DataFormatBuffer == nullptr)
            return STATUS_INVALID_PARAMETER;
        std::memcpy(info->DataFormatBuffer, &answer->size, sizeof(ULONG));
        srb->ActualBytesTransferred = sizeof(ULONG);
        return STATUS_SUCCESS;
    }
    if (room == 0) {
        // The overflow status together with the size tells the caller how large a buffer to bring
        // next time.
        srb->ActualBytesTransferred = answer->size;
        return STATUS_BUFFER_OVERFLOW;
    }
    if (room < answer->size || info->DataFormatBuffer == nullptr)
        return STATUS_BUFFER_TOO_SMALL;
    // The header was copied from a data range and still carries the range's size, so it is
    // corrected to the size of the format delivered.
    reinterpret_cast<PKSDATAFORMAT>(answer->bytes)->FormatSize = answer->size;
    std::memcpy(info->DataFormatBuffer, answer->bytes, answer->size);
    srb->ActualBytesTransferred = answer->size;
    return STATUS_SUCCESS;
}

}  // namespace

extern "C" BOOLEAN Streams_Build(PDUROVUZO_DEVICE_CONTEXT Context)
{
    // The order counts: the ranges are built before the descriptions list them, and if building
    // fails the descriptions are left alone.
    return DataRanges_Build(Context) && Streams_Describe(Context) ? TRUE : FALSE;
}

// Offers the formats of the present standard again after a change. New lists are built in the
// spare half and compared with the published ones; only a difference switches the halves and makes
// the class enumerate the streams anew.
extern "C" VOID Streams_FollowStandard(PDUROVUZO_DEVICE_CONTEXT Context, PVOID HwDeviceExtension)
{
    PDUROVUZO_DEVICE_CONTEXT c = Context;
    if (!family(c))
        return;
    // The lists of the standard now, made in the half the class does not read.
    const UCHAR next = c->OfferedSet ^ 1;
    // The counts are held here until all kinds are compared, so the published descriptions stay
    // untouched if nothing has changed.
    ULONG counts[3] = {};
    bool changed = false;
    for (ULONG kind = PIN_KIND_CAPTURE; kind <= PIN_KIND_PREVIEW; ++kind) {
        const HW_STREAM_INFORMATION *s = video_stream(c, kind);
        if (s == nullptr)
            continue;
        PKSDATAFORMAT *offered = c->OfferedFormats[next][kind];
        counts[kind] = Formats_Offered(c, kind, offered);
        // The lists are compared as arrays of pointers, and only when their counts are equal.
        // After one difference the rest are not compared, but their lists and counts are still
        // made, as the switch needs them all.
        changed = changed || counts[kind] != s->NumberOfFormatArrayEntries ||
                  std::memcmp(offered, s->StreamFormatsArray, counts[kind] * sizeof *offered) != 0;
    }
    // The half stays the spare one and is simply overwritten at the next call.
    if (!changed)
        return;
    c->OfferedSet = next;
    // Every video pin moves to the new half, even one whose list is the same, because the next
    // call writes into the half left behind.
    for (ULONG kind = PIN_KIND_CAPTURE; kind <= PIN_KIND_PREVIEW; ++kind)
        if (HW_STREAM_INFORMATION *s = video_stream(c, kind)) {
            s->NumberOfFormatArrayEntries = counts[kind];
            s->StreamFormatsArray = c->OfferedFormats[next][kind];
        }
    // The class is told last, when counts, arrays and the current half agree again.
    StreamClassReenumerateStreams(HwDeviceExtension, 0);
}

extern "C" BOOLEAN Format_IsSupported(PDUROVUZO_DEVICE_CONTEXT Context, PKSDATAFORMAT Format, ULONG StreamNumber)
{
    PDUROVUZO_DEVICE_CONTEXT c = Context;
    // The size is checked before the GUIDs are read, and the stream number against both the pin
    // count and the array that is indexed.
    if (Format == nullptr || Format->FormatSize < sizeof(KSDATAFORMAT) || StreamNumber >= c->ulPinCount ||
        StreamNumber >= RTL_NUMBER_OF(c->Streams))
        return FALSE;
    const HW_STREAM_INFORMATION &s = c->Streams[StreamNumber];
    for (ULONG i = 0; i < s.NumberOfFormatArrayEntries && s.StreamFormatsArray != nullptr; ++i) {
        PKSDATAFORMAT r = s.StreamFormatsArray[i];
        if (r == nullptr || !same(r->MajorFormat, Format->MajorFormat) || !same(r->SubFormat, Format->SubFormat) ||
            !same(r->Specifier, Format->Specifier))
            continue;
        if (same(r->Specifier, KSDATAFORMAT_SPECIFIER_VIDEOINFO)) {
            if (Format->FormatSize < sizeof(KS_DATAFORMAT_VIDEOINFOHEADER) || r->FormatSize < sizeof(KS_DATARANGE_VIDEO))
                continue;
            const KS_BITMAPINFOHEADER &asked = reinterpret_cast<PKS_DATAFORMAT_VIDEOINFOHEADER>(Format)->VideoInfoHeader.bmiHeader;
            const KS_BITMAPINFOHEADER &offered = reinterpret_cast<PKS_DATARANGE_VIDEO>(r)->VideoInfoHeader.bmiHeader;
            // Sizes must agree exactly, the sign of the height included. The first range that
            // agrees decides: if the decoder does not make that size, the answer is no and later
            // ranges are not tried.
            if (asked.biWidth == offered.biWidth && asked.biHeight == offered.biHeight &&
                asked.biSizeImage == offered.biSizeImage)
                return VideoDevice_MakesStreamSize(c, asked.biWidth, asked.biHeight);
        } else if (same(r->Specifier, KSDATAFORMAT_SPECIFIER_ANALOGVIDEO)) {
            // An analog format is accepted on its three GUIDs alone; its contents are not
            // examined.
            return TRUE;
        } else if (same(r->Specifier, KSDATAFORMAT_SPECIFIER_VBI)) {
            // A refusal only moves on to the next range, so a 625-line request passes over the
            // first VBI range and can still match the second.
            if (vbi_matches(c, Format, reinterpret_cast<KS_DATARANGE_VIDEO_VBI *>(r)))
                return TRUE;
        }
    }
    return FALSE;
}

extern "C" BOOLEAN Streams_RawFrameFits(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Kind,
                                        const KS_BITMAPINFOHEADER *Bitmap)
{
    PDUROVUZO_DEVICE_CONTEXT c = Context;
    // Two pins can be open together only if their formats lead to the same raw frame key; the
    // formats themselves may differ.
    const ULONG key = Frame_RawFrameKey(c, Bitmap->biWidth, Bitmap->biHeight);
    for (ULONG k = 0; k < RTL_NUMBER_OF(c->bVideoPinOpen); ++k) {
        // The pin's own earlier format is skipped, since the new one would replace it. With no
        // other video pin open, any format fits.
        if (k == Kind || !c->bVideoPinOpen[k])
            continue;
        const USBCAMD_FORMAT &other = c->VideoPinFormat[k];
        if (Frame_RawFrameKey(c, other.Width, other.Height) != key)
            return FALSE;
    }
    return TRUE;
}

extern "C" VOID Streams_NoteVideoPin(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Kind, const KS_BITMAPINFOHEADER *Bitmap)
{
    // A kind outside the table, such as that of a pin that is not a video pin, is ignored.
    if (Kind >= RTL_NUMBER_OF(Context->bVideoPinOpen))
        return;
    // The frame callback reads the pins' formats while another pin streams.
    orvmini::SettingsHold hold(Context);
    // Format and open mark change under the same hold, so a reader that takes it never sees a pin
    // marked open with its old format. Streams_RawFrameFits compares later requests with this
    // record.
    Context->VideoPinFormat[Kind] = USBCAMD_FORMAT{Bitmap->biCompression, Bitmap->biWidth, Bitmap->biHeight};
    Context->bVideoPinOpen[Kind] = 1;
}

extern "C" NTSTATUS AdapterDataIntersection(PHW_STREAM_REQUEST_BLOCK Srb)
{
    // With no device information and no completion asked for, the call serves only to get the
    // device context that belongs to the request.
    auto *c = static_cast<PDUROVUZO_DEVICE_CONTEXT>(USBCAMD_AdapterReceivePacket(Srb, nullptr, nullptr, FALSE));
    PSTREAM_DATA_INTERSECT_INFO info = Srb->CommandData.IntersectInfo;
    // Cleared first so that every refusal below reports no bytes.
    Srb->ActualBytesTransferred = 0;
    if (c == nullptr || info == nullptr || info->DataRange == nullptr)
        return STATUS_INVALID_PARAMETER;
    const ULONG n = info->StreamNumber;
    if (n >= c->ulPinCount || n >= RTL_NUMBER_OF(c->Streams))
        return STATUS_NOT_IMPLEMENTED;
    PKSDATARANGE asked = info->DataRange;
    const HW_STREAM_INFORMATION &s = c->Streams[n];
    for (ULONG i = 0; i < s.NumberOfFormatArrayEntries && s.StreamFormatsArray != nullptr; ++i) {
        PKSDATAFORMAT r = s.StreamFormatsArray[i];
        // Unlike Format_IsSupported, this also wants equal sizes, because range is compared with
        // range here and not with a format.
        if (r == nullptr || !same(r->MajorFormat, asked->MajorFormat) || !same(r->SubFormat, asked->SubFormat) ||
            !same(r->Specifier, asked->Specifier) || r->FormatSize != asked->FormatSize)
            continue;
        Answer answer{};
        if (same(r->Specifier, KSDATAFORMAT_SPECIFIER_VIDEOINFO)) {
            // A range that fails the closer check is skipped, as a later one with the same GUIDs
            // may still agree.
            if (!video_answer(c, n, reinterpret_cast<PKS_DATARANGE_VIDEO>(r),
                              reinterpret_cast<PKS_DATARANGE_VIDEO>(asked), &answer))
                continue;
        } else if (same(r->Specifier, KSDATAFORMAT_SPECIFIER_ANALOGVIDEO)) {
            if (r->FormatSize < sizeof(KS_DATARANGE_ANALOGVIDEO))
                continue;
            // The analog answer has the layout of the range itself, so the table entry is copied
            // whole.
            std::memcpy(answer.bytes, r, sizeof(KS_DATARANGE_ANALOGVIDEO));
            answer.size = sizeof(KS_DATARANGE_ANALOGVIDEO);
        } else if (same(r->Specifier, KSDATAFORMAT_SPECIFIER_VBI)) {
            if (!vbi_answer(c, reinterpret_cast<KS_DATARANGE_VIDEO_VBI *>(r), &answer))
                continue;
        } else {
            continue;
        }
        // The first range that gives an answer ends the search, even if the caller's buffer turns
        // out too small for it.
        return deliver_answer(Srb, info, &answer);
    }
    return STATUS_NO_MATCH;
}

// ---- the video pins ----

// Every data request is the class library's (it also refuses reads once the
// device is gone).
extern "C" VOID CamReceiveDataPacket(PHW_STREAM_REQUEST_BLOCK, PVOID, PBOOLEAN Completed) { *Completed = FALSE; }

// Completed set to TRUE means the request is finished here through complete_stream; FALSE leaves
// it to the class library. Each path must do exactly one of the two, or the request would be
// completed twice or not at all.
extern "C" VOID CamReceiveCtrlPacket(PHW_STREAM_REQUEST_BLOCK Srb, PVOID DeviceContext, PBOOLEAN Completed)
{
    auto *c = static_cast<PDUROVUZO_DEVICE_CONTEXT>(DeviceContext);
    const ULONG n = Srb->StreamObject->StreamNumber;
    *Completed = TRUE;
    Srb->Status = STATUS_SUCCESS;
    switch (Srb->Command) {
    case SRB_SET_STREAM_STATE:
        // The sound is muted while no video streams; a pin that starts or
        // stops beside another's stream leaves that stream its sound.
        if (Core_IsVideoPinOfRecord(c, n) && !Core_AnotherVideoPinCaptures(c, n)) {
            KSSTATE state = Srb->CommandData.StreamState;
            // Pause mutes as well as stop, and only run brings the sound back. The acquire state
            // leaves the mute as it was.
            if (state == KSSTATE_STOP || state == KSSTATE_PAUSE)
                Crossbar_SetAudioMute(c, TRUE);
            else if (state == KSSTATE_RUN)
                Crossbar_SetAudioMute(c, FALSE);
        }
        *Completed = FALSE;
        // The state change itself is still the library's work, so the request is passed on
        // uncompleted.
        return;
    case SRB_PROPOSE_DATA_FORMAT:
        if (!Format_IsSupported(c, Srb->CommandData.OpenFormat, n))
            Srb->Status = STATUS_NO_MATCH;
        break;
    case SRB_SET_DATA_FORMAT: {
        PKSDATAFORMAT f = Srb->CommandData.OpenFormat;
        if (!Format_IsSupported(c, f, n)) {
            Srb->Status = STATUS_NO_MATCH;
            break;
        }
        // The video pins share the raw frame (see the open).
        const ULONG kind = Core_VideoPinKind(c, n);
        // A stream that is not a video pin has no bitmap, which skips the raw frame check, the
        // scaler and the record below.
        const KS_BITMAPINFOHEADER *bitmap = kind != PIN_KIND_NONE ? video_bitmap(f) : nullptr;
        // The check comes before any change, so a format that conflicts with another open pin
        // leaves the library, the scaler and the record as they were.
        if (bitmap != nullptr && !Streams_RawFrameFits(c, kind, bitmap)) {
            Srb->Status = STATUS_DEVICE_BUSY;
            break;
        }
        bool taken = true;
        // Only the pin of record passes its format to the library, and only if the interface was
        // obtained. For other pins the format counts as taken and is just recorded.
        if (Core_IsVideoPinOfRecord(c, n) && c->UsbcamdInterface.Interface.Version != 0 &&
            c->UsbcamdInterface.USBCAMD_SetVideoFormat != nullptr) {
            taken = c->UsbcamdInterface.USBCAMD_SetVideoFormat(c, Srb) != FALSE;
            if (taken && bitmap != nullptr)
                SwScaler_SelectFormat(c, bitmap, kind);
        }
        // Recorded last and only when taken, so after a refusal the other pins are still checked
        // against the format really in use.
        if (taken && bitmap != nullptr)
            Streams_NoteVideoPin(c, kind, bitmap);
        break;
    }
    case SRB_GET_DATA_FORMAT:
        Srb->Status = STATUS_NOT_IMPLEMENTED;
        break;
    default:
        *Completed = FALSE;
        return;
    }
    // This has to be the last step, as the request belongs to the class again afterwards.
    complete_stream(Srb, Srb->Status);
}
