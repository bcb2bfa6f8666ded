/* OrvMini's per-device record DUROVUZO_DEVICE_CONTEXT and the records it
 * holds: the analog front end's state (bridge, I2C and GPIO shadows, the bound
 * decoder and its operation tables, board settings) and the members of the
 * capture core that the front end reads. The USB camera class library
 * allocates the record behind its own device extension.
 *
 * The members keep their declared order; the front end's and the core's own
 * additions follow at the end. The record is not byte-packed: pointers are 64
 * bits here and the locks need their natural alignment, so the core registers
 * sizeof(DUROVUZO_DEVICE_CONTEXT) as the context size. */
#ifndef ORVMINI_CONTEXT_H
#define ORVMINI_CONTEXT_H

#include "kernel/wdm.h"
#include "ks/ksmedia.h"
#include "usbcam/usbcamdi.h"
#include "orvmini_family.h"
#include "include/orvmini/raw_frame.h"
#include "orvsti_query.h"

ORV_C_BEGIN

typedef struct _DUROVUZO_DEVICE_CONTEXT DUROVUZO_DEVICE_CONTEXT, *PDUROVUZO_DEVICE_CONTEXT;

/* ---- video standards ----
 * The index the settings, the decoders, the tuner and the crossbar exchange:
 * 0 none, 1 NTSC M, 2 PAL B/D/G/H/I, 3 SECAM L, 4 PAL M, 5 PAL N,
 * 6 NTSC M Japan. 1, 4 and 6 have 525 lines; every other index counts as a
 * 625-line standard unless a routine says otherwise. */
#define VIDEO_STANDARD_NONE      0
#define VIDEO_STANDARD_NTSC_M    1
#define VIDEO_STANDARD_PAL_B     2
#define VIDEO_STANDARD_SECAM_L   3
#define VIDEO_STANDARD_PAL_M     4
#define VIDEO_STANDARD_PAL_N     5
#define VIDEO_STANDARD_NTSC_M_J  6
#define VIDEO_STANDARD_IS_525(s) ((s) == 1 || (s) == 4 || (s) == 6)
/* The active lines of one field of a standard. */
#define VIDEO_STANDARD_FIELD_LINES(s) (VIDEO_STANDARD_IS_525(s) ? 240 : 288)

/* Video sources. */
#define VIDEO_SOURCE_COMPOSITE 0
#define VIDEO_SOURCE_SVIDEO    1
#define VIDEO_SOURCE_TUNER     2

/* ---- EEPROM access mode ---- */
typedef struct _EEPROM_VID_PID_S {
    ULONG dwAddressBit;
    ULONG dwCommand;
    ULONG fBatchRead;  /* boolean */
    ULONG fBatchWrite; /* boolean */
} EEPROM_VID_PID_S;

/* ---- picture and decoder settings ("Decoder" subkey of "Default" and "Current") ---- */
typedef struct _PROC_AMP_SETTING {
    ULONG ulBrightness;
    ULONG ulContrast;
    ULONG ulHue;
    ULONG ulSaturation;
    ULONG ulSharpness;
    ULONG ulGamma;
    ULONG ulWhiteBalance;
    ULONG ulBackLight;
    ULONG ulColorEnable;
    ULONG ulAWB;
} PROC_AMP_SETTING;

/* Property ids of SetVideoColor, in PROC_AMP_SETTING order. */
#define VIDEO_COLOR_BRIGHTNESS    0
#define VIDEO_COLOR_CONTRAST      1
#define VIDEO_COLOR_HUE           2
#define VIDEO_COLOR_SATURATION    3
#define VIDEO_COLOR_SHARPNESS     4
#define VIDEO_COLOR_GAMMA         5
#define VIDEO_COLOR_WHITE_BALANCE 6

typedef struct _DECODER_SETTING {
    PROC_AMP_SETTING ProcAmp;
    ULONG ulFlipHorizontal;
    ULONG ulFlipVertical;
    ULONG ulDecoderType;
    ULONG ulAudioType;
    ULONG ulTunerType;
    ULONG ulVBI;
    ULONG ulTunerAutoScanEnable;
    ULONG ulTunerTvStandard;
    ULONG ulMTSType;
    ULONG ulAutoStandardDetection;
} DECODER_SETTING;

/* ---- the decoder record and its 24 chip operations ----
 * Every operation takes the device context first. */
typedef NTSTATUS (*PFN_DECODER_STATUS)(PDUROVUZO_DEVICE_CONTEXT Context);
typedef BOOLEAN (*PFN_DECODER_BOOLEAN)(PDUROVUZO_DEVICE_CONTEXT Context);
typedef NTSTATUS (*PFN_DECODER_SET_VALUE)(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Value);
typedef NTSTATUS (*PFN_DECODER_SET_COLOR)(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Id, ULONG Value);
typedef ULONG (*PFN_DECODER_GET_PIXEL_COUNT)(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Width);
typedef ULONG (*PFN_DECODER_PARSE_RAW)(PDUROVUZO_DEVICE_CONTEXT Context, PUCHAR Data, PULONG Size, ULONG Field);
typedef BOOLEAN (*PFN_DECODER_GET_PAIR)(PDUROVUZO_DEVICE_CONTEXT Context, PULONG First, PULONG Second);
typedef BOOLEAN (*PFN_DECODER_SET_PAIR)(PDUROVUZO_DEVICE_CONTEXT Context, ULONG First, ULONG Second);
typedef BOOLEAN (*PFN_DECODER_SET_SCALE)(PDUROVUZO_DEVICE_CONTEXT Context, ULONG InputWidth, ULONG InputHeight,
                                         ULONG OutputWidth, ULONG OutputHeight, ULONG Mode);
typedef ULONG (*PFN_DECODER_GET_VERSION)(PDUROVUZO_DEVICE_CONTEXT Context);
typedef BOOLEAN (*PFN_DECODER_GET_STATUS)(PDUROVUZO_DEVICE_CONTEXT Context, PULONG Value);

typedef struct _DECODER_CONTEXT {
    USHORT usDeviceID;     /* the decoder type of this record */
    USHORT usSlaveAddress; /* 8-bit I2C write address */
    DECODER_SETTING Setting;
    ULONG ulNumOfProperties;
    PVOID pPropertiesArray; /* the property-set table the stream class serves for this decoder */
    USHORT usGpioSCL;
    USHORT usGpioSDA;
    PFN_DECODER_STATUS InitORV77XXRegister;   /* 1: the bridge's set-up for this decoder; 0 = success */
    PFN_DECODER_STATUS InitDecoderReg;        /* 2: the chip's register set; 0 = success */
    PFN_DECODER_BOOLEAN IsMe;                 /* 3 */
    PFN_DECODER_SET_VALUE SetVideoSource;     /* 4: source 0-2 */
    PFN_DECODER_SET_VALUE SetVideoStandard;   /* 5: standard index */
    PFN_DECODER_SET_COLOR SetVideoColor;      /* 6: property id 0-6, value */
    PFN_DECODER_GET_PIXEL_COUNT GetPixelCount; /* 7: bytes of one raw frame */
    PFN_DECODER_STATUS SetGPIO;               /* 8 */
    PFN_DECODER_BOOLEAN ReassignGpioI2CPort;  /* 9 */
    PFN_DECODER_BOOLEAN VBIEnable;            /* 10 */
    PFN_DECODER_BOOLEAN VBISetupScale;        /* 11 */
    PFN_DECODER_BOOLEAN VBISetFormat;         /* 12 */
    PFN_DECODER_PARSE_RAW VBIParseRawData;    /* 13 */
    PFN_DECODER_BOOLEAN SoftwareResetScaler;  /* 14 */
    PFN_DECODER_BOOLEAN SetInputOffset;       /* 15 */
    PFN_DECODER_GET_PAIR GetInputOffset;      /* 16: x, y */
    PFN_DECODER_BOOLEAN SetInputSize;         /* 17 */
    PFN_DECODER_GET_PAIR GetInputSize;        /* 18: width, height */
    PFN_DECODER_SET_PAIR SetOutputSize;       /* 19: width, height */
    PFN_DECODER_GET_PAIR GetOutputSize;       /* 20: width, height */
    PFN_DECODER_SET_SCALE SetScale;           /* 21 */
    PFN_DECODER_GET_VERSION GetDeviceVersion; /* 22 */
    PFN_DECODER_GET_STATUS IsInHSyncLock;     /* 23: locked (0 or 1) */
    PFN_DECODER_GET_STATUS Is525LinesVideo;   /* 24: line count (525 or 625) */
} DECODER_CONTEXT, *PDECODER_CONTEXT;
typedef const DECODER_CONTEXT *PCDECODER_CONTEXT;

/* ---- board settings ("Settings" of the driver key) ---- */
typedef struct _VIDEO_DEVICE_SETTING {
    ULONG ulProductID;                /* "######" */
    ULONG ulBoardVendor;              /* "Board Vendor" */
    ULONG ulBoardType;                /* "Board Type" */
    ULONG ulPowerSaving;              /* "Power Saving" */
    ULONG ulPinAssignment;            /* "Pin Type" */
    ULONG ulVideoSource;              /* "Video Source" */
    ULONG ulVideoStandard;            /* "Video Standard" */
    ULONG ulAudioInputConfiguration;  /* "Audio Input Configuration" */
    ULONG ulAudioOutputConfiguration; /* "Audio Output Configuration" */
    ULONG ulVideoInputConfiguration;  /* "Video Input Configuration": 1 = the analog front end is present */
    ULONG ulVideoOutputConfiguration; /* "Video Output Configuration": VIDEO_OUTPUT_ */
    ULONG ulVbiOutputConfiguration;   /* "VBI Output Configuration": VBI_OUTPUT_ */
    ULONG ulFastEnum;                 /* "Fast Format Enumeration" */
    ULONG ulOptimizeStreamStart;      /* "Optimize Stream Start" */
    ULONG ulDontWriteDecoderRegs;
    ULONG ulPreVideoStandard;
} VIDEO_DEVICE_SETTING;

/* "Video Output Configuration" (VIDEO_OUTPUT_...): orvmini/raw_frame.h. */
/* "VBI Output Configuration": where the VBI lines travel. */
#define VBI_OUTPUT_NONE     0 /* none in the raw frame (sliced records, if any) */
#define VBI_OUTPUT_EMBEDDED 1 /* raw VBI lines on top of each field's picture */
#define VBI_OUTPUT_RAW      2 /* raw VBI lines ahead of each field */

typedef struct _PIN_ASSIGN_S {
    int nCapturePinNum;
    int nStillPinNum;
    int nPreviewPinNum;
    int nAnalogVideoInPinNum;
    int nVBIPinNum;
    ULONG nMaxPinNum;
} PIN_ASSIGN_S;


/* ---- tuner, TV audio and crossbar state (their routines come with the
 * tuner, TV-audio and crossbar parts of the front end) ---- */
typedef struct _TVTUNER_S {
    ULONG m_fInitialized; /* boolean */
    LONG m_DeviceId;      /* the tuner type */
    USHORT m_TVTunerI2CSlaveAddress;
    ULONG m_ulNumberOfStandards;
    ULONG m_ulStandardsSupported;
    ULONG m_ulNumberOfInputs;
    ULONG m_ulNumberOfPins;
    ULONG m_ulSupportedModes;
    ULONG m_ulTvTunerMode;
    ULONG m_ulSettlingTime;
    ULONG m_ulStrategy;
    ULONG m_ulMinFrequency;
    ULONG m_ulMaxFrequency;
    ULONG m_ulIntermediateFrequency;
    ULONG m_ulTuningGranularity;
    ULONG m_ulVideoStandard; /* KS_AnalogVideo bit */
    ULONG m_ulTuningFrequency;
    ULONG m_ulInputIndex;
    ULONG m_ulCountryCode;
} TVTUNER_S;

typedef struct _TVAUDIO_S {
    ULONG m_fInitialized; /* boolean */
    LONG m_DeviceId;      /* "Audio Type" */
    USHORT m_TVAudioI2CSlaveAddress;
    ULONG m_ulCapabilities;
    ULONG m_ulSupportedModes;
    ULONG m_ulTvAudioMode;
    ULONG m_fTvAudioMute; /* boolean */
    USHORT m_wAudioSource;
    LONG m_MTS_DeviceId; /* "MTS Type" */
} TVAUDIO_S;

typedef struct _AUDIO_REG_S {
    LONG nRegCounts;
    UCHAR bRegNumber[255];
    USHORT wRegData[255];
} AUDIO_REG_S;

typedef struct _XBAR_PIN_DESCRIPTION {
    ULONG PinType; /* PhysConn value */
    ULONG RelatedPinIndex;
    ULONG IsRoutedTo;
    struct {
        GUID Set;
        ULONG Id;
        ULONG Flags;
    } Medium; /* laid out as KSIDENTIFIER */
} XBAR_PIN_DESCRIPTION;

typedef struct _CROSSBAR_S {
    ULONG m_fInitialized; /* boolean */
    ULONG m_nNumInputPins;
    ULONG m_nNumOutputPins;
    XBAR_PIN_DESCRIPTION m_pInputPins[5];
    XBAR_PIN_DESCRIPTION m_pOutputPins[2];
    ULONG m_ulVideoSource;
    ULONG m_ulVideoStandard; /* standard index */
    ULONG m_fOutputEnabled;
    ULONG m_ulVcrTiming;
} CROSSBAR_S;

/* ---- the analog front end as the core sees it ---- */
typedef NTSTATUS (*PFN_FRONTEND_STATUS)(PDUROVUZO_DEVICE_CONTEXT Context);
typedef NTSTATUS (*PFN_FRONTEND_SET_VALUE)(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Value);
typedef NTSTATUS (*PFN_FRONTEND_SET_COLOR)(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Id, ULONG Value);
/* The stream's bitmap width and height. */
typedef ULONG (*PFN_FRONTEND_PIXEL_COUNT)(PDUROVUZO_DEVICE_CONTEXT Context, LONG Width, LONG Height);
typedef ULONG (*PFN_FRONTEND_VERSION)(PDUROVUZO_DEVICE_CONTEXT Context);
typedef PVOID (*PFN_FRONTEND_PROPERTY_TABLE)(PDUROVUZO_DEVICE_CONTEXT Context, PULONG Count);

typedef struct _VIDEO_DEVICE_CONTEXT {
    DECODER_CONTEXT Decoder; /* the bound decoder: this device's own copy */
    VIDEO_DEVICE_SETTING Setting;
    PIN_ASSIGN_S PinAssign;
    KS_TVTUNER_CHANGE_INFO TVTunerChangeInfo;
    TVTUNER_S TvTunerInfo;
    TVAUDIO_S TvAudioInfo;
    AUDIO_REG_S AudioRegInfo;
    CROSSBAR_S CrossBarInfo;
    ULONG ulFrameReset;
    /* The eight front-end operations (empty until the decoder is bound). */
    PFN_FRONTEND_STATUS InitORV77XXRegister;
    PFN_FRONTEND_STATUS InitVideoDeviceRegister;
    PFN_FRONTEND_SET_VALUE SetVideoSource;
    PFN_FRONTEND_SET_VALUE SetVideoStandard;
    PFN_FRONTEND_SET_COLOR SetVideoColor;
    PFN_FRONTEND_PIXEL_COUNT GetDevicePixelCount;
    PFN_FRONTEND_VERSION GetDeviceVersion;
    PFN_FRONTEND_PROPERTY_TABLE GetAdapterPropertyTable;
} VIDEO_DEVICE_CONTEXT;

/* Shadows of bridge registers 0x104-0x106 (the window members stay 0). */
typedef struct _DYNAMIC_REGS {
    SHORT nORV77Reg104;
    SHORT nORV77Reg105;
    SHORT nORV77Reg106;
    SHORT nORV77Reg110;
    SHORT nORV77Reg111;
    SHORT nORV77Reg112;
    SHORT nORV77Reg113;
    SHORT nORV77Reg114;
    SHORT nORV77Reg115;
    SHORT nORV77Reg116;
    SHORT nORV77Reg117;
} DYNAMIC_REGS;

/* ---- VBI state ---- */
typedef struct _STRUCT_VBI {
    USHORT nVBIFormat;
    USHORT nVBIStartLine;
    USHORT nVBIEndLine;
    USHORT nReserved;
    ULONG nVBISliceBytes;
    PVOID pVBIStreamFormat;
    union {
        UCHAR bVBI[1028];
        USHORT wVBI[514];
    };
    int nVBI_Start;
    int nVBI_End;
    UCHAR bVBI_CC[2][68];
    int nVBI_CC_Start[2];
    int nVBI_CC_End[2];
    UCHAR bVBI_PAL[2][12][4][44];
    int nVBI_PAL_PageStart[2][12];
    int nVBI_PAL_PageEnd[2][12];
    int nVBIPictureNumber;
    int nVBIEncoded;
    int VbiDecoderStartLineOffset;
    ULONG nVbiNtscFormat, nVbiNtscBegin, nVbiNtscEnd;
    ULONG nVbiPalFormat, nVbiPalBegin, nVbiPalEnd;
    ULONG nVbiSecamFormat, nVbiSecamBegin, nVbiSecamEnd;
    ULONG nVbiNtscScalerInputY0, nVbiPalScalerInputY0;
    ULONG nVbiNtscScalerInputY0RawVBI, nVbiPalScalerInputY0RawVBI;
    ULONG fSaveVBI2fields;
    ULONG nDoVbiAfterVideo;
    ULONG fDebugDumpFrame, fDebugDumpVBI, nDebugDumpFrame, nDebugDumpVBI;
} STRUCT_VBI;

/* ---- the current stream format and counters ---- */
/* The FourCC (bitmap compression) of uncompressed RGB: none. The pins
 * stream RGB24 (and offer no RGB32). */
#define FOURCC_RGB 0

typedef struct _USBCAMD_FORMAT {
    ULONG FourCC; /* FOURCC_RGB, KS_FOURCC_I420, _YUY2, _UYVY */
    LONG Width;
    LONG Height;
} USBCAMD_FORMAT;

typedef struct _USBCAMD_PROPERTY {
    USBCAMD_FORMAT Format;
    ULONG RateIndex;
    ULONG BusSaturation;
    ULONG ulShortFrameCount;
    ULONG ulBadPacketCount;
    ULONG ulBadDataCount;
    LONGLONG DriverTime;
} USBCAMD_PROPERTY;

/* ---- the frame pipeline's formats ---- */
/* A scaler step of the frame pipeline: one raw frame (pSrcBuffer) into one
 * picture (pDstBuffer), as the job says (frame_internal.h); TRUE when the
 * picture was written. */
struct _FRAME_JOB;
typedef BOOLEAN (*PFN_SWSCALER)(PDUROVUZO_DEVICE_CONTEXT Context, const struct _FRAME_JOB *Job);

/* fTransformFlag bits. */
#define SWSCALER_TWO_FIELDS    0x01 /* the raw frame holds two fields */
#define SWSCALER_TALLER_FIELD  0x02 /* the output is taller than one field */
#define SWSCALER_TALLER        0x04 /* the output is taller than the raw frame */
#define SWSCALER_WIDER         0x08 /* the output is wider than the raw frame */
#define SWSCALER_SHORTER       0x10
#define SWSCALER_NARROWER      0x20

typedef struct _SWSCALER_FORMAT {
    ULONG Fcc; /* FOURCC; FOURCC_RGB */
    LONG lWidth;
    LONG lHeight;
    LONG lHeight_NI; /* lines of one raw field */
    ULONG fTransformFlag;
    PFN_SWSCALER pfn_SwScaler;
} SWSCALER_FORMAT;

/* The most entries a video pin offers (format_tables.h). */
#define FORMAT_OFFER_MAX 35

/* ---- the device context ---- */
struct _DUROVUZO_DEVICE_CONTEXT {
    ULONG Sig;
    EEPROM_VID_PID_S EepromVidPid;
    USB_DEVICE_DESCRIPTOR DeviceDescriptor;
    USB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor;
    PUSBD_INTERFACE_INFORMATION Interface;
    HW_STREAM_INFORMATION Streams[5]; /* the stream descriptions, by stream number */
    USBCAMD_PROPERTY CurrentProperty;
    USBCAMD_INTERFACE UsbcamdInterface;
    PDEVICE_OBJECT pDeviceObject;
    PDEVICE_OBJECT pPnPDeviceObject;
    VIDEO_DEVICE_CONTEXT VDC;
    DYNAMIC_REGS DynamicRegs;
    UCHAR bIsHighSpeed;
    UCHAR bSoftTrigger;
    UCHAR bVideoStreamOpen; /* capture, still and preview streams open (0: none) */
    UCHAR bOldORV770X;
    HANDLE hDebugFile;
    USHORT usCurrentI2CBaseAddr; /* I2C address last written to 0x203; 0xFFFF = unknown */
    USHORT usGPIO_VAL[2];
    USHORT usGPIO_DIR[2];
    USHORT usSENSOR_CTRL;
    USHORT usCurrentLoadReg;
    ULONG ulPinCount;
    ULONG ulCurWidth;
    ULONG ulCurHeight;
    ULONG ulFrameLength;
    ULONG ulPixelCount;
    ULONG PrimaryVideoPin;
    int fCaptureOn;
    ULONG ulWHQLBadStillFormatEnable;
    ULONG ulWHQLSSRegisterEnable;
    PVOID pFrameTmp;
    PVOID pFrameWEAVE[4];
    ULONG ulFrameTag;
    PVOID ppl;
    ORVSTI_INTERFACE_S OrvStiInterface; /* OrvScan's interface; Version 0 when absent */
    ULONG ulGPIOBuffer;
    ULONG ulI2CMultiByteControlBackup;
    USHORT usGPIO_VALBackup[2];
    USHORT usGPIO_DIRBackup[2];
    /* GPIO register 0 bits kept as the board had them (and their direction
     * bits in register 2) while the front end sets itself up again (see
     * GPIO_KeepBoardBits); 0: none kept. Their levels and directions. */
    USHORT usGPIOKeptMask;
    USHORT usGPIOKeptValue;
    USHORT usGPIOKeptDirection;
    STRUCT_VBI strVBI;
    ULONG nTotalPixels;
    ULONG ulFrameLength_Last;
    ULONG nDebugX, nDebugY, nDebugStretch, nDebugSwap, nDebugNeverDropFrame;
    ULONG nDebugCanOpenDumpFrameFile, nDebugFrameDrops, nDebugAVSync, nDebugFrameInfo, nDebugFPS;
    SWSCALER_FORMAT Format_V2;    /* capture and preview */
    SWSCALER_FORMAT Format_Raw;   /* the raw frame of stretch mode */
    SWSCALER_FORMAT Format_Still; /* still */
    PVOID pSrcBuffer;
    PVOID pDstBuffer;
    ULONG nDebugSwScaler2FieldBits;
    SHORT PalFixField;
    SHORT PalFixFrame;
    SHORT PalFixMissingLine;
    ULONG ExpectedRawFrameData;
    UCHAR bIsPowerStateChange;
    UCHAR bIsDeviceSurpriseRemoval;
    UCHAR bIsControlVendorCommandComplete;
    UCHAR bInsideAllocateBandwidth;
    ULONG ulResetCount;
    ULONG ulORV7781LosingColorResetCount;
    UCHAR bORV7781ColorLocked;
    UCHAR bORV7781SetReg0x3b;
    UCHAR bEnableScreenPadding;
    ULONG ulSoftwareResetThreadStatus;
    PVOID SoftwareResetThreadObject;
    UCHAR bTI5150ROMCodeOK;
    ULONG nDebugISOPacketsPerRequest;

    /* The front end's lock: held across every sequence of bridge requests
     * that must not interleave with another (an I2C transfer, a GPIO
     * read-modify-write, a capture-window rewrite, an AC-link access, a
     * front-end operation). Recursive for its owner. */
    KMUTEX FrontEndLock;
    /* The settings' lock: every value the packet and raw-frame callbacks
     * read while a stream runs (the settings in effect, the line
     * corrections, the VBI switch and window, the stream formats and
     * raw-frame sizes) is written under it, and read under it on any other
     * thread than its writer's. A settings load puts its values in effect
     * under it at once; the packet callback holds it while it checks a
     * packet, the raw-frame callback while it copies what the picture is
     * made with (FRAME_SETTINGS), so that no frame is checked or made with a
     * load half put in effect. Held only around the values, across no wait
     * (orvmini::SettingsHold). */
    KSPIN_LOCK SettingsLock;
    UCHAR bFrontEndReady; /* FrontEnd_InitializeContext has run */

    /* ---- the capture core's own ---- */
    UCHAR bCoreReady;           /* Core_InitializeContext has run */
    UCHAR bFrameStartSeen;      /* a frame start came since capture started */
    UCHAR bFrameHeaderDamaged;  /* the frame being gathered began without its whole field header */
    /* The watchdog thread: start and stop one at a time (never held by the
     * thread), and the event that wakes it early to stop. */
    KMUTEX SoftwareResetThreadControl;
    KEVENT SoftwareResetThreadWake;
    /* The formats each video pin offers (capture, still, preview) and the
     * analog input's medium, made with the stream descriptions: every
     * device describes its streams by its own bus, settings, decoder and
     * standard. The lists follow the standard: a new set is made in the
     * other half while the stream class still answers from the one in use
     * (OfferedSet). */
    PKSDATAFORMAT OfferedFormats[2][3][FORMAT_OFFER_MAX];
    UCHAR OfferedSet;
    KSPIN_MEDIUM AnalogInMedium;
    /* "Video Output Configuration" as the settings hold it (saved back as
     * it is); VDC.Setting holds the one in effect, which falls back to
     * interlaced output when the decoder or the bus cannot make the other
     * (Settings_FitOutputConfiguration). The last fallback logged: the value
     * set, 0 for none. */
    ULONG ulVideoOutputAsSet;
    ULONG ulVideoOutputFallbackLogged;
    /* The video pins by kind (capture, still, preview): open, and the format
     * of the pictures each is given. The pins share one raw frame, so a pin
     * opens only with a format whose raw frame is the open pins' own. */
    UCHAR bVideoPinOpen[3];
    USBCAMD_FORMAT VideoPinFormat[3];
    /* The video pins of record (bits by stream number) that hold the
     * device's bandwidth, and those whose capture runs. Two of them (capture
     * and preview) may stream at once from the one raw frame: the bandwidth
     * is given back, and capture switched off, only when the last of them
     * stops. */
    ULONG ulVideoPinsWithBandwidth;
    ULONG ulVideoPinsCapturing;
};

ORV_C_END

#endif
