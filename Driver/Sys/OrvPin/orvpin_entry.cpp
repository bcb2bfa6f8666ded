// The export driver's own entries: it is loaded for its exports and keeps
// nothing, so loading and unloading do nothing.
#include <type_traits>

#include "orvpin_internal.h"

// The exports are what the class library's pin-library table calls.
#define ORVPIN_SAME_TYPE(member, routine)                                                                   \
    static_assert(std::is_same_v<decltype(USBCAMD_PIN_LIBRARY::member), decltype(&routine)>, #routine)
// Each line compares a table member's pointer type with the address of its routine while
// compiling, and leaves no code behind. A changed parameter or return type on either side stops
// the build with the routine's name as the message. A new table entry needs its own line here to
// be covered.
ORVPIN_SAME_TYPE(AdapterOpenStream_AnalogVideo, ORVPIN_AdapterOpenStream_AnalogVideo);
ORVPIN_SAME_TYPE(AdapterCloseStream_AnalogVideo, ORVPIN_AdapterCloseStream_AnalogVideo);
ORVPIN_SAME_TYPE(AnalogVideoReceiveCtrlPacket, ORVPIN_AnalogVideoReceiveCtrlPacket);
ORVPIN_SAME_TYPE(AnalogVideoReceiveDataPacket, ORVPIN_AnalogVideoReceiveDataPacket);
ORVPIN_SAME_TYPE(AdapterOpenStream_VBI, ORVPIN_AdapterOpenStream_VBI);
ORVPIN_SAME_TYPE(AdapterCloseStream_VBI, ORVPIN_AdapterCloseStream_VBI);
ORVPIN_SAME_TYPE(VBIReceiveCtrlPacket, ORVPIN_VBIReceiveCtrlPacket);
ORVPIN_SAME_TYPE(VBIReceiveDataPacket, ORVPIN_VBIReceiveDataPacket);
ORVPIN_SAME_TYPE(VBICaptureRoutine2Embedded, ORVPIN_VBICaptureRoutine2Embedded);
ORVPIN_SAME_TYPE(VBI_UpdateDiscontinuity, ORVPIN_VBI_UpdateDiscontinuity);
ORVPIN_SAME_TYPE(VBI_Encode, ORVPIN_VBI_Encode);
// Only types are compared: this routine and the next two share one signature, so mixing them up
// would still compile.
ORVPIN_SAME_TYPE(VBI_RV_IsRawAny, ORVPIN_VBI_RV_IsRawAny);
ORVPIN_SAME_TYPE(VBI_RV_IsRawNormal, ORVPIN_VBI_RV_IsRawNormal);
ORVPIN_SAME_TYPE(VBI_RV_IsRawEmbedded, ORVPIN_VBI_RV_IsRawEmbedded);
ORVPIN_SAME_TYPE(VBI_RV_GetBuffer, ORVPIN_VBI_RV_GetBuffer);
ORVPIN_SAME_TYPE(VBI_RV_CancelVBIBuffer, ORVPIN_VBI_RV_CancelVBIBuffer);
ORVPIN_SAME_TYPE(VBI_RV_DeQCompleteReadRequestVBI, ORVPIN_VBI_RV_DeQCompleteReadRequestVBI);
ORVPIN_SAME_TYPE(VBI_RV_Flush, ORVPIN_VBI_RV_Flush);
ORVPIN_SAME_TYPE(VBI_RV_CompleteBuffer, ORVPIN_VBI_RV_CompleteBuffer);
ORVPIN_SAME_TYPE(VBI_RV_GetNumSRB, ORVPIN_VBI_RV_GetNumSRB);

// Success is required for the driver to stay loaded; no dispatch routines are set, as requests
// reach the library through its exports.
extern "C" ORV_EXPORT NTSTATUS DriverEntry(PDRIVER_OBJECT, PUNICODE_STRING) { return STATUS_SUCCESS; }

// Success lets the system unload the image, with nothing to release first.
extern "C" ORV_EXPORT NTSTATUS DllUnload(VOID) { return STATUS_SUCCESS; }
