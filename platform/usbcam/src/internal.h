// The camera class library's private state, kept inside the device
// extension's LibraryState, and the routines its parts share.
#pragma once

#include <cstring>

#include "usbcam/pinlib.h"
#include "usbcam/records.h"
#include "usbcam/test.h"
#include "usbcam/usbcamdi.h"

namespace usbcam {

constexpr ULONG kTag = POOL_TAG('U', 'C', 'A', 'M');
constexpr ULONG kSig = 0x4D414355;  // "UCAM"
constexpr ULONG kPacketsPerRead = 32;  // packets asked of the transport at a time
constexpr ULONG kDefaultFrameInterval = 333;  // 100 us units

struct Registration {
    ULONG device_context_size;
    ULONG frame_context_size;
    PADAPTER_RECEIVE_PACKET_ROUTINE receive_packet;
};

struct StreamDesc {
    bool known;
    USBCAMD_STREAM_KIND kind;
    HW_STREAM_INFORMATION info;
};

struct Library {
    // ---- devices and the control path ----
    PDEVICE_OBJECT fdo;    // the adapter's device object
    PDEVICE_OBJECT lower;  // the device below the adapter
    PDEVICE_OBJECT pdo;    // the physical device object
    Registration *registration;
    bool have_transport;
    USB_TRANSPORT_INTERFACE transport;
    USB_DEVICE_DESCRIPTOR device_descriptor;
    PUSB_CONFIGURATION_DESCRIPTOR configuration;  // the whole configuration, from the pool
    ULONG configuration_length;
    PUSBD_INTERFACE_INFORMATION interface;  // the library's copy of the selected setting
    bool v2;
    USBCAMD_DEVICE_DATA2 data2;
    USBCAMD_DEVICE_DATA data1;
    bool have_data1;
    ULONG cam_control_flag;
    bool initialised;
    bool surprise_removed;
    DEVICE_POWER_STATE power;
    ULONG frame_interval;  // 100 us units
    ULONG iso_pipe_state;
    USBCAMD_Pipe_Config_Descriptor pipe_config[16];
    ULONG pipe_count;

    // ---- streams ----
    bool streams_known;
    ULONG stream_count;
    StreamDesc streams[USBCAMD_MAX_STREAMS];

    // ---- the isochronous pump (under pump_lock) ----
    KMUTEX pump_lock;
    bool armed;         // the pipe is streaming
    ULONG pipe_users;   // streams whose capture runs
    ULONG mode;         // USBCAMD_PUMP_*
    UCHAR endpoint;
    ULONG max_packet;
    PUCHAR raw;
    ULONG raw_size;
    ULONG raw_used;
    ULONG raw_packets;
    bool frame_open;    // a frame start has been seen
    bool frame_drop;
    bool frame_still;
    bool next_still;
    PVOID frame_context;
    PUSBD_ISO_PACKET_DESCRIPTOR packets;
    PUCHAR packet_data;
    ULONG packet_data_size;
    ULONGLONG armed_at;        // interrupt time when the pipe started
    ULONGLONG packets_read;    // since it started (threaded pacing)
    ULONG alignment;
    USBCAMD_TEST_STATS stats;
    // the threaded pump
    PVOID thread;  // referenced thread object
    KEVENT stop_event;
    volatile bool stop;
};

static_assert(sizeof(Library) <= USBCAMD_LIBRARY_STATE_SIZE, "the library's state outgrew its room");

inline Library *lib(PUSBCAMD_DEVICE_EXTENSION e) { return reinterpret_cast<Library *>(e->LibraryState); }
inline PVOID context_of(PUSBCAMD_DEVICE_EXTENSION e) { return USBCAMD_DEVICE_CONTEXT(e); }
inline PUSBCAMD_DEVICE_EXTENSION extension_of_srb(PHW_STREAM_REQUEST_BLOCK srb)
{
    return static_cast<PUSBCAMD_DEVICE_EXTENSION>(srb->HwDeviceExtension);
}
inline PUSBCAMD_DEVICE_EXTENSION extension_of_context(PVOID context)
{
    if (context == nullptr)
        return nullptr;
    auto *e = reinterpret_cast<PUSBCAMD_DEVICE_EXTENSION>(static_cast<char *>(context) -
                                                          USBCAMD_DEVICE_EXTENSION_SPACE);
    return e->Sig == kSig ? e : nullptr;
}
inline PUSBCAMD_CHANNEL_EXTENSION channel_of(PHW_STREAM_OBJECT object)
{
    return object != nullptr ? static_cast<PUSBCAMD_CHANNEL_EXTENSION>(object->HwStreamExtension) : nullptr;
}

// ---- usbcam.cpp ----
// Sends a synchronous query-interface request for `type` to `to` and waits
// for it; the request's status.
NTSTATUS query_interface(PDEVICE_OBJECT to, const GUID *type, USHORT size, USHORT version, PINTERFACE out);

// ---- stream.cpp ----
void learn_streams(PUSBCAMD_DEVICE_EXTENSION e, PHW_STREAM_REQUEST_BLOCK srb);
NTSTATUS open_stream(PUSBCAMD_DEVICE_EXTENSION e, PHW_STREAM_REQUEST_BLOCK srb);
NTSTATUS close_stream(PUSBCAMD_DEVICE_EXTENSION e, PHW_STREAM_REQUEST_BLOCK srb);
VOID cancel_packet(PHW_STREAM_REQUEST_BLOCK srb);
BOOLEAN set_video_format(PVOID context, PVOID srb);
void complete_stream_srb(PHW_STREAM_REQUEST_BLOCK srb, NTSTATUS status);
// Takes the oldest waiting read of a stream, or nullptr.
PHW_STREAM_REQUEST_BLOCK dequeue_read(PUSBCAMD_DEVICE_EXTENSION e, ULONG stream);
// Gives back every waiting read of a stream with the status.
void cancel_reads(PUSBCAMD_DEVICE_EXTENSION e, ULONG stream, NTSTATUS status = STATUS_CANCELLED);

// ---- pump.cpp ----
void pump_init(PUSBCAMD_DEVICE_EXTENSION e);
// Streams: claim bandwidth and start capture; stop capture and give bandwidth back.
NTSTATUS start_streaming(PUSBCAMD_DEVICE_EXTENSION e, PUSBCAMD_CHANNEL_EXTENSION ch);
void stop_streaming(PUSBCAMD_DEVICE_EXTENSION e, PUSBCAMD_CHANNEL_EXTENSION ch);
void pump_release(PUSBCAMD_DEVICE_EXTENSION e);
// The pump lock: what the pump reads (channel states, formats, clocks, counters,
// power) changes under it. Recursive; not held around start and stop.
void pump_lock(PUSBCAMD_DEVICE_EXTENSION e);
void pump_unlock(PUSBCAMD_DEVICE_EXTENSION e);

// ---- pin_library.cpp ----
// The pin library's routines, loaded on first use; NULL without the image.
const USBCAMD_PIN_LIBRARY *pin_library();
// The pin library serves streams of the kind (and is there).
bool pin_library_serves(USBCAMD_STREAM_KIND kind);
// A good raw frame ended (the pump lock held): the pin library's VBI stream
// takes its part.
void pin_library_frame(PUSBCAMD_DEVICE_EXTENSION x, const UCHAR *raw, ULONG used);

}  // namespace usbcam
