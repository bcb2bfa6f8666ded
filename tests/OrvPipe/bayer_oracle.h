#pragma once
// A whole-frame model of the Bayer conversions, written independently of the
// library's engine: one pass over the whole frame per step, each step with
// its own index maps for the samples beyond the frame, plain integers
// throughout. The tests hold the library's output against it.
//
// What it models:
// - Quality 0 (T1 interpolation with edge enhancement) to I420 at
//   decimations 0 and 1, with the statistics per block width (8 or 16) and
//   their means.
// - Quality 0 to RGB24 at decimations -1, 0 and 1: the full-range
//   chroma-adaptive YCbCr matrix for every pixel, edge enhancement of Y, then
//   YCbCr to RGB with saturating adds (Cr before Cb in G); 1:2 doubles every
//   line (each pixel after its rounded-up mean with the one before, the first
//   pixel its own neighbour), fills the rows between with byte means and
//   repeats the last row; 2:1 keeps the even pixels of the even lines.
//   Bottom-up unless v_mirror; the RGB32 (B, G, R, 0) pixel form on request.
// - Quality 0 to UYVY and YUYV at decimations 0 and 1: the studio matrix as
//   for I420, every line's chroma from its even pixels; 2:1 takes the luma of
//   (2m, 2p) with the chroma of pixel 4 * (m / 2) of line 2p; h_mirror reverses
//   the pixels and keeps each pair's chroma with it.
// - Quality 1 (T1 interpolation, no edge enhancement) to every output above:
//   the studio matrix for I420 and packed YUV, the RGB matrix
//   (base + ((s * slope + 16) >> 5)) straight to RGB for RGB24; statistics
//   with a block lead of one (quality 0: two).
// - Qualities 10 and 11: qualities 0 and 1 with the T0 step, which gives
//   every pixel of a flat 2x2 quad the quad's flat colour. Quality 11's quads
//   are the line pairs, quality 10's the shifted pairs (lines 2p + 1, 2p + 2;
//   lines 0 and H - 1 in none). Statistics as qualities 0 and 1.
// - Quality 2: the plain demosaic (rounded-up means, samples beyond the frame
//   mirrored about the edge sample) into each output's matrix (the studio
//   matrix, or the RGB matrix for RGB24); statistics sampled one pair and one
//   block ahead, up to the last block but one.
// - Quality 12: the conditioned mosaic itself edge-enhanced, as R = G = B,
//   into the same matrices; only the statistics cell sums, as quality 2's.
// - Quality 3: every 2x2 cell alone (R and B the cell's, green its own at G
//   sites and Gm = avg(Gb, Gr) at B and R sites) through the fixed matrices:
//   luma per pixel with one chroma per cell, or R and B per cell with G per
//   pixel; 1:2 on I420 and RGB24 enlarges in memory order. Statistics on the
//   odd cells of the odd pairs, no lead, into the tests and the whole-frame
//   sums (x4), no cells.
// - Quality 13: conditioning through the monochrome curve, the sample as grey
//   (I420 luma 16 + min(S, 219), chroma 128; RGB (S, S, S)), at decimations 0
//   and 1; whole-frame sums alone. Packed YUV has no quality 13 picture.
// The step-level functions in `step` expose the stages for the self-tests.
//
// The model takes the values the conversion depends on as plain numbers (the
// controls, and the colour words the core derives from them); it links no
// part of the library.
#include <cstdint>
#include <vector>

namespace bayer_oracle {

struct Range {
    int32_t min, max;
};

// The nine coefficient words of a colour matrix family (rows then columns R,
// G, B; x64), their slopes per unit of the chroma measure and the offset word
// of the luma row (or of every row for the RGB family).
struct MatrixWords {
    int16_t base[9] = {};
    int16_t slope[9] = {};
    int16_t offset = 0;
};

struct Controls {
    // Conditioning: black levels of the sites B, Gb, Gr, R; 8.8 gains and
    // signed offsets of R, G, B; the gamma curve.
    int32_t black[4] = {0, 0, 0, 0};
    int32_t gain[3] = {256, 256, 256};
    int32_t delta[3] = {0, 0, 0};
    uint8_t gamma[256] = {};
    int32_t t1 = 15;
    // The flatness threshold of qualities 10 and 11.
    int32_t t0 = 10;
    // Studio-range YCbCr matrix (I420 and packed YUV): the nine base and slope
    // words (rows Y, Cb, Cr; columns R, G, B), the luma offset word and the
    // bound of the chroma measure, which every family shares (0 counts as 1).
    int16_t base[9] = {};
    int16_t slope[9] = {};
    int16_t offset = 0;
    uint16_t bound = 1;
    // Fixed matrices of quality 3 (no slopes): studio YCbCr (rows Y, U, V;
    // the luma offset is `offset`) and RGB (the offset is `rgb.offset`).
    int16_t fixed_yuv[9] = {};
    int16_t fixed_rgb[9] = {};
    // The luma contrast and gamma curve that ends quality 13's conditioning.
    uint8_t mono_gamma[256] = {};
    // Full-range YCbCr matrix (RGB24 at qualities 0 and 10).
    MatrixWords full;
    // RGB matrix (RGB24 at qualities 1, 2, 11, 12): rows R, G, B; slopes in
    // 1/32 of a base unit; the offset word serves every row.
    MatrixWords rgb;
    // Edge enhancement.
    int32_t edge_low = 100, edge_high = 1530, factor = 32;
    // Statistics.
    bool mean_collection = true;
    Range qual_BmGb{-25, 25}, qual_GrmR{-25, 25}, qual_sum{-30, 30}, qual_diff{-30, 30};
    Range qual_R{0, 255}, qual_G{0, 255}, qual_B{0, 255}, qAE{0, 255};
};

// The statistics of a frame as the getters report them (after the means).
struct Statistics {
    uint32_t sub_window[49][3] = {};
    uint32_t all_sub_windows[3] = {};
    uint32_t whole_frame[3] = {};
    uint32_t qAE[3] = {};
    uint32_t n_qAE = 0;
    uint32_t qual[3] = {};
    uint32_t n_qual = 0;
    uint32_t hist[3][256] = {}; // R, G, B
    int32_t scale = 0;
};

struct Picture {
    std::vector<uint8_t> planes;    // the output bytes: Y, U, V planes for I420, the packed picture otherwise
    std::vector<uint8_t> corrected; // the source frame after the conversion
};

enum class Packed { UYVY, YUYV };
// The output families, where a quality's border rules depend on them.
enum class Output { I420, Packed, Rgb };
enum class RgbForm { RGB24, RGB32 };

// The pictures of a raw frame with the mirrors. Each entry gives an empty
// picture for a (quality, decimation) it has none for: the staged qualities
// (0, 1, 2, 10, 11, 12) at -1 only on RGB, quality 3 at -1 on I420 and RGB,
// quality 13 at 0 and 1 on I420 and RGB only.
//
// I420 at decimation -1 (quality 3), 0 or 1.
Picture i420(const std::vector<uint8_t> &raw, int width, int height, const Controls &c, int quality, int decimation,
             bool h_mirror, bool v_mirror);

// Packed 4:2:2 at decimation 0 or 1.
Picture packed_yuv(const std::vector<uint8_t> &raw, int width, int height, const Controls &c, int quality,
                   Packed order, int decimation, bool h_mirror, bool v_mirror);

// RGB at decimation -1, 0 or 1, in RGB24 pixels or the RGB32 (B, G, R, 0)
// form.
Picture rgb(const std::vector<uint8_t> &raw, int width, int height, const Controls &c, int quality, int decimation,
            bool h_mirror, bool v_mirror, RgbForm form = RgbForm::RGB24);

// Quality 0 to I420 (the form the first tests took).
Picture quality0_i420(const std::vector<uint8_t> &raw, int width, int height, const Controls &c, int decimation,
                      bool h_mirror, bool v_mirror);

// The statistics a quality gathers with blocks of `block` pixels (8 or 16),
// turned into means; the same for every output.
Statistics statistics(const std::vector<uint8_t> &raw, int width, int height, const Controls &c, int quality,
                      int block);

// The raw sums before the means (the tests read counts and histograms here);
// `whole_frame` holds the sums a quality adds directly (qualities 3 and 13,
// four times their samples), to which the means add every cell's.
Statistics sums(const std::vector<uint8_t> &raw, int width, int height, const Controls &c, int quality, int block);

Statistics quality0_statistics(const std::vector<uint8_t> &raw, int width, int height, const Controls &c, int block);
Statistics quality0_sums(const std::vector<uint8_t> &raw, int width, int height, const Controls &c, int block);

// Turns sums into the means the getters report.
void means(Statistics &s, int width, int height, int block);

namespace step {

// Whole planes of one byte per pixel, row after row.
struct RgbPlanes {
    int width = 0, height = 0;
    std::vector<uint8_t> r, g, b;
};

// Studio luma, and chroma as output bytes (centred on 128) for every pixel.
struct YuvPlanes {
    int width = 0, height = 0;
    std::vector<uint8_t> y, u, v;
};

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb &) const = default;
};

// R, G, B of every pixel after conditioning and the T1 interpolation,
// before any matrix.
RgbPlanes interpolate(const std::vector<uint8_t> &raw, int width, int height, const Controls &c);

// The colours a quality hands to its matrix (after the T0 step for
// qualities 10 and 11, whose bottom rule depends on the output).
RgbPlanes demosaic(const std::vector<uint8_t> &raw, int width, int height, const Controls &c, int quality,
                   Output out);

// 1 for every pixel of a quad the T0 step finds flat, 0 elsewhere.
std::vector<uint8_t> t0_flat(const std::vector<uint8_t> &raw, int width, int height, const Controls &c, int quality,
                             Output out);

// Edge enhancement of a luma plane.
std::vector<uint8_t> enhance(const std::vector<uint8_t> &luma, int width, int height, const Controls &c);

// The studio matrix of every pixel: luma 16..235 and 128-centred chroma.
YuvPlanes studio(const RgbPlanes &rgb, const Controls &c);

// The full-range matrix of one pixel: Y 0..255, Cb and Cr -128..127.
void full_range(int r, int g, int b, const Controls &c, int &y, int &cb, int &cr);

// Full-range YCbCr to RGB, every add saturating to 16 bits in order.
Rgb ycbcr_to_rgb(int y, int cb, int cr);

// The RGB matrix of one pixel.
Rgb rgb_matrix(int r, int g, int b, const Controls &c);

// A signed chroma value as the planar and packed writers store it.
int chroma_byte(int c);

// The writers: finished planes into the output layout with the mirrors.
// At 1:2 the RGB writer takes the in-between rows and the repeated last row
// in picture order (the staged qualities: the picture's last row repeats the
// one above) or in memory order (quality 3: the last row stored repeats the
// one stored before it).
enum class RowOrder { Picture, Memory };
std::vector<uint8_t> write_rgb(const RgbPlanes &p, int decimation, bool h_mirror, bool v_mirror, RgbForm form,
                               RowOrder rows = RowOrder::Picture);
std::vector<uint8_t> write_packed(const YuvPlanes &p, Packed order, int decimation, bool h_mirror, bool v_mirror);
// The I420 writer at decimations -1 (every plane enlarged 1:2 in memory
// order, h_mirror the exact mirror image), 0 and 1, where the chroma of the
// 2:1 picture comes from the B-G lines of the odd pairs (the staged
// qualities) or of the even pairs (the one-pass ones).
enum class ChromaPairs { Odd, Even };
std::vector<uint8_t> write_i420(const YuvPlanes &p, int decimation, bool h_mirror, bool v_mirror,
                                ChromaPairs pairs = ChromaPairs::Odd);

} // namespace step

} // namespace bayer_oracle
