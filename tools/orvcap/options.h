// orvcap's command line: what a capture is asked to do, every option with
// its default, and the names of the video standards.
#pragma once

#include <string>

#include "ks/ksmedia.h"
#include "ks/standards.h"

namespace orvcap {

extern const char *const kProgram;

// A video standard as the analog video decoder property set names it.
struct Standard {
    ULONG bit;  // KS_AnalogVideo_ bit
    const char *name;
    unsigned lines;  // 525 or 625
};

// The standard of a KS_AnalogVideo_ bit; nullptr when it is none of them.
const Standard *standard_of(ULONG bit);
// Every standard name among `bits`, separated by `separator`.
std::string standard_names(ULONG bits, const char *separator);

struct Options {
    unsigned long frames = 50;
    std::string format = "YUY2";  // I420, YUY2, UYVY or RGB24
    // Not given (size_given false): 720x576 from 625-line cameras, 720x480
    // from 525-line ones (main.cpp's size_from_cameras; parse takes 480 rows
    // for a 525-line standard named, the cameras of the program's own device).
    LONG width = 720;
    LONG height = 576;
    bool size_given = false;
    std::string output;           // empty: capture.y4m (capture.rgb for RGB24); "-": standard output
    std::string device;           // empty: the first capture device
    std::string vbi;              // empty: no VBI capture; else the VBI pin's file
    long input = -1;              // crossbar input; -1: the one the device has selected
    const Standard *standard = nullptr;  // nullptr: the device's where it has the camera's line count, else the camera's
    bool list = false;
    bool host = false;            // through the device host (also ORV_DEVICE_MODE=host)
    bool help = false;

    // The output as the capture writes it (the default named).
    std::string output_name() const;
    // The standard the device starts with: the one asked for, else the one
    // the height suggests.
    const Standard &initial_standard() const;
};

enum class Parsed {
    Run,   // capture (or list) with the options
    Help,  // usage was printed on standard output: exit 0
    Bad,   // a message and the usage were printed on standard error: exit 2
};

// Options may be given in any order; a later one replaces an earlier one.
Parsed parse(int argc, char **argv, Options *options);

}  // namespace orvcap
