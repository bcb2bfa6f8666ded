/* ---------------------------------------------------------------------------
 * LOCAL STAND-INS FOR STREAM-CLASS RECORDS AND CONSTANTS
 *
 * The kernel-streaming names the tuner, TV-audio and crossbar code of the
 * front end uses, with the values the platform's kernel-streaming headers
 * give them. They belong in platform/ks; until that header carries them they
 * live here. When it does, delete this file's body and include the platform
 * header instead: every name below is spelt as the platform spells it, so no
 * caller changes.
 * ------------------------------------------------------------------------- */
#ifndef ORVMINI_FRONTEND_KS_RECORDS_LOCAL_H
#define ORVMINI_FRONTEND_KS_RECORDS_LOCAL_H

#include "kernel/wdm.h"

ORV_C_BEGIN

/* KS_AnalogVideoStandard bits. */
#define KS_AnalogVideo_None        0x00000000UL
#define KS_AnalogVideo_NTSC_M      0x00000001UL
#define KS_AnalogVideo_NTSC_M_J    0x00000002UL
#define KS_AnalogVideo_NTSC_433    0x00000004UL
#define KS_AnalogVideo_PAL_B       0x00000010UL
#define KS_AnalogVideo_PAL_D       0x00000020UL
#define KS_AnalogVideo_PAL_G       0x00000040UL
#define KS_AnalogVideo_PAL_H       0x00000080UL
#define KS_AnalogVideo_PAL_I       0x00000100UL
#define KS_AnalogVideo_PAL_M       0x00000200UL
#define KS_AnalogVideo_PAL_N       0x00000400UL
#define KS_AnalogVideo_PAL_60      0x00000800UL
#define KS_AnalogVideo_SECAM_B     0x00001000UL
#define KS_AnalogVideo_SECAM_D     0x00002000UL
#define KS_AnalogVideo_SECAM_G     0x00004000UL
#define KS_AnalogVideo_SECAM_H     0x00008000UL
#define KS_AnalogVideo_SECAM_K     0x00010000UL
#define KS_AnalogVideo_SECAM_K1    0x00020000UL
#define KS_AnalogVideo_SECAM_L     0x00040000UL
#define KS_AnalogVideo_SECAM_L1    0x00080000UL
#define KS_AnalogVideo_PAL_N_COMBO 0x00100000UL

/* KS_TVAUDIO_MODE bits. */
#define KS_TVAUDIO_MODE_MONO   0x0001UL
#define KS_TVAUDIO_MODE_STEREO 0x0002UL
#define KS_TVAUDIO_MODE_LANG_A 0x0010UL
#define KS_TVAUDIO_MODE_LANG_B 0x0020UL
#define KS_TVAUDIO_MODE_LANG_C 0x0040UL

/* KSPROPERTY_TUNER_MODES and the tuning strategies. */
#define KSPROPERTY_TUNER_MODE_TV       0x0001UL
#define KSPROPERTY_TUNER_MODE_FM_RADIO 0x0002UL
#define KSPROPERTY_TUNER_MODE_AM_RADIO 0x0004UL
#define KSPROPERTY_TUNER_MODE_DSS      0x0008UL
#define KSPROPERTY_TUNER_MODE_ATSC     0x0010UL
#define KS_TUNER_STRATEGY_PLL             0x01UL
#define KS_TUNER_STRATEGY_SIGNAL_STRENGTH 0x02UL
#define KS_TUNER_STRATEGY_DRIVER_TUNES    0x04UL

/* KSPIN_DATAFLOW. */
#define KSPIN_DATAFLOW_IN  1UL
#define KSPIN_DATAFLOW_OUT 2UL

/* KS_PhysicalConnectorType values the crossbar uses. */
#define KS_PhysConn_Video_Tuner        1UL
#define KS_PhysConn_Video_Composite    2UL
#define KS_PhysConn_Video_SVideo       3UL
#define KS_PhysConn_Video_VideoDecoder 12UL
#define KS_PhysConn_Audio_Tuner        4096UL
#define KS_PhysConn_Audio_Line         4097UL
#define KS_PhysConn_Audio_AudioDecoder 4105UL

/* KSIDENTIFIER as a medium: set, id, flags. */
typedef struct _KSIDENTIFIER {
    GUID Set;
    ULONG Id;
    ULONG Flags;
} KSIDENTIFIER, *PKSIDENTIFIER;
typedef KSIDENTIFIER KSPIN_MEDIUM, *PKSPIN_MEDIUM;

ORV_C_END

#endif
