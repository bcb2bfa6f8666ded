/* The USB camera class library (OrvCamd) as camera minidrivers call it: the
 * registration, the request routine for requests the minidriver passes on, the
 * callback tables (version 1 and version 2), vendor commands on the control
 * pipe, alternate settings, and the direct-call interface handed out through
 * query-interface.
 *
 * The library keeps its own device extension (usbcam/records.h) in front of
 * the minidriver's device context. It serves the device-level requests, the
 * streams (opening, state, reads, the connection and dropped-frames
 * properties) and runs the isochronous pump: packets go to the packet
 * callback, finished raw frames through the raw-frame callback into reads.
 * Test hooks are in usbcam/test.h. */
#ifndef ORV_USBCAM_USBCAMDI_H
#define ORV_USBCAM_USBCAMDI_H

#include "ks/strmini.h"
#include "usbcam/transport.h"
#include "usbcam/usb.h"

ORV_C_BEGIN

#define USBCAMAPI ORV_EXTERN_C ORV_EXPORT

#define USBCAMD_VERSION_200 0x200

/* {2BCB75C0-B27F-11D1-BA41-00A0C90D2B05} */
extern ORV_EXPORT const GUID GUID_USBCAMD_INTERFACE;
/* The transport record the physical device object answers with (transport.h). */
extern ORV_EXPORT const GUID GUID_ORV_USB_TRANSPORT;

/* Pipe configuration flags and stream associations (CamConfigureEx). */
#define USBCAMD_DATA_PIPE      0x0001
#define USBCAMD_MULTIPLEX_PIPE 0x0002
#define USBCAMD_SYNC_PIPE      0x0004
#define USBCAMD_DONT_CARE_PIPE 0x0008
#define USBCAMD_VIDEO_STREAM       0x1
#define USBCAMD_STILL_STREAM       0x2
#define USBCAMD_VIDEO_STILL_STREAM (USBCAMD_VIDEO_STREAM | USBCAMD_STILL_STREAM)

/* CamControlFlag of USBCAMD_InitializeNewInterface. */
#define USBCAMD_CamControlFlag_NoVideoRawProcessing 0x0001
#define USBCAMD_CamControlFlag_NoStillRawProcessing 0x0002
#define USBCAMD_CamControlFlag_AssociatedFormat     0x0004
#define USBCAMD_CamControlFlag_EnableDeviceEvents   0x0008

/* PacketFlag values of CamProcessUSBPacketEx. */
#define USBCAMD_PROCESSPACKETEX_DropFrame           0x0002
#define USBCAMD_PROCESSPACKETEX_NextFrameIsStill    0x0004
#define USBCAMD_PROCESSPACKETEX_CurrentFrameIsStill 0x0008

/* SetIsoPipeState. */
#define USBCAMD_START_STREAM 0x1
#define USBCAMD_STOP_STREAM  0x2

typedef struct _USBCAMD_Pipe_Config_Descriptor {
    ULONG StreamAssociation;
    UCHAR PipeConfigFlags;
} USBCAMD_Pipe_Config_Descriptor, *PUSBCAMD_Pipe_Config_Descriptor;

/* ---- version-1 callbacks ---- */
typedef NTSTATUS (*PCAM_INITIALIZE_ROUTINE)(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext);
typedef NTSTATUS (*PCAM_CONFIGURE_ROUTINE)(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext,
                                           PUSBD_INTERFACE_INFORMATION Interface,
                                           PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                           PLONG DataPipeIndex, PLONG SyncPipeIndex);
typedef ULONG (*PCAM_PROCESS_PACKET_ROUTINE)(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext,
                                             PVOID CurrentFrameContext, PUSBD_ISO_PACKET_DESCRIPTOR SyncPacket,
                                             PVOID SyncBuffer, PUSBD_ISO_PACKET_DESCRIPTOR DataPacket,
                                             PVOID DataBuffer, PBOOLEAN FrameComplete, PBOOLEAN NextFrameIsStill);
typedef VOID (*PCAM_NEW_FRAME_ROUTINE)(PVOID DeviceContext, PVOID FrameContext);
typedef NTSTATUS (*PCAM_PROCESS_RAW_FRAME_ROUTINE)(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext,
                                                   PVOID FrameContext, PVOID FrameBuffer, ULONG FrameLength,
                                                   PVOID RawFrameBuffer, ULONG RawFrameLength,
                                                   ULONG NumberOfPackets, PULONG BytesReturned);
typedef NTSTATUS (*PCAM_START_CAPTURE_ROUTINE)(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext);
typedef NTSTATUS (*PCAM_ALLOCATE_BW_ROUTINE)(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext,
                                             PULONG RawFrameLength, PVOID Format);
typedef NTSTATUS (*PCAM_FREE_BW_ROUTINE)(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext);
typedef NTSTATUS (*PCAM_STOP_CAPTURE_ROUTINE)(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext);
typedef NTSTATUS (*PCAM_STATE_ROUTINE)(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext);

typedef struct _USBCAMD_DEVICE_DATA {
    ULONG Sig;
    PCAM_INITIALIZE_ROUTINE CamInitialize;
    PCAM_INITIALIZE_ROUTINE CamUnInitialize;
    PCAM_PROCESS_PACKET_ROUTINE CamProcessUSBPacket;
    PCAM_NEW_FRAME_ROUTINE CamNewVideoFrame;
    PCAM_PROCESS_RAW_FRAME_ROUTINE CamProcessRawVideoFrame;
    PCAM_START_CAPTURE_ROUTINE CamStartCapture;
    PCAM_STOP_CAPTURE_ROUTINE CamStopCapture;
    PCAM_CONFIGURE_ROUTINE CamConfigure;
    PCAM_STATE_ROUTINE CamSaveState;
    PCAM_STATE_ROUTINE CamRestoreState;
    PCAM_ALLOCATE_BW_ROUTINE CamAllocateBandwidth;
    PCAM_FREE_BW_ROUTINE CamFreeBandwidth;
} USBCAMD_DEVICE_DATA, *PUSBCAMD_DEVICE_DATA;

/* ---- version-2 callbacks ---- */
typedef NTSTATUS (*PCAM_CONFIGURE_ROUTINE_EX)(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext,
                                              PUSBD_INTERFACE_INFORMATION Interface,
                                              PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                              ULONG PipeConfigListSize, PUSBCAMD_Pipe_Config_Descriptor PipeConfig,
                                              PUSB_DEVICE_DESCRIPTOR DeviceDescriptor);
typedef ULONG (*PCAM_PROCESS_PACKET_ROUTINE_EX)(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext,
                                                PVOID CurrentFrameContext, PUSBD_ISO_PACKET_DESCRIPTOR SyncPacket,
                                                PVOID SyncBuffer, PUSBD_ISO_PACKET_DESCRIPTOR DataPacket,
                                                PVOID DataBuffer, PBOOLEAN FrameComplete, PULONG PacketFlag,
                                                PULONG ValidDataOffset);
typedef VOID (*PCAM_NEW_FRAME_ROUTINE_EX)(PVOID DeviceContext, PVOID FrameContext, ULONG StreamNumber,
                                          PULONG FrameLength);
typedef NTSTATUS (*PCAM_PROCESS_RAW_FRAME_ROUTINE_EX)(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext,
                                                      PVOID FrameContext, PVOID FrameBuffer, ULONG FrameLength,
                                                      PVOID RawFrameBuffer, ULONG RawFrameLength,
                                                      ULONG NumberOfPackets, PULONG BytesReturned,
                                                      ULONG ActualRawFrameLength, ULONG StreamNumber);
typedef NTSTATUS (*PCAM_START_CAPTURE_ROUTINE_EX)(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext,
                                                  ULONG StreamNumber);
typedef NTSTATUS (*PCAM_STOP_CAPTURE_ROUTINE_EX)(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext,
                                                 ULONG StreamNumber);
typedef NTSTATUS (*PCAM_ALLOCATE_BW_ROUTINE_EX)(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext,
                                                PULONG RawFrameLength, PVOID Format, ULONG StreamNumber);
typedef NTSTATUS (*PCAM_FREE_BW_ROUTINE_EX)(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext,
                                            ULONG StreamNumber);

typedef struct _USBCAMD_DEVICE_DATA2 {
    ULONG Sig;
    PCAM_INITIALIZE_ROUTINE CamInitialize;
    PCAM_INITIALIZE_ROUTINE CamUnInitialize;
    PCAM_PROCESS_PACKET_ROUTINE_EX CamProcessUSBPacketEx;
    PCAM_NEW_FRAME_ROUTINE_EX CamNewVideoFrameEx;
    PCAM_PROCESS_RAW_FRAME_ROUTINE_EX CamProcessRawVideoFrameEx;
    PCAM_START_CAPTURE_ROUTINE_EX CamStartCaptureEx;
    PCAM_STOP_CAPTURE_ROUTINE_EX CamStopCaptureEx;
    PCAM_CONFIGURE_ROUTINE_EX CamConfigureEx;
    PCAM_STATE_ROUTINE CamSaveState;
    PCAM_STATE_ROUTINE CamRestoreState;
    PCAM_ALLOCATE_BW_ROUTINE_EX CamAllocateBandwidthEx;
    PCAM_FREE_BW_ROUTINE_EX CamFreeBandwidthEx;
} USBCAMD_DEVICE_DATA2, *PUSBCAMD_DEVICE_DATA2;

typedef NTSTATUS (*PCOMMAND_COMPLETE_FUNCTION)(PVOID DeviceContext, PVOID CommandContext, NTSTATUS NtStatus);
typedef VOID (*PSTREAM_RECEIVE_PACKET)(PVOID Srb, PVOID DeviceContext, PBOOLEAN Completed);
typedef VOID (*PADAPTER_RECEIVE_PACKET_ROUTINE)(PHW_STREAM_REQUEST_BLOCK Srb);

/* ---- the direct-call interface (query-interface for GUID_USBCAMD_INTERFACE) ---- */
typedef NTSTATUS (*PFNUSBCAMD_WaitOnDeviceEvent)(PVOID DeviceContext, ULONG PipeIndex, PVOID Buffer,
                                                 ULONG BufferLength, PCOMMAND_COMPLETE_FUNCTION EventComplete,
                                                 PVOID EventContext, BOOLEAN LoopBack);
typedef NTSTATUS (*PFNUSBCAMD_BulkReadWrite)(PVOID DeviceContext, USHORT PipeIndex, PVOID Buffer,
                                             ULONG BufferLength, PCOMMAND_COMPLETE_FUNCTION CommandComplete,
                                             PVOID CommandContext);
typedef BOOLEAN (*PFNUSBCAMD_SetVideoFormat)(PVOID DeviceContext, PVOID Srb);
typedef NTSTATUS (*PFNUSBCAMD_SetIsoPipeState)(PVOID DeviceContext, ULONG PipeStateFlags);
typedef NTSTATUS (*PFNUSBCAMD_CancelBulkReadWrite)(PVOID DeviceContext, ULONG PipeIndex);

typedef struct _USBCAMD_INTERFACE {
    INTERFACE Interface;  /* Size = sizeof(USBCAMD_INTERFACE), Version = USBCAMD_VERSION_200 */
    PFNUSBCAMD_WaitOnDeviceEvent USBCAMD_WaitOnDeviceEvent;
    PFNUSBCAMD_BulkReadWrite USBCAMD_BulkReadWrite;
    PFNUSBCAMD_SetVideoFormat USBCAMD_SetVideoFormat;
    PFNUSBCAMD_SetIsoPipeState USBCAMD_SetIsoPipeState;
    PFNUSBCAMD_CancelBulkReadWrite USBCAMD_CancelBulkReadWrite;
} USBCAMD_INTERFACE, *PUSBCAMD_INTERFACE;

/* ---- the library's calls ---- */

/* Registers the minidriver (Context1 the driver object, Context2 the registry
 * path) with the stream class; the device extension is the library's followed
 * by DeviceContextSize bytes of the minidriver's device context. */
USBCAMAPI ULONG USBCAMD_DriverEntry(PVOID Context1, PVOID Context2, ULONG DeviceContextSize, ULONG FrameContextSize,
                                    PADAPTER_RECEIVE_PACKET_ROUTINE ReceivePacket);
/* Returns the device context of the request's device. With NeedsCompletion
 * TRUE the library serves the request (with the version-1 table when the
 * minidriver bound no version-2 table) and completes it; its status stays in
 * the request block. *DeviceObject (when given) receives the physical device
 * object. */
USBCAMAPI PVOID USBCAMD_AdapterReceivePacket(PHW_STREAM_REQUEST_BLOCK Srb, PUSBCAMD_DEVICE_DATA DeviceData,
                                             PDEVICE_OBJECT *DeviceObject, BOOLEAN NeedsCompletion);
/* Binds a version-2 table (Version USBCAMD_VERSION_200); returns the version
 * bound, 0 when refused. */
USBCAMAPI ULONG USBCAMD_InitializeNewInterface(PVOID DeviceContext, PVOID DeviceData, ULONG Version,
                                               ULONG CamControlFlag);
/* A vendor request on the control pipe (device recipient), synchronous; the
 * device's status comes back. GetData: data stage to the host. A completion
 * function, when given, is called with the status before the call returns. */
USBCAMAPI NTSTATUS USBCAMD_ControlVendorCommand(PVOID DeviceContext, UCHAR Request, USHORT Value, USHORT Index,
                                                PVOID Buffer, PULONG BufferLength, BOOLEAN GetData,
                                                PCOMMAND_COMPLETE_FUNCTION CommandComplete, PVOID CommandContext);
/* Selects RequestInterface->AlternateSetting of RequestInterface->InterfaceNumber
 * and fills the record's pipes. Fails (record unchanged) when the bus lacks the
 * bandwidth (STATUS_INSUFFICIENT_RESOURCES), the setting does not exist
 * (STATUS_INVALID_PARAMETER) or the record is too short for its pipes
 * (STATUS_BUFFER_TOO_SMALL). */
USBCAMAPI NTSTATUS USBCAMD_SelectAlternateInterface(PVOID DeviceContext,
                                                    PUSBD_INTERFACE_INFORMATION RequestInterface);
/* wTotalLength of the device's configuration descriptor (0 before initialisation). */
USBCAMAPI ULONG USBCAMD_DescriptorLength(PVOID DeviceContext);
/* The interval, in units of 100 us, at which the library's pump wakes to read
 * the packets the bus carried (320 for 525-line and 390 for 625-line video
 * keep it a little ahead of the frames); 333 until set. */
USBCAMAPI NTSTATUS USBCAMD_SetFrameInterval(PVOID DeviceContext, ULONG FrameInterval);

ORV_C_END

#endif
