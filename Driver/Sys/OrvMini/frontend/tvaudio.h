/* TV audio and the audio codec: the TV-audio record TVAUDIO_S
 * (VDC.TvAudioInfo), the AC'97 codec on the bridge's AC-link (mute and input
 * selection through its mixer), the multichannel-sound decoders ("MTS Type"
 * 1: the decoder at I2C 0xB6 behind the IF demodulator at 0x86; 2: the
 * sound chip at 0x80) and the per-standard register images of the
 * demodulator at 0x84 that tuner types 18 and 26 use.
 *
 * Every routine takes the device context first, runs at passive level and
 * holds the front-end lock across its bus sequence. */
#ifndef ORVMINI_FRONTEND_TVAUDIO_H
#define ORVMINI_FRONTEND_TVAUDIO_H

#include "ks/ksmedia.h"
#include "orvmini_context.h"

ORV_C_BEGIN

/* Bridge AC-link registers. */
#define AC97_LINK_COMMAND   0x0500 /* 0x8B read, 0x8C write, 0x94 link reset */
#define AC97_LINK_DATA_LOW  0x0502
#define AC97_LINK_DATA_HIGH 0x0503
#define AC97_LINK_INDEX     0x0504
#define AC97_LINK_SETUP_A   0x0506
#define AC97_LINK_SETUP_B   0x0507

/* Codec mixer registers (bit 15 of a volume or gain is its mute bit). */
#define AC97_MASTER_VOLUME 0x02
#define AC97_MIC_VOLUME    0x0E
#define AC97_LINE_VOLUME   0x10
#define AC97_CD_VOLUME     0x12
#define AC97_AUX_VOLUME    0x16
#define AC97_RECORD_SELECT 0x1A
#define AC97_RECORD_GAIN   0x1C
#define AC97_MUTE          0x8000

/* Audio sources (the crossbar's audio pin types). */
#define TVAUDIO_SOURCE_TUNER 4096
#define TVAUDIO_SOURCE_LINE  4097

/* I2C chips. */
#define TVAUDIO_MTS_DECODER 0xB6
#define TVAUDIO_SOUND_CHIP  0x80
#define TVAUDIO_DEMOD       0x84
#define TVAUDIO_DEMOD_IMAGE_SIZE 49 /* registers 0x00-0x30 */

/* ---- the AC-link ----
 * With "Audio Input Configuration" other than 1 every AC97 routine returns
 * TRUE without a request (a read gives 0). A failed request: FALSE, and the
 * codec register keeps its old value. */
BOOLEAN AC97_ReadRegister(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Index, PUSHORT Value);
BOOLEAN AC97_WriteRegister(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Index, USHORT Value);
BOOLEAN AC97_ResetLink(PDUROVUZO_DEVICE_CONTEXT Context);
BOOLEAN AC97_SendCommand8C(PDUROVUZO_DEVICE_CONTEXT Context);
BOOLEAN AC97_SetLinkControl(PDUROVUZO_DEVICE_CONTEXT Context);
/* Audio types 0-2 only. Bit 0 of "Audio Output Configuration": master
 * volume; bit 1: record gain. */
BOOLEAN AC97_SetMute(PDUROVUZO_DEVICE_CONTEXT Context, BOOLEAN Mute);
/* TVAUDIO_SOURCE_TUNER (the codec's CD input) or _LINE (line, microphone
 * and auxiliary inputs); audio types 0-2 only. */
BOOLEAN AC97_SelectSource(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Source);

/* ---- the record ---- */
/* Audio type 0-4 and MTS type 0-2; others: FALSE, the record untouched. */
BOOLEAN TvAudio_Init(PDUROVUZO_DEVICE_CONTEXT Context, LONG AudioType, LONG MtsType);
/* Power-up: TvAudio_Init, then (unless decoder type 3 is bound) the
 * AC-link's reset and set-up. */
BOOLEAN TvAudio_Restore(PDUROVUZO_DEVICE_CONTEXT Context, LONG AudioType, LONG MtsType);
BOOLEAN TvAudio_SetMute(PDUROVUZO_DEVICE_CONTEXT Context, BOOLEAN Mute);
/* TVAUDIO_SOURCE_TUNER or _LINE; another source: FALSE. */
BOOLEAN TvAudio_SetAudioSource(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Source);
/* A KS_TVAUDIO_MODE value (0x11, 0x12, 0x21, 0x22 switch the MTS decoders). */
BOOLEAN TvAudio_SetMode(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Mode);
/* Writes the demodulator image of a standard's group to I2C 0x84 (other
 * standards: nothing, TRUE). FALSE when a write failed. */
BOOLEAN TvAudio_LoadStandardRegisters(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Standard);
/* After every tuner standard change: the MTS decoder for the tuner's
 * standard. */
BOOLEAN TvAudio_FollowTunerStandard(PDUROVUZO_DEVICE_CONTEXT Context);
BOOLEAN TvAudio_InitSoundChip(PDUROVUZO_DEVICE_CONTEXT Context);

/* The demodulator image of a standard's group (NULL for a standard without
 * one), TVAUDIO_DEMOD_IMAGE_SIZE bytes for registers 0x00-0x30. */
const UCHAR *TvAudio_DemodImage(ULONG Standard);

ORV_C_END

#endif
