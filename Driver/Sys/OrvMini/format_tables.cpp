// The video pins' format lists, the data ranges built from their rows, and
// the lists each pin offers.
#include "core_internal.h"
#include "format_tables.h"

#include <array>
#include <cstring>

#include "frontend/bridge.h"
#include "frontend/decoder.h"
#include "orvmini_core.h"

using namespace orvmini_core;

namespace {

// ---- the rows ----

// Standards masks: N the 525-line standards, P the 625-line ones, NP both.
constexpr ULONG N = KS_AnalogVideo_NTSC_M | KS_AnalogVideo_NTSC_M_J | KS_AnalogVideo_PAL_M;
// PAL_M counts with the 525-line group here, and PAL_N with the 625-line one.
constexpr ULONG P = KS_AnalogVideo_PAL_B | KS_AnalogVideo_PAL_N | KS_AnalogVideo_SECAM_L;
constexpr ULONG NP = N | P;
// Differs from a mask of 0: a row masked 0 is still in the list and merely names no standard,
// while a row masked A is left out, so the rows after it move up one index.
constexpr ULONG A = 0xFFFFFFFFUL;  // the list has no such row
static_assert(N == 0x203 && P == 0x40410 && NP == 0x40613, "standards masks");

// A format added here needs its own case in info_of, whose default branch would otherwise describe
// it as I420.
enum Format { RGB24, RGB32, UYVY, YUY2, I420 };

struct Row {
    Format format;
    LONG width;
    LONG height;
    // Indexed by the FORMAT_LIST_ values, so the columns have to stay in the order of those
    // constants.
    ULONG masks[FORMAT_LIST_COUNT];  // capture, capture decoder 4, preview, preview decoder 4, still
};

// The rows of every list in their order. The still list's masks are all 0
// except I420 640 x 576.
#define SAME(m) {m, m, m, m, 0}
// For sizes whose standards differ between the lists; the still column is fixed at 0. ROW(UYVY,
// 320, 240, NP, N, NP, N) offers both line systems to the ordinary lists but only the 525-line one
// to the decoder 4 lists.
#define ROW(f, w, h, c, c4, p, p4) {f, w, h, {c, c4, p, p4, 0}}
constexpr Row kRows[] = {
    // the leading RGB24 rows without standards
    {RGB24, 160, 120, {0, 0, 0, 0, 0}},
    {RGB24, 320, 240, {0, 0, 0, 0, 0}},
    {RGB24, 640, 480, {0, 0, 0, 0, 0}},
    // UYVY
    {UYVY, 160, 120, SAME(N)},
    {UYVY, 176, 144, SAME(NP)},
    {UYVY, 192, 144, SAME(P)},
    ROW(UYVY, 320, 240, NP, N, NP, N),
    {UYVY, 352, 240, SAME(NP)},
    ROW(UYVY, 352, 288, NP, P, NP, P),
    {UYVY, 384, 288, SAME(P)},
    {UYVY, 480, 480, SAME(NP)},
    {UYVY, 480, 576, SAME(NP)},
    {UYVY, 640, 480, SAME(N)},
    {UYVY, 640, 576, SAME(P)},
    {UYVY, 720, 480, SAME(N)},
    {UYVY, 720, 576, SAME(P)},
    {UYVY, 768, 576, SAME(P)},
    // YUY2
    ROW(YUY2, 160, 120, NP, N, N, N),
    {YUY2, 176, 144, SAME(NP)},
    {YUY2, 192, 144, SAME(P)},
    ROW(YUY2, 320, 240, NP, N, NP, N),
    ROW(YUY2, 352, 240, N, NP, NP, NP),
    ROW(YUY2, 352, 288, P, P, NP, P),
    {YUY2, 352, 480, {NP, A, A, A, A}},
    {YUY2, 384, 288, SAME(P)},
    ROW(YUY2, 480, 480, N, NP, NP, NP),
    ROW(YUY2, 480, 576, P, NP, NP, NP),
    {YUY2, 640, 480, SAME(N)},
    {YUY2, 640, 576, SAME(P)},
    {YUY2, 720, 480, SAME(N)},
    {YUY2, 720, 576, SAME(P)},
    {YUY2, 768, 576, SAME(P)},
    // I420
    {I420, 160, 120, SAME(N)},
    {I420, 176, 144, SAME(NP)},
    {I420, 192, 144, SAME(P)},
    ROW(I420, 320, 240, NP, N, NP, N),
    {I420, 352, 240, SAME(NP)},
    ROW(I420, 352, 288, NP, P, NP, P),
    {I420, 384, 288, SAME(P)},
    {I420, 480, 480, SAME(NP)},
    {I420, 480, 576, SAME(NP)},
    ROW(I420, 640, 480, NP, N, NP, N),
    {I420, 640, 576, {P, P, P, P, P}},
    {I420, 720, 480, SAME(N)},
    {I420, 720, 576, SAME(P)},
    {I420, 768, 576, SAME(P)},
    // RGB24
    {RGB24, 160, 120, SAME(N)},
    {RGB24, 176, 144, SAME(NP)},
    {RGB24, 192, 144, SAME(P)},
    ROW(RGB24, 320, 240, NP, N, NP, N),
    {RGB24, 352, 240, SAME(NP)},
    ROW(RGB24, 352, 288, NP, P, NP, P),
    {RGB24, 384, 288, SAME(P)},
    {RGB24, 480, 480, SAME(NP)},
    {RGB24, 480, 576, SAME(NP)},
    {RGB24, 640, 480, SAME(N)},
    {RGB24, 640, 576, SAME(P)},
    {RGB24, 720, 480, SAME(N)},
    {RGB24, 720, 576, SAME(P)},
    {RGB24, 768, 576, SAME(P)},
    // RGB32 (no 640 x 576)
    {RGB32, 160, 120, SAME(N)},
    {RGB32, 176, 144, SAME(NP)},
    {RGB32, 192, 144, SAME(P)},
    ROW(RGB32, 320, 240, NP, N, NP, N),
    {RGB32, 352, 240, SAME(NP)},
    ROW(RGB32, 352, 288, NP, P, NP, P),
    {RGB32, 384, 288, SAME(P)},
    {RGB32, 480, 480, SAME(NP)},
    {RGB32, 480, 576, SAME(NP)},
    {RGB32, 640, 480, SAME(N)},
    {RGB32, 720, 480, SAME(N)},
    {RGB32, 720, 576, SAME(P)},
    {RGB32, 768, 576, SAME(P)},
};
#undef SAME
#undef ROW
// None of these rows is masked A, so they take indices 0 to 2 in every list. find() relies on that
// to tell them from the later RGB24 rows of the same sizes; a leading row added or removed has to
// change this count too.
constexpr ULONG kLeadingRows = 3;

// Evaluated at compile time to size the range arrays, so a row added to kRows enlarges its arrays
// without further edits. The list must be below FORMAT_LIST_COUNT, the length of the masks array.
constexpr ULONG rows_in(ULONG list)
{
    ULONG n = 0;
    for (const Row &r : kRows)
        n += r.masks[list] != A ? 1 : 0;
    return n;
}
// kRows has 3 leading, 14 UYVY, 15 YUY2, 14 I420, 14 RGB24 and 13 RGB32 rows, 73 in all. Only the
// capture list has them all; YUY2 352 x 480 is masked A in the other four, which leaves 72.
static_assert(rows_in(FORMAT_LIST_CAPTURE) == 73 && rows_in(FORMAT_LIST_CAPTURE_D4) == 72 &&
                  rows_in(FORMAT_LIST_PREVIEW) == 72 && rows_in(FORMAT_LIST_PREVIEW_D4) == 72 &&
                  rows_in(FORMAT_LIST_STILL) == 72,
              "rows of the format lists");

// The bits are the average per pixel over the whole frame, which is why planar I420 has 12. Both
// RGB formats share one fourcc and differ by subtype and bit count.
struct FormatInfo {
    const GUID *subtype;
    ULONG fourcc;
    ULONG bits;
};
constexpr FormatInfo info_of(Format f)
{
    switch (f) {
    case RGB24:
        return {&MEDIASUBTYPE_RGB24, FOURCC_RGB, 24};
    case RGB32:
        return {&MEDIASUBTYPE_RGB32, FOURCC_RGB, 32};
    case UYVY:
        return {&MEDIASUBTYPE_UYVY, KS_FOURCC_UYVY, 16};
    case YUY2:
        return {&MEDIASUBTYPE_YUY2, KS_FOURCC_YUY2, 16};
    default:
        return {&MEDIASUBTYPE_I420, KS_FOURCC_I420, 12};
    }
}

// The ranges each list's rows fill.
KS_DATARANGE_VIDEO g_ranges_capture[rows_in(FORMAT_LIST_CAPTURE)];
// Decoder 4 needs ranges of its own because the standards are stored in the range: UYVY 320 x 240
// holds NP in the ordinary capture list and N in this one. With one shared array, two boards with
// different decoders would overwrite each other's values.
KS_DATARANGE_VIDEO g_ranges_capture_d4[rows_in(FORMAT_LIST_CAPTURE_D4)];
KS_DATARANGE_VIDEO g_ranges_preview[rows_in(FORMAT_LIST_PREVIEW)];
KS_DATARANGE_VIDEO g_ranges_preview_d4[rows_in(FORMAT_LIST_PREVIEW_D4)];
KS_DATARANGE_VIDEO g_ranges_still[rows_in(FORMAT_LIST_STILL)];

// Copies the rows that belong to the list, in kRows order, and ties entry i to ranges[i]. Count is
// deduced from the array, so the array must be sized by rows_in of the same list: a smaller one
// would be overrun, a larger one would end in empty entries.
template <ULONG List, size_t Count>
constexpr std::array<FORMAT_TABLE_ENTRY, Count> make_list(KS_DATARANGE_VIDEO (&ranges)[Count])
{
    std::array<FORMAT_TABLE_ENTRY, Count> list{};
    size_t i = 0;
    for (const Row &r : kRows) {
        // Skipping must not advance i, or the list would get a hole and the entries would no
        // longer line up with their ranges.
        if (r.masks[List] == A)
            continue;
        const FormatInfo f = info_of(r.format);
        list[i] = FORMAT_TABLE_ENTRY{f.subtype, f.fourcc, f.bits, r.width, r.height, 0, 0, r.masks[List], &ranges[i]};
        ++i;
    }
    return list;
}

// Each list must be given its own range array. Four of the arrays have 72 elements, so the
// compiler would accept a swapped pair, and two lists would then write their standards into the
// same ranges.
const auto kCaptureList = make_list<FORMAT_LIST_CAPTURE>(g_ranges_capture);
const auto kCaptureListD4 = make_list<FORMAT_LIST_CAPTURE_D4>(g_ranges_capture_d4);
const auto kPreviewList = make_list<FORMAT_LIST_PREVIEW>(g_ranges_preview);
const auto kPreviewListD4 = make_list<FORMAT_LIST_PREVIEW_D4>(g_ranges_preview_d4);
const auto kStillList = make_list<FORMAT_LIST_STILL>(g_ranges_still);

// An unknown list gives a count of 0 along with the null pointer, so a loop bounded by the count
// never touches it.
const FORMAT_TABLE_ENTRY *rows_of(ULONG list, ULONG *count)
{
    switch (list) {
    case FORMAT_LIST_CAPTURE:
        *count = static_cast<ULONG>(kCaptureList.size());
        return kCaptureList.data();
    case FORMAT_LIST_CAPTURE_D4:
        *count = static_cast<ULONG>(kCaptureListD4.size());
        return kCaptureListD4.data();
    case FORMAT_LIST_PREVIEW:
        *count = static_cast<ULONG>(kPreviewList.size());
        return kPreviewList.data();
    case FORMAT_LIST_PREVIEW_D4:
        *count = static_cast<ULONG>(kPreviewListD4.size());
        return kPreviewListD4.data();
    case FORMAT_LIST_STILL:
        *count = static_cast<ULONG>(kStillList.size());
        return kStillList.data();
    default:
        *count = 0;
        return nullptr;
    }
}

// ---- ranges from rows ----

bool decoder4(PDUROVUZO_DEVICE_CONTEXT c) { return c->VDC.Decoder.usDeviceID == 4; }

// The row list of a pin kind (decoder 4 has its own capture and preview
// lists); FORMAT_LIST_COUNT for another kind.
ULONG list_for(PDUROVUZO_DEVICE_CONTEXT c, ULONG kind)
{
    const bool d4 = decoder4(c);
    switch (kind) {
    case PIN_KIND_CAPTURE:
        return d4 ? FORMAT_LIST_CAPTURE_D4 : FORMAT_LIST_CAPTURE;
    case PIN_KIND_PREVIEW:
        return d4 ? FORMAT_LIST_PREVIEW_D4 : FORMAT_LIST_PREVIEW;
    case PIN_KIND_STILL:
        return FORMAT_LIST_STILL;
    default:
        return FORMAT_LIST_COUNT;
    }
}

// One row into the zeroed scratch range: the data range, the pin's flags, the
// configuration caps and the video info header of the row's size (a device
// outside the family gets the data range alone).
bool DataRange_FromEntry(PDUROVUZO_DEVICE_CONTEXT c, ULONG kind, KS_DATARANGE_VIDEO *r, const FORMAT_TABLE_ENTRY &e)
{
    // make_list puts 0 in both of the entry's filler fields, so the rows built here pass. A
    // refused row makes build_list, and with it DataRanges_Build, fail.
    if (e.Reserved1 != 0)
        return false;
    const ULONG bits = e.BitCount;
    const ULONG w = static_cast<ULONG>(e.Width), h = static_cast<ULONG>(e.Height);
    const bool still = kind == PIN_KIND_STILL;
    r->DataRange.FormatSize = sizeof *r;
    r->DataRange.Flags = 0;
    // Multiplying before dividing keeps the 12-bit format exact: I420 640 x 480 gives 12 * 640 *
    // 480 / 8 = 460800 bytes. The largest row, RGB32 768 x 576, is 14155776 bits, well within a
    // ULONG.
    r->DataRange.SampleSize = bits * w * h / 8;
    r->DataRange.MajorFormat = KSDATAFORMAT_TYPE_VIDEO;
    r->DataRange.SubFormat = *e.SubType;
    r->DataRange.Specifier = KSDATAFORMAT_SPECIFIER_VIDEOINFO;
    if (!family(c))
        return true;
    r->bFixedSizeSamples = TRUE;
    r->bTemporalCompression = TRUE;
    r->StreamDescriptionFlags = kind == PIN_KIND_CAPTURE   ? KS_VIDEOSTREAM_CAPTURE
                                : kind == PIN_KIND_PREVIEW ? KS_VIDEOSTREAM_PREVIEW
                                                           : KS_VIDEOSTREAM_STILL;
    r->MemoryAllocationFlags = 0;
    KS_VIDEO_STREAM_CONFIG_CAPS &caps = r->ConfigCaps;
    caps.guid = KSDATAFORMAT_SPECIFIER_VIDEOINFO;
    // A still range states no standard even for I420 640 x 576, the one still row with a mask;
    // that mask stays visible only in the row itself.
    caps.VideoStandard = still ? 0 : e.Standards;
    caps.InputSize = SIZE{e.Width, e.Height};
    // Minimum, maximum and input size are all the same, so a range stands for exactly one size,
    // without cropping or scaling. Another size needs another row.
    caps.MinCroppingSize = caps.MaxCroppingSize = caps.InputSize;
    caps.MinOutputSize = caps.MaxOutputSize = caps.InputSize;
    caps.CropGranularityX = caps.CropGranularityY = 1;
    caps.CropAlignX = caps.CropAlignY = 1;
    caps.OutputGranularityX = caps.OutputGranularityY = 1;
    caps.ShrinkTapsX = caps.ShrinkTapsY = caps.StretchTapsX = caps.StretchTapsY = 0;
    // Intervals are in units of 100 ns: 333667 is 29.97 frames a second, 10000000 is one second. A
    // still range therefore has a single fixed interval of one second.
    caps.MinFrameInterval = still ? 10000000 : 333667;
    caps.MaxFrameInterval = 10000000;
    // 64 bits are needed for the step below. UYVY 640 x 480 is 4915200 bits a frame; times 2997
    // that is about 14.7 billion, too much for 32 bits, and only after the division by 100 does
    // the result, 147308544, fit a LONG.
    const LONGLONG rate = static_cast<LONGLONG>(bits) * w * h;
    // The lowest rate belongs to the longest interval, one frame a second, so it equals the bits
    // of one frame.
    caps.MinBitsPerSecond = static_cast<LONG>(rate);
    caps.MaxBitsPerSecond = static_cast<LONG>(still ? rate : rate * 2997 / 100);
    KS_VIDEOINFOHEADER &vih = r->VideoInfoHeader;
    vih.dwBitRate = static_cast<ULONG>(caps.MaxBitsPerSecond);
    vih.dwBitErrorRate = 0;
    vih.AvgTimePerFrame = still ? 10000000 : 333667;
    vih.bmiHeader.biSize = sizeof(KS_BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = e.Width;
    vih.bmiHeader.biHeight = e.Height;
    vih.bmiHeader.biPlanes = 1;
    vih.bmiHeader.biBitCount = static_cast<USHORT>(bits);
    vih.bmiHeader.biCompression = e.FourCC;
    vih.bmiHeader.biSizeImage = bits * w * h / 8;
    return true;
}

// Builds each row in the scratch range, then brings the shared range up to date. On a refused row
// it stops, and the ranges before it stay as built.
bool build_list(PDUROVUZO_DEVICE_CONTEXT c, ULONG kind, ULONG list, KS_DATARANGE_VIDEO *scratch)
{
    ULONG count = 0;
    const FORMAT_TABLE_ENTRY *rows = rows_of(list, &count);
    for (ULONG i = 0; i < count; ++i) {
        // The comparison below covers the whole structure, including padding and fields that
        // DataRange_FromEntry does not set. Without clearing, leftovers from the pool or the
        // previous row would make equal ranges look different and cause them to be rewritten.
        std::memset(scratch, 0, sizeof *scratch);
        if (!DataRange_FromEntry(c, kind, scratch, rows[i]))
            return false;
        // Every family device builds the same ranges: a range already built
        // is not written again while another device's pins may read it.
        if (std::memcmp(rows[i].Range, scratch, sizeof *scratch) != 0)
            std::memcpy(rows[i].Range, scratch, sizeof *scratch);
    }
    return true;
}

// ---- offered lists ----

// An offered entry: format and size; Leading names one of the three RGB24
// rows without standards.
struct Offer {
    Format format;
    LONG width;
    LONG height;
    bool leading;
};
// L and R both describe RGB24 and differ only in the leading flag: L(320, 240) finds the row
// without standards, R(320, 240) the one that carries them.
constexpr Offer L(LONG w, LONG h) { return {RGB24, w, h, true}; }
constexpr Offer Y(LONG w, LONG h) { return {YUY2, w, h, false}; }
constexpr Offer I(LONG w, LONG h) { return {I420, w, h, false}; }
constexpr Offer R(LONG w, LONG h) { return {RGB24, w, h, false}; }
constexpr Offer U(LONG w, LONG h) { return {UYVY, w, h, false}; }

// Serves every pin kind when the device is not at high speed, whatever its output configuration.
// RGB24 160 x 120 appears twice, once as the leading row and once with standards.
constexpr Offer kSlowBus[] = {L(160, 120), Y(160, 120), I(160, 120), R(160, 120), U(160, 120)};

#define D4_ENTRIES                                                                                            \
    Y(640, 480), Y(320, 240), Y(352, 288), Y(640, 576), Y(720, 480), Y(720, 576), I(640, 480), I(320, 240),   \
        I(352, 288), I(640, 576), R(640, 480), R(320, 240), R(352, 288), R(640, 576), R(720, 480), R(720, 576), \
        U(640, 480), U(320, 240), U(352, 288), U(640, 576), U(720, 480), U(720, 576)
constexpr Offer kCaptureProgressiveD4[] = {D4_ENTRIES};
// The same 22 entries as the capture pin's, preceded by two leading RGB24 rows; the preview and
// still pins of decoder 4 share it.
constexpr Offer kOtherProgressiveD4[] = {L(640, 480), L(320, 240), D4_ENTRIES};
#undef D4_ENTRIES

// YUY2 352 x 480 exists only in the ordinary capture list. That suffices because Formats_Offered
// uses this table just for the capture pin of a device without decoder 4.
constexpr Offer kCaptureProgressive[] = {Y(640, 480), Y(720, 576), Y(160, 120), Y(192, 144), Y(320, 240),
                                         Y(384, 288), Y(720, 480), Y(768, 576), Y(352, 240), Y(352, 288),
                                         Y(352, 480), Y(480, 480), Y(480, 576)};

#define PROGRESSIVE_HEAD                                                                                     \
    L(640, 480), L(320, 240), Y(640, 480), Y(160, 120), Y(192, 144), Y(320, 240), Y(384, 288), Y(720, 480),  \
        Y(720, 576), Y(768, 576), I(640, 480), I(160, 120), I(176, 144), I(192, 144), I(320, 240),          \
        I(352, 240), I(352, 288), R(640, 480), R(160, 120), R(192, 144)
#define PROGRESSIVE_TAIL                                                                                     \
    R(720, 480), R(720, 576), R(768, 576), U(640, 480), U(160, 120), U(192, 144), U(320, 240), U(384, 288),  \
        U(720, 480), U(720, 576), U(768, 576)
// The still and preview tables hold the same entries and differ only in the order of RGB24 320 x
// 240 and 384 x 288. Order matters, as Formats_Offered hands the formats out in table order.
constexpr Offer kStillProgressive[] = {PROGRESSIVE_HEAD, R(320, 240), R(384, 288), PROGRESSIVE_TAIL};
constexpr Offer kPreviewProgressive[] = {PROGRESSIVE_HEAD, R(384, 288), R(320, 240), PROGRESSIVE_TAIL};
#undef PROGRESSIVE_HEAD
#undef PROGRESSIVE_TAIL

// The argument is the name of one of the entry helpers: SIZES9(Y) expands to Y(640, 480), Y(160,
// 120) and so on.
#define SIZES9(f) \
    f(640, 480), f(160, 120), f(176, 144), f(320, 240), f(352, 240), f(352, 288), f(640, 576), f(720, 480), f(720, 576)
#define SIZES6(f) f(640, 480), f(160, 120), f(176, 144), f(320, 240), f(352, 240), f(352, 288)
#define SIZES8(f) \
    f(640, 480), f(160, 120), f(176, 144), f(320, 240), f(352, 240), f(352, 288), f(720, 480), f(720, 576)
constexpr Offer kStretch[] = {L(640, 480), L(320, 240), SIZES9(Y), SIZES6(I), SIZES9(R), SIZES9(U)};
constexpr Offer kInterlaced[] = {SIZES8(Y), SIZES6(I), SIZES8(R), SIZES8(U)};
#undef SIZES9
#undef SIZES6
#undef SIZES8

static_assert(RTL_NUMBER_OF(kSlowBus) == 5 && RTL_NUMBER_OF(kCaptureProgressiveD4) == 22 &&
                  RTL_NUMBER_OF(kOtherProgressiveD4) == 24 && RTL_NUMBER_OF(kCaptureProgressive) == 13 &&
                  RTL_NUMBER_OF(kStillProgressive) == 33 && RTL_NUMBER_OF(kPreviewProgressive) == 33 &&
                  RTL_NUMBER_OF(kStretch) == 35 && RTL_NUMBER_OF(kInterlaced) == 30,
              "entries of the offered lists");
// Only kStretch is checked, being the longest at 35 entries. If another table outgrows it, the
// check has to move there, or Formats_Offered would silently cut that table off at
// FORMAT_OFFER_MAX.
static_assert(RTL_NUMBER_OF(kStretch) <= FORMAT_OFFER_MAX, "room for the longest list");

// The range of an offered entry in a list, or NULL.
PKSDATAFORMAT find(ULONG list, const Offer &o)
{
    ULONG count = 0;
    const FORMAT_TABLE_ENTRY *rows = rows_of(list, &count);
    const FormatInfo f = info_of(o.format);
    // Leading offers search rows 0 to 2, the others start behind them; otherwise R(320, 240) would
    // hit the leading row first. The leading search does not look at the count, so the list must
    // be one that rows_of knows.
    for (ULONG i = o.leading ? 0 : kLeadingRows; i < (o.leading ? kLeadingRows : count); ++i) {
        const FORMAT_TABLE_ENTRY &e = rows[i];
        // Compares the addresses of the subtypes, not the GUIDs. This works because the row and
        // the offer both take theirs from info_of.
        if (e.SubType == f.subtype && e.Width == o.width && e.Height == o.height)
            return reinterpret_cast<PKSDATAFORMAT>(e.Range);
    }
    return nullptr;
}

}  // namespace

// The rows are static data that the caller must not free. An unknown list gives NULL and a count
// of 0, and Count itself may be NULL.
extern "C" const FORMAT_TABLE_ENTRY *FormatList_Rows(ULONG List, PULONG Count)
{
    ULONG count = 0;
    const FORMAT_TABLE_ENTRY *rows = rows_of(List, &count);
    if (Count != nullptr)
        *Count = count;
    return rows;
}

// Has to succeed before the pointers from Formats_Offered are of use, since the static ranges are
// all zero until then. A device outside the family gets TRUE with nothing built; FALSE means that
// the scratch allocation failed or a row was refused.
extern "C" BOOLEAN DataRanges_Build(PDUROVUZO_DEVICE_CONTEXT Context)
{
    PDUROVUZO_DEVICE_CONTEXT c = Context;
    if (!family(c))
        return TRUE;
    auto *scratch = static_cast<KS_DATARANGE_VIDEO *>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(KS_DATARANGE_VIDEO), ORVMINI_POOL_TAG));
    if (scratch == nullptr)
        return FALSE;
    // The first failure skips the remaining lists, but control still reaches the free below.
    bool ok = build_list(c, PIN_KIND_CAPTURE, list_for(c, PIN_KIND_CAPTURE), scratch) &&
              build_list(c, PIN_KIND_STILL, list_for(c, PIN_KIND_STILL), scratch);
    // The preview ranges are built only under pin assignment 0; under another one they stay as
    // they were.
    if (ok && c->VDC.Setting.ulPinAssignment == 0)
        ok = build_list(c, PIN_KIND_PREVIEW, list_for(c, PIN_KIND_PREVIEW), scratch);
    ExFreePoolWithTag(scratch, ORVMINI_POOL_TAG);
    return ok ? TRUE : FALSE;
}

// Picks a table by bus speed, output configuration, pin kind and decoder, then writes the matching
// ranges to Array and returns their number. Array needs room for up to FORMAT_OFFER_MAX pointers.
// They lead into the shared static ranges, so the caller neither frees nor changes them. The
// decoder ID must be the one DataRanges_Build saw, or the pointers lead to the other decoder's
// ranges.
extern "C" ULONG Formats_Offered(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Kind, PKSDATAFORMAT *Array)
{
    PDUROVUZO_DEVICE_CONTEXT c = Context;
    const bool d4 = decoder4(c);
    const ULONG list = list_for(c, Kind);
    // Besides rejecting an unknown pin kind, this keeps find() from being called with a list that
    // has no rows.
    if (list == FORMAT_LIST_COUNT)
        return 0;
    const Offer *offers = nullptr;
    ULONG count = 0;
    auto use = [&](const Offer *o, ULONG n) {
        offers = o;
        count = n;
    };
    const ULONG voc = c->VDC.Setting.ulVideoOutputConfiguration;
    // The bus speed is tested first and so overrides the output configuration. Any configuration
    // other than progressive or stretch ends up with the interlaced table.
    if (!c->bIsHighSpeed)
        use(kSlowBus, RTL_NUMBER_OF(kSlowBus));
    else if (voc == VIDEO_OUTPUT_PROGRESSIVE && Kind == PIN_KIND_CAPTURE)
        d4 ? use(kCaptureProgressiveD4, RTL_NUMBER_OF(kCaptureProgressiveD4))
           : use(kCaptureProgressive, RTL_NUMBER_OF(kCaptureProgressive));
    else if (voc == VIDEO_OUTPUT_PROGRESSIVE && d4)
        use(kOtherProgressiveD4, RTL_NUMBER_OF(kOtherProgressiveD4));
    else if (voc == VIDEO_OUTPUT_PROGRESSIVE)
        Kind == PIN_KIND_STILL ? use(kStillProgressive, RTL_NUMBER_OF(kStillProgressive))
                               : use(kPreviewProgressive, RTL_NUMBER_OF(kPreviewProgressive));
    else if (voc == VIDEO_OUTPUT_STRETCH)
        use(kStretch, RTL_NUMBER_OF(kStretch));
    else
        use(kInterlaced, RTL_NUMBER_OF(kInterlaced));
    // Sizes the decoder does not make on the current standard are not offered.
    ULONG n = 0;
    for (ULONG i = 0; i < count && n < FORMAT_OFFER_MAX; ++i) {
        PKSDATAFORMAT f = find(list, offers[i]);
        if (f != nullptr && VideoDevice_MakesStreamSize(c, offers[i].width, offers[i].height))
            Array[n++] = f;
    }
    // Can be 0 for a valid pin too, when the decoder makes none of the table's sizes on the
    // current standard.
    return n;
}
