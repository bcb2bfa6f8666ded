// TV audio: the AC'97 codec on the AC-link and its mixer, the TV-audio
// record, the MTS decoders and the demodulator's standard images.
#include "frontend/tvaudio.h"

#include "decoder_chip.h"
#include "frontend/decoder.h"
#include "frontend/tvtuner.h"
#include "frontend_internal.h"

using orvmini::family;
using orvmini::gone;
using orvmini::Hold;

namespace {

// Values for AC97_LINK_COMMAND. The command acts on what the index and data registers hold at that
// moment, so those have to be written before it.
constexpr UCHAR kLinkRead = 0x8B;
constexpr UCHAR kLinkWrite = 0x8C;
constexpr UCHAR kLinkReset = 0x94;

TVAUDIO_S *audio(PDUROVUZO_DEVICE_CONTEXT c) { return &c->VDC.TvAudioInfo; }
bool codec_present(PDUROVUZO_DEVICE_CONTEXT c) { return c->VDC.Setting.ulAudioInputConfiguration == 1; }
ULONG output_bits(PDUROVUZO_DEVICE_CONTEXT c) { return c->VDC.Setting.ulAudioOutputConfiguration; }
// Types 0 to 2 are the ones driven through the AC-link. The field is signed, hence the lower
// bound.
bool codec_type(PDUROVUZO_DEVICE_CONTEXT c) { return audio(c)->m_DeviceId >= 0 && audio(c)->m_DeviceId <= 2; }
ULONG tuner_standard(PDUROVUZO_DEVICE_CONTEXT c) { return c->VDC.TvTunerInfo.m_ulVideoStandard; }
// 1 when "Audio Input Configuration" is 2: the sound chip's second input and
// the bridge's I2S path.
ULONG sound_input(PDUROVUZO_DEVICE_CONTEXT c) { return c->VDC.Setting.ulAudioInputConfiguration == 2 ? 1 : 0; }

// Unlike the sound chip's helper below, this pair reaches registers of the bridge itself.
bool write(PDUROVUZO_DEVICE_CONTEXT c, USHORT reg, UCHAR value)
{
    return NT_SUCCESS(Bridge_WriteRegister(c, reg, value));
}

bool read(PDUROVUZO_DEVICE_CONTEXT c, USHORT reg, UCHAR *value)
{
    ULONG v = Bridge_ReadRegister(c, reg);
    // The failure test needs the full ULONG; after the cast to a byte a failed read would look
    // like data. On failure *value keeps what the caller put there.
    if (orvmini::read_failed(v))
        return false;
    *value = static_cast<UCHAR>(v);
    return true;
}

// Sets or clears the mute bit of a mixer register, read-modify-write.
bool change_mute(PDUROVUZO_DEVICE_CONTEXT c, ULONG index, bool mute)
{
    // Reading first keeps the volume bits that share the register with the mute bit. When the read
    // fails nothing is written, so the volume cannot be replaced by a made-up one.
    USHORT v = 0;
    if (!AC97_ReadRegister(c, index, &v))
        return false;
    v = mute ? static_cast<USHORT>(v | AC97_MUTE) : static_cast<USHORT>(v & ~AC97_MUTE);
    return AC97_WriteRegister(c, index, v) != FALSE;
}

// ---- the sound chip at 0x80 ----

constexpr UCHAR kSoundControl = 0x00;
constexpr UCHAR kSoundDemod = 0x10;
constexpr UCHAR kSoundProcessor = 0x12;

// Sends the block as the sub-address, then the register and the value, high byte first. Writing
// 0x2003 to register 0x0030 of block 0x10 sends 00 30 20 03. The control block has no register
// number, so `reg` is ignored there and only the two value bytes go out.
bool sound_write(PDUROVUZO_DEVICE_CONTEXT c, UCHAR block, USHORT reg, USHORT value)
{
    UCHAR data[4];
    ULONG n = 0;
    if (block != kSoundControl) {
        data[n++] = static_cast<UCHAR>(reg >> 8);
        data[n++] = static_cast<UCHAR>(reg & 0xFF);
    }
    data[n++] = static_cast<UCHAR>(value >> 8);
    data[n++] = static_cast<UCHAR>(value & 0xFF);
    return NT_SUCCESS(I2C_WriteMultiByte(c, TVAUDIO_SOUND_CHIP, &block, 1, data, n));
}

// ---- demodulator images (registers 0x00-0x30 at 0x84) ----

enum Group { kNtscGroup, kPalB, kPalG, kPalI, kPalD, kSecamL, kGroups };

// The registers that differ between groups; build_images fills in the shared ones. The rows of
// kColumns are positional, so the order of these fields is also the order of the columns.
struct ImageColumn {
    UCHAR r00, r01, r03, r04, r05, r06, r07, r08, r09, r0A, r0B, r0C, r0D, r0E, r13, r15, r16, r17, r1B, r1C, r1D,
        r1E, r28;
};

// One row for each Group in enum order, because build_images uses the group number as the index.
// In r01 every row has 0x80 plus a bit of its own, from 0x81 for the NTSC group to 0xA0 for
// SECAM-L, which is a quick check that rows have not been swapped.
const ImageColumn kColumns[kGroups] = {
    // 00    01    03    04    05    06    07    08    09    0A    0B    0C    0D    0E    13    15    16    17
    // 1B    1C    1D    1E    28
    {0x01, 0x81, 0x11, 0x01, 0x04, 0x01, 0x85, 0xF6, 0x92, 0x55, 0x55, 0x55, 0x47, 0x08, 0x21, 0x08, 0x01, 0x88,
     0xF9, 0x0F, 0x6B, 0xFF, 0x54},
    {0x01, 0x82, 0x22, 0x02, 0x04, 0x02, 0x00, 0x00, 0x80, 0xDA, 0x4B, 0x68, 0x47, 0x08, 0x22, 0x04, 0x01, 0x88,
     0xE6, 0x07, 0x45, 0x00, 0x14},
    {0x01, 0x84, 0x24, 0x02, 0x04, 0x02, 0x7B, 0x09, 0x6D, 0xDA, 0x4B, 0x68, 0x47, 0x09, 0x22, 0x04, 0x03, 0x88,
     0xE6, 0x07, 0x45, 0x00, 0x14},
    {0x01, 0x88, 0x24, 0x02, 0x01, 0x10, 0x7B, 0x09, 0x6D, 0x1D, 0xC7, 0x71, 0x27, 0x09, 0x22, 0x04, 0x03, 0x88,
     0x45, 0x80, 0xCA, 0xFF, 0x54},
    {0x01, 0x90, 0x24, 0x02, 0x01, 0x04, 0x7B, 0x09, 0x6D, 0x5F, 0x42, 0x7B, 0x27, 0x09, 0x22, 0x04, 0x03, 0x88,
     0x63, 0x80, 0x20, 0x00, 0x54},
    {0x01, 0xA0, 0x24, 0x02, 0x02, 0x08, 0x7B, 0x09, 0x6D, 0x5F, 0x42, 0x7B, 0x47, 0x08, 0x44, 0x04, 0x03, 0x7F,
     0x28, 0x80, 0x41, 0x00, 0x14},
};

// Wrapping the array in a struct lets build_images return it by value.
struct Images {
    UCHAR bytes[kGroups][TVAUDIO_DEMOD_IMAGE_SIZE];
};

// The registers every group shares, then the group's own.
Images build_images()
{
    // Starting from zeroes defines the registers that neither set assigns. The shared set and the
    // group's set do not overlap, so their order is free, but the image must stay at least 0x31
    // bytes long for index 0x30.
    Images im{};
    for (int g = 0; g < kGroups; ++g) {
        UCHAR *b = im.bytes[g];
        b[0x02] = 0x00, b[0x0F] = 0x81, b[0x10] = 0x88, b[0x11] = 0x80, b[0x12] = 0x00, b[0x14] = 0x01;
        b[0x18] = 0x04, b[0x19] = 0x04, b[0x1A] = 0x00, b[0x1F] = 0x89, b[0x20] = 0x0B, b[0x21] = 0x80;
        b[0x22] = 0x07, b[0x23] = 0xC0, b[0x24] = 0x87, b[0x25] = 0x1A, b[0x26] = 0x01, b[0x27] = 0x01;
        b[0x29] = 0x80, b[0x2A] = 0x3F, b[0x30] = 0x6F;  // 0x2B-0x2F stay 0
        const ImageColumn &k = kColumns[g];
        b[0x00] = k.r00, b[0x01] = k.r01, b[0x03] = k.r03, b[0x04] = k.r04, b[0x05] = k.r05, b[0x06] = k.r06;
        b[0x07] = k.r07, b[0x08] = k.r08, b[0x09] = k.r09, b[0x0A] = k.r0A, b[0x0B] = k.r0B, b[0x0C] = k.r0C;
        b[0x0D] = k.r0D, b[0x0E] = k.r0E, b[0x13] = k.r13, b[0x15] = k.r15, b[0x16] = k.r16, b[0x17] = k.r17;
        b[0x1B] = k.r1B, b[0x1C] = k.r1C, b[0x1D] = k.r1D, b[0x1E] = k.r1E, b[0x28] = k.r28;
    }
    return im;
}

const Images &images()
{
    // Built once, on the first call, and kept from then on, so the pointers TvAudio_DemodImage
    // hands out stay valid after it returns.
    static const Images im = build_images();
    return im;
}

// Matches exactly one standard at a time. The KS_AnalogVideo values are bit flags, and a
// combination such as PAL-B with PAL-G matches no case and gives -1, as do single standards not
// listed.
int group_of(ULONG standard)
{
    switch (standard) {
    case KS_AnalogVideo_NTSC_M:
    case KS_AnalogVideo_NTSC_M_J:
    case KS_AnalogVideo_PAL_M:
    case KS_AnalogVideo_PAL_N:
    case KS_AnalogVideo_PAL_N_COMBO:
        return kNtscGroup;
    case KS_AnalogVideo_PAL_B:
        return kPalB;
    case KS_AnalogVideo_PAL_G:
        return kPalG;
    case KS_AnalogVideo_PAL_I:
        return kPalI;
    case KS_AnalogVideo_PAL_D:
        return kPalD;
    case KS_AnalogVideo_SECAM_L:
        return kSecamL;
    default:
        return -1;
    }
}

// The record's set-up shared by TvAudio_Init and TvAudio_Restore.
BOOLEAN set_up(PDUROVUZO_DEVICE_CONTEXT c, LONG audio_type, LONG mts_type)
{
    USHORT address;
    // Both types are checked before the record is touched, so a FALSE return leaves the old record
    // whole. Types 0 to 2 get 0xFF because they are reached over the AC-link; the stored address
    // is used for I2C only with type 4.
    if (audio_type < 0)
        return FALSE;
    if (audio_type <= 2)
        address = 0xFF;
    else if (audio_type == 3)
        address = 0x42;
    else if (audio_type == 4)
        address = 0x88;
    else
        return FALSE;
    ULONG modes;
    if (mts_type == 0)
        modes = KS_TVAUDIO_MODE_STEREO | KS_TVAUDIO_MODE_LANG_A;
    else if (mts_type == 1 || mts_type == 2)
        modes = KS_TVAUDIO_MODE_MONO | KS_TVAUDIO_MODE_STEREO | KS_TVAUDIO_MODE_LANG_A | KS_TVAUDIO_MODE_LANG_B;
    else
        return FALSE;
    TVAUDIO_S *a = audio(c);
    a->m_DeviceId = audio_type;
    a->m_TVAudioI2CSlaveAddress = address;
    a->m_MTS_DeviceId = mts_type;
    a->m_ulCapabilities = modes;
    a->m_ulSupportedModes = modes;
    // The starting state is stereo, line input and muted. It is only noted in the record here;
    // nothing is sent to the hardware.
    a->m_ulTvAudioMode = KS_TVAUDIO_MODE_STEREO;
    a->m_wAudioSource = TVAUDIO_SOURCE_LINE;
    a->m_fTvAudioMute = 1;
    a->m_fInitialized = 1;
    return TRUE;
}

bool valid_source(ULONG source) { return source == TVAUDIO_SOURCE_TUNER || source == TVAUDIO_SOURCE_LINE; }

}  // namespace

// ---- the AC-link ----

extern "C" BOOLEAN AC97_ReadRegister(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Index, PUSHORT Value)
{
    if (Value == nullptr || Index > 0xFF)
        return FALSE;
    // On a board without the codec a read succeeds with 0, and the writes and commands below
    // succeed without doing anything, so callers need no separate path for such boards.
    if (!codec_present(Context)) {
        *Value = 0;
        return TRUE;
    }
    Hold hold(Context);
    UCHAR low = 0, high = 0;
    // The order matters: index, read command, then the two data halves. The hold covers all four
    // steps because they share one set of link registers. A low byte of 0x34 and a high byte of
    // 0x12 give 0x1234, and *Value changes only when every step worked.
    if (!write(Context, AC97_LINK_INDEX, static_cast<UCHAR>(Index)) || !write(Context, AC97_LINK_COMMAND, kLinkRead) ||
        !read(Context, AC97_LINK_DATA_LOW, &low) || !read(Context, AC97_LINK_DATA_HIGH, &high))
        return FALSE;
    *Value = static_cast<USHORT>(low | (high << 8));
    return TRUE;
}

extern "C" BOOLEAN AC97_WriteRegister(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Index, USHORT Value)
{
    if (Index > 0xFF)
        return FALSE;
    if (!codec_present(Context))
        return TRUE;
    Hold hold(Context);
    // The command comes last, since it is what sends the index and both data bytes to the codec. A
    // failure on the way stops the chain before the command is issued.
    return (write(Context, AC97_LINK_INDEX, static_cast<UCHAR>(Index)) &&
            write(Context, AC97_LINK_DATA_LOW, static_cast<UCHAR>(Value & 0xFF)) &&
            write(Context, AC97_LINK_DATA_HIGH, static_cast<UCHAR>(Value >> 8)) &&
            write(Context, AC97_LINK_COMMAND, kLinkWrite))
               ? TRUE
               : FALSE;
}

extern "C" BOOLEAN AC97_ResetLink(PDUROVUZO_DEVICE_CONTEXT Context)
{
    if (!codec_present(Context))
        return TRUE;
    Hold hold(Context);
    if (!write(Context, AC97_LINK_COMMAND, kLinkReset))
        return FALSE;
    // The wait is inside the hold, so it is part of the reset as far as other holders are
    // concerned.
    DelayMilliseconds(100);
    return TRUE;
}

extern "C" BOOLEAN AC97_SendCommand8C(PDUROVUZO_DEVICE_CONTEXT Context)
{
    if (!codec_present(Context))
        return TRUE;
    Hold hold(Context);
    // Sends the write command alone; the index and data registers keep whatever they held.
    if (!write(Context, AC97_LINK_COMMAND, kLinkWrite))
        return FALSE;
    DelayMilliseconds(100);
    return TRUE;
}

extern "C" BOOLEAN AC97_SetLinkControl(PDUROVUZO_DEVICE_CONTEXT Context)
{
    if (!codec_present(Context))
        return TRUE;
    Hold hold(Context);
    // Set-up A must be written and given its 100 ms before set-up B. If A fails, B is left alone.
    if (!write(Context, AC97_LINK_SETUP_A, 1))
        return FALSE;
    DelayMilliseconds(100);
    if (!write(Context, AC97_LINK_SETUP_B, 0))
        return FALSE;
    DelayMilliseconds(100);
    return TRUE;
}

extern "C" BOOLEAN AC97_SetMute(PDUROVUZO_DEVICE_CONTEXT Context, BOOLEAN Mute)
{
    // Tested before the device type, so a board without the codec reports success whatever its
    // type is.
    if (!codec_present(Context))
        return TRUE;
    if (!codec_type(Context))
        return FALSE;
    Hold hold(Context);
    // Bit 0 of the output configuration stands for the mixer's master output and bit 1 for the
    // record path; each is muted only when its bit is set. With neither set, the call succeeds and
    // changes nothing.
    const ULONG bits = output_bits(Context);
    if ((bits & 1) && !change_mute(Context, AC97_MASTER_VOLUME, Mute != FALSE))
        return FALSE;
    if ((bits & 2) && !change_mute(Context, AC97_RECORD_GAIN, Mute != FALSE))
        return FALSE;
    return TRUE;
}

extern "C" BOOLEAN AC97_SelectSource(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Source)
{
    if (!codec_present(Context))
        return TRUE;
    if (!codec_type(Context) || !valid_source(Source))
        return FALSE;
    // Nested holds occur here: change_mute calls the AC97 register functions, which take the hold
    // again on the same thread. The outer one keeps the whole switch together. In both branches
    // the old inputs are muted before the new ones are opened, and a failure midway leaves the
    // earlier steps in place.
    Hold hold(Context);
    const ULONG bits = output_bits(Context);
    USHORT record;
    if (Source == TVAUDIO_SOURCE_TUNER) {
        // Tuner audio comes in at the CD input: the others muted, CD open.
        if ((bits & 1) && !(change_mute(Context, AC97_LINE_VOLUME, true) && change_mute(Context, AC97_MIC_VOLUME, true) &&
                            change_mute(Context, AC97_AUX_VOLUME, true) && change_mute(Context, AC97_CD_VOLUME, false)))
            return FALSE;
        // The AC'97 record select register has one input code in each byte, one for each stereo
        // channel: 1 is the CD input, and 4 in the other branch is line in.
        record = 0x0101;
    } else {
        if ((bits & 1) &&
            !(change_mute(Context, AC97_CD_VOLUME, true) && change_mute(Context, AC97_LINE_VOLUME, false) &&
              change_mute(Context, AC97_MIC_VOLUME, false) && change_mute(Context, AC97_AUX_VOLUME, false)))
            return FALSE;
        record = 0x0404;
    }
    if ((bits & 2) && !AC97_WriteRegister(Context, AC97_RECORD_SELECT, record))
        return FALSE;
    return TRUE;
}

// ---- the record ----

extern "C" BOOLEAN TvAudio_Init(PDUROVUZO_DEVICE_CONTEXT Context, LONG AudioType, LONG MtsType)
{
    // Fills in the record only. TvAudio_Restore does the same and then brings the link up again.
    return set_up(Context, AudioType, MtsType);
}

extern "C" BOOLEAN TvAudio_Restore(PDUROVUZO_DEVICE_CONTEXT Context, LONG AudioType, LONG MtsType)
{
    if (!set_up(Context, AudioType, MtsType))
        return FALSE;
    // With decoder type 3 the record is set up but the link is not restarted.
    if (Context->VDC.Decoder.usDeviceID == 3)
        return TRUE;
    Hold hold(Context);
    // The steps must run in this order, and the call blocks for a while: with the codec present
    // the waits add up to 300 + 100 + 100 + 50 + 200 = 750 ms.
    DelayMilliseconds(300);
    if (!AC97_ResetLink(Context) || !AC97_SendCommand8C(Context))
        return FALSE;
    DelayMilliseconds(50);
    return AC97_SetLinkControl(Context);
}

extern "C" BOOLEAN TvAudio_SetMute(PDUROVUZO_DEVICE_CONTEXT Context, BOOLEAN Mute)
{
    TVAUDIO_S *a = audio(Context);
    if (!a->m_fInitialized)
        return FALSE;
    if (a->m_DeviceId >= 0 && a->m_DeviceId <= 3) {
        if (family(Context) && !AC97_SetMute(Context, Mute))
            return FALSE;
    } else if (a->m_DeviceId != 4) {
        return FALSE;
    }
    // Reached only when the codec, where one is involved, accepted the change, so the record does
    // not run ahead of the hardware. For type 4 nothing is sent and just this flag changes.
    a->m_fTvAudioMute = Mute ? 1 : 0;
    return TRUE;
}

extern "C" BOOLEAN TvAudio_SetAudioSource(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Source)
{
    TVAUDIO_S *a = audio(Context);
    if (!a->m_fInitialized || !valid_source(Source))
        return FALSE;
    Hold hold(Context);
    if (a->m_DeviceId >= 0 && a->m_DeviceId <= 2) {
        if (family(Context) && !AC97_SelectSource(Context, Source))
            return FALSE;
    } else if (a->m_DeviceId == 4) {
        // The type 4 chip picks its input by which register is written, not by the data, which is
        // 0 both times.
        const UCHAR reg = Source == TVAUDIO_SOURCE_TUNER ? 0x55 : 0x54;
        if (!NT_SUCCESS(I2C_WriteRegister(Context, a->m_TVAudioI2CSlaveAddress, reg, 0x00)))
            return FALSE;
    } else if (a->m_DeviceId != 3) {
        return FALSE;
    }
    // Type 3 comes straight here with nothing sent. For the other types a failed switch returns
    // earlier and the old source stays on record.
    a->m_wAudioSource = static_cast<USHORT>(Source);
    return TRUE;
}

extern "C" BOOLEAN TvAudio_SetMode(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Mode)
{
    TVAUDIO_S *a = audio(Context);
    if (!a->m_fInitialized)
        return FALSE;
    Hold hold(Context);
    const ULONG a_in = sound_input(Context);
    // The volume register follows the input in use: 0x000A for the first, 0x000B for the second.
    // TvAudio_InitSoundChip works it out the same way.
    const auto processor_volume = static_cast<USHORT>(0x000A + a_in);
    bool ok = true;
    if (a->m_MTS_DeviceId == 1) {
        // 0xFF means that there is nothing to send. The modes combine the KS flags for mono (1) or
        // stereo (2) with language A (0x10) or B (0x20), so 0x12 is stereo with language A. This
        // decoder treats both language B modes alike.
        UCHAR x = 0xFF;
        switch (Mode) {
        case 0x11: x = 0x04; break;
        case 0x12: x = 0x00; break;
        case 0x21:
        case 0x22: x = 0x02; break;
        default: break;
        }
        if (x != 0xFF) {
            const UCHAR sub = 0;
            const UCHAR data[2] = {x, 0x00};
            ok = NT_SUCCESS(I2C_WriteMultiByte(Context, TVAUDIO_MTS_DECODER, &sub, 1, data, 2));
        }
    } else if (a->m_MTS_DeviceId == 2 && tuner_standard(Context) == KS_AnalogVideo_NTSC_M) {
        // Here 0 means that there is nothing to send. Language is chosen in two places, the volume
        // register's source and demodulator register 0x0020, which gets 0x0020 for A and 0x0021
        // for B.
        USHORT volume = 0;
        switch (Mode) {
        case 0x11: volume = 0x0330; break;
        case 0x12: volume = 0x0320; break;
        case 0x21: volume = 0x0430; break;
        case 0x22: volume = 0x0420; break;
        default: break;
        }
        if (volume != 0) {
            ok = sound_write(Context, kSoundProcessor, processor_volume, volume) &&
                 sound_write(Context, kSoundDemod, 0x0020, (Mode == 0x11 || Mode == 0x12) ? 0x0020 : 0x0021);
        }
    } else if (a->m_MTS_DeviceId == 2 && tuner_standard(Context) == KS_AnalogVideo_PAL_I) {
        // PAL-I changes only the volume register, and both language B modes share one value.
        USHORT volume = 0;
        switch (Mode) {
        case 0x11: volume = 0x0330; break;
        case 0x12: volume = 0x0320; break;
        case 0x21:
        case 0x22: volume = 0x0430; break;
        default: break;
        }
        if (volume != 0)
            ok = sound_write(Context, kSoundProcessor, processor_volume, volume);
    }
    if (!ok)
        return FALSE;
    // Also reached for modes or standards that had nothing to send, so the record can hold a mode
    // that caused no write. After a failed write the previous mode stays.
    a->m_ulTvAudioMode = Mode;
    return TRUE;
}

extern "C" const UCHAR *TvAudio_DemodImage(ULONG Standard)
{
    const int g = group_of(Standard);
    // The pointer refers to the shared image table; the caller must not free it and has to handle
    // nullptr.
    return g < 0 ? nullptr : images().bytes[g];
}

extern "C" BOOLEAN TvAudio_LoadStandardRegisters(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Standard)
{
    const UCHAR *image = TvAudio_DemodImage(Standard);
    // A standard without an image counts as success and leaves the demodulator as it was.
    if (image == nullptr)
        return TRUE;
    Hold hold(Context);
    // Sends the image as one run from register 0x00, which is why the images hold every register
    // up to 0x30, including those that are 0.
    return NT_SUCCESS(orvmini::Chip(Context, TVAUDIO_DEMOD).run(0x00, image, TVAUDIO_DEMOD_IMAGE_SIZE)) ? TRUE : FALSE;
}

extern "C" BOOLEAN TvAudio_FollowTunerStandard(PDUROVUZO_DEVICE_CONTEXT Context)
{
    TVAUDIO_S *a = audio(Context);
    if (!a->m_fInitialized)
        return FALSE;
    switch (a->m_MTS_DeviceId) {
    case 0:
        return TRUE;
    case 1: {
        Hold hold(Context);
        const UCHAR sub0 = 0, sub1 = 1;
        const UCHAR demod[3] = {0xD4, 0x2D, 0x84};
        const UCHAR off = 0x00;
        // The demodulator is written first, and the MTS decoder only if that worked. The bytes are
        // the same for every tuner standard.
        return (NT_SUCCESS(I2C_WriteMultiByte(Context, TVTUNER_IF_DEMODULATOR, &sub0, 1, demod, 3)) &&
                NT_SUCCESS(I2C_WriteMultiByte(Context, TVAUDIO_MTS_DECODER, &sub1, 1, &off, 1)))
                   ? TRUE
                   : FALSE;
    }
    case 2:
        // The sound chip's values depend on the standard, so it is set up from the start. That
        // also replaces the volume source chosen by TvAudio_SetMode without changing the recorded
        // mode; a mode other than the default has to be set again.
        return TvAudio_InitSoundChip(Context);
    default:
        return FALSE;
    }
}

extern "C" BOOLEAN TvAudio_InitSoundChip(PDUROVUZO_DEVICE_CONTEXT Context)
{
    const ULONG standard = tuner_standard(Context);
    // Only these two standards have register values here. Any other leaves the chip untouched and
    // still reports success.
    if (standard != KS_AnalogVideo_NTSC_M && standard != KS_AnalogVideo_PAL_I)
        return TRUE;
    const bool ntsc = standard == KS_AnalogVideo_NTSC_M;
    const ULONG a_in = sound_input(Context);
    Hold hold(Context);
    // The control writes of 0x8000 and then 0 have to precede the rest of the set-up. The input
    // adds 0x40 to the mode word, so NTSC gets 0x2003 on the first input and 0x2043 on the second.
    // From here on `ok` stops the sequence at the first failed write.
    bool ok = sound_write(Context, kSoundControl, 0, 0x8000) && sound_write(Context, kSoundControl, 0, 0x0000) &&
              sound_write(Context, kSoundDemod, 0x0030, static_cast<USHORT>((ntsc ? 0x2003 : 0x1003) + 0x40 * a_in));
    if (ok && a_in)
        ok = sound_write(Context, kSoundDemod, 0x0040, 0x0000);
    // 0x0320 is the value TvAudio_SetMode uses for mode 0x12, so the chip starts in stereo with
    // language A, matching the record's initial stereo mode.
    ok = ok && sound_write(Context, kSoundProcessor, static_cast<USHORT>(0x000A + a_in), 0x0320) &&
         sound_write(Context, kSoundProcessor, 0x000E, 0x2403);
    if (ok && !ntsc)
        ok = sound_write(Context, kSoundProcessor, 0x0010, 0x5A00);
    ok = ok && sound_write(Context, kSoundDemod, 0x0020, ntsc ? 0x0020 : 0x000A) &&
         sound_write(Context, kSoundProcessor, 0x0013, a_in ? 0x0F60 : 0x0F20);
    if (ok)
        ok = a_in ? write(Context, 0x050C, 1) : sound_write(Context, kSoundProcessor, 0x0007, 0x7300);
    return ok ? TRUE : FALSE;
}
