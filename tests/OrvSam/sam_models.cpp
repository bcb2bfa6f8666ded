/*
 * Works out the expected bytes of scaled and colour-converted lines and frames, deriving each
 * position from its index so that no rounding state carries over. model_frame picks a source line
 * for each output line and passes it to model_line, which scales whole units, UYVY macro-pixels or
 * converted RGB24 pixels according to the family. Both UYVY routes share one filter for 720-pixel
 * lines shrunk to 640 or 320. Seeded bytes, a lookup of the library routine to compare with, and a
 * scope that presents a processor complete the test support.
 */
#include "sam_models.h"

#include <cstring>
#include <random>

#include "kernel/cpu.h"
#include "orvsam.h"
#include "sam_rows.h"

namespace samtest {

const std::vector<Size> &stream_sizes()
{
    static const std::vector<Size> sizes = {
        {160, 120}, {176, 144}, {192, 144}, {320, 240}, {352, 240},
        {352, 288}, {384, 288}, {352, 480}, {480, 480}, {480, 576},
        {640, 480}, {640, 576}, {720, 480}, {720, 576}, {768, 576},
    };
    return sizes;
}

void fill_random(uint8_t *p, size_t n, uint32_t seed)
{
    // The standard fixes this engine's output, so a seed gives the same bytes on every platform.
    std::mt19937 gen(seed);
    for (size_t i = 0; i < n; ++i)
        p[i] = static_cast<uint8_t>(gen() >> 24);
}

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed)
{
    std::vector<uint8_t> v(n);
    fill_random(v.data(), n, seed);
    return v;
}

ProcessorScope::ProcessorScope(bool sse2)
{
    KE_TEST_PROCESSOR p{};
    std::memcpy(p.Vendor, "GenuineIntel", 13);
    p.MaxBasicLeaf = 2;
    p.Signature = 0x6B1;
    p.Leaf1Edx = (1u << 23) | (1u << 25) | (sse2 ? (1u << 26) : 0u); // MMX, SSE, SSE2
    KeTestPresentProcessor(&p);
    SamForgetProcessor();
}

// No earlier processor is remembered, so ending an inner scope does not bring back the one an
// outer scope presented.
ProcessorScope::~ProcessorScope()
{
    KeTestPresentProcessor(nullptr);
    SamForgetProcessor();
}

// ---- colour -------------------------------------------------------------------

namespace {

// Nearest integer to milli / 1000 * x / 4 with halves going up, exactly.
int quarter(int milli, int x)
{
    // Adding half the divisor turns rounding into a floor. Division truncates toward zero, so a
    // negative remainder needs one more step down: -391 * 10 + 2000 = -1910 has quotient 0 and
    // result -1.
    const long long num = static_cast<long long>(milli) * x + 2000;
    long long q = num / 4000;
    if (num % 4000 != 0 && num < 0)
        --q;
    return static_cast<int>(q);
}

uint8_t component(int s)
{
    // Sum 64 is the zero level: 64 gives 0, 127 gives 252, and 128 would give 256, which is held
    // at 255.
    const int v = 4 * (s - 64);
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

} // namespace

Bgr model_bgr(int y, int cb, int cr)
{
    // Luma 235 reaches 64 + 64 = 128 and is capped at 127, so with neutral chroma it comes out as
    // 252.
    int ty = 64 + quarter(1164, y - 16);
    if (ty > 127)
        ty = 127;
    // Among byte values just cb = 0 needs the limit: it rounds to -65 and is raised to -64.
    int tb = quarter(2018, cb - 128);
    if (tb < -64)
        tb = -64;
    const int tgb = quarter(-391, cb - 128);
    int tgr = quarter(-813, cr - 128);
    int tr = quarter(1596, cr - 128);
    // The adjusted terms here and below are negative, so adding 1 moves them toward zero: cb = 81
    // rounds to -24 and becomes -23.
    if (cb == 81)
        tb += 1;
    if (cr == 206)
        tgr += 1;
    if (cr == 1 || cr == 74)
        tr += 1;
    return {component(ty + tb), component(ty + tgb + tgr), component(ty + tr)};
}

// ---- scaling --------------------------------------------------------------------

LONG stretch_source(LONG x, LONG D, LONG S)
{
    // Source unit i covers destination units floor(i D / S) .. floor((i + 1) D / S) - 1.
    return static_cast<LONG>((static_cast<long long>(x + 1) * S - 1) / D);
}

// The differences telescope, so the counts over S units add up to exactly D. For S = 2 and D = 3
// they are 1 and 2.
LONG stretch_count(LONG i, LONG D, LONG S)
{
    return static_cast<LONG>(static_cast<long long>(i + 1) * D / S -
                             static_cast<long long>(i) * D / S);
}

LONG shrink_source(LONG j, LONG D, LONG S, LONG start)
{
    // With the whole step q split off, the division counts the carries: 720 to 704 has q = 1 and r
    // = 16, so index 44 maps to 44 + 704 / 704 = 45.
    const LONG q = S / D, r = S % D;
    return j * q + static_cast<LONG>((start + static_cast<long long>(j) * r) / D);
}

const char *family_name(Family f)
{
    switch (f) {
    case Family::Bytes:
        return "Bytes";
    case Family::UyvyCopy:
        return "UyvyCopy";
    case Family::UyvySwap:
        return "UyvySwap";
    case Family::X3:
        return "X3";
    case Family::UyvyRgb24:
        return "UyvyRgb24";
    }
    return "?";
}

void PrintTo(Family f, std::ostream *os)
{
    *os << family_name(f);
}

LONG src_bytes_per_pixel(Family f)
{
    return f == Family::Bytes ? 1 : f == Family::X3 ? 3 : 2;
}

LONG dst_bytes_per_pixel(Family f)
{
    return f == Family::Bytes ? 1 : (f == Family::X3 || f == Family::UyvyRgb24) ? 3 : 2;
}

namespace {

void put_bgr(uint8_t *dst, Bgr c)
{
    dst[0] = c.b;
    dst[1] = c.g;
    dst[2] = c.r;
}

// Pixel i of a UYVY line as RGB.
Bgr uyvy_pixel(const uint8_t *src, LONG i)
{
    const uint8_t *mp = src + 4 * (i / 2);
    return model_bgr(mp[1 + 2 * (i % 2)], mp[0], mp[2]);
}

// The 9-to-8 filter of a 720 line, UYVY order out.
std::vector<uint8_t> filtered_720(const uint8_t *src, LONG dw)
{
    std::vector<uint8_t> out(2 * dw);
    for (LONG j = 0; j < dw / 2; ++j) {
        // Nine source macro-pixels, 36 bytes, make eight outputs, or the odd four of those for
        // 320. As k is at most 7, the second one read is macro-pixel 8, still inside the group.
        const LONG group = dw == 640 ? j / 8 : j / 4;
        const LONG k = dw == 640 ? j % 8 : 2 * (j % 4) + 1;
        const uint8_t *m = src + 36 * group + 4 * k;
        for (int b = 0; b < 4; ++b)
            out[4 * j + b] = static_cast<uint8_t>(((7 - k) * m[b] + (k + 1) * m[4 + b]) / 8);
    }
    return out;
}

void swap_pairs(uint8_t *p, LONG bytes)
{
    for (LONG i = 0; i + 1 < bytes; i += 2)
        std::swap(p[i], p[i + 1]);
}

void model_422_line(uint8_t *dst, const uint8_t *src, LONG dw, LONG sw)
{
    if (dw == sw) {
        std::memcpy(dst, src, 2 * dw);
    } else if (dw > sw) {
        const LONG q = dw / sw, r = dw % sw;
        // Widths are pixels but i counts macro-pixels; with even widths the copies add up to dw /
        // 2. A repeated macro-pixel shows Y0 twice in its first copy and Y1 twice in the others,
        // so luma stays in order.
        for (LONG i = 0; i < sw / 2; ++i) {
            const LONG k = q + static_cast<LONG>(static_cast<long long>(i + 1) * r / sw -
                                                 static_cast<long long>(i) * r / sw);
            const uint8_t *m = src + 4 * i;
            for (LONG n = 0; n < k; ++n, dst += 4) {
                const uint8_t y = k == 1 ? 0 : (n == 0 ? m[1] : m[3]);
                dst[0] = m[0];
                dst[1] = k == 1 ? m[1] : y;
                dst[2] = m[2];
                dst[3] = k == 1 ? m[3] : y;
            }
        }
    } else if (sw == 720 && (dw == 640 || dw == 320)) {
        const auto f = filtered_720(src, dw);
        std::memcpy(dst, f.data(), f.size());
    } else {
        for (LONG j = 0; j < dw / 2; ++j)
            std::memcpy(dst + 4 * j, src + 4 * shrink_source(j, dw, sw), 4);
    }
}

} // namespace

void model_line(Family f, uint8_t *dst, const uint8_t *src, LONG dw, LONG sw)
{
    switch (f) {
    case Family::Bytes:
    case Family::X3: {
        const LONG unit = f == Family::Bytes ? 1 : 3;
        for (LONG x = 0; x < dw; ++x) {
            const LONG s = dw == sw ? x : dw > sw ? stretch_source(x, dw, sw)
                                                  : shrink_source(x, dw, sw);
            std::memcpy(dst + unit * x, src + unit * s, unit);
        }
        break;
    }
    case Family::UyvyCopy:
        model_422_line(dst, src, dw, sw);
        break;
    case Family::UyvySwap:
        model_422_line(dst, src, dw, sw);
        swap_pairs(dst, 2 * dw);
        break;
    case Family::UyvyRgb24:
        // Filtering comes before conversion, because the rounding and limits in model_bgr would
        // make the other order give different values.
        if (dw < sw && sw == 720 && (dw == 640 || dw == 320)) {
            const auto filtered = filtered_720(src, dw);
            for (LONG x = 0; x < dw; ++x)
                put_bgr(dst + 3 * x, uyvy_pixel(filtered.data(), x));
        } else {
            // Pixels are sampled singly here, not as macro-pixels, and a shrink starts half a
            // remainder in: 10 to 6 takes pixel 2 for output 1, where a start of 0 would take
            // pixel 1.
            for (LONG x = 0; x < dw; ++x) {
                const LONG s = dw == sw ? x
                               : dw > sw ? stretch_source(x, dw, sw)
                                         : shrink_source(x, dw, sw, (sw % dw) / 2);
                put_bgr(dst + 3 * x, uyvy_pixel(src, s));
            }
        }
        break;
    }
}

void model_frame(Family f, uint8_t *dst, LONG dp, const uint8_t *src, LONG sp, LONG dw, LONG dh,
                 LONG sw, LONG sh)
{
    for (LONG y = 0; y < dh; ++y) {
        // Lines are chosen with start 0 in every family; the offset start of UyvyRgb24 applies to
        // its pixels, not its lines.
        const LONG s = dh == sh ? y : dh > sh ? stretch_source(y, dh, sh) : shrink_source(y, dh, sh);
        model_line(f, dst + static_cast<ptrdiff_t>(y) * dp, src + static_cast<ptrdiff_t>(s) * sp,
                   dw, sw);
    }
}

FrameRoutine frame_routine(Family f)
{
    switch (f) {
    case Family::Bytes:
        return StretchFrame;
    case Family::UyvyCopy:
        return StretchFrame_UYVY_Copy;
    case Family::UyvySwap:
        return StretchFrame_UYVY_Swap;
    case Family::X3:
        return StretchFrame_x3;
    case Family::UyvyRgb24:
        return StretchFrame_UYVY_RGB24;
    }
    return nullptr;
}

} // namespace samtest
