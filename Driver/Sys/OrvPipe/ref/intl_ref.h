// Scalar reference of the deinterlacer: one function per behaviour, written
// pixel by pixel from the definitions. The vector sets are checked against it
// byte for byte.
#pragma once

#include <cstdint>

#include "ppl_intl.h"

// The fields of one frame.
struct intl_fields {
    const uint8_t *f0;
    const uint8_t *f1;
    const uint8_t *f2;
};

// ---- line behaviours (packed 4:2:2 lines in the input's byte order) -------------

// The odd line of field line i: f2 line i, with the chroma byte of every
// moving pixel (3T test on f0 and f2 against `threshold`, missing neighbours
// at the line ends counting as no change) replaced by the rounding average of
// f1 lines i and i + 1. width in pixels.
void intl_ref_blend_line(intl_in_format in, const uint8_t *f0_line, const uint8_t *f1_line,
                         const uint8_t *f1_below, const uint8_t *f2_line, int32_t width, int16_t threshold,
                         uint8_t *out);

// Horizontal 1:2 doubling of a line of `width` pixels into 2 * width pixels.
void intl_ref_double_line(intl_in_format in, const uint8_t *line, int32_t width, uint8_t *out);

// Half size: `width` input pixels into width / 2.
void intl_ref_halve_line(intl_in_format in, const uint8_t *line, int32_t width, uint8_t *out);

// Quarter size: `width` input pixels into width / 4, from macro-pixels 4m and
// 4m + 2 of every four.
void intl_ref_quarter_line(intl_in_format in, const uint8_t *line, int32_t width, uint8_t *out);

// Bytewise rounding average of two lines of `bytes` bytes.
void intl_ref_average_lines(const uint8_t *a, const uint8_t *b, int32_t bytes, uint8_t *out);

// Picture line p of the frame (0 = top line of the picture, black lines not
// counted), 2 * plan.pic_width bytes in the input's byte order. scratch holds
// at least 3 * 1280 * 2 bytes.
void intl_ref_picture_line(const intl_plan &plan, intl_in_format in, const intl_fields &fields, int32_t p,
                           uint8_t *out, uint8_t *scratch);

// Studio-range YCbCr to B, G, R (blue saturating).
void intl_ref_ycbcr_to_bgr(int y, int u, int v, uint8_t *bgr);

// The whole conversion; what every front end of the reference calls.
BOOLEAN intl_ref_convert(ppl_context *ctx, intl_in_format in, intl_out_format out, bool motion,
                         const ppl_frame *frame);
