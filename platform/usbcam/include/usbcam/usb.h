/* USB records as the camera class library and its callers use them: the
 * standard descriptors (exact wire layout), the set-up packet, and the
 * interface and pipe information of a selected alternate setting. */
#ifndef ORV_USBCAM_USB_H
#define ORV_USBCAM_USB_H

#include "kernel/wdm.h"

/* Gives the byte-exact records that come from a USB device and the roomier records built from them
   for a selected alternate setting. The packed descriptors and set-up packet mirror the wire, so a
   raw transfer buffer can be read through them. The interface record ends in a run of pipe records
   and is sized by macro, while isochronous packets carry an offset, a length and a signed status
   tested by the two status macros. */
ORV_C_BEGIN

#define USB_DEVICE_DESCRIPTOR_TYPE        0x01
#define USB_CONFIGURATION_DESCRIPTOR_TYPE 0x02
#define USB_STRING_DESCRIPTOR_TYPE        0x03
#define USB_INTERFACE_DESCRIPTOR_TYPE     0x04
#define USB_ENDPOINT_DESCRIPTOR_TYPE      0x05

#define USB_ENDPOINT_DIRECTION_MASK 0x80
#define USB_ENDPOINT_TYPE_MASK        0x03
#define USB_ENDPOINT_TYPE_CONTROL     0x00
#define USB_ENDPOINT_TYPE_ISOCHRONOUS 0x01
#define USB_ENDPOINT_TYPE_BULK        0x02
#define USB_ENDPOINT_TYPE_INTERRUPT   0x03

/* Standard requests. */
#define USB_REQUEST_GET_STATUS     0x00
#define USB_REQUEST_GET_DESCRIPTOR 0x06
#define USB_REQUEST_GET_CONFIGURATION 0x08
#define USB_REQUEST_SET_CONFIGURATION 0x09
#define USB_REQUEST_GET_INTERFACE  0x0A
#define USB_REQUEST_SET_INTERFACE  0x0B

/* bmRequestType bits. */
#define BMREQUEST_HOST_TO_DEVICE 0x00
#define BMREQUEST_DEVICE_TO_HOST 0x80
#define BMREQUEST_STANDARD       0x00
#define BMREQUEST_CLASS          0x20
#define BMREQUEST_VENDOR         0x40
#define BMREQUEST_TO_DEVICE      0x00
#define BMREQUEST_TO_INTERFACE   0x01
#define BMREQUEST_TO_ENDPOINT    0x02

#pragma pack(push, 1)
typedef struct _USB_DEVICE_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    USHORT bcdUSB;
    UCHAR bDeviceClass;
    UCHAR bDeviceSubClass;
    UCHAR bDeviceProtocol;
    UCHAR bMaxPacketSize0;
    USHORT idVendor;
    USHORT idProduct;
    USHORT bcdDevice;
    UCHAR iManufacturer;
    UCHAR iProduct;
    UCHAR iSerialNumber;
    UCHAR bNumConfigurations;
} USB_DEVICE_DESCRIPTOR, *PUSB_DEVICE_DESCRIPTOR;

/* A configuration is read as one block: this header, then interface and endpoint descriptors back
   to back. Step through it by each bLength, since class-specific descriptors may lie in between. */
typedef struct _USB_CONFIGURATION_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    /* Counts this header and everything after it, so a first read of 9 bytes is enough to learn
       how large the full read must be. */
    USHORT wTotalLength;
    UCHAR bNumInterfaces;
    UCHAR bConfigurationValue;
    UCHAR iConfiguration;
    UCHAR bmAttributes;
    UCHAR MaxPower;
} USB_CONFIGURATION_DESCRIPTOR, *PUSB_CONFIGURATION_DESCRIPTOR;

typedef struct _USB_INTERFACE_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    UCHAR bInterfaceNumber;
    /* Settings of one interface share bInterfaceNumber and differ here; the endpoints that follow
       belong to this setting alone. */
    UCHAR bAlternateSetting;
    UCHAR bNumEndpoints;
    UCHAR bInterfaceClass;
    UCHAR bInterfaceSubClass;
    UCHAR bInterfaceProtocol;
    UCHAR iInterface;
} USB_INTERFACE_DESCRIPTOR, *PUSB_INTERFACE_DESCRIPTOR;

typedef struct _USB_ENDPOINT_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    UCHAR bEndpointAddress;
    UCHAR bmAttributes;
    /* Mask before use: 0x1400 has size 1024 and 2 extra transactions, so 1024 * 3 = 3072 bytes per
       microframe. */
    USHORT wMaxPacketSize;  /* bits 0-10 size, bits 11-12 extra transactions per microframe */
    UCHAR bInterval;
} USB_ENDPOINT_DESCRIPTOR, *PUSB_ENDPOINT_DESCRIPTOR;

typedef struct _USB_DEFAULT_PIPE_SETUP_PACKET {
    /* Direction, type and recipient ORed together: a vendor read from the device is 0x80 | 0x40 |
       0x00 = 0xC0. */
    UCHAR bmRequestType;
    UCHAR bRequest;
    USHORT wValue;
    USHORT wIndex;
    USHORT wLength;
} USB_DEFAULT_PIPE_SETUP_PACKET, *PUSB_DEFAULT_PIPE_SETUP_PACKET;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(USB_DEVICE_DESCRIPTOR) == 18, "device descriptor layout");
/* Without the packing, 2-byte alignment would pad this record to 10 bytes and the endpoint record
   to 8, shifting whatever is read after them. */
static_assert(sizeof(USB_CONFIGURATION_DESCRIPTOR) == 9, "configuration descriptor layout");
static_assert(sizeof(USB_INTERFACE_DESCRIPTOR) == 9, "interface descriptor layout");
static_assert(sizeof(USB_ENDPOINT_DESCRIPTOR) == 7, "endpoint descriptor layout");
static_assert(sizeof(USB_DEFAULT_PIPE_SETUP_PACKET) == 8, "set-up packet layout");
#endif

/* The values equal the low two bits of an endpoint's bmAttributes, so the masked attribute
   converts directly: 0x05 & 0x03 = 1, isochronous. */
typedef enum _USBD_PIPE_TYPE {
    UsbdPipeTypeControl = 0,
    UsbdPipeTypeIsochronous = 1,
    UsbdPipeTypeBulk = 2,
    UsbdPipeTypeInterrupt = 3
} USBD_PIPE_TYPE;

typedef PVOID USBD_PIPE_HANDLE;
typedef PVOID USBD_INTERFACE_HANDLE;

typedef struct _USBD_PIPE_INFORMATION {
    USHORT MaximumPacketSize;  /* bytes per (micro)frame, high-bandwidth transactions included */
    UCHAR EndpointAddress;
    UCHAR Interval;
    USBD_PIPE_TYPE PipeType;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG MaximumTransferSize;
    ULONG PipeFlags;
} USBD_PIPE_INFORMATION, *PUSBD_PIPE_INFORMATION;

typedef struct _USBD_INTERFACE_INFORMATION {
    USHORT Length;  /* bytes of the whole record with its pipes */
    UCHAR InterfaceNumber;
    UCHAR AlternateSetting;
    UCHAR Class;
    UCHAR SubClass;
    UCHAR Protocol;
    UCHAR Reserved;
    USBD_INTERFACE_HANDLE InterfaceHandle;
    ULONG NumberOfPipes;
    /* The first element of a variable-length tail: entries past index 0 exist only if the record
       was allocated for them. */
    USBD_PIPE_INFORMATION Pipes[1];
} USBD_INTERFACE_INFORMATION, *PUSBD_INTERFACE_INFORMATION;

/* One pipe is already inside the record, so its size is taken off again. With 8-byte pointers and
   4-byte ULONGs, three pipes need 48 + 3 * 24 - 24 = 96 bytes; zero pipes give 24, which leaves no
   room for Pipes[0]. */
#define GET_USBD_INTERFACE_SIZE(numEndpoints) \
    ((USHORT)(sizeof(USBD_INTERFACE_INFORMATION) + sizeof(USBD_PIPE_INFORMATION) * (numEndpoints) - \
              sizeof(USBD_PIPE_INFORMATION)))

/* One packet of an isochronous transfer. */
typedef struct _USBD_ISO_PACKET_DESCRIPTOR {
    /* In bytes from the start of the transfer buffer. Short packets leave gaps, so find data by
       Offset, not by adding up lengths. */
    ULONG Offset;
    ULONG Length;
    LONG Status;  /* USBD status */
} USBD_ISO_PACKET_DESCRIPTOR, *PUSBD_ISO_PACKET_DESCRIPTOR;

/* USBD status of a packet or transfer. */
typedef LONG USBD_STATUS;
/* Tests the sign bit, so codes from 0x80000000 to 0xBFFFFFFF are neither success here nor an error
   in USBD_ERROR. */
#define USBD_SUCCESS(s) ((LONG)(s) >= 0)
#define USBD_ERROR(s) ((ULONG)(s) >= 0xC0000000UL)
#define USBD_STATUS_SUCCESS                ((USBD_STATUS)0x00000000L)
#define USBD_STATUS_CRC                    ((USBD_STATUS)0xC0000001L)
#define USBD_STATUS_BTSTUFF                ((USBD_STATUS)0xC0000002L)
#define USBD_STATUS_DATA_TOGGLE_MISMATCH   ((USBD_STATUS)0xC0000003L)
#define USBD_STATUS_STALL_PID              ((USBD_STATUS)0xC0000004L)
#define USBD_STATUS_DEV_NOT_RESPONDING     ((USBD_STATUS)0xC0000005L)
#define USBD_STATUS_PID_CHECK_FAILURE      ((USBD_STATUS)0xC0000006L)
#define USBD_STATUS_UNEXPECTED_PID         ((USBD_STATUS)0xC0000007L)
#define USBD_STATUS_DATA_OVERRUN           ((USBD_STATUS)0xC0000008L)
#define USBD_STATUS_DATA_UNDERRUN          ((USBD_STATUS)0xC0000009L)
#define USBD_STATUS_BUFFER_OVERRUN         ((USBD_STATUS)0xC000000CL)
#define USBD_STATUS_BUFFER_UNDERRUN        ((USBD_STATUS)0xC000000DL)
#define USBD_STATUS_NOT_ACCESSED           ((USBD_STATUS)0xC000000FL)
#define USBD_STATUS_FIFO                   ((USBD_STATUS)0xC0000010L)
#define USBD_STATUS_XACT_ERROR             ((USBD_STATUS)0xC0000011L)
#define USBD_STATUS_BABBLE_DETECTED        ((USBD_STATUS)0xC0000012L)
#define USBD_STATUS_ISO_NOT_ACCESSED_BY_HW ((USBD_STATUS)0xC0020000L)

/* Full speed has 1 ms frames, high speed 125 us microframes, so the same packet count spans eight
   times less time at high speed. */
typedef enum _USB_DEVICE_SPEED { UsbLowSpeed = 0, UsbFullSpeed = 1, UsbHighSpeed = 2 } USB_DEVICE_SPEED;

ORV_C_END

#endif
