/* Decoder types 1 and 2: two members of one decoder family with the same
 * register map, type 1 at I2C address 0x4A used as a plain decoder, type 2 at
 * 0x42 with its scaler (input window, output size, horizontal prescaler and
 * fine scaler, vertical scaler), its VBI line slicer and the parser of the
 * sliced VBI records that arrive inside the raw frame.
 *
 * Status register 0x1F: bit 6 clear while the horizontal sync is locked,
 * bit 5 set for a 60 Hz (525-line) field rate. The version is the high
 * nibble of register 0x00.
 *
 * Sliced VBI in the raw frame (VBI output configuration 0): each field starts
 * with one record per VBI line (the bytes 0x80, 0x4B at offset 0, 1 or 2,
 * then, four bytes behind the marker, the payload with its data type at
 * payload offset 43; a record is 51 bytes from its marker), followed by the
 * field's picture less the line the records take. The parser reads only the
 * frame those lengths describe (see Type2_VBIParseRawData). */
#ifndef ORVMINI_FRONTEND_DECODER_TYPES_1_2_H
#define ORVMINI_FRONTEND_DECODER_TYPES_1_2_H

#include "frontend/decoder.h"

ORV_C_BEGIN

#define TYPE1_I2C_ADDRESS 0x4A
#define TYPE2_I2C_ADDRESS 0x42
#define TYPE2_SLICED_RECORD_BYTES 51 /* from the marker to the record's end */

extern const DECODER_CONTEXT Decoder_RecordType1;
extern const DECODER_CONTEXT Decoder_RecordType2;

/* Type 1. */
NTSTATUS Type1_InitORV77XXRegister(PDUROVUZO_DEVICE_CONTEXT Context);
NTSTATUS Type1_InitDecoderReg(PDUROVUZO_DEVICE_CONTEXT Context);
BOOLEAN Type1_IsMe(PDUROVUZO_DEVICE_CONTEXT Context);
NTSTATUS Type1_SetVideoSource(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Source);
NTSTATUS Type1_SetVideoStandard(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Standard);
NTSTATUS Type1_SetGPIO(PDUROVUZO_DEVICE_CONTEXT Context);
/* Turns the slicer off (its lines look for nothing): nothing parses type 1's
 * records. TRUE, FALSE when a write fails. */
BOOLEAN Type1_VBISetFormat(PDUROVUZO_DEVICE_CONTEXT Context);

/* Type 2. */
NTSTATUS Type2_InitORV77XXRegister(PDUROVUZO_DEVICE_CONTEXT Context);
NTSTATUS Type2_InitDecoderReg(PDUROVUZO_DEVICE_CONTEXT Context);
BOOLEAN Type2_IsMe(PDUROVUZO_DEVICE_CONTEXT Context);
NTSTATUS Type2_SetVideoSource(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Source);
NTSTATUS Type2_SetVideoStandard(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Standard);
NTSTATUS Type2_SetGPIO(PDUROVUZO_DEVICE_CONTEXT Context);
/* Output configuration 1: the progressive capture control 0x3B. TRUE. */
BOOLEAN Type2_ReassignGpioI2CPort(PDUROVUZO_DEVICE_CONTEXT Context);
BOOLEAN Type2_VBIEnable(PDUROVUZO_DEVICE_CONTEXT Context);
BOOLEAN Type2_VBISetupScale(PDUROVUZO_DEVICE_CONTEXT Context);
/* The VBI window of the standard (lines 21 to 21 with the VBI off) and
 * nVBISliceBytes, the bytes of records each field carries; with "VBI Output
 * Configuration" 0 the slicer takes the window's lines in progressive and
 * stretch output, and none in interlaced output (nVBISliceBytes 0 there). */
BOOLEAN Type2_VBISetFormat(PDUROVUZO_DEVICE_CONTEXT Context);
/* Parses the sliced records of both fields of a raw frame. Returns the
 * bytes of field 1's records (the offset of its picture), 0 when the frame
 * carries none; *Size: the offset of field 2's picture. Field non-zero: the
 * frame holds the stream's two fields (its pixel count is halved per field).
 * In stretch output the field is the raw format's (Format_Raw: 720 samples
 * by its field lines) whatever the stream's size, and Field is not used.
 * Reads only the bytes the device's lengths give the frame: 2 x
 * nVBISliceBytes of records and twice the field's picture less one line
 * (2 x (pixels - stream width) bytes), the frame the packet check admits. */
ULONG Type2_VBIParseRawData(PDUROVUZO_DEVICE_CONTEXT Context, PUCHAR Data, PULONG Size, ULONG Field);
/* One sliced record within Available bytes: its length (marker offset + 51),
 * or 0 when no whole record starts at offset 0, 1 or 2. Closed-caption pairs
 * (data type 4 on a 525-line standard) go to field 0's ring, teletext lines
 * (data type 3 to 44: 1 to 42 bytes) to the field's ring of the line. */
ULONG VBI_ParseSlicedLine(PDUROVUZO_DEVICE_CONTEXT Context, const UCHAR *Data, ULONG Available, ULONG Field,
                          ULONG Line);
BOOLEAN Type2_SoftwareResetScaler(PDUROVUZO_DEVICE_CONTEXT Context);
BOOLEAN Type2_SetInputOffset(PDUROVUZO_DEVICE_CONTEXT Context);
BOOLEAN Type2_GetInputOffset(PDUROVUZO_DEVICE_CONTEXT Context, PULONG X, PULONG Y);
BOOLEAN Type2_SetInputSize(PDUROVUZO_DEVICE_CONTEXT Context);
BOOLEAN Type2_GetInputSize(PDUROVUZO_DEVICE_CONTEXT Context, PULONG Width, PULONG Height);
BOOLEAN Type2_SetOutputSize(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Width, ULONG Height);
BOOLEAN Type2_GetOutputSize(PDUROVUZO_DEVICE_CONTEXT Context, PULONG Width, PULONG Height);
/* Mode 1 or 0 chooses the prescaler's filter column. FALSE for a ratio
 * above 63, a fine ratio outside 300-8191 or an output size of 0, with the
 * registers written so far left as they are. */
BOOLEAN Type2_SetScale(PDUROVUZO_DEVICE_CONTEXT Context, ULONG InputWidth, ULONG InputHeight, ULONG OutputWidth,
                       ULONG OutputHeight, ULONG Mode);

/* Picture controls, version and status; the same for both types at their
 * own addresses. Version: 0x00 >> 4, BRIDGE_READ_FAILED when the register
 * cannot be read. A status that cannot be read is FALSE with the answer
 * untouched. */
NTSTATUS Type1_SetVideoColor(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Id, ULONG Value);
ULONG Type1_GetDeviceVersion(PDUROVUZO_DEVICE_CONTEXT Context);
BOOLEAN Type1_IsInHSyncLock(PDUROVUZO_DEVICE_CONTEXT Context, PULONG Locked);
BOOLEAN Type1_Is525LinesVideo(PDUROVUZO_DEVICE_CONTEXT Context, PULONG Lines);
NTSTATUS Type2_SetVideoColor(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Id, ULONG Value);
ULONG Type2_GetDeviceVersion(PDUROVUZO_DEVICE_CONTEXT Context);
BOOLEAN Type2_IsInHSyncLock(PDUROVUZO_DEVICE_CONTEXT Context, PULONG Locked);
BOOLEAN Type2_Is525LinesVideo(PDUROVUZO_DEVICE_CONTEXT Context, PULONG Lines);

ORV_C_END

#endif
