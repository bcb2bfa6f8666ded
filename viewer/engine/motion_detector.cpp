/*
 * Decides from three successive packed B, G, R frames of a channel whether the picture moves.
 * Detect turns each frame grey, marks in mask_ what changed between neighbouring frames, erodes
 * the mask, reduces it to outlines and counts them; FindBoxes then boxes them on an 8 by 8 grid,
 * and enough large boxes mean motion. Slots keep each channel's frames and limits, but mask_,
 * boxes_ and second_pass_ are shared, so both passes of a pair belong to one channel. Init resets
 * the slots and therefore comes before SetSensitivity and Detect. CTrackBuffers separately owns a
 * set of zeroed buffers.
 */
#include "engine/motion_detector.h"
#include "engine/motion_kernels.h"

#include <emmintrin.h>
#include <tmmintrin.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace engine {
namespace {

// The limits of one level: the grey difference that marks a pixel, the fewest outline pixels worth
// boxing, and the span a box has to exceed to count as large.
struct Level {
    uint8_t difference;
    uint32_t area;
    uint32_t extent;
};

// Indexed by level - 1; level 1 is the most sensitive.
constexpr Level kLevels[5] = {{108, 25, 10}, {118, 100, 12}, {128, 225, 14}, {138, 400, 16}, {148, 1600, 18}};

constexpr size_t kBoxTableBytes = 4096;

inline __m128i load(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }

// The weights add up to 100, so white gives 25500 / 100 = 255 and the result always fits a byte.
inline uint8_t grey_of(const uint8_t *bgr) { return static_cast<uint8_t>((11 * bgr[0] + 59 * bgr[1] + 30 * bgr[2]) / 100); }

// Splits 16 packed B, G, R pixels into their three planes (four rounds of
// interleaving the 48 bytes' halves).
inline void deinterleave3(const uint8_t *p, __m128i *b, __m128i *g, __m128i *r)
{
    // Each round moves byte p of the 48 to place 2p modulo 47 (byte 47 stays), so four rounds move
    // it to 16p modulo 47. Byte 3k, the blue of pixel k, thus lands at k, its green at 16 + k and
    // its red at 32 + k. Byte 3, for one, goes by 6, 12 and 24 to 1.
    const __m128i t00 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i t01 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
    const __m128i t02 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 32));
    auto round = [](__m128i a0, __m128i a1, __m128i a2, __m128i *o0, __m128i *o1, __m128i *o2) {
        *o0 = _mm_unpacklo_epi8(a0, _mm_unpackhi_epi64(a1, a1));
        *o1 = _mm_unpacklo_epi8(_mm_unpackhi_epi64(a0, a0), a2);
        *o2 = _mm_unpacklo_epi8(a1, _mm_unpackhi_epi64(a2, a2));
    };
    __m128i t10, t11, t12, t20, t21, t22, t30, t31, t32;
    round(t00, t01, t02, &t10, &t11, &t12);
    round(t10, t11, t12, &t20, &t21, &t22);
    round(t20, t21, t22, &t30, &t31, &t32);
    round(t30, t31, t32, b, g, r);
}

// (11 B + 59 G + 30 R) / 100 on eight 16-bit lanes (the sum stays below
// 25501, where a multiply by 5243 and a shift by 19 divide exactly).
inline __m128i grey8(__m128i b, __m128i g, __m128i r)
{
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(b, _mm_set1_epi16(11)),
                                                    _mm_mullo_epi16(g, _mm_set1_epi16(59))),
                                      _mm_mullo_epi16(r, _mm_set1_epi16(30)));
    // The high half of the product is a shift by 16, and 3 more make 19. A sum of 199 gives 15 >>
    // 3 = 1, and 200 gives 16 >> 3 = 2, as the division in grey_of does.
    return _mm_srli_epi16(_mm_mulhi_epu16(sum, _mm_set1_epi16(5243)), 3);
}

void grey_sse2(const uint8_t *frame, uint8_t *grey, size_t pixels)
{
    const __m128i zero = _mm_setzero_si128();
    size_t i = 0;
    // Sixteen pixels are exactly the 48 bytes loaded, so no read passes the end of the frame; the
    // remaining pixels go through grey_of, which gives the same values.
    for (; i + 16 <= pixels; i += 16) {
        __m128i b, g, r;
        deinterleave3(frame + 3 * i, &b, &g, &r);
        const __m128i lo = grey8(_mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(g, zero), _mm_unpacklo_epi8(r, zero));
        const __m128i hi = grey8(_mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(g, zero), _mm_unpackhi_epi8(r, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(grey + i), _mm_packus_epi16(lo, hi));
    }
    for (; i < pixels; ++i)
        grey[i] = grey_of(frame + 3 * i);
}

// With byte shuffles: windows of four pixels, their B, G pairs and R bytes
// weighted by multiply-adds of unsigned bytes. Eight grey values from the
// first four pixels of a and of b.
__attribute__((target("ssse3"))) inline __m128i grey8_ssse3(__m128i a, __m128i b)
{
    // An index of -1 makes the shuffle write 0, so the halves taken from a and b can be joined
    // with a plain OR.
    const __m128i bg_lo = _mm_setr_epi8(0, 1, 3, 4, 6, 7, 9, 10, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i bg_hi = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 3, 4, 6, 7, 9, 10);
    const __m128i r_lo = _mm_setr_epi8(2, -1, 5, -1, 8, -1, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i r_hi = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 2, -1, 5, -1, 8, -1, 11, -1);
    const __m128i w_bg = _mm_setr_epi8(11, 59, 11, 59, 11, 59, 11, 59, 11, 59, 11, 59, 11, 59, 11, 59);
    const __m128i w_r = _mm_setr_epi8(30, 0, 30, 0, 30, 0, 30, 0, 30, 0, 30, 0, 30, 0, 30, 0);
    const __m128i bg = _mm_or_si128(_mm_shuffle_epi8(a, bg_lo), _mm_shuffle_epi8(b, bg_hi));
    const __m128i r = _mm_or_si128(_mm_shuffle_epi8(a, r_lo), _mm_shuffle_epi8(b, r_hi));
    // The multiply-add saturates at 32767, which is out of reach: blue and green together give at
    // most 70 * 255 = 17850, and with red the sum is at most 25500.
    const __m128i sum = _mm_add_epi16(_mm_maddubs_epi16(bg, w_bg), _mm_maddubs_epi16(r, w_r));
    return _mm_srli_epi16(_mm_mulhi_epu16(sum, _mm_set1_epi16(5243)), 3);
}

__attribute__((target("ssse3"))) void grey_ssse3(const uint8_t *frame, uint8_t *grey, size_t pixels)
{
    size_t i = 0;
    for (; i + 16 <= pixels; i += 16) {
        const uint8_t *p = frame + 3 * i;
        const __m128i v0 = load(p), v1 = load(p + 16), v2 = load(p + 32);
        // Pixels 4, 8 and 12 begin at bytes 12, 24 and 36. The three windows start there, so that
        // each, like v0, has four whole pixels in its first 12 bytes.
        const __m128i b = _mm_alignr_epi8(v1, v0, 12), c = _mm_alignr_epi8(v2, v1, 8), d = _mm_srli_si128(v2, 4);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(grey + i),
                         _mm_packus_epi16(grey8_ssse3(v0, b), grey8_ssse3(c, d)));
    }
    for (; i < pixels; ++i)
        grey[i] = grey_of(frame + 3 * i);
}

bool has_ssse3()
{
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    return ssse3;
}

void grey_frame(const uint8_t *frame, uint8_t *grey, size_t pixels)
{
    (has_ssse3() ? grey_ssse3 : grey_sse2)(frame, grey, pixels);
}

// mask = 255 where |a - b| >= threshold; elsewhere 0, or what it held when `keep`.
void mark(const uint8_t *a, const uint8_t *b, uint8_t *mask, size_t n, uint8_t threshold, bool keep)
{
    const __m128i t = _mm_set1_epi8(static_cast<char>(threshold));
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + i));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i));
        // Of the two saturating subtractions at least one gives 0, so their OR is the absolute
        // difference.
        const __m128i d = _mm_or_si128(_mm_subs_epu8(va, vb), _mm_subs_epu8(vb, va));
        // SSE2 has no unsigned byte comparison; the larger of d and t equals d exactly when d >=
        // t. With a threshold of 118, a difference of 118 is marked and 117 is not.
        __m128i m = _mm_cmpeq_epi8(_mm_max_epu8(d, t), d);
        if (keep)
            m = _mm_or_si128(m, _mm_loadu_si128(reinterpret_cast<const __m128i *>(mask + i)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(mask + i), m);
    }
    for (; i < n; ++i) {
        const int d = a[i] > b[i] ? a[i] - b[i] : b[i] - a[i];
        if (d >= threshold)
            mask[i] = 255;
        else if (!keep)
            mask[i] = 0;
    }
}

// Bytes of 128 or more: their top bits summed in blocks of 16.
size_t count_marked(const uint8_t *mask, size_t n)
{
    const __m128i one = _mm_set1_epi8(1), zero = _mm_setzero_si128();
    __m128i sums = zero;
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(mask + i));
        // The shift works on 16-bit lanes and lets bits of one byte slip into its neighbour; the
        // AND keeps just the former top bit of each byte. The sums run in 64-bit lanes and cannot
        // overflow for a mask that fits in memory.
        sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_and_si128(_mm_srli_epi16(v, 7), one), zero));
    }
    size_t count = static_cast<size_t>(_mm_cvtsi128_si64(sums)) +
                   static_cast<size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    for (; i < n; ++i)
        count += mask[i] >= 128;
    return count;
}

// One output pixel of the erosion, neighbours outside the image left out.
uint8_t erode_at(const uint8_t *s, int w, int h, int x, int y)
{
    uint8_t m = 255;
    for (int yy = std::max(y - 1, 0); yy <= std::min(y + 1, h - 1); ++yy)
        for (int xx = std::max(x - 1, 0); xx <= std::min(x + 1, w - 1); ++xx)
            m = std::min(m, s[static_cast<size_t>(yy) * w + xx]);
    return m;
}

// One output pixel of the edge filter: the weights of the neighbours inside
// the image, divided by their sum where it is not 0.
uint8_t filter_at(const uint8_t *s, int w, int h, int x, int y)
{
    static constexpr int kWeights[3][3] = {{0, -1, 0}, {-1, 4, -1}, {0, -1, 0}};
    int a = 0, sum = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int xx = x + dx, yy = y + dy;
            if (xx < 0 || yy < 0 || xx >= w || yy >= h)
                continue;
            a += kWeights[dy + 1][dx + 1] * s[static_cast<size_t>(yy) * w + xx];
            sum += kWeights[dy + 1][dx + 1];
        }
    // The sum is 0 where all neighbours exist. In a corner it is 4 - 1 - 1 = 2, so three marked
    // pixels there give (1020 - 510) / 2 = 255.
    if (sum != 0)
        a /= sum;
    return static_cast<uint8_t>(std::clamp(a, 0, 255));
}

// Columns 0 and width - 1 of row y through a per-pixel rule; the columns
// between are the vector loops' work.
template <typename Rule>
void end_columns(const uint8_t *s, uint8_t *d, int w, int h, int y, Rule rule)
{
    d[static_cast<size_t>(y) * w] = rule(s, w, h, 0, y);
    if (w > 1)
        d[static_cast<size_t>(y) * w + w - 1] = rule(s, w, h, w - 1, y);
}

// Columns 1 to width - 2 of a row: blocks of 16 from column 1, the last block
// moved back to end at width - 2 (it computes some columns twice, alike); rows
// narrower than one block go pixel by pixel.
template <typename Block, typename Pixel>
void inside(int width, Block block, Pixel pixel)
{
    // A block writes columns x to x + 15 and reads x - 1 to x + 16, so 18 columns are the fewest
    // that hold one.
    if (width < 18) {
        for (int x = 1; x + 1 < width; ++x)
            pixel(x);
        return;
    }
    int x = 1;
    for (; x + 17 <= width; x += 16)
        block(x);
    // At width 40 the loop runs blocks at 1 and 17, and this one at 23 ends at column 38.
    // Computing columns twice gives the same result only while source and destination are
    // different buffers.
    if (x < width - 1)
        block(width - 17);
}

}  // namespace

CMotionDetector::~CMotionDetector() { Free(); }

bool CMotionDetector::Init(int width, int height)
{
    // A negative size is refused before Free, so the buffers of an earlier Init stay in use.
    if (width < 0 || height < 0)
        return false;
    Free();
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    for (Slot &s : slots_) {
        s.grey_a = new uint8_t[n]();
        s.grey_b = new uint8_t[n]();
    }
    mask_ = new uint8_t[n]();
    boxes_ = new MotionBox[kBoxTableBytes / sizeof(MotionBox)]();
    width_ = width;
    height_ = height;
    last_box_ = -1;
    second_pass_ = false;
    return true;
}

void CMotionDetector::Free()
{
    for (Slot &s : slots_) {
        delete[] s.grey_a;
        delete[] s.grey_b;
        // Resetting the whole slot also drops its sensitivity limits and its primed state, not
        // just the freed pointers. The null pointers make a later Detect return false and a second
        // Free harmless.
        s = Slot{};
    }
    delete[] mask_;
    mask_ = nullptr;
    delete[] boxes_;
    boxes_ = nullptr;
}

void CMotionDetector::SetSensitivity(int8_t channel, int8_t level)
{
    if (level < 1 || level > 5)
        level = 3;
    const Level &l = kLevels[level - 1];
    // The extent is a single value for the detector: a call for one channel changes it for the
    // others too, whereas difference and area stay per channel.
    box_extent_ = l.extent;
    for (int c = 0; c < kChannels; ++c)
        if (channel == -1 || channel == c) {
            slots_[c].difference = l.difference;
            slots_[c].area = l.area;
        }
}

void CMotionDetector::Grey(const uint8_t *frame, uint8_t *grey) const
{
    grey_frame(frame, grey, static_cast<size_t>(width_) * static_cast<size_t>(height_));
}

// For one channel fed alone, frame 1 is only stored, frame 2 starts the mask and frame 3 completes
// it and gives a verdict. Without motion the next verdict comes at frame 5; after motion at frame
// 3 it comes at frame 6, because priming starts over.
bool CMotionDetector::Detect(const uint8_t *frame, int8_t channel)
{
    if (frame == nullptr || channel < 0 || channel >= kChannels)
        return false;
    Slot &s = slots_[channel];
    if (s.grey_a == nullptr || s.grey_b == nullptr)
        return false;
    const size_t n = static_cast<size_t>(width_) * static_cast<size_t>(height_);
    if (!s.primed) {
        Grey(frame, s.grey_a);
        s.primed = true;
        return false;
    }
    Grey(frame, s.grey_b);
    if (!second_pass_) {
        mark(s.grey_a, s.grey_b, mask_, n, s.difference, false);
        // grey_a now holds the newest frame, which the next call compares with.
        std::swap(s.grey_a, s.grey_b);
        second_pass_ = true;
        return false;
    }
    mark(s.grey_a, s.grey_b, mask_, n, s.difference, true);
    second_pass_ = false;
    // The older frame in grey_a is no longer needed once the mask is complete, so its buffer takes
    // the eroded mask. The swap after the count then puts the newest frame back in grey_a;
    // swapping earlier would lose it.
    Erode3x3(mask_, s.grey_a, width_, height_);
    Filter3x3(s.grey_a, mask_, width_, height_);
    const size_t count = count_marked(mask_, n);
    std::swap(s.grey_a, s.grey_b);
    s.last_count = static_cast<uint32_t>(count);
    std::memset(boxes_, 0, kMaxBoxes * sizeof(MotionBox));
    last_box_ = -1;
    // The count is of outline pixels, not of the changed area. At level 3 (225), a solid marked
    // square of 60 by 60 inside the image erodes to 58 by 58, whose outline of 228 pixels passes;
    // one of 59 by 59 leaves 224 and does not.
    if (s.last_count < s.area)
        return false;
    FindBoxes(mask_, width_, height_);
    const int boxes = last_box_ + 1;
    int large = 0;
    for (int i = 0; i < boxes; ++i) {
        const MotionBox &b = boxes_[i];
        // The difference is one less than the columns or rows covered: with an extent of 14, a box
        // has to cover at least 16 of them.
        if (b.max_column - b.min_column > box_extent_ || b.last_row - b.first_row > box_extent_)
            ++large;
    }
    // The division rounds down: of 8 boxes 3 have to be large, of 2 boxes one is enough, and with
    // no boxes 0 > 0 is false.
    if (large > boxes / 3) {
        s.primed = false;
        return true;
    }
    return false;
}

// A marked pixel stays only if its whole neighbourhood is marked, so a 3 by 3 patch inside the
// image shrinks to its centre and thinner marks vanish. The destination must not be the source,
// whose rows are read again for the next row.
void CMotionDetector::Erode3x3(const uint8_t *source, uint8_t *destination, int width, int height)
{
    if (width <= 0 || height <= 0)
        return;
    const size_t w = static_cast<size_t>(width);
    for (int y = 0; y < height; ++y) {
        // a row outside the image leaves the minimum as it is: take the middle row again
        const uint8_t *mid = source + y * w;
        const uint8_t *up = y > 0 ? mid - w : mid, *down = y + 1 < height ? mid + w : mid;
        uint8_t *d = destination + y * w;
        auto block = [&](int x) {
            __m128i m = _mm_min_epu8(_mm_min_epu8(load(up + x - 1), load(up + x)), load(up + x + 1));
            m = _mm_min_epu8(m, _mm_min_epu8(_mm_min_epu8(load(mid + x - 1), load(mid + x)), load(mid + x + 1)));
            m = _mm_min_epu8(m, _mm_min_epu8(_mm_min_epu8(load(down + x - 1), load(down + x)), load(down + x + 1)));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(d + x), m);
        };
        inside(width, block, [&](int x) { d[x] = erode_at(source, width, height, x, y); });
        end_columns(source, destination, width, height, y, erode_at);
    }
}

// On a mask of 0 and 255 this leaves an outline, again of 0 and 255 only. Inside the image, a
// marked pixel with four marked neighbours gives 1020 - 1020 = 0, with three it gives 255, and an
// unmarked pixel comes out at 0 or below and is clamped to 0.
void CMotionDetector::Filter3x3(const uint8_t *source, uint8_t *destination, int width, int height)
{
    if (width <= 0 || height <= 0)
        return;
    const size_t w = static_cast<size_t>(width);
    const __m128i zero = _mm_setzero_si128();
    for (int y = 0; y < height; ++y) {
        const uint8_t *mid = source + y * w;
        const uint8_t *up = y > 0 ? mid - w : nullptr, *down = y + 1 < height ? mid + w : nullptr;
        uint8_t *d = destination + y * w;
        // Inside the image the weights sum to 0; in the first and last rows
        // (of an image at least two rows high) a neighbour is missing and they
        // sum to 1, so no division either. A one-row image divides by 2.
        auto block = [&](int x) {
            const __m128i c = load(mid + x), l = load(mid + x - 1), r = load(mid + x + 1);
            // A missing row counts as zeros, which equals leaving its neighbour out as filter_at
            // does.
            const __m128i u = up != nullptr ? load(up + x) : zero, v = down != nullptr ? load(down + x) : zero;
            auto half = [&](auto unpack) {
                const __m128i around = _mm_add_epi16(_mm_add_epi16(unpack(l, zero), unpack(r, zero)),
                                                     _mm_add_epi16(unpack(u, zero), unpack(v, zero)));
                return _mm_sub_epi16(_mm_slli_epi16(unpack(c, zero), 2), around);
            };
            const __m128i lo = half([](__m128i a, __m128i b) { return _mm_unpacklo_epi8(a, b); });
            const __m128i hi = half([](__m128i a, __m128i b) { return _mm_unpackhi_epi8(a, b); });
            // The lanes hold values from -1020 to 1020; the saturating pack clamps them to 0 to
            // 255 like the clamp in filter_at.
            _mm_storeu_si128(reinterpret_cast<__m128i *>(d + x), _mm_packus_epi16(lo, hi));
        };
        auto pixel = [&](int x) { d[x] = filter_at(source, width, height, x, y); };
        if (height >= 2)
            inside(width, block, pixel);
        else
            for (int x = 1; x + 1 < width; ++x)
                pixel(x);
        end_columns(source, destination, width, height, y, filter_at);
    }
}

void CMotionDetector::FindBoxes(const uint8_t *mask, int width, int height)
{
    if (boxes_ == nullptr || width <= 0 || height <= 0)
        return;
    // Cells are rounded down, so columns and rows left over belong to none: at width 100 a cell is
    // 12 wide and columns 96 to 99 are not searched. Below 8 the cell size is 0 and no box is
    // found.
    const int cw = width / 8, ch = height / 8;
    const size_t w = static_cast<size_t>(width);
    for (int cy = 0; cy < 8; ++cy)
        for (int cx = 0; cx < 8; ++cx) {
            MotionBox *box = nullptr;
            for (int y = cy * ch; y < (cy + 1) * ch; ++y) {
                const uint8_t *row = mask + y * w + static_cast<size_t>(cx) * cw;
                const auto *first = static_cast<const uint8_t *>(std::memchr(row, 255, static_cast<size_t>(cw)));
                if (first == nullptr)
                    continue;
                const uint8_t *last = row + cw - 1;
                // This needs no lower bound, since memchr has already found a 255 in the row.
                while (*last != 255)
                    --last;
                const auto lo = static_cast<uint32_t>(cx * cw + (first - row));
                const auto hi = static_cast<uint32_t>(cx * cw + (last - row));
                if (box == nullptr) {
                    // Boxes are appended after last_box_, which Detect sets to -1 beforehand. A
                    // cell opens at most one box, so a call adds at most 64.
                    box = &boxes_[++last_box_];
                    *box = MotionBox{static_cast<uint32_t>(y), static_cast<uint32_t>(y), lo, hi};
                } else {
                    box->min_column = std::min(box->min_column, lo);
                    box->max_column = std::max(box->max_column, hi);
                    box->last_row = static_cast<uint32_t>(y);
                }
            }
        }
}

// ---- kernel sets ----

bool motion_kernels::Available(Set set) { return set != Set::Ssse3 || has_ssse3(); }

void motion_kernels::Grey(Set set, const uint8_t *frame, uint8_t *grey, size_t pixels)
{
    // A request for Ssse3 on a processor without it falls through to the per-pixel loop instead of
    // running instructions the processor lacks.
    if (set == Set::Ssse3 && has_ssse3())
        grey_ssse3(frame, grey, pixels);
    else if (set == Set::Sse2)
        grey_sse2(frame, grey, pixels);
    else
        for (size_t i = 0; i < pixels; ++i)
            grey[i] = grey_of(frame + 3 * i);
}

// ---- tracking buffers ----

CTrackBuffers::~CTrackBuffers() { Free(); }

bool CTrackBuffers::Init(int width, int height)
{
    if (width < 0 || height < 0)
        return false;
    // Freeing first lets Init be called again for another size without leaking the earlier
    // buffers.
    Free();
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    for (uint8_t *&image : images_)
        image = new uint8_t[n]();
    image_ = new uint8_t[n]();
    table_ = new uint8_t[kBoxTableBytes]();
    minus_one_ = -1;
    one_ = 1;
    width_ = width;
    height_ = height;
    return true;
}

void CTrackBuffers::Free()
{
    for (uint8_t *&image : images_) {
        delete[] image;
        image = nullptr;
    }
    delete[] image_;
    delete[] further_;
    delete[] table_;
    // With the pointers cleared, the destructor can run Free again after an explicit call.
    image_ = further_ = table_ = nullptr;
}

}  // namespace engine
