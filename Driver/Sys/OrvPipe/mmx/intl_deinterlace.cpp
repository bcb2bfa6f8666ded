// The deinterlacer's 8-byte kernel set: 8-pixel blocks of two 4-pixel halves,
// every vector 8 bytes; buffers need 8-byte alignment only.
#include "ppl_intl_simd.h"

PPL_INTL_DEFINE_FRONT_ENDS(mmx, intl_simd::convert<8>)
