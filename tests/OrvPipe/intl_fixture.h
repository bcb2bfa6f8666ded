#pragma once
// Shared pieces of the deinterlacer tests, on the conversion harness: the
// sixteen interlaced rows of the table with what each does (input order,
// output, motion test), field buffers and painters, and a context on a
// processor with both vector sets that runs one set's front end of a row.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "conversion_harness.h"
#include "core_fixture.h"
#include "guarded_buffer.h"
#include "ppl_intl.h"
#include "ref/intl_ref.h"

namespace orvtest {

struct intl_conversion {
    intl_conversion(ppl_conversion c, intl_in_format i, intl_out_format o, bool m)
        : conv(c), name(ppl_conversions[c].name), in(i), out(o), motion(m)
    {
    }

    ppl_conversion conv;
    const char *name;
    intl_in_format in;
    intl_out_format out;
    bool motion;

    const ppl_conversion_desc &desc() const { return ppl_conversions[conv]; }
    bool cross() const
    {
        return (in == INTL_IN_YUYV && out == INTL_OUT_UYVY) || (in == INTL_IN_UYVY && out == INTL_OUT_YUYV);
    }
};

inline const std::vector<intl_conversion> &intl_conversions()
{
    static const std::vector<intl_conversion> table = {
        {PPL_CONV_INTL_YUYV_TO_YUYV, INTL_IN_YUYV, INTL_OUT_YUYV, true},
        {PPL_CONV_INTL_YUYV_TO_YUYV_NO_MOTION, INTL_IN_YUYV, INTL_OUT_YUYV, false},
        {PPL_CONV_INTL_UYVY_TO_UYVY, INTL_IN_UYVY, INTL_OUT_UYVY, true},
        {PPL_CONV_INTL_UYVY_TO_UYVY_NO_MOTION, INTL_IN_UYVY, INTL_OUT_UYVY, false},
        {PPL_CONV_INTL_UYVY_TO_YUYV, INTL_IN_UYVY, INTL_OUT_YUYV, true},
        {PPL_CONV_INTL_UYVY_TO_YUYV_NO_MOTION, INTL_IN_UYVY, INTL_OUT_YUYV, false},
        {PPL_CONV_INTL_YUYV_TO_UYVY, INTL_IN_YUYV, INTL_OUT_UYVY, true},
        {PPL_CONV_INTL_YUYV_TO_UYVY_NO_MOTION, INTL_IN_YUYV, INTL_OUT_UYVY, false},
        {PPL_CONV_INTL_YUYV_TO_I420, INTL_IN_YUYV, INTL_OUT_I420, true},
        {PPL_CONV_INTL_YUYV_TO_I420_NO_MOTION, INTL_IN_YUYV, INTL_OUT_I420, false},
        {PPL_CONV_INTL_UYVY_TO_I420, INTL_IN_UYVY, INTL_OUT_I420, true},
        {PPL_CONV_INTL_UYVY_TO_I420_NO_MOTION, INTL_IN_UYVY, INTL_OUT_I420, false},
        {PPL_CONV_INTL_YUYV_TO_RGB24, INTL_IN_YUYV, INTL_OUT_RGB24, true},
        {PPL_CONV_INTL_YUYV_TO_RGB24_NO_MOTION, INTL_IN_YUYV, INTL_OUT_RGB24, false},
        {PPL_CONV_INTL_UYVY_TO_RGB24, INTL_IN_UYVY, INTL_OUT_RGB24, true},
        {PPL_CONV_INTL_UYVY_TO_RGB24_NO_MOTION, INTL_IN_UYVY, INTL_OUT_RGB24, false},
    };
    return table;
}

inline const intl_conversion &intl_conversion_named(const std::string &name)
{
    for (const intl_conversion &c : intl_conversions())
        if (name == c.name)
            return c;
    throw std::invalid_argument(name);
}

// Whether the row has a conversion at decimation `mode`: the cross-order rows
// only with the motion test, and at 1:2 only the same-order rows with it.
inline bool intl_exists(const intl_conversion &c, int32_t mode)
{
    return c.motion ? !(c.cross() && mode == PPL_DECI_INTP_1_2) : !c.cross() && mode != PPL_DECI_INTP_1_2;
}

// The three fields of one frame (harness input buffers, each ending at an
// inaccessible page), with the fields by name.
struct intl_fields_buffers {
    intl_fields_buffers(int32_t width, int32_t height, size_t offset)
        : input(make_input(PPL_IN_INTERLACED, width, static_cast<uint32_t>(height), zero_input(), offset)),
          bytes(input.f1->size()), f0(*input.f0), f1(*input.f1), f2(*input.f2)
    {
    }
    ConversionInput input;
    size_t bytes;
    GuardedBuffer &f0, &f1, &f2;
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

// A context on a processor with both vector sets, with a helper that runs one
// front end of one set on it.
class IntlTest : public CoreTest {
protected:
    // Runs `conv` of set `s` on the given fields, copied to buffers of the
    // set's alignment, into an output of the set's alignment.
    ConversionResult run(const intl_conversion &conv, int s, const intl_fields_buffers &fields)
    {
        ConversionInput in = copy_input(fields.input, set_offset(s));
        return run_front_end(front_end_of(conv.desc(), s), ctx, conv.desc(), in, set_offset(s));
    }
};

} // namespace orvtest
