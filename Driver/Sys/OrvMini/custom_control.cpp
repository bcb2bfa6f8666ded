// The custom-control property set: board identity and configuration, raw
// bridge, AC'97 and I2C access, video source and standard, flips, VBI and
// the closed-caption read-out, the tuner, and the decoder and tuner probes.
//
// Every request is one CustomControlBlock as the request and the data
// buffer. The handler works on its own copy of the 160 bytes it was sent,
// fills in the answer and gives the whole block back (160 bytes). Fields
// from the block are checked before they are used; a refused request
// touches neither the device nor the caller's buffers and reports 0 bytes.
#include <cstring>

#include "frontend/bridge.h"
#include "frontend/crossbar.h"
#include "frontend/decoder.h"
#include "frontend/settings.h"
#include "frontend/tvaudio.h"
#include "frontend/tvtuner.h"
#include "kernel/address32.h"
#include "orvmini/custom_control.h"
#include "orvmini_core.h"

namespace {

using Block = CustomControlBlock;
using orvmini::SettingsHold;
using BoardSetting = VIDEO_DEVICE_SETTING;
using DecoderSetting = DECODER_SETTING;
using Handler = NTSTATUS (*)(PDUROVUZO_DEVICE_CONTEXT c, Block *b);

// What one id does: a handler per direction (none: not supported), and
// whether it serves family devices only.
struct Entry {
    ULONG id;
    bool family_only;
    Handler get;
    Handler set;
};

// A caller buffer named by a handle of the block, probed over `length`
// bytes; STATUS_INVALID_PARAMETER when the probe fails.
NTSTATUS caller_buffer(ULONG handle, ULONG length, bool write, PUCHAR *buffer)
{
    PVOID p = nullptr;
    *buffer = nullptr;
    if (!NT_SUCCESS(ProbeAddress32(handle, length, write ? TRUE : FALSE, &p)) || (length != 0 && p == nullptr))
        return STATUS_INVALID_PARAMETER;
    *buffer = static_cast<PUCHAR>(p);
    return STATUS_SUCCESS;
}

// ---- identity (ids 0 to 3): one dword of the caller's four ----

NTSTATUS get_identity(PDUROVUZO_DEVICE_CONTEXT c, Block *b)
{
    const VIDEO_DEVICE_SETTING &board = c->VDC.Setting;
    const ULONG values[] = {board.ulProductID, board.ulBoardVendor, board.ulBoardType, board.ulPowerSaving};
    static_assert(sizeof values == CUSTOMCONTROL_IDENTITY_BYTES);
    const ULONG index = b->Property.Id;  // 0 to 3 by the table
    PUCHAR area = nullptr;
    NTSTATUS s = caller_buffer(b->ulBoardInfo, CUSTOMCONTROL_IDENTITY_BYTES, true, &area);
    if (!NT_SUCCESS(s))
        return s;
    std::memcpy(area + index * sizeof(ULONG), &values[index], sizeof(ULONG));
    return STATUS_SUCCESS;
}

// ---- bridge registers and the codec ----

USHORT bridge_register(const Block *b) { return static_cast<USHORT>(b->ulBridgeRegister & 0xFFFF); }

NTSTATUS get_bridge(PDUROVUZO_DEVICE_CONTEXT c, Block *b)
{
    FrontEnd_Lock(c);
    const ULONG v = Bridge_ReadRegister(c, bridge_register(b));
    FrontEnd_Unlock(c);
    b->ulBridgeValue = v & 0xFFFF;
    return STATUS_SUCCESS;
}

NTSTATUS set_bridge(PDUROVUZO_DEVICE_CONTEXT c, Block *b)
{
    FrontEnd_Lock(c);
    Bridge_WriteRegister(c, bridge_register(b), static_cast<USHORT>(b->ulBridgeValue & 0xFFFF));
    FrontEnd_Unlock(c);
    return STATUS_SUCCESS;
}

// Without the codec ("Audio Input Configuration" other than 1) the value
// goes back as it was sent.
NTSTATUS get_ac97(PDUROVUZO_DEVICE_CONTEXT c, Block *b)
{
    USHORT v = 0;
    if (c->VDC.Setting.ulAudioInputConfiguration == 1 && AC97_ReadRegister(c, b->ulAC97Index & 0xFF, &v))
        b->ulAC97Value = v;
    return STATUS_SUCCESS;
}

NTSTATUS set_ac97(PDUROVUZO_DEVICE_CONTEXT c, Block *b)
{
    AC97_WriteRegister(c, b->ulAC97Index & 0xFF, static_cast<USHORT>(b->ulAC97Value & 0xFFFF));
    return STATUS_SUCCESS;
}

// ---- I2C ----

// The transfer a block asks for, checked: the device, the single-register
// forms (the bound decoder with its cache, or one sub-address byte and at
// most one data byte) or a multi-byte transfer with up to four sub-address
// bytes, most significant first.
struct I2CTransfer {
    USHORT device;
    enum class Kind { Cached, Uncached, Multi } kind;
    UCHAR sub[CUSTOMCONTROL_I2C_MAX_SUBADDRESS];
    ULONG sub_count;
    ULONG data_count;
};

NTSTATUS plan_i2c(PDUROVUZO_DEVICE_CONTEXT c, const Block *b, I2CTransfer *t)
{
    if (b->ulI2CSubaddressLength > CUSTOMCONTROL_I2C_MAX_SUBADDRESS || b->ulI2CDataLength > CUSTOMCONTROL_I2C_MAX_DATA)
        return STATUS_INVALID_PARAMETER;
    t->sub_count = b->ulI2CSubaddressLength;
    t->data_count = b->ulI2CDataLength;
    for (ULONG i = 0; i < t->sub_count; ++i)
        t->sub[i] = static_cast<UCHAR>(b->ulI2CSubaddress >> (8 * (t->sub_count - 1 - i)));
    if (b->ulI2CDevice == CUSTOMCONTROL_I2C_BOUND_DECODER) {
        // A board whose decoder has no chip (address 0) has nothing to address.
        if (c->VDC.Decoder.usSlaveAddress == 0)
            return STATUS_INVALID_DEVICE_STATE;
        t->device = c->VDC.Decoder.usSlaveAddress;
        t->kind = I2CTransfer::Kind::Cached;
        return STATUS_SUCCESS;
    }
    // An 8-bit address: the bridge's address register holds one byte.
    const ULONG device = b->ulI2CDevice & 0xFFFF;
    if (device > 0xFF)
        return STATUS_INVALID_PARAMETER;
    t->device = static_cast<USHORT>(device);
    t->kind = t->sub_count == 1 && t->data_count < 2 ? I2CTransfer::Kind::Uncached : I2CTransfer::Kind::Multi;
    return STATUS_SUCCESS;
}

// A read (get) or write (set) as the block describes it.
NTSTATUS transfer_i2c(PDUROVUZO_DEVICE_CONTEXT c, const Block *b, bool write)
{
    I2CTransfer t;
    NTSTATUS s = plan_i2c(c, b, &t);
    if (!NT_SUCCESS(s))
        return s;
    PUCHAR data = nullptr;
    if (t.kind != I2CTransfer::Kind::Multi) {
        // A read gives the byte and a zero byte behind it; a write sends the
        // first byte of the data.
        s = caller_buffer(b->ulI2CData, write ? 1 : 2, !write, &data);
        if (!NT_SUCCESS(s))
            return s;
        const bool cached = t.kind == I2CTransfer::Kind::Cached;
        const UCHAR sub = static_cast<UCHAR>(b->ulI2CSubaddress & 0xFF);
        if (write) {
            if (cached)
                I2C_WriteRegister(c, t.device, sub, data[0]);
            else
                I2C_WriteRegisterUncached(c, t.device, sub, data[0]);
        } else {
            const USHORT v =
                cached ? I2C_ReadRegister(c, t.device, sub) : I2C_ReadRegisterUncached(c, t.device, sub);
            data[0] = static_cast<UCHAR>(v);
            data[1] = 0;
        }
        return STATUS_SUCCESS;
    }
    // A read of nothing, or a write with nothing to send.
    if (t.data_count == 0 && (!write || t.sub_count == 0))
        return STATUS_INVALID_PARAMETER;
    s = caller_buffer(b->ulI2CData, t.data_count, !write, &data);
    if (!NT_SUCCESS(s))
        return s;
    if (write)
        I2C_WriteMultiByte(c, t.device, t.sub, t.sub_count, data, t.data_count);
    else
        I2C_ReadMultiByte(c, t.device, t.sub, t.sub_count, data, t.data_count, 1);
    return STATUS_SUCCESS;
}

NTSTATUS get_i2c(PDUROVUZO_DEVICE_CONTEXT c, Block *b) { return transfer_i2c(c, b, false); }
NTSTATUS set_i2c(PDUROVUZO_DEVICE_CONTEXT c, Block *b) { return transfer_i2c(c, b, true); }

// ---- settings ----

// A get that answers one field with one of the board's settings (read
// under the settings' lock: the watchdog thread changes the standard).
template <ULONG Block::*Field, ULONG BoardSetting::*Setting>
NTSTATUS get_board(PDUROVUZO_DEVICE_CONTEXT c, Block *b)
{
    SettingsHold hold(c);
    b->*Field = c->VDC.Setting.*Setting;
    return STATUS_SUCCESS;
}

// A get that answers one field with one of the decoder settings.
template <ULONG Block::*Field, ULONG DecoderSetting::*Setting>
NTSTATUS get_decoder(PDUROVUZO_DEVICE_CONTEXT c, Block *b)
{
    b->*Field = c->VDC.Decoder.Setting.*Setting;
    return STATUS_SUCCESS;
}

// A flip is 0 or 1 (the settings hold no other value). The frame callback
// reads the flips while a stream runs.
template <ULONG Block::*Field, ULONG DecoderSetting::*Setting>
NTSTATUS set_flip(PDUROVUZO_DEVICE_CONTEXT c, Block *b)
{
    if (b->*Field > 1)
        return STATUS_INVALID_PARAMETER;
    SettingsHold hold(c);
    c->VDC.Decoder.Setting.*Setting = b->*Field;
    return STATUS_SUCCESS;
}

// ---- versions, source and standard ----

NTSTATUS get_version(PDUROVUZO_DEVICE_CONTEXT, Block *b)
{
    b->ulVersion = CUSTOMCONTROL_INTERFACE_VERSION;
    return STATUS_SUCCESS;
}

NTSTATUS get_device_version(PDUROVUZO_DEVICE_CONTEXT c, Block *b)
{
    b->ulDeviceVersion = c->VDC.GetDeviceVersion != nullptr ? c->VDC.GetDeviceVersion(c) : 0;
    return STATUS_SUCCESS;
}

// A source the board does not have (or one the decoder refuses) fails.
NTSTATUS set_video_source(PDUROVUZO_DEVICE_CONTEXT c, Block *b)
{
    return Crossbar_SetVideoSource(c, b->ulVideoSource) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

// Index 0 to 6 as the KS_AnalogVideo_ bit of its standard (0 for none,
// which no decoder takes); another index is not supported.
NTSTATUS set_video_standard(PDUROVUZO_DEVICE_CONTEXT c, Block *b)
{
    if (b->ulVideoStandard > VIDEO_STANDARD_NTSC_M_J)
        return STATUS_NOT_SUPPORTED;
    return Crossbar_SetVideoStandard(c, Crossbar_KsFromStandardIndex(b->ulVideoStandard)) ? STATUS_SUCCESS
                                                                                          : STATUS_INVALID_PARAMETER;
}

NTSTATUS set_restore_defaults(PDUROVUZO_DEVICE_CONTEXT c, Block *)
{
    return Settings_RestoreDefault(c);
}

// ---- VBI ----

NTSTATUS set_vbi(PDUROVUZO_DEVICE_CONTEXT c, Block *b)
{
    VBI_SetEnable(c, b->ulVBI);
    return STATUS_SUCCESS;
}

// The count is the buffer's size in and the bytes delivered out.
NTSTATUS get_cc_data(PDUROVUZO_DEVICE_CONTEXT c, Block *b)
{
    PUCHAR buffer = nullptr;
    NTSTATUS s = caller_buffer(b->ulCCData, b->ulCCCount, true, &buffer);
    if (!NT_SUCCESS(s))
        return s;
    b->ulCCCount = buffer != nullptr ? VBI_ReadCCBytes(c, buffer, b->ulCCCount) : 0;
    return STATUS_SUCCESS;
}

// ---- the tuner and the probes ----

NTSTATUS get_tuner_standard(PDUROVUZO_DEVICE_CONTEXT c, Block *b)
{
    b->ulTunerVideoStandard = c->VDC.TvTunerInfo.m_ulVideoStandard;
    return STATUS_SUCCESS;
}

NTSTATUS set_tuner_standard(PDUROVUZO_DEVICE_CONTEXT c, Block *b)
{
    return TvTuner_SetVideoStandard(c, b->ulTunerVideoStandard) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

NTSTATUS set_tuner_frequency(PDUROVUZO_DEVICE_CONTEXT c, Block *b)
{
    return TvTuner_SetFrequency(c, b->ulTunerFrequency) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

static_assert(CUSTOMCONTROL_DECODER_PROBE_UNKNOWN == DECODER_PROBE_TYPE_UNKNOWN, "one meaning of the probe answer");

NTSTATUS get_decoder_probe(PDUROVUZO_DEVICE_CONTEXT c, Block *b)
{
    b->ulDecoderProbe = Decoder_Probe(c, b->ulDecoderProbe);
    return STATUS_SUCCESS;
}

NTSTATUS get_tuner_probe(PDUROVUZO_DEVICE_CONTEXT c, Block *b)
{
    b->ulTunerProbe = TvTuner_ProbeAddress(c);
    return STATUS_SUCCESS;
}

// The gets and sets of single settings.
constexpr Handler get_video_source = get_board<&Block::ulVideoSource, &BoardSetting::ulVideoSource>;
constexpr Handler get_video_standard = get_board<&Block::ulVideoStandard, &BoardSetting::ulVideoStandard>;
constexpr Handler get_audio_input =
    get_board<&Block::ulAudioInputConfiguration, &BoardSetting::ulAudioInputConfiguration>;
constexpr Handler get_audio_output =
    get_board<&Block::ulAudioOutputConfiguration, &BoardSetting::ulAudioOutputConfiguration>;
constexpr Handler get_video_input =
    get_board<&Block::ulVideoInputConfiguration, &BoardSetting::ulVideoInputConfiguration>;
constexpr Handler get_video_output =
    get_board<&Block::ulVideoOutputConfiguration, &BoardSetting::ulVideoOutputConfiguration>;
constexpr Handler get_flip_horizontal = get_decoder<&Block::ulFlipHorizontal, &DecoderSetting::ulFlipHorizontal>;
constexpr Handler set_flip_horizontal = set_flip<&Block::ulFlipHorizontal, &DecoderSetting::ulFlipHorizontal>;
constexpr Handler get_flip_vertical = get_decoder<&Block::ulFlipVertical, &DecoderSetting::ulFlipVertical>;
constexpr Handler set_flip_vertical = set_flip<&Block::ulFlipVertical, &DecoderSetting::ulFlipVertical>;
constexpr Handler get_audio_type = get_decoder<&Block::ulAudioType, &DecoderSetting::ulAudioType>;
constexpr Handler get_tuner_type = get_decoder<&Block::ulTunerType, &DecoderSetting::ulTunerType>;
constexpr Handler get_vbi = get_decoder<&Block::ulVBI, &DecoderSetting::ulVBI>;
constexpr Handler get_tuner_auto_scan =
    get_decoder<&Block::ulTunerAutoScanEnable, &DecoderSetting::ulTunerAutoScanEnable>;

constexpr Entry kEntries[] = {
    {KSPROPERTY_CUSTOMCONTROL_PRODUCT_ID, false, get_identity, nullptr},
    {KSPROPERTY_CUSTOMCONTROL_BOARD_VENDOR, false, get_identity, nullptr},
    {KSPROPERTY_CUSTOMCONTROL_BOARD_TYPE, false, get_identity, nullptr},
    {KSPROPERTY_CUSTOMCONTROL_POWER_SAVING, false, get_identity, nullptr},
    {KSPROPERTY_CUSTOMCONTROL_RESERVED_15, false, nullptr, nullptr},
    {KSPROPERTY_CUSTOMCONTROL_BRIDGE_REGISTER, false, get_bridge, set_bridge},
    {KSPROPERTY_CUSTOMCONTROL_AC97_REGISTER, false, get_ac97, set_ac97},
    {KSPROPERTY_CUSTOMCONTROL_I2C, false, get_i2c, set_i2c},
    {KSPROPERTY_CUSTOMCONTROL_VERSION, false, get_version, nullptr},
    {KSPROPERTY_CUSTOMCONTROL_DEVICE_VERSION, false, get_device_version, nullptr},
    {KSPROPERTY_CUSTOMCONTROL_VIDEO_SOURCE, false, get_video_source, set_video_source},
    {KSPROPERTY_CUSTOMCONTROL_VIDEO_STANDARD, false, get_video_standard, set_video_standard},
    {KSPROPERTY_CUSTOMCONTROL_AUDIO_INPUT_CONFIG, false, get_audio_input, nullptr},
    {KSPROPERTY_CUSTOMCONTROL_AUDIO_OUTPUT_CONFIG, false, get_audio_output, nullptr},
    {KSPROPERTY_CUSTOMCONTROL_VIDEO_INPUT_CONFIG, false, get_video_input, nullptr},
    {KSPROPERTY_CUSTOMCONTROL_VIDEO_OUTPUT_CONFIG, false, get_video_output, nullptr},
    {KSPROPERTY_CUSTOMCONTROL_RESTORE_DEFAULTS, false, nullptr, set_restore_defaults},
    {KSPROPERTY_CUSTOMCONTROL_FLIP_HORIZONTAL, true, get_flip_horizontal, set_flip_horizontal},
    {KSPROPERTY_CUSTOMCONTROL_FLIP_VERTICAL, true, get_flip_vertical, set_flip_vertical},
    {KSPROPERTY_CUSTOMCONTROL_AUDIO_TYPE, true, get_audio_type, nullptr},
    {KSPROPERTY_CUSTOMCONTROL_TUNER_TYPE, true, get_tuner_type, nullptr},
    {KSPROPERTY_CUSTOMCONTROL_VBI, true, get_vbi, set_vbi},
    {KSPROPERTY_CUSTOMCONTROL_CC_DATA, true, get_cc_data, nullptr},
    {KSPROPERTY_CUSTOMCONTROL_TUNER_AUTO_SCAN, true, get_tuner_auto_scan, nullptr},
    {KSPROPERTY_CUSTOMCONTROL_TUNER_STANDARD, true, get_tuner_standard, set_tuner_standard},
    {KSPROPERTY_CUSTOMCONTROL_TUNER_FREQUENCY, true, nullptr, set_tuner_frequency},
    {KSPROPERTY_CUSTOMCONTROL_DECODER_PROBE, true, get_decoder_probe, nullptr},
    {KSPROPERTY_CUSTOMCONTROL_TUNER_PROBE, true, get_tuner_probe, nullptr},
};

const Entry *entry_of(ULONG id)
{
    for (const Entry &e : kEntries)
        if (e.id == id)
            return &e;
    return nullptr;
}

NTSTATUS custom_control(PDUROVUZO_DEVICE_CONTEXT c, PHW_STREAM_REQUEST_BLOCK srb, bool set)
{
    srb->ActualBytesTransferred = 0;
    PSTREAM_PROPERTY_DESCRIPTOR d = srb->CommandData.PropertyInfo;
    if (c == nullptr || d == nullptr || d->Property == nullptr || d->PropertyInfo == nullptr)
        return STATUS_INVALID_PARAMETER;
    // The block is both the request and the data: both must hold it whole.
    if (d->PropertyInputSize < sizeof(Block))
        return STATUS_INVALID_BUFFER_SIZE;
    if (d->PropertyOutputSize < sizeof(Block))
        return STATUS_BUFFER_TOO_SMALL;
    Block b;
    std::memcpy(&b, d->Property, sizeof b);
    const Entry *e = entry_of(b.Property.Id);
    if (e == nullptr)
        return STATUS_INVALID_PARAMETER;
    // Every answer is the caller's block with some fields filled in; the
    // frequency set answers with the block's first four bytes alone.
    const bool frequency = b.Property.Id == KSPROPERTY_CUSTOMCONTROL_TUNER_FREQUENCY;
    std::memmove(d->PropertyInfo, d->Property, frequency ? sizeof(ULONG) : sizeof b);
    if (e->family_only && !FrontEnd_IsFamilyDevice(c))
        return STATUS_SUCCESS;
    const Handler h = set ? e->set : e->get;
    if (h == nullptr)
        return STATUS_NOT_SUPPORTED;
    const NTSTATUS s = h(c, &b);
    if (!NT_SUCCESS(s))
        return s;
    if (frequency) {
        srb->ActualBytesTransferred = sizeof(ULONG);
        return s;
    }
    std::memcpy(d->PropertyInfo, &b, sizeof b);
    srb->ActualBytesTransferred = sizeof b;
    return s;
}

}  // namespace

extern "C" NTSTATUS CustomControl_Get(PDUROVUZO_DEVICE_CONTEXT Context, PHW_STREAM_REQUEST_BLOCK Srb)
{
    return custom_control(Context, Srb, false);
}

extern "C" NTSTATUS CustomControl_Set(PDUROVUZO_DEVICE_CONTEXT Context, PHW_STREAM_REQUEST_BLOCK Srb)
{
    return custom_control(Context, Srb, true);
}
