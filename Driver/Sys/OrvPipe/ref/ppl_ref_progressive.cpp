// Reference front ends of the progressive conversions.
#include "ppl_frame_walk.h"
#include "ref/ppl_ref_rows.h"

namespace {
void nothing_to_prepare() {}
} // namespace

PPL_DEFINE_PROGRESSIVE_FRONT_ENDS(ref, ppl_ref::Rows, nothing_to_prepare)
