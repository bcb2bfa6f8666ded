/* Decoder type 3: a decoder at I2C address 0x42 whose registers have 16-bit
 * sub-addresses (every access through the extended I2C transfers, one data
 * byte), with a scaler. Its signal status is read with I2C_ReadDecoderByte,
 * a one-shot read of status register 0x1F with a bounded wait. */
#ifndef ORVMINI_FRONTEND_DECODER_TYPE3_H
#define ORVMINI_FRONTEND_DECODER_TYPE3_H

#include "frontend/decoder.h"

ORV_C_BEGIN

#define TYPE3_I2C_ADDRESS 0x42
/* The byte register 0x002 receives for the tuner input: the request carries
 * 0x822 and the bridge's 8-bit I2C data register takes its low byte. */
#define TYPE3_TUNER_INPUT_MODE 0x22

extern const DECODER_CONTEXT Decoder_RecordType3;

NTSTATUS Type3_InitORV77XXRegister(PDUROVUZO_DEVICE_CONTEXT Context);
NTSTATUS Type3_InitDecoderReg(PDUROVUZO_DEVICE_CONTEXT Context);
BOOLEAN Type3_IsMe(PDUROVUZO_DEVICE_CONTEXT Context);
NTSTATUS Type3_SetVideoSource(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Source);
NTSTATUS Type3_SetVideoStandard(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Standard);
NTSTATUS Type3_SetVideoColor(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Id, ULONG Value);
NTSTATUS Type3_SetGPIO(PDUROVUZO_DEVICE_CONTEXT Context);
BOOLEAN Type3_SoftwareResetScaler(PDUROVUZO_DEVICE_CONTEXT Context);
BOOLEAN Type3_SetInputOffset(PDUROVUZO_DEVICE_CONTEXT Context);
BOOLEAN Type3_GetInputOffset(PDUROVUZO_DEVICE_CONTEXT Context, PULONG X, PULONG Y);
BOOLEAN Type3_SetInputSize(PDUROVUZO_DEVICE_CONTEXT Context);
BOOLEAN Type3_GetInputSize(PDUROVUZO_DEVICE_CONTEXT Context, PULONG Width, PULONG Height);
BOOLEAN Type3_SetOutputSize(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Width, ULONG Height);
BOOLEAN Type3_GetOutputSize(PDUROVUZO_DEVICE_CONTEXT Context, PULONG Width, PULONG Height);
/* The mode is not used; ratios are clamped, never refused. TRUE. */
BOOLEAN Type3_SetScale(PDUROVUZO_DEVICE_CONTEXT Context, ULONG InputWidth, ULONG InputHeight, ULONG OutputWidth,
                       ULONG OutputHeight, ULONG Mode);
/* 0x000 >> 4; BRIDGE_READ_FAILED when the register cannot be read. */
ULONG Type3_GetDeviceVersion(PDUROVUZO_DEVICE_CONTEXT Context);
/* FALSE (answer untouched) when the crossbar is not initialised or the
 * bounded read fails. */
BOOLEAN Type3_IsInHSyncLock(PDUROVUZO_DEVICE_CONTEXT Context, PULONG Locked);
BOOLEAN Type3_Is525LinesVideo(PDUROVUZO_DEVICE_CONTEXT Context, PULONG Lines);

/* One byte from an 8-bit sub-address (*Byte on entry) of Device, single-byte
 * transfer: waits at most 500 status reads for the data; FALSE when the
 * crossbar is not initialised, a request fails, the chip does not
 * acknowledge, the data never comes or the device is gone (*Byte then as it
 * was). */
BOOLEAN I2C_ReadDecoderByte(PDUROVUZO_DEVICE_CONTEXT Context, USHORT Device, PUCHAR Byte);

ORV_C_END

#endif
