// The Bayer engine's window: fixed storage in the context (no allocation per
// frame) holding rings of padded lines, and the named border rules that fill
// a line's padding as it enters the window and map the lines a step reads
// beyond the frame's top and bottom.
#pragma once

#include <cstdint>
#include <cstring>

#include "ppl_context.h"

namespace ppl_bayer {

// ---- border rules ------------------------------------------------------------------------------

// How a step reads a line or column beyond the frame. `anchor` is the edge
// line or column the rule works about: for the top and the left counted from
// line or column 0, for the bottom and the right counted back from the last.
enum border_kind : uint8_t {
    BORDER_MIRROR,      // mirror(k): k + j reads k - j
    BORDER_SITE_MIRROR, // a missing line read as far beyond the site's own line
    BORDER_HALF,        // half(k): k + j reads k + 1 - j (a bottom rule only)
    BORDER_END_PAIR,    // -2, -1 read 0, 1; W, W + 1 read W - 2, W - 1
};

struct border {
    border_kind kind;
    int8_t anchor;
};

// The rules of one step: top and bottom lines, left and right columns.
struct step_borders {
    border top, bottom, columns;
};

// The line a step reads for line site + k of a frame of h lines.
inline int32_t border_line(const step_borders &b, int32_t site, int32_t k, int32_t h)
{
    const int32_t y = site + k;
    // Lines above the top anchor and below the bottom one are beyond the
    // frame for the step (anchors past the edge lines leave frame lines out).
    if (y < b.top.anchor) {
        const int32_t a = b.top.anchor;
        switch (b.top.kind) { // no step reads above the frame by the half rule
        case BORDER_SITE_MIRROR: return site - k;
        case BORDER_END_PAIR: return y + 2;
        default: return 2 * a - y;
        }
    }
    if (y > h - 1 - b.bottom.anchor) {
        const int32_t a = h - 1 - b.bottom.anchor;
        switch (b.bottom.kind) {
        case BORDER_SITE_MIRROR: return site - k;
        case BORDER_HALF: return 2 * a + 1 - y;
        case BORDER_END_PAIR: return y - 2;
        default: return 2 * a - y;
        }
    }
    return y;
}

// The column a step reads for column x (-2 .. w + 1) of a line w wide.
inline int32_t border_column(border rule, int32_t x, int32_t w)
{
    if (x >= 0 && x < w)
        return x;
    if (rule.kind == BORDER_END_PAIR)
        return x < 0 ? x + 2 : x - 2;
    return x < 0 ? -x : 2 * (w - 1) - x;
}

// Fills the two columns left of a padded line and the two right of it.
inline void fill_columns(uint8_t *line, int32_t w, border rule)
{
    if (rule.kind == BORDER_END_PAIR) {
        line[-2] = line[0];
        line[-1] = line[1];
        line[w] = line[w - 2];
        line[w + 1] = line[w - 1];
        return;
    }
    line[-1] = line[1];
    line[-2] = line[2];
    line[w] = line[w - 2];
    line[w + 1] = line[w - 3];
}

// ---- the window --------------------------------------------------------------------------------

inline constexpr int32_t kMaxWidth = 1280;
inline constexpr int32_t kPad = 16;
inline constexpr int32_t kStride = kMaxWidth + 2 * kPad;

// Rings of lines, each a power of two lines deep, one after the other; a
// line y of a ring lives in its slot y mod depth. The depths cover the
// furthest reach of any quality: the mosaic ring lines 2p - 1 .. 2p + 4 (the
// T0 test of quality 10) and quality 12's five mosaic lines, which keep their
// own ring apart from the luma.
// The T0 ring holds the T0 step's record of the quad row being converted
// (see window_t0).
// The difference ring holds a line's colour differences as words, one per
// site (half the line's pixels). The edge slot holds the column sums and
// line differences of the luma line being enhanced, words, two rows each.
enum window_ring : int {
    RING_MOSAIC,
    RING_GREEN,
    RING_LUMA,
    RING_ENHANCED,
    RING_CHROMA,
    RING_COLOUR,
    RING_DIFFERENCE,
    RING_EDGE,
    RING_T0,
    RING_COUNT
};

inline constexpr int32_t kRingDepth[RING_COUNT] = {8, 8, 4, 2, 4, 8, 4, 4, 4};

constexpr int32_t ring_offset(int ring)
{
    int32_t o = 0;
    for (int r = 0; r < ring; ++r)
        o += kRingDepth[r] * kStride;
    return o;
}

// The conditioning tables follow the rings: per site (B, Gb, Gr, R) of a raw
// sample its conditioned value, its black-levelled value and its value
// before the gamma curve, 256 bytes each.
enum window_table_kind : int { TABLE_CONDITIONED, TABLE_BLACK, TABLE_BEFORE_GAMMA, TABLE_KINDS };
inline constexpr int32_t kTableOffset = ring_offset(RING_COUNT);
// Then, per line (B/Gb, Gr/R), the conditioned values of two neighbouring
// samples (even and odd column) as one word, looked up by the two raw
// samples read as one word; then the four conditioned site tables the pair
// tables were built from.
inline constexpr int32_t kPairTableOffset = (kTableOffset + TABLE_KINDS * 4 * 256 + 63) / 64 * 64;
inline constexpr int32_t kPairTableWords = 256 * 256;
inline constexpr int32_t kPairKeyOffset = kPairTableOffset + 2 * kPairTableWords * 2;
// Then what the site tables were built from: a mark, the four sites' words
// and the curve (see window_site_key).
inline constexpr int32_t kSiteKeyOffset = kPairKeyOffset + 4 * 256;
inline constexpr int32_t kSiteKeyBytes = 64 + 256;
inline constexpr int32_t kWindowBytes = kSiteKeyOffset + kSiteKeyBytes;
static_assert(kWindowBytes <= static_cast<int32_t>(PPL_BAYER_WINDOW), "the window of the widest frame fits the context");

// Column 0 of line y in a ring of the window.
inline uint8_t *window_line(uint8_t *window, int ring, int32_t y)
{
    return window + ring_offset(ring) + (y & (kRingDepth[ring] - 1)) * kStride + kPad;
}

// The chroma ring keeps Cb and Cr of a line side by side, half a line each.
inline uint8_t *window_cb(uint8_t *window, int32_t y)
{
    return window_line(window, RING_CHROMA, y);
}
inline uint8_t *window_cr(uint8_t *window, int32_t y)
{
    return window_line(window, RING_CHROMA, y) + kStride / 2;
}

// Outputs with chroma at every pixel keep a line's Cb and Cr in a line of the
// chroma ring each, two lines deep.
inline uint8_t *window_cb_every(uint8_t *window, int32_t y)
{
    return window_line(window, RING_CHROMA, 2 * (y & 1));
}
inline uint8_t *window_cr_every(uint8_t *window, int32_t y)
{
    return window_line(window, RING_CHROMA, 2 * (y & 1) + 1);
}

// A finished line as pixels of 4 bytes (B, G, R, 0), in the colour ring, and
// after it the writer's scratch of 256 pixels.
inline uint8_t *window_pixels(uint8_t *window)
{
    return window + ring_offset(RING_COLOUR);
}
static_assert(kRingDepth[RING_COLOUR] * kStride >= 4 * kMaxWidth + 4 * 256, "a line of pixels fits the colour ring");

// Site 0 of line y's colour differences (kPad / 2 words of padding each side).
inline int16_t *window_difference(uint8_t *window, int32_t y)
{
    return reinterpret_cast<int16_t *>(window_line(window, RING_DIFFERENCE, y));
}

// Column 0 of the edge step's column sums (`which` 0) and line differences
// (1): a word a column, kPad words of padding each side.
inline int16_t *window_edge(uint8_t *window, int which)
{
    return reinterpret_cast<int16_t *>(window + ring_offset(RING_EDGE) + 2 * which * kStride) + kPad;
}

// The T0 step's storage: three rows of combined site passes, a byte a pixel
// pair (pair k at byte k, pairs -1 .. W / 2), side by side in the ring's
// first two lines; then the record of the quad row being converted, a line
// each, pair k at bytes 2k and 2k + 1: its flat R and B, and its flat G and
// flatness (1 flat, 0 not).
enum window_t0_kind : int { T0_PASS_LEFT, T0_PASS_MIDDLE, T0_PASS_RIGHT, T0_FLAT_RB, T0_FLAT_G_MASK };
inline constexpr int32_t kT0PassBytes = kMaxWidth / 2 + 2 * kPad;
static_assert(kPad + 3 * kT0PassBytes <= 2 * kStride, "the three pass rows fit two lines");
inline uint8_t *window_t0(uint8_t *window, int kind)
{
    if (kind <= T0_PASS_RIGHT)
        return window + ring_offset(RING_T0) + kPad + kind * kT0PassBytes;
    return window_line(window, RING_T0, kind - T0_PASS_RIGHT + 1);
}

inline uint8_t *window_table(uint8_t *window, int site, int kind = TABLE_CONDITIONED)
{
    return window + kTableOffset + 256 * (4 * kind + site);
}

// The pair table of line `line` (0: B/Gb, 1: Gr/R).
inline uint16_t *window_pairs(uint8_t *window, int line)
{
    return reinterpret_cast<uint16_t *>(window + kPairTableOffset) + kPairTableWords * line;
}

// The conditioned site tables (B, Gb, Gr, R) the pair tables were built from.
inline uint8_t *window_pair_key(uint8_t *window)
{
    return window + kPairKeyOffset;
}

// What the site tables were built from: a mark (no window scrubbed to zeros
// or left by another user holds it where tables were never built), the
// sites' words, then the curve's 256 bytes.
inline uint8_t *window_site_key(uint8_t *window)
{
    return window + kSiteKeyOffset;
}

} // namespace ppl_bayer
