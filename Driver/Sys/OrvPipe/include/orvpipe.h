/* OrvPipe: the image pipeline library's exported interface.
 *
 * A pipeline context comes from a pool of eight (ppl_init) and is passed first
 * to every call. Results are BOOLEAN (1 = TRUE) unless said. Fixed-point
 * values carry their format in the name: nf88 is 8.8 (256 = 1.0), nf20_12 is
 * 20.12 (4096 = 1.0). */
#ifndef ORVPIPE_H
#define ORVPIPE_H

#include "kernel/ntdef.h"

#ifdef ORVPIPE_BUILD
/* Building the library itself marks each declaration for export. Every prototype below goes
   through this one macro, so a function declared without it would lose both the linkage and the
   export and could not be found by a driver that links to the library. */
#define PPL_API ORV_EXTERN_C ORV_EXPORT
#else
/* Users of the header get the linkage macro alone, without an import mark. Calls are resolved by
   name at link time, so renaming a function here breaks drivers already built against it, even
   where the arguments stay the same. */
#define PPL_API ORV_EXTERN_C
#endif

#ifdef __cplusplus
/* Naming the type at file scope lets every prototype below mean the same struct. Its fields stay
   hidden from users of this header, who can pass a pointer around but can neither size nor
   allocate a context and so depend on ppl_init for one. */
struct ppl_context;
#else
/* C keeps struct tags apart from type names, so the typedef is what allows plain ppl_context
   there. The prototypes still write struct ppl_context, which both languages accept. */
typedef struct ppl_context ppl_context;
#endif

/* ---- driver load ---------------------------------------------------------- */
PPL_API NTSTATUS DriverEntry(void *driver_object, void *registry_path);
/* The kernel looks for this exact name in an export driver and calls it when the last driver
   importing from it has gone, so it has to stay exported, take no arguments and return an
   NTSTATUS. */
PPL_API NTSTATUS DllUnload(void);
/* Takes no context and returns nothing, so its findings are about the machine and hold for the
   library as a whole, not for one pipeline. */
PPL_API void ppl_detect_cpu_features(void);

/* ---- contexts and geometry ------------------------------------------------ */
PPL_API struct ppl_context *ppl_init(void);
/* With eight contexts in the pool, one that is not given back leaves fewer for later ppl_init
   calls. The context also holds the Bayer window, so no conversion may still be running on it when
   it is freed. */
PPL_API BOOLEAN ppl_free(struct ppl_context *ctx);
/* One signed width and height, where ppl_new_frame_sizes takes an input and an output pair. The
   per-frame dispatchers update the geometry for the sizes they are given. */
PPL_API BOOLEAN ppl_new_frame_size(struct ppl_context *ctx, int32_t width, int32_t height);
/* The heights are unsigned while the widths are signed. A negative height therefore arrives as a
   very large one: -480 becomes 4294966816, and a test for values below zero cannot catch it. The
   dispatchers take their sizes in this same order and with the same types. */
PPL_API BOOLEAN ppl_new_frame_sizes(struct ppl_context *ctx, int32_t in_width, uint32_t in_height,
                                    int32_t out_width, uint32_t out_height);
/* Mode and black lines are stored together, and the Bayer dispatchers take their output geometry
   from them. The Baylor entries set the decimation themselves before converting, so a mode chosen
   here decides the output size for the ppl_process_blr dispatchers but not for those entries. */
PPL_API BOOLEAN ppl_set_decimation(struct ppl_context *ctx, int32_t mode, int32_t top_black_lines,
                                   int32_t bottom_black_lines);
PPL_API BOOLEAN ppl_reset_decimation(struct ppl_context *ctx);
/* Returns the mode alone. The black lines stored by the same setter are read through the two
   getters below, so saving and restoring the whole setting takes all three calls. */
PPL_API int32_t ppl_decimation(struct ppl_context *ctx);
PPL_API int32_t ppl_decimation_top_black_lines(struct ppl_context *ctx);
PPL_API int32_t ppl_decimation_bottom_black_lines(struct ppl_context *ctx);

/* ---- statistics ----------------------------------------------------------- */
PPL_API int32_t ppl_n_sub_windows(struct ppl_context *ctx, int32_t *columns, int32_t *rows);
/* Read the means after a conversion has returned and before the next one starts. A Bayer frame
   clears the statistics first and turns them into means at its end, so a reader in the middle of a
   frame sees neither the old means nor the new ones. */
PPL_API uint32_t *ppl_rgb_means_sub_windows(struct ppl_context *ctx);
PPL_API uint32_t *ppl_rgb_means_outside_all_sub_windows(struct ppl_context *ctx);
PPL_API uint32_t *ppl_rgb_means_all_sub_windows(struct ppl_context *ctx);
PPL_API uint32_t *ppl_rgb_means_whole_frame(struct ppl_context *ctx);
PPL_API uint32_t *ppl_rgb_means_whole_frame_4pts(struct ppl_context *ctx);
PPL_API uint32_t *ppl_rgb_means_whole_frame_central4(struct ppl_context *ctx);
PPL_API uint32_t *ppl_rgb_means_whole_frame_central8(struct ppl_context *ctx);
PPL_API uint32_t *ppl_rgb_means_whole_frame_central16(struct ppl_context *ctx);
/* These means go with the count from ppl_n_qAE_2x2_whole_frame. Check that count before relying on
   them, because at zero there are no samples behind the means. The qual means and their count
   below pair up in the same way. */
PPL_API uint32_t *ppl_qAE_rgb_means_whole_frame(struct ppl_context *ctx);
PPL_API uint32_t ppl_n_qAE_2x2_whole_frame(struct ppl_context *ctx);
PPL_API uint32_t *ppl_qual_rgb_means_whole_frame(struct ppl_context *ctx);
PPL_API uint32_t ppl_n_qual_2x2_whole_frame(struct ppl_context *ctx);
PPL_API int32_t ppl_n_frame(struct ppl_context *ctx);
/* The histograms come back as bare pointers to 32-bit counts, one channel per call, with no length
   in the signature. The caller has to know the number of entries before looping over them. */
PPL_API uint32_t *ppl_r_histogram(struct ppl_context *ctx);
PPL_API uint32_t *ppl_g_histogram(struct ppl_context *ctx);
PPL_API uint32_t *ppl_b_histogram(struct ppl_context *ctx);

/* ---- image controls ------------------------------------------------------- */
PPL_API int32_t ppl_sensor_type(struct ppl_context *ctx);
PPL_API BOOLEAN ppl_set_sensor_type(struct ppl_context *ctx, int32_t type);

PPL_API int32_t ppl_quality(struct ppl_context *ctx);
PPL_API BOOLEAN ppl_set_quality(struct ppl_context *ctx, int32_t quality);
PPL_API BOOLEAN ppl_reset_quality(struct ppl_context *ctx);

PPL_API BOOLEAN ppl_mean_collection(struct ppl_context *ctx);
/* The flag comes in as 32 bits but is read back as a BOOLEAN, which holds one byte. Pass 0 or 1: a
   value such as 256 is true as an int32_t and becomes 0 when cut to a byte. */
PPL_API BOOLEAN ppl_set_mean_collection(struct ppl_context *ctx, int32_t on);
PPL_API BOOLEAN ppl_reset_mean_collection(struct ppl_context *ctx);

PPL_API BOOLEAN ppl_P3_only(struct ppl_context *ctx);
PPL_API BOOLEAN ppl_set_P3_only(struct ppl_context *ctx, int32_t on);
PPL_API BOOLEAN ppl_reset_P3_only(struct ppl_context *ctx);

/* The four values come back through pointers, and the return value tells only whether the call
   succeeded. Look at it before using the outputs. */
PPL_API BOOLEAN ppl_optical_black_b_gb_gr_r(struct ppl_context *ctx, int32_t *b, int32_t *gb,
                                            int32_t *gr, int32_t *r);
/* The order is B, Gb, Gr, R, the same as the site order of the Bayer window's conditioning tables
   and the reverse of the r, g, b order of the gain and delta setters. All the arguments are
   int32_t, so the compiler accepts values given in the wrong order. */
PPL_API BOOLEAN ppl_set_optical_black_b_gb_gr_r(struct ppl_context *ctx, int32_t b, int32_t gb,
                                                int32_t gr, int32_t r);
PPL_API BOOLEAN ppl_reset_optical_black_b_gb_gr_r(struct ppl_context *ctx);

PPL_API uint8_t *ppl_r_dekneel_table(struct ppl_context *ctx);
PPL_API uint8_t *ppl_g_dekneel_table(struct ppl_context *ctx);
PPL_API uint8_t *ppl_b_dekneel_table(struct ppl_context *ctx);
/* The source is a pointer without a length, so a buffer that is too short cannot be detected from
   the arguments. The channels have separate copy calls, while the reset below covers all three
   tables at once. */
PPL_API BOOLEAN ppl_copy_r_dekneel_table(struct ppl_context *ctx, const uint8_t *src);
PPL_API BOOLEAN ppl_copy_g_dekneel_table(struct ppl_context *ctx, const uint8_t *src);
PPL_API BOOLEAN ppl_copy_b_dekneel_table(struct ppl_context *ctx, const uint8_t *src);
PPL_API BOOLEAN ppl_reset_rgb_dekneel_table(struct ppl_context *ctx);

PPL_API int32_t ppl_r_delta(struct ppl_context *ctx);
PPL_API int32_t ppl_g_delta(struct ppl_context *ctx);
PPL_API int32_t ppl_b_delta(struct ppl_context *ctx);
PPL_API BOOLEAN ppl_set_rgb_delta(struct ppl_context *ctx, int32_t r, int32_t g, int32_t b);
PPL_API BOOLEAN ppl_set_r_delta(struct ppl_context *ctx, int32_t r);
PPL_API BOOLEAN ppl_set_g_delta(struct ppl_context *ctx, int32_t g);
PPL_API BOOLEAN ppl_set_b_delta(struct ppl_context *ctx, int32_t b);
PPL_API BOOLEAN ppl_reset_rgb_delta(struct ppl_context *ctx);

/* In 8.8 a gain of 1.5 reads as 384 and 0.75 as 192. To apply such a gain by hand, multiply and
   shift right by 8: 100 * 384 = 38400, and 38400 >> 8 = 150. */
PPL_API int32_t ppl_nf88_r_gain(struct ppl_context *ctx);
PPL_API int32_t ppl_nf88_g_gain(struct ppl_context *ctx);
PPL_API int32_t ppl_nf88_b_gain(struct ppl_context *ctx);
PPL_API BOOLEAN ppl_set_rgb_gain(struct ppl_context *ctx, int32_t r, int32_t g, int32_t b);
PPL_API BOOLEAN ppl_set_r_gain(struct ppl_context *ctx, int32_t r);
PPL_API BOOLEAN ppl_set_g_gain(struct ppl_context *ctx, int32_t g);
PPL_API BOOLEAN ppl_set_b_gain(struct ppl_context *ctx, int32_t b);
PPL_API BOOLEAN ppl_reset_rgb_gain(struct ppl_context *ctx);

/* Fills the caller's own array, unlike the table getters that return a pointer. The array needs
   room for 18 values of int32_t, 72 bytes; the number in the parameter's name is all that records
   this, since C does not check an array's length. */
PPL_API BOOLEAN ppl_sensor_matrix(struct ppl_context *ctx, int32_t *out18);
/* Reads 18 values of int32_t in the layout that ppl_sensor_matrix writes, so a matrix saved with
   that call can be put back with this one. */
PPL_API BOOLEAN ppl_copy_sensor_matrix(struct ppl_context *ctx, const int32_t *src18);
PPL_API BOOLEAN ppl_reset_sensor_matrix(struct ppl_context *ctx);
PPL_API int32_t ppl_sensor_matrix_index_upper_bound(struct ppl_context *ctx);
PPL_API BOOLEAN ppl_set_sensor_matrix_index_upper_bound(struct ppl_context *ctx, int32_t bound);
PPL_API BOOLEAN ppl_reset_sensor_matrix_index_upper_bound(struct ppl_context *ctx);

/* This is a second set of 8.8 gains, with its own setters and reset beside the ppl_nf88_r_gain
   set. The signatures are identical, so calling the wrong set compiles without a warning. */
PPL_API int32_t ppl_nf88_quals_r_gain(struct ppl_context *ctx);
PPL_API int32_t ppl_nf88_quals_g_gain(struct ppl_context *ctx);
PPL_API int32_t ppl_nf88_quals_b_gain(struct ppl_context *ctx);
PPL_API BOOLEAN ppl_set_quals_rgb_gain(struct ppl_context *ctx, int32_t r, int32_t g, int32_t b);
PPL_API BOOLEAN ppl_set_quals_r_gain(struct ppl_context *ctx, int32_t r);
PPL_API BOOLEAN ppl_set_quals_g_gain(struct ppl_context *ctx, int32_t g);
PPL_API BOOLEAN ppl_set_quals_b_gain(struct ppl_context *ctx, int32_t b);
PPL_API BOOLEAN ppl_reset_quals_rgb_gain(struct ppl_context *ctx);

PPL_API int32_t ppl_qual_BmGb_min(struct ppl_context *ctx);
PPL_API int32_t ppl_qual_BmGb_max(struct ppl_context *ctx);
PPL_API int32_t ppl_qual_GrmR_min(struct ppl_context *ctx);
PPL_API int32_t ppl_qual_GrmR_max(struct ppl_context *ctx);
PPL_API int32_t ppl_qual_BmGb_p_GrmR_min(struct ppl_context *ctx);
PPL_API int32_t ppl_qual_BmGb_p_GrmR_max(struct ppl_context *ctx);
PPL_API int32_t ppl_qual_BmGb_m_GrmR_min(struct ppl_context *ctx);
PPL_API int32_t ppl_qual_BmGb_m_GrmR_max(struct ppl_context *ctx);
/* Both ends of the range go in one call, so a range can move without passing through a state where
   min is above max. Going from 10..20 to 30..40 one end at a time, min first, would leave 30..20
   in between. */
PPL_API BOOLEAN ppl_set_qual_BmGb_min_max(struct ppl_context *ctx, int32_t min, int32_t max);
PPL_API BOOLEAN ppl_set_qual_GrmR_min_max(struct ppl_context *ctx, int32_t min, int32_t max);
PPL_API BOOLEAN ppl_set_qual_BmGb_p_GrmR_min_max(struct ppl_context *ctx, int32_t min, int32_t max);
PPL_API BOOLEAN ppl_set_qual_BmGb_m_GrmR_min_max(struct ppl_context *ctx, int32_t min, int32_t max);
PPL_API int32_t ppl_qual_R_min(struct ppl_context *ctx);
PPL_API int32_t ppl_qual_R_max(struct ppl_context *ctx);
PPL_API int32_t ppl_qual_G_min(struct ppl_context *ctx);
PPL_API int32_t ppl_qual_G_max(struct ppl_context *ctx);
PPL_API int32_t ppl_qual_B_min(struct ppl_context *ctx);
PPL_API int32_t ppl_qual_B_max(struct ppl_context *ctx);
PPL_API BOOLEAN ppl_set_qual_R_min_max(struct ppl_context *ctx, int32_t min, int32_t max);
PPL_API BOOLEAN ppl_set_qual_G_min_max(struct ppl_context *ctx, int32_t min, int32_t max);
PPL_API BOOLEAN ppl_set_qual_B_min_max(struct ppl_context *ctx, int32_t min, int32_t max);
/* The arguments run channel by channel, each min followed by its max, and not all minima first.
   For ranges of 16..235 on each channel the call is 16, 235, 16, 235, 16, 235. */
PPL_API BOOLEAN ppl_set_qual_RGB_min_max(struct ppl_context *ctx, int32_t rmin, int32_t rmax,
                                         int32_t gmin, int32_t gmax, int32_t bmin, int32_t bmax);
/* One reset covers the qual ranges together, and none is declared for a single range. To put back
   just one, read its min and max with the getters before changing it and set them again
   afterwards. */
PPL_API BOOLEAN ppl_reset_qual_min_max(struct ppl_context *ctx);
PPL_API int32_t ppl_qAE_RGB_min(struct ppl_context *ctx);
PPL_API int32_t ppl_qAE_RGB_max(struct ppl_context *ctx);
/* One min and max serve all three channels here, while the qual limits above have a range for
   each. The qAE limits also have their own reset, so resetting the qual ranges is a separate call. */
PPL_API BOOLEAN ppl_set_qAE_RGB_min_max(struct ppl_context *ctx, int32_t min, int32_t max);
PPL_API BOOLEAN ppl_reset_qAE_min_max(struct ppl_context *ctx);

/* Threshold controls: getter, setter and reset for each. */
PPL_API int32_t ppl_edge_threshold(struct ppl_context *ctx);
PPL_API BOOLEAN ppl_set_edge_threshold(struct ppl_context *ctx, int32_t value);
PPL_API BOOLEAN ppl_reset_edge_threshold(struct ppl_context *ctx);
PPL_API int32_t ppl_edge_threshold2(struct ppl_context *ctx);
PPL_API BOOLEAN ppl_set_edge_threshold2(struct ppl_context *ctx, int32_t value);
PPL_API BOOLEAN ppl_reset_edge_threshold2(struct ppl_context *ctx);
PPL_API int32_t ppl_nf88_edge_enhance_factor(struct ppl_context *ctx);
/* The value is in 8.8, unlike the plain thresholds around it: 256 stands for a factor of 1.0 and
   128 for 0.5. Passing 1 in the belief that it means 1.0 gives 1/256. */
PPL_API BOOLEAN ppl_set_nf88_edge_enhance_factor(struct ppl_context *ctx, int32_t value);
PPL_API BOOLEAN ppl_reset_nf88_edge_enhance_factor(struct ppl_context *ctx);
PPL_API int32_t ppl_noise_filter_G_12T_threshold(struct ppl_context *ctx);
PPL_API BOOLEAN ppl_set_noise_filter_G_12T_threshold(struct ppl_context *ctx, int32_t value);
PPL_API BOOLEAN ppl_reset_noise_filter_G_12T_threshold(struct ppl_context *ctx);
PPL_API int32_t ppl_noise_filter_R_8T_threshold(struct ppl_context *ctx);
PPL_API BOOLEAN ppl_set_noise_filter_R_8T_threshold(struct ppl_context *ctx, int32_t value);
PPL_API BOOLEAN ppl_reset_noise_filter_R_8T_threshold(struct ppl_context *ctx);
PPL_API int32_t ppl_noise_filter_B_8T_threshold(struct ppl_context *ctx);
PPL_API BOOLEAN ppl_set_noise_filter_B_8T_threshold(struct ppl_context *ctx, int32_t value);
PPL_API BOOLEAN ppl_reset_noise_filter_B_8T_threshold(struct ppl_context *ctx);
PPL_API int32_t ppl_CFA_T0_threshold(struct ppl_context *ctx);
PPL_API BOOLEAN ppl_set_CFA_T0_threshold(struct ppl_context *ctx, int32_t value);
PPL_API BOOLEAN ppl_reset_CFA_T0_threshold(struct ppl_context *ctx);
PPL_API int32_t ppl_CFA_T1_threshold(struct ppl_context *ctx);
PPL_API BOOLEAN ppl_set_CFA_T1_threshold(struct ppl_context *ctx, int32_t value);
PPL_API BOOLEAN ppl_reset_CFA_T1_threshold(struct ppl_context *ctx);
PPL_API int32_t ppl_intl_3T_threshold(struct ppl_context *ctx);
PPL_API BOOLEAN ppl_set_intl_3T_threshold(struct ppl_context *ctx, int32_t value);
PPL_API BOOLEAN ppl_reset_intl_3T_threshold(struct ppl_context *ctx);

PPL_API BOOLEAN ppl_h_mirror(struct ppl_context *ctx);
PPL_API BOOLEAN ppl_v_mirror(struct ppl_context *ctx);
PPL_API BOOLEAN ppl_set_h_mirror(struct ppl_context *ctx, int32_t on);
PPL_API BOOLEAN ppl_set_v_mirror(struct ppl_context *ctx, int32_t on);
/* Covers both directions at once. To change one mirror and keep the other, use its own setter. */
PPL_API BOOLEAN ppl_reset_mirrors(struct ppl_context *ctx);

PPL_API BOOLEAN ppl_reset_all_controls(struct ppl_context *ctx);

/* ---- colour, contrast and gamma ------------------------------------------- */
PPL_API int32_t ppl_nf88_sat(struct ppl_context *ctx);
PPL_API int32_t ppl_hue_degree(struct ppl_context *ctx);
/* The two arguments use different scales: saturation is in 8.8 and hue in whole degrees. A
   saturation of 1.5 with a hue of 30 degrees is passed as 384, 30. */
PPL_API BOOLEAN ppl_set_sat_hue(struct ppl_context *ctx, int32_t sat, int32_t hue);
PPL_API BOOLEAN ppl_set_sat(struct ppl_context *ctx, int32_t sat);
PPL_API BOOLEAN ppl_set_hue(struct ppl_context *ctx, int32_t hue);
PPL_API BOOLEAN ppl_reset_sat_hue(struct ppl_context *ctx);
/* Besides setting the contrast, the call reports a pair through x_out and y_out, the same form
   that ppl_set_contrast_xy takes as its input. */
PPL_API BOOLEAN ppl_set_contrast_c(struct ppl_context *ctx, int32_t c, int32_t *x_out, int32_t *y_out);
PPL_API BOOLEAN ppl_set_contrast_xy(struct ppl_context *ctx, int32_t x, int32_t y);
PPL_API BOOLEAN ppl_reset_contrast(struct ppl_context *ctx);
PPL_API BOOLEAN ppl_copy_contrast_table(struct ppl_context *ctx, const uint8_t *src);
PPL_API uint8_t *ppl_contrast_table(struct ppl_context *ctx);
PPL_API uint8_t *ppl_yuv_contrast_gamma_table(struct ppl_context *ctx);
PPL_API uint8_t *ppl_rgb_contrast_gamma_table(struct ppl_context *ctx);
PPL_API uint8_t *ppl_yuv_gamma_table(struct ppl_context *ctx);
PPL_API uint8_t *ppl_rgb_gamma_table(struct ppl_context *ctx);
/* The matching getter reports gamma in 20.12, a finer scale than the 8.8 of the gains, so the two
   must not be mixed: 1.0 is 4096 here and 256 there. */
PPL_API BOOLEAN ppl_set_gamma(struct ppl_context *ctx, int32_t gamma);
PPL_API BOOLEAN ppl_reset_gamma(struct ppl_context *ctx);
/* Returns a number and not a BOOLEAN, so it cannot be tested for success like its neighbours. In
   20.12 a gamma of 2.2 is 9011, from 2.2 * 4096 = 9011.2 with the fraction dropped. The limits
   come back through min_out and max_out. */
PPL_API int32_t ppl_nf20_12_gamma(struct ppl_context *ctx, int32_t *gamma_out, int32_t *min_out,
                                  int32_t *max_out);
PPL_API BOOLEAN ppl_copy_yuv_gamma_table(struct ppl_context *ctx, const uint8_t *src);
/* The Bayer window keeps a 256-byte copy of the curve its site tables were built from. Comparing a
   curve with that copy shows whether those tables still match it or have to be built again. */
PPL_API BOOLEAN ppl_copy_rgb_gamma_table(struct ppl_context *ctx, const uint8_t *src);
/* The verbs give the direction: the ppl_copy_ calls read from src into the context, the ppl_get_
   calls write to the caller's dst, and the getters with neither verb return a pointer. Here dst
   must already have room for the whole table. */
PPL_API BOOLEAN ppl_get_yuv_gamma_table(struct ppl_context *ctx, uint8_t *dst);
PPL_API BOOLEAN ppl_get_rgb_gamma_table(struct ppl_context *ctx, uint8_t *dst);
/* The 65 by 256 byte entries come to 16640 bytes, and the source has to hold them all. The _16_235
   calls have the same signature for a separate set, so a mix-up of the two is not caught when
   compiling. */
PPL_API BOOLEAN ppl_copy_gamma_tables65x256(struct ppl_context *ctx, const uint8_t *src);
PPL_API BOOLEAN ppl_copy_gamma_tables65x256_16_235(struct ppl_context *ctx, const uint8_t *src);
PPL_API BOOLEAN ppl_get_gamma_tables65x256(struct ppl_context *ctx, uint8_t *dst);
PPL_API BOOLEAN ppl_get_gamma_tables65x256_16_235(struct ppl_context *ctx, uint8_t *dst);

/* ---- conversions ---------------------------------------------------------- */
/* Per-frame dispatchers. They bring the context's geometry up to date for the
 * frame's sizes (FALSE, nothing converted, for sizes that are not accepted)
 * and run the 8-byte or the 16-byte kernel set. The caller has saved the
 * floating-point state and knows that the kernel sets may run; the entries
 * below do both. */
PPL_API BOOLEAN ppl_process_yuyvtoi420(struct ppl_context *ctx, const uint8_t *src, uint8_t *dst, int32_t in_width,
                                       uint32_t in_height, int32_t out_width, uint32_t out_height);
/* UYVY stores U, Y0, V, Y1 where YUYV stores Y0, U, Y1, V. Calling the wrong one of the pair does
   not fail; it reads luma as chroma and gives a picture with false colours. Both formats take 2
   bytes a pixel, so the buffer size does not reveal the mistake. */
PPL_API BOOLEAN ppl_process_uyvytoi420(struct ppl_context *ctx, const uint8_t *src, uint8_t *dst, int32_t in_width,
                                       uint32_t in_height, int32_t out_width, uint32_t out_height);
/* The floating-point state has to be saved first because the MMX registers share storage with the
   x87 registers. In kernel mode, a conversion without that save would overwrite values belonging
   to whichever thread was interrupted or is calling. */
PPL_API BOOLEAN ppl_process_yuyvtorgb24(struct ppl_context *ctx, const uint8_t *src, uint8_t *dst, int32_t in_width,
                                        uint32_t in_height, int32_t out_width, uint32_t out_height);
PPL_API BOOLEAN ppl_process_uyvytorgb24(struct ppl_context *ctx, const uint8_t *src, uint8_t *dst, int32_t in_width,
                                        uint32_t in_height, int32_t out_width, uint32_t out_height);
PPL_API BOOLEAN ppl_process_yuyvyyyytoi420(struct ppl_context *ctx, const uint8_t *src, uint8_t *dst, int32_t in_width,
                                           uint32_t in_height, int32_t out_width, uint32_t out_height);
PPL_API BOOLEAN ppl_process_uyvyyyyytoi420(struct ppl_context *ctx, const uint8_t *src, uint8_t *dst, int32_t in_width,
                                           uint32_t in_height, int32_t out_width, uint32_t out_height);
/* The output is larger than the input, 3 bytes a pixel growing to 4, so src and dst need separate
   buffers. In a shared one, a pass from the front would write pixel 3 to bytes 12 to 15, over
   source pixels 4 and 5 before they are read. */
PPL_API BOOLEAN ppl_process_rgb24torgb32(struct ppl_context *ctx, const uint8_t *src, uint8_t *dst, int32_t in_width,
                                         uint32_t in_height, int32_t out_width, uint32_t out_height);

/* in_height is the height of the whole frame, not of a field. For 640 x 480 input each pointer
   covers 240 lines of 1280 bytes, 307200 bytes. The output size is given separately, as for the
   progressive dispatchers. */
PPL_API BOOLEAN ppl_process_intlyuyvtoyuyv(struct ppl_context *ctx, const uint8_t *f0, const uint8_t *f1,
                                           const uint8_t *f2, uint8_t *dst, int32_t in_width, uint32_t in_height,
                                           int32_t out_width, uint32_t out_height);
PPL_API BOOLEAN ppl_process_intluyvytouyvy(struct ppl_context *ctx, const uint8_t *f0, const uint8_t *f1,
                                           const uint8_t *f2, uint8_t *dst, int32_t in_width, uint32_t in_height,
                                           int32_t out_width, uint32_t out_height);
PPL_API BOOLEAN ppl_process_intlyuyvtoi420(struct ppl_context *ctx, const uint8_t *f0, const uint8_t *f1,
                                           const uint8_t *f2, uint8_t *dst, int32_t in_width, uint32_t in_height,
                                           int32_t out_width, uint32_t out_height);
PPL_API BOOLEAN ppl_process_intluyvytoi420(struct ppl_context *ctx, const uint8_t *f0, const uint8_t *f1,
                                           const uint8_t *f2, uint8_t *dst, int32_t in_width, uint32_t in_height,
                                           int32_t out_width, uint32_t out_height);
PPL_API BOOLEAN ppl_process_intlyuyvtorgb24(struct ppl_context *ctx, const uint8_t *f0, const uint8_t *f1,
                                            const uint8_t *f2, uint8_t *dst, int32_t in_width, uint32_t in_height,
                                            int32_t out_width, uint32_t out_height);
PPL_API BOOLEAN ppl_process_intluyvytorgb24(struct ppl_context *ctx, const uint8_t *f0, const uint8_t *f1,
                                            const uint8_t *f2, uint8_t *dst, int32_t in_width, uint32_t in_height,
                                            int32_t out_width, uint32_t out_height);

/* Bayer dispatchers: src is a raw frame of width x height samples, which the
 * conversion corrects in place; the output geometry follows from the stored
 * decimation and black lines. Statistics are cleared before and turned into
 * means after the frame. */
PPL_API BOOLEAN ppl_process_blrtoi420(struct ppl_context *ctx, uint8_t *src, uint8_t *dst, int32_t width,
                                      int32_t height);
/* The frame is corrected in place, which is why src is not const here. Converting the same buffer
   a second time starts from samples that are already corrected, so keep a copy if the raw frame is
   needed again. */
PPL_API BOOLEAN ppl_process_blrtoyuyv(struct ppl_context *ctx, uint8_t *src, uint8_t *dst, int32_t width,
                                      int32_t height);
PPL_API BOOLEAN ppl_process_blrtouyvy(struct ppl_context *ctx, uint8_t *src, uint8_t *dst, int32_t width,
                                      int32_t height);
/* The width is bounded by the Bayer window, whose lines hold 1280 columns and 16 bytes of padding
   on each side. Wider frames would need a larger kMaxWidth and a context with room for the bigger
   window. */
PPL_API BOOLEAN ppl_process_blrtorgb24(struct ppl_context *ctx, uint8_t *src, uint8_t *dst, int32_t width,
                                       int32_t height);
/* The window holds a finished line as B, G, R, 0, four bytes a pixel. At the full 1280 columns
   that is 5120 bytes, which with 1024 bytes of scratch fits the 10496 bytes of the colour ring. */
PPL_API BOOLEAN ppl_process_blrtorgb32(struct ppl_context *ctx, uint8_t *src, uint8_t *dst, int32_t width,
                                       int32_t height);

/* Conversion entries. Each checks that every image pointer is present and
 * 8-byte aligned and that the processor runs the kernel sets, saves the
 * floating-point state and calls its dispatcher. When that guard fails it
 * writes a placeholder picture (when dst is given and the sizes are accepted)
 * and returns FALSE. A conversion whose kernels are not built is refused and
 * nothing is written. */
PPL_API BOOLEAN YUYVToI420MMX(struct ppl_context *ctx, const uint8_t *src, uint8_t *dst, int32_t in_width,
                              uint32_t in_height, int32_t out_width, uint32_t out_height);
/* FALSE does not mean that dst is unchanged. A failed guard may have put the placeholder picture
   there, while a conversion that is not built leaves the buffer as it was, and the return value
   does not tell the two apart. */
PPL_API BOOLEAN UYVYToI420MMX(struct ppl_context *ctx, const uint8_t *src, uint8_t *dst, int32_t in_width,
                              uint32_t in_height, int32_t out_width, uint32_t out_height);
/* The alignment check is about the start of each buffer: an address ending in hex 0 or 8 passes,
   one ending in 4 does not. Lines inside an RGB24 picture need not start on such an address; at a
   width of 642 a line is 1926 bytes, not a multiple of 8. */
PPL_API BOOLEAN YUYVToRGB24MMX(struct ppl_context *ctx, const uint8_t *src, uint8_t *dst, int32_t in_width,
                               uint32_t in_height, int32_t out_width, uint32_t out_height);
PPL_API BOOLEAN UYVYToRGB24MMX(struct ppl_context *ctx, const uint8_t *src, uint8_t *dst, int32_t in_width,
                               uint32_t in_height, int32_t out_width, uint32_t out_height);
PPL_API BOOLEAN YUYVYYYYToI420MMX(struct ppl_context *ctx, const uint8_t *src, uint8_t *dst, int32_t in_width,
                                  uint32_t in_height, int32_t out_width, uint32_t out_height);
PPL_API BOOLEAN UYVYYYYYToI420MMX(struct ppl_context *ctx, const uint8_t *src, uint8_t *dst, int32_t in_width,
                                  uint32_t in_height, int32_t out_width, uint32_t out_height);
PPL_API BOOLEAN RGB24ToRGB32MMX(struct ppl_context *ctx, const uint8_t *src, uint8_t *dst, int32_t in_width,
                                uint32_t in_height, int32_t out_width, uint32_t out_height);

/* Interlaced entries: f0 is the previous frame's second field, f1 and f2 the
 * current frame's fields, each in_height / 2 lines of packed 4:2:2. */
PPL_API BOOLEAN IntlYUYVToYUYVMMX(struct ppl_context *ctx, const uint8_t *f0, const uint8_t *f1,
                                  const uint8_t *f2, uint8_t *dst, int32_t in_width, uint32_t in_height,
                                  int32_t out_width, uint32_t out_height);
/* Takes the same three fields as the plain entry. The guard asks for every image pointer, so f0
   has to be present and aligned here too, and also for the first frame of a stream, when there is
   no earlier field to give. */
PPL_API BOOLEAN IntlYUYVToYUYVMMX_no_motion(struct ppl_context *ctx, const uint8_t *f0, const uint8_t *f1,
                                            const uint8_t *f2, uint8_t *dst, int32_t in_width, uint32_t in_height,
                                            int32_t out_width, uint32_t out_height);
/* The second field of one frame becomes f0 of the next call, so its buffer has to stay valid and
   unchanged until that call has returned. */
PPL_API BOOLEAN IntlUYVYToUYVYMMX(struct ppl_context *ctx, const uint8_t *f0, const uint8_t *f1,
                                  const uint8_t *f2, uint8_t *dst, int32_t in_width, uint32_t in_height,
                                  int32_t out_width, uint32_t out_height);
PPL_API BOOLEAN IntlUYVYToUYVYMMX_no_motion(struct ppl_context *ctx, const uint8_t *f0, const uint8_t *f1,
                                            const uint8_t *f2, uint8_t *dst, int32_t in_width, uint32_t in_height,
                                            int32_t out_width, uint32_t out_height);
/* This pair and the next change the packed byte order on the way. They are offered as entries,
   while the interlaced dispatchers above keep the order of the input or go to I420 or RGB24. */
PPL_API BOOLEAN IntlUYVYToYUYVMMX(struct ppl_context *ctx, const uint8_t *f0, const uint8_t *f1,
                                  const uint8_t *f2, uint8_t *dst, int32_t in_width, uint32_t in_height,
                                  int32_t out_width, uint32_t out_height);
PPL_API BOOLEAN IntlUYVYToYUYVMMX_no_motion(struct ppl_context *ctx, const uint8_t *f0, const uint8_t *f1,
                                            const uint8_t *f2, uint8_t *dst, int32_t in_width, uint32_t in_height,
                                            int32_t out_width, uint32_t out_height);
PPL_API BOOLEAN IntlYUYVToUYVYMMX(struct ppl_context *ctx, const uint8_t *f0, const uint8_t *f1,
                                  const uint8_t *f2, uint8_t *dst, int32_t in_width, uint32_t in_height,
                                  int32_t out_width, uint32_t out_height);
PPL_API BOOLEAN IntlYUYVToUYVYMMX_no_motion(struct ppl_context *ctx, const uint8_t *f0, const uint8_t *f1,
                                            const uint8_t *f2, uint8_t *dst, int32_t in_width, uint32_t in_height,
                                            int32_t out_width, uint32_t out_height);
PPL_API BOOLEAN IntlYUYVToI420MMX(struct ppl_context *ctx, const uint8_t *f0, const uint8_t *f1,
                                  const uint8_t *f2, uint8_t *dst, int32_t in_width, uint32_t in_height,
                                  int32_t out_width, uint32_t out_height);
PPL_API BOOLEAN IntlYUYVToI420MMX_no_motion(struct ppl_context *ctx, const uint8_t *f0, const uint8_t *f1,
                                            const uint8_t *f2, uint8_t *dst, int32_t in_width, uint32_t in_height,
                                            int32_t out_width, uint32_t out_height);
PPL_API BOOLEAN IntlUYVYToI420MMX(struct ppl_context *ctx, const uint8_t *f0, const uint8_t *f1,
                                  const uint8_t *f2, uint8_t *dst, int32_t in_width, uint32_t in_height,
                                  int32_t out_width, uint32_t out_height);
PPL_API BOOLEAN IntlUYVYToI420MMX_no_motion(struct ppl_context *ctx, const uint8_t *f0, const uint8_t *f1,
                                            const uint8_t *f2, uint8_t *dst, int32_t in_width, uint32_t in_height,
                                            int32_t out_width, uint32_t out_height);
PPL_API BOOLEAN IntlYUYVToRGB24MMX(struct ppl_context *ctx, const uint8_t *f0, const uint8_t *f1,
                                   const uint8_t *f2, uint8_t *dst, int32_t in_width, uint32_t in_height,
                                   int32_t out_width, uint32_t out_height);
PPL_API BOOLEAN IntlYUYVToRGB24MMX_no_motion(struct ppl_context *ctx, const uint8_t *f0, const uint8_t *f1,
                                             const uint8_t *f2, uint8_t *dst, int32_t in_width, uint32_t in_height,
                                             int32_t out_width, uint32_t out_height);
PPL_API BOOLEAN IntlUYVYToRGB24MMX(struct ppl_context *ctx, const uint8_t *f0, const uint8_t *f1,
                                   const uint8_t *f2, uint8_t *dst, int32_t in_width, uint32_t in_height,
                                   int32_t out_width, uint32_t out_height);
PPL_API BOOLEAN IntlUYVYToRGB24MMX_no_motion(struct ppl_context *ctx, const uint8_t *f0, const uint8_t *f1,
                                             const uint8_t *f2, uint8_t *dst, int32_t in_width, uint32_t in_height,
                                             int32_t out_width, uint32_t out_height);

/* Bayer entries: the plain entry converts at 1:1, _deci_2_1 at half and
 * _intp_1_2 at twice the size (the entry sets the decimation first). */
PPL_API BOOLEAN BaylorToI420MMX(struct ppl_context *ctx, uint8_t *src, uint8_t *dst, int32_t width,
                                int32_t height);
/* Half the size applies to both directions, so a quarter of the pixels remain: 640 x 480 samples
   give 320 x 240, which in I420 is 115200 bytes. Width and height are still those of the raw
   frame. */
PPL_API BOOLEAN BaylorToI420MMX_deci_2_1(struct ppl_context *ctx, uint8_t *src, uint8_t *dst, int32_t width,
                                         int32_t height);
/* Twice the size both ways gives four times the pixels. From 640 x 480 samples the picture is 1280
   x 960, in I420 1843200 bytes; a buffer sized for the 1:1 entry would be overrun, and no argument
   tells the function how large dst is. */
PPL_API BOOLEAN BaylorToI420MMX_intp_1_2(struct ppl_context *ctx, uint8_t *src, uint8_t *dst, int32_t width,
                                         int32_t height);
/* Conversions on one context have to run one after another. They work in the window inside that
   context, where the lines of two frames would fall into the same ring slots and overwrite each
   other. */
PPL_API BOOLEAN BaylorToYUYVMMX(struct ppl_context *ctx, uint8_t *src, uint8_t *dst, int32_t width,
                                int32_t height);
PPL_API BOOLEAN BaylorToYUYVMMX_deci_2_1(struct ppl_context *ctx, uint8_t *src, uint8_t *dst, int32_t width,
                                         int32_t height);
PPL_API BOOLEAN BaylorToYUYVMMX_intp_1_2(struct ppl_context *ctx, uint8_t *src, uint8_t *dst, int32_t width,
                                         int32_t height);
PPL_API BOOLEAN BaylorToUYVYMMX(struct ppl_context *ctx, uint8_t *src, uint8_t *dst, int32_t width,
                                int32_t height);
PPL_API BOOLEAN BaylorToUYVYMMX_deci_2_1(struct ppl_context *ctx, uint8_t *src, uint8_t *dst, int32_t width,
                                         int32_t height);
PPL_API BOOLEAN BaylorToUYVYMMX_intp_1_2(struct ppl_context *ctx, uint8_t *src, uint8_t *dst, int32_t width,
                                         int32_t height);
PPL_API BOOLEAN BaylorToRGB24MMX(struct ppl_context *ctx, uint8_t *src, uint8_t *dst, int32_t width,
                                 int32_t height);
PPL_API BOOLEAN BaylorToRGB24MMX_deci_2_1(struct ppl_context *ctx, uint8_t *src, uint8_t *dst, int32_t width,
                                          int32_t height);
/* At 3 bytes a pixel, 640 x 480 samples become 3686400 bytes here, against 921600 from the 1:1
   entry. */
PPL_API BOOLEAN BaylorToRGB24MMX_intp_1_2(struct ppl_context *ctx, uint8_t *src, uint8_t *dst, int32_t width,
                                          int32_t height);
PPL_API BOOLEAN BaylorToRGB32MMX(struct ppl_context *ctx, uint8_t *src, uint8_t *dst, int32_t width,
                                 int32_t height);
PPL_API BOOLEAN BaylorToRGB32MMX_deci_2_1(struct ppl_context *ctx, uint8_t *src, uint8_t *dst, int32_t width,
                                          int32_t height);
/* This has the largest output of the Bayer entries: 640 x 480 samples take 1280 x 960 x 4 =
   4915200 bytes, sixteen times the 307200 bytes of the raw frame. */
PPL_API BOOLEAN BaylorToRGB32MMX_intp_1_2(struct ppl_context *ctx, uint8_t *src, uint8_t *dst, int32_t width,
                                          int32_t height);

#endif
