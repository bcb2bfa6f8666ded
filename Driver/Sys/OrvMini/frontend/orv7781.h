/* Decoder type 4: the ORV7781 video decoder at I2C address 0x40. It scales
 * in fixed register sets chosen by the output width, follows the tuner's
 * standard when the tuner input is selected, and restarts capture around
 * some register changes. Its version is the tag "7781".
 *
 * Status: bit 3 of register 0x19 is the horizontal lock, bit 5 of register
 * 0x14 is set for a 525-line signal. */
#ifndef ORVMINI_FRONTEND_ORV7781_H
#define ORVMINI_FRONTEND_ORV7781_H

#include "frontend/decoder.h"

ORV_C_BEGIN

#define ORV7781_I2C_ADDRESS 0x40
/* "7781", the first character in the lowest byte. */
#define ORV7781_VERSION 0x31383737UL

extern const DECODER_CONTEXT Decoder_RecordORV7781;

NTSTATUS ORV7781_InitORV77XXRegister(PDUROVUZO_DEVICE_CONTEXT Context);
NTSTATUS ORV7781_InitDecoderReg(PDUROVUZO_DEVICE_CONTEXT Context);
BOOLEAN ORV7781_IsMe(PDUROVUZO_DEVICE_CONTEXT Context);
NTSTATUS ORV7781_SetVideoSource(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Source);
NTSTATUS ORV7781_SetVideoStandard(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Standard);
NTSTATUS ORV7781_SetVideoColor(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Id, ULONG Value);
NTSTATUS ORV7781_SetGPIO(PDUROVUZO_DEVICE_CONTEXT Context);
BOOLEAN ORV7781_VBIEnable(PDUROVUZO_DEVICE_CONTEXT Context);
BOOLEAN ORV7781_VBISetFormat(PDUROVUZO_DEVICE_CONTEXT Context);
BOOLEAN ORV7781_SoftwareResetScaler(PDUROVUZO_DEVICE_CONTEXT Context);
/* The mode is not used. FALSE for an output size of 0. */
BOOLEAN ORV7781_SetScale(PDUROVUZO_DEVICE_CONTEXT Context, ULONG InputWidth, ULONG InputHeight, ULONG OutputWidth,
                         ULONG OutputHeight, ULONG Mode);
ULONG ORV7781_GetDeviceVersion(PDUROVUZO_DEVICE_CONTEXT Context);
BOOLEAN ORV7781_IsInHSyncLock(PDUROVUZO_DEVICE_CONTEXT Context, PULONG Locked);
BOOLEAN ORV7781_Is525LinesVideo(PDUROVUZO_DEVICE_CONTEXT Context, PULONG Lines);
/* While capture is on: capture enable off, 3 ms, on again. */
VOID ORV7781_RestartCapture(PDUROVUZO_DEVICE_CONTEXT Context);

ORV_C_END

#endif
