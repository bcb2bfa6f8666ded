/*
 * Supplies the parts a test camera driver needs to stream: property tables, bridge register writes
 * and the choice of a bus setting. A configure callback first calls keep_interface, which copies
 * the interface description into pool memory. That copy is then passed to select_capture and
 * release_capture, which change its alternate setting in place. free_interface ends its life, with
 * the same tag it was allocated with.
 */
#include "camera_standin.h"

#include <cstring>

namespace camera_standin {

namespace {

DEFINE_KSPROPERTY_TABLE(kConnection){
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_CONNECTION_ALLOCATORFRAMING, TRUE, sizeof(KSPROPERTY),
                           sizeof(KSALLOCATOR_FRAMING), FALSE, nullptr, 0, nullptr, nullptr, 0),
};
DEFINE_KSPROPERTY_TABLE(kDropped){
    DEFINE_KSPROPERTY_ITEM(KSPROPERTY_DROPPEDFRAMES_CURRENT, TRUE, sizeof(KSPROPERTY_DROPPEDFRAMES_CURRENT_S),
                           sizeof(KSPROPERTY_DROPPEDFRAMES_CURRENT_S), FALSE, nullptr, 0, nullptr, nullptr, 0),
};

}  // namespace

const KSPROPERTY_SET kStreamPropertySets[kStreamPropertySetCount] = {
    DEFINE_KSPROPERTY_SET(&KSPROPSETID_Connection, 1, kConnection, 0, nullptr),
    DEFINE_KSPROPERTY_SET(&PROPSETID_VIDCAP_DROPPEDFRAMES, 1, kDropped, 0, nullptr),
};

NTSTATUS write_reg(PVOID context, USHORT reg, USHORT value)
{
    return USBCAMD_ControlVendorCommand(context, 1, value, reg, nullptr, nullptr, FALSE, nullptr, nullptr);
}

NTSTATUS keep_interface(PUSBD_INTERFACE_INFORMATION interface, ULONG pipes, PUSBCAMD_Pipe_Config_Descriptor config,
                        ULONG tag, PUSBD_INTERFACE_INFORMATION *copy)
{
    if (pipes >= 2) {
        config[0] = USBCAMD_Pipe_Config_Descriptor{USBCAMD_VIDEO_STREAM, USBCAMD_DONT_CARE_PIPE};
        config[1] = USBCAMD_Pipe_Config_Descriptor{USBCAMD_VIDEO_STILL_STREAM, USBCAMD_MULTIPLEX_PIPE};
    }
    *copy = static_cast<PUSBD_INTERFACE_INFORMATION>(ExAllocatePoolWithTag(NonPagedPool, interface->Length, tag));
    if (*copy == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    // The copy is Length bytes and not sizeof, because the structure ends in a pipe array of
    // varying size.
    std::memcpy(*copy, interface, interface->Length);
    return STATUS_SUCCESS;
}

VOID free_interface(PUSBD_INTERFACE_INFORMATION *copy, ULONG tag)
{
    // Clearing the pointer afterwards makes a second call harmless.
    if (*copy != nullptr)
        ExFreePoolWithTag(*copy, tag);
    *copy = nullptr;
}

NTSTATUS select_capture(PVOID context, PUSBD_INTERFACE_INFORMATION interface, USHORT bytes_per_line, USHORT lines)
{
    // Starts as a failure so that the loop body runs at least once.
    NTSTATUS s = STATUS_INSUFFICIENT_RESOURCES;
    for (UCHAR alt = 5; alt >= 1 && !NT_SUCCESS(s); --alt) {
        interface->AlternateSetting = alt;
        s = USBCAMD_SelectAlternateInterface(context, interface);
    }
    if (!NT_SUCCESS(s))
        return s;
    const USHORT window[4] = {0, 0, bytes_per_line, lines};
    // Each 16-bit value goes low byte first into a register pair. For 288 lines (0x120), i is 3:
    // 0x20 goes to 0x116 and 0x01 to 0x117.
    for (USHORT i = 0; i < 4; ++i) {
        write_reg(context, static_cast<USHORT>(0x110 + 2 * i), window[i] & 0xFF);
        write_reg(context, static_cast<USHORT>(0x111 + 2 * i), window[i] >> 8);
    }
    return STATUS_SUCCESS;
}

VOID release_capture(PVOID context, PUSBD_INTERFACE_INFORMATION interface)
{
    interface->AlternateSetting = 0;
    USBCAMD_SelectAlternateInterface(context, interface);
}

}  // namespace camera_standin
