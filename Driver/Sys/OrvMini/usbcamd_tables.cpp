// The callback tables handed to the camera class library: the version-2
// table bound at initialise-device, and the version-1 table that goes with
// every request passed on (the version-1 forms, no raw-frame routine).
#include "orvmini_core.h"

extern "C" {

const USBCAMD_DEVICE_DATA2 OrvMini_CameraData2 = {
    0,
    CamInitialize,
    CamUnInitialize,
    CamProcessUSBPacketEx,
    CamNewVideoFrameEx,
    CamProcessRawVideoFrameEx,
    CamStartCaptureEx,
    CamStopCaptureEx,
    CamConfigureEx,
    CamSaveState,
    CamSaveState, // restore: the same routine, nothing is kept
    CamAllocateBandwidthEx,
    CamFreeBandwidthEx,
};

const USBCAMD_DEVICE_DATA OrvMini_CameraData1 = {
    0,
    CamInitialize,
    CamUnInitialize,
    CamProcessUSBPacket,
    CamNewVideoFrame,
    nullptr,
    CamStartCapture,
    CamStopCapture,
    CamConfigure,
    CamSaveState,
    CamSaveState,
    CamAllocateBandwidth,
    CamFreeBandwidth,
};

}  // extern "C"
