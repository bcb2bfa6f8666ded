/* The capture core of OrvMini: the stream-class and camera-class-library
 * glue on top of the analog front end (frontend/). Every routine takes the
 * device context DUROVUZO_DEVICE_CONTEXT and runs at passive level unless it
 * says otherwise.
 *
 *   adapter.cpp         the request routine, stream opens and closes, the
 *                       analog-video-in pin
 *   initialization.cpp  initialise-device, initialisation-complete, the filter
 *                       registrations, the class library's interface
 *   usbcamd_tables.cpp  the callback tables handed to the class library
 *   camera.cpp          the camera callbacks: initialise, configure, capture,
 *                       bandwidth
 *   power.cpp           device power states
 *   watchdog.cpp        the per-device system thread
 *   packet.cpp          isochronous packet reassembly
 *   streams.cpp         stream descriptions, data ranges, the video pins
 *   frame*.cpp          the frame pipeline: its entries and formats, the
 *                       interlaced, progressive and stretch modes
 *   format_tables.cpp   the video pins' format lists and data ranges
 *   vbi.cpp             VBI switching, the VBI rings and the VBI pin
 *   properties.cpp      the device property sets: dispatch and the standard
 *                       video-capture sets
 *   custom_control.cpp  the custom-control property set */
#ifndef ORVMINI_CORE_H
#define ORVMINI_CORE_H

#include "orvmini_context.h"
#include "usbcam/records.h"

ORV_C_BEGIN

#define ORVMINI_POOL_TAG POOL_TAG('N', 'A', 'C', 'S')
#define ORVMINI_SIGNATURE 0x45544E49UL /* "INTE" */

/* Pin kinds of the video pins (stream routines, bandwidth, the frame pipeline). */
#define PIN_KIND_CAPTURE 0
#define PIN_KIND_STILL   1
#define PIN_KIND_PREVIEW 2

/* Work buffer and field ring (768 x 288 packed 4:2:2 per field). */
#define ORVMINI_WORK_BUFFER_SIZE  0x3CC000UL
#define ORVMINI_FIELD_BUFFER_SIZE 0x6C000UL
#define ORVMINI_STILL_RAW_LENGTH  1327104UL /* 768 x 576 x 3 */

/* The watchdog thread's status word. */
#define SOFTWARE_RESET_STOPPED   0
#define SOFTWARE_RESET_RUNNING   1
#define SOFTWARE_RESET_STOPPING  2
#define SOFTWARE_RESET_BAD_FRAMES 6 /* bad frames in one pass that restart capture */

/* ---- the context ---- */
/* The core's part of a new context (after FrontEnd_InitializeContext). */
VOID Core_InitializeContext(PDUROVUZO_DEVICE_CONTEXT Context);
/* The bound decoder is one the watchdog serves (device ids 0, 1, 2, 4, 11). */
BOOLEAN Core_DecoderHasWatchdog(PDUROVUZO_DEVICE_CONTEXT Context);
/* The kind (PIN_KIND_) of a video stream number, or PIN_KIND_NONE. */
#define PIN_KIND_NONE 0xFFFFFFFFUL
ULONG Core_VideoPinKind(PDUROVUZO_DEVICE_CONTEXT Context, ULONG StreamNumber);
/* The video pin of record of a start, stop or bandwidth callback. */
BOOLEAN Core_IsVideoPinOfRecord(PDUROVUZO_DEVICE_CONTEXT Context, ULONG StreamNumber);
/* A video pin of record other than StreamNumber captures. */
BOOLEAN Core_AnotherVideoPinCaptures(PDUROVUZO_DEVICE_CONTEXT Context, ULONG StreamNumber);
/* Marks the device gone (never cleared on this context) and stops the thread. */
VOID Core_NoteSurpriseRemoval(PDUROVUZO_DEVICE_CONTEXT Context);

/* ---- request dispatch (adapter.cpp, initialization.cpp) ---- */
VOID AdapterReceivePacket(PHW_STREAM_REQUEST_BLOCK Srb);
BOOLEAN AdapterInitializeDevice(PHW_STREAM_REQUEST_BLOCK Srb);
/* After the class library's initialisation: OrvScan's interface and
 * "CreatefileName". */
VOID AdapterInitializeDeviceComplete(PHW_STREAM_REQUEST_BLOCK Srb);
NTSTATUS AdapterInitializationComplete(PHW_STREAM_REQUEST_BLOCK Srb);
/* Fills the pin record from "Pin Type" (family devices; other values leave it). */
VOID PinAssign_FromSettings(PDUROVUZO_DEVICE_CONTEXT Context);
NTSTATUS QueryUsbcamdInterface(PDEVICE_OBJECT DeviceObject, PUSBCAMD_INTERFACE Interface);
/* The filter registrations of initialisation-complete. */
NTSTATUS Registration_CaptureFilter(PDUROVUZO_DEVICE_CONTEXT Context);
NTSTATUS Registration_FrontEndFilters(PDUROVUZO_DEVICE_CONTEXT Context);
VOID AnalogVideoReceiveDataPacket(PHW_STREAM_REQUEST_BLOCK Srb, PVOID DeviceContext, PBOOLEAN Completed);
VOID AnalogVideoReceiveCtrlPacket(PHW_STREAM_REQUEST_BLOCK Srb, PVOID DeviceContext, PBOOLEAN Completed);

/* ---- the class library's tables (usbcamd_tables.cpp) ---- */
extern const USBCAMD_DEVICE_DATA2 OrvMini_CameraData2;
extern const USBCAMD_DEVICE_DATA OrvMini_CameraData1;

/* ---- camera callbacks (camera.cpp) ---- */
NTSTATUS CamInitialize(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext);
NTSTATUS CamUnInitialize(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext);
NTSTATUS CamConfigure(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext, PUSBD_INTERFACE_INFORMATION Interface,
                      PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor, PLONG DataPipeIndex,
                      PLONG SyncPipeIndex);
NTSTATUS CamConfigureEx(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext, PUSBD_INTERFACE_INFORMATION Interface,
                        PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor, ULONG PipeConfigListSize,
                        PUSBCAMD_Pipe_Config_Descriptor PipeConfig, PUSB_DEVICE_DESCRIPTOR DeviceDescriptor);
NTSTATUS CamStartCapture(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext);
NTSTATUS CamStartCaptureEx(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext, ULONG StreamNumber);
NTSTATUS CamStopCapture(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext);
NTSTATUS CamStopCaptureEx(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext, ULONG StreamNumber);
NTSTATUS CamAllocateBandwidth(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext, PULONG RawFrameLength,
                              PVOID Format);
NTSTATUS CamAllocateBandwidthEx(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext, PULONG RawFrameLength,
                                PVOID Format, ULONG StreamNumber);
NTSTATUS CamFreeBandwidth(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext);
NTSTATUS CamFreeBandwidthEx(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext, ULONG StreamNumber);
NTSTATUS CamSaveState(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext);
VOID CamNewVideoFrame(PVOID DeviceContext, PVOID FrameContext);
VOID CamNewVideoFrameEx(PVOID DeviceContext, PVOID FrameContext, ULONG StreamNumber, PULONG FrameLength);

/* The alternate-setting rows of the bandwidth claim: row 1 to 5. */
#define BANDWIDTH_ROW_COUNT 5
typedef struct _BANDWIDTH_ROW {
    UCHAR AlternateSetting;
    USHORT MaximumPacket;
    ULONG FrameTime; /* 100 ns */
} BANDWIDTH_ROW;
/* Row 1 to 5; NULL for any other. */
const BANDWIDTH_ROW *Bandwidth_Row(ULONG Row);
/* The YUV-to-RGB tables (16.16), filled at each initialisation. */
extern LONG YuvToRgb_UB[256]; /* U to blue */
extern LONG YuvToRgb_VG[256]; /* V to green */
extern LONG YuvToRgb_UG[256]; /* U to green */
extern LONG YuvToRgb_VR[256]; /* V to red */
VOID YuvToRgb_FillTables(VOID);

/* ---- power (power.cpp) ---- */
NTSTATUS AdapterChangePowerState(PHW_STREAM_REQUEST_BLOCK Srb);
BOOLEAN Device_PowerUp(PDUROVUZO_DEVICE_CONTEXT Context);
BOOLEAN Device_PowerDown(PDUROVUZO_DEVICE_CONTEXT Context);

/* ---- the watchdog thread (watchdog.cpp) ---- */
/* Starts the thread unless it runs or the device is gone. */
NTSTATUS SoftwareResetThread_Start(PDUROVUZO_DEVICE_CONTEXT Context);
/* The stop protocol: asks a running thread to stop and waits until it has. */
VOID SoftwareResetThread_Stop(PDUROVUZO_DEVICE_CONTEXT Context);
/* One pass of the thread's work (without its wait); for the thread and tests. */
VOID SoftwareResetThread_Pass(PDUROVUZO_DEVICE_CONTEXT Context);

/* ---- packets (packet.cpp) ---- */
ULONG CamProcessUSBPacketEx(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext, PVOID CurrentFrameContext,
                            PUSBD_ISO_PACKET_DESCRIPTOR SyncPacket, PVOID SyncBuffer,
                            PUSBD_ISO_PACKET_DESCRIPTOR DataPacket, PVOID DataBuffer, PBOOLEAN FrameComplete,
                            PULONG PacketFlag, PULONG ValidDataOffset);
ULONG CamProcessUSBPacket(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext, PVOID CurrentFrameContext,
                          PUSBD_ISO_PACKET_DESCRIPTOR SyncPacket, PVOID SyncBuffer,
                          PUSBD_ISO_PACKET_DESCRIPTOR DataPacket, PVOID DataBuffer, PBOOLEAN FrameComplete,
                          PBOOLEAN NextFrameIsStill);
/* The check of a finished frame's byte count: TRUE when it fails; *Watchdog
 * says whether the failure counts for the watchdog. */
BOOLEAN Packet_FrameCountFails(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Length, PBOOLEAN Watchdog);

/* ---- streams, formats and the video pins (streams.cpp) ---- */
/* The stream descriptions and data ranges of the device; FALSE for a device
 * outside the family or a "Board Type" above 4. */
BOOLEAN Streams_Build(PDUROVUZO_DEVICE_CONTEXT Context);
/* After a change of the standard: the video pins offer the sizes the
 * decoder makes on the new one, and the stream class is told (the extension
 * is its device extension). Nothing happens when the lists stay the same. */
VOID Streams_FollowStandard(PDUROVUZO_DEVICE_CONTEXT Context, PVOID HwDeviceExtension);
BOOLEAN Format_IsSupported(PDUROVUZO_DEVICE_CONTEXT Context, PKSDATAFORMAT Format, ULONG StreamNumber);
/* Whether a video pin of this kind can take pictures of this size beside
 * the other open video pins (the same raw frame). */
BOOLEAN Streams_RawFrameFits(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Kind, const KS_BITMAPINFOHEADER *Bitmap);
/* Records the picture format of an open video pin of this kind. */
VOID Streams_NoteVideoPin(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Kind, const KS_BITMAPINFOHEADER *Bitmap);
NTSTATUS AdapterDataIntersection(PHW_STREAM_REQUEST_BLOCK Srb);
VOID CamReceiveDataPacket(PHW_STREAM_REQUEST_BLOCK Srb, PVOID DeviceContext, PBOOLEAN Completed);
VOID CamReceiveCtrlPacket(PHW_STREAM_REQUEST_BLOCK Srb, PVOID DeviceContext, PBOOLEAN Completed);

/* ---- the frame pipeline (frame.cpp) ---- */
NTSTATUS CamProcessRawVideoFrameEx(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext, PVOID FrameContext,
                                   PVOID FrameBuffer, ULONG FrameLength, PVOID RawFrameBuffer,
                                   ULONG RawFrameLength, ULONG NumberOfPackets, PULONG BytesReturned,
                                   ULONG ActualRawFrameLength, ULONG StreamNumber);
/* The raw frame a video picture of this size is made from in the current
 * output configuration and standard, as one number: pictures of two sizes
 * with the same number can be made from one raw frame. */
ULONG Frame_RawFrameKey(PDUROVUZO_DEVICE_CONTEXT Context, LONG Width, LONG Height);
/* Records the stream format of a pin kind (the current format for the pin
 * kind of PrimaryVideoPin). */
VOID SwScaler_SelectFormat(PDUROVUZO_DEVICE_CONTEXT Context, const KS_BITMAPINFOHEADER *BitmapHeader, ULONG Kind);
VOID SwScaler_SelectTransform(PDUROVUZO_DEVICE_CONTEXT Context);
/* Stretch mode: the two fields into a picture taller than a field, or one
 * field into a picture (frame_stretch.cpp). */
BOOLEAN SwScaler_StretchFields(PDUROVUZO_DEVICE_CONTEXT Context, const struct _FRAME_JOB *Job);
BOOLEAN SwScaler_StretchField(PDUROVUZO_DEVICE_CONTEXT Context, const struct _FRAME_JOB *Job);
/* The per-frame record of a new raw frame (called at each frame start). */
VOID Frame_Begin(PVOID FrameContext);
/* SwScaler_SetRawFormat is declared with the front end's services (decoder.h). */

/* ---- VBI (vbi.cpp) ---- */
/* VBI_SetEnable is declared with the front end's services (decoder.h). */
VOID VBI_SetFrameSize(PDUROVUZO_DEVICE_CONTEXT Context);
/* Where the picture of each field begins behind its VBI lines: returns field
 * 1's offset and sets *Field2Offset to field 2's (both from Raw, the picture
 * behind the frame's field header); 0 and 0 when the frame carries none.
 * With "VBI Output Configuration" 0 the decoder's sliced-record parser
 * answers (Flag is its field argument). The caller checks the offsets
 * against the bytes it has. */
ULONG VBI_ParseRawData(PDUROVUZO_DEVICE_CONTEXT Context, PUCHAR Raw, PULONG Field2Offset, ULONG Flag);
/* The bytes of raw VBI lines ahead of each field's picture in a raw frame
 * ("VBI Output Configuration" 1 or 2 with the VBI on), else 0. */
ULONG VBI_RawBytesPerField(PDUROVUZO_DEVICE_CONTEXT Context);
VOID VBIReceiveDataPacket(PHW_STREAM_REQUEST_BLOCK Srb, PVOID DeviceContext, PBOOLEAN Completed);
VOID VBIReceiveCtrlPacket(PHW_STREAM_REQUEST_BLOCK Srb, PVOID DeviceContext, PBOOLEAN Completed);
/* Takes up to Size of the closed-caption bytes the frame path stored (the
 * first field's byte pairs) and not yet read, oldest first; the count. */
ULONG VBI_ReadCCBytes(PDUROVUZO_DEVICE_CONTEXT Context, PUCHAR Buffer, ULONG Size);

/* ---- device properties (properties.cpp, custom_control.cpp) ----
 * Each handler sets Srb->ActualBytesTransferred and returns the request's
 * status: a data buffer below what the handler needs gets
 * STATUS_BUFFER_TOO_SMALL, an id it does not know STATUS_INVALID_PARAMETER,
 * both with 0 bytes. */
NTSTATUS AdapterDeviceProperty(BOOLEAN Set, PDEVICE_OBJECT DeviceObject, PDUROVUZO_DEVICE_CONTEXT Context,
                               PHW_STREAM_REQUEST_BLOCK Srb);
/* The custom-control set: one CustomControlBlock (orvmini/custom_control.h)
 * as the request and the data. */
NTSTATUS CustomControl_Get(PDUROVUZO_DEVICE_CONTEXT Context, PHW_STREAM_REQUEST_BLOCK Srb);
NTSTATUS CustomControl_Set(PDUROVUZO_DEVICE_CONTEXT Context, PHW_STREAM_REQUEST_BLOCK Srb);

ORV_C_END

#endif
