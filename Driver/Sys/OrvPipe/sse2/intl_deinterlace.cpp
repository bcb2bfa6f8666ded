// The deinterlacer's 16-byte kernel set: 16-pixel blocks of two 8-pixel
// halves, every vector 16 bytes; the dispatcher chooses it for 16-byte aligned
// fields and output.
#include "ppl_intl_simd.h"

PPL_INTL_DEFINE_FRONT_ENDS(sse2, intl_simd::convert<16>)
