// The TV tuner: profiles, band words, the IF demodulator, PLL tuning with
// its lock wait, status and the address probe. The tuner behind the
// demodulator's gate (types 18 and 26) is in tvtuner_hybrid.cpp, the QX5520
// (type 31) in qx5520.cpp.
#include "frontend/tvtuner.h"

#include "frontend/crossbar.h"
#include "frontend/decoder.h"
#include "frontend/tvaudio.h"
#include "frontend_internal.h"
#include "tvtuner_internal.h"

using orvmini::Hold;

namespace orvmini {

// Sends the sub-address and the data byte in one transfer. The demodulator's three bytes go out
// this way, one call per sub-address.
bool tuner_write_sub(PDUROVUZO_DEVICE_CONTEXT c, USHORT device, UCHAR sub, UCHAR value)
{
    return NT_SUCCESS(I2C_WriteMultiByte(c, device, &sub, 1, &value, 1));
}

// Reads one byte with no sub-address, which is how a PLL hands over its status. The output is
// written only after a successful read, so a caller's preset value survives a failure.
bool tuner_read_byte(PDUROVUZO_DEVICE_CONTEXT c, USHORT device, UCHAR *value)
{
    UCHAR b = 0;
    if (!NT_SUCCESS(I2C_ReadMultiByte(c, device, nullptr, 0, &b, 1, 0)))
        return false;
    *value = b;
    return true;
}

// The bridge reports a failed read in the returned 16-bit value itself, so that value has to be
// compared with the failure marker before it is narrowed to 8 bits. A result is also dropped when
// the device is gone.
bool tuner_read_register(PDUROVUZO_DEVICE_CONTEXT c, USHORT device, UCHAR sub, UCHAR *value)
{
    USHORT v = I2C_ReadRegister(c, device, sub);
    if (v == BRIDGE_READ_FAILED || gone(c))
        return false;
    *value = static_cast<UCHAR>(v);
    return true;
}

// Compares the whole value, so a mask with several bits set matches nothing. PAL_M and PAL_N count
// as NTSC here; PAL_N_COMBO joins them only when the caller asks for it.
bool ntsc_group(ULONG standard, bool with_combo)
{
    switch (standard) {
    case KS_AnalogVideo_NTSC_M:
    case KS_AnalogVideo_NTSC_M_J:
    case KS_AnalogVideo_PAL_M:
    case KS_AnalogVideo_PAL_N:
        return true;
    case KS_AnalogVideo_PAL_N_COMBO:
        return with_combo;
    default:
        return false;
    }
}

}  // namespace orvmini

using orvmini::ntsc_group;
using orvmini::tuner_read_byte;
using orvmini::tuner_read_register;
using orvmini::tuner_write_sub;

namespace {

// Adding 0.5 rounds to the nearest Hz: a product such as 38.9 * 1000000 that lands just under the
// whole number would otherwise lose 1 Hz. TvTuner_Init compares two of these results for equality,
// so both sides must come from this helper.
constexpr ULONG MHz(double mhz) { return static_cast<ULONG>(mhz * 1000000.0 + 0.5); }

// In Hz, so one MHz is 16 steps: 55.25 MHz with an IF of 45.75 MHz gives a divider of 101 * 16 =
// 1616.
constexpr ULONG kDefaultStep = 62500;
constexpr ULONG kSettlingTime = 150;
// Together with the interval below this bounds the lock wait in TvTuner_SetFrequency: 5 reads,
// each after 10 ms, make 50 ms plus the transfers.
constexpr ULONG kLockReads = 5;
constexpr ULONG kLockReadInterval = 10;  // ms

TVTUNER_S *tuner(PDUROVUZO_DEVICE_CONTEXT c) { return &c->VDC.TvTunerInfo; }

// ---- profiles ----

struct Profile {
    USHORT address;
    // A mask of KS_AnalogVideo_ bits. The count below must equal the number of bits set here;
    // 0x100603, for example, has five.
    ULONG standards;
    ULONG count;
    ULONG inputs;
    // A mask of KSPROPERTY_TUNER_MODE_ bits: 1 is TV alone, 3 is TV and FM radio.
    ULONG modes;
    // Also selects the upper limit: TvTuner_Init derives the maximum frequency from this value, so
    // changing it can move both ends of the range.
    ULONG min_hz;
    // Added to the wanted frequency before the division by the step. For type 25 the mode replaces
    // it, and for types 18 and 26 the standard does, both in TvTuner_SetVideoStandard.
    ULONG if_hz;
    ULONG standard;
};

// The rows are static, so the returned pointer stays valid. Types that share a row here can still
// differ in band_row: 11, 16 and 23 all use kNtsc5 but have three different sets of divider
// limits. A new type therefore needs an entry in both switches, unless it tunes by its own
// routine.
const Profile *profile_of(ULONG type)
{
    static const Profile kNtsc2 = {0xC0, 0x3, 2, 1, 1, MHz(55.25), MHz(45.75), KS_AnalogVideo_NTSC_M};
    static const Profile kNtsc2Fm = {0xC0, 0x3, 2, 2, 3, MHz(55.25), MHz(45.75), KS_AnalogVideo_NTSC_M};
    static const Profile kPal3 = {0xC0, 0x70, 3, 1, 1, MHz(48.25), MHz(38.9), KS_AnalogVideo_PAL_B};
    static const Profile kNtsc5 = {0xC0, 0x100603, 5, 1, 1, MHz(55.25), MHz(45.75), KS_AnalogVideo_NTSC_M};
    static const Profile kPalSecam = {0xC0, 0x40170, 5, 1, 1, MHz(48.25), MHz(38.9), KS_AnalogVideo_PAL_B};
    static const Profile kPalD2 = {0xC0, 0x120, 2, 1, 1, MHz(48.25), MHz(38.9), KS_AnalogVideo_PAL_D};
    static const Profile kNtsc5C2 = {0xC2, 0x100603, 5, 1, 1, MHz(55.25), MHz(45.75), KS_AnalogVideo_NTSC_M};
    static const Profile kPal4D = {0xC0, 0x170, 4, 1, 1, MHz(48.25), MHz(38.9), KS_AnalogVideo_PAL_D};
    static const Profile kHybrid = {0xC2, 0x140773, 10, 1, 1, MHz(45.25), MHz(5.75), KS_AnalogVideo_NTSC_M};
    static const Profile kNtsc4 = {0xC2, 0x100601, 4, 1, 1, MHz(55.25), MHz(45.75), KS_AnalogVideo_NTSC_M};
    static const Profile kPal4B = {0xC2, 0x170, 4, 1, 1, MHz(45.25), MHz(38.9), KS_AnalogVideo_PAL_B};
    static const Profile kJapan = {0xC0, 0x2, 1, 1, 1, MHz(55.25), MHz(58.75), KS_AnalogVideo_NTSC_M_J};
    static const Profile kPalSecamFm = {0xC2, 0x40170, 5, 2, 3, MHz(48.25), MHz(38.9), KS_AnalogVideo_PAL_B};
    static const Profile kPalD2b = {0xC0, 0x120, 2, 1, 1, MHz(48.25), MHz(38.0), KS_AnalogVideo_PAL_D};
    static const Profile kMixedD = {0xC0, 0x171, 5, 1, 1, MHz(48.25), MHz(38.0), KS_AnalogVideo_PAL_D};
    static const Profile kMixedN = {0xC0, 0x171, 5, 1, 1, MHz(48.25), MHz(38.0), KS_AnalogVideo_NTSC_M};
    static const Profile kPalSecamD = {0xC0, 0x40170, 5, 1, 1, MHz(48.25), MHz(38.9), KS_AnalogVideo_PAL_D};
    static const Profile kMixedB = {0xC0, 0x171, 5, 1, 1, MHz(48.25), MHz(38.0), KS_AnalogVideo_PAL_B};
    switch (type) {
    case 1:
    case 10:
        return &kNtsc2;
    case 2:
        return &kNtsc2Fm;
    case 3:
        return &kPal3;
    case 11:
    case 16:
    case 23:
        return &kNtsc5;
    case 12:
    case 13:
    case 32:
        return &kPalSecam;
    case 14:
    case 22:
        return &kPalD2;
    case 15:
    case 21:
        return &kNtsc5C2;
    case 17:
        return &kPal4D;
    case 18:
    case 26:
    case 31:
        return &kHybrid;
    case 19:
        return &kNtsc4;
    case 20:
        return &kPal4B;
    case 24:
        return &kJapan;
    case 25:
        return &kPalSecamFm;
    case 27:
        return &kPalD2b;
    case 28:
        return &kMixedD;
    case 29:
        return &kMixedN;
    case 30:
        return &kPalSecamD;
    case 35:
        return &kMixedB;
    default:  // 4-9, 33, 34 and above 35
        return nullptr;
    }
}

// ---- band words ----

struct BandRow {
    ULONG low_limit;   // N at or below: the low band
    ULONG high_limit;  // N above: the high band
    USHORT low, mid, high;
};

// The divider limits of the types whose limits follow the standard.
void standard_limits(ULONG standard, BandRow *row)
{
    // Fills in only the two limits; the caller has to supply the three words. The limits are
    // dividers, not frequencies: 3300 steps of 62500 Hz are 206.25 MHz, which with an IF of 38.9
    // MHz is a channel at 167.35 MHz.
    if (standard == KS_AnalogVideo_PAL_D) {
        row->low_limit = 3300, row->high_limit = 7892;
    } else if (standard == KS_AnalogVideo_SECAM_L) {
        row->low_limit = 2530, row->high_limit = 5330;
    } else {
        row->low_limit = 3248, row->high_limit = 7952;
    }
}

// Each word holds the PLL's control byte in its high half and the band byte in its low half. The
// standard matters only to types 13 and 25. On false the row is untouched, and TvTuner_GetBandWord
// turns that into 0.
bool band_row(ULONG type, ULONG standard, BandRow *row)
{
    switch (type) {
    case 11:
    case 12:
        *row = {3248, 7952, 0xC601, 0xC602, 0xC604};
        return true;
    case 1:
    case 2:
    case 10:
        *row = {3248, 7952, 0x8EA0, 0x8E90, 0x8E30};
        return true;
    case 3:
        *row = {3248, 7952, 0x8E01, 0x8E02, 0x8E08};
        return true;
    case 13:
        // Both the limits and the words follow the standard here. In the band byte the upper digit
        // selects the band (A, 9, 3) and the lower one the standard: 1 for PAL_I, B for SECAM_L, 9
        // for the others.
        standard_limits(standard, row);
        if (standard == KS_AnalogVideo_PAL_I)
            row->low = 0xCEA1, row->mid = 0xCE91, row->high = 0xCE31;
        else if (standard == KS_AnalogVideo_SECAM_L)
            row->low = 0xCEAB, row->mid = 0xCE9B, row->high = 0xCE3B;
        else
            row->low = 0xCEA9, row->mid = 0xCE99, row->high = 0xCE39;
        return true;
    case 14:
        *row = {3342, 7822, 0xCE01, 0xCE02, 0xCE08};
        return true;
    case 15:
        *row = {2768, 6512, 0xC601, 0xC602, 0xC608};
        return true;
    case 16:
        *row = {2816, 6560, 0xC601, 0xC602, 0xC608};
        return true;
    case 17:
        *row = {2930, 7440, 0xC601, 0xC602, 0xC608};
        return true;
    case 19:
        *row = {2768, 6512, 0x8E01, 0x8E02, 0x8E08};
        return true;
    case 20:
        *row = {2978, 8034, 0xC601, 0xC602, 0xC608};
        return true;
    case 21:
        *row = {3440, 8144, 0xCE01, 0xCE02, 0xCE08};
        return true;
    case 22:
    case 27:
        *row = {3250, 8106, 0xCE01, 0xCE02, 0xCE08};
        return true;
    case 23:
        *row = {3392, 8256, 0xCE01, 0xCE02, 0xCE08};
        return true;
    case 24:
        *row = {3632, 8416, 0xCE01, 0xCE02, 0xCE08};
        return true;
    case 25:  // TV mode; the other modes are handled by the caller
        standard_limits(standard, row);
        row->low = 0x8E11, row->mid = 0x8E12, row->high = 0x8E14;
        return true;
    case 28:
    case 29:
    case 30:
        *row = {2914, 7490, 0xCE01, 0xCE02, 0xCE08};
        return true;
    case 32:
    case 35:
        *row = {3258, 8098, 0xCE01, 0xCE02, 0xCE04};
        return true;
    default:  // 18, 26, 31 tune by their own routines; the rest have no profile
        return false;
    }
}

// ---- the IF demodulator ----

// The slot of a PAL standard in the "PAL_B or PAL_G / PAL_D / PAL_I" columns.
int pal_slot(ULONG standard)
{
    // The result indexes three-entry tables, so callers must test for -1 first. NTSC and SECAM
    // standards end up there.
    switch (standard) {
    case KS_AnalogVideo_PAL_B:
    case KS_AnalogVideo_PAL_G:
        return 0;
    case KS_AnalogVideo_PAL_D:
        return 1;
    case KS_AnalogVideo_PAL_I:
        return 2;
    default:
        return -1;
    }
}

// The bytes for sub-addresses 0, 1 and 2 of the IF demodulator; false when
// the type and standard write nothing.
bool if_bytes(ULONG type, ULONG mode, ULONG standard, UCHAR out[3])
{
    const int slot = pal_slot(standard);
    // Returns true in every case, so that a caller can fill the three bytes and report success in
    // a single return expression.
    auto set = [&](UCHAR b, UCHAR c, UCHAR e) {
        out[0] = b, out[1] = c, out[2] = e;
        return true;
    };
    const bool secam = standard == KS_AnalogVideo_SECAM_L;
    switch (type) {
    case 12:
    case 17:
        if (slot >= 0) {
            static const UCHAR e[] = {0x49, 0x4B, 0x4A};
            return set(0x16, 0x70, e[slot]);
        }
        // The && keeps set from running for a standard that is neither PAL nor SECAM_L: the bytes
        // stay unwritten and the result is false.
        return secam && set(0x06, 0x50, 0x4B);
    case 30:
    case 32:
        if (slot >= 0) {
            static const UCHAR e[] = {0x09, 0x0B, 0x0A};
            return set(0x16, 0x70, e[slot]);
        }
        return secam && set(0x06, 0x50, 0x4B);
    case 25:
        // Tested ahead of the standard because the radio bytes are the same for all of them. In a
        // mode that is neither radio nor TV, nothing is written.
        if (mode == KSPROPERTY_TUNER_MODE_FM_RADIO)
            return set(0x0E, 0xDF, 0x7D);
        if (mode != KSPROPERTY_TUNER_MODE_TV)
            return false;
        if (slot >= 0) {
            static const UCHAR e[] = {0x49, 0x4B, 0x4A};
            return set(0x16, 0x72, e[slot]);
        }
        return secam && set(0x06, 0x50, 0x4B);
    case 20:
        if (slot >= 0) {
            static const UCHAR e[] = {0x89, 0x8B, 0x8A};
            return set(0xD6, 0x60, e[slot]);
        }
        return false;
    case 28:
    case 29:
    case 35:
        // These types mix NTSC_M with PAL. NTSC_M has no slot in the PAL columns and needs its own
        // set of bytes.
        if (standard == KS_AnalogVideo_NTSC_M)
            return set(0x16, 0x30, 0x0C);
        if (slot >= 0) {
            static const UCHAR e[] = {0x0D, 0x0F, 0x0E};
            return set(0xD6, 0x70, e[slot]);
        }
        return false;
    // False is not an error here: TvTuner_SetVideoStandard then skips the demodulator writes and
    // still records the standard.
    default:
        return false;
    }
}

// v & (v - 1) clears the lowest set bit, so anything left over means several bits: 0x30 & 0x2F
// leaves 0x20. Zero would pass that test and is excluded separately.
bool single_bit(ULONG v) { return v != 0 && (v & (v - 1)) == 0; }

// Types 18 and 26: the frequency range and IF of a standard.
bool hybrid_range(ULONG standard, ULONG *min_hz, ULONG *max_hz, ULONG *if_hz)
{
    // The outputs are written only for a standard listed here. The caller presets them with the
    // recorded values, which therefore stand when nothing matches.
    if (ntsc_group(standard, true)) {
        *min_hz = MHz(55.25), *max_hz = MHz(807.25), *if_hz = MHz(5.75);
    } else if (standard == KS_AnalogVideo_PAL_B) {
        *min_hz = MHz(48.25), *max_hz = MHz(863.25), *if_hz = MHz(6.75);
    } else if (standard == KS_AnalogVideo_PAL_D || standard == KS_AnalogVideo_PAL_G ||
               standard == KS_AnalogVideo_PAL_I) {
        *min_hz = MHz(48.25), *max_hz = MHz(863.25), *if_hz = MHz(7.75);
    } else if (standard == KS_AnalogVideo_SECAM_L) {
        *min_hz = MHz(45.25), *max_hz = MHz(863.25), *if_hz = MHz(7.75);
    } else {
        return false;
    }
    return true;
}

// ---- tuning ----

bool write_pll(PDUROVUZO_DEVICE_CONTEXT c, USHORT address, ULONG divider, UCHAR control, UCHAR band)
{
    // The four bytes go out in this order in a single transfer without a sub-address. Divider 1616
    // (0x0650) with type 11's low-band word 0xC601 is sent as 06 50 C6 01.
    const UCHAR bytes[4] = {static_cast<UCHAR>(divider >> 8), static_cast<UCHAR>(divider & 0xFF), control, band};
    return NT_SUCCESS(I2C_WriteMultiByte(c, address, nullptr, 0, bytes, 4));
}

// The ordinary PLL (and type 25's two writes).
bool program_pll(PDUROVUZO_DEVICE_CONTEXT c, ULONG divider)
{
    TVTUNER_S *t = tuner(c);
    // The band is chosen by the divider, so it depends on frequency, IF and step together. A word
    // of 0 stops the tuning before anything reaches the bus.
    const USHORT word = TvTuner_GetBandWord(c, divider);
    if (word == 0)
        return false;
    const auto address = t->m_TVTunerI2CSlaveAddress;
    auto control = static_cast<UCHAR>(word >> 8);
    auto band = static_cast<UCHAR>(word & 0xFF);
    if (!write_pll(c, address, divider, control, band))
        return false;
    if (t->m_DeviceId != 25)
        return true;
    // Type 25 then writes its auxiliary byte in place of the band byte.
    if (t->m_ulTvTunerMode == KSPROPERTY_TUNER_MODE_TV) {
        // In TV mode the control byte 0x8E from the band word becomes 0x9E.
        control = static_cast<UCHAR>(control | 0x10);
        band = 0x60;
    } else if (t->m_ulTvTunerMode == KSPROPERTY_TUNER_MODE_FM_RADIO) {
        // The radio word is 0x8019, so the control byte goes from 0x80 to 0x98.
        control = static_cast<UCHAR>(control | 0x18);
        band = 0x40;
    }
    // The divider has to be sent again because the control and band bytes follow it in the
    // transfer. In a mode that is neither TV nor radio, the first write is simply repeated.
    return write_pll(c, address, divider, control, band);
}

}  // namespace

// ---- the record ----

extern "C" BOOLEAN TvTuner_Init(PDUROVUZO_DEVICE_CONTEXT Context, ULONG TunerType)
{
    TVTUNER_S *t = tuner(Context);
    if (TunerType == 0) {
        t->m_DeviceId = 0;
        return TRUE;
    }
    const Profile *p = profile_of(TunerType);
    // Leaves before the first assignment, which is what keeps the record untouched for an
    // unsupported type.
    if (p == nullptr)
        return FALSE;
    // From here on only memory is filled, with no bus transfer. The chips are first set up when
    // TvTuner_SetVideoStandard runs.
    t->m_DeviceId = static_cast<LONG>(TunerType);
    t->m_TVTunerI2CSlaveAddress = p->address;
    t->m_ulNumberOfStandards = p->count;
    t->m_ulStandardsSupported = p->standards;
    t->m_ulNumberOfInputs = p->inputs;
    t->m_ulNumberOfPins = 2;
    t->m_ulSupportedModes = p->modes;
    t->m_ulMinFrequency = p->min_hz;
    // Profiles starting at 55.25 MHz end at 801.25 MHz, all others at 863.25 MHz.
    t->m_ulMaxFrequency = p->min_hz == MHz(55.25) ? MHz(801.25) : MHz(863.25);
    t->m_ulIntermediateFrequency = p->if_hz;
    t->m_ulVideoStandard = p->standard;
    t->m_ulTvTunerMode = KSPROPERTY_TUNER_MODE_TV;
    t->m_ulSettlingTime = kSettlingTime;
    t->m_ulTuningGranularity = kDefaultStep;
    t->m_ulTuningFrequency = 0;
    t->m_ulInputIndex = 0;
    t->m_ulStrategy = Context->VDC.Decoder.Setting.ulTunerAutoScanEnable ? KS_TUNER_STRATEGY_PLL
                                                                          : KS_TUNER_STRATEGY_DRIVER_TUNES;
    t->m_ulCountryCode = 0xFFFFFFFFUL;
    // The other record routines check this flag and refuse to work without it, so it is set after
    // the fields they use.
    t->m_fInitialized = 1;
    return TRUE;
}

extern "C" BOOLEAN TvTuner_SetMode(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Mode)
{
    TVTUNER_S *t = tuner(Context);
    if (!t->m_fInitialized)
        return FALSE;
    Hold hold(Context);
    const ULONG previous = t->m_ulTvTunerMode;
    // The mode must be in the record before the standard is programmed, because the demodulator
    // bytes and type 25's IF and step are picked from it. On failure the old mode is put back. The
    // call below takes the lock again, so Hold has to nest.
    t->m_ulTvTunerMode = Mode;
    if (!TvTuner_SetVideoStandard(Context, t->m_ulVideoStandard)) {
        t->m_ulTvTunerMode = previous;
        return FALSE;
    }
    return TRUE;
}

extern "C" BOOLEAN TvTuner_SetInput(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Index)
{
    TVTUNER_S *t = tuner(Context);
    if (!t->m_fInitialized)
        return FALSE;
    // Only the index is recorded; no transfer is made, so the lock is not needed.
    t->m_ulInputIndex = Index;
    return TRUE;
}

extern "C" BOOLEAN TvTuner_SetVideoStandard(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Standard)
{
    TVTUNER_S *t = tuner(Context);
    // The tables below compare against one exact standard, so a mask of several would match none
    // of them.
    if (!t->m_fInitialized || !single_bit(Standard))
        return FALSE;
    Hold hold(Context);
    const ULONG type = static_cast<ULONG>(t->m_DeviceId);

    // Type 25 tunes with the IF and step of its mode.
    ULONG if_hz = t->m_ulIntermediateFrequency, step = t->m_ulTuningGranularity;
    // Radio mode needs a different divider: 100 MHz gives (100 + 10.7) / 0.05 = 2214. The values
    // stay in locals until the hardware writes have succeeded.
    if (type == 25 && t->m_ulTvTunerMode == KSPROPERTY_TUNER_MODE_TV)
        if_hz = MHz(38.9), step = kDefaultStep;
    else if (type == 25 && t->m_ulTvTunerMode == KSPROPERTY_TUNER_MODE_FM_RADIO)
        if_hz = MHz(10.7), step = 50000;

    UCHAR bytes[3];
    // The array is filled only when the call returns true, so it must not be read outside this
    // block.
    if (if_bytes(type, t->m_ulTvTunerMode, Standard, bytes)) {
        for (UCHAR sub = 0; sub < 3; ++sub) {
            if (!tuner_write_sub(Context, TVTUNER_IF_DEMODULATOR, sub, bytes[sub]))
                return FALSE;
        }
    }
    ULONG min_hz = t->m_ulMinFrequency, max_hz = t->m_ulMaxFrequency;
    // These types take their standard from a register image in the demodulator at 0x84, and their
    // range and IF change with it. Type 31 is programmed through its own chip and keeps the range
    // of its profile.
    if (type == 18 || type == 26) {
        if (!TvAudio_LoadStandardRegisters(Context, Standard))
            return FALSE;
        hybrid_range(Standard, &min_hz, &max_hz, &if_hz);
    } else if (type == 31) {
        if (!QX5520_InitI2CRegister(Context, Standard))
            return FALSE;
    }

    // The record changes only past this point, so an early return above leaves the earlier
    // standard, range and step together.
    t->m_ulIntermediateFrequency = if_hz;
    t->m_ulTuningGranularity = step;
    t->m_ulMinFrequency = min_hz;
    t->m_ulMaxFrequency = max_hz;
    t->m_ulVideoStandard = Standard;
    // Has to come after the standard is recorded, since the audio code follows the tuner's
    // recorded standard. Its result is not used: a failure there does not undo the TV standard.
    TvAudio_FollowTunerStandard(Context);
    return TRUE;
}

extern "C" USHORT TvTuner_GetBandWord(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Divider)
{
    const TVTUNER_S *t = tuner(Context);
    // Radio has one fixed word whatever the divider is, so the band table is not consulted.
    if (t->m_DeviceId == 25 && t->m_ulTvTunerMode != KSPROPERTY_TUNER_MODE_TV) {
        if (t->m_ulTvTunerMode == KSPROPERTY_TUNER_MODE_FM_RADIO)
            return 0x8019;
        return static_cast<USHORT>(Divider);  // other modes: the divider itself
    }
    BandRow row{};
    // The id is signed in the record; a negative one is turned away before the cast could make it
    // a large type number.
    if (t->m_DeviceId < 0 || !band_row(static_cast<ULONG>(t->m_DeviceId), t->m_ulVideoStandard, &row))
        return 0;
    // The lower limit belongs to the low band and the upper one to the middle band. With type 11's
    // limits, 3248 is low, 3249 to 7952 are middle and 7953 is high.
    if (Divider <= row.low_limit)
        return row.low;
    if (Divider > row.high_limit)
        return row.high;
    return row.mid;
}

extern "C" BOOLEAN TvTuner_SetFrequency(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Frequency)
{
    TVTUNER_S *t = tuner(Context);
    // A step of 0 would divide by zero below.
    if (!t->m_fInitialized || t->m_ulIntermediateFrequency == 0 || t->m_ulTuningGranularity == 0)
        return FALSE;
    // The sum is formed in 64 bits because a large frequency plus the IF can wrap a 32-bit value
    // and pass the limit check as a small divider. The division rounds down to a whole step.
    const ULONGLONG n = (static_cast<ULONGLONG>(Frequency) + t->m_ulIntermediateFrequency) / t->m_ulTuningGranularity;
    if (n > TVTUNER_DIVIDER_LIMIT)
        return FALSE;
    const auto divider = static_cast<ULONG>(n);

    Hold hold(Context);
    // The earlier state is saved so that sound muted before the tuning stays muted after it.
    const BOOLEAN was_muted = Context->VDC.TvAudioInfo.m_fTvAudioMute ? TRUE : FALSE;
    Crossbar_SetAudioMute(Context, TRUE);

    bool ok;
    // Types 18 and 26 need the frequency for their band tables as well as the divider. Type 31
    // works out its own divider from the frequency, but the limit check above applies to it too.
    switch (t->m_DeviceId) {
    case 18:
        ok = orvmini::tune_hybrid18(Context, Frequency, divider);
        break;
    case 26:
        ok = orvmini::tune_hybrid26(Context, Frequency, divider);
        break;
    case 31:
        ok = QX5520_SetFrequency(Context, Frequency) != FALSE;
        break;
    default:
        ok = program_pll(Context, divider);
        break;
    }
    if (!ok) {
        // The mute must be undone on this path as well, or a failed tune would leave the sound
        // off. The recorded frequency still names the last successful one.
        Crossbar_SetAudioMute(Context, was_muted);
        return FALSE;
    }
    if (Context->VDC.Decoder.usDeviceID == 4) {
        Context->bORV7781ColorLocked = 0;
        Context->bORV7781SetReg0x3b = 0;
    }
    // The PLL reports lock within a few reads; no lock is not an error. A
    // read the PLL does not answer (a tuner behind the closed gate) ends the
    // reads: no report is coming.
    for (ULONG i = 0; i < kLockReads && !orvmini::gone(Context); ++i) {
        // The delay comes before the read to give the PLL time to settle, so even an immediate
        // lock costs 10 ms.
        DelayMilliseconds(kLockReadInterval);
        UCHAR status = 0;
        if (!tuner_read_byte(Context, t->m_TVTunerI2CSlaveAddress, &status) || (status & TVTUNER_PLL_LOCK))
            break;
    }
    Crossbar_SetAudioMute(Context, was_muted);
    // Recorded once the tuning writes have gone through, whether or not a lock was seen.
    t->m_ulTuningFrequency = Frequency;
    return TRUE;
}

extern "C" BOOLEAN TvTuner_GetStatus(PDUROVUZO_DEVICE_CONTEXT Context, PLONG PllOffset, PULONG Busy)
{
    const TVTUNER_S *t = tuner(Context);
    if (!t->m_fInitialized || PllOffset == nullptr || Busy == nullptr)
        return FALSE;
    Hold hold(Context);
    UCHAR v = 0;
    // This tuner sits behind a gate that is closed again after each tuning sequence, so its status
    // comes from the demodulator instead.
    if (t->m_DeviceId == 18) {
        // The demodulator's AFC word: bit 7 locked, bits 0-6 the offset.
        if (!tuner_read_register(Context, TVTUNER_GATE_DEMOD, 0x1B, &v))
            return FALSE;
        if (!(v & 0x80)) {
            *Busy = 1;
            *PllOffset = 0;
            return TRUE;
        }
        // The seven bits read as a signed number, with 64 to 127 standing for -64 to -1, and the
        // offset has the opposite sign. 7 gives -1, while 120 (-8) gives 1. Values within 4 of
        // zero, 0 to 4 and 124 to 127, give 0.
        const ULONG afc = v & 0x7F;
        LONG offset = 0;
        if (afc >= 5 && afc <= 9)
            offset = -1;
        else if (afc >= 10 && afc <= 63)
            offset = -2;
        else if (afc >= 64 && afc <= 118)
            offset = 2;
        else if (afc >= 119 && afc <= 123)
            offset = 1;
        *Busy = 0;
        *PllOffset = offset;
        return TRUE;
    }
    if (!tuner_read_byte(Context, t->m_TVTunerI2CSlaveAddress, &v))
        return FALSE;
    // Once bit 6 is set, the low three bits carry the offset with 2 as its centre: 0x40 gives -2,
    // 0x42 gives 0 and 0x44 gives 2.
    if (!(v & TVTUNER_PLL_LOCK)) {
        *Busy = 1;
        *PllOffset = 0;
        return TRUE;
    }
    *Busy = 0;
    *PllOffset = static_cast<LONG>(v & 7) - 2;
    return TRUE;
}

extern "C" ULONG TvTuner_ProbeAddress(PDUROVUZO_DEVICE_CONTEXT Context)
{
    // The type comes from the settings, not from the tuner record, so the probe also works before
    // a profile is loaded.
    const ULONG type = Context->VDC.Decoder.Setting.ulTunerType;
    const ULONG low = type & 0xFFFF;
    Hold hold(Context);
    // The bridge has to be set up before its I2C bus can be used for the probe. A failure is
    // marked by 0x7700 in the high word.
    if (Decoder_Call(Context, &DECODER_CONTEXT::InitORV77XXRegister) != STATUS_SUCCESS)
        return 0x77000000UL | low;
    DelayMilliseconds(100);
    static const USHORT kAddresses[] = {0xC0, 0xC2, 0xC4, 0xC6};
    for (USHORT address : kAddresses) {
        if (orvmini::gone(Context))
            break;
        I2C_SetBaseAddress(Context, address);
        UCHAR status = 0;
        // The first read clears the power-on flag; an address nobody answers
        // is not read again.
        if (!tuner_read_byte(Context, address, &status))
            continue;
        DelayMilliseconds(100);
        // An address counts only if it answers a second time with bit 7 now clear. A hit at 0xC2
        // with type 11 returns 0x00C2000B.
        if (tuner_read_byte(Context, address, &status) && !(status & 0x80))
            return (static_cast<ULONG>(address) << 16) | low;
    }
    // Also reached when the device disappears during the loop. Type 11 then gives 0xFFFF000B, and
    // type 0 gives plain 0.
    return type == 0 ? low : (0xFFFF0000UL | low);
}
