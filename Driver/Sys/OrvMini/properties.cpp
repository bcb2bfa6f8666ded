// The device property sets. The decoder records' property tables (custom
// controls, video control, proc amp, analog video decoder, crossbar, TV tuner,
// TV audio) and their handlers are not here yet; until they are, the
// stream-info request hands out no device properties and a property request
// that reaches the driver is refused.
#include "orvmini_core.h"

extern "C" NTSTATUS AdapterDeviceProperty(BOOLEAN, PDEVICE_OBJECT, PDUROVUZO_DEVICE_CONTEXT,
                                          PHW_STREAM_REQUEST_BLOCK Srb)
{
    Srb->ActualBytesTransferred = 0;
    return STATUS_NOT_SUPPORTED;
}
