// The 625-line sample tables: per field a blank teletext line and the
// teletext line template, and eight recorded VBI frames (lines 7 to 24 of a
// field, 2000 samples a line at 35468950 Hz; odd frames are first fields,
// even ones second fields), made by tools/gen_vbi_tables.py.
#include "orvpin_internal.h"

#include "vbi_data_625.inc"
