// Pieces of a stand-in camera minidriver on the camera class library and the
// simulated bridge, for the tests that run one: the stream property sets the
// class library answers, bridge register writes, the copy of the interface a
// configure callback keeps, and the capture pin's widest setting with its
// capture window.
#pragma once

#include "ks/ksmedia.h"
#include "usbcam/usbcamdi.h"

namespace camera_standin {

// The connection (allocator framing) and dropped-frames sets of a stream.
constexpr ULONG kStreamPropertySetCount = 2;
extern const KSPROPERTY_SET kStreamPropertySets[kStreamPropertySetCount];

// Writes one bridge register (vendor request 1, the register in the index).
NTSTATUS write_reg(PVOID context, USHORT reg, USHORT value);

// CamConfigureEx's part: the first pipe for video, the second multiplexed for
// video and still, and a pool copy (with the tag) of the interface to select
// settings with.
NTSTATUS keep_interface(PUSBD_INTERFACE_INFORMATION interface, ULONG pipes, PUSBCAMD_Pipe_Config_Descriptor config,
                        ULONG tag, PUSBD_INTERFACE_INFORMATION *copy);
VOID free_interface(PUSBD_INTERFACE_INFORMATION *copy, ULONG tag);

// The widest alternate setting the bus allows (5 down to 1), then the
// capture window: `bytes_per_line` by `lines` lines of a field.
NTSTATUS select_capture(PVOID context, PUSBD_INTERFACE_INFORMATION interface, USHORT bytes_per_line, USHORT lines);
// Back to setting 0.
VOID release_capture(PVOID context, PUSBD_INTERFACE_INFORMATION interface);

}  // namespace camera_standin
