// The capture filter's device properties: the request routine of the
// property sets, and the handlers of the standard video-capture sets (video
// control, proc amp, analog video decoder, crossbar, TV tuner, TV audio).
// The custom-control set is custom_control.cpp; the tables the stream class
// checks requests against belong to the decoder records
// (frontend/property_tables.cpp).
//
// Every handler answers with its record (the *_S record of the id) and
// reports that many bytes; a data buffer smaller than the record is refused
// with STATUS_BUFFER_TOO_SMALL, an id the set does not have with
// STATUS_INVALID_PARAMETER, and a value the device cannot take with
// STATUS_INVALID_PARAMETER, before anything is changed.
#include <cstring>

#include "core_internal.h"
#include "frontend/bridge.h"
#include "frontend/crossbar.h"
#include "frontend/decoder.h"
#include "frontend/settings.h"
#include "frontend/tvaudio.h"
#include "frontend/tvtuner.h"
#include "orvmini/custom_control.h"
#include "orvmini_core.h"

using namespace orvmini_core;

namespace {

using PropertyHandler = NTSTATUS (*)(PDUROVUZO_DEVICE_CONTEXT c, PHW_STREAM_REQUEST_BLOCK srb, ULONG id);

PSTREAM_PROPERTY_DESCRIPTOR descriptor(PHW_STREAM_REQUEST_BLOCK srb) { return srb->CommandData.PropertyInfo; }

// Runs `body` on the request's record T in the data buffer. With
// copy_request the request (as long as the record) is copied into the data
// buffer first, so the answer is the request with fields filled in.
template <typename T, typename F>
NTSTATUS with_record(PHW_STREAM_REQUEST_BLOCK srb, bool copy_request, F body)
{
    PSTREAM_PROPERTY_DESCRIPTOR d = descriptor(srb);
    srb->ActualBytesTransferred = 0;
    if (d->PropertyInfo == nullptr || d->PropertyOutputSize < sizeof(T))
        return STATUS_BUFFER_TOO_SMALL;
    if (copy_request) {
        if (d->PropertyInputSize < sizeof(T))
            return STATUS_INVALID_BUFFER_SIZE;
        std::memmove(d->PropertyInfo, d->Property, sizeof(T));
    }
    T *record = static_cast<T *>(d->PropertyInfo);
    const NTSTATUS s = body(*record);
    if (NT_SUCCESS(s))
        srb->ActualBytesTransferred = sizeof(T);
    return s;
}

// A change the device did not make: refused, or not made because the device
// went away meanwhile (a set that waited for a device that stopped answering
// ends when it is removed, and says so).
NTSTATUS refuse(PDUROVUZO_DEVICE_CONTEXT c, BOOLEAN ok)
{
    if (ok)
        return STATUS_SUCCESS;
    return c->bIsDeviceSurpriseRemoval ? STATUS_DEVICE_NOT_CONNECTED : STATUS_INVALID_PARAMETER;
}

// ---- video control ----

// What a stream index names: the capture or preview pin, the still pin, or
// any other stream (the pin numbers of the assignment; a number beyond the
// device's streams names none).
enum class StreamKind { Video, Still, Other };

StreamKind stream_kind(PDUROVUZO_DEVICE_CONTEXT c, ULONG stream)
{
    const PIN_ASSIGN_S &p = c->VDC.PinAssign;
    if (stream >= c->ulPinCount)
        return StreamKind::Other;
    const LONG s = static_cast<LONG>(stream);
    if (s == p.nCapturePinNum || s == p.nPreviewPinNum)
        return StreamKind::Video;
    if (s == p.nStillPinNum)
        return StreamKind::Still;
    return StreamKind::Other;
}

constexpr ULONG kFlips = KS_VideoControlFlag_FlipHorizontal | KS_VideoControlFlag_FlipVertical;
constexpr ULONG kTriggers = KS_VideoControlFlag_ExternalTriggerEnable | KS_VideoControlFlag_Trigger;
// The frame rates offered: the frame times of the alternate-setting rows, fastest last.
NTSTATUS frame_rates(PHW_STREAM_REQUEST_BLOCK srb)
{
    PSTREAM_PROPERTY_DESCRIPTOR d = descriptor(srb);
    LONGLONG times[BANDWIDTH_ROW_COUNT];
    for (ULONG i = 0; i < BANDWIDTH_ROW_COUNT; ++i)
        times[i] = Bandwidth_Row(i + 1)->FrameTime;
    constexpr ULONG kSize = sizeof(KSMULTIPLE_ITEM) + sizeof times;
    srb->ActualBytesTransferred = 0;
    if (d->PropertyOutputSize == 0) {
        srb->ActualBytesTransferred = kSize;
        return STATUS_BUFFER_OVERFLOW;
    }
    if (d->PropertyInfo == nullptr || d->PropertyOutputSize < kSize)
        return STATUS_BUFFER_TOO_SMALL;
    const KSMULTIPLE_ITEM head = {kSize, BANDWIDTH_ROW_COUNT};
    auto *out = static_cast<PUCHAR>(d->PropertyInfo);
    std::memcpy(out, &head, sizeof head);
    std::memcpy(out + sizeof head, times, sizeof times);
    srb->ActualBytesTransferred = kSize;
    return STATUS_SUCCESS;
}

NTSTATUS video_control_get(PDUROVUZO_DEVICE_CONTEXT c, PHW_STREAM_REQUEST_BLOCK srb, ULONG id)
{
    switch (id) {
    case KSPROPERTY_VIDEOCONTROL_CAPS:
        return with_record<KSPROPERTY_VIDEOCONTROL_CAPS_S>(srb, true, [&](KSPROPERTY_VIDEOCONTROL_CAPS_S &r) {
            switch (stream_kind(c, r.StreamIndex)) {
            case StreamKind::Video:
                r.VideoControlCaps = kFlips;
                return STATUS_SUCCESS;
            case StreamKind::Still:
                r.VideoControlCaps = kTriggers;
                return STATUS_SUCCESS;
            default:
                return STATUS_NOT_SUPPORTED;
            }
        });
    case KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE:
        return with_record<KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S>(
            srb, true, [&](KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S &r) {
                if (r.StreamIndex == 1)
                    return STATUS_NOT_SUPPORTED;
                if (family(c)) {
                    // The row of the last bandwidth claim; none yet: no rate.
                    const BANDWIDTH_ROW *row = Bandwidth_Row(c->CurrentProperty.RateIndex);
                    r.CurrentActualFrameRate = row != nullptr ? row->FrameTime : 0;
                    r.CurrentMaxAvailableFrameRate =
                        c->CurrentProperty.BusSaturation ? r.CurrentActualFrameRate
                                                          : Bandwidth_Row(BANDWIDTH_ROW_COUNT)->FrameTime;
                }
                return STATUS_SUCCESS;
            });
    case KSPROPERTY_VIDEOCONTROL_FRAME_RATES:
        return frame_rates(srb);
    case KSPROPERTY_VIDEOCONTROL_MODE:
        return with_record<KSPROPERTY_VIDEOCONTROL_MODE_S>(srb, false, [&](KSPROPERTY_VIDEOCONTROL_MODE_S &r) {
            switch (stream_kind(c, r.StreamIndex)) {
            case StreamKind::Video: {
                const DECODER_SETTING &s = c->VDC.Decoder.Setting;
                r.Mode = family(c) ? (s.ulFlipHorizontal ? KS_VideoControlFlag_FlipHorizontal : 0) |
                                         (s.ulFlipVertical ? KS_VideoControlFlag_FlipVertical : 0)
                                   : 0;
                return STATUS_SUCCESS;
            }
            case StreamKind::Still:
                r.Mode = kTriggers;
                return STATUS_SUCCESS;
            default:
                return STATUS_NOT_SUPPORTED;
            }
        });
    default:
        return STATUS_INVALID_PARAMETER;
    }
}

NTSTATUS video_control_set(PDUROVUZO_DEVICE_CONTEXT c, PHW_STREAM_REQUEST_BLOCK srb, ULONG id)
{
    if (id != KSPROPERTY_VIDEOCONTROL_MODE)
        return STATUS_INVALID_PARAMETER;
    return with_record<KSPROPERTY_VIDEOCONTROL_MODE_S>(srb, false, [&](KSPROPERTY_VIDEOCONTROL_MODE_S &r) {
        if (stream_kind(c, r.StreamIndex) == StreamKind::Still) {
            // The next frame becomes a still frame.
            if (r.Mode & kTriggers)
                c->bSoftTrigger = 1;
            return STATUS_SUCCESS;
        }
        if (!family(c))
            return STATUS_SUCCESS;
        {
            // The frame callback reads the flips while a stream runs.
            orvmini::SettingsHold hold(c);
            DECODER_SETTING &s = c->VDC.Decoder.Setting;
            s.ulFlipHorizontal = (r.Mode & KS_VideoControlFlag_FlipHorizontal) ? 1 : 0;
            s.ulFlipVertical = (r.Mode & KS_VideoControlFlag_FlipVertical) ? 1 : 0;
        }
        Settings_SaveCurrent(c);
        return STATUS_SUCCESS;
    });
}

// ---- video proc amp ----

// The setting an id reads: brightness, contrast, hue, saturation, sharpness,
// gamma and white balance; NULL for the others.
const ULONG *proc_amp_setting(PDUROVUZO_DEVICE_CONTEXT c, ULONG id)
{
    const PROC_AMP_SETTING &p = c->VDC.Decoder.Setting.ProcAmp;
    switch (id) {
    case KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS:
        return &p.ulBrightness;
    case KSPROPERTY_VIDEOPROCAMP_CONTRAST:
        return &p.ulContrast;
    case KSPROPERTY_VIDEOPROCAMP_HUE:
        return &p.ulHue;
    case KSPROPERTY_VIDEOPROCAMP_SATURATION:
        return &p.ulSaturation;
    case KSPROPERTY_VIDEOPROCAMP_SHARPNESS:
        return &p.ulSharpness;
    case KSPROPERTY_VIDEOPROCAMP_GAMMA:
        return &p.ulGamma;
    case KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE:
        return &p.ulWhiteBalance;
    default:
        return nullptr;
    }
}

// The range the bound decoder's table publishes for an id; false when it
// publishes none.
bool published_range(PDUROVUZO_DEVICE_CONTEXT c, ULONG id, LONG *low, LONG *high)
{
    const auto *sets = static_cast<const KSPROPERTY_SET *>(c->VDC.Decoder.pPropertiesArray);
    for (ULONG i = 0; sets != nullptr && i < c->VDC.Decoder.ulNumOfProperties; ++i) {
        if (sets[i].Set == nullptr || !IsEqualGUID(sets[i].Set, &PROPSETID_VIDCAP_VIDEOPROCAMP))
            continue;
        for (ULONG k = 0; k < sets[i].PropertiesCount; ++k) {
            const KSPROPERTY_ITEM &item = sets[i].PropertyItem[k];
            if (item.PropertyId != id || item.Values == nullptr)
                continue;
            for (ULONG m = 0; m < item.Values->MembersListCount; ++m) {
                const KSPROPERTY_MEMBERSLIST &list = item.Values->MembersList[m];
                if (list.MembersHeader.MembersFlags != KSPROPERTY_MEMBER_STEPPEDRANGES || list.Members == nullptr)
                    continue;
                const auto *range = static_cast<const KSPROPERTY_STEPPING_LONG *>(list.Members);
                *low = range->Bounds.SignedMinimum;
                *high = range->Bounds.SignedMaximum;
                return true;
            }
        }
    }
    return false;
}

NTSTATUS proc_amp_get(PDUROVUZO_DEVICE_CONTEXT c, PHW_STREAM_REQUEST_BLOCK srb, ULONG id)
{
    const ULONG *setting = proc_amp_setting(c, id);
    if (setting == nullptr)
        return STATUS_INVALID_PARAMETER;
    return with_record<KSPROPERTY_VIDEOPROCAMP_S>(srb, false, [&](KSPROPERTY_VIDEOPROCAMP_S &r) {
        r.Value = static_cast<LONG>(*setting);
        r.Flags = KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL;
        r.Capabilities = KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL;
        return STATUS_SUCCESS;
    });
}

NTSTATUS proc_amp_set(PDUROVUZO_DEVICE_CONTEXT c, PHW_STREAM_REQUEST_BLOCK srb, ULONG id)
{
    if (proc_amp_setting(c, id) == nullptr)
        return STATUS_INVALID_PARAMETER;
    return with_record<KSPROPERTY_VIDEOPROCAMP_S>(srb, false, [&](KSPROPERTY_VIDEOPROCAMP_S &r) {
        VIDEO_DEVICE_CONTEXT &v = c->VDC;
        if (v.SetVideoColor == nullptr)
            return STATUS_INVALID_DEVICE_STATE;
        LONG low = 0, high = 0;
        if (published_range(c, id, &low, &high) && (r.Value < low || r.Value > high))
            return STATUS_INVALID_PARAMETER;
        if (id != KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE)
            return v.SetVideoColor(c, id, static_cast<ULONG>(r.Value));
        const NTSTATUS s = v.SetVideoColor(c, VIDEO_COLOR_WHITE_BALANCE, static_cast<ULONG>(r.Value));
        // Automatic white balance (item 9) follows the flags; decoders
        // without it ignore the item.
        v.SetVideoColor(c, 9, r.Flags == KSPROPERTY_VIDEOPROCAMP_FLAGS_AUTO ? 1 : 0);
        return s;
    });
}

// ---- analog video decoder ----

NTSTATUS video_decoder_get(PDUROVUZO_DEVICE_CONTEXT c, PHW_STREAM_REQUEST_BLOCK srb, ULONG id)
{
    switch (id) {
    case KSPROPERTY_VIDEODECODER_CAPS:
        return with_record<KSPROPERTY_VIDEODECODER_CAPS_S>(srb, false, [&](KSPROPERTY_VIDEODECODER_CAPS_S &r) {
            ULONG standards = 0;
            if (!VideoDecoder_GetStandards(c, &standards))
                return STATUS_INVALID_PARAMETER;
            r.StandardsSupported = standards;
            r.Capabilities = KS_VIDEODECODER_FLAGS_CAN_USE_VCR_LOCKING | KS_VIDEODECODER_FLAGS_CAN_INDICATE_LOCKED;
            r.SettlingTime = 10;
            r.HSyncPerVSync = 6;
            return STATUS_SUCCESS;
        });
    case KSPROPERTY_VIDEODECODER_STANDARD:
        return with_record<KSPROPERTY_VIDEODECODER_S>(srb, false, [&](KSPROPERTY_VIDEODECODER_S &r) {
            ULONG standard = 0;
            if (!Crossbar_GetVideoStandard(c, &standard))
                return STATUS_INVALID_PARAMETER;
            r.Value = standard;
            return STATUS_SUCCESS;
        });
    case KSPROPERTY_VIDEODECODER_STATUS:
        return with_record<KSPROPERTY_VIDEODECODER_STATUS_S>(srb, false, [&](KSPROPERTY_VIDEODECODER_STATUS_S &r) {
            ULONG locked = 0, lines = 0;
            if (!VideoDecoder_IsInHSyncLock(c, &locked) || !VideoDecoder_Is525LinesVideo(c, &lines))
                return STATUS_INVALID_PARAMETER;
            r.SignalLocked = locked;
            r.NumberOfLines = lines;
            return STATUS_SUCCESS;
        });
    default:
        return STATUS_INVALID_PARAMETER;
    }
}

NTSTATUS video_decoder_set(PDUROVUZO_DEVICE_CONTEXT c, PHW_STREAM_REQUEST_BLOCK srb, ULONG id)
{
    if (id != KSPROPERTY_VIDEODECODER_STANDARD)
        return STATUS_INVALID_PARAMETER;
    return with_record<KSPROPERTY_VIDEODECODER_S>(
        srb, false, [&](KSPROPERTY_VIDEODECODER_S &r) { return refuse(c, Crossbar_SetVideoStandard(c, r.Value)); });
}

// ---- crossbar ----

// The pin type of a pin, or 0 when there is no such pin.
ULONG pin_type(PDUROVUZO_DEVICE_CONTEXT c, ULONG direction, ULONG index)
{
    ULONG type = 0;
    return NT_SUCCESS(Crossbar_GetPinInfo(c, direction, index, &type, nullptr, nullptr)) ? type : 0;
}

bool routable(PDUROVUZO_DEVICE_CONTEXT c, ULONG input, ULONG output)
{
    BOOLEAN can = FALSE;
    return Crossbar_IsRouteValid(c, input, output) && NT_SUCCESS(Crossbar_CanRoute(c, input, output, &can)) &&
           can;
}

// The audio input that goes with a video input: the audio tuner with the
// video tuner, else the audio line; CROSSBAR_NO_INPUT when the board has no
// such input.
ULONG audio_input_for(PDUROVUZO_DEVICE_CONTEXT c, ULONG video_input)
{
    const ULONG wanted =
        pin_type(c, KSPIN_DATAFLOW_IN, video_input) == KS_PhysConn_Video_Tuner ? KS_PhysConn_Audio_Tuner
                                                                               : KS_PhysConn_Audio_Line;
    const ULONG inputs = Crossbar_GetNumInputPins(c);
    for (ULONG i = 0; i < inputs; ++i)
        if (pin_type(c, KSPIN_DATAFLOW_IN, i) == wanted)
            return i;
    return CROSSBAR_NO_INPUT;
}

ULONG audio_source_of(PDUROVUZO_DEVICE_CONTEXT c, ULONG input)
{
    return pin_type(c, KSPIN_DATAFLOW_IN, input) == KS_PhysConn_Audio_Tuner ? TVAUDIO_SOURCE_TUNER
                                                                            : TVAUDIO_SOURCE_LINE;
}

NTSTATUS set_route(PDUROVUZO_DEVICE_CONTEXT c, KSPROPERTY_CROSSBAR_ROUTE_S &r)
{
    const ULONG input = r.IndexInputPin, output = r.IndexOutputPin;
    if (!routable(c, input, output)) {
        r.CanRoute = 0;
        return STATUS_INVALID_PARAMETER;
    }
    r.CanRoute = 1;
    if (c->bVideoStreamOpen == 0) {
        if (c->VDC.Setting.ulPowerSaving == 1)
            Device_PowerUp(c);
        Crossbar_SetAudioMute(c, FALSE);
    }
    switch (pin_type(c, KSPIN_DATAFLOW_OUT, output)) {
    case KS_PhysConn_Audio_AudioDecoder:
        if (input != CROSSBAR_NO_INPUT && !Crossbar_SetAudioSource(c, audio_source_of(c, input)))
            return STATUS_INVALID_PARAMETER;
        return Crossbar_SetRoute(c, output, input);
    case KS_PhysConn_Video_VideoDecoder: {
        if (!Crossbar_SetVideoSource(c, input))
            return STATUS_INVALID_PARAMETER;
        // The sound of the new source: its audio input to the audio output.
        const ULONG audio = audio_input_for(c, input);
        if (!routable(c, audio, CROSSBAR_OUT_AUDIO)) {
            Crossbar_SetRoute(c, output, input);
            return STATUS_INVALID_PARAMETER;
        }
        Crossbar_SetAudioSource(c, audio_source_of(c, audio));
        Crossbar_SetRoute(c, CROSSBAR_OUT_AUDIO, audio);
        return Crossbar_SetRoute(c, output, input);
    }
    default:
        return Crossbar_SetRoute(c, output, input);
    }
}

NTSTATUS crossbar_get(PDUROVUZO_DEVICE_CONTEXT c, PHW_STREAM_REQUEST_BLOCK srb, ULONG id)
{
    switch (id) {
    case KSPROPERTY_CROSSBAR_CAPS:
        return with_record<KSPROPERTY_CROSSBAR_CAPS_S>(srb, false, [&](KSPROPERTY_CROSSBAR_CAPS_S &r) {
            r.NumberOfInputs = Crossbar_GetNumInputPins(c);
            r.NumberOfOutputs = Crossbar_GetNumOutputPins(c);
            return STATUS_SUCCESS;
        });
    case KSPROPERTY_CROSSBAR_PININFO:
        return with_record<KSPROPERTY_CROSSBAR_PININFO_S>(srb, true, [&](KSPROPERTY_CROSSBAR_PININFO_S &r) {
            // The direction as the caller sent it, whatever its value.
            ULONG direction = 0;
            std::memcpy(&direction, &r.Direction, sizeof direction);
            ULONG type = 0, related = 0;
            KSPIN_MEDIUM pin_medium{};
            const NTSTATUS s = Crossbar_GetPinInfo(c, direction, r.Index, &type, &related, &pin_medium);
            if (NT_SUCCESS(s)) {
                r.PinType = type;
                r.RelatedPinIndex = related;
                r.Medium = pin_medium;
            }
            return s;
        });
    case KSPROPERTY_CROSSBAR_CAN_ROUTE:
        return with_record<KSPROPERTY_CROSSBAR_ROUTE_S>(srb, false, [&](KSPROPERTY_CROSSBAR_ROUTE_S &r) {
            r.CanRoute = routable(c, r.IndexInputPin, r.IndexOutputPin) ? 1 : 0;
            return STATUS_SUCCESS;
        });
    case KSPROPERTY_CROSSBAR_ROUTE:
        return with_record<KSPROPERTY_CROSSBAR_ROUTE_S>(srb, false, [&](KSPROPERTY_CROSSBAR_ROUTE_S &r) {
            ULONG input = CROSSBAR_NO_INPUT;
            if (r.IndexOutputPin < Crossbar_GetNumOutputPins(c) &&
                NT_SUCCESS(Crossbar_GetRoute(c, r.IndexOutputPin, &input))) {
                r.IndexInputPin = input;
                r.CanRoute = 1;
            } else {
                r.IndexInputPin = CROSSBAR_NO_INPUT;
                r.CanRoute = 0;
            }
            return STATUS_SUCCESS;
        });
    default:
        return STATUS_INVALID_PARAMETER;
    }
}

NTSTATUS crossbar_set(PDUROVUZO_DEVICE_CONTEXT c, PHW_STREAM_REQUEST_BLOCK srb, ULONG id)
{
    if (id != KSPROPERTY_CROSSBAR_ROUTE)
        return STATUS_INVALID_PARAMETER;
    return with_record<KSPROPERTY_CROSSBAR_ROUTE_S>(
        srb, false, [&](KSPROPERTY_CROSSBAR_ROUTE_S &r) { return set_route(c, r); });
}

// ---- TV tuner ----

TVTUNER_S &tuner_of(PDUROVUZO_DEVICE_CONTEXT c) { return c->VDC.TvTunerInfo; }

KSPIN_MEDIUM medium(ULONG number)
{
    KSPIN_MEDIUM m{};
    m.Set = Crossbar_MediumSet(number);
    return m;
}

// A mode or standard the tuner has: one bit of its set.
bool one_of(ULONG value, ULONG supported) { return value != 0 && (value & (value - 1)) == 0 && (value & supported); }

// The standard a tuning request's country brings with it (the standard
// unchanged when the country changes nothing).
ULONG standard_for_country(ULONG standard, ULONG country)
{
    struct Rule {
        ULONG from, country, to;
    };
    static const Rule kRules[] = {
        {KS_AnalogVideo_NTSC_M, 265, KS_AnalogVideo_PAL_B},  {KS_AnalogVideo_PAL_B, 48, KS_AnalogVideo_PAL_D},
        {KS_AnalogVideo_PAL_B, 370, KS_AnalogVideo_SECAM_D}, {KS_AnalogVideo_PAL_B, 685, KS_AnalogVideo_NTSC_M},
        {KS_AnalogVideo_PAL_B, 855, KS_AnalogVideo_NTSC_M},  {KS_AnalogVideo_SECAM_B, 20, KS_AnalogVideo_PAL_B},
        {KS_AnalogVideo_SECAM_B, 30, KS_AnalogVideo_PAL_B},  {KS_AnalogVideo_SECAM_B, 222, KS_AnalogVideo_PAL_B},
        {KS_AnalogVideo_SECAM_B, 966, KS_AnalogVideo_PAL_B}, {KS_AnalogVideo_SECAM_D, 36, KS_AnalogVideo_PAL_B},
        {KS_AnalogVideo_SECAM_D, 359, KS_AnalogVideo_PAL_B},
    };
    for (const Rule &rule : kRules)
        if (rule.from == standard && rule.country == country)
            return rule.to;
    return standard;
}

NTSTATUS set_frequency(PDUROVUZO_DEVICE_CONTEXT c, KSPROPERTY_TUNER_FREQUENCY_S &r)
{
    TVTUNER_S &t = tuner_of(c);
    // A frequency the tuner cannot take is refused before anything changes.
    if (r.Frequency < t.m_ulMinFrequency || r.Frequency > t.m_ulMaxFrequency)
        return STATUS_INVALID_PARAMETER;
    const ULONG country = r.Country == 0xFFFFFFFFUL ? c->VDC.TVTunerChangeInfo.dwCountryCode : r.Country;
    t.m_ulCountryCode = country;
    const ULONG standard = standard_for_country(t.m_ulVideoStandard, country);
    if (standard != t.m_ulVideoStandard && !TvTuner_SetVideoStandard(c, standard))
        return STATUS_INVALID_PARAMETER;
    return refuse(c, TvTuner_SetFrequency(c, r.Frequency));
}

NTSTATUS tuner_get(PDUROVUZO_DEVICE_CONTEXT c, PHW_STREAM_REQUEST_BLOCK srb, ULONG id)
{
    const TVTUNER_S &t = tuner_of(c);
    switch (id) {
    case KSPROPERTY_TUNER_CAPS:
        return with_record<KSPROPERTY_TUNER_CAPS_S>(srb, true, [&](KSPROPERTY_TUNER_CAPS_S &r) {
            r.ModesSupported = t.m_ulSupportedModes;
            if (t.m_ulNumberOfInputs == 1 || t.m_ulNumberOfInputs == 2) {
                r.VideoMedium = medium(2);
                r.TVAudioMedium = medium(7);
                r.RadioAudioMedium = t.m_ulNumberOfInputs == 1 ? medium(8) : KSPIN_MEDIUM{};
            }
            return STATUS_SUCCESS;
        });
    case KSPROPERTY_TUNER_MODE_CAPS:
        return with_record<KSPROPERTY_TUNER_MODE_CAPS_S>(srb, false, [&](KSPROPERTY_TUNER_MODE_CAPS_S &r) {
            if (!one_of(r.Mode, t.m_ulSupportedModes))
                return STATUS_INVALID_PARAMETER;
            r.StandardsSupported = t.m_ulStandardsSupported;
            r.MinFrequency = t.m_ulMinFrequency;
            r.MaxFrequency = t.m_ulMaxFrequency;
            r.TuningGranularity = t.m_ulTuningGranularity;
            r.NumberOfInputs = t.m_ulNumberOfInputs;
            r.SettlingTime = t.m_ulSettlingTime;
            r.Strategy = t.m_ulStrategy;
            return STATUS_SUCCESS;
        });
    case KSPROPERTY_TUNER_MODE:
        return with_record<KSPROPERTY_TUNER_MODE_S>(srb, false, [&](KSPROPERTY_TUNER_MODE_S &r) {
            r.Mode = t.m_ulTvTunerMode;
            return STATUS_SUCCESS;
        });
    case KSPROPERTY_TUNER_STANDARD:
        return with_record<KSPROPERTY_TUNER_STANDARD_S>(srb, false, [&](KSPROPERTY_TUNER_STANDARD_S &r) {
            r.Standard = t.m_ulVideoStandard;
            return STATUS_SUCCESS;
        });
    case KSPROPERTY_TUNER_INPUT:
        return with_record<KSPROPERTY_TUNER_INPUT_S>(srb, false, [&](KSPROPERTY_TUNER_INPUT_S &r) {
            r.InputIndex = t.m_ulInputIndex;
            return STATUS_SUCCESS;
        });
    case KSPROPERTY_TUNER_STATUS:
        return with_record<KSPROPERTY_TUNER_STATUS_S>(srb, false, [&](KSPROPERTY_TUNER_STATUS_S &r) {
            LONG offset = 0;
            ULONG busy = 0;
            if (!TvTuner_GetStatus(c, &offset, &busy))
                return STATUS_INVALID_PARAMETER;
            r.PLLOffset = static_cast<ULONG>(offset);
            r.Busy = busy;
            r.CurrentFrequency = t.m_ulTuningFrequency;
            return STATUS_SUCCESS;
        });
    default:
        return STATUS_INVALID_PARAMETER;
    }
}

NTSTATUS tuner_set(PDUROVUZO_DEVICE_CONTEXT c, PHW_STREAM_REQUEST_BLOCK srb, ULONG id)
{
    const TVTUNER_S &t = tuner_of(c);
    switch (id) {
    case KSPROPERTY_TUNER_MODE:
        return with_record<KSPROPERTY_TUNER_MODE_S>(srb, false, [&](KSPROPERTY_TUNER_MODE_S &r) {
            if (!one_of(r.Mode, t.m_ulSupportedModes))
                return STATUS_INVALID_PARAMETER;
            return r.Mode == t.m_ulTvTunerMode ? STATUS_SUCCESS : refuse(c, TvTuner_SetMode(c, r.Mode));
        });
    case KSPROPERTY_TUNER_STANDARD:
        return with_record<KSPROPERTY_TUNER_STANDARD_S>(srb, false, [&](KSPROPERTY_TUNER_STANDARD_S &r) {
            // A standard the open pins cannot follow changes neither chip.
            if (!one_of(r.Standard, t.m_ulStandardsSupported) || !Crossbar_PinsFollowVideoStandard(c, r.Standard) ||
                !TvTuner_SetVideoStandard(c, r.Standard))
                return STATUS_INVALID_PARAMETER;
            return refuse(c, Crossbar_SetVideoStandard(c, r.Standard));
        });
    case KSPROPERTY_TUNER_FREQUENCY:
        return with_record<KSPROPERTY_TUNER_FREQUENCY_S>(
            srb, false, [&](KSPROPERTY_TUNER_FREQUENCY_S &r) { return set_frequency(c, r); });
    case KSPROPERTY_TUNER_INPUT:
        return with_record<KSPROPERTY_TUNER_INPUT_S>(srb, false, [&](KSPROPERTY_TUNER_INPUT_S &r) {
            return r.InputIndex < t.m_ulNumberOfInputs ? refuse(c, TvTuner_SetInput(c, r.InputIndex))
                                                       : STATUS_INVALID_PARAMETER;
        });
    default:
        return STATUS_INVALID_PARAMETER;
    }
}

// ---- TV audio ----

NTSTATUS tv_audio_get(PDUROVUZO_DEVICE_CONTEXT c, PHW_STREAM_REQUEST_BLOCK srb, ULONG id)
{
    const TVAUDIO_S &a = c->VDC.TvAudioInfo;
    switch (id) {
    case KSPROPERTY_TVAUDIO_CAPS:
        return with_record<KSPROPERTY_TVAUDIO_CAPS_S>(srb, true, [&](KSPROPERTY_TVAUDIO_CAPS_S &r) {
            r.Capabilities = a.m_ulCapabilities;
            r.InputMedium = medium(7);
            r.OutputMedium = medium(3);
            return STATUS_SUCCESS;
        });
    case KSPROPERTY_TVAUDIO_MODE:
    case KSPROPERTY_TVAUDIO_CURRENTLY_AVAILABLE_MODES:
        return with_record<KSPROPERTY_TVAUDIO_S>(srb, false, [&](KSPROPERTY_TVAUDIO_S &r) {
            r.Mode = id == KSPROPERTY_TVAUDIO_MODE ? a.m_ulTvAudioMode : a.m_ulSupportedModes;
            return STATUS_SUCCESS;
        });
    default:
        return STATUS_INVALID_PARAMETER;
    }
}

NTSTATUS tv_audio_set(PDUROVUZO_DEVICE_CONTEXT c, PHW_STREAM_REQUEST_BLOCK srb, ULONG id)
{
    if (id != KSPROPERTY_TVAUDIO_MODE)
        return STATUS_INVALID_PARAMETER;
    const TVAUDIO_S &a = c->VDC.TvAudioInfo;
    return with_record<KSPROPERTY_TVAUDIO_S>(srb, false, [&](KSPROPERTY_TVAUDIO_S &r) {
        // A mode made of the supported mode bits (a sound mode with its language).
        if (r.Mode == 0 || (r.Mode & ~a.m_ulSupportedModes) != 0)
            return STATUS_INVALID_PARAMETER;
        return refuse(c, TvAudio_SetMode(c, r.Mode));
    });
}

// ---- the custom controls, in the same form ----

NTSTATUS custom_get(PDUROVUZO_DEVICE_CONTEXT c, PHW_STREAM_REQUEST_BLOCK srb, ULONG)
{
    return CustomControl_Get(c, srb);
}

NTSTATUS custom_set(PDUROVUZO_DEVICE_CONTEXT c, PHW_STREAM_REQUEST_BLOCK srb, ULONG)
{
    return CustomControl_Set(c, srb);
}

struct SetHandlers {
    const GUID *set;
    PropertyHandler get;
    PropertyHandler put;
    // A set saves the settings itself (the video control's mode); for the
    // others a set that changes them saves them (see keep_as_current).
    bool saves_settings;
};

const SetHandlers kSets[] = {
    {&PROPSETID_VIDCAP_CUSTOMCONTROL, custom_get, custom_set, false},
    {&PROPSETID_VIDCAP_VIDEOCONTROL, video_control_get, video_control_set, true},
    {&PROPSETID_VIDCAP_VIDEOPROCAMP, proc_amp_get, proc_amp_set, false},
    {&PROPSETID_VIDCAP_VIDEODECODER, video_decoder_get, video_decoder_set, false},
    {&PROPSETID_VIDCAP_CROSSBAR, crossbar_get, crossbar_set, false},
    {&PROPSETID_TUNER, tuner_get, tuner_set, false},
    {&PROPSETID_VIDCAP_TVAUDIO, tv_audio_get, tv_audio_set, false},
};

// The settings every bandwidth claim loads again from "Current": the board's
// stored values and the decoder's (source, standard, picture settings among
// them).
struct StoredSettings {
    VIDEO_DEVICE_SETTING board;
    DECODER_SETTING decoder;
};

StoredSettings stored_settings(PDUROVUZO_DEVICE_CONTEXT c)
{
    StoredSettings s;
    std::memset(&s, 0, sizeof s);
    {
        // The watchdog thread changes the standard while a stream runs.
        orvmini::SettingsHold hold(c);
        s.board = c->VDC.Setting;
        s.decoder = c->VDC.Decoder.Setting;
    }
    // Working state, not stored.
    s.board.ulDontWriteDecoderRegs = 0;
    s.board.ulPreVideoStandard = 0;
    return s;
}

// A set that changed the stored settings saves them as "Current" at once:
// the next stream start loads "Current", and would otherwise undo a source,
// standard or picture setting chosen while no stream runs. (A set refused
// part-way keeps what it did change, as the device does.)
NTSTATUS keep_as_current(PDUROVUZO_DEVICE_CONTEXT c, const StoredSettings &before, NTSTATUS status)
{
    const StoredSettings after = stored_settings(c);
    if (std::memcmp(&before, &after, sizeof before) != 0)
        Settings_SaveCurrent(c);
    return status;
}

}  // namespace

extern "C" NTSTATUS AdapterDeviceProperty(BOOLEAN Set, PDEVICE_OBJECT, PDUROVUZO_DEVICE_CONTEXT Context,
                                          PHW_STREAM_REQUEST_BLOCK Srb)
{
    Srb->ActualBytesTransferred = 0;
    PSTREAM_PROPERTY_DESCRIPTOR d = descriptor(Srb);
    if (Context == nullptr || d == nullptr || d->Property == nullptr || d->PropertyInputSize < sizeof(KSPROPERTY) ||
        (d->PropertyOutputSize != 0 && d->PropertyInfo == nullptr))
        return STATUS_INVALID_PARAMETER;
    for (const SetHandlers &h : kSets) {
        if (!IsEqualGUID(h.set, &d->Property->Set))
            continue;
        if (!Set)
            return h.get(Context, Srb, d->Property->Id);
        if (h.saves_settings)
            return h.put(Context, Srb, d->Property->Id);
        const StoredSettings before = stored_settings(Context);
        return keep_as_current(Context, before, h.put(Context, Srb, d->Property->Id));
    }
    return STATUS_NOT_SUPPORTED;
}
