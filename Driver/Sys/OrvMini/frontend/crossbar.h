/* The analog crossbar and the analog video decoder's state as the standard
 * property sets see them: the crossbar record CROSSBAR_S (VDC.CrossBarInfo)
 * with its pin tables and mediums for boards with and without a tuner, the
 * routing rules, video source and standard switching, and the conversions
 * between KS_AnalogVideo bits and the standard index.
 *
 * Every routine runs at passive level and holds the front-end lock while it
 * reads or changes the record. Every operation but the builders answers
 * FALSE, 0 or STATUS_INVALID_DEVICE_STATE while the crossbar is not
 * initialised. Pin indices and directions from callers are checked against
 * the table of their direction before anything is read or written:
 * STATUS_INVALID_PARAMETER, nothing touched. */
#ifndef ORVMINI_FRONTEND_CROSSBAR_H
#define ORVMINI_FRONTEND_CROSSBAR_H

#include "ks/ksmedia.h"
#include "orvmini_context.h"

ORV_C_BEGIN

/* "No input" of a route (-1 as the route properties carry it). */
#define CROSSBAR_NO_INPUT 0xFFFFFFFFUL

/* Pins of the board with a tuner; the board without one has composite,
 * S-video and audio line as inputs 0-2. */
#define CROSSBAR_IN_COMPOSITE   0
#define CROSSBAR_IN_SVIDEO      1
#define CROSSBAR_IN_VIDEO_TUNER 2
#define CROSSBAR_IN_AUDIO_TUNER 3
#define CROSSBAR_IN_AUDIO_LINE  4
#define CROSSBAR_OUT_VIDEO      0
#define CROSSBAR_OUT_AUDIO      1

/* The device's own medium sets {6E38DE7n-EC15-4D8D-9147-12555688E445}, by
 * n (0x0-0xF): 0 composite, 1 S-video, 2 video tuner, 3 audio tuner,
 * 4 audio line, 5 video decoder, 6 audio decoder, 7-9 and B the tuner's
 * and capture filter's further pins. */
GUID Crossbar_MediumSet(ULONG Number);

/* ---- builders (camera initialise) and power-up ---- */
/* Source 0 composite, 1 S-video, 2 tuner; standard: the standard index. */
BOOLEAN Crossbar_InitWithTuner(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Source, ULONG Standard);
BOOLEAN Crossbar_InitWithoutTuner(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Source, ULONG Standard);
/* The builder's table, then the source, audio source and mute through the
 * hardware; FALSE when any of them failed (all are tried). */
BOOLEAN Crossbar_RestoreWithTuner(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Source, ULONG Standard);
BOOLEAN Crossbar_RestoreWithoutTuner(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Source, ULONG Standard);

/* ---- pins and routes ---- */
ULONG Crossbar_GetNumInputPins(PDUROVUZO_DEVICE_CONTEXT Context);
ULONG Crossbar_GetNumOutputPins(PDUROVUZO_DEVICE_CONTEXT Context);
/* Direction KSPIN_DATAFLOW_IN or _OUT. Any out pointer may be NULL. */
NTSTATUS Crossbar_GetPinInfo(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Direction, ULONG Index, PULONG PinType,
                             PULONG RelatedPinIndex, PKSPIN_MEDIUM Medium);
/* TRUE when the output is below the output count and the input is
 * CROSSBAR_NO_INPUT or below the input count. */
BOOLEAN Crossbar_IsRouteValid(PDUROVUZO_DEVICE_CONTEXT Context, ULONG InputIndex, ULONG OutputIndex);
/* Whether the route may be made: no input to the audio decoder, a video
 * input to the video decoder, an audio input to the audio decoder. */
NTSTATUS Crossbar_CanRoute(PDUROVUZO_DEVICE_CONTEXT Context, ULONG InputIndex, ULONG OutputIndex,
                           PBOOLEAN CanRoute);
/* Records the route (the hardware is switched by the source and audio
 * routines); a route that cannot be made: STATUS_INVALID_PARAMETER. */
NTSTATUS Crossbar_SetRoute(PDUROVUZO_DEVICE_CONTEXT Context, ULONG OutputIndex, ULONG InputIndex);
NTSTATUS Crossbar_GetRoute(PDUROVUZO_DEVICE_CONTEXT Context, ULONG OutputIndex, PULONG InputIndex);

/* ---- source, standard and audio ---- */
/* Source 0-2 (2 only on the board with a tuner). Selecting the tuner from
 * another source programs the tuner's standard and frequency again. */
BOOLEAN Crossbar_SetVideoSource(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Source);
/* One KS_AnalogVideo bit: NTSC_M, NTSC_M_J, PAL_B/D/G/H/I, PAL_M, PAL_N or
 * SECAM_L; stored as the standard index in "Video Standard" and given to
 * the decoder. */
BOOLEAN Crossbar_SetVideoStandard(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Standard);
/* FALSE (and the reason in the debug output) when an open video pin's size
 * is not made on that standard: the set above refuses such a change, and
 * callers that change other chips first ask beforehand. */
BOOLEAN Crossbar_PinsFollowVideoStandard(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Standard);
BOOLEAN Crossbar_GetVideoStandard(PDUROVUZO_DEVICE_CONTEXT Context, PULONG Standard);
BOOLEAN Crossbar_SetAudioMute(PDUROVUZO_DEVICE_CONTEXT Context, BOOLEAN Mute);
BOOLEAN Crossbar_SetAudioSource(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Source);

/* The conversions between KS_AnalogVideo bits and the standard index
 * (VIDEO_STANDARD_NONE, or 0, for anything without a counterpart). */
ULONG Crossbar_StandardIndexFromKs(ULONG Standard);
ULONG Crossbar_KsFromStandardIndex(ULONG Index);

/* ---- the analog video decoder (KSPROPERTY_VIDEODECODER_CAPS, _STATUS) ---- */
BOOLEAN VideoDecoder_GetStandards(PDUROVUZO_DEVICE_CONTEXT Context, PULONG Standards);
BOOLEAN VideoDecoder_IsInHSyncLock(PDUROVUZO_DEVICE_CONTEXT Context, PULONG Locked);
/* 525 or 625. */
BOOLEAN VideoDecoder_Is525LinesVideo(PDUROVUZO_DEVICE_CONTEXT Context, PULONG Lines);

ORV_C_END

#endif
