// The motion-adaptive deinterlacer: three packed 4:2:2 fields in, one
// progressive frame out (packed YUYV/UYVY, planar I420 or bottom-up RGB24).
//
// Fields (members of the frame record): f0 is the previous frame's second
// field (read only by the motion test), f1 the current frame's first field
// (the even picture lines), f2 its second field (the odd picture lines). Each
// holds in_height / 2 lines of in_width pixels, 2 * in_width bytes a line. The
// output is dst (and for I420 the U plane dst_u, the V plane after it).
//
// Every front end takes the frame geometry from the context, converts by
// `decimation` (0 motion-adaptive, -1 line and pixel doubling, 1 half size,
// 2 quarter size), adds 1 to n_frame and returns TRUE. A front end with no
// conversion for the context's mode or geometry returns FALSE, writes nothing
// and leaves n_frame alone.
//
// Three implementations give the same bytes: the scalar reference (_ref), the
// 8-byte vector set (_mmx: 8-byte vectors, buffers 8-byte aligned) and the
// 16-byte vector set (_sse2: 16-byte vectors, buffers 16-byte aligned). The
// I420 chroma planes need no alignment in any of them.
#pragma once

#include <cstdint>

#include "ppl_convert.h"

// Byte order of the input fields and the output format.
enum intl_in_format : int32_t {
    INTL_IN_YUYV = 1,
    INTL_IN_UYVY = 2,
};
enum intl_out_format : int32_t {
    INTL_OUT_I420 = 0,
    INTL_OUT_RGB24 = 2,
    INTL_OUT_YUYV = 3,
    INTL_OUT_UYVY = 4,
};

// What one frame conversion does, worked out from the context before anything
// is written.
struct intl_plan {
    int32_t mode;        // -1, 0, 1 or 2 (every value above 1 converts as 2)
    bool weave;          // decimation 0 without the motion test
    int32_t in_width;    // pixels of a field line
    int32_t line_pairs;  // lines of a field
    int32_t pic_width;   // pixels of a picture line (= out_width)
    int32_t pic_lines;   // picture lines
    int32_t top;         // black lines above the picture
    int32_t bottom;      // black lines below it
    int32_t out_width;
    int32_t out_height;
    int32_t rows;        // output lines written: out_height, or pic_lines at -1
    int32_t out_pixels_div4;
    int16_t threshold;   // motion threshold
};

// Fills *plan and returns true when the context's geometry and mode have a
// conversion for this input and output and the frame has the buffers it
// needs; false (plan unusable) otherwise. Refused: a null context or frame,
// a missing f1, f2 or dst (f0 too with the motion test, dst_u too for I420),
// the cross-order conversions at -1 and without the motion test, the
// conversions without the motion test at -1, widths that are not a multiple
// of 16 pixels (32 at decimation 1, 64 at 2) or outside 32..1280, heights
// outside 2..1024 or odd, negative black-line counts, and an output size that
// does not match the input size, the mode and the black lines.
bool intl_plan_frame(const ppl_context *ctx, intl_in_format in, intl_out_format out, bool motion,
                     const ppl_frame *frame, intl_plan *plan);

// ---- front ends ---------------------------------------------------------------

// The sixteen front ends of a set, each one call of that set's whole
// conversion: `convert`(ctx, in, out, motion, frame) returns FALSE and writes
// nothing for a geometry or mode without a conversion, a null context or
// frame, a missing field (f0 only with the motion test) or output plane.
#define PPL_INTL_DEFINE_FRONT_ENDS(set, convert)                                                              \
    BOOLEAN process_intlyuyvtoyuyv_##set(ppl_context *ctx, const ppl_frame *frame)                            \
    {                                                                                                         \
        return convert(ctx, INTL_IN_YUYV, INTL_OUT_YUYV, true, frame);                                        \
    }                                                                                                         \
    BOOLEAN process_intlyuyvtoyuyv_no_motion_##set(ppl_context *ctx, const ppl_frame *frame)                  \
    {                                                                                                         \
        return convert(ctx, INTL_IN_YUYV, INTL_OUT_YUYV, false, frame);                                       \
    }                                                                                                         \
    BOOLEAN process_intluyvytouyvy_##set(ppl_context *ctx, const ppl_frame *frame)                            \
    {                                                                                                         \
        return convert(ctx, INTL_IN_UYVY, INTL_OUT_UYVY, true, frame);                                        \
    }                                                                                                         \
    BOOLEAN process_intluyvytouyvy_no_motion_##set(ppl_context *ctx, const ppl_frame *frame)                  \
    {                                                                                                         \
        return convert(ctx, INTL_IN_UYVY, INTL_OUT_UYVY, false, frame);                                       \
    }                                                                                                         \
    BOOLEAN process_intluyvytoyuyv_##set(ppl_context *ctx, const ppl_frame *frame)                            \
    {                                                                                                         \
        return convert(ctx, INTL_IN_UYVY, INTL_OUT_YUYV, true, frame);                                        \
    }                                                                                                         \
    BOOLEAN process_intluyvytoyuyv_no_motion_##set(ppl_context *ctx, const ppl_frame *frame)                  \
    {                                                                                                         \
        return convert(ctx, INTL_IN_UYVY, INTL_OUT_YUYV, false, frame);                                       \
    }                                                                                                         \
    BOOLEAN process_intlyuyvtouyvy_##set(ppl_context *ctx, const ppl_frame *frame)                            \
    {                                                                                                         \
        return convert(ctx, INTL_IN_YUYV, INTL_OUT_UYVY, true, frame);                                        \
    }                                                                                                         \
    BOOLEAN process_intlyuyvtouyvy_no_motion_##set(ppl_context *ctx, const ppl_frame *frame)                  \
    {                                                                                                         \
        return convert(ctx, INTL_IN_YUYV, INTL_OUT_UYVY, false, frame);                                       \
    }                                                                                                         \
    BOOLEAN process_intlyuyvtoi420_##set(ppl_context *ctx, const ppl_frame *frame)                            \
    {                                                                                                         \
        return convert(ctx, INTL_IN_YUYV, INTL_OUT_I420, true, frame);                                        \
    }                                                                                                         \
    BOOLEAN process_intlyuyvtoi420_no_motion_##set(ppl_context *ctx, const ppl_frame *frame)                  \
    {                                                                                                         \
        return convert(ctx, INTL_IN_YUYV, INTL_OUT_I420, false, frame);                                       \
    }                                                                                                         \
    BOOLEAN process_intluyvytoi420_##set(ppl_context *ctx, const ppl_frame *frame)                            \
    {                                                                                                         \
        return convert(ctx, INTL_IN_UYVY, INTL_OUT_I420, true, frame);                                        \
    }                                                                                                         \
    BOOLEAN process_intluyvytoi420_no_motion_##set(ppl_context *ctx, const ppl_frame *frame)                  \
    {                                                                                                         \
        return convert(ctx, INTL_IN_UYVY, INTL_OUT_I420, false, frame);                                       \
    }                                                                                                         \
    BOOLEAN process_intlyuyvtorgb24_##set(ppl_context *ctx, const ppl_frame *frame)                           \
    {                                                                                                         \
        return convert(ctx, INTL_IN_YUYV, INTL_OUT_RGB24, true, frame);                                       \
    }                                                                                                         \
    BOOLEAN process_intlyuyvtorgb24_no_motion_##set(ppl_context *ctx, const ppl_frame *frame)                 \
    {                                                                                                         \
        return convert(ctx, INTL_IN_YUYV, INTL_OUT_RGB24, false, frame);                                      \
    }                                                                                                         \
    BOOLEAN process_intluyvytorgb24_##set(ppl_context *ctx, const ppl_frame *frame)                           \
    {                                                                                                         \
        return convert(ctx, INTL_IN_UYVY, INTL_OUT_RGB24, true, frame);                                       \
    }                                                                                                         \
    BOOLEAN process_intluyvytorgb24_no_motion_##set(ppl_context *ctx, const ppl_frame *frame)                 \
    {                                                                                                         \
        return convert(ctx, INTL_IN_UYVY, INTL_OUT_RGB24, false, frame);                                      \
    }
