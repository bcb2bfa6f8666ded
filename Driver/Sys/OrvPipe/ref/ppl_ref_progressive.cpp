// Reference front ends of the progressive conversions.
#include "ppl_frame_walk.h"
#include "ref/ppl_ref_rows.h"

PPL_DEFINE_PROGRESSIVE_FRONT_ENDS(ref, ppl_ref::Rows)
