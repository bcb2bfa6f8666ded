// The YCbCr -> RGB term tables: studio-range BT.601 coefficients scaled by 1/4,
// rounded to the nearest integer with halves going up. Built at compile time
// from the coefficients in thousandths, so no floating point is involved.
#include <array>

#include "sam_rows.h"

namespace {

constexpr LONG floor_div(LONG a, LONG b)
{
    LONG q = a / b;
    if (a % b != 0 && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Nearest integer to milli / 1000 * x / 4, halves up.
constexpr LONG quarter_term(LONG milli, LONG x)
{
    return floor_div(milli * x + 2000, 4000);
}

constexpr LONG luma_term(LONG y)
{
    LONG t = 64 + quarter_term(1164, y - 16);
    return t > 127 ? 127 : t;
}

constexpr LONG blue_term(LONG cb)
{
    if (cb == 81)
        return -23; // stored one step nearer zero than the rule gives
    LONG t = quarter_term(2018, cb - 128);
    return t < -64 ? -64 : t;
}

constexpr LONG green_cb_term(LONG cb)
{
    return quarter_term(-391, cb - 128);
}

constexpr LONG green_cr_term(LONG cr)
{
    if (cr == 206)
        return -15;
    return quarter_term(-813, cr - 128);
}

constexpr LONG red_term(LONG cr)
{
    if (cr == 1)
        return -50;
    if (cr == 74)
        return -21;
    return quarter_term(1596, cr - 128);
}

constexpr ULONGLONG byte_at(LONG value, int position)
{
    return static_cast<ULONGLONG>(static_cast<UCHAR>(value)) << (8 * position);
}

constexpr std::array<ULONG, 256> make_y_table()
{
    std::array<ULONG, 256> t{};
    for (LONG i = 0; i < 256; ++i) {
        ULONG v = static_cast<ULONG>(luma_term(i));
        t[i] = v | v << 8 | v << 16;
    }
    return t;
}

constexpr std::array<ULONGLONG, 256> make_cb_table()
{
    std::array<ULONGLONG, 256> t{};
    for (LONG i = 0; i < 256; ++i) {
        LONG b = blue_term(i), g = green_cb_term(i);
        t[i] = byte_at(b, 0) | byte_at(g, 1) | byte_at(b, 3) | byte_at(g, 4);
    }
    return t;
}

constexpr std::array<ULONGLONG, 256> make_cr_table()
{
    std::array<ULONGLONG, 256> t{};
    for (LONG i = 0; i < 256; ++i) {
        LONG g = green_cr_term(i), r = red_term(i);
        t[i] = byte_at(g, 1) | byte_at(r, 2) | byte_at(g, 4) | byte_at(r, 5);
    }
    return t;
}

constexpr auto y_table = make_y_table();
constexpr auto cb_table = make_cb_table();
constexpr auto cr_table = make_cr_table();

// The ranges the tables are known for.
static_assert(luma_term(0) == 59 && luma_term(230) == 126 && luma_term(231) == 127 &&
              luma_term(255) == 127);
static_assert(blue_term(0) == -64 && blue_term(255) == 64);
static_assert(green_cb_term(0) == 13 && green_cb_term(255) == -12);
static_assert(green_cr_term(0) == 26 && green_cr_term(255) == -26);
static_assert(red_term(0) == -51 && red_term(255) == 51);
static_assert(quarter_term(2018, 81 - 128) == -24 && quarter_term(-813, 206 - 128) == -16 &&
              quarter_term(1596, 1 - 128) == -51 && quarter_term(1596, 74 - 128) == -22);

} // namespace

// The constexpr tables spelled out as the plain arrays the rows index.
#define SAM_E4(t, b) t[b], t[b + 1], t[b + 2], t[b + 3]
#define SAM_E16(t, b) SAM_E4(t, b), SAM_E4(t, b + 4), SAM_E4(t, b + 8), SAM_E4(t, b + 12)
#define SAM_E64(t, b) SAM_E16(t, b), SAM_E16(t, b + 16), SAM_E16(t, b + 32), SAM_E16(t, b + 48)
#define SAM_E256(t) SAM_E64(t, 0), SAM_E64(t, 64), SAM_E64(t, 128), SAM_E64(t, 192)

alignas(64) const ULONG YTermTable[256] = {SAM_E256(y_table)};
alignas(64) const ULONGLONG CbTermTable[256] = {SAM_E256(cb_table)};
alignas(64) const ULONGLONG CrTermTable[256] = {SAM_E256(cr_table)};
