// The analog-video-in pin: its control requests through the pin frame, and
// its data requests, which only the caller's own routine serves.
#include "orvpin_internal.h"

using namespace orvpin;

extern "C" VOID ORVPIN_AnalogVideoReceiveCtrlPacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    ORVPIN_ReceiveCtrlPacket(Srb, FALSE);
}

extern "C" VOID ORVPIN_AnalogVideoReceiveDataPacket(PHW_STREAM_REQUEST_BLOCK Srb)
{
    if (ORVPIN_InnerRoutineCompleted(channel_of(Srb)->InnerDataRoutine, Srb))
        return;
    Srb->Status = STATUS_NOT_IMPLEMENTED;  // reads and writes alike
    ORVPIN_CompleteStreamSRB(Srb);
}
