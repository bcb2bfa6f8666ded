// Board and decoder settings in the driver key: load, save, restore.
#include "frontend/settings.h"

#include <cstddef>
#include <initializer_list>

#include "frontend/bridge.h"
#include "frontend/decoder.h"
#include "frontend/frontend_internal.h"

namespace {

using orvmini::SettingsHold;

// Passed to both the allocation and the free of the scratch buffer in query_value; the two must
// stay the same tag.
constexpr ULONG kTag = POOL_TAG('N', 'A', 'C', 'S');

// A REG_DWORD value and the member it fills, with the member's value before
// the read.
struct DwordValue {
    PCWSTR name;
    size_t offset;  // in the record the table belongs to
    // Used by read_dword alone. Saving ignores it, which is why the rows of kDecoderValuesSaved
    // can all carry 0.
    ULONG preset;
};

// Rows hold an offset rather than a pointer, so one table serves the settings in effect and any
// copy of them.
#define BOARD(name, member, preset) {name, offsetof(VIDEO_DEVICE_SETTING, member), preset}
// The order of the rows matters. "VBI Output Configuration" is row 11, so a count of twelve covers
// everything up to and including it, both for the check during a load and for the values saved. A
// row added or moved among the first twelve changes what those two constants cover.
const DwordValue kBoardValues[] = {
    BOARD(u"######", ulProductID, ORVMINI_FAMILY_SIGNATURE_A),
    BOARD(u"Board Vendor", ulBoardVendor, 0),
    BOARD(u"Board Type", ulBoardType, 0),
    BOARD(u"Power Saving", ulPowerSaving, 1),
    BOARD(u"Pin Type", ulPinAssignment, 0),
    BOARD(u"Video Source", ulVideoSource, 0),
    BOARD(u"Video Standard", ulVideoStandard, 1),
    BOARD(u"Audio Input Configuration", ulAudioInputConfiguration, 1),
    BOARD(u"Audio Output Configuration", ulAudioOutputConfiguration, 3),
    BOARD(u"Video Input Configuration", ulVideoInputConfiguration, 1),
    BOARD(u"Video Output Configuration", ulVideoOutputConfiguration, 1),
    BOARD(u"VBI Output Configuration", ulVbiOutputConfiguration, 0),
    BOARD(u"Fast Format Enumeration", ulFastEnum, 0),
    BOARD(u"Optimize Stream Start", ulOptimizeStreamStart, 0),
};
#undef BOARD
// The output configurations are checked after this many board values.
constexpr ULONG kBoardValuesBeforeCheck = 12;
// Saving writes the first twelve and "Fast Format Enumeration".
constexpr ULONG kBoardValuesSaved = 12;

#define DECODER(name, member, preset) {name, offsetof(DECODER_SETTING, member), preset}
// install copies exactly these members, so a member without a row here, such as ulVBI, is never
// changed by a load.
const DwordValue kDecoderValues[] = {
    DECODER(u"Flip Horizontal", ulFlipHorizontal, 0),
    DECODER(u"Flip Vertical", ulFlipVertical, 0),
    DECODER(u"Decoder Type", ulDecoderType, 5),
    DECODER(u"Audio Type", ulAudioType, 0),
    DECODER(u"Tuner Type", ulTunerType, 11),
    DECODER(u"Tuner Auto Scan Enable", ulTunerAutoScanEnable, 0),
    DECODER(u"Tuner TV Standard", ulTunerTvStandard, 1),
    DECODER(u"MTS Type", ulMTSType, 0),
    DECODER(u"Auto Standard Detection", ulAutoStandardDetection, 0),
    DECODER(u"Brightness", ProcAmp.ulBrightness, 128),
    DECODER(u"Contrast", ProcAmp.ulContrast, 64),
    DECODER(u"Hue", ProcAmp.ulHue, 180),
    DECODER(u"Saturation", ProcAmp.ulSaturation, 256),
    DECODER(u"Sharpness", ProcAmp.ulSharpness, 3),
    DECODER(u"Gamma", ProcAmp.ulGamma, 26),
    DECODER(u"White Balance", ProcAmp.ulWhiteBalance, 128),
    DECODER(u"Back Light", ProcAmp.ulBackLight, 128),
    DECODER(u"Color Enable", ProcAmp.ulColorEnable, 0),
    DECODER(u"AWB", ProcAmp.ulAWB, 0),
};
// Written to "Current\Decoder", in order (the VBI switch is saved, not read).
const DwordValue kDecoderValuesSaved[] = {
    DECODER(u"Flip Horizontal", ulFlipHorizontal, 0),
    DECODER(u"Flip Vertical", ulFlipVertical, 0),
    DECODER(u"Decoder Type", ulDecoderType, 0),
    DECODER(u"Audio Type", ulAudioType, 0),
    DECODER(u"Tuner Type", ulTunerType, 0),
    DECODER(u"VBI", ulVBI, 0),
    DECODER(u"Tuner Auto Scan Enable", ulTunerAutoScanEnable, 0),
    DECODER(u"Tuner TV Standard", ulTunerTvStandard, 0),
    DECODER(u"MTS Type", ulMTSType, 0),
    DECODER(u"Auto Standard Detection", ulAutoStandardDetection, 0),
    DECODER(u"Brightness", ProcAmp.ulBrightness, 0),
    DECODER(u"Contrast", ProcAmp.ulContrast, 0),
    DECODER(u"Hue", ProcAmp.ulHue, 0),
    DECODER(u"Saturation", ProcAmp.ulSaturation, 0),
    DECODER(u"Sharpness", ProcAmp.ulSharpness, 0),
    DECODER(u"Gamma", ProcAmp.ulGamma, 0),
    DECODER(u"White Balance", ProcAmp.ulWhiteBalance, 0),
    DECODER(u"Back Light", ProcAmp.ulBackLight, 0),
    DECODER(u"Color Enable", ProcAmp.ulColorEnable, 0),
    DECODER(u"AWB", ProcAmp.ulAWB, 0),
};
#undef DECODER

// The cast holds only while each member named in a table is a ULONG; a narrower member would have
// its neighbours read or overwritten.
ULONG *member_of(void *record, const DwordValue &v)
{
    return reinterpret_cast<ULONG *>(static_cast<char *>(record) + v.offset);
}

const ULONG *member_of(const void *record, const DwordValue &v)
{
    return reinterpret_cast<const ULONG *>(static_cast<const char *>(record) + v.offset);
}

// Gives bytes without the terminator, as UNICODE_STRING counts them: "AWB" has 3 characters and
// gives 6.
ULONG length_of(PCWSTR name)
{
    ULONG n = 0;
    while (name[n] != 0)
        ++n;
    return n * sizeof(WCHAR);
}

// Reads a value of any type by way of a pool buffer. On entry *size is the room at destination, on
// success the bytes copied there; on failure destination, *size and *type are left as they were.
// The name length is in bytes.
NTSTATUS query_value(HANDLE key, PCWSTR name, ULONG name_length, PVOID destination, PULONG size, PULONG type)
{
    // A null destination is accepted only with a size of 0. The name limit, 0xFFFE, is the largest
    // even byte count that fits the USHORT lengths set below.
    if (name == nullptr || size == nullptr || (destination == nullptr && *size != 0) || name_length > 0xFFFE)
        return STATUS_INVALID_PARAMETER;
    UNICODE_STRING n;
    n.Buffer = const_cast<PWSTR>(name);
    n.Length = static_cast<USHORT>(name_length);
    n.MaximumLength = static_cast<USHORT>(name_length);
    // The full-information layout returns a header and the name ahead of the data, so the buffer
    // needs room for all three. For "AWB" and a 4-byte value this is 4 + 6 + 24 = 34 bytes.
    ULONG scratch_size = *size + name_length + 24;
    auto *scratch = static_cast<KEY_VALUE_FULL_INFORMATION *>(ExAllocatePoolWithTag(PagedPool, scratch_size, kTag));
    if (scratch == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    ULONG result = 0;
    NTSTATUS s = ZwQueryValueKey(key, &n, KeyValueFullInformation, scratch, scratch_size, &result);
    if (NT_SUCCESS(s)) {
        // The scratch buffer has more room than the caller asked for, so a successful query can
        // still return data longer than destination holds. That case gets STATUS_BUFFER_OVERFLOW,
        // the status the registry call itself uses for data that does not fit, so callers handle
        // one code for both.
        if (scratch->DataLength > *size || scratch->DataOffset + scratch->DataLength > scratch_size) {
            s = STATUS_BUFFER_OVERFLOW;
        } else {
            // DataOffset counts from the start of the structure, not from the end of its header or
            // name.
            RtlCopyMemory(destination, reinterpret_cast<PUCHAR>(scratch) + scratch->DataOffset, scratch->DataLength);
            *size = scratch->DataLength;
            if (type != nullptr)
                *type = scratch->Type;
        }
    }
    // Reached on success and on failure alike, since no path returns between the allocation and
    // this line.
    ExFreePoolWithTag(scratch, kTag);
    return s;
}

// Reads one REG_DWORD into its member, which is set to the preset first. A
// missing value keeps the preset.
NTSTATUS read_dword(HANDLE key, void *record, const DwordValue &v)
{
    // The preset goes in before the query, so each early return below leaves the member with a
    // defined value.
    ULONG *member = member_of(record, v);
    *member = v.preset;
    ULONG data = 0, size = sizeof data, type = REG_NONE;
    NTSTATUS s = query_value(key, v.name, length_of(v.name), &data, &size, &type);
    // Absence is the one query failure that counts as success; others, such as denied access,
    // reach the caller and stop the load.
    if (s == STATUS_OBJECT_NAME_NOT_FOUND)
        return STATUS_SUCCESS;
    // With room for 4 bytes, an overflow means the stored data is longer than a DWORD, so it is
    // reported as a wrong type.
    if (!NT_SUCCESS(s))
        return s == STATUS_BUFFER_OVERFLOW ? STATUS_OBJECT_TYPE_MISMATCH : s;
    // Catches values that fit in 4 bytes without being a DWORD, such as a 4-byte REG_BINARY or a
    // REG_DWORD stored with 2 bytes of data.
    if (type != REG_DWORD || size != sizeof data)
        return STATUS_OBJECT_TYPE_MISMATCH;
    *member = data;
    return STATUS_SUCCESS;
}

// Depends on both output configurations, so it gives a useful answer only once the two have been
// read into the same record.
NTSTATUS check_output_configuration(const VIDEO_DEVICE_SETTING *s)
{
    // With neither video nor VBI output there would be nothing to deliver.
    if (s->ulVideoOutputConfiguration == 0 && s->ulVbiOutputConfiguration == VBI_OUTPUT_NONE)
        return STATUS_INVALID_DEVICE_REQUEST;
    // Embedded and raw VBI are accepted only together with interlaced or stretched video; other
    // VBI settings are not restricted here.
    if ((s->ulVbiOutputConfiguration == VBI_OUTPUT_EMBEDDED || s->ulVbiOutputConfiguration == VBI_OUTPUT_RAW) &&
        s->ulVideoOutputConfiguration != VIDEO_OUTPUT_INTERLACED && s->ulVideoOutputConfiguration != VIDEO_OUTPUT_STRETCH)
        return STATUS_INVALID_DEVICE_REQUEST;
    return STATUS_SUCCESS;
}

// The keys a load or save holds; every one opened is closed.
struct Keys {
    // Null marks a key that was not opened. The destructor skips those, so a function may return
    // at any point after declaring a Keys.
    HANDLE driver = nullptr, settings = nullptr, which = nullptr, decoder = nullptr;
    ~Keys()
    {
        // Subkeys are closed before the keys they were opened under.
        for (HANDLE h : {decoder, which, settings, driver}) {
            if (h != nullptr)
                ZwClose(h);
        }
    }
};

// Opens the driver key and, below it, "Settings", which is created if it is missing. driver_access
// applies to the driver key alone. If the second step fails, the driver handle is already in k and
// is closed by the caller's Keys.
NTSTATUS open_settings(PDUROVUZO_DEVICE_CONTEXT c, ACCESS_MASK driver_access, Keys *k)
{
    // The driver key is found through the physical device object, so without one there is no place
    // to read from or write to.
    if (c->pPnPDeviceObject == nullptr)
        return STATUS_INVALID_DEVICE_STATE;
    NTSTATUS s = IoOpenDeviceRegistryKey(c->pPnPDeviceObject, PLUGPLAY_REGKEY_DRIVER, driver_access, &k->driver);
    if (!NT_SUCCESS(s))
        return s;
    return Registry_CreateKey(k->driver, KEY_ALL_ACCESS, u"Settings", &k->settings);
}

// Keeps an output configuration to what the bound decoder and the bus make
// (Settings_FitOutputConfiguration, on a copy of the settings).
void fit_output_configuration(PDUROVUZO_DEVICE_CONTEXT c, VIDEO_DEVICE_SETTING *setting);

// Puts a load's values in effect together, under the lock the packet and
// frame callbacks hold while they read the settings: a frame is checked and
// made with the settings before the load or with those after it, never with
// some of each. Only the members the load reads are written (the detection
// thread's last standard and the VBI switch stay as they are).
void install(PDUROVUZO_DEVICE_CONTEXT c, const VIDEO_DEVICE_SETTING &board, ULONG video_output_as_set,
             const DECODER_SETTING *decoder)
{
    // The hold lasts until the function returns, so the VBI values set at the end change together
    // with the settings they are derived from.
    SettingsHold hold(c);
    for (const DwordValue &v : kBoardValues)
        *member_of(&c->VDC.Setting, v) = *member_of(&board, v);
    // The value as requested is kept beside the one in effect, because Settings_SaveCurrent must
    // write the former.
    c->ulVideoOutputAsSet = video_output_as_set;
    if (decoder != nullptr) {
        // A null decoder means the product ID is not a family signature; the decoder settings in
        // effect then stay untouched.
        for (const DwordValue &v : kDecoderValues)
            *member_of(&c->VDC.Decoder.Setting, v) = *member_of(decoder, v);
    }
    // Has to follow the board copy: it chooses its values by the ulVbiOutputConfiguration just
    // installed.
    Settings_SetVbiDefaults(c);
}

// The settings in effect as one copy: the watchdog thread changes the
// standard while a stream runs.
void copy_in_effect(PDUROVUZO_DEVICE_CONTEXT c, VIDEO_DEVICE_SETTING *board, DECODER_SETTING *decoder)
{
    // Both records are copied under one hold, so they belong to the same moment.
    SettingsHold hold(c);
    *board = c->VDC.Setting;
    *decoder = c->VDC.Decoder.Setting;
}

// Reads every value into copies, and puts them in effect only once all were
// read and checked: a load that fails leaves the settings in effect as they
// were. A load runs at each video pin's claim, also while another pin
// streams with the settings in effect, and a pin refused for a value it
// cannot use must not change them under that stream.
NTSTATUS load(PDUROVUZO_DEVICE_CONTEXT c, PCWSTR which)
{
    Keys k;
    NTSTATUS s = open_settings(c, KEY_READ, &k);
    if (!NT_SUCCESS(s))
        return s;
    VIDEO_DEVICE_SETTING board;
    DECODER_SETTING decoder;
    // Starting from the settings in effect gives the members without a table row a defined value
    // in the copies. install does not write those members back.
    copy_in_effect(c, &board, &decoder);
    for (ULONG i = 0; i < RTL_NUMBER_OF(kBoardValues); ++i) {
        s = read_dword(k.settings, &board, kBoardValues[i]);
        // True after row 11, when both output configurations come from the registry. Any earlier,
        // the check would judge a value just read against one still in effect.
        if (NT_SUCCESS(s) && i + 1 == kBoardValuesBeforeCheck)
            s = check_output_configuration(&board);
        if (!NT_SUCCESS(s))
            return s;
    }
    // Taken before the fit, which may replace the value. If a stored configuration cannot be made,
    // interlaced is installed, while the stored number survives in ulVideoOutputAsSet.
    const ULONG video_output_as_set = board.ulVideoOutputConfiguration;
    fit_output_configuration(c, &board);
    // Only decoder values live below this key. The board values were read from "Settings" itself,
    // so a "Current" and a "Default" load share them.
    s = Registry_CreateKey(k.settings, KEY_ALL_ACCESS, which, &k.which);
    if (!NT_SUCCESS(s))
        return s;
    // Other products have no decoder values to load, so their load is complete with the board
    // values.
    if (!ORVMINI_IS_FAMILY_SIGNATURE(board.ulProductID)) {
        install(c, board, video_output_as_set, nullptr);
        return STATUS_SUCCESS;
    }
    s = Registry_CreateKey(k.which, KEY_ALL_ACCESS, u"Decoder", &k.decoder);
    if (!NT_SUCCESS(s))
        return s;
    // A decoder value that cannot be used also discards the board values read above, since nothing
    // has been installed yet.
    for (const DwordValue &v : kDecoderValues) {
        s = read_dword(k.decoder, &decoder, v);
        if (!NT_SUCCESS(s))
            return s;
    }
    install(c, board, video_output_as_set, &decoder);
    return STATUS_SUCCESS;
}

}  // namespace

// ---- registry helpers ----

extern "C" NTSTATUS Registry_CreateKey(HANDLE Parent, ACCESS_MASK Access, PCWSTR Name, PHANDLE Key)
{
    // Opens the key if it exists and creates it otherwise. Only the last part of Name can be
    // created, so the levels above it must exist; Registry_CreateKeyPath handles deeper paths. The
    // caller closes the handle.
    if (Name == nullptr || Key == nullptr)
        return STATUS_INVALID_PARAMETER;
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, Name);
    OBJECT_ATTRIBUTES attributes;
    // OBJ_KERNEL_HANDLE keeps the handle out of the handle table of whichever process the call
    // happens to run in.
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, Parent, nullptr);
    ULONG disposition = 0;
    return ZwCreateKey(Key, Access, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, &disposition);
}

// Creates each missing level of Path below Parent, then opens the whole path. For "A\B" it creates
// "A", then "A\B", and opens "A\B". *Key is null if a level cannot be created; levels made before
// the failure remain.
extern "C" NTSTATUS Registry_CreateKeyPath(HANDLE Parent, ACCESS_MASK Access, PCWSTR Path, PHANDLE Key)
{
    if (Path == nullptr || Key == nullptr)
        return STATUS_INVALID_PARAMETER;
    *Key = nullptr;
    // Counted in characters. The longest accepted path, 0x7FFE characters, takes 0xFFFC bytes, or
    // 0xFFFE with its terminator, which still fits the USHORT fields of a UNICODE_STRING.
    ULONG length = length_of(Path) / sizeof(WCHAR);
    if (length == 0 || length >= 0x7FFF)
        return STATUS_INVALID_PARAMETER;
    // Each level in turn: the path up to each backslash.
    for (ULONG end = 1; end <= length; ++end) {
        // Since end starts at 1, a prefix is never empty, even if Path begins with a backslash.
        if (end != length && Path[end] != u'\\')
            continue;
        UNICODE_STRING prefix;
        // A UNICODE_STRING is counted, not terminated, so the prefix can point into Path without a
        // copy.
        prefix.Buffer = const_cast<PWSTR>(Path);
        prefix.Length = static_cast<USHORT>(end * sizeof(WCHAR));
        prefix.MaximumLength = prefix.Length;
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &prefix, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, Parent, nullptr);
        HANDLE level = nullptr;
        ULONG disposition = 0;
        NTSTATUS s = ZwCreateKey(&level, Access, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, &disposition);
        if (!NT_SUCCESS(s))
            return s;
        // The next, longer prefix is again resolved from Parent, so this handle is not needed
        // further.
        ZwClose(level);
    }
    UNICODE_STRING whole;
    RtlInitUnicodeString(&whole, Path);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &whole, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, Parent, nullptr);
    return ZwOpenKey(Key, Access, &attributes);
}

// NameLength is in bytes without the terminator, and Size works in both directions as in
// query_value. The type of the value is not reported, so a caller that depends on it has to check
// it in another way.
extern "C" NTSTATUS Registry_QueryValue(HANDLE Key, PCWSTR Name, ULONG NameLength, PVOID Destination, PULONG Size)
{
    return query_value(Key, Name, NameLength, Destination, Size, nullptr);
}

// Creates the value or replaces it, whatever type it had before. Key must have been opened with
// the right to set values.
extern "C" NTSTATUS Registry_SetDword(HANDLE Key, PCWSTR Name, ULONG Value)
{
    if (Name == nullptr)
        return STATUS_INVALID_PARAMETER;
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, Name);
    return ZwSetValueKey(Key, &name, 0, REG_DWORD, &Value, sizeof Value);
}

// Path is an absolute registry path, not one below the driver key. *Destination is written on
// every path past the argument check and is 0 if the query fails.
extern "C" BOOLEAN Registry_QueryDword(PCWSTR Path, PCWSTR Name, PULONG Destination)
{
    if (Path == nullptr || Name == nullptr || Destination == nullptr)
        return FALSE;
    ULONG zero = 0, value = 0;
    // The second entry stays zeroed: it marks the end of the table for RtlQueryRegistryValues.
    RTL_QUERY_REGISTRY_TABLE table[2] = {};
    // A direct query stores the data straight into value without a callback. The type check makes
    // a value of another type fail instead of being written over a 4-byte variable.
    table[0].Flags = RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_TYPECHECK;
    table[0].Name = const_cast<PWSTR>(Name);
    table[0].EntryContext = &value;
    // The top byte names the type to insist on, the low part the type of the default that stands
    // in for a missing value.
    table[0].DefaultType = REG_DWORD | (REG_DWORD << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT);
    table[0].DefaultData = &zero;
    table[0].DefaultLength = sizeof zero;
    NTSTATUS s = RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, Path, table, nullptr, nullptr);
    *Destination = NT_SUCCESS(s) ? value : 0;
    return NT_SUCCESS(s) ? TRUE : FALSE;
}

// ---- settings ----

extern "C" NTSTATUS Settings_LoadCurrent(PDUROVUZO_DEVICE_CONTEXT Context) { return load(Context, u"Current"); }

// Differs from the current load only in the decoder values: the board values come from the same
// place for both.
extern "C" NTSTATUS Settings_LoadDefault(PDUROVUZO_DEVICE_CONTEXT Context) { return load(Context, u"Default"); }

// Writes the board values to "Settings" and, for a family device, the decoder values to
// "Current\Decoder" below it. It stops at the first failure, and the values written until then
// stay in the registry.
extern "C" NTSTATUS Settings_SaveCurrent(PDUROVUZO_DEVICE_CONTEXT Context)
{
    Keys k;
    NTSTATUS s = open_settings(Context, KEY_WRITE, &k);
    if (!NT_SUCCESS(s))
        return s;
    VIDEO_DEVICE_SETTING board;
    DECODER_SETTING decoder;
    // The hold ends when the copy is made, so the slow registry writes do not keep the packet and
    // frame callbacks waiting.
    copy_in_effect(Context, &board, &decoder);
    for (ULONG i = 0; i < kBoardValuesSaved; ++i) {
        // The output configuration goes back as it was set, not as it runs.
        const ULONG value = kBoardValues[i].offset == offsetof(VIDEO_DEVICE_SETTING, ulVideoOutputConfiguration)
                                ? Context->ulVideoOutputAsSet
                                : *member_of(&board, kBoardValues[i]);
        s = Registry_SetDword(k.settings, kBoardValues[i].name, value);
        if (!NT_SUCCESS(s))
            return s;
    }
    // The value in effect and the copy are set together, so the 3 written below is also what the
    // device runs with.
    if (board.ulOptimizeStreamStart == 1)
        Context->VDC.Setting.ulFastEnum = board.ulFastEnum = 3;
    s = Registry_SetDword(k.settings, u"Fast Format Enumeration", board.ulFastEnum);
    if (!NT_SUCCESS(s))
        return s;
    s = Registry_CreateKey(k.settings, KEY_ALL_ACCESS, u"Current", &k.which);
    // For a device outside the family s is a success here, so the save ends normally without
    // decoder values.
    if (!NT_SUCCESS(s) || !FrontEnd_IsFamilyDevice(Context))
        return s;
    s = Registry_CreateKey(k.which, KEY_ALL_ACCESS, u"Decoder", &k.decoder);
    if (!NT_SUCCESS(s))
        return s;
    // Values come from the copy taken at the start, so a standard or colour change during the save
    // does not mix into them.
    for (const DwordValue &v : kDecoderValuesSaved) {
        s = Registry_SetDword(k.decoder, v.name, *member_of(&decoder, v));
        if (!NT_SUCCESS(s))
            return s;
    }
    return STATUS_SUCCESS;
}

namespace {

// The defaults applied with the board's camera selection as the board has
// it (a program selects it through the bridge-register control): only a
// default input other than the one the device ran moves the input switch
// bit, as an input set does.
NTSTATUS apply_defaults_keeping_cameras(PDUROVUZO_DEVICE_CONTEXT c, ULONG source_before)
{
    // If the source goes from 0 to 1, the input switch bit is taken out of the mask and may
    // change; if it stays 0, the whole board selection is kept.
    const unsigned switched = c->VDC.Setting.ulVideoSource != source_before ? GPIO_INPUT_SWITCH_BIT : 0;
    // The object must outlive the call below. The return expression is evaluated before keep is
    // destroyed, so it covers all of Settings_ApplyDecoder.
    orvmini::KeepBoardBits keep(c, GPIO_BOARD_SELECTION & ~switched);
    return Settings_ApplyDecoder(c);
}

}  // namespace

extern "C" NTSTATUS Settings_RestoreDefault(PDUROVUZO_DEVICE_CONTEXT Context)
{
    // Read before the load, which overwrites it; afterwards there would be nothing to compare the
    // new source with.
    const ULONG source = Context->VDC.Setting.ulVideoSource;
    NTSTATUS s = Settings_LoadDefault(Context);
    // A failed load has installed nothing, so the decoder is not touched either.
    if (!NT_SUCCESS(s))
        return s;
    return apply_defaults_keeping_cameras(Context, source);
}

// Derives the VBI values from the VBI configuration in effect, so it has to run again whenever
// that changes. It takes no hold itself; install calls it with the hold already taken.
extern "C" VOID Settings_SetVbiDefaults(PDUROVUZO_DEVICE_CONTEXT Context)
{
    STRUCT_VBI *v = &Context->strVBI;
    if (Context->VDC.Setting.ulVbiOutputConfiguration == VBI_OUTPUT_NONE) {
        v->nVbiNtscFormat = 85, v->nVbiNtscBegin = 21, v->nVbiNtscEnd = 21;
        v->nVbiPalFormat = 0, v->nVbiPalBegin = 10, v->nVbiPalEnd = 21;
        v->nVbiSecamFormat = 0, v->nVbiSecamBegin = 10, v->nVbiSecamEnd = 21;
    } else {
        v->nVbiNtscFormat = 255, v->nVbiNtscBegin = 15, v->nVbiNtscEnd = 21;
        v->nVbiPalFormat = 255, v->nVbiPalBegin = 6, v->nVbiPalEnd = 22;
        v->nVbiSecamFormat = 0, v->nVbiSecamBegin = 15, v->nVbiSecamEnd = 21;
    }
    // From here on the values do not depend on the VBI configuration. They are set again at every
    // successful load, so a debug value changed at run time lasts only until the next one.
    v->nVbiNtscScalerInputY0 = 17;
    v->nVbiPalScalerInputY0 = 19;
    v->nVbiNtscScalerInputY0RawVBI = 1;
    v->nVbiPalScalerInputY0RawVBI = 3;
    v->fSaveVBI2fields = 1;
    v->nDoVbiAfterVideo = 2;
    v->fDebugDumpFrame = v->fDebugDumpVBI = v->nDebugDumpFrame = v->nDebugDumpVBI = 0;
    Context->nDebugX = 75;
    Context->nDebugY = 50;
    Context->nDebugStretch = 1;
    Context->nDebugSwap = 0;
    Context->nDebugNeverDropFrame = 0;
}

// Works in place on the settings in effect, where load fits its private copy. ulVideoOutputAsSet
// is left alone, so a later save still writes the requested value.
extern "C" VOID Settings_FitOutputConfiguration(PDUROVUZO_DEVICE_CONTEXT Context)
{
    fit_output_configuration(Context, &Context->VDC.Setting);
}

namespace {

void fit_output_configuration(PDUROVUZO_DEVICE_CONTEXT c, VIDEO_DEVICE_SETTING *setting)
{
    VIDEO_DEVICE_SETTING &s = *setting;
    // The decoder is bound once the front-end operations are installed.
    if (c->VDC.InitORV77XXRegister == nullptr || VideoDevice_MakesOutputConfiguration(c, s.ulVideoOutputConfiguration))
        return;
    // Loads repeat at each pin claim, so a refused value is logged once; a different refused value
    // is logged anew.
    if (c->ulVideoOutputFallbackLogged != s.ulVideoOutputConfiguration) {
        DbgPrint("OrvMini: \"Video Output Configuration\" %u is not made by decoder type %u on a %s-speed bus; "
                 "interlaced output (2) instead\n",
                 static_cast<unsigned>(s.ulVideoOutputConfiguration), static_cast<unsigned>(c->VDC.Decoder.usDeviceID),
                 c->bIsHighSpeed ? "high" : "full");
        c->ulVideoOutputFallbackLogged = s.ulVideoOutputConfiguration;
    }
    // Interlaced output is valid with every VBI setting in check_output_configuration, so the
    // replacement cannot undo the check made before it.
    s.ulVideoOutputConfiguration = VIDEO_OUTPUT_INTERLACED;
}

}  // namespace

extern "C" VOID Settings_SetVideoStandard(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Standard)
{
    SettingsHold hold(Context);
    Context->VDC.Setting.ulVideoStandard = Standard;
}

extern "C" ULONG Settings_VideoStandard(PDUROVUZO_DEVICE_CONTEXT Context)
{
    SettingsHold hold(Context);
    return Context->VDC.Setting.ulVideoStandard;
}

// Kept apart from the requested standard. No table row refers to this member, so neither a load
// nor a save touches it.
extern "C" VOID Settings_SetAppliedStandard(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Standard)
{
    SettingsHold hold(Context);
    Context->VDC.Setting.ulPreVideoStandard = Standard;
}

extern "C" ULONG Settings_AppliedStandard(PDUROVUZO_DEVICE_CONTEXT Context)
{
    SettingsHold hold(Context);
    return Context->VDC.Setting.ulPreVideoStandard;
}

// The three values change under one hold, so a reader that holds the lock sees a matching set. The
// frame value is always twice the field value: a Field of 3 gives 6.
extern "C" VOID Settings_SetLineFixes(PDUROVUZO_DEVICE_CONTEXT Context, SHORT Field, SHORT MissingLine)
{
    SettingsHold hold(Context);
    Context->PalFixField = Field;
    Context->PalFixFrame = static_cast<SHORT>(2 * Field);
    Context->PalFixMissingLine = MissingLine;
}

// Sends the settings in effect to the decoder: source first, then standard, then colours.
// Operations that are not installed are skipped, and the result is STATUS_SUCCESS whatever the
// calls return.
extern "C" NTSTATUS Settings_ApplyDecoder(PDUROVUZO_DEVICE_CONTEXT Context)
{
    VIDEO_DEVICE_CONTEXT *v = &Context->VDC;
    if (v->SetVideoSource != nullptr)
        v->SetVideoSource(Context, v->Setting.ulVideoSource);
    // The standard is read through its accessor because another thread may change it. The hold is
    // released again before the decoder operation starts.
    if (v->SetVideoStandard != nullptr)
        v->SetVideoStandard(Context, Settings_VideoStandard(Context));
    if (v->SetVideoColor != nullptr) {
        // Each call stores the value it writes: take the values first.
        const PROC_AMP_SETTING p = v->Decoder.Setting.ProcAmp;
        // The position in this array is the colour id passed on, from 0 for brightness to 6 for
        // white balance. Reordering the entries would send values to the wrong control.
        const ULONG values[] = {p.ulBrightness, p.ulContrast, p.ulHue,         p.ulSaturation,
                                p.ulSharpness,  p.ulGamma,    p.ulWhiteBalance};
        for (ULONG id = 0; id < RTL_NUMBER_OF(values); ++id)
            v->SetVideoColor(Context, id, values[id]);
    }
    if (FrontEnd_IsFamilyDevice(Context)) {
        SettingsHold hold(Context);
        // A flip is either 0 or 1; a larger number from the registry turns the flip off, so 2
        // becomes 0, not 1.
        if (v->Decoder.Setting.ulFlipHorizontal > 1)
            v->Decoder.Setting.ulFlipHorizontal = 0;
        if (v->Decoder.Setting.ulFlipVertical > 1)
            v->Decoder.Setting.ulFlipVertical = 0;
    }
    return STATUS_SUCCESS;
}
