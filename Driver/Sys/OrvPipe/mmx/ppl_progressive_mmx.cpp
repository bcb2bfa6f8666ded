// The progressive conversions' 8-byte kernel set: the set the dispatcher takes
// for frames that are only 8-byte aligned.
#include "ppl_convert.h"

#if PPL_HAVE_VECTOR_SETS
#include "ppl_progressive_simd.h"

PPL_DEFINE_PROGRESSIVE_FRONT_ENDS(mmx, ppl_progressive::rows<8>)
#endif
