// The tuners behind the I2C gate of the demodulator at 0x84 (tuner types 18
// and 26): the gate, the tuner's register set, band values by frequency and
// the tuning sequences with their level checks.
//
// The tuner answers at the PLL address only while the gate is open; its
// registers take 8-bit sub-addresses 0x00, 0x10, ... 0xC0. Every sequence
// closes the gate again, also when a transfer in it failed.
#include "frontend/tvtuner.h"

#include "frontend_internal.h"
#include "tvtuner_internal.h"

using orvmini::gone;
using orvmini::Hold;
using orvmini::ntsc_group;
using orvmini::tuner_read_register;

namespace {

constexpr UCHAR kGateRegister = 0x21;
constexpr UCHAR kGateOpen = 0xC0;
constexpr UCHAR kGateClosed = 0x00;

TVTUNER_S *tuner(PDUROVUZO_DEVICE_CONTEXT c) { return &c->VDC.TvTunerInfo; }

// A sequence of transfers that stops at the first failure.
class Sequence {
public:
    // The PLL address is taken from the record once, so a Sequence must be created after the
    // profile is loaded.
    explicit Sequence(PDUROVUZO_DEVICE_CONTEXT c) : c_(c), pll_(tuner(c)->m_TVTunerI2CSlaveAddress) {}

    bool ok() const { return ok_ && !gone(c_); }
    void tuner_reg(UCHAR sub, UCHAR value) { step(I2C_WriteRegister(c_, pll_, sub, value)); }
    void demod_reg(UCHAR sub, UCHAR value) { step(I2C_WriteRegister(c_, TVTUNER_GATE_DEMOD, sub, value)); }
    // Skipped after a failure, so a broken sequence does not sit through the 550 ms settling
    // times.
    void wait(ULONG ms)
    {
        if (ok())
            DelayMilliseconds(ms);
    }
    // Gives 0 when the read fails or is skipped. Since 0 looks like a real register value, for
    // instance one with the lock bit clear, callers must check ok() before acting on it.
    UCHAR demod_read(UCHAR sub)
    {
        UCHAR v = 0;
        if (ok() && !tuner_read_register(c_, TVTUNER_GATE_DEMOD, sub, &v))
            ok_ = false;
        return v;
    }
    bool tuner_read(PUCHAR buffer, ULONG count)
    {
        if (ok())
            step(I2C_ReadMultiByte(c_, pll_, nullptr, 0, buffer, count, 1));
        return ok();
    }
    void gate_open() { demod_reg(kGateRegister, kGateOpen); }
    // Closes the gate whatever happened before; the sequence's result.
    bool gate_close()
    {
        NTSTATUS s = I2C_WriteRegister(c_, TVTUNER_GATE_DEMOD, kGateRegister, kGateClosed);
        return ok() && NT_SUCCESS(s);
    }

private:
    void step(NTSTATUS s)
    {
        // The flag never returns to true, so one failed transfer decides the result of the whole
        // sequence.
        if (ok_ && !NT_SUCCESS(s))
            ok_ = false;
    }
    // Transfers after a failure are skipped.
    PDUROVUZO_DEVICE_CONTEXT c_;
    USHORT pll_;
    bool ok_ = true;
};

// ---- type 26 ----

struct Band26 {
    ULONG up_to;  // Hz, inclusive
    // How tune_hybrid26 uses them: d is the left shift of the divider and, with e and o, fills
    // register 0x40; c goes into register 0x50 and b into register 0x30.
    UCHAR o, d, e, c, b;
};

// Rows must stay in ascending order, because the search takes the first one whose limit is not
// below the frequency. 100 MHz lands in the row ending at 113749999.
const Band26 kBands26[] = {
    {56874999, 0, 4, 3, 3, 0},  {67249999, 0, 3, 0, 3, 0},  {81249999, 0, 3, 1, 3, 0},
    {97499999, 0, 3, 2, 3, 0},  {113749999, 1, 3, 3, 1, 0}, {134499999, 1, 2, 0, 1, 0},
    {162499999, 1, 2, 1, 1, 0}, {182999999, 1, 2, 2, 1, 0}, {194999999, 2, 2, 2, 1, 0},
    {227499999, 2, 2, 3, 3, 0}, {268999999, 2, 1, 0, 3, 0}, {324999999, 2, 1, 1, 1, 0},
    {389999999, 3, 1, 2, 3, 0}, {454999999, 3, 1, 3, 3, 0}, {519999999, 3, 0, 0, 1, 0},
    {537999999, 3, 0, 0, 1, 1}, {553999999, 3, 0, 1, 1, 0}, {619999999, 4, 0, 1, 0, 0},
    {649999999, 4, 0, 1, 0, 1}, {699999999, 4, 0, 2, 0, 0}, {779999999, 4, 0, 2, 0, 1},
    {819999999, 4, 0, 3, 0, 0}, {869999999, 4, 0, 3, 0, 1},
};
// Catches frequencies above 869999999 Hz, so the search has a result for any input. Only the last
// value differs from the final table row.
constexpr Band26 kBand26Above = {0xFFFFFFFF, 4, 0, 3, 0, 2};

const Band26 &band26(ULONG frequency)
{
    for (const Band26 &b : kBands26) {
        if (frequency <= b.up_to)
            return b;
    }
    return kBand26Above;
}

}  // namespace

// ---- type 18 ----

extern "C" BOOLEAN TvTuner_InitHybrid(PDUROVUZO_DEVICE_CONTEXT Context)
{
    // The index times 0x10 is the sub-address, so the order of the values matters: the fourth,
    // 0x7C, goes to 0x30 and the last to 0xC0.
    static const UCHAR kValues[] = {0x00, 0x00, 0x40, 0x7C, 0x04, 0xA3, 0xBF, 0x2A, 0x04, 0xFF, 0x00, 0x00, 0x40};
    Hold hold(Context);
    Sequence s(Context);
    s.gate_open();
    for (ULONG i = 0; i < RTL_NUMBER_OF(kValues); ++i)
        s.tuner_reg(static_cast<UCHAR>(i * 0x10), kValues[i]);
    return s.gate_close() ? TRUE : FALSE;
}

extern "C" USHORT TvTuner_GetHybridBandWord(ULONG Frequency)
{
    // The word packs several fields that tune_hybrid18 takes apart: bits 12-15 go into register
    // 0x50, bits 8-11 into 0x30 and bits 0-7 into 0x40. Bits 6-7 also serve as the left shift of
    // the divider.
    struct Row {
        ULONG up_to_mhz;
        USHORT word;
    };
    static const Row kRows[] = {
        {55, 0x30F0},  {66, 0x30F8},  {76, 0x30C8},  {86, 0x30D0},  {98, 0x10D8},  {109, 0x10D9}, {133, 0x10B9},
        {151, 0x1089}, {154, 0x1091}, {181, 0x0091}, {217, 0x109A}, {244, 0x1072}, {259, 0x107A}, {302, 0x104A},
        {324, 0x1052}, {370, 0x1053}, {454, 0x105B}, {493, 0x1033}, {530, 0x103B}, {554, 0x100B}, {604, 0x000C},
        {696, 0x0014}, {740, 0x0114}, {820, 0x001C},
    };
    for (const Row &r : kRows) {
        if (Frequency <= r.up_to_mhz * 1000000UL)
            return r.word;
    }
    return 0x011C;
}

namespace orvmini {

bool tune_hybrid18(PDUROVUZO_DEVICE_CONTEXT c, ULONG frequency, ULONG divider)
{
    Hold hold(c);
    // The full register set is written again before each tune, in a gate sequence of its own; the
    // sequence below then overrides some of those registers.
    if (!TvTuner_InitHybrid(c))
        return false;
    const USHORT m = TvTuner_GetHybridBandWord(frequency);
    if (m == 0)
        return false;
    // At 100 MHz the word is 0x10D9, whose bits 6-7 give a shift of 3. With the NTSC IF of 5.75
    // MHz the divider is 1692, so n is 13536 (0x34E0) and the two registers get 0x34 and 0xE0. A
    // result over 16 bits would not fit them.
    const ULONG n = divider << ((m >> 6) & 3);
    if (n > 0xFFFF)
        return false;
    const ULONG standard = tuner(c)->m_ulVideoStandard;
    const auto b0 = static_cast<UCHAR>(n >> 8);
    const auto b1 = static_cast<UCHAR>(n & 0xFF);
    const auto b2 = static_cast<UCHAR>(((m >> 8) & 0x0F) | (ntsc_group(standard, true) ? 0x70 : 0x50));
    const auto b3 = static_cast<UCHAR>(m & 0xFF);
    const auto b4 = static_cast<UCHAR>((((m >> 12) & 0x0F) << 4) + 0x8F);

    Sequence s(c);
    s.gate_open();
    s.tuner_reg(0x00, b0);
    s.tuner_reg(0x10, b1);
    s.tuner_reg(0x20, 0x40);
    // Other standards finish here, without settling times or level checks. SECAM_L goes through
    // the longer sequence below.
    if (standard != KS_AnalogVideo_SECAM_L) {
        s.tuner_reg(0x30, b2);
        s.tuner_reg(0x40, b3);
        s.tuner_reg(0x50, b4);
        s.tuner_reg(0x60, 0x9F);
        s.tuner_reg(0x80, 0x04);
        return s.gate_close();
    }
    // Register 0x30 passes through interim values first; its final value b2 is written only after
    // the 550 ms wait.
    s.tuner_reg(0x30, 0x52);
    s.tuner_reg(0x40, b3);
    s.tuner_reg(0x50, b4);
    s.tuner_reg(0x60, 0x8F);
    s.tuner_reg(0x80, 0x00);
    s.tuner_reg(0x60, 0xBF);
    s.tuner_reg(0x30, 0xD2);
    s.wait(1);
    s.tuner_reg(0x30, 0x56);
    s.wait(1);
    s.tuner_reg(0x30, 0x52);
    s.wait(550);
    s.tuner_reg(0x30, b2);
    s.tuner_reg(0x60, 0x4F);
    s.tuner_reg(0x80, 0x08);

    // Level checks on the demodulator: a level above 115, or no lock with
    // a weak signal, takes up to three corrections.
    auto weak = [&](bool with_signal) {
        UCHAR level = s.demod_read(0x1D);
        UCHAR afc = s.demod_read(0x1B);
        bool unlocked = !(afc & 0x80);
        if (with_signal)
            unlocked = unlocked && s.demod_read(0x1A) < 20;
        // ok() comes first because failed reads return 0, which would otherwise pass for a missing
        // lock. A level of 120 is weak even with a lock; a level of 100 without one is weak on the
        // first check only if register 0x1A reads below 20.
        return s.ok() && (level > 115 || unlocked);
    };
    // Each further correction is made only if the check still fails 100 ms after the one before.
    // Earlier corrections stay in place.
    if (weak(true)) {
        s.demod_reg(0x28, 0x54);
        s.wait(100);
        if (weak(false)) {
            s.tuner_reg(0x80, 0x0C);
            s.wait(100);
            if (weak(false)) {
                s.demod_reg(0x05, 0x01);
                s.demod_reg(0x0D, 0x27);
            }
        }
    }
    const UCHAR signal = s.demod_read(0x1A);
    const UCHAR afc = s.demod_read(0x1B);
    if (s.ok() && (signal > 20 || !(afc & 0x80))) {
        s.demod_reg(0x0E, 0x0A);
        s.wait(40);
        s.demod_reg(0x0E, 0x08);
    }
    // The result reflects the transfers alone: a signal that stays weak after the corrections does
    // not fail the tune.
    return s.gate_close();
}

// ---- type 26 ----

bool tune_hybrid26(PDUROVUZO_DEVICE_CONTEXT c, ULONG frequency, ULONG divider)
{
    Hold hold(c);
    // Bit 4 is put in a known state before tuning; the measured level decides its final state at
    // the end.
    if (!NT_SUCCESS(GPIO_ChangeBits(c, 0, 0x10, TRUE)))
        return false;
    const Band26 &band = band26(frequency);
    // At 100 MHz with the NTSC IF the divider is 1692 and d is 3, giving 13536 (0x34E0). The same
    // row makes b3 0x79 and b4 0x9B.
    const ULONG n = divider << band.d;
    if (n > 0xFFFF)
        return false;
    const ULONG standard = tuner(c)->m_ulVideoStandard;
    const auto b0 = static_cast<UCHAR>(n >> 8);
    const auto b1 = static_cast<UCHAR>(n & 0xFF);
    const auto b2 = static_cast<UCHAR>(band.b | 0x10);
    // Puts o in bits 0-2, e in bits 3-4 and d from bit 5 up. With d at most 4 the result still
    // fits a byte.
    const auto b3 = static_cast<UCHAR>(((band.e | band.d * 4) * 8) | band.o);
    const auto b4 = static_cast<UCHAR>((band.c * 16) | 0x8B);

    Sequence s(c);
    s.gate_open();
    s.tuner_reg(0x00, b0);
    s.tuner_reg(0x10, b1);
    s.tuner_reg(0x20, 0x00);
    s.tuner_reg(0x30, 0x16);
    s.tuner_reg(0x40, b3);
    s.tuner_reg(0x50, b4);
    s.tuner_reg(0x60, 0x0C);
    s.tuner_reg(0x70, 0x04);
    s.tuner_reg(0x80, 0x20);
    s.tuner_reg(0x90, 0xFF);
    s.tuner_reg(0xA0, 0xE0);
    s.tuner_reg(0xB0, 0x00);
    s.tuner_reg(0xC0, 0x3B);
    s.wait(2);
    s.tuner_reg(0x60, 0x3C);
    s.wait(2);
    s.tuner_reg(0xA0, 0xC0);
    s.wait(2);
    // Replaces the interim 0x16 written earlier, after the steps on registers 0x60 and 0xA0 with
    // their 2 ms pauses.
    s.tuner_reg(0x30, b2);
    s.wait(550);
    s.tuner_reg(0x50, static_cast<UCHAR>(b4 | 0x0F));
    s.tuner_reg(0x80, 0x28);
    s.tuner_reg(0xB0, 0x01);
    s.tuner_reg(0xC0, ntsc_group(standard, true) ? 0x1B : 0x19);
    UCHAR status[3] = {};
    // Has to happen before the gate closes, as the tuner does not answer afterwards. The return
    // below keeps a failed read from being evaluated as a level.
    s.tuner_read(status, 3);
    if (!s.gate_close())
        return false;

    // The signal level the tuner reports decides GPIO 4.
    const UCHAR first = status[0], second = status[1];
    // Bytes 0x02 and 0x35 give 5 + 30 + 40 = 75, then 2 * 75 - 20 = 130, which passes FALSE. The
    // doubled value is even, so 126 is the highest level that still passes TRUE and 128 the first
    // that does not.
    LONG level = (second & 0x0F) + 10 * (second >> 4) + 20 * (first & 3);
    level = 2 * level - 20;
    return NT_SUCCESS(GPIO_ChangeBits(c, 0, 0x10, (level < 125 || level == 126) ? TRUE : FALSE));
}

}  // namespace orvmini
