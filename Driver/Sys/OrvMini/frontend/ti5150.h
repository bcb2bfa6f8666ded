/* The default decoder, decoder type 5: a TI5150 video decoder at I2C address
 * 0xB8 (chip id 0x51, 0x50 in registers 0x80 and 0x81).
 *
 * ROM version 3.21 of the chip needs a patch of TI5150_ROM_PATCH_SIZE bytes,
 * loaded through the patch port (register 0x7E). The patch is data, not part
 * of the driver: it is read from the data file named by the service-key value
 * TI5150_ROM_PATCH_VALUE (see datafile.h). Without it the chip runs its own
 * ROM code. */
#ifndef ORVMINI_FRONTEND_TI5150_H
#define ORVMINI_FRONTEND_TI5150_H

#include "frontend/decoder.h"

ORV_C_BEGIN

#define TI5150_I2C_ADDRESS    0xB8
#define TI5150_ROM_PATCH_SIZE 6123
#define TI5150_ROM_PATCH_VALUE u"TI5150 ROM Patch File"

extern const DECODER_CONTEXT Decoder_RecordTI5150;

NTSTATUS TI5150_InitORV77XXRegister(PDUROVUZO_DEVICE_CONTEXT Context);
NTSTATUS TI5150_InitDecoderReg(PDUROVUZO_DEVICE_CONTEXT Context);
BOOLEAN TI5150_IsMe(PDUROVUZO_DEVICE_CONTEXT Context);
NTSTATUS TI5150_SetVideoSource(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Source);
NTSTATUS TI5150_SetVideoStandard(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Standard);
NTSTATUS TI5150_SetVideoColor(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Id, ULONG Value);
NTSTATUS TI5150_SetGPIO(PDUROVUZO_DEVICE_CONTEXT Context);
ULONG TI5150_GetDeviceVersion(PDUROVUZO_DEVICE_CONTEXT Context);
BOOLEAN TI5150_IsInHSyncLock(PDUROVUZO_DEVICE_CONTEXT Context, PULONG Locked);
BOOLEAN TI5150_Is525LinesVideo(PDUROVUZO_DEVICE_CONTEXT Context, PULONG Lines);

ORV_C_END

#endif
