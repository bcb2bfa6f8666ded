/* Decoder type 0: the board without a programmable decoder. The bridge is set
 * up and the capture window follows the standard and the stream size; no
 * chip is addressed, the picture controls are only stored, and the status
 * operations leave their answers as they were. */
#ifndef ORVMINI_FRONTEND_DECODER_TYPE0_H
#define ORVMINI_FRONTEND_DECODER_TYPE0_H

#include "frontend/decoder.h"

ORV_C_BEGIN

extern const DECODER_CONTEXT Decoder_RecordType0;

NTSTATUS Type0_InitORV77XXRegister(PDUROVUZO_DEVICE_CONTEXT Context);
BOOLEAN Type0_IsMe(PDUROVUZO_DEVICE_CONTEXT Context);
NTSTATUS Type0_SetVideoSource(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Source);
NTSTATUS Type0_SetVideoStandard(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Standard);
NTSTATUS Type0_SetVideoColor(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Id, ULONG Value);
NTSTATUS Type0_SetGPIO(PDUROVUZO_DEVICE_CONTEXT Context);

ORV_C_END

#endif
