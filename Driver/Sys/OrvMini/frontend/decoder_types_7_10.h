/* Decoder types 7, 8, 9 and 10: four board variants of one decoder family at
 * I2C address 0x88. They share the register map, status and version; each
 * has its own register set, identity check, source switching, picture
 * controls and capture windows.
 *
 * Status register 0x01: bit 6 horizontal lock, bit 0 a 50 Hz (625-line)
 * field rate. Register 0x00 is the chip's identity and revision (bits 7-3:
 * 18 for variant 7, 3 for variants 8 and 10; variant 9 is not checked). */
#ifndef ORVMINI_FRONTEND_DECODER_TYPES_7_10_H
#define ORVMINI_FRONTEND_DECODER_TYPES_7_10_H

#include "frontend/decoder.h"

ORV_C_BEGIN

#define TYPES7TO10_I2C_ADDRESS 0x88

extern const DECODER_CONTEXT Decoder_RecordType7;
extern const DECODER_CONTEXT Decoder_RecordType8;
extern const DECODER_CONTEXT Decoder_RecordType9;
extern const DECODER_CONTEXT Decoder_RecordType10;

#define TYPES7TO10_VARIANT_OPERATIONS(n)                                                                   \
    NTSTATUS Type##n##_InitORV77XXRegister(PDUROVUZO_DEVICE_CONTEXT Context);                              \
    NTSTATUS Type##n##_InitDecoderReg(PDUROVUZO_DEVICE_CONTEXT Context);                                   \
    BOOLEAN Type##n##_IsMe(PDUROVUZO_DEVICE_CONTEXT Context);                                              \
    NTSTATUS Type##n##_SetVideoSource(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Source);                     \
    NTSTATUS Type##n##_SetVideoStandard(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Standard);                 \
    NTSTATUS Type##n##_SetVideoColor(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Id, ULONG Value);             \
    NTSTATUS Type##n##_SetGPIO(PDUROVUZO_DEVICE_CONTEXT Context);

TYPES7TO10_VARIANT_OPERATIONS(7)
TYPES7TO10_VARIANT_OPERATIONS(8)
TYPES7TO10_VARIANT_OPERATIONS(9)
TYPES7TO10_VARIANT_OPERATIONS(10)
#undef TYPES7TO10_VARIANT_OPERATIONS

/* Variant 9: with VBI on, register 0x19 := 0xD7. TRUE. */
BOOLEAN Type9_VBIEnable(PDUROVUZO_DEVICE_CONTEXT Context);
/* All variants: register 0x00; the status from register 0x01 (FALSE with the
 * answer untouched when it cannot be read). */
ULONG Types7to10_GetDeviceVersion(PDUROVUZO_DEVICE_CONTEXT Context);
BOOLEAN Types7to10_IsInHSyncLock(PDUROVUZO_DEVICE_CONTEXT Context, PULONG Locked);
BOOLEAN Types7to10_Is525LinesVideo(PDUROVUZO_DEVICE_CONTEXT Context, PULONG Lines);

ORV_C_END

#endif
