#pragma once
// Shared pieces of the deinterlacer tests: the front ends of the three
// implementations in one table, guarded field and output buffers, and a
// context on a processor with both vector sets.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "guarded_buffer.h"
#include "ppl_intl.h"
#include "ref/intl_ref.h"

namespace orvtest {

// One calling form for every front end: packed and RGB24 front ends ignore
// the U-plane pointer.
using intl_front_end = BOOLEAN (*)(ppl_context *, const uint8_t *, const uint8_t *, const uint8_t *, uint8_t *,
                                   uint8_t *);

enum class intl_set { ref, mmx, sse2 };

inline const char *set_name(intl_set s)
{
    return s == intl_set::ref ? "ref" : s == intl_set::mmx ? "mmx" : "sse2";
}

struct intl_conversion {
    const char *name;
    intl_in_format in;
    intl_out_format out;
    bool motion;
    intl_front_end fn[3]; // ref, mmx, sse2

    intl_front_end of(intl_set s) const { return fn[static_cast<int>(s)]; }
    bool cross() const
    {
        return (in == INTL_IN_YUYV && out == INTL_OUT_UYVY) || (in == INTL_IN_UYVY && out == INTL_OUT_YUYV);
    }
};

#define ORV_INTL_PACKED(base)                                                                           \
    [](ppl_context *c, const uint8_t *a, const uint8_t *b, const uint8_t *d, uint8_t *o, uint8_t *) {   \
        return base##_ref(c, a, b, d, o);                                                                \
    },                                                                                                   \
        [](ppl_context *c, const uint8_t *a, const uint8_t *b, const uint8_t *d, uint8_t *o, uint8_t *) { \
            return base##_mmx(c, a, b, d, o);                                                            \
        },                                                                                               \
        [](ppl_context *c, const uint8_t *a, const uint8_t *b, const uint8_t *d, uint8_t *o, uint8_t *) { \
            return base##_sse2(c, a, b, d, o);                                                           \
        }
#define ORV_INTL_I420(base) base##_ref, base##_mmx, base##_sse2

inline const std::vector<intl_conversion> &intl_conversions()
{
    static const std::vector<intl_conversion> table = {
        {"intlyuyvtoyuyv", INTL_IN_YUYV, INTL_OUT_YUYV, true, {ORV_INTL_PACKED(process_intlyuyvtoyuyv)}},
        {"intlyuyvtoyuyv_no_motion", INTL_IN_YUYV, INTL_OUT_YUYV, false,
         {ORV_INTL_PACKED(process_intlyuyvtoyuyv_no_motion)}},
        {"intluyvytouyvy", INTL_IN_UYVY, INTL_OUT_UYVY, true, {ORV_INTL_PACKED(process_intluyvytouyvy)}},
        {"intluyvytouyvy_no_motion", INTL_IN_UYVY, INTL_OUT_UYVY, false,
         {ORV_INTL_PACKED(process_intluyvytouyvy_no_motion)}},
        {"intluyvytoyuyv", INTL_IN_UYVY, INTL_OUT_YUYV, true, {ORV_INTL_PACKED(process_intluyvytoyuyv)}},
        {"intluyvytoyuyv_no_motion", INTL_IN_UYVY, INTL_OUT_YUYV, false,
         {ORV_INTL_PACKED(process_intluyvytoyuyv_no_motion)}},
        {"intlyuyvtouyvy", INTL_IN_YUYV, INTL_OUT_UYVY, true, {ORV_INTL_PACKED(process_intlyuyvtouyvy)}},
        {"intlyuyvtouyvy_no_motion", INTL_IN_YUYV, INTL_OUT_UYVY, false,
         {ORV_INTL_PACKED(process_intlyuyvtouyvy_no_motion)}},
        {"intlyuyvtoi420", INTL_IN_YUYV, INTL_OUT_I420, true, {ORV_INTL_I420(process_intlyuyvtoi420)}},
        {"intlyuyvtoi420_no_motion", INTL_IN_YUYV, INTL_OUT_I420, false,
         {ORV_INTL_I420(process_intlyuyvtoi420_no_motion)}},
        {"intluyvytoi420", INTL_IN_UYVY, INTL_OUT_I420, true, {ORV_INTL_I420(process_intluyvytoi420)}},
        {"intluyvytoi420_no_motion", INTL_IN_UYVY, INTL_OUT_I420, false,
         {ORV_INTL_I420(process_intluyvytoi420_no_motion)}},
        {"intlyuyvtorgb24", INTL_IN_YUYV, INTL_OUT_RGB24, true, {ORV_INTL_PACKED(process_intlyuyvtorgb24)}},
        {"intlyuyvtorgb24_no_motion", INTL_IN_YUYV, INTL_OUT_RGB24, false,
         {ORV_INTL_PACKED(process_intlyuyvtorgb24_no_motion)}},
        {"intluyvytorgb24", INTL_IN_UYVY, INTL_OUT_RGB24, true, {ORV_INTL_PACKED(process_intluyvytorgb24)}},
        {"intluyvytorgb24_no_motion", INTL_IN_UYVY, INTL_OUT_RGB24, false,
         {ORV_INTL_PACKED(process_intluyvytorgb24_no_motion)}},
    };
    return table;
}

#undef ORV_INTL_PACKED
#undef ORV_INTL_I420

inline const intl_conversion &intl_conversion_named(const std::string &name)
{
    for (const intl_conversion &c : intl_conversions())
        if (name == c.name)
            return c;
    throw std::invalid_argument(name);
}

// Bytes of an output frame of the context's current size.
inline size_t intl_output_bytes(const ppl_context *ctx, intl_out_format out)
{
    const size_t n = static_cast<size_t>(ctx->out_width) * static_cast<size_t>(ctx->out_height);
    switch (out) {
    case INTL_OUT_I420:
        return n + 2 * (n / 4);
    case INTL_OUT_RGB24:
        return 3 * n;
    default:
        return 2 * n;
    }
}

// Alignment remainder (mod 64) of the buffers each set is given: the 16-byte
// set gets 16-byte aligned buffers, the 8-byte set buffers that are 8-byte but
// not 16-byte aligned, the reference odd addresses.
inline size_t intl_buffer_offset(intl_set s)
{
    return s == intl_set::sse2 ? 0 : s == intl_set::mmx ? 8 : 3;
}

// The three fields of one frame, each in a buffer that ends at an
// inaccessible page.
struct intl_fields_buffers {
    intl_fields_buffers(int32_t width, int32_t height, size_t offset)
        : bytes(static_cast<size_t>(width) * 2 * static_cast<size_t>(height / 2)),
          f0(bytes, offset), f1(bytes, offset), f2(bytes, offset)
    {
    }
    size_t bytes;
    GuardedBuffer f0, f1, f2;
};

// Fills the fields with random samples; with `still`, f0 equals f2 except for
// scattered chroma changes, so both moving and static pixels occur.
inline void fill_fields(intl_fields_buffers &f, uint32_t seed, bool still)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    for (size_t i = 0; i < f.bytes; ++i) {
        f.f1[i] = static_cast<uint8_t>(byte(rng));
        f.f2[i] = static_cast<uint8_t>(byte(rng));
        f.f0[i] = still ? f.f2[i] : static_cast<uint8_t>(byte(rng));
    }
    if (still) {
        std::uniform_int_distribution<size_t> pos(0, f.bytes - 1);
        for (size_t k = 0; k < f.bytes / 64; ++k)
            f.f0[pos(rng)] = static_cast<uint8_t>(byte(rng));
    }
}

// Sets pixel x of line i of a field to (luma, chroma) in the given order.
inline void put_pixel(GuardedBuffer &field, int32_t width, intl_in_format in, int32_t i, int32_t x, uint8_t luma,
                      uint8_t chroma)
{
    uint8_t *w = field.data() + (static_cast<size_t>(i) * width + x) * 2;
    w[in == INTL_IN_YUYV ? 0 : 1] = luma;
    w[in == INTL_IN_YUYV ? 1 : 0] = chroma;
}

// Fills every line of a field with pixels made by fn(i, x) -> {luma, chroma}.
template <typename Fn>
void paint_field(GuardedBuffer &field, int32_t width, int32_t lines, intl_in_format in, Fn fn)
{
    for (int32_t i = 0; i < lines; ++i)
        for (int32_t x = 0; x < width; ++x) {
            const auto [luma, chroma] = fn(i, x);
            put_pixel(field, width, in, i, x, static_cast<uint8_t>(luma), static_cast<uint8_t>(chroma));
        }
}

inline void copy_fields(const intl_fields_buffers &from, intl_fields_buffers &to)
{
    std::memcpy(to.f0.data(), from.f0.data(), from.bytes);
    std::memcpy(to.f1.data(), from.f1.data(), from.bytes);
    std::memcpy(to.f2.data(), from.f2.data(), from.bytes);
}

// A context on a processor with both vector sets, with a helper that runs one
// front end of one set on guarded buffers.
class IntlTest : public CoreTest {
protected:
    struct result {
        BOOLEAN ok;
        std::vector<uint8_t> frame; // the whole output buffer after the call
        bool canaries;
        int32_t frames_counted;
    };

    // Runs `conv` of set `s` on the given fields (copied into buffers of the
    // set's alignment) with an output buffer prefilled with `fill`.
    result run(const intl_conversion &conv, intl_set s, const intl_fields_buffers &fields, uint8_t fill = 0xCD)
    {
        const size_t offset = intl_buffer_offset(s);
        intl_fields_buffers f(ctx->in_width, ctx->in_height, offset);
        copy_fields(fields, f);
        GuardedBuffer dst(intl_output_bytes(ctx, conv.out), offset, fill);
        const int32_t before = ctx->n_frame;
        const BOOLEAN ok = conv.of(s)(ctx, f.f0.data(), f.f1.data(), f.f2.data(), dst.data(),
                                      dst.data() + static_cast<size_t>(ctx->out_pixels));
        result r{ok, std::vector<uint8_t>(dst.data(), dst.data() + dst.size()),
                 dst.canary_intact() && f.f0.canary_intact() && f.f1.canary_intact() && f.f2.canary_intact(),
                 ctx->n_frame - before};
        return r;
    }
};

} // namespace orvtest
