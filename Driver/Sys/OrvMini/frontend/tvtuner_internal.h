// Helpers shared by the tuner's sources (not part of the front end's
// interface).
#pragma once

#include "frontend/tvtuner.h"

namespace orvmini {

// One data byte to a sub-address with a multi-byte write.
bool tuner_write_sub(PDUROVUZO_DEVICE_CONTEXT c, USHORT device, UCHAR sub, UCHAR value);
// One byte read without a sub-address (a PLL's status byte).
bool tuner_read_byte(PDUROVUZO_DEVICE_CONTEXT c, USHORT device, UCHAR *value);
// A single-register read; false when it failed.
bool tuner_read_register(PDUROVUZO_DEVICE_CONTEXT c, USHORT device, UCHAR sub, UCHAR *value);
// NTSC_M, NTSC_M_J, PAL_M, PAL_N and, when asked, PAL_N_COMBO.
bool ntsc_group(ULONG standard, bool with_combo);

// The tuners behind the demodulator's gate (tvtuner_hybrid.cpp): program a
// frequency with the divider (frequency + IF) / step.
bool tune_hybrid18(PDUROVUZO_DEVICE_CONTEXT c, ULONG frequency, ULONG divider);
bool tune_hybrid26(PDUROVUZO_DEVICE_CONTEXT c, ULONG frequency, ULONG divider);

}  // namespace orvmini
