/* The stream class as its minidrivers see it: request blocks, the port
 * configuration, the initialisation data, the stream information the
 * minidriver describes its pins with, stream objects, the device and stream
 * notifications, filter registration, timers and the master clock.
 *
 * Programs reach the minidriver through device handles: a filter handle
 * (the device interface) carries device properties and the pin property set,
 * a pin handle (created relative to the filter) carries stream properties,
 * reads and writes. platform/README.md describes the translation. */
#ifndef ORV_KS_STRMINI_H
#define ORV_KS_STRMINI_H

#include "kernel/wdm.h"
#include "ks/ks.h"

ORV_C_BEGIN

#define KSAPI ORV_EXTERN_C ORV_EXPORT

typedef enum _SRB_COMMAND {
    SRB_READ_DATA = 0,
    SRB_WRITE_DATA,
    SRB_GET_STREAM_STATE,
    SRB_SET_STREAM_STATE,
    SRB_SET_STREAM_PROPERTY,
    SRB_GET_STREAM_PROPERTY,
    SRB_OPEN_MASTER_CLOCK,
    SRB_INDICATE_MASTER_CLOCK,
    SRB_UNKNOWN_STREAM_COMMAND,
    SRB_SET_STREAM_RATE,
    SRB_PROPOSE_DATA_FORMAT,
    SRB_CLOSE_MASTER_CLOCK,
    SRB_PROPOSE_STREAM_RATE,
    SRB_SET_DATA_FORMAT,
    SRB_GET_DATA_FORMAT,
    SRB_BEGIN_FLUSH,
    SRB_END_FLUSH,

    SRB_GET_STREAM_INFO = 0x100,
    SRB_OPEN_STREAM,
    SRB_CLOSE_STREAM,
    SRB_OPEN_DEVICE_INSTANCE,
    SRB_CLOSE_DEVICE_INSTANCE,
    SRB_GET_DEVICE_PROPERTY,
    SRB_SET_DEVICE_PROPERTY,
    SRB_INITIALIZE_DEVICE,
    SRB_CHANGE_POWER_STATE,
    SRB_UNINITIALIZE_DEVICE,
    SRB_UNKNOWN_DEVICE_COMMAND,
    SRB_PAGING_OUT_DRIVER,
    SRB_GET_DATA_INTERSECTION,
    SRB_INITIALIZATION_COMPLETE,
    SRB_SURPRISE_REMOVAL,
    SRB_DEVICE_METHOD,
    SRB_STREAM_METHOD,
    SRB_NOTIFY_IDLE_STATE
} SRB_COMMAND;

struct _HW_STREAM_OBJECT;
struct _KSSTREAM_HEADER;
struct _HW_STREAM_DESCRIPTOR;
struct _STREAM_PROPERTY_DESCRIPTOR;
union _KSDATAFORMAT;
struct _STREAM_DATA_INTERSECT_INFO;
struct _STREAM_TIME_REFERENCE;
struct _KSSCATTER_GATHER;

typedef struct _PORT_CONFIGURATION_INFORMATION {
    ULONG SizeOfThisPacket;
    PVOID HwDeviceExtension;
    PDEVICE_OBJECT ClassDeviceObject;     /* the adapter's device object */
    PDEVICE_OBJECT PhysicalDeviceObject;  /* the device the adapter attached to */
    ULONG SystemIoBusNumber;
    ULONG AdapterInterfaceType;
    ULONG BusInterruptLevel;
    ULONG BusInterruptVector;
    ULONG InterruptMode;
    ULONG DmaChannel;
    ULONG NumberOfAccessRanges;
    PVOID AccessRanges;
    ULONG StreamDescriptorSize;
    PIRP Irp;
    PVOID Interrupt;
    PVOID DmaAdapterObject;
    PDEVICE_OBJECT RealPhysicalDeviceObject;  /* the physical device object at the bottom */
    ULONG Reserved[1];
} PORT_CONFIGURATION_INFORMATION, *PPORT_CONFIGURATION_INFORMATION;

typedef struct _HW_STREAM_REQUEST_BLOCK {
    ULONG SizeOfThisPacket;
    SRB_COMMAND Command;
    NTSTATUS Status;
    struct _HW_STREAM_OBJECT *StreamObject;
    PVOID HwDeviceExtension;
    PVOID SRBExtension;
    union {
        struct _KSSTREAM_HEADER *DataBufferArray;
        struct _HW_STREAM_DESCRIPTOR *StreamBuffer;
        KSSTATE StreamState;
        struct _STREAM_TIME_REFERENCE *TimeReference;
        struct _STREAM_PROPERTY_DESCRIPTOR *PropertyInfo;
        union _KSDATAFORMAT *OpenFormat;
        struct _PORT_CONFIGURATION_INFORMATION *ConfigInfo;
        HANDLE MasterClockHandle;
        DEVICE_POWER_STATE DeviceState;
        struct _STREAM_DATA_INTERSECT_INFO *IntersectInfo;
        PVOID MethodInfo;
        LONG FilterTypeIndex;
        BOOLEAN Idle;
    } CommandData;
    ULONG NumberOfBuffers;
    ULONG TimeoutCounter;
    ULONG TimeoutOriginal;
    struct _HW_STREAM_REQUEST_BLOCK *NextSRB;
    PIRP Irp;
    ULONG Flags;
    PVOID HwInstanceExtension;
    union {
        ULONG NumberOfBytesToTransfer;
        ULONG ActualBytesTransferred;
    };
    struct _KSSCATTER_GATHER *ScatterGatherBuffer;
    ULONG NumberOfPhysicalPages;
    ULONG NumberOfScatterGatherElements;
    ULONG Reserved[1];
} HW_STREAM_REQUEST_BLOCK, *PHW_STREAM_REQUEST_BLOCK;

typedef VOID (*PHW_RECEIVE_DEVICE_SRB)(PHW_STREAM_REQUEST_BLOCK SRB);
typedef VOID (*PHW_CANCEL_SRB)(PHW_STREAM_REQUEST_BLOCK SRB);
typedef VOID (*PHW_REQUEST_TIMEOUT_HANDLER)(PHW_STREAM_REQUEST_BLOCK SRB);
typedef BOOLEAN (*PHW_INTERRUPT)(PVOID DeviceExtension);

typedef struct _HW_INITIALIZATION_DATA {
    ULONG HwInitializationDataSize;
    PHW_INTERRUPT HwInterrupt;
    PHW_RECEIVE_DEVICE_SRB HwReceivePacket;
    PHW_CANCEL_SRB HwCancelPacket;
    PHW_REQUEST_TIMEOUT_HANDLER HwRequestTimeoutHandler;
    ULONG DeviceExtensionSize;
    ULONG PerRequestExtensionSize;
    ULONG PerStreamExtensionSize;
    ULONG FilterInstanceExtensionSize;
    BOOLEAN BusMasterDMA;
    BOOLEAN Dma24BitAddresses;
    ULONG BufferAlignment;
    BOOLEAN TurnOffSynchronization;
    ULONG DmaBufferSize;
    ULONG NumNameExtensions;
    PWCHAR *NameExtensionArray;
    ULONG Reserved[2];
} HW_INITIALIZATION_DATA, *PHW_INITIALIZATION_DATA;

typedef enum _STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE {
    ReadyForNextDeviceRequest,
    DeviceRequestComplete,
    SignalMultipleDeviceEvents,
    SignalDeviceEvent,
    DeleteDeviceEvent,
    SignalMultipleDeviceInstanceEvents
} STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE;

/* Registers the minidriver: its driver object then serves adapters. Argument1
 * is the driver object, Argument2 the registry path. */
KSAPI NTSTATUS StreamClassRegisterAdapter(PVOID Argument1, PVOID Argument2, PHW_INITIALIZATION_DATA HwInitializationData);
/* DeviceRequestComplete takes the request block as its third argument and
 * completes it (completing one twice stops the system). */
KSAPI VOID StreamClassDeviceNotification(STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE NotificationType,
                                         PVOID HwDeviceExtension, ...);

/* ---- stream information (SRB_GET_STREAM_INFO) ---- */
typedef VOID (*PHW_EVENT_ROUTINE)(PVOID EventDescriptor);

typedef struct _HW_STREAM_HEADER {
    ULONG NumberOfStreams;
    ULONG SizeOfHwStreamInformation;  /* sizeof(HW_STREAM_INFORMATION) */
    ULONG NumDevPropArrayEntries;
    PKSPROPERTY_SET DevicePropertiesArray;
    ULONG NumDevEventArrayEntries;
    PKSEVENT_SET DeviceEventsArray;
    PKSTOPOLOGY Topology;
    PHW_EVENT_ROUTINE DeviceEventRoutine;
    LONG NumDevMethodArrayEntries;
    PKSMETHOD_SET DeviceMethodsArray;
} HW_STREAM_HEADER, *PHW_STREAM_HEADER;

typedef struct _HW_STREAM_INFORMATION {
    ULONG NumberOfPossibleInstances;
    KSPIN_DATAFLOW DataFlow;
    BOOLEAN DataAccessible;
    ULONG NumberOfFormatArrayEntries;
    PKSDATAFORMAT *StreamFormatsArray;  /* data ranges, each FormatSize bytes long */
    PVOID ClassReserved[4];
    ULONG NumStreamPropArrayEntries;
    PKSPROPERTY_SET StreamPropertiesArray;
    ULONG NumStreamEventArrayEntries;
    PKSEVENT_SET StreamEventsArray;
    GUID *Category;
    GUID *Name;
    ULONG MediumsCount;
    const KSPIN_MEDIUM *Mediums;
    BOOLEAN BridgeStream;
    ULONG Reserved[2];
} HW_STREAM_INFORMATION, *PHW_STREAM_INFORMATION;

/* The header, then NumberOfStreams entries of stream information. The buffer
 * has PORT_CONFIGURATION_INFORMATION.StreamDescriptorSize bytes, as the
 * minidriver set it during SRB_INITIALIZE_DEVICE. */
typedef struct _HW_STREAM_DESCRIPTOR {
    HW_STREAM_HEADER StreamHeader;
    HW_STREAM_INFORMATION StreamInfo;
} HW_STREAM_DESCRIPTOR, *PHW_STREAM_DESCRIPTOR;

/* ---- properties and data intersection ---- */
typedef struct _STREAM_PROPERTY_DESCRIPTOR {
    PKSPROPERTY Property;      /* the request, PropertyInputSize bytes */
    ULONG PropertySetID;       /* index of the set in the minidriver's table */
    PVOID PropertyInfo;        /* the data, PropertyOutputSize bytes */
    ULONG PropertyInputSize;
    ULONG PropertyOutputSize;
} STREAM_PROPERTY_DESCRIPTOR, *PSTREAM_PROPERTY_DESCRIPTOR;

typedef struct _STREAM_DATA_INTERSECT_INFO {
    ULONG StreamNumber;
    PKSDATARANGE DataRange;     /* the caller's range */
    PVOID DataFormatBuffer;     /* where the format goes */
    ULONG SizeOfDataFormatBuffer;
} STREAM_DATA_INTERSECT_INFO, *PSTREAM_DATA_INTERSECT_INFO;

/* ---- clocks ---- */
typedef enum { TIME_GET_STREAM_TIME, TIME_READ_ONBOARD_CLOCK, TIME_SET_ONBOARD_CLOCK } TIME_FUNCTION;

typedef struct _HW_TIME_CONTEXT {
    PVOID HwDeviceExtension;
    struct _HW_STREAM_OBJECT *HwStreamObject;
    TIME_FUNCTION Function;
    ULONGLONG Time;        /* 100 ns */
    ULONGLONG SystemTime;  /* 100 ns, the one clock */
} HW_TIME_CONTEXT, *PHW_TIME_CONTEXT;

typedef VOID (*PHW_CLOCK_FUNCTION)(PHW_TIME_CONTEXT HwTimeContext);
typedef struct _HW_CLOCK_OBJECT {
    PHW_CLOCK_FUNCTION HwClockFunction;
    ULONG ClockSupportFlags;
    ULONG Reserved[2];
} HW_CLOCK_OBJECT, *PHW_CLOCK_OBJECT;
#define CLOCK_SUPPORT_CAN_SET_ONBOARD_CLOCK 0x1
#define CLOCK_SUPPORT_CAN_READ_ONBOARD_CLOCK 0x2
#define CLOCK_SUPPORT_CAN_RETURN_STREAM_TIME 0x4

/* ---- stream objects ---- */
typedef VOID (*PHW_RECEIVE_STREAM_DATA_SRB)(PHW_STREAM_REQUEST_BLOCK SRB);
typedef VOID (*PHW_RECEIVE_STREAM_CONTROL_SRB)(PHW_STREAM_REQUEST_BLOCK SRB);
typedef NTSTATUS (*PHW_STREAM_EVENT_ROUTINE)(PVOID EventDescriptor);

/* What SRB_OPEN_STREAM hands the minidriver (zeroed but for the class's
 * fields); the minidriver fills in its routines before completing the open. */
typedef struct _HW_STREAM_OBJECT {
    ULONG SizeOfThisPacket;
    ULONG StreamNumber;
    PVOID HwStreamExtension;  /* PerStreamExtensionSize bytes, zeroed, 16-byte aligned */
    PHW_RECEIVE_STREAM_DATA_SRB ReceiveDataPacket;
    PHW_RECEIVE_STREAM_CONTROL_SRB ReceiveControlPacket;
    HW_CLOCK_OBJECT HwClockObject;
    BOOLEAN Dma;
    BOOLEAN Pio;
    PVOID HwDeviceExtension;
    ULONG StreamHeaderMediaSpecific;  /* bytes of the extended header behind each stream header */
    ULONG StreamHeaderWorkspace;
    BOOLEAN Allocator;
    PHW_STREAM_EVENT_ROUTINE HwEventRoutine;
    ULONG Reserved[2];
} HW_STREAM_OBJECT, *PHW_STREAM_OBJECT;

/* Flags of a request block. */
#define SRB_HW_FLAGS_DATA_TRANSFER  0x00000001
#define SRB_HW_FLAGS_STREAM_REQUEST 0x00000002

typedef enum _STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE {
    ReadyForNextStreamDataRequest,
    ReadyForNextStreamControlRequest,
    HardwareStarved,
    StreamRequestComplete,
    SignalMultipleStreamEvents,
    SignalStreamEvent,
    DeleteStreamEvent,
    StreamNotificationMaximum
} STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE;

/* StreamRequestComplete takes the request block as its third argument and
 * completes it; a read's stream header (DataUsed, OptionsFlags, times) and its
 * extended header go back to the program. Completing twice stops the system.
 * The other notifications are accepted and have no effect. */
KSAPI VOID StreamClassStreamNotification(STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE NotificationType,
                                         PHW_STREAM_OBJECT StreamObject, ...);

/* The minidriver's streams offer other formats now: the class sends
 * SRB_GET_STREAM_INFO again (StreamDescriptorSize bytes, 0 for the size of
 * the first one; from inside a device request on the same thread too) and
 * answers the pins' data ranges from the lists it gets. The streams stay as
 * first described; a different number of streams is not taken. */
KSAPI VOID StreamClassReenumerateStreams(PVOID HwDeviceExtension, ULONG StreamDescriptorSize);

/* ---- timers and the master clock ---- */
typedef VOID (*PHW_TIMER_ROUTINE)(PVOID Context);
/* Calls TimerRoutine(Context) once after NumberOfMicroseconds on the one
 * clock (at DISPATCH_LEVEL). One timer per stream (or per device when
 * StreamObject is NULL): scheduling again replaces it, 0 microseconds cancels. */
KSAPI VOID StreamClassScheduleTimer(PHW_STREAM_OBJECT StreamObject, PVOID HwDeviceExtension,
                                    ULONG NumberOfMicroseconds, PHW_TIMER_ROUTINE TimerRoutine, PVOID Context);

/* The master clock is the one clock: a stream that was given a clock handle
 * (SRB_INDICATE_MASTER_CLOCK, from KSPROPERTY_STREAM_MASTERCLOCK on its pin)
 * reads the stream time, 100 ns since the pin last went to run (0 before). */
typedef VOID (*PHW_QUERY_CLOCK_ROUTINE)(PHW_TIME_CONTEXT TimeContext);
KSAPI VOID StreamClassQueryMasterClock(HANDLE MasterClockHandle, TIME_FUNCTION TimeFunction,
                                       PHW_TIME_CONTEXT TimeContext, PHW_QUERY_CLOCK_ROUTINE ClockCallbackRoutine);
/* Fills TimeContext->Time (the function asked for) and SystemTime. HwStreamObject
 * of the context names the asking stream. */
KSAPI VOID StreamClassQueryMasterClockSync(HANDLE MasterClockHandle, PHW_TIME_CONTEXT TimeContext);

/* ---- filters without pins ---- */
/* Registers a filter of the category on the device: the device interface of
 * the category is registered and enabled (reference "GLOBAL"; opening it
 * gives a filter handle on the same device) and the pins (direction TRUE for
 * output, a medium each, an optional category each) are recorded. */
KSAPI NTSTATUS StreamClassRegisterFilterWithNoKSPins(PDEVICE_OBJECT DeviceObject, const GUID *InterfaceClassGUID,
                                                     ULONG PinCount, BOOL *PinDirection, KSPIN_MEDIUM *MediumList,
                                                     GUID *CategoryList);

/* ---- test hooks ---- */
#define KS_TEST_MAX_FILTER_PINS 16
typedef struct _KS_TEST_FILTER_REGISTRATION {
    GUID Category;
    ULONG PinCount;
    BOOL Output[KS_TEST_MAX_FILTER_PINS];
    KSPIN_MEDIUM Medium[KS_TEST_MAX_FILTER_PINS];
    BOOLEAN HasPinCategories;
    GUID PinCategory[KS_TEST_MAX_FILTER_PINS];
} KS_TEST_FILTER_REGISTRATION, *PKS_TEST_FILTER_REGISTRATION;

/* The registrations made on the physical device object, in order. Returns
 * how many there are; copies up to Count of them. */
KSAPI ULONG StreamClassTestFilterRegistrations(PDEVICE_OBJECT PhysicalDeviceObject,
                                               PKS_TEST_FILTER_REGISTRATION Records, ULONG Count);
/* Forgets the registrations of the device (or of every device when NULL). */
KSAPI VOID StreamClassTestClearFilterRegistrations(PDEVICE_OBJECT PhysicalDeviceObject);

ORV_C_END

#endif
