// The crossbar record, its pin tables and routing rules, source and standard
// switching, and the analog video decoder's caps and status.
#include "frontend/crossbar.h"
#include "frontend/decoder.h"
#include "frontend/settings.h"

#include <initializer_list>

#include "frontend/tvaudio.h"
#include "frontend/tvtuner.h"
#include "frontend_internal.h"

using orvmini::Hold;

namespace {

// The record sits inside the device context, so the pointer is valid as long as the context is. It
// says nothing about whether the record has been built; that is what ready tests.
CROSSBAR_S *xbar(PDUROVUZO_DEVICE_CONTEXT c) { return &c->VDC.CrossBarInfo; }
// In this file only build raises the flag, so on a zeroed context the public routines answer with
// 0, FALSE or an invalid-state status until a builder has run.
bool ready(PDUROVUZO_DEVICE_CONTEXT c) { return xbar(c)->m_fInitialized != 0; }

// Medium numbers of the pins.
enum : ULONG {
    // These numbers are handed to Crossbar_MediumSet, which keeps only the low four bits, so they
    // must stay distinct within 0-15 for each pin to get its own medium GUID.
    kMediumComposite = 0,
    kMediumSVideo = 1,
    kMediumVideoTuner = 2,
    kMediumAudioTuner = 3,
    kMediumAudioLine = 4,
    kMediumVideoDecoder = 5,
    kMediumAudioDecoder = 6,
};

// The related field is a row index in the same table. With the tuner, composite names row 4 (audio
// line), while rows 2 and 3 name each other, pairing the tuner's picture with its sound.
struct PinRow {
    ULONG type;
    ULONG related;
    ULONG medium;
};

// Row order is the pin index that callers see. The builders also use the composite and S-video
// source numbers directly as input indices, so those two rows must stay where the source constants
// expect them.
const PinRow kInputsWithTuner[] = {
    {KS_PhysConn_Video_Composite, 4, kMediumComposite},  {KS_PhysConn_Video_SVideo, 4, kMediumSVideo},
    {KS_PhysConn_Video_Tuner, 3, kMediumVideoTuner},     {KS_PhysConn_Audio_Tuner, 2, kMediumAudioTuner},
    {KS_PhysConn_Audio_Line, 0, kMediumAudioLine},
};
// Without the tuner rows the audio line moves up from index 4 to index 2, so the related fields
// here and the audio routes of the tuner-less builders use 2.
const PinRow kInputsWithoutTuner[] = {
    {KS_PhysConn_Video_Composite, 2, kMediumComposite},
    {KS_PhysConn_Video_SVideo, 2, kMediumSVideo},
    {KS_PhysConn_Audio_Line, 0, kMediumAudioLine},
};
const PinRow kOutputs[] = {
    {KS_PhysConn_Video_VideoDecoder, 1, kMediumVideoDecoder},
    {KS_PhysConn_Audio_AudioDecoder, 0, kMediumAudioDecoder},
};
// build copies these tables into fixed arrays in the record, so a longer table must not compile.
// The tuner-less table is shorter than the one checked here.
static_assert(RTL_NUMBER_OF(kInputsWithTuner) <= RTL_NUMBER_OF(CROSSBAR_S{}.m_pInputPins));
static_assert(RTL_NUMBER_OF(kOutputs) <= RTL_NUMBER_OF(CROSSBAR_S{}.m_pOutputPins));

void fill_pin(XBAR_PIN_DESCRIPTION *pin, const PinRow &row)
{
    *pin = XBAR_PIN_DESCRIPTION{};
    pin->PinType = row.type;
    pin->RelatedPinIndex = row.related;
    // Zero is a real input index, not a mark for "unrouted". On an output pin it stands only until
    // the builder that called build sets the proper route.
    pin->IsRoutedTo = 0;
    pin->Medium.Set = Crossbar_MediumSet(row.medium);
    pin->Medium.Id = 0;
    pin->Medium.Flags = 0;
}

// The builders' common part: the pin tables of the board, the source and
// standard, the flags. Routes are the caller's.
void build(PDUROVUZO_DEVICE_CONTEXT c, bool with_tuner, ULONG source, ULONG standard)
{
    // The builders already have their own Hold when they call this, so the lock has to allow
    // nesting.
    Hold hold(c);
    CROSSBAR_S *x = xbar(c);
    const PinRow *inputs = with_tuner ? kInputsWithTuner : kInputsWithoutTuner;
    const ULONG count = with_tuner ? RTL_NUMBER_OF(kInputsWithTuner) : RTL_NUMBER_OF(kInputsWithoutTuner);
    // The loop covers the whole array rather than count rows: rebuilding a five-pin record as a
    // three-pin one blanks rows 3 and 4 instead of leaving the old tuner board's pins there.
    for (ULONG i = 0; i < RTL_NUMBER_OF(x->m_pInputPins); ++i) {
        if (i < count)
            fill_pin(&x->m_pInputPins[i], inputs[i]);
        else
            x->m_pInputPins[i] = XBAR_PIN_DESCRIPTION{};
    }
    for (ULONG i = 0; i < RTL_NUMBER_OF(kOutputs); ++i)
        fill_pin(&x->m_pOutputPins[i], kOutputs[i]);
    x->m_nNumInputPins = count;
    x->m_nNumOutputPins = RTL_NUMBER_OF(kOutputs);
    x->m_ulVideoSource = source;
    x->m_ulVideoStandard = standard;
    x->m_fOutputEnabled = 0;
    x->m_ulVcrTiming = 0;
    // Raised after the tables and counts are filled. The restore routines depend on it, since the
    // source and mute setters they call next refuse while it is 0.
    x->m_fInitialized = 1;
}

// Changes the record only and checks nothing: no hardware is switched, and the caller answers for
// both indices.
void route(PDUROVUZO_DEVICE_CONTEXT c, ULONG output, ULONG input) { xbar(c)->m_pOutputPins[output].IsRoutedTo = input; }

bool has_tuner_input(const CROSSBAR_S *x)
{
    // The count alone cannot tell the boards apart, because the tuner-less table also has a row 2,
    // holding the audio line. The pin type decides, and the count test keeps the lookup within the
    // filled rows.
    return x->m_nNumInputPins > CROSSBAR_IN_VIDEO_TUNER &&
           x->m_pInputPins[CROSSBAR_IN_VIDEO_TUNER].PinType == KS_PhysConn_Video_Tuner;
}

// The table of a direction, or NULL for an unknown direction.
const XBAR_PIN_DESCRIPTION *table_of(const CROSSBAR_S *x, ULONG direction, ULONG *count)
{
    if (direction == KSPIN_DATAFLOW_IN) {
        *count = x->m_nNumInputPins;
        return x->m_pInputPins;
    }
    if (direction == KSPIN_DATAFLOW_OUT) {
        *count = x->m_nNumOutputPins;
        return x->m_pOutputPins;
    }
    *count = 0;
    return nullptr;
}

bool route_indices_valid(const CROSSBAR_S *x, ULONG input, ULONG output)
{
    // Bounds come from the current counts, not the array sizes, so blank rows are refused.
    // CROSSBAR_NO_INPUT passes here as an index; whether the output accepts it is left to
    // can_route.
    return output < x->m_nNumOutputPins && (input == CROSSBAR_NO_INPUT || input < x->m_nNumInputPins);
}

// The routing rule on indices already checked.
bool can_route(const CROSSBAR_S *x, ULONG input, ULONG output)
{
    const ULONG out_type = x->m_pOutputPins[output].PinType;
    // Sound may be disconnected, but the video output must have an input. This test also has to
    // come before the table lookup, since CROSSBAR_NO_INPUT is not a row.
    if (input == CROSSBAR_NO_INPUT)
        return out_type == KS_PhysConn_Audio_AudioDecoder;
    const ULONG in_type = x->m_pInputPins[input].PinType;
    // Picture goes to the video decoder and sound to the audio decoder. With the tuner table,
    // input 0 (composite) to output 0 is allowed, while input 0 to output 1 is not.
    switch (in_type) {
    case KS_PhysConn_Video_Tuner:
    case KS_PhysConn_Video_Composite:
    case KS_PhysConn_Video_SVideo:
        return out_type == KS_PhysConn_Video_VideoDecoder;
    case KS_PhysConn_Audio_Tuner:
    case KS_PhysConn_Audio_Line:
        return out_type == KS_PhysConn_Audio_AudioDecoder;
    default:
        return false;
    }
}

// The arguments are evaluated before the call, so a failed step does not stop the later ones: the
// restore routines still mute the sound after a failed source switch, and report FALSE.
BOOLEAN all(std::initializer_list<BOOLEAN> results)
{
    BOOLEAN ok = TRUE;
    for (BOOLEAN r : results)
        ok = (ok && r) ? TRUE : FALSE;
    return ok;
}

}  // namespace

extern "C" GUID Crossbar_MediumSet(ULONG Number)
{
    GUID g = {0x6E38DE70UL, 0xEC15, 0x4D8D, {0x91, 0x47, 0x12, 0x55, 0x56, 0x88, 0xE4, 0x45}};
    // The base ends in a zero digit, so adding 0-15 never carries: number 5 gives 0x6E38DE75.
    // Number 16 masks to 0 and would share the GUID of number 0.
    g.Data1 += Number & 0x0F;
    return g;
}

// ---- builders and power-up ----

extern "C" BOOLEAN Crossbar_InitWithTuner(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Source, ULONG Standard)
{
    // Fills in the records only. The audio source and mute are written straight into the TV audio
    // record; Crossbar_RestoreWithTuner is the counterpart that goes through the setters.
    Hold hold(Context);
    build(Context, true, Source, Standard);
    TVAUDIO_S *a = &Context->VDC.TvAudioInfo;
    if (Source == VIDEO_SOURCE_COMPOSITE || Source == VIDEO_SOURCE_SVIDEO) {
        // The source number doubles as the input pin index here, which holds for composite and
        // S-video only; the tuner branch names its pin explicitly.
        route(Context, CROSSBAR_OUT_VIDEO, Source);
        a->m_wAudioSource = TVAUDIO_SOURCE_LINE;
        route(Context, CROSSBAR_OUT_AUDIO, CROSSBAR_IN_AUDIO_LINE);
    } else if (Source == VIDEO_SOURCE_TUNER) {
        route(Context, CROSSBAR_OUT_VIDEO, CROSSBAR_IN_VIDEO_TUNER);
        a->m_wAudioSource = TVAUDIO_SOURCE_TUNER;
        route(Context, CROSSBAR_OUT_AUDIO, CROSSBAR_IN_AUDIO_TUNER);
    }
    a->m_fTvAudioMute = 1;
    return TRUE;
}

extern "C" BOOLEAN Crossbar_InitWithoutTuner(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Source, ULONG Standard)
{
    // Any non-zero source becomes S-video, the tuner's number included, so a source kept from a
    // tuner board still lands on a pin this board has.
    const ULONG source = Source != 0 ? VIDEO_SOURCE_SVIDEO : VIDEO_SOURCE_COMPOSITE;
    Hold hold(Context);
    build(Context, false, source, Standard);
    route(Context, CROSSBAR_OUT_VIDEO, source);
    TVAUDIO_S *a = &Context->VDC.TvAudioInfo;
    a->m_wAudioSource = TVAUDIO_SOURCE_LINE;
    // Index 2 is the audio line in the tuner-less table, not the CROSSBAR_IN_AUDIO_LINE position
    // of the tuner table.
    route(Context, CROSSBAR_OUT_AUDIO, 2);
    a->m_fTvAudioMute = 1;
    return TRUE;
}

extern "C" BOOLEAN Crossbar_RestoreWithTuner(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Source, ULONG Standard)
{
    Hold hold(Context);
    build(Context, true, Source, Standard);
    // Both start as TRUE so that a source matching neither branch leaves the result to the mute
    // call alone.
    BOOLEAN video = TRUE, sound = TRUE;
    if (Source == VIDEO_SOURCE_COMPOSITE || Source == VIDEO_SOURCE_SVIDEO) {
        video = Crossbar_SetVideoSource(Context, Source);
        // The route is recorded whether or not the switch succeeded; a failure shows only in the
        // return value.
        route(Context, CROSSBAR_OUT_VIDEO, Source);
        sound = Crossbar_SetAudioSource(Context, TVAUDIO_SOURCE_LINE);
        route(Context, CROSSBAR_OUT_AUDIO, CROSSBAR_IN_AUDIO_LINE);
    } else if (Source == VIDEO_SOURCE_TUNER) {
        // build has already recorded the tuner as the source, so Crossbar_SetVideoSource sees no
        // change onto the tuner and returns without sending its standard and channel again.
        video = Crossbar_SetVideoSource(Context, VIDEO_SOURCE_TUNER);
        route(Context, CROSSBAR_OUT_VIDEO, CROSSBAR_IN_VIDEO_TUNER);
        sound = Crossbar_SetAudioSource(Context, TVAUDIO_SOURCE_TUNER);
        route(Context, CROSSBAR_OUT_AUDIO, CROSSBAR_IN_AUDIO_TUNER);
    }
    return all({video, sound, Crossbar_SetAudioMute(Context, TRUE)});
}

extern "C" BOOLEAN Crossbar_RestoreWithoutTuner(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Source, ULONG Standard)
{
    Hold hold(Context);
    const ULONG source = Source != 0 ? VIDEO_SOURCE_SVIDEO : VIDEO_SOURCE_COMPOSITE;
    build(Context, false, source, Standard);
    // This has to follow build, because the setter refuses a record that is not initialized.
    const BOOLEAN video = Crossbar_SetVideoSource(Context, source);
    route(Context, CROSSBAR_OUT_VIDEO, source);
    const BOOLEAN sound = Crossbar_SetAudioSource(Context, TVAUDIO_SOURCE_LINE);
    route(Context, CROSSBAR_OUT_AUDIO, 2);
    return all({video, sound, Crossbar_SetAudioMute(Context, TRUE)});
}

// ---- pins and routes ----

extern "C" ULONG Crossbar_GetNumInputPins(PDUROVUZO_DEVICE_CONTEXT Context)
{
    return ready(Context) ? xbar(Context)->m_nNumInputPins : 0;
}

extern "C" ULONG Crossbar_GetNumOutputPins(PDUROVUZO_DEVICE_CONTEXT Context)
{
    return ready(Context) ? xbar(Context)->m_nNumOutputPins : 0;
}

extern "C" NTSTATUS Crossbar_GetPinInfo(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Direction, ULONG Index,
                                        PULONG PinType, PULONG RelatedPinIndex, PKSPIN_MEDIUM Medium)
{
    Hold hold(Context);
    if (!ready(Context))
        return STATUS_INVALID_DEVICE_STATE;
    ULONG count = 0;
    const XBAR_PIN_DESCRIPTION *table = table_of(xbar(Context), Direction, &count);
    // An unknown direction gives a null table. Otherwise the index is held against the filled
    // count, so input 3 is refused on a tuner-less board.
    if (table == nullptr || Index >= count)
        return STATUS_INVALID_PARAMETER;
    const XBAR_PIN_DESCRIPTION &pin = table[Index];
    // Each output is optional, so a caller may ask for just one property of the pin.
    if (PinType != nullptr)
        *PinType = pin.PinType;
    if (RelatedPinIndex != nullptr)
        *RelatedPinIndex = pin.RelatedPinIndex;
    if (Medium != nullptr) {
        Medium->Set = pin.Medium.Set;
        Medium->Id = pin.Medium.Id;
        Medium->Flags = pin.Medium.Flags;
    }
    return STATUS_SUCCESS;
}

extern "C" BOOLEAN Crossbar_IsRouteValid(PDUROVUZO_DEVICE_CONTEXT Context, ULONG InputIndex, ULONG OutputIndex)
{
    // Tests the indices only, not the pin types: composite to the audio output passes here, though
    // Crossbar_CanRoute answers FALSE for it.
    return (ready(Context) && route_indices_valid(xbar(Context), InputIndex, OutputIndex)) ? TRUE : FALSE;
}

extern "C" NTSTATUS Crossbar_CanRoute(PDUROVUZO_DEVICE_CONTEXT Context, ULONG InputIndex, ULONG OutputIndex,
                                      PBOOLEAN CanRoute)
{
    if (CanRoute == nullptr)
        return STATUS_INVALID_PARAMETER;
    Hold hold(Context);
    if (!ready(Context))
        return STATUS_INVALID_DEVICE_STATE;
    const CROSSBAR_S *x = xbar(Context);
    // A bad index is an error and leaves the caller's flag unwritten. Two existing pins that do
    // not fit together are a successful query with the answer FALSE.
    if (!route_indices_valid(x, InputIndex, OutputIndex))
        return STATUS_INVALID_PARAMETER;
    *CanRoute = can_route(x, InputIndex, OutputIndex) ? TRUE : FALSE;
    return STATUS_SUCCESS;
}

extern "C" NTSTATUS Crossbar_SetRoute(PDUROVUZO_DEVICE_CONTEXT Context, ULONG OutputIndex, ULONG InputIndex)
{
    // The output index comes first here, the reverse of Crossbar_CanRoute; both are ULONG, so the
    // compiler will not catch a swap. Only the route is recorded, and the selected video source
    // stays as it was.
    Hold hold(Context);
    if (!ready(Context))
        return STATUS_INVALID_DEVICE_STATE;
    const CROSSBAR_S *x = xbar(Context);
    // The index test must stand first: can_route reads the pin tables without checking.
    if (!route_indices_valid(x, InputIndex, OutputIndex) || !can_route(x, InputIndex, OutputIndex))
        return STATUS_INVALID_PARAMETER;
    route(Context, OutputIndex, InputIndex);
    return STATUS_SUCCESS;
}

extern "C" NTSTATUS Crossbar_GetRoute(PDUROVUZO_DEVICE_CONTEXT Context, ULONG OutputIndex, PULONG InputIndex)
{
    if (InputIndex == nullptr)
        return STATUS_INVALID_PARAMETER;
    Hold hold(Context);
    if (!ready(Context))
        return STATUS_INVALID_DEVICE_STATE;
    const CROSSBAR_S *x = xbar(Context);
    // The audio output can report CROSSBAR_NO_INPUT, since Crossbar_SetRoute accepts that value
    // for it.
    if (OutputIndex >= x->m_nNumOutputPins)
        return STATUS_INVALID_PARAMETER;
    *InputIndex = x->m_pOutputPins[OutputIndex].IsRoutedTo;
    return STATUS_SUCCESS;
}

// ---- source, standard and audio ----

extern "C" BOOLEAN Crossbar_SetVideoSource(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Source)
{
    CROSSBAR_S *x = xbar(Context);
    // The tuner source also needs a tuner pin in the current table. The route is not touched by
    // this routine; the restore routines set it themselves.
    if (!ready(Context) || Source > VIDEO_SOURCE_TUNER || (Source == VIDEO_SOURCE_TUNER && !has_tuner_input(x)))
        return FALSE;
    Hold hold(Context);
    VIDEO_DEVICE_CONTEXT *v = &Context->VDC;
    // The device switches first. A missing or failing routine returns with the recorded source
    // unchanged.
    if (v->SetVideoSource == nullptr || !NT_SUCCESS(v->SetVideoSource(Context, Source)))
        return FALSE;
    const ULONG previous = x->m_ulVideoSource;
    x->m_ulVideoSource = Source;
    // Only a change onto the tuner goes on, for example composite to tuner. Leaving the tuner, or
    // selecting it again while it is current, ends here.
    if (previous == VIDEO_SOURCE_TUNER || Source != VIDEO_SOURCE_TUNER)
        return TRUE;
    // Back on the tuner: its standard and channel again. When that fails the
    // record keeps the previous source, so that asking again tunes again.
    const TVTUNER_S *t = &v->TvTunerInfo;
    // Both values come from the tuner's own record, not from the crossbar's standard. If the
    // standard fails, the frequency is not attempted.
    if (!TvTuner_SetVideoStandard(Context, t->m_ulVideoStandard) ||
        !TvTuner_SetFrequency(Context, t->m_ulTuningFrequency)) {
        x->m_ulVideoSource = previous;
        return FALSE;
    }
    return TRUE;
}

extern "C" ULONG Crossbar_StandardIndexFromKs(ULONG Standard)
{
    switch (Standard) {
    case KS_AnalogVideo_NTSC_M:
        return VIDEO_STANDARD_NTSC_M;
    case KS_AnalogVideo_NTSC_M_J:
        return VIDEO_STANDARD_NTSC_M_J;
    case KS_AnalogVideo_PAL_B:
    case KS_AnalogVideo_PAL_D:
    case KS_AnalogVideo_PAL_G:
    case KS_AnalogVideo_PAL_H:
    case KS_AnalogVideo_PAL_I:
        return VIDEO_STANDARD_PAL_B;
    case KS_AnalogVideo_PAL_M:
        return VIDEO_STANDARD_PAL_M;
    case KS_AnalogVideo_PAL_N:
        return VIDEO_STANDARD_PAL_N;
    case KS_AnalogVideo_SECAM_L:
        return VIDEO_STANDARD_SECAM_L;
    default:
        return VIDEO_STANDARD_NONE;
    }
}

extern "C" ULONG Crossbar_KsFromStandardIndex(ULONG Index)
{
    // The shared PAL index comes back as PAL_B, so a round trip starting from PAL_I ends at PAL_B.
    switch (Index) {
    case VIDEO_STANDARD_NTSC_M:
        return KS_AnalogVideo_NTSC_M;
    case VIDEO_STANDARD_PAL_B:
        return KS_AnalogVideo_PAL_B;
    case VIDEO_STANDARD_SECAM_L:
        return KS_AnalogVideo_SECAM_L;
    case VIDEO_STANDARD_PAL_M:
        return KS_AnalogVideo_PAL_M;
    case VIDEO_STANDARD_PAL_N:
        return KS_AnalogVideo_PAL_N;
    case VIDEO_STANDARD_NTSC_M_J:
        return KS_AnalogVideo_NTSC_M_J;
    default:
        return KS_AnalogVideo_None;
    }
}

extern "C" BOOLEAN Crossbar_PinsFollowVideoStandard(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Standard)
{
    const ULONG index = Crossbar_StandardIndexFromKs(Standard);
    // A standard without an index passes, because there is no size to compare.
    // Crossbar_SetVideoStandard turns such standards away itself before it asks here.
    if (index == VIDEO_STANDARD_NONE || VideoDevice_PinsFollowStandard(Context, index))
        return TRUE;
    DbgPrint("OrvMini: standard 0x%x refused: decoder type %u does not make the open video pins' size on it\n",
             Standard, static_cast<unsigned>(Context->VDC.Decoder.usDeviceID));
    return FALSE;
}

extern "C" BOOLEAN Crossbar_SetVideoStandard(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Standard)
{
    const ULONG index = Crossbar_StandardIndexFromKs(Standard);
    if (!ready(Context) || index == VIDEO_STANDARD_NONE)
        return FALSE;
    Hold hold(Context);
    if (!Crossbar_PinsFollowVideoStandard(Context, Standard))
        return FALSE;
    VIDEO_DEVICE_CONTEXT *v = &Context->VDC;
    // The value to roll back to comes from the setting, not from the crossbar record, because the
    // setting is what gets changed ahead of the device call.
    const ULONG previous = v->Setting.ulVideoStandard;
    // The decoder's set-up reads the standard from the setting.
    Settings_SetVideoStandard(Context, index);
    if (v->SetVideoStandard == nullptr || !NT_SUCCESS(v->SetVideoStandard(Context, index))) {
        Settings_SetVideoStandard(Context, previous);
        return FALSE;
    }
    // Recorded only once the device has accepted the standard, so Crossbar_GetVideoStandard keeps
    // reporting the earlier one after a failure.
    xbar(Context)->m_ulVideoStandard = index;
    return TRUE;
}

extern "C" BOOLEAN Crossbar_GetVideoStandard(PDUROVUZO_DEVICE_CONTEXT Context, PULONG Standard)
{
    if (!ready(Context) || Standard == nullptr)
        return FALSE;
    const ULONG ks = Crossbar_KsFromStandardIndex(xbar(Context)->m_ulVideoStandard);
    // A recorded index with no KS counterpart is a failure, and the caller's variable is left
    // unwritten.
    if (ks == KS_AnalogVideo_None)
        return FALSE;
    *Standard = ks;
    return TRUE;
}

extern "C" BOOLEAN Crossbar_SetAudioMute(PDUROVUZO_DEVICE_CONTEXT Context, BOOLEAN Mute)
{
    return ready(Context) ? TvAudio_SetMute(Context, Mute) : FALSE;
}

extern "C" BOOLEAN Crossbar_SetAudioSource(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Source)
{
    return ready(Context) ? TvAudio_SetAudioSource(Context, Source) : FALSE;
}

// ---- the analog video decoder ----

extern "C" BOOLEAN VideoDecoder_GetStandards(PDUROVUZO_DEVICE_CONTEXT Context, PULONG Standards)
{
    if (!ready(Context) || Standards == nullptr)
        return FALSE;
    // These, with SECAM_L, are exactly the standards Crossbar_StandardIndexFromKs maps to an
    // index; a standard added to one list needs adding to the other.
    const ULONG common = KS_AnalogVideo_NTSC_M | KS_AnalogVideo_NTSC_M_J | KS_AnalogVideo_PAL_B |
                         KS_AnalogVideo_PAL_D | KS_AnalogVideo_PAL_G | KS_AnalogVideo_PAL_H | KS_AnalogVideo_PAL_I |
                         KS_AnalogVideo_PAL_M | KS_AnalogVideo_PAL_N;
    *Standards = Context->VDC.Decoder.usDeviceID == 4 ? common : (common | KS_AnalogVideo_SECAM_L);
    return TRUE;
}

extern "C" BOOLEAN VideoDecoder_IsInHSyncLock(PDUROVUZO_DEVICE_CONTEXT Context, PULONG Locked)
{
    if (!ready(Context) || Locked == nullptr)
        return FALSE;
    Hold hold(Context);
    // The member pointer selects which decoder routine Decoder_Call is to run, so this query and
    // the line-count one below differ only in that argument.
    return Decoder_Call(Context, &DECODER_CONTEXT::IsInHSyncLock, Locked);
}

extern "C" BOOLEAN VideoDecoder_Is525LinesVideo(PDUROVUZO_DEVICE_CONTEXT Context, PULONG Lines)
{
    if (!ready(Context) || Lines == nullptr)
        return FALSE;
    Hold hold(Context);
    return Decoder_Call(Context, &DECODER_CONTEXT::Is525LinesVideo, Lines);
}
