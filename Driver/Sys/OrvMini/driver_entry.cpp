// The driver's entry: registration with the camera class library, with the
// device context's size, the 12-byte frame context and the request routine.
#include "orvmini_core.h"

extern "C" ORV_EXPORT NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath)
{
    return static_cast<NTSTATUS>(USBCAMD_DriverEntry(DriverObject, RegistryPath, sizeof(DUROVUZO_DEVICE_CONTEXT), 12,
                                                     AdapterReceivePacket));
}
