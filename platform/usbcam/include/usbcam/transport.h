/* The transport under the camera class library: how it reaches a USB device.
 *
 * The bus hands the record out through a query-interface request to the
 * device's physical device object (GUID_ORV_USB_TRANSPORT). The simulated
 * device in sim/ is the default transport; another (libusb) can fill the same
 * record without touching the drivers. Records grow at the end: callers check
 * Header.Size before using later members. */
#ifndef ORV_USBCAM_TRANSPORT_H
#define ORV_USBCAM_TRANSPORT_H

#include <stddef.h>

#include "usbcam/usb.h"

ORV_C_BEGIN

/* {3C7F5A10-8E1B-4B8E-9B5E-2D0C6F3A7E01} */
#define ORV_USB_TRANSPORT_GUID_INIT \
    {0x3C7F5A10, 0x8E1B, 0x4B8E, {0x9B, 0x5E, 0x2D, 0x0C, 0x6F, 0x3A, 0x7E, 0x01}}
#define USB_TRANSPORT_VERSION 2

typedef struct _USB_TRANSPORT_INTERFACE {
    INTERFACE Header;  /* Size, Version, Context, reference and dereference */
    /* UsbFullSpeed or UsbHighSpeed. */
    ULONG (*GetSpeed)(PVOID Context);
    /* A control transfer on the default pipe, synchronous. The direction is
     * bit 7 of bmRequestType; *Length is the data stage length in and the
     * bytes transferred out (Length may be NULL without a data stage).
     * A stall gives STATUS_UNSUCCESSFUL, a device that is gone
     * STATUS_DEVICE_NOT_CONNECTED. Standard requests (descriptors) included. */
    NTSTATUS (*ControlTransfer)(PVOID Context, const USB_DEFAULT_PIPE_SETUP_PACKET *Setup, PVOID Buffer,
                                PULONG Length);
    /* Selects an alternate setting of an interface; STATUS_INSUFFICIENT_RESOURCES
     * when the bus cannot give its isochronous bandwidth, STATUS_INVALID_PARAMETER
     * for a setting the device does not have. */
    NTSTATUS (*SelectInterface)(PVOID Context, UCHAR InterfaceNumber, UCHAR AlternateSetting);
    /* ---- version 2 ---- */
    /* The next PacketCount (micro)frames of an isochronous IN endpoint of the
     * selected alternate setting, one packet each (a zero-length packet when
     * the device sent nothing). The caller sets Packets[i].Offset; packet i
     * receives at most the endpoint's bytes per (micro)frame at Buffer +
     * Offset, within BufferLength; the transport sets each Length and Status.
     * STATUS_INVALID_DEVICE_STATE when the endpoint has no bandwidth (setting
     * 0), STATUS_DEVICE_NOT_CONNECTED when the device is gone; the packets are
     * then untouched. */
    NTSTATUS (*IsochronousIn)(PVOID Context, UCHAR EndpointAddress, ULONG PacketCount,
                              PUSBD_ISO_PACKET_DESCRIPTOR Packets, PVOID Buffer, ULONG BufferLength);
} USB_TRANSPORT_INTERFACE, *PUSB_TRANSPORT_INTERFACE;

/* The size of a version-1 record (control transfers and alternate settings only). */
#define USB_TRANSPORT_INTERFACE_V1_SIZE (offsetof(USB_TRANSPORT_INTERFACE, IsochronousIn))

ORV_C_END

#endif
