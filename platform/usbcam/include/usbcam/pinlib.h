/* The pin library: an export driver that serves the analog-video-in and VBI
 * pins for the camera class library (OrvPin, for this system's capture
 * driver). No driver links it: the class library loads the image named
 * USBCAMD_PIN_LIBRARY_IMAGE from its own folder the first time a stream of
 * those kinds opens, resolves the routines below by name, and from then on
 * gives way to it for those streams (platform/README.md lists the calls).
 * Without the image the class library serves the pins itself.
 *
 * The routines work on the class library's records (usbcam/records.h) and
 * on the minidriver's device context behind the device extension. */
#ifndef ORV_USBCAM_PINLIB_H
#define ORV_USBCAM_PINLIB_H

#include "usbcam/records.h"

ORV_C_BEGIN

#define USBCAMD_PIN_LIBRARY_IMAGE "libOrvPin.so"

/* Opening and closing a stream, and the stream routines a pin library
 * installs in the stream object when it opens one: the request block. */
typedef VOID (*PFN_PINLIB_STREAM_REQUEST)(PHW_STREAM_REQUEST_BLOCK Srb);
/* A finished raw video frame (as the pump gathered it, FrameLength bytes)
 * for the VBI stream with lines embedded in the video frame. */
typedef VOID (*PFN_PINLIB_VBI_EMBEDDED)(PUSBCAMD_CHANNEL_EXTENSION Channel, PVOID Frame, ULONG FrameLength);
typedef VOID (*PFN_PINLIB_CHANNEL)(PUSBCAMD_CHANNEL_EXTENSION Channel);
typedef VOID (*PFN_PINLIB_DEVICE)(PUSBCAMD_DEVICE_EXTENSION DeviceExtension);
typedef BOOLEAN (*PFN_PINLIB_DEVICE_TEST)(PUSBCAMD_DEVICE_EXTENSION DeviceExtension);
/* The oldest waiting read of a running VBI stream, with its buffer. */
typedef BOOLEAN (*PFN_PINLIB_GET_BUFFER)(PUSBCAMD_CHANNEL_EXTENSION Channel, PHW_STREAM_REQUEST_BLOCK *Srb,
                                         PVOID *Buffer, PULONG Length);
typedef VOID (*PFN_PINLIB_CANCEL_BUFFER)(PHW_STREAM_REQUEST_BLOCK *Slot, PULONG Length);
/* Completes the oldest raw VBI read of the waiting list with the status. */
typedef BOOLEAN (*PFN_PINLIB_DEQUEUE_COMPLETE)(PUSBCAMD_DEVICE_EXTENSION DeviceExtension, NTSTATUS Status);
typedef VOID (*PFN_PINLIB_COMPLETE_BUFFER)(PUSBCAMD_CHANNEL_EXTENSION Channel, PHW_STREAM_REQUEST_BLOCK Srb);
typedef LONG (*PFN_PINLIB_SRB_COUNT)(PUSBCAMD_DEVICE_EXTENSION DeviceExtension, ULONG StreamNumber);

/* The routines, by their exported names. */
typedef struct _USBCAMD_PIN_LIBRARY {
    PFN_PINLIB_STREAM_REQUEST AdapterOpenStream_AnalogVideo;
    PFN_PINLIB_STREAM_REQUEST AdapterCloseStream_AnalogVideo;
    PFN_PINLIB_STREAM_REQUEST AnalogVideoReceiveCtrlPacket;
    PFN_PINLIB_STREAM_REQUEST AnalogVideoReceiveDataPacket;
    PFN_PINLIB_STREAM_REQUEST AdapterOpenStream_VBI;
    PFN_PINLIB_STREAM_REQUEST AdapterCloseStream_VBI;
    PFN_PINLIB_STREAM_REQUEST VBIReceiveCtrlPacket;
    PFN_PINLIB_STREAM_REQUEST VBIReceiveDataPacket;
    PFN_PINLIB_VBI_EMBEDDED VBICaptureRoutine2Embedded;
    PFN_PINLIB_CHANNEL VBI_UpdateDiscontinuity;
    PFN_PINLIB_DEVICE VBI_Encode;
    PFN_PINLIB_DEVICE_TEST VBI_RV_IsRawAny;
    PFN_PINLIB_DEVICE_TEST VBI_RV_IsRawNormal;
    PFN_PINLIB_DEVICE_TEST VBI_RV_IsRawEmbedded;
    PFN_PINLIB_GET_BUFFER VBI_RV_GetBuffer;
    PFN_PINLIB_CANCEL_BUFFER VBI_RV_CancelVBIBuffer;
    PFN_PINLIB_DEQUEUE_COMPLETE VBI_RV_DeQCompleteReadRequestVBI;
    PFN_PINLIB_DEVICE VBI_RV_Flush;
    PFN_PINLIB_COMPLETE_BUFFER VBI_RV_CompleteBuffer;
    PFN_PINLIB_SRB_COUNT VBI_RV_GetNumSRB;
} USBCAMD_PIN_LIBRARY, *PUSBCAMD_PIN_LIBRARY;

ORV_C_END

#endif
