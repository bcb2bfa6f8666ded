// The progressive conversions' 16-byte kernel set: the set the dispatcher takes
// for 16-byte aligned frames.
#include "ppl_convert.h"

#if PPL_HAVE_VECTOR_SETS
#include "ppl_progressive_simd.h"

PPL_DEFINE_PROGRESSIVE_FRONT_ENDS(sse2, ppl_progressive::rows<16>)
#endif
