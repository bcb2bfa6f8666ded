/* The TV tuner: the tuner record TVTUNER_S (VDC.TvTunerInfo) filled from a
 * built-in profile per "Tuner Type", the TV standard through the IF
 * demodulator at I2C 0x86 (or the tuner's own chip), tuning with a PLL
 * divider of (frequency + IF) / step, lock status, and the probe of the PLL
 * address.
 *
 * Three tuner types are driven by their own routines: types 18 and 26 are a
 * tuner chip behind the I2C gate of the demodulator at 0x84 (whose standard
 * images the TV-audio code loads), type 31 is the QX5520 at 0xF0.
 *
 * Every routine takes the device context first, runs at passive level and
 * holds the front-end lock across its bus sequence. Every routine but
 * TvTuner_Init and TvTuner_ProbeAddress returns FALSE while no profile is
 * loaded. A routine that returns FALSE leaves the record as it was. */
#ifndef ORVMINI_FRONTEND_TVTUNER_H
#define ORVMINI_FRONTEND_TVTUNER_H

#include "ks/ksmedia.h"
#include "orvmini_context.h"

ORV_C_BEGIN

#define TVTUNER_IF_DEMODULATOR 0x86 /* IF demodulator: sub-addresses 0, 1, 2 */
#define TVTUNER_GATE_DEMOD     0x84 /* the demodulator whose gate reaches types 18 and 26 */
#define TVTUNER_QX5520         0xF0
#define TVTUNER_PLL_LOCK       0x40 /* PLL status: bit 6 locked */
#define TVTUNER_DIVIDER_LIMIT  0x7FFF /* the PLL's 15-bit divider */

/* ---- the record ---- */
/* Loads the profile of a tuner type. Type 0 (no tuner): TRUE with nothing
 * loaded. A type without a profile: FALSE, the record untouched. */
BOOLEAN TvTuner_Init(PDUROVUZO_DEVICE_CONTEXT Context, ULONG TunerType);
/* KSPROPERTY_TUNER_MODE_TV or _FM_RADIO; the standard is programmed again
 * for the mode (FALSE, and the old mode kept, when that fails). */
BOOLEAN TvTuner_SetMode(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Mode);
BOOLEAN TvTuner_SetInput(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Index);
/* One KS_AnalogVideo_ bit (zero or several bits: FALSE). Programs the IF
 * demodulator or the tuner's own chip, records the standard and lets the TV
 * audio follow it. */
BOOLEAN TvTuner_SetVideoStandard(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Standard);
/* Tunes to a frequency in Hz with the TV audio muted around it; waits up to
 * 50 ms for the PLL's lock (no lock is not an error). A frequency whose
 * divider does not fit the PLL, or a failed write: FALSE, the recorded
 * frequency kept. */
BOOLEAN TvTuner_SetFrequency(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Frequency);
/* KSPROPERTY_TUNER_STATUS: the PLL offset (-2 to 2) and busy (1 while the
 * PLL is not locked). A failed status read: FALSE, nothing written. */
BOOLEAN TvTuner_GetStatus(PDUROVUZO_DEVICE_CONTEXT Context, PLONG PllOffset, PULONG Busy);
/* Custom property 512: low word "Tuner Type", high word the PLL address
 * that answers (0xC0, 0xC2, 0xC4 or 0xC6), 0xFFFF when none does (0 with
 * tuner type 0), 0x7700 when the decoder's bridge set-up failed. */
ULONG TvTuner_ProbeAddress(PDUROVUZO_DEVICE_CONTEXT Context);

/* ---- internal steps, exported for the tests ---- */
/* The PLL's control and band bytes (high and low byte) for a divider N, by
 * the tuner type, its standard and mode; 0 for a type without band words. */
USHORT TvTuner_GetBandWord(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Divider);
/* Band value of the type-18 tuner for a frequency in Hz. */
USHORT TvTuner_GetHybridBandWord(ULONG Frequency);
BOOLEAN TvTuner_InitHybrid(PDUROVUZO_DEVICE_CONTEXT Context);

/* QX5520 (type 31). */
typedef struct _QX5520_DIVIDER {
    ULONG Integer;  /* o: the integer divider (bit 8 goes to register 0x57 bit 7) */
    ULONG Band;     /* m */
    ULONG Fraction; /* r, 24 bits */
    ULONG Level;    /* l */
    ULONG Constant; /* 15 */
} QX5520_DIVIDER;
/* FALSE when the chip does not answer its page check or a transfer fails. */
BOOLEAN QX5520_InitI2CRegister(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Standard);
VOID QX5520_ComputeDivider(ULONG Kilohertz, QX5520_DIVIDER *Divider);
/* FALSE, with nothing tuned, when the page check or a transfer fails. */
BOOLEAN QX5520_SetFrequency(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Frequency);

ORV_C_END

#endif
