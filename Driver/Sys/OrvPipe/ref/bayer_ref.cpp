// The Bayer engine's scalar reference: one pixel a step, the statistics on
// 8-pixel blocks.
#include "bayer/bayer_engine.h"

PPL_DEFINE_BAYER_FRONT_ENDS(ref, ppl_bayer::lanes<1>, 8)
