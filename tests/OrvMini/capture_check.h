// Capturing through the client with the field-identity check: the simulated
// device sends identification fields, a pin of the driver reads pictures, and
// each picture is compared with what the pipeline library (the deinterlacer)
// or the scaler library makes of the fields that were sent; where lines keep
// their place, each line names the field line it came from.
#pragma once

#include "core_fixture.h"
#include "frame_reference.h"

namespace core_test {

// The frame path of an output configuration: 1 progressive, 3 stretch, any
// other interlaced.
enum class Mode { Interlaced, Progressive, Stretch };
Mode mode_of(ULONG output_configuration);

class CaptureCheck : public Driver {
protected:
    // Plugs the board in on the bus and makes the cameras send
    // identification fields of the standard's line count; the frame path is
    // the output configuration the driver runs with.
    void start(const Board &board, sim::Speed speed);

    // Checks a completed read of format `f` made of video frame `number`
    // against what the fields make.
    void check(const frame_ref::Format &f, const ks::Frame *frame, unsigned number);

    Mode mode = Mode::Interlaced;
    sim::Speed speed = sim::Speed::High;
    ULONG standard = 1;

private:
    frame_ref::Setup setup() const;
    sim::ByteOrder order() const;
    // The fields of video frame `number` as the device sent them now.
    void sent(unsigned number, frame_ref::Fields *fields);
    // What the fields of frame `number` make, into want_; false when they make nothing.
    bool expected(const frame_ref::Format &f, unsigned number);
    // Where picture line y of a picture whose lines keep their place comes
    // from: the frame line (field line * 2 + parity), or -1 where the
    // picture is black or lines are scaled.
    LONG source_line(const frame_ref::Format &f, LONG y);

    // Used again by every check of the program (a picture's buffers are
    // megabytes, and a new buffer's pages cost more than the picture).
    static frame_ref::Fields prev_, cur_;
    static std::vector<UCHAR> want_;
};

}  // namespace core_test
