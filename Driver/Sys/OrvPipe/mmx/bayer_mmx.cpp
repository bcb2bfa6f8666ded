// The Bayer engine's 8-byte kernel set.
#include "bayer/bayer_engine.h"

#if PPL_HAVE_VECTOR_SETS
PPL_DEFINE_BAYER_FRONT_ENDS(mmx, ppl_bayer::lanes<8>, 8)
#endif
