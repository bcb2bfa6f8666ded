/* The decoder framework: one static DECODER_CONTEXT record per supported
 * decoder chip, the binding of the record "Decoder Type" names into the
 * device context, probing, the eight front-end operations the core calls, and
 * the routines every decoder shares (bridge set-up, GPIO set-up, capture
 * window, the bridge's mode registers, scaler wrappers, VBI format, hue byte,
 * pixel count, stubs).
 *
 * Adding a decoder type: write its record in its own file with the shared
 * pieces below, and name it in the table of decoder_table.cpp. */
#ifndef ORVMINI_FRONTEND_DECODER_H
#define ORVMINI_FRONTEND_DECODER_H

#include "frontend/bridge.h"

ORV_C_BEGIN

#define DECODER_TYPE_LIMIT 14 /* types 0-13; 6 and 12 have no record */

/* ---- services of the capture core that the front end calls ---- */
/* Switches VBI capture (bridge register 0x103, the decoder's VBIEnable,
 * the raw-frame size). */
BOOLEAN VBI_SetEnable(PDUROVUZO_DEVICE_CONTEXT Context, ULONG On);
/* Chooses the raw frame format of the frame pipeline for the current
 * stream and standard. */
VOID SwScaler_SetRawFormat(PDUROVUZO_DEVICE_CONTEXT Context);
/* The VBI rings: a closed-caption byte pair into the field's ring (field 0
 * or 1), and a teletext line of Count bytes (1-42) into the ring of the
 * field and VBI line (lines other than 10-21 are not kept). */
VOID VBI_StoreCCBytePair(STRUCT_VBI *Vbi, const UCHAR *Pair, ULONG Field);
VOID VBI_StoreTeletextLine(STRUCT_VBI *Vbi, const UCHAR *Data, ULONG Count, ULONG Field, ULONG Line);

/* ---- the device property sets a record names (property_tables.cpp) ----
 * Custom controls, video control, video proc amp, analog video decoder,
 * crossbar, TV tuner and TV audio in that order; type 0 has no proc amp.
 * The proc-amp defaults differ by decoder type: types 1-5 and 11-13, 7 and
 * 8, 9 and 10. The core's handlers answer the requests (properties.cpp). */
#define DECODER_PROPERTY_SETS 7
#define DECODER_PROPERTY_SETS_WITHOUT_PROC_AMP 6
extern const KSPROPERTY_SET Decoder_PropertySets[DECODER_PROPERTY_SETS];
extern const KSPROPERTY_SET Decoder_PropertySetsTypes7And8[DECODER_PROPERTY_SETS];
extern const KSPROPERTY_SET Decoder_PropertySetsTypes9And10[DECODER_PROPERTY_SETS];
extern const KSPROPERTY_SET Decoder_PropertySetsWithoutProcAmp[DECODER_PROPERTY_SETS_WITHOUT_PROC_AMP];
/* A table as the record's pPropertiesArray holds it. */
#define DECODER_PROPERTY_TABLE(table) (const_cast<PKSPROPERTY_SET>(table))

/* ---- records and binding ---- */

/* The static record of a decoder type, or NULL (types 6, 12, 14 and above). */
PCDECODER_CONTEXT Decoder_GetRecord(ULONG Type);
/* Runs the chosen record's bridge set-up and copies the record, with the
 * device's current decoder setting, into the device's own VDC.Decoder. */
NTSTATUS Decoder_Bind(PDUROVUZO_DEVICE_CONTEXT Context);
/* "Video Input Configuration" 1: Decoder_Bind, then VDC_InstallOperations;
 * otherwise or on failure STATUS_NOT_SUPPORTED. */
NTSTATUS VideoDevice_BindDecoder(PDUROVUZO_DEVICE_CONTEXT Context);
VOID VDC_InstallOperations(PDUROVUZO_DEVICE_CONTEXT Context);
/* Mode 0: the configured type; 1: scan all types; else 0xFFFFFFFF. The low
 * word is the configured type, the high word the type found (0xFFFF none,
 * 0x7700 when the bridge set-up failed). The probes are a diagnostic: they
 * identify by each record's own check. Type 9 has no check (its chip cannot
 * be told apart) and answers every probe, so a scan that reaches it ends
 * there: a type found of DECODER_PROBE_TYPE_UNKNOWN means no decoder was
 * identified, and the same type configured and probed means only that the
 * bridge set-up worked. */
#define DECODER_PROBE_TYPE_UNKNOWN 9
ULONG Decoder_Probe(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Mode);
ULONG Decoder_ProbeConfigured(PDUROVUZO_DEVICE_CONTEXT Context);
ULONG Decoder_ScanTypes(PDUROVUZO_DEVICE_CONTEXT Context);

/* ---- what the bound decoder's windows make ---- */
/* Progressive output (1) needs a decoder whose scaler sizes the picture
 * (types 2, 3 and 4); stretch output (3) needs a high-speed bus and a decoder
 * with a window for whole fields (types 2, 3, 4, 5, 11 and 13). Every other
 * configuration is interlaced output, which every decoder makes. */
BOOLEAN VideoDevice_MakesOutputConfiguration(PDUROVUZO_DEVICE_CONTEXT Context, ULONG OutputConfiguration);
/* Whether the bound decoder makes the fields a stream of this size takes on
 * the current standard. Interlaced output takes fields 640 samples wide for
 * streams 160, 320 and 640 wide, 704, 480 or 720 wide for 176 and 352, 480
 * and 720; a decoder gives them through the window it writes for the size,
 * or else through the window of its bridge set-up. Types 9 and 10 have no
 * 640-wide window on the 525-line standards; type 3 has no window on PAL N
 * and type 4 none on SECAM L, where the bridge set-up's makes only the
 * 640-wide fields. Progressive and stretch output are sized by the decoder's
 * scaler or take whole fields: every size they offer is made. */
BOOLEAN VideoDevice_MakesStreamSize(PDUROVUZO_DEVICE_CONTEXT Context, LONG Width, LONG Height);
/* The same on a standard given as its index (VIDEO_STANDARD_). */
BOOLEAN VideoDevice_MakesStreamSizeOn(PDUROVUZO_DEVICE_CONTEXT Context, LONG Width, LONG Height, ULONG Standard);
/* Whether every open video pin's pictures are still made on the standard
 * index: a standard change the open pins cannot follow is refused, since it
 * would leave them without frames. */
BOOLEAN VideoDevice_PinsFollowStandard(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Standard);

/* ---- the eight front-end operations (installed in VDC) ---- */
NTSTATUS VDC_InitORV77XXRegister(PDUROVUZO_DEVICE_CONTEXT Context);
NTSTATUS VDC_InitVideoDeviceRegister(PDUROVUZO_DEVICE_CONTEXT Context);
NTSTATUS VDC_SetVideoSource(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Source);
NTSTATUS VDC_SetVideoStandard(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Standard);
NTSTATUS VDC_SetVideoColor(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Id, ULONG Value);
ULONG VDC_GetDevicePixelCount(PDUROVUZO_DEVICE_CONTEXT Context, LONG Width, LONG Height);
ULONG VDC_GetDeviceVersion(PDUROVUZO_DEVICE_CONTEXT Context);
PVOID VDC_GetAdapterPropertyTable(PDUROVUZO_DEVICE_CONTEXT Context, PULONG Count);

/* ---- shared front-end routines ---- */
/* Front-end InitORV77XXRegister and InitVideoDeviceRegister, then (family
 * devices) VBI_SetEnable with the stored VBI switch. */
NTSTATUS VideoDevice_InitRegisters(PDUROVUZO_DEVICE_CONTEXT Context);
BOOLEAN VideoDevice_ReassignGpioI2CPort(PDUROVUZO_DEVICE_CONTEXT Context);
/* "Video Output Configuration" 1: the decoder's scaler makes the stream
 * size; 3: VideoDevice_SetFieldWindow; otherwise FALSE and nothing done. */
BOOLEAN VideoDevice_SetCaptureWindow(PDUROVUZO_DEVICE_CONTEXT Context);
BOOLEAN VideoDevice_SetFieldWindow(PDUROVUZO_DEVICE_CONTEXT Context);
VOID DynamicRegs_SetMode(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Width);
/* Writes the capture window (x in bytes of packed 4:2:2, y in lines of one
 * field) with capture switched off around it while it is on. */
NTSTATUS Bridge_SetCaptureWindow(PDUROVUZO_DEVICE_CONTEXT Context, USHORT XStart, USHORT YStart, USHORT XEnd,
                                 USHORT YEnd);
BOOLEAN Decoder_SetInputOffset(PDUROVUZO_DEVICE_CONTEXT Context);
BOOLEAN Decoder_SetInputSize(PDUROVUZO_DEVICE_CONTEXT Context);
BOOLEAN Decoder_SetOutputSize(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Width, ULONG Height);
BOOLEAN Decoder_SetScale(PDUROVUZO_DEVICE_CONTEXT Context, ULONG InputWidth, ULONG InputHeight, ULONG OutputWidth,
                         ULONG OutputHeight, ULONG Mode);
/* The bound decoder's VBISetFormat; FALSE when it fails. */
BOOLEAN VBI_SetDecoderFormat(PDUROVUZO_DEVICE_CONTEXT Context);

/* ---- pieces the decoder records are built from ---- */

typedef struct _DECODER_WINDOW {
    USHORT x0, y0, x1, y1;
} DECODER_WINDOW;

typedef struct _REGISTER_PAIR {
    USHORT Register;
    USHORT Value;
} REGISTER_PAIR;

/* The bridge set-up every decoder's InitORV77XXRegister does: the I2C
 * address (unless SetAddress is FALSE), the bridge rows (Extra rows after
 * 0x103), the window rows of the current standard, then the capture control
 * from usSENSOR_CTRL. Returns the status of the last row written. */
NTSTATUS Decoder_InitBridge(PDUROVUZO_DEVICE_CONTEXT Context, USHORT Address, BOOLEAN SetAddress,
                            const DECODER_WINDOW *Window525, const DECODER_WINDOW *Window625,
                            const REGISTER_PAIR *Extra, ULONG ExtraCount);
/* The GPIO set-up every decoder's SetGPIO does with its direction and
 * value (KeepValue: usGPIO_VAL[0] stays), running Reassign (the static
 * record's ReassignGpioI2CPort) before the final GPIO_SyncAll. */
NTSTATUS Decoder_SetGpioShared(PDUROVUZO_DEVICE_CONTEXT Context, USHORT Direction, USHORT Value, BOOLEAN KeepValue,
                               PFN_DECODER_BOOLEAN Reassign);
/* VBISetFormat of the decoders without a VBI slicer. */
BOOLEAN Decoder_VbiSetFormatShared(PDUROVUZO_DEVICE_CONTEXT Context);
/* GetPixelCount of every record. */
ULONG Decoder_GetPixelCountShared(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Width);
/* The signed hue byte of a hue 0-360 (180 = no shift). */
UCHAR Decoder_HueByte(ULONG Hue);
/* Clamps a picture value the way most decoders do (brightness above 255 ->
 * 128, contrast above 127 -> 64, hue above 360 -> 180, saturation above 511
 * -> 256, sharpness above 16, gamma above 64, white balance above 9 -> 0)
 * and stores it in the bound setting; returns the value stored. Id 0-6. */
ULONG Decoder_StoreColor(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Id, ULONG Value);
/* Writes (register, value) pairs to a chip in order, stopping when the
 * device is gone or a transfer timed out; the first failure's status, or
 * success. */
NTSTATUS Decoder_WriteTable(PDUROVUZO_DEVICE_CONTEXT Context, USHORT Device, const REGISTER_PAIR *Table,
                            ULONG Count);
/* register := (register & And) + Add; nothing is written when the read fails. */
NTSTATUS Decoder_UpdateRegister(PDUROVUZO_DEVICE_CONTEXT Context, USHORT Device, UCHAR Register, UCHAR And,
                                UCHAR Add);

/* Shared stubs: TRUE (any arguments), 0. */
BOOLEAN Decoder_StubTrue(PDUROVUZO_DEVICE_CONTEXT Context);
BOOLEAN Decoder_StubTrueGetPair(PDUROVUZO_DEVICE_CONTEXT Context, PULONG First, PULONG Second);
BOOLEAN Decoder_StubTrueSetPair(PDUROVUZO_DEVICE_CONTEXT Context, ULONG First, ULONG Second);
BOOLEAN Decoder_StubTrueScale(PDUROVUZO_DEVICE_CONTEXT Context, ULONG InputWidth, ULONG InputHeight,
                              ULONG OutputWidth, ULONG OutputHeight, ULONG Mode);
BOOLEAN Decoder_StubTrueStatus(PDUROVUZO_DEVICE_CONTEXT Context, PULONG Value);
ULONG Decoder_StubParseZero(PDUROVUZO_DEVICE_CONTEXT Context, PUCHAR Data, PULONG Size, ULONG Field);
NTSTATUS Decoder_StubStatusZero(PDUROVUZO_DEVICE_CONTEXT Context);
ULONG Decoder_StubVersionZero(PDUROVUZO_DEVICE_CONTEXT Context);

ORV_C_END

#ifdef __cplusplus
#include <type_traits>

/* Calls an operation of the bound decoder (the device's own copy of its
 * record), or answers as a chip without the operation would when the copy
 * has none (no decoder bound yet): STATUS_NOT_SUPPORTED, FALSE or 0. */
template <class Operation, class... Arguments>
auto Decoder_Call(PDUROVUZO_DEVICE_CONTEXT Context, Operation DECODER_CONTEXT::*Slot, Arguments... arguments)
{
    using Result = std::invoke_result_t<Operation, PDUROVUZO_DEVICE_CONTEXT, Arguments...>;
    const Operation operation = Context->VDC.Decoder.*Slot;
    if (operation == nullptr) {
        if constexpr (std::is_same_v<Result, NTSTATUS>)
            return static_cast<Result>(STATUS_NOT_SUPPORTED);
        else
            return Result{};
    }
    return operation(Context, arguments...);
}

/* A decoder record as its source writes it: the chip's identity and the
 * operations it has of its own, by designated initializers. Left out, the
 * property sets are the seven of the decoders with the common proc-amp
 * defaults, the bit-banged I2C pins GPIO 4 and 8, and every operation slot
 * gets the shared stub of its kind (TRUE, 0, no VBI data, the shared pixel
 * count). The bridge set-up, the identity check, source, standard, colour and
 * GPIO operations have no stub. */
constexpr DECODER_CONTEXT Decoder_Record(DECODER_CONTEXT r)
{
    if (r.pPropertiesArray == nullptr) {
        r.ulNumOfProperties = DECODER_PROPERTY_SETS;
        r.pPropertiesArray = DECODER_PROPERTY_TABLE(Decoder_PropertySets);
    }
    if (r.usGpioSCL == 0 && r.usGpioSDA == 0) {
        r.usGpioSCL = 4;
        r.usGpioSDA = 8;
    }
    auto fill = [](auto &slot, auto stub) {
        if (slot == nullptr)
            slot = stub;
    };
    fill(r.InitDecoderReg, Decoder_StubStatusZero);
    fill(r.GetPixelCount, Decoder_GetPixelCountShared);
    fill(r.ReassignGpioI2CPort, Decoder_StubTrue);
    fill(r.VBIEnable, Decoder_StubTrue);
    fill(r.VBISetupScale, Decoder_StubTrue);
    fill(r.VBISetFormat, Decoder_StubTrue);
    fill(r.VBIParseRawData, Decoder_StubParseZero);
    fill(r.SoftwareResetScaler, Decoder_StubTrue);
    fill(r.SetInputOffset, Decoder_StubTrue);
    fill(r.GetInputOffset, Decoder_StubTrueGetPair);
    fill(r.SetInputSize, Decoder_StubTrue);
    fill(r.GetInputSize, Decoder_StubTrueGetPair);
    fill(r.SetOutputSize, Decoder_StubTrueSetPair);
    fill(r.GetOutputSize, Decoder_StubTrueGetPair);
    fill(r.SetScale, Decoder_StubTrueScale);
    fill(r.GetDeviceVersion, Decoder_StubVersionZero);
    fill(r.IsInHSyncLock, Decoder_StubTrueStatus);
    fill(r.Is525LinesVideo, Decoder_StubTrueStatus);
    return r;
}
#endif

#endif
