// Internal interface of the conversions: the table of kernel front ends that
// the per-frame dispatchers choose from, the frame record every front end
// takes, the constant blocks of the kernel sets, and the size checks that the
// dispatchers and the entries' fallback share.
#pragma once

#include <atomic>
#include <cstdint>

#include "ppl_context.h"

// ---- frames and front ends ------------------------------------------------------------------

// The buffers of one frame. A conversion uses the members of its kind:
// progressive `src`; interlaced `f0`, `f1`, `f2`; Bayer `raw` (the Bayer paths
// write corrected samples back into it). `dst` is the output; for I420 output
// `dst_u` is the U plane (the dispatcher passes dst + out_pixels) and the V
// plane follows at dst_u + out_pixels_div4.
struct ppl_frame {
    const uint8_t *src;
    const uint8_t *f0;
    const uint8_t *f1;
    const uint8_t *f2;
    uint8_t *raw;
    uint8_t *dst;
    uint8_t *dst_u;
};

// A kernel front end: converts one frame of the context's current geometry,
// adds 1 to n_frame and returns its result. Front ends trust the context and
// the buffers; the dispatchers check sizes, the entries pointers.
typedef BOOLEAN (*ppl_front_end)(ppl_context *ctx, const ppl_frame *frame);

enum ppl_input_kind : uint8_t {
    PPL_IN_PACKED,      // YUYV or UYVY, 2 bytes a pixel
    PPL_IN_PACKED12,    // YUYVYYYY or UYVYYYYY, 12-byte groups of 8 pixels
    PPL_IN_RGB24,       // B, G, R, bottom-up
    PPL_IN_INTERLACED,  // three fields of packed 4:2:2
    PPL_IN_BAYER,       // raw colour-filter-array samples
};

enum ppl_output_kind : uint8_t {
    PPL_OUT_I420,
    PPL_OUT_RGB24,
    PPL_OUT_RGB32,
    PPL_OUT_YUYV,
    PPL_OUT_UYVY,
};

// Every conversion the dispatchers serve, in the order of the table.
enum ppl_conversion : int {
    PPL_CONV_YUYV_TO_I420,
    PPL_CONV_UYVY_TO_I420,
    PPL_CONV_YUYV_TO_RGB24,
    PPL_CONV_UYVY_TO_RGB24,
    PPL_CONV_YUYVYYYY_TO_I420,
    PPL_CONV_UYVYYYYY_TO_I420,
    PPL_CONV_RGB24_TO_RGB32,
    PPL_CONV_INTL_YUYV_TO_YUYV,
    PPL_CONV_INTL_YUYV_TO_YUYV_NO_MOTION,
    PPL_CONV_INTL_UYVY_TO_UYVY,
    PPL_CONV_INTL_UYVY_TO_UYVY_NO_MOTION,
    PPL_CONV_INTL_UYVY_TO_YUYV,
    PPL_CONV_INTL_UYVY_TO_YUYV_NO_MOTION,
    PPL_CONV_INTL_YUYV_TO_UYVY,
    PPL_CONV_INTL_YUYV_TO_UYVY_NO_MOTION,
    PPL_CONV_INTL_YUYV_TO_I420,
    PPL_CONV_INTL_YUYV_TO_I420_NO_MOTION,
    PPL_CONV_INTL_UYVY_TO_I420,
    PPL_CONV_INTL_UYVY_TO_I420_NO_MOTION,
    PPL_CONV_INTL_YUYV_TO_RGB24,
    PPL_CONV_INTL_YUYV_TO_RGB24_NO_MOTION,
    PPL_CONV_INTL_UYVY_TO_RGB24,
    PPL_CONV_INTL_UYVY_TO_RGB24_NO_MOTION,
    PPL_CONV_BAYER_TO_I420,
    PPL_CONV_BAYER_TO_YUYV,
    PPL_CONV_BAYER_TO_UYVY,
    PPL_CONV_BAYER_TO_RGB24,
    PPL_CONV_BAYER_TO_RGB32,
    PPL_CONV_COUNT
};

// One row of the table of front ends. `ref` is the scalar reference (the
// parity tests' yardstick, and both kernel sets on processors without the
// vector instructions); `mmx` is the 8-byte kernel set, `sse2` the 16-byte
// set. A conversion whose kernels do not exist yet has null slots: its
// dispatcher and entry refuse it.
struct ppl_conversion_desc {
    const char *name;
    ppl_input_kind input;
    ppl_output_kind output;
    ppl_front_end ref;
    ppl_front_end mmx;
    ppl_front_end sse2;
};

extern const ppl_conversion_desc ppl_conversions[PPL_CONV_COUNT];

// The kernel sets a dispatcher can choose.
enum ppl_kernel_set : int { PPL_SET_MMX = 0, PPL_SET_SSE2 = 1 };

// TRUE when the conversion has a front end in at least one kernel set.
bool ppl_conversion_available(ppl_conversion conv);

// The front end a dispatcher runs for these pointers (the set choice of the
// core: SSE2 when all pointers are 16-byte aligned, the processor has SSE2 and
// P3_only is clear). When the chosen set has no front end the other one runs;
// `set` receives the set that runs. Null when the conversion has none.
ppl_front_end ppl_choose_front_end(ppl_conversion conv, const ppl_context *ctx,
                                   std::initializer_list<const void *> pointers, ppl_kernel_set *set);

// Counts of front-end calls made by the dispatchers, per kernel set, since
// the library was loaded (tests read the difference around a call).
struct ppl_kernel_set_calls {
    uint32_t mmx;
    uint32_t sse2;
};
ppl_kernel_set_calls ppl_kernel_set_call_counts();

// ---- size checks -----------------------------------------------------------------------------

// I420 output needs whole chroma rows: an odd output height (an odd number of
// black lines, or an odd picture height) is refused.
inline bool ppl_i420_height_ok(uint32_t out_height)
{
    return out_height % 2 == 0;
}

// The sizes a dispatcher would accept for this frame, checked without
// touching the context: either the context's current geometry or a pair of
// the accepted table; and for I420 output an even output height.
bool ppl_frame_sizes_acceptable(const ppl_context *ctx, ppl_output_kind output, int32_t in_width,
                                uint32_t in_height, int32_t out_width, uint32_t out_height);

// The same for the Bayer dispatchers: the context's input size, or one that
// ppl_new_frame_size accepts.
bool ppl_bayer_size_acceptable(const ppl_context *ctx, int32_t width, int32_t height);

// ---- output bands ----------------------------------------------------------------------------

// Rows of an output frame: black rows above the picture, picture rows, black
// rows below; always top + picture + bottom = height, whatever the context
// holds, so no kernel writes outside out_width x out_height.
struct ppl_bands {
    int32_t width;
    int32_t height;
    int32_t top;
    int32_t picture;
    int32_t bottom;
};

// Bands of the context's output for a picture of `picture_lines` rows.
ppl_bands ppl_output_bands(const ppl_context *ctx, int32_t picture_lines);

// Chroma rows of an I420 output with those bands: top / 2 black rows, picture
// / 2 picture rows, the rest black (an odd top count puts the picture's chroma
// half a row up; every row is written).
ppl_bands ppl_i420_chroma_bands(const ppl_bands &luma);

// ---- constant blocks -------------------------------------------------------------------------

inline constexpr int PPL_SIMD_CONSTANT_SLOTS = 50;

// The constant vectors of one conversion unit and kernel set; `filled` is set
// after every slot is stored and never cleared.
template <int VB>
struct alignas(16) ppl_simd_constants_t {
    ppl_vec<VB> slot[PPL_SIMD_CONSTANT_SLOTS];
    uint8_t filled;
};

using ppl_simd_constants_mmx = ppl_simd_constants_t<8>;
using ppl_simd_constants_sse2 = ppl_simd_constants_t<16>;

// Named slots of the block (the packed-YUV kernels read these).
enum ppl_simd_slot : int {
    PPL_K_NEUTRAL_CHROMA = 0,
    PPL_K_CB_B_CR_R = 11,   // 129, 102 alternating
    PPL_K_LOW_BYTES = 12,   // 0x00FF words
    PPL_K_LOW_BYTE_DWORD = 13,
    PPL_K_CB_G_CR_G = 15,   // -25, -52 alternating
    PPL_K_ZERO = 17,
    PPL_K_LUMA_BLACK = 19,  // 16
    PPL_K_LUMA_COEF = 23,   // 74
    PPL_K_HIGH_BYTES = 24,  // 0xFF00 words
    PPL_K_EVERY_THIRD = 26,
    PPL_K_CR_G = 27,        // -52
    PPL_K_CB_G = 28,        // -25
    PPL_K_CHROMA_OFFSET = 29, // 128
    PPL_K_CB_B = 30,        // 129
    PPL_K_CR_R = 32,        // 102
    PPL_K_LOW_WORD_DWORD = 38,
};

// Fills a block with the 50 constant vectors (the 16-byte form repeats each
// 8-byte pattern, except the position masks 26, 33, 34 and 37) and then sets
// its flag; returns at once when the flag is already set.
template <int VB>
void ppl_fill_simd_constants(ppl_simd_constants_t<VB> &block);

// The packed-YUV unit's two blocks and their fill routines.
extern ppl_simd_constants_mmx ppl_packed_yuv_constants_mmx;
extern ppl_simd_constants_sse2 ppl_packed_yuv_constants_sse2;
void init_simd_constants_mmx();
void init_simd_constants_sse2();

template <int VB>
inline bool ppl_simd_constants_filled(const ppl_simd_constants_t<VB> &block)
{
    return std::atomic_ref<const uint8_t>(block.filled).load(std::memory_order_acquire) != 0;
}

// ---- front ends ------------------------------------------------------------------------------

// The front ends of one conversion in the three sets: process_<name>_ref (the
// scalar reference, ref/), _mmx (the 8-byte set, mmx/) and _sse2 (the 16-byte
// set, sse2/). Each family's template header defines them for a set; the set
// files instantiate it.
#define PPL_DECLARE_FRONT_ENDS(name)                                       \
    BOOLEAN process_##name##_ref(ppl_context *ctx, const ppl_frame *frame); \
    BOOLEAN process_##name##_mmx(ppl_context *ctx, const ppl_frame *frame); \
    BOOLEAN process_##name##_sse2(ppl_context *ctx, const ppl_frame *frame);

// Progressive (ppl_frame_walk.h).
PPL_DECLARE_FRONT_ENDS(yuyvtoi420)
PPL_DECLARE_FRONT_ENDS(uyvytoi420)
PPL_DECLARE_FRONT_ENDS(yuyvtorgb24)
PPL_DECLARE_FRONT_ENDS(uyvytorgb24)
PPL_DECLARE_FRONT_ENDS(yuyvyyyytoi420)
PPL_DECLARE_FRONT_ENDS(uyvyyyyytoi420)
PPL_DECLARE_FRONT_ENDS(rgb24torgb32)

// Interlaced (ppl_intl.h).
PPL_DECLARE_FRONT_ENDS(intlyuyvtoyuyv)
PPL_DECLARE_FRONT_ENDS(intlyuyvtoyuyv_no_motion)
PPL_DECLARE_FRONT_ENDS(intluyvytouyvy)
PPL_DECLARE_FRONT_ENDS(intluyvytouyvy_no_motion)
PPL_DECLARE_FRONT_ENDS(intluyvytoyuyv)
PPL_DECLARE_FRONT_ENDS(intluyvytoyuyv_no_motion)
PPL_DECLARE_FRONT_ENDS(intlyuyvtouyvy)
PPL_DECLARE_FRONT_ENDS(intlyuyvtouyvy_no_motion)
PPL_DECLARE_FRONT_ENDS(intlyuyvtoi420)
PPL_DECLARE_FRONT_ENDS(intlyuyvtoi420_no_motion)
PPL_DECLARE_FRONT_ENDS(intluyvytoi420)
PPL_DECLARE_FRONT_ENDS(intluyvytoi420_no_motion)
PPL_DECLARE_FRONT_ENDS(intlyuyvtorgb24)
PPL_DECLARE_FRONT_ENDS(intlyuyvtorgb24_no_motion)
PPL_DECLARE_FRONT_ENDS(intluyvytorgb24)
PPL_DECLARE_FRONT_ENDS(intluyvytorgb24_no_motion)

#undef PPL_DECLARE_FRONT_ENDS

// The vector kernel sets exist where the compiler targets SSE2 (every x86-64
// build). Elsewhere both sets are the reference.
#if defined(__SSE2__)
#define PPL_HAVE_VECTOR_SETS 1
#else
#define PPL_HAVE_VECTOR_SETS 0
#endif

// ---- the dispatchers ------------------------------------------------------------------------

// What the per-frame dispatcher of conversion `conv` does (each exported
// ppl_process_* is one of these for its row): bring the context's geometry up
// to date for the frame's sizes, refusing sizes that are not accepted, choose
// the kernel set and run its front end. The Bayer dispatcher also clears the
// statistics before and turns them into means after the frame.
BOOLEAN ppl_dispatch_progressive(ppl_conversion conv, ppl_context *ctx, const uint8_t *src, uint8_t *dst,
                                 int32_t in_width, uint32_t in_height, int32_t out_width, uint32_t out_height);
BOOLEAN ppl_dispatch_interlaced(ppl_conversion conv, ppl_context *ctx, const uint8_t *f0, const uint8_t *f1,
                                const uint8_t *f2, uint8_t *dst, int32_t in_width, uint32_t in_height,
                                int32_t out_width, uint32_t out_height);
BOOLEAN ppl_dispatch_bayer(ppl_conversion conv, ppl_context *ctx, uint8_t *src, uint8_t *dst, int32_t width,
                           int32_t height);

// ---- Bayer statistics ------------------------------------------------------------------------

// Clears every statistics field a Bayer path gathers into.
void ppl_bayer_clear_statistics(ppl_context *ctx);

// Turns the sums a Bayer path gathered into means, with the normalisers of
// the kernel set that ran.
void ppl_bayer_finish_statistics(ppl_context *ctx, ppl_kernel_set set);

// ---- fallback pictures -----------------------------------------------------------------------

// What an entry writes when its guard fails.
enum ppl_fallback_fill : uint8_t {
    PPL_FILL_I420,        // n bytes copied from the source, then n / 2 bytes of 0x80
    PPL_FILL_FIELDS,      // n bytes of f1, then n bytes of f2
    PPL_FILL_WHITE_RGB24, // 3 n bytes of 0xFF
    PPL_FILL_WHITE_RGB32, // 4 n bytes of 0xFF
};

struct ppl_fallback {
    ppl_fallback_fill fill;
    uint32_t n;             // pixels of the output picture
    const uint8_t *copy;    // source of the copied part (f1 for fields), may be null
    uint32_t copy_bytes;    // bytes the source holds
    const uint8_t *copy2;   // f2 for fields, may be null
    uint32_t copy2_bytes;
    uint8_t pad[2];         // bytes that stand in where a copy stops early (even, odd offsets)
};

// Writes the fallback picture into dst; a copy never reads past its source
// and a missing source is treated as empty.
void ppl_write_fallback(uint8_t *dst, const ppl_fallback &fb);
