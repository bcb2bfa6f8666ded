/* The custom-control property set of the OrvMini capture filter, as the
 * driver and its user-mode callers (the property pages, the snapshot
 * service, the GPIO/I2C library) share it.
 *
 * Every request travels in one 160-byte CustomControlBlock, sent as both
 * the property (request) buffer and the data buffer of a property request
 * on the capture filter. The block begins with its own KSPROPERTY (set,
 * id, get or set flag). The driver copies the 160 bytes it was sent into the
 * data buffer and writes its answer into that copy, so the caller gets its
 * own block back with some fields filled in.
 *
 * The four address fields (I2C data, closed-caption buffer, identity area)
 * carry 32-bit buffer handles of the calling program (MapAddress32): the
 * driver resolves and probes each for the whole length it uses before it
 * touches it, and refuses the request when the probe fails. */
#ifndef ORVMINI_CUSTOM_CONTROL_H
#define ORVMINI_CUSTOM_CONTROL_H

#include "ks/ks.h"

ORV_C_BEGIN

/* {405755D0-12DA-4EB5-A8B7-554DDEA03A40} */
ORV_DEFINE_GUID(PROPSETID_VIDCAP_CUSTOMCONTROL, 0x405755D0, 0x12DA, 0x4EB5, 0xA8, 0xB7, 0x55, 0x4D, 0xDE, 0xA0,
                0x3A, 0x40);

typedef enum {
    KSPROPERTY_CUSTOMCONTROL_PRODUCT_ID = 0,
    KSPROPERTY_CUSTOMCONTROL_BOARD_VENDOR = 1,
    KSPROPERTY_CUSTOMCONTROL_BOARD_TYPE = 2,
    KSPROPERTY_CUSTOMCONTROL_POWER_SAVING = 3,
    KSPROPERTY_CUSTOMCONTROL_RESERVED_15 = 15,
    KSPROPERTY_CUSTOMCONTROL_BRIDGE_REGISTER = 16,
    KSPROPERTY_CUSTOMCONTROL_AC97_REGISTER = 17,
    KSPROPERTY_CUSTOMCONTROL_I2C = 18,
    KSPROPERTY_CUSTOMCONTROL_VERSION = 19,
    KSPROPERTY_CUSTOMCONTROL_DEVICE_VERSION = 20,
    KSPROPERTY_CUSTOMCONTROL_VIDEO_SOURCE = 21,
    KSPROPERTY_CUSTOMCONTROL_VIDEO_STANDARD = 22,
    KSPROPERTY_CUSTOMCONTROL_AUDIO_INPUT_CONFIG = 23,
    KSPROPERTY_CUSTOMCONTROL_AUDIO_OUTPUT_CONFIG = 24,
    KSPROPERTY_CUSTOMCONTROL_VIDEO_INPUT_CONFIG = 25,
    KSPROPERTY_CUSTOMCONTROL_VIDEO_OUTPUT_CONFIG = 26,
    KSPROPERTY_CUSTOMCONTROL_RESTORE_DEFAULTS = 27,
    KSPROPERTY_CUSTOMCONTROL_FLIP_HORIZONTAL = 48,
    KSPROPERTY_CUSTOMCONTROL_FLIP_VERTICAL = 49,
    KSPROPERTY_CUSTOMCONTROL_AUDIO_TYPE = 64,
    KSPROPERTY_CUSTOMCONTROL_TUNER_TYPE = 65,
    KSPROPERTY_CUSTOMCONTROL_VBI = 66,
    KSPROPERTY_CUSTOMCONTROL_CC_DATA = 67,
    KSPROPERTY_CUSTOMCONTROL_TUNER_AUTO_SCAN = 69,
    KSPROPERTY_CUSTOMCONTROL_TUNER_STANDARD = 70,
    KSPROPERTY_CUSTOMCONTROL_TUNER_FREQUENCY = 71,
    KSPROPERTY_CUSTOMCONTROL_DECODER_PROBE = 256,
    KSPROPERTY_CUSTOMCONTROL_TUNER_PROBE = 512
} KSPROPERTY_VIDCAP_CUSTOMCONTROL;

/* The decoder probe (id 256): ulDecoderProbe carries the mode in (0: probe
 * the configured decoder type, 1: scan every type) and the answer out: the
 * low word is the configured type, the high word the type found (0xFFFF none,
 * 0x7700 when the bridge set-up failed; other modes answer 0xFFFFFFFF). The
 * probe is a diagnostic: a decoder of type 9 cannot be told apart from the
 * others and answers every probe, so a type found of
 * CUSTOMCONTROL_DECODER_PROBE_UNKNOWN means that no decoder was identified. */
#define CUSTOMCONTROL_DECODER_PROBE_UNKNOWN 9

/* The interface version the driver answers (id 19). */
#define CUSTOMCONTROL_INTERFACE_VERSION 1001
/* The I2C device address that names the decoder chip the driver has bound. */
#define CUSTOMCONTROL_I2C_BOUND_DECODER 0xFFFFFFFFUL
/* Limits of an I2C request: sub-address bytes, and data bytes of one
 * transfer (a whole 8-bit sub-address space, e.g. a 256-byte EEPROM). */
#define CUSTOMCONTROL_I2C_MAX_SUBADDRESS 4
#define CUSTOMCONTROL_I2C_MAX_DATA       256
/* Bytes of the identity area of ids 0 to 3: four dwords. */
#define CUSTOMCONTROL_IDENTITY_BYTES 16

/* 160 bytes, little-endian; offsets in the comments. */
typedef struct _CustomControlBlock {
    KSPROPERTY Property;               /*   0: set GUID, 16: id, 20: flags (1 get, 2 set) */
    ULONG ulBridgeRegister;            /*  24: bridge register number (low 16 bits) */
    ULONG ulBridgeValue;               /*  28: bridge register value (low 16 bits) */
    ULONG ulAC97Index;                 /*  32: AC'97 register index (low 8 bits) */
    ULONG ulAC97Value;                 /*  36: AC'97 register value (low 16 bits) */
    ULONG ulI2CDevice;                 /*  40: 8-bit I2C address (low 16 bits); 0xFFFFFFFF the bound decoder */
    ULONG ulI2CSubaddress;             /*  44 */
    ULONG ulI2CSubaddressLength;       /*  48: bytes, 0 to 4 */
    ULONG ulI2CData;                   /*  52: buffer handle of the data bytes */
    ULONG ulI2CDataLength;             /*  56: bytes */
    ULONG ulReserved60;                /*  60: callers clear it */
    ULONG ulCCData;                    /*  64: buffer handle of the closed-caption buffer */
    ULONG ulCCCount;                   /*  68: its size in, bytes delivered out */
    ULONG ulVersion;                   /*  72 */
    ULONG ulDeviceVersion;             /*  76 */
    ULONG ulVideoSource;               /*  80: 0 composite, 1 S-video, 2 tuner */
    ULONG ulVideoStandard;             /*  84: standard index 0 to 6 */
    ULONG ulAudioInputConfiguration;   /*  88 */
    ULONG ulAudioOutputConfiguration;  /*  92 */
    ULONG ulVideoInputConfiguration;   /*  96 */
    ULONG ulVideoOutputConfiguration;  /* 100 */
    ULONG ulFlipHorizontal;            /* 104 */
    ULONG ulFlipVertical;              /* 108 */
    ULONG ulAudioType;                 /* 112 */
    ULONG ulTunerType;                 /* 116 */
    ULONG ulVBI;                       /* 120 */
    ULONG ulReserved124;               /* 124 */
    ULONG ulTunerAutoScanEnable;       /* 128 */
    ULONG ulTunerVideoStandard;        /* 132: one KS_AnalogVideo_ bit */
    ULONG ulReserved136;               /* 136 */
    ULONG ulTunerFrequency;            /* 140: Hz */
    ULONG ulDecoderProbe;              /* 144: mode in, result out */
    ULONG ulTunerProbe;                /* 148 */
    ULONG ulBoardInfo;                 /* 152: buffer handle of the 4-dword identity area */
    ULONG ulReserved156;               /* 156 */
} CustomControlBlock, *PCustomControlBlock;

#define CUSTOMCONTROL_BLOCK_SIZE 160

ORV_C_END

#ifdef __cplusplus
static_assert(sizeof(CustomControlBlock) == CUSTOMCONTROL_BLOCK_SIZE, "CustomControlBlock");
static_assert(offsetof(CustomControlBlock, Property.Id) == 16, "CustomControlBlock.Property.Id");
static_assert(offsetof(CustomControlBlock, Property.Flags) == 20, "CustomControlBlock.Property.Flags");
static_assert(offsetof(CustomControlBlock, ulBridgeRegister) == 24, "CustomControlBlock.ulBridgeRegister");
static_assert(offsetof(CustomControlBlock, ulAC97Index) == 32, "CustomControlBlock.ulAC97Index");
static_assert(offsetof(CustomControlBlock, ulI2CDevice) == 40, "CustomControlBlock.ulI2CDevice");
static_assert(offsetof(CustomControlBlock, ulI2CData) == 52, "CustomControlBlock.ulI2CData");
static_assert(offsetof(CustomControlBlock, ulI2CDataLength) == 56, "CustomControlBlock.ulI2CDataLength");
static_assert(offsetof(CustomControlBlock, ulCCData) == 64, "CustomControlBlock.ulCCData");
static_assert(offsetof(CustomControlBlock, ulCCCount) == 68, "CustomControlBlock.ulCCCount");
static_assert(offsetof(CustomControlBlock, ulVersion) == 72, "CustomControlBlock.ulVersion");
static_assert(offsetof(CustomControlBlock, ulVideoSource) == 80, "CustomControlBlock.ulVideoSource");
static_assert(offsetof(CustomControlBlock, ulVideoOutputConfiguration) == 100, "CustomControlBlock.ulVideoOutput");
static_assert(offsetof(CustomControlBlock, ulVBI) == 120, "CustomControlBlock.ulVBI");
static_assert(offsetof(CustomControlBlock, ulTunerAutoScanEnable) == 128, "CustomControlBlock.ulTunerAutoScan");
static_assert(offsetof(CustomControlBlock, ulTunerVideoStandard) == 132, "CustomControlBlock.ulTunerVideoStandard");
static_assert(offsetof(CustomControlBlock, ulTunerFrequency) == 140, "CustomControlBlock.ulTunerFrequency");
static_assert(offsetof(CustomControlBlock, ulDecoderProbe) == 144, "CustomControlBlock.ulDecoderProbe");
static_assert(offsetof(CustomControlBlock, ulTunerProbe) == 148, "CustomControlBlock.ulTunerProbe");
static_assert(offsetof(CustomControlBlock, ulBoardInfo) == 152, "CustomControlBlock.ulBoardInfo");
#endif

#endif
