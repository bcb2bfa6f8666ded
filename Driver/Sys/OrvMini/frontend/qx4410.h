/* The QX4410 video decoder at I2C address 0xEE, bound by decoder types 11
 * and 13 (its record reports type 11). Its 128 registers are written whole
 * from one of two images; switching the source reprograms the input
 * selection, the clamping and the comb filter and pulses a reset of the
 * chip's internal block through register 0x65.
 *
 * Status: bit 7 of register 0x7B is the horizontal lock; bit 6 of register
 * 0x08 is set for a 525-line signal (the automatic standard detection of the
 * watchdog reads it). */
#ifndef ORVMINI_FRONTEND_QX4410_H
#define ORVMINI_FRONTEND_QX4410_H

#include "frontend/decoder.h"

ORV_C_BEGIN

#define QX4410_I2C_ADDRESS 0xEE
#define QX4410_BLOCK_RESET_MS 50

extern const DECODER_CONTEXT Decoder_RecordQX4410;

NTSTATUS QX4410_InitORV77XXRegister(PDUROVUZO_DEVICE_CONTEXT Context);
NTSTATUS QX4410_InitDecoderReg(PDUROVUZO_DEVICE_CONTEXT Context);
BOOLEAN QX4410_IsMe(PDUROVUZO_DEVICE_CONTEXT Context);
NTSTATUS QX4410_SetVideoSource(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Source);
NTSTATUS QX4410_SetVideoStandard(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Standard);
NTSTATUS QX4410_SetVideoColor(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Id, ULONG Value);
NTSTATUS QX4410_SetGPIO(PDUROVUZO_DEVICE_CONTEXT Context);
ULONG QX4410_GetDeviceVersion(PDUROVUZO_DEVICE_CONTEXT Context);
BOOLEAN QX4410_IsInHSyncLock(PDUROVUZO_DEVICE_CONTEXT Context, PULONG Locked);
BOOLEAN QX4410_Is525LinesVideo(PDUROVUZO_DEVICE_CONTEXT Context, PULONG Lines);

ORV_C_END

#endif
