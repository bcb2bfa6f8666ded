/* The board and decoder settings in the device's driver key:
 *
 *   <driver key>\Settings            board values ("######", "Board Vendor", ...)
 *   <driver key>\Settings\Current\Decoder   the decoder values in use
 *   <driver key>\Settings\Default\Decoder   the values "restore defaults" brings back
 *
 * read at device initialisation and bandwidth allocation, written when capture
 * stops. Keys that are missing are created; a value that is missing keeps the
 * member's default and the load goes on; a value of the wrong type ends the
 * load with STATUS_OBJECT_TYPE_MISMATCH. A load puts its values in effect
 * only when it succeeds, all at once under the settings' lock; one that fails
 * leaves the settings in effect as they were. The "Decoder" subkeys belong
 * to family devices only. */
#ifndef ORVMINI_FRONTEND_SETTINGS_H
#define ORVMINI_FRONTEND_SETTINGS_H

#include "orvmini_context.h"

ORV_C_BEGIN

/* ---- registry helpers ---- */
NTSTATUS Registry_CreateKey(HANDLE Parent, ACCESS_MASK Access, PCWSTR Name, PHANDLE Key);
/* Creates each level of a backslash-separated path in turn, then opens it. */
NTSTATUS Registry_CreateKeyPath(HANDLE Parent, ACCESS_MASK Access, PCWSTR Path, PHANDLE Key);
/* A value's data (NameLength in bytes) into Destination; *Size: room in, data
 * length out. Data longer than the room: STATUS_BUFFER_OVERFLOW, nothing copied. */
NTSTATUS Registry_QueryValue(HANDLE Key, PCWSTR Name, ULONG NameLength, PVOID Destination, PULONG Size);
NTSTATUS Registry_SetDword(HANDLE Key, PCWSTR Name, ULONG Value);
/* An absolute-path REG_DWORD with default 0; FALSE (and 0) when it cannot be read. */
BOOLEAN Registry_QueryDword(PCWSTR Path, PCWSTR Name, PULONG Destination);

/* ---- settings ---- */
NTSTATUS Settings_LoadCurrent(PDUROVUZO_DEVICE_CONTEXT Context);
NTSTATUS Settings_LoadDefault(PDUROVUZO_DEVICE_CONTEXT Context);
NTSTATUS Settings_SaveCurrent(PDUROVUZO_DEVICE_CONTEXT Context);
/* Settings_LoadDefault, then Settings_ApplyDecoder. */
NTSTATUS Settings_RestoreDefault(PDUROVUZO_DEVICE_CONTEXT Context);
/* The VBI line windows and tuning words by "VBI Output Configuration". */
VOID Settings_SetVbiDefaults(PDUROVUZO_DEVICE_CONTEXT Context);
/* Keeps "Video Output Configuration" to what the bound decoder and the bus
 * make (VideoDevice_MakesOutputConfiguration): anything else runs as
 * interlaced output (2), with a line in the debug log saying why. Nothing is
 * changed before a decoder is bound. The loads call it; the camera
 * initialisation calls it once the bus speed is known. */
VOID Settings_FitOutputConfiguration(PDUROVUZO_DEVICE_CONTEXT Context);
/* Puts a standard index into the settings in effect, under the settings'
 * lock: the packet and frame callbacks read it while a stream runs. */
VOID Settings_SetVideoStandard(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Standard);
/* The standard index in effect, read under the settings' lock: the watchdog
 * thread sets it while programs' requests read it. */
ULONG Settings_VideoStandard(PDUROVUZO_DEVICE_CONTEXT Context);
/* The standard the watchdog thread applied last (ulPreVideoStandard), under
 * the settings' lock: the watchdog notes it and compares with it, and the
 * decoders set it back to 0 on programs' threads (a new input), so that the
 * watchdog applies its standard again. */
VOID Settings_SetAppliedStandard(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Standard);
ULONG Settings_AppliedStandard(PDUROVUZO_DEVICE_CONTEXT Context);
/* Puts a standard change's line corrections in effect together, under the
 * settings' lock: the lines the decoder's window drops of each 625-line
 * field (PalFixField; PalFixFrame is both fields' lines) and the line it
 * adds back (PalFixMissingLine). */
VOID Settings_SetLineFixes(PDUROVUZO_DEVICE_CONTEXT Context, SHORT Field, SHORT MissingLine);
/* Source, standard and picture controls of the current settings through the
 * front-end operations. */
NTSTATUS Settings_ApplyDecoder(PDUROVUZO_DEVICE_CONTEXT Context);

ORV_C_END

#ifdef __cplusplus
namespace orvmini {

/* The settings' lock for a scope. Every value the packet and frame callbacks
 * read while a stream runs (the settings in effect, the line corrections,
 * the VBI switch and window, the stream formats and raw-frame sizes) is
 * written with it held, and read with it held on any other thread than its
 * writer's. A spin lock: held only around the values themselves, across no
 * wait and no front-end operation. */
class SettingsHold {
public:
    explicit SettingsHold(PDUROVUZO_DEVICE_CONTEXT c) : c_(c) { KeAcquireSpinLock(&c_->SettingsLock, &irql_); }
    ~SettingsHold() { KeReleaseSpinLock(&c_->SettingsLock, irql_); }
    SettingsHold(const SettingsHold &) = delete;
    SettingsHold &operator=(const SettingsHold &) = delete;

private:
    PDUROVUZO_DEVICE_CONTEXT c_;
    KIRQL irql_;
};

}  // namespace orvmini
#endif

#endif
