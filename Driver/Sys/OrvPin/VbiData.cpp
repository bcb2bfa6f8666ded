// The 525-line sample tables: a closed-caption line and ten recorded VBI
// frames (lines 10 to 21 of a field, 1536 samples a line at 28636360 Hz),
// made by tools/gen_vbi_tables.py.
#include "orvpin_internal.h"

#include "vbi_data_525.inc"
