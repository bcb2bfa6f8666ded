/* OrvPin, the VBI and analog-video pin library: the routines it exports to
 * the camera class library, which loads it as an export driver (usbcam/pinlib.h
 * names the same routines as the class library calls them).
 *
 * Every routine works on the class library's records (usbcam/records.h) and
 * on the capture driver's device context behind the device extension; the
 * library keeps no state of its own. */
#ifndef ORVPIN_ORVPIN_H
#define ORVPIN_ORVPIN_H

#include "usbcam/pinlib.h"

ORV_C_BEGIN

#define ORVPINAPI ORV_EXTERN_C ORV_EXPORT

/* ---- opening and closing the two pins; their stream routines ---- */
ORVPINAPI VOID ORVPIN_AdapterOpenStream_AnalogVideo(PHW_STREAM_REQUEST_BLOCK Srb);
ORVPINAPI VOID ORVPIN_AdapterCloseStream_AnalogVideo(PHW_STREAM_REQUEST_BLOCK Srb);
ORVPINAPI VOID ORVPIN_AnalogVideoReceiveCtrlPacket(PHW_STREAM_REQUEST_BLOCK Srb);
ORVPINAPI VOID ORVPIN_AnalogVideoReceiveDataPacket(PHW_STREAM_REQUEST_BLOCK Srb);
ORVPINAPI VOID ORVPIN_AdapterOpenStream_VBI(PHW_STREAM_REQUEST_BLOCK Srb);
ORVPINAPI VOID ORVPIN_AdapterCloseStream_VBI(PHW_STREAM_REQUEST_BLOCK Srb);
ORVPINAPI VOID ORVPIN_VBIReceiveCtrlPacket(PHW_STREAM_REQUEST_BLOCK Srb);
ORVPINAPI VOID ORVPIN_VBIReceiveDataPacket(PHW_STREAM_REQUEST_BLOCK Srb);

/* ---- VBI frames from captured data ---- */
/* A raw video frame arrived (FrameLength bytes as gathered: the bridge's
 * 8-byte field header, then both fields) with VBI lines on top of each field:
 * one VBI frame, the first field's lines for an odd picture number, the second
 * field's for an even one. The class library calls it once per field. */
ORVPINAPI VOID ORVPIN_VBICaptureRoutine2Embedded(PUSBCAMD_CHANNEL_EXTENSION Channel, PVOID Frame, ULONG FrameLength);
/* A VBI frame went without a read: counted as dropped. */
ORVPINAPI VOID ORVPIN_VBI_UpdateDiscontinuity(PUSBCAMD_CHANNEL_EXTENSION Channel);
/* A video frame's sliced data is complete: with delivery after the video
 * frame, the caption pairs or teletext packets of both fields are taken for
 * the next two VBI frames. */
ORVPINAPI VOID ORVPIN_VBI_Encode(PUSBCAMD_DEVICE_EXTENSION DeviceExtension);

/* ---- raw VBI ---- */
ORVPINAPI BOOLEAN ORVPIN_VBI_RV_IsRawAny(PUSBCAMD_DEVICE_EXTENSION DeviceExtension);
ORVPINAPI BOOLEAN ORVPIN_VBI_RV_IsRawNormal(PUSBCAMD_DEVICE_EXTENSION DeviceExtension);
ORVPINAPI BOOLEAN ORVPIN_VBI_RV_IsRawEmbedded(PUSBCAMD_DEVICE_EXTENSION DeviceExtension);
ORVPINAPI BOOLEAN ORVPIN_VBI_RV_GetBuffer(PUSBCAMD_CHANNEL_EXTENSION Channel, PHW_STREAM_REQUEST_BLOCK *Srb,
                                          PVOID *Buffer, PULONG Length);
ORVPINAPI VOID ORVPIN_VBI_RV_CancelVBIBuffer(PHW_STREAM_REQUEST_BLOCK *Slot, PULONG Length);
ORVPINAPI BOOLEAN ORVPIN_VBI_RV_DeQCompleteReadRequestVBI(PUSBCAMD_DEVICE_EXTENSION DeviceExtension,
                                                          NTSTATUS Status);
ORVPINAPI VOID ORVPIN_VBI_RV_Flush(PUSBCAMD_DEVICE_EXTENSION DeviceExtension);
ORVPINAPI VOID ORVPIN_VBI_RV_CompleteBuffer(PUSBCAMD_CHANNEL_EXTENSION Channel, PHW_STREAM_REQUEST_BLOCK Srb);
ORVPINAPI LONG ORVPIN_VBI_RV_GetNumSRB(PUSBCAMD_DEVICE_EXTENSION DeviceExtension, ULONG StreamNumber);

ORV_C_END

#endif
