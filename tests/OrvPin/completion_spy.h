// Watches stream requests being completed: this program's definition of the
// stream class's notification stands in front of the stream class's own (the
// drivers' calls reach it first) and forwards every call. For each request
// completed on a watched device it records the status, the interrupt level
// and whether the read list of the request's stream was locked just then.
#pragma once

#include <vector>

#include "usbcam/records.h"

namespace pin_test {

struct Completion {
    PHW_STREAM_REQUEST_BLOCK srb;
    ULONG stream;
    NTSTATUS status;
    KIRQL irql;
    bool list_locked;
};

// Records completions of the device's streams from now on (one device at a time).
void spy_watch(PUSBCAMD_DEVICE_EXTENSION device);
// What was recorded since, and forgets it.
std::vector<Completion> spy_take();

}  // namespace pin_test
