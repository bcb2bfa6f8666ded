// Decoder type 0: bridge set-up and capture windows only.
#include "frontend/decoder_type0.h"

#include "decoder_chip.h"

using orvmini::gone_or;
using orvmini::Hold;
using orvmini::is525;
using orvmini::kStandardOnly;
using orvmini::pal_like;
using orvmini::set_frame_interval;
using orvmini::size_key;
using orvmini::start_standard_change;
using orvmini::stream_size;
using orvmini::stream_width;
using orvmini::WindowChoice;

namespace {

// Serves a board on which no decoder chip is addressed: choices of source, standard and colour end
// in the device context, and only the bridge and the capture window follow them.
// Decoder_RecordType0 at the end gathers the functions into the table that callers reach them
// through. The setters check their argument before they change anything, so a refused value leaves
// the context as it was.
constexpr DECODER_WINDOW kWindow525 = {0x0008, 0x0010, 0x0508, 0x0100};
// Both windows span the same area, 0x538 - 0x038 = 1280 by 0x0F0 = 240; only the origin moves with
// the line standard.
constexpr DECODER_WINDOW kWindow625 = {0x0038, 0x0000, 0x0538, 0x00F0};

}  // namespace

extern "C" NTSTATUS Type0_InitORV77XXRegister(PDUROVUZO_DEVICE_CONTEXT Context)
{
    // No chip: the I2C address is left as it is.
    return Decoder_InitBridge(Context, 0, FALSE, &kWindow525, &kWindow625, nullptr, 0);
}

// Nothing answers for this type: a scan never reports it.
extern "C" BOOLEAN Type0_IsMe(PDUROVUZO_DEVICE_CONTEXT) { return FALSE; }

extern "C" NTSTATUS Type0_SetVideoSource(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Source)
{
    if (Source > VIDEO_SOURCE_TUNER)
        return STATUS_INVALID_PARAMETER;
    Context->VDC.Setting.ulVideoSource = Source;
    return STATUS_SUCCESS;
}

extern "C" NTSTATUS Type0_SetVideoStandard(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Standard)
{
    if (Standard > VIDEO_STANDARD_NTSC_M_J)
        return STATUS_INVALID_PARAMETER;
    Hold hold(Context);
    start_standard_change(Context, Standard, kStandardOnly);
    // A size missing from the switch, or a standard that is neither 525-line nor PAL-like, reaches
    // w.write with nothing set here.
    WindowChoice w;
    set_frame_interval(Context, Standard);
    if (is525(Standard)) {
        choose_window_525(stream_width(Context), 0, &w);
    } else if (pal_like(Standard)) {
        switch (stream_size(Context)) {
        case size_key(176, 144):
        case size_key(352, 288):
            // The span is 1412 - 4 = 1408, which is 4 x 352 and 8 x 176, so both sizes can share
            // one window.
            w.set(4, 0, 1412, 288);
            break;
        case size_key(352, 240):
            // Starting at 19 and ending at 259 leaves 240 rows, the height of this stream size;
            // the 720 by 480 case uses the same rows.
            w.set(4, 19, 1412, 259);
            break;
        case size_key(480, 480):
            w.set(240, 0, 1200, 240);
            break;
        case size_key(480, 576):
            w.set(216, 0, 1176, 240);
            break;
        case size_key(720, 480):
            w.set(0, 19, 1440, 259);
            break;
        case size_key(720, 576):
            // 1440 is 2 x 720 and 288 is half of 576.
            w.set(0, 0, 1440, 288);
            break;
        default:
            break;
        }
    }
    w.write(Context);
    VideoDevice_ReassignGpioI2CPort(Context);
    return gone_or(Context, STATUS_SUCCESS);
}

extern "C" NTSTATUS Type0_SetVideoColor(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Id, ULONG Value)
{
    if (Id > VIDEO_COLOR_WHITE_BALANCE)
        return STATUS_INVALID_PARAMETER;
    Decoder_StoreColor(Context, Id, Value);
    return STATUS_SUCCESS;
}

extern "C" NTSTATUS Type0_SetGPIO(PDUROVUZO_DEVICE_CONTEXT Context)
{
    // The initializer below does not name this hook, so the value passed is whatever
    // Decoder_Record leaves in that slot.
    return Decoder_SetGpioShared(Context, 0x78, 0x00, FALSE, Decoder_RecordType0.ReassignGpioI2CPort);
}

// No chip: the status slots are the shared stubs, so their answers stay as
// they were.
extern "C" const DECODER_CONTEXT Decoder_RecordType0 = Decoder_Record({
    .usDeviceID = 0,
    .usSlaveAddress = 0x00,                                                         // no chip
    .ulNumOfProperties = DECODER_PROPERTY_SETS_WITHOUT_PROC_AMP,
    .pPropertiesArray = DECODER_PROPERTY_TABLE(Decoder_PropertySetsWithoutProcAmp),
    .InitORV77XXRegister = Type0_InitORV77XXRegister,
    .IsMe = Type0_IsMe,
    .SetVideoSource = Type0_SetVideoSource,
    .SetVideoStandard = Type0_SetVideoStandard,
    .SetVideoColor = Type0_SetVideoColor,
    .SetGPIO = Type0_SetGPIO,
});
