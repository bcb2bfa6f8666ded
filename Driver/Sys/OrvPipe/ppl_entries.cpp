// The exported conversion entries: each guards one dispatcher. The guard
// checks the image pointers (present and 8-byte aligned) and the processor
// (the kernel sets may run) and saves the floating-point state; when it fails
// the entry writes a placeholder picture (the fallback) and returns FALSE.
#include <algorithm>
#include <cstring>

#include "kernel/fpstate.h"
#include "bayer/bayer_plan.h"
#include "ppl_convert.h"

// ---- fallback pictures -----------------------------------------------------------------------

namespace {

// n bytes at d: as much of the source as it holds, then the pad pattern.
void copy_part(uint8_t *d, size_t n, const uint8_t *src, size_t src_bytes, const uint8_t (&pad)[2])
{
    // A null source counts as empty, so the whole part becomes padding. With n = 10 and a source
    // of 6 bytes, 6 are copied and d[6] to d[9] are padded.
    const size_t k = src != nullptr ? std::min(n, src_bytes) : 0;
    if (k != 0)
        std::memcpy(d, src, k);
    // The pattern follows the index from the start of d, not from the end of the copy. Two-byte
    // words therefore keep their byte order even when the copied length is odd.
    for (size_t i = k; i < n; ++i)
        d[i] = pad[i % 2];
}

} // namespace

// The caller must have checked that dst holds the picture: nothing is verified here. The unit of
// fb.n depends on the fill, being pixels for the white fills and bytes per part for the others.
void ppl_write_fallback(uint8_t *dst, const ppl_fallback &fb)
{
    const size_t n = fb.n;
    switch (fb.fill) {
    case PPL_FILL_I420:
        // Source bytes go into the luma plane as they are, without conversion, so the result is a
        // placeholder and not a correct image.
        copy_part(dst, n, fb.copy, fb.copy_bytes, fb.pad);
        // Both chroma planes together take n / 2 bytes, and 0x80 is neutral chroma. For 640 by 480
        // that is 307200 luma bytes followed by 153600 chroma bytes.
        std::memset(dst + n, 0x80, n / 2);
        break;
    case PPL_FILL_FIELDS:
        // The two fields are stacked, not woven: the first n bytes come from one and the next n
        // from the other, 2 n bytes in all.
        copy_part(dst, n, fb.copy, fb.copy_bytes, fb.pad);
        copy_part(dst + n, n, fb.copy2, fb.copy2_bytes, fb.pad);
        break;
    case PPL_FILL_WHITE_RGB24:
        std::memset(dst, 0xFF, 3 * n);
        break;
    case PPL_FILL_WHITE_RGB32:
        std::memset(dst, 0xFF, 4 * n);
        break;
    }
}

// ---- the guard -------------------------------------------------------------------------------

namespace {

// Whether the processor runs the kernel sets. Without the vector sets (a
// processor other than x86) both sets are the reference, which needs nothing.
bool kernels_allowed()
{
#if PPL_HAVE_VECTOR_SETS
    // The feature word reads 0 until detection has run, so reading it first would refuse a capable
    // processor.
    ppl_detect_if_needed();
    return (ppl_cpu_feature_word() & PPL_CPU_MMX_PATH) != 0;
#else
    return true;
#endif
}

// The guard, in this order: every image pointer present and a multiple of 8;
// the processor; the save of the floating-point state.
bool guard(std::initializer_list<const void *> pointers, KFLOATING_SAVE *save)
{
    // Null needs its own test, because address 0 is also a multiple of 8.
    for (const void *p : pointers)
        if (p == nullptr || reinterpret_cast<uintptr_t>(p) % 8 != 0)
            return false;
    if (!kernels_allowed())
        return false;
    // The save comes last, so a false result leaves nothing to restore. After a true result the
    // caller must pass the same save area to KeRestoreFloatingPointState on every way out.
    return NT_SUCCESS(KeSaveFloatingPointState(save));
}

// Luma samples are single bytes, so both halves of the pattern are the same video black, 0x10.
constexpr uint8_t kLumaPad[2] = {0x10, 0x10};

// Pads of a stacked-field fallback: the black word of the output order.
void black_word(ppl_output_kind output, uint8_t (&pad)[2])
{
    // UYVY puts chroma first, giving the bytes 0x80 0x10; YUYV puts luma first, giving 0x10 0x80.
    // Swapping them would pad with a tinted colour instead of black.
    pad[0] = output == PPL_OUT_UYVY ? 0x80 : 0x10;
    pad[1] = output == PPL_OUT_UYVY ? 0x10 : 0x80;
}

ppl_fallback white_or_i420(ppl_output_kind output, uint32_t n, const uint8_t *copy, uint32_t copy_bytes)
{
    // Zero initialisation leaves the copy pointers null for the white fills, which ignore the
    // source altogether.
    ppl_fallback fb{};
    fb.n = n;
    if (output == PPL_OUT_RGB24) {
        fb.fill = PPL_FILL_WHITE_RGB24;
    } else if (output == PPL_OUT_RGB32) {
        fb.fill = PPL_FILL_WHITE_RGB32;
    } else {
        fb.fill = PPL_FILL_I420;
        fb.copy = copy;
        fb.copy_bytes = copy_bytes;
        std::memcpy(fb.pad, kLumaPad, sizeof fb.pad);
    }
    return fb;
}

BOOLEAN progressive_entry(ppl_conversion conv, ppl_context *ctx, const uint8_t *src, uint8_t *dst, int32_t in_width,
                          uint32_t in_height, int32_t out_width, uint32_t out_height)
{
    // A conversion whose kernels do not exist is refused and nothing is touched.
    if (!ppl_conversion_available(conv))
        return FALSE;
    KFLOATING_SAVE save;
    // From here the save area is valid only inside this branch; the fallback below runs without
    // saved state and must not restore it.
    if (guard({src, dst}, &save)) {
        const BOOLEAN result =
            ppl_dispatch_progressive(conv, ctx, src, dst, in_width, in_height, out_width, out_height);
        // The result is held in a variable so that the state is restored for a refused frame as
        // well as for a converted one.
        KeRestoreFloatingPointState(&save);
        return result;
    }
    // The fallback is written only into a buffer that the sizes describe.
    const ppl_conversion_desc &d = ppl_conversions[conv];
    // When the guard fails the dispatcher's size checks never run, so they are repeated here. A
    // misaligned but non-null dst still gets a picture, since the fill works on bytes.
    if (dst == nullptr || !ppl_frame_sizes_acceptable(ctx, d.output, in_width, in_height, out_width, out_height))
        return FALSE;
    const uint32_t pixels = static_cast<uint32_t>(in_width) * in_height;
    // The 12-bit input takes 1.5 bytes per pixel and the packed input 2: 640 by 480 gives 460800
    // or 614400 bytes. For RGB24 input the count has no effect, because its RGB32 fallback is
    // plain white.
    const uint32_t src_bytes = d.input == PPL_IN_PACKED12 ? pixels / 2 * 3 : 2 * pixels;
    ppl_write_fallback(dst, white_or_i420(d.output, static_cast<uint32_t>(out_width) * out_height, src, src_bytes));
    // FALSE even though a picture was written, so the caller can tell a placeholder from a
    // conversion.
    return FALSE;
}

BOOLEAN interlaced_entry(ppl_conversion conv, ppl_context *ctx, const uint8_t *f0, const uint8_t *f1,
                         const uint8_t *f2, uint8_t *dst, int32_t in_width, uint32_t in_height, int32_t out_width,
                         uint32_t out_height)
{
    if (!ppl_conversion_available(conv))
        return FALSE;
    KFLOATING_SAVE save;
    // All three fields are required, even though the fallback below reads only f1 and f2.
    if (guard({f0, f1, f2, dst}, &save)) {
        const BOOLEAN result =
            ppl_dispatch_interlaced(conv, ctx, f0, f1, f2, dst, in_width, in_height, out_width, out_height);
        KeRestoreFloatingPointState(&save);
        return result;
    }
    const ppl_conversion_desc &d = ppl_conversions[conv];
    // A missing field still leads to a fallback picture; a missing dst or an unacceptable size
    // leaves memory untouched.
    if (dst == nullptr || !ppl_frame_sizes_acceptable(ctx, d.output, in_width, in_height, out_width, out_height))
        return FALSE;
    const uint32_t n = static_cast<uint32_t>(out_width) * out_height;
    const uint32_t field_bytes = static_cast<uint32_t>(in_width) * in_height; // in_height / 2 lines of 2 in_width
    ppl_fallback fb;
    // A packed output has two bytes per pixel, so two parts of n bytes fill it. At 640 by 480 in
    // and out, n and field_bytes are both 307200 and no padding is needed. A null field turns its
    // half black.
    if (d.output == PPL_OUT_YUYV || d.output == PPL_OUT_UYVY) {
        fb = ppl_fallback{};
        fb.fill = PPL_FILL_FIELDS;
        fb.n = n;
        fb.copy = f1;
        fb.copy_bytes = field_bytes;
        fb.copy2 = f2;
        fb.copy2_bytes = field_bytes;
        black_word(d.output, fb.pad);
    } else {
        // Only f1 is used here: its bytes become the luma of an I420 picture, while an RGB24
        // output ignores it and turns white.
        fb = white_or_i420(d.output, n, f1, field_bytes);
    }
    ppl_write_fallback(dst, fb);
    return FALSE;
}

BOOLEAN bayer_entry(ppl_conversion conv, int32_t mode, ppl_context *ctx, uint8_t *src, uint8_t *dst, int32_t width,
                    int32_t height)
{
    if (!ppl_conversion_available(conv))
        return FALSE;
    // The entry's own decimation, without black lines: a combination the
    // plan refuses changes nothing, not even the stored decimation.
    const ppl_conversion_desc &d = ppl_conversions[conv];
    ppl_bayer_plan plan;
    // Only the verdict matters; the plan itself is dropped and ppl_dispatch_bayer makes its own. A
    // refusal here writes no fallback either.
    if (!ppl_bayer_make_plan(&plan, ctx, d.output, ctx->quality, mode, 0, 0, width, height))
        return FALSE;
    KFLOATING_SAVE save;
    if (guard({src, dst}, &save)) {
        // Must precede the dispatcher, which reads the decimation from the context. The mode stays
        // stored after the call, whereas the fallback path leaves the earlier one in place.
        ppl_set_decimation(ctx, mode, 0, 0);
        const BOOLEAN result = ppl_dispatch_bayer(conv, ctx, src, dst, width, height);
        KeRestoreFloatingPointState(&save);
        return result;
    }
    if (dst == nullptr || !ppl_bayer_size_acceptable(ctx, width, height))
        return FALSE;
    // Raw Bayer input counts as one byte per sample, so this is both the sample count and the
    // number of source bytes.
    const uint32_t raw = static_cast<uint32_t>(width) * static_cast<uint32_t>(height);
    // A positive mode halves both dimensions that many times, a negative one doubles both. For 640
    // by 480, mode 1 gives 76800 pixels, a negative mode 1228800 and mode 0 keeps 307200.
    const uint32_t n = mode > 0 ? raw >> (2 * mode) : mode < 0 ? raw << 2 : raw;
    ppl_write_fallback(dst, white_or_i420(d.output, n, src, raw));
    return FALSE;
}

} // namespace

// ---- progressive entries ---------------------------------------------------------------------

#define PPL_PROGRESSIVE_ENTRY(entry, conv)                                                                 \
    PPL_API BOOLEAN entry(ppl_context *ctx, const uint8_t *src, uint8_t *dst, int32_t in_width,             \
                          uint32_t in_height, int32_t out_width, uint32_t out_height)                         \
    {                                                                                                      \
        return progressive_entry(conv, ctx, src, dst, in_width, in_height, out_width, out_height);          \
    }

// The MMX in these names does not fix the kernel set: the dispatcher still picks SSE2 when the
// pointers, the processor and the context allow it.
PPL_PROGRESSIVE_ENTRY(YUYVToI420MMX, PPL_CONV_YUYV_TO_I420)
PPL_PROGRESSIVE_ENTRY(UYVYToI420MMX, PPL_CONV_UYVY_TO_I420)
PPL_PROGRESSIVE_ENTRY(YUYVToRGB24MMX, PPL_CONV_YUYV_TO_RGB24)
PPL_PROGRESSIVE_ENTRY(UYVYToRGB24MMX, PPL_CONV_UYVY_TO_RGB24)
PPL_PROGRESSIVE_ENTRY(YUYVYYYYToI420MMX, PPL_CONV_YUYVYYYY_TO_I420)
PPL_PROGRESSIVE_ENTRY(UYVYYYYYToI420MMX, PPL_CONV_UYVYYYYY_TO_I420)
PPL_PROGRESSIVE_ENTRY(RGB24ToRGB32MMX, PPL_CONV_RGB24_TO_RGB32)
#undef PPL_PROGRESSIVE_ENTRY

// ---- interlaced entries ----------------------------------------------------------------------

// The entry and its _no_motion twin of one interlaced output.
#define PPL_INTERLACED_ENTRIES(entry, conv, conv_no_motion)                                                  \
    PPL_API BOOLEAN entry(ppl_context *ctx, const uint8_t *f0, const uint8_t *f1, const uint8_t *f2,         \
                          uint8_t *dst, int32_t in_width, uint32_t in_height, int32_t out_width,              \
                          uint32_t out_height)                                                                \
    {                                                                                                       \
        return interlaced_entry(conv, ctx, f0, f1, f2, dst, in_width, in_height, out_width, out_height);     \
    }                                                                                                       \
    PPL_API BOOLEAN entry##_no_motion(ppl_context *ctx, const uint8_t *f0, const uint8_t *f1,               \
                                      const uint8_t *f2, uint8_t *dst, int32_t in_width, uint32_t in_height,  \
                                      int32_t out_width, uint32_t out_height)                                \
    {                                                                                                       \
        return interlaced_entry(conv_no_motion, ctx, f0, f1, f2, dst, in_width, in_height, out_width,        \
                                out_height);                                                                \
    }

PPL_INTERLACED_ENTRIES(IntlYUYVToYUYVMMX, PPL_CONV_INTL_YUYV_TO_YUYV, PPL_CONV_INTL_YUYV_TO_YUYV_NO_MOTION)
PPL_INTERLACED_ENTRIES(IntlUYVYToUYVYMMX, PPL_CONV_INTL_UYVY_TO_UYVY, PPL_CONV_INTL_UYVY_TO_UYVY_NO_MOTION)
PPL_INTERLACED_ENTRIES(IntlUYVYToYUYVMMX, PPL_CONV_INTL_UYVY_TO_YUYV, PPL_CONV_INTL_UYVY_TO_YUYV_NO_MOTION)
PPL_INTERLACED_ENTRIES(IntlYUYVToUYVYMMX, PPL_CONV_INTL_YUYV_TO_UYVY, PPL_CONV_INTL_YUYV_TO_UYVY_NO_MOTION)
PPL_INTERLACED_ENTRIES(IntlYUYVToI420MMX, PPL_CONV_INTL_YUYV_TO_I420, PPL_CONV_INTL_YUYV_TO_I420_NO_MOTION)
PPL_INTERLACED_ENTRIES(IntlUYVYToI420MMX, PPL_CONV_INTL_UYVY_TO_I420, PPL_CONV_INTL_UYVY_TO_I420_NO_MOTION)
PPL_INTERLACED_ENTRIES(IntlYUYVToRGB24MMX, PPL_CONV_INTL_YUYV_TO_RGB24, PPL_CONV_INTL_YUYV_TO_RGB24_NO_MOTION)
PPL_INTERLACED_ENTRIES(IntlUYVYToRGB24MMX, PPL_CONV_INTL_UYVY_TO_RGB24, PPL_CONV_INTL_UYVY_TO_RGB24_NO_MOTION)
#undef PPL_INTERLACED_ENTRIES

// ---- Bayer entries ---------------------------------------------------------------------------

#define PPL_BAYER_ENTRIES(stem, conv)                                                                       \
    PPL_API BOOLEAN stem(ppl_context *ctx, uint8_t *src, uint8_t *dst, int32_t width, int32_t height)        \
    {                                                                                                       \
        return bayer_entry(conv, PPL_DECI_1_1, ctx, src, dst, width, height);                                \
    }                                                                                                       \
    PPL_API BOOLEAN stem##_deci_2_1(ppl_context *ctx, uint8_t *src, uint8_t *dst, int32_t width,             \
                                    int32_t height)                                                          \
    {                                                                                                       \
        return bayer_entry(conv, PPL_DECI_2_1, ctx, src, dst, width, height);                                \
    }                                                                                                       \
    PPL_API BOOLEAN stem##_intp_1_2(ppl_context *ctx, uint8_t *src, uint8_t *dst, int32_t width,             \
                                    int32_t height)                                                          \
    {                                                                                                       \
        return bayer_entry(conv, PPL_DECI_INTP_1_2, ctx, src, dst, width, height);                           \
    }

PPL_BAYER_ENTRIES(BaylorToI420MMX, PPL_CONV_BAYER_TO_I420)
PPL_BAYER_ENTRIES(BaylorToYUYVMMX, PPL_CONV_BAYER_TO_YUYV)
PPL_BAYER_ENTRIES(BaylorToUYVYMMX, PPL_CONV_BAYER_TO_UYVY)
PPL_BAYER_ENTRIES(BaylorToRGB24MMX, PPL_CONV_BAYER_TO_RGB24)
PPL_BAYER_ENTRIES(BaylorToRGB32MMX, PPL_CONV_BAYER_TO_RGB32)
#undef PPL_BAYER_ENTRIES
