// The Bayer engine's 16-byte kernel set.
#include "bayer/bayer_engine.h"

#if PPL_HAVE_VECTOR_SETS
PPL_DEFINE_BAYER_FRONT_ENDS(sse2, ppl_bayer::lanes<16>, 16)
#endif
