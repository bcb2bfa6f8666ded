// The pipeline context and the kernel parameter blocks, as the core and the
// kernels of OrvPipe see them. Callers outside OrvPipe see only an opaque
// handle (orvpipe.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "orvpipe.h"

// One vector of a kernel set: 8 bytes for the MMX set, 16 for the SSE2 set.
// Every vector a builder writes repeats one 8-byte pattern across its width.
template <int VB>
struct alignas(VB) ppl_vec {
    uint8_t b[VB];

    void fill_bytes(uint8_t even, uint8_t odd)
    {
        for (int i = 0; i < VB; i += 2) {
            b[i] = even;
            b[i + 1] = odd;
        }
    }
    void fill_byte(uint8_t v) { fill_bytes(v, v); }
    void fill_words(uint16_t even, uint16_t odd)
    {
        for (int i = 0; i < VB; i += 4) {
            std::memcpy(b + i, &even, 2);
            std::memcpy(b + i + 2, &odd, 2);
        }
    }
    void fill_word(uint16_t v) { fill_words(v, v); }
    uint16_t word(int i) const
    {
        uint16_t w;
        std::memcpy(&w, b + 2 * i, 2);
        return w;
    }
};

inline constexpr int PPL_STATS_SCALE_SLOTS = 14;
inline constexpr int PPL_OUT_STEPS = 63;
inline constexpr int PPL_KERNEL_SCRATCH = 23;

// Derived parameters of one kernel set (VB = vector width in bytes; the block
// width B of the set is VB pixels).
template <int VB>
struct alignas(16) ppl_kernel_params_t {
    using vec = ppl_vec<VB>;
    static constexpr int block_width = VB;

    vec qual_BmGb_bounds[2];
    vec qual_GrmR_bounds[2];
    vec qual_BmGb_p_GrmR_bounds[2];
    vec qual_BmGb_m_GrmR_bounds[2];
    vec qual_gr_r_bounds[2];
    vec qual_b_gb_bounds[2];
    vec qAE_bounds[4];
    vec edge_threshold;
    vec edge_threshold2;
    vec edge_enhance_factor;
    vec intl_3T_threshold;
    vec noise_filter_thresholds[3]; // G 12T, R 8T, B 8T
    vec CFA_T0_threshold;
    vec CFA_T1_threshold;
    vec slope_rgb[9];
    vec slope_yuv[9];
    vec slope_yuv_16_235[9];
    vec base_rgb[9];
    vec base_yuv[9];
    vec base_yuv_16_235[9];
    vec fixed_rgb[9];
    vec fixed_yuv_16_235[9];
    vec chroma_bound;
    vec coef[18];
    vec rgb_gain[2];       // [0] B/Gb line (B, G), [1] Gr/R line (G, R)
    vec quals_rgb_gain[2]; // same arrangement
    vec rgb_delta[2];      // same arrangement
    vec optical_black[2];  // [0] (B, Gb) bytes, [1] (Gr, R) bytes
    vec offset_yuv_16_235;
    vec offset_yuv;
    vec offset_rgb;
    vec kernel_scratch[PPL_KERNEL_SCRATCH];

    int32_t grid_block_first;
    int32_t grid_block_end;
    int32_t grid_pair_first;
    int32_t grid_blocks;
    int32_t grid_pairs;
    int32_t cell_blocks;
    int32_t cell_pairs;
    int32_t blocks_per_line;
    int32_t line_pairs;
    int32_t stats_scale[PPL_STATS_SCALE_SLOTS];
    int32_t out_step[PPL_OUT_STEPS];
    int32_t raw_marker_count;
};

using ppl_kernel_params_mmx = ppl_kernel_params_t<8>;
using ppl_kernel_params_sse2 = ppl_kernel_params_t<16>;

struct ppl_range {
    int32_t min;
    int32_t max;
    int32_t span;
};

inline constexpr size_t PPL_LINE_BUFFERS = 24 * 1024;
inline constexpr size_t PPL_RING_8K = 8 * 1024;
inline constexpr size_t PPL_RING_4K = 4 * 1024;
inline constexpr int PPL_POOL_SIZE = 8;
inline constexpr int PPL_STATS_CELLS = 49; // 8 x 6 grid and the outside cell
// The Bayer engine's window of padded lines (bayer/bayer_window.h lays it out).
inline constexpr size_t PPL_BAYER_WINDOW = 320 * 1024;

struct alignas(32) ppl_context {
    uint8_t in_use;
    ppl_kernel_params_mmx mmx;
    ppl_kernel_params_sse2 sse2;
    uint8_t valid;
    uint8_t P3_only;
    int32_t sensor_type;
    int32_t decimation;
    int32_t decimation_top_black_lines;
    int32_t decimation_bottom_black_lines;
    int32_t in_width;
    int32_t in_height;
    int32_t in_pixels;
    int32_t in_pixels_div2;
    int32_t in_pixels_div4;
    int32_t in_pixels_div8;
    int32_t out_width;
    int32_t out_height;
    int32_t out_width_div2;
    int32_t out_pixels;
    int32_t out_pixels_div4;
    int32_t n_frame;
    int32_t quality;
    uint8_t r_dekneel_table[256];
    uint8_t g_dekneel_table[256];
    uint8_t b_dekneel_table[256];
    uint8_t contrast_table[256];
    uint8_t yuv_contrast_gamma_table[256];
    uint8_t rgb_contrast_gamma_table[256];
    uint8_t yuv_gamma_table[256];
    uint8_t rgb_gamma_table[256];
    uint8_t mean_collection;
    int32_t nf88_r_gain;
    int32_t nf88_g_gain;
    int32_t nf88_b_gain;
    int32_t r_delta;
    int32_t g_delta;
    int32_t b_delta;
    int32_t optical_black_b;
    int32_t optical_black_gb;
    int32_t optical_black_gr;
    int32_t optical_black_r;
    int32_t sensor_matrix[2][9];
    int32_t sensor_matrix_index_upper_bound;
    int32_t nf88_quals_r_gain;
    int32_t nf88_quals_g_gain;
    int32_t nf88_quals_b_gain;
    ppl_range qual_BmGb;
    ppl_range qual_GrmR;
    ppl_range qual_BmGb_p_GrmR;
    ppl_range qual_BmGb_m_GrmR;
    ppl_range qual_R;
    ppl_range qual_G;
    ppl_range qual_B;
    ppl_range qAE_RGB;
    uint32_t r_histogram[256];
    uint32_t g_histogram[256];
    uint32_t b_histogram[256];
    int32_t edge_threshold;
    int32_t edge_threshold2;
    int32_t nf88_edge_enhance_factor;
    int32_t intl_3T_threshold;
    int32_t noise_filter_G_12T_threshold;
    int32_t noise_filter_R_8T_threshold;
    int32_t noise_filter_B_8T_threshold;
    int32_t CFA_T0_threshold;
    int32_t CFA_T1_threshold;
    int32_t contrast_c;
    int32_t contrast_x;
    int32_t contrast_y;
    int32_t nf88_sat;
    int32_t hue_degree;
    int32_t chroma_matrix[4];
    int32_t rgb_to_rgb_matrix[9];
    int32_t rgb_to_yuv_matrix[9];
    int32_t rgb_to_yuv_16_235_matrix[9];
    int32_t yuv_16_235_offset;
    int32_t yuv_offset;
    int32_t rgb_offset;
    int32_t nf20_12_gamma;
    int32_t gamma;
    uint8_t h_mirror;
    uint8_t v_mirror;
    int32_t sub_window_norm[2][3]; // [0] MMX set, [1] SSE2 set; R, G, B
    uint32_t sub_window_rgb[PPL_STATS_CELLS][3];
    uint32_t all_sub_windows_rgb[3];
    uint32_t whole_frame_rgb[3];
    uint32_t qAE_rgb[3];
    uint32_t n_qAE_2x2;
    uint32_t qual_rgb[3];
    uint32_t n_qual_2x2;
    int32_t stats_scale;
    uint32_t rgb_means_4pts[3];
    uint32_t rgb_means_central4[3];
    uint32_t rgb_means_central8[3];
    uint32_t rgb_means_central16[3];
    alignas(32) uint8_t line_buffers[PPL_LINE_BUFFERS];
    uint8_t *line_ring_8k;
    uint8_t *line_ring_4k[4];
    alignas(32) uint8_t bayer_window[PPL_BAYER_WINDOW];

    template <int VB>
    ppl_kernel_params_t<VB> &params();
};

template <>
inline ppl_kernel_params_t<8> &ppl_context::params<8>()
{
    return mmx;
}
template <>
inline ppl_kernel_params_t<16> &ppl_context::params<16>()
{
    return sse2;
}

static_assert(sizeof(ppl_context) % 32 == 0, "pool records keep 32-byte alignment");
static_assert(offsetof(ppl_context, mmx) % 16 == 0 && offsetof(ppl_context, sse2) % 16 == 0);
static_assert(offsetof(ppl_context, line_buffers) % 32 == 0);

// Processor feature word.
enum : uint32_t {
    PPL_CPU_DETECTED = 0x00000001u,
    PPL_CPU_TSC = 0x00000010u,
    PPL_CPU_AMD_MMX_EXT = 0x00400000u,
    PPL_CPU_MMX = 0x00800000u,
    PPL_CPU_MMX_PATH = 0x01000000u,
    PPL_CPU_SSE = 0x02000000u,
    PPL_CPU_SSE2 = 0x04000000u,
    PPL_CPU_3DNOW_EXT = 0x40000000u,
    PPL_CPU_3DNOW = 0x80000000u,
};

enum ppl_decimation_mode : int32_t {
    PPL_DECI_INTP_1_2 = -1,
    PPL_DECI_1_1 = 0,
    PPL_DECI_2_1 = 1,
    PPL_DECI_4_1 = 2,
};

enum ppl_quality_mode : int32_t {
    PPL_QUALITY_T1_EDGE = 0,
    PPL_QUALITY_T1 = 1,
    PPL_QUALITY_PLAIN = 2,
    PPL_QUALITY_FAST = 3,
    PPL_QUALITY_RAW = 4,
    PPL_QUALITY_SKIP = 5,
    PPL_QUALITY_T0T1_EDGE = 10,
    PPL_QUALITY_T0T1 = 11,
    PPL_QUALITY_PLAIN_EDGE = 12,
    PPL_QUALITY_MONO = 13,
};

// ---- internal interface of the core ----------------------------------------

// The pool and the feature word (visible to tests linked with the static build).
extern ppl_context ppl_context_pool[PPL_POOL_SIZE];
uint32_t ppl_cpu_feature_word();
const char *ppl_cpu_vendor_string();
uint32_t ppl_cpu_signature_value();
// Forgets the detected features, so that the next caller detects again.
void ppl_forget_cpu_features();

// Runs fn(block) for each usable kernel set under one save of the
// floating-point state, ANDing the results. TRUE without running anything when
// the state cannot be saved.
template <typename Fn>
BOOLEAN ppl_rebuild(Fn &&fn);

// Kernel-set choice of the dispatchers: the SSE2 set when every pointer is
// 16-byte aligned, the processor has SSE2 and P3_only is clear.
bool ppl_take_sse2(const ppl_context *ctx, std::initializer_list<const void *> pointers);

// Builders (ppl_params.cpp), one template over the vector width.
template <int VB> BOOLEAN build_counts_and_scales(ppl_context *ctx);
template <int VB> BOOLEAN build_stats_grid(ppl_context *ctx);
template <int VB> BOOLEAN build_out_step(ppl_context *ctx);
template <int VB> BOOLEAN build_optical_black(ppl_context *ctx);
enum ppl_channels : unsigned { PPL_R = 1, PPL_G = 2, PPL_B = 4, PPL_RGB = 7 };
template <int VB> BOOLEAN build_rgb_delta(ppl_context *ctx, unsigned channels);
template <int VB> BOOLEAN build_rgb_gain(ppl_context *ctx, unsigned channels);
template <int VB> BOOLEAN build_quals_rgb_gain(ppl_context *ctx, unsigned channels);
template <int VB> BOOLEAN build_qual_diff_bounds(ppl_context *ctx, const ppl_range &range,
                                                 ppl_vec<VB> (&field)[2]);
template <int VB> BOOLEAN build_qual_rgb_bounds(ppl_context *ctx, unsigned channels);
template <int VB> BOOLEAN build_qAE_bounds(ppl_context *ctx);
template <int VB> BOOLEAN build_word_threshold(int32_t value, ppl_vec<VB> &field);
template <int VB> BOOLEAN build_edge_enhance_factor(ppl_context *ctx);
template <int VB> BOOLEAN build_CFA_T0_threshold(ppl_context *ctx);
template <int VB> BOOLEAN build_colour_sets(ppl_context *ctx);

// Constant data (ppl_tables.cpp).
extern const int32_t ppl_sine_table[91];
extern const int32_t ppl_nf20_12_gamma_exponents[65];
extern const int32_t ppl_default_sensor_matrix[2][9];
struct ppl_ycbcr_coefficients {
    int32_t rgb_to_ycbcr[9];
    int32_t ycbcr_to_rgb[9];
    int32_t chroma_offset;
};
extern const ppl_ycbcr_coefficients ppl_ycbcr_coefficient_sets[2];
extern uint8_t ppl_gamma_tables65x256[65][256];
extern uint8_t ppl_gamma_tables65x256_16_235[65][256];

// ---- the rebuild helper ------------------------------------------------------

#include "kernel/fpstate.h"

inline void ppl_detect_if_needed()
{
    if (ppl_cpu_feature_word() == 0)
        ppl_detect_cpu_features();
}

template <typename Fn>
BOOLEAN ppl_rebuild(Fn &&fn)
{
    KFLOATING_SAVE save;
    if (!NT_SUCCESS(KeSaveFloatingPointState(&save)))
        return TRUE;
    BOOLEAN result = TRUE;
    ppl_detect_if_needed();
    if (ppl_cpu_feature_word() & PPL_CPU_MMX_PATH)
        result = fn.template operator()<8>() ? result : FALSE;
    ppl_detect_if_needed();
    if (ppl_cpu_feature_word() & PPL_CPU_SSE2)
        result = fn.template operator()<16>() ? result : FALSE;
    KeRestoreFloatingPointState(&save);
    return result;
}

// ---- size checks of the conversions (ppl_geometry.cpp) --------------------------------------
// Without touching any context: whether ppl_new_frame_size accepts the size,
// and whether ppl_new_frame_sizes accepts the pair.
bool ppl_frame_size_allowed(int32_t width, int32_t height);
bool ppl_frame_size_pair_known(int32_t in_width, uint32_t in_height, int32_t out_width, uint32_t out_height);
