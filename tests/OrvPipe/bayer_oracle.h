#pragma once
// A whole-frame model of the Bayer conversion to I420 at quality 0 (T1
// interpolation with edge enhancement), written independently of the
// library's engine: one pass over the whole frame per step, each step with
// its own index maps for the samples beyond the frame, plain integers
// throughout. The tests hold the library's output against it.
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

struct Controls {
    // Conditioning: black levels of the sites B, Gb, Gr, R; 8.8 gains and
    // signed offsets of R, G, B; the gamma curve.
    int32_t black[4] = {0, 0, 0, 0};
    int32_t gain[3] = {256, 256, 256};
    int32_t delta[3] = {0, 0, 0};
    uint8_t gamma[256] = {};
    int32_t t1 = 15;
    // Colour matrix: the nine base and slope words (rows Y, Cb, Cr; columns
    // R, G, B), the luma offset word and the bound of the chroma measure.
    int16_t base[9] = {};
    int16_t slope[9] = {};
    int16_t offset = 0;
    uint16_t bound = 1;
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
    std::vector<uint8_t> planes;    // Y, then U, then V
    std::vector<uint8_t> corrected; // the source frame after the conversion
};

// The I420 picture of a raw frame at decimation 0 or 1 with the mirrors.
Picture quality0_i420(const std::vector<uint8_t> &raw, int width, int height, const Controls &c, int decimation,
                      bool h_mirror, bool v_mirror);

// The statistics quality 0 gathers with blocks of `block` pixels (8 or 16),
// turned into means.
Statistics quality0_statistics(const std::vector<uint8_t> &raw, int width, int height, const Controls &c, int block);

// The raw sums before the means (the tests read counts and histograms here).
Statistics quality0_sums(const std::vector<uint8_t> &raw, int width, int height, const Controls &c, int block);

// Turns sums into the means the getters report.
void means(Statistics &s, int width, int height, int block);

} // namespace bayer_oracle
