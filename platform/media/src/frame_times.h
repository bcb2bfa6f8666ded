// The times the capture source gives a video pin's frames.
//
// The first frame takes the running time it came at; every later frame the
// first one's time and a frame interval for each picture the device counted
// since (a frame the device dropped leaves its place empty). So the times
// are exact multiples of the interval however late a frame's read was taken
// from the queue and however the frame path's delivery jittered. Where the
// device's own clock says that more frames went by than it counted (it fell
// behind and skipped fields), the count catches up, so that the times keep to
// the running time. Frames that come at no rate (the still pin's) each take
// the running time they came at. Every time is later than the one before.
#pragma once

#include <gst/gst.h>

#include "kernel/ntdef.h"

namespace media {

class FrameTimes {
public:
    struct Frame {
        GstClockTime now;           // the running time it came at (NONE: unknown)
        LONGLONG picture;           // the device's picture number
        bool timed;                 // the device gave its presentation time
        LONGLONG presentation;      // in 100 ns
    };

    // A new stream: its first frame takes the running time again.
    void restart() { have_base_ = false; }
    // A stream after another: nothing earlier than the last time given.
    void reset()
    {
        restart();
        last_ = GST_CLOCK_TIME_NONE;
    }

    // The frame's time at `num`/`den` frames a second (num 0: no rate);
    // *skipped is set when frames the device did not count went by before it.
    GstClockTime next(const Frame &f, gint num, gint den, bool *skipped)
    {
        if (!have_base_ || num <= 0) {
            GstClockTime now = GST_CLOCK_TIME_IS_VALID(f.now) ? f.now : 0;
            if (GST_CLOCK_TIME_IS_VALID(last_) && now <= last_)
                now = last_ + 1;
            have_base_ = true;
            base_ = now;
            base_picture_ = f.picture;
            base_timed_ = f.timed;
            base_presentation_ = f.presentation;
            uncounted_ = 0;
            frame_ = 0;
            return last_ = now;
        }
        LONGLONG n = f.picture - base_picture_ + uncounted_;
        if (f.timed && base_timed_ && f.presentation > base_presentation_) {
            // frames by the device's clock, to the nearest
            const auto by_clock = static_cast<LONGLONG>(
                gst_util_uint64_scale_round(static_cast<guint64>(f.presentation - base_presentation_) * 100,
                                            static_cast<guint64>(num), GST_SECOND * static_cast<guint64>(den)));
            if (by_clock > n + 1) {
                uncounted_ += by_clock - n;
                n = by_clock;
                *skipped = true;
            }
        }
        if (n <= frame_)
            n = frame_ + 1;
        frame_ = n;
        return last_ = at(n, num, den);
    }

    // The end of the last frame's interval (its time and duration at the
    // rate); NONE without a rate.
    GstClockTime end_of_last(gint num, gint den) const
    {
        return num > 0 && have_base_ ? at(frame_ + 1, num, den) : GST_CLOCK_TIME_NONE;
    }

private:
    GstClockTime at(LONGLONG frame, gint num, gint den) const
    {
        return base_ + gst_util_uint64_scale(static_cast<guint64>(frame), GST_SECOND * static_cast<guint64>(den),
                                             static_cast<guint64>(num));
    }

    bool have_base_ = false;
    GstClockTime base_ = 0;           // the first frame's time
    LONGLONG base_picture_ = 0;       // its picture number
    bool base_timed_ = false;
    LONGLONG base_presentation_ = 0;  // its presentation time
    LONGLONG uncounted_ = 0;          // frames the device's clock saw go by that it did not count
    LONGLONG frame_ = 0;              // the last frame's number since the first
    GstClockTime last_ = GST_CLOCK_TIME_NONE;
};

}  // namespace media
