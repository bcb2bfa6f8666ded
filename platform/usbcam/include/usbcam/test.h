/* Hooks of the camera class library for tests: how the isochronous pump
 * runs, pumping by hand, the alignment of the output buffers handed to the
 * raw-frame callback, and counters. Not for drivers. */
#ifndef ORV_USBCAM_TEST_H
#define ORV_USBCAM_TEST_H

#include "usbcam/usbcamdi.h"

ORV_C_BEGIN

/* Threaded (the default): a system thread wakes every frame interval on the
 * one clock and reads the packets the bus carried since the pipe started.
 * Deterministic: nothing moves until a test pumps. Set before a stream runs. */
#define USBCAMD_PUMP_THREADED      0
#define USBCAMD_PUMP_DETERMINISTIC 1
USBCAMAPI NTSTATUS USBCAMD_TestSetPumpMode(PVOID DeviceContext, ULONG Mode);

/* Deterministic pumping: reads and processes Packets packets of the video
 * pipe. Returns the packets processed (0 when the pipe is not streaming or
 * the transport fails). */
USBCAMAPI ULONG USBCAMD_TestPumpPackets(PVOID DeviceContext, ULONG Packets);
/* Pumps until Frames raw frames have ended (delivered or discarded), at most
 * MaxPackets packets. Returns the frames ended. */
USBCAMAPI ULONG USBCAMD_TestPumpFrames(PVOID DeviceContext, ULONG Frames, ULONG MaxPackets);

/* The output buffer handed to the raw-frame callback: 0 (the default) the
 * read's own buffer; 16 a buffer of the library on a 16-byte boundary; 8 one
 * deliberately 8 bytes past a 16-byte boundary. The picture is copied into the
 * read's buffer afterwards. */
USBCAMAPI NTSTATUS USBCAMD_TestSetOutputAlignment(PVOID DeviceContext, ULONG Alignment);

typedef struct _USBCAMD_TEST_STATS {
    ULONGLONG Packets;          /* packets processed */
    ULONGLONG FramesEnded;      /* raw frames that ended (a frame start followed them) */
    ULONGLONG FramesDelivered;  /* reads completed with a frame */
    ULONGLONG FramesDiscarded;  /* raw frames dropped on the minidriver's word */
    ULONGLONG FramesUnread;     /* good frames no read was waiting for (per stream) */
    ULONGLONG BytesClamped;     /* bytes the minidriver asked to append beyond the packet or the buffer */
    ULONGLONG TransportErrors;
    ULONG RawFrameLength;       /* bytes of the raw frame buffer */
    ULONG LastRawLength;        /* bytes gathered for the last frame that ended */
    ULONG MaxPacketSize;        /* of the video pipe while streaming */
    BOOLEAN Streaming;
} USBCAMD_TEST_STATS, *PUSBCAMD_TEST_STATS;
USBCAMAPI NTSTATUS USBCAMD_TestGetStats(PVOID DeviceContext, PUSBCAMD_TEST_STATS Stats);

/* The minidriver's device context on the stack of a physical device object,
 * as the library's direct-call interface gives it (a query-interface request
 * for GUID_USBCAMD_INTERFACE to the top of the stack); NULL when nobody
 * answers. */
USBCAMAPI PVOID USBCAMD_TestDeviceContext(PDEVICE_OBJECT PhysicalDeviceObject);

ORV_C_END

#endif
