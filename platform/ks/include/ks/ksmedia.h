/* Kernel-streaming records of video capture: video, analog-video and VBI
 * formats and ranges, the per-frame extended headers, and the payload of
 * every standard video-capture property (video proc amp, video control,
 * analog video decoder, crossbar, TV tuner, TV audio, dropped frames), with
 * the media types, format specifiers, property sets and pin names.
 *
 * Every record here crosses between a program and a driver and keeps the
 * 32-bit layout; the checks at the end say so. Handles in them are 32-bit. */
#ifndef ORV_KS_KSMEDIA_H
#define ORV_KS_KSMEDIA_H

#include "ks/ks.h"

/* Defines the binary contract for video capture: a caller and a driver exchange these records as
   raw bytes, so field order, width and padding are the interface. Ranges describe what a pin can
   offer and a format record fixes one choice; once the pin streams, an extended header reports on
   the frame it accompanies. Control goes through the property records, which open with a
   KSPROPERTY naming the set and the item, followed by the item's data. Enumerators supply item
   numbers and values, the GUIDs at the end supply sets, media types and pins, and the closing
   assertions stop a C++ build whose layout has moved. */
ORV_C_BEGIN

typedef LONGLONG REFERENCE_TIME;

/* Rectangles and sizes as the original platform's window headers declare
 * them; another layer that needs them tests the same guards. */
#ifndef ORV_RECT_DEFINED
#define ORV_RECT_DEFINED
typedef struct tagRECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
} RECT, *PRECT;
#endif
#ifndef ORV_SIZE_DEFINED
#define ORV_SIZE_DEFINED
typedef struct tagSIZE {
    LONG cx;
    LONG cy;
} SIZE, *PSIZE;
#endif

/* ---- video formats ---- */
typedef struct tagKS_BITMAPINFOHEADER {
    /* Holds 40 for this structure alone; it describes the header, not the pixels or a colour table
       after it. */
    ULONG biSize;
    LONG biWidth;
    /* The number of rows is the magnitude. The helpers in standards.h negate a negative height
       before comparing it with 576, 288 or 144, and size arithmetic needs the same step. */
    LONG biHeight;  /* positive: bottom-up for RGB */
    USHORT biPlanes;
    /* Needed to tell RGB24 from RGB32, because both carry 0 in biCompression. */
    USHORT biBitCount;
    ULONG biCompression;  /* FOURCC; 0 (KS_BI_RGB) for RGB */
    /* Bytes of one image. RGB rows are padded to a multiple of 4 bytes, so a 322-pixel RGB24 row
       takes 968 bytes, not 966. For uncompressed RGB this field may be 0, and the size must then
       be worked out from the dimensions. */
    ULONG biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    ULONG biClrUsed;
    ULONG biClrImportant;
} KS_BITMAPINFOHEADER, *PKS_BITMAPINFOHEADER;
#define KS_BI_RGB 0

typedef struct tagKS_VIDEOINFOHEADER {
    RECT rcSource;
    RECT rcTarget;
    /* Bits per second, not bytes. 640 x 480 at 16 bits is 614400 bytes a frame, which at 25 frames
       a second gives 122880000. */
    ULONG dwBitRate;
    ULONG dwBitErrorRate;
    /* A duration, so a larger value means a slower rate: 400000 is 25 frames a second and about
       333667 is 29.97. */
    REFERENCE_TIME AvgTimePerFrame;  /* 100 ns */
    /* Kept last because a colour table may extend the bitmap header. A field added behind it would
       collide with that data. */
    KS_BITMAPINFOHEADER bmiHeader;
} KS_VIDEOINFOHEADER, *PKS_VIDEOINFOHEADER;

typedef struct _KS_VIDEO_STREAM_CONFIG_CAPS {
    GUID guid;
    /* A mask, so one entry can cover several standards; test it with a bitwise and rather than
       equality. */
    ULONG VideoStandard;  /* KS_AnalogVideo_ bits */
    SIZE InputSize;
    SIZE MinCroppingSize;
    SIZE MaxCroppingSize;
    /* Cropping sizes go up from the minimum in these steps, while the CropAlign fields constrain
       where the rectangle may start. Check a step for 0 before dividing by it. */
    int CropGranularityX;
    int CropGranularityY;
    int CropAlignX;
    int CropAlignY;
    SIZE MinOutputSize;
    SIZE MaxOutputSize;
    /* A width is valid when it lies between the two output sizes and its distance from the minimum
       is a multiple of this step. With a minimum of 160 and a step of 16, 176 fits and 170 does
       not. */
    int OutputGranularityX;
    int OutputGranularityY;
    int StretchTapsX;
    int StretchTapsY;
    int ShrinkTapsX;
    int ShrinkTapsY;
    /* The shortest interval is the highest frame rate, so the minimum here pairs with the maximum
       rate. Four bytes of padding precede this field: the members before it end at offset 100 and
       a 64-bit value has to start at 104. */
    LONGLONG MinFrameInterval;
    LONGLONG MaxFrameInterval;
    LONG MinBitsPerSecond;
    /* Signed 32-bit, so it tops out at 2147483647. 1920 x 1080 at 32 bits and 60 frames a second
       needs 3981312000 and does not fit. */
    LONG MaxBitsPerSecond;
} KS_VIDEO_STREAM_CONFIG_CAPS, *PKS_VIDEO_STREAM_CONFIG_CAPS;

typedef struct tagKS_DATARANGE_VIDEO {
    /* Must stay first: lists of ranges are held as pointers to the generic header, and its format
       GUIDs tell a reader which larger record to cast to. */
    KSDATARANGE DataRange;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG StreamDescriptionFlags;  /* KS_VIDEOSTREAM_ */
    ULONG MemoryAllocationFlags;
    /* Starts at offset 80, after the 64-byte generic range and four 32-bit fields. The VBI range
       has the same layout up to offset 208, so code that reads the flags and these limits can
       treat both alike. */
    KS_VIDEO_STREAM_CONFIG_CAPS ConfigCaps;
    KS_VIDEOINFOHEADER VideoInfoHeader;  /* the bitmap header may be longer (palettes); not here */
} KS_DATARANGE_VIDEO, *PKS_DATARANGE_VIDEO;

typedef struct tagKS_DATAFORMAT_VIDEOINFOHEADER {
    KSDATAFORMAT DataFormat;
    /* Sits at offset 64 here but at 208 in the range, which has flags and limits in between. A
       range therefore cannot be turned into a format by a plain copy; the two parts have to be
       copied separately. */
    KS_VIDEOINFOHEADER VideoInfoHeader;
} KS_DATAFORMAT_VIDEOINFOHEADER, *PKS_DATAFORMAT_VIDEOINFOHEADER;

/* Separate bits, so a stream description can combine them. These values go in
   StreamDescriptionFlags, not in the frame flags further down. */
#define KS_VIDEOSTREAM_PREVIEW  0x0001
#define KS_VIDEOSTREAM_CAPTURE  0x0002
#define KS_VIDEOSTREAM_VBI      0x0010
#define KS_VIDEOSTREAM_NABTS    0x0020
#define KS_VIDEOSTREAM_CC       0x0100
#define KS_VIDEOSTREAM_EDS      0x0200
#define KS_VIDEOSTREAM_TELETEXT 0x0400
#define KS_VIDEOSTREAM_STILL    0x1000
#define KS_VIDEOSTREAM_IS_VPE   0x8000

/* ---- analog video ---- */
typedef struct tagKS_ANALOGVIDEOINFO {
    RECT rcSource;
    RECT rcTarget;
    /* The active picture dimensions, kept apart from the two rectangles, which select parts of the
       source and the target. */
    ULONG dwActiveWidth;
    ULONG dwActiveHeight;
    REFERENCE_TIME AvgTimePerFrame;
} KS_ANALOGVIDEOINFO, *PKS_ANALOGVIDEOINFO;

typedef struct tagKS_DATARANGE_ANALOGVIDEO {
    KSDATARANGE DataRange;
    KS_ANALOGVIDEOINFO AnalogVideoInfo;
} KS_DATARANGE_ANALOGVIDEO, *PKS_DATARANGE_ANALOGVIDEO;

typedef enum {
    /* Zero means no standard and cannot be found by a bit test; compare for equality. */
    KS_AnalogVideo_None = 0x00000000,
    KS_AnalogVideo_NTSC_M = 0x00000001,
    KS_AnalogVideo_NTSC_M_J = 0x00000002,
    /* Bit 0x8 is skipped between this value and the next, which is why the mask of all standards
       in standards.h is 0x001FFFF7. A new enumerator has to be added to that mask, and to the
       525-line mask if it belongs there; otherwise lines_of returns 0 or 625 for it. */
    KS_AnalogVideo_NTSC_433 = 0x00000004,
    KS_AnalogVideo_PAL_B = 0x00000010,
    KS_AnalogVideo_PAL_D = 0x00000020,
    KS_AnalogVideo_PAL_G = 0x00000040,
    KS_AnalogVideo_PAL_H = 0x00000080,
    KS_AnalogVideo_PAL_I = 0x00000100,
    KS_AnalogVideo_PAL_M = 0x00000200,
    KS_AnalogVideo_PAL_N = 0x00000400,
    KS_AnalogVideo_PAL_60 = 0x00000800,
    KS_AnalogVideo_SECAM_B = 0x00001000,
    KS_AnalogVideo_SECAM_D = 0x00002000,
    KS_AnalogVideo_SECAM_G = 0x00004000,
    KS_AnalogVideo_SECAM_H = 0x00008000,
    KS_AnalogVideo_SECAM_K = 0x00010000,
    KS_AnalogVideo_SECAM_K1 = 0x00020000,
    KS_AnalogVideo_SECAM_L = 0x00040000,
    KS_AnalogVideo_SECAM_L1 = 0x00080000,
    KS_AnalogVideo_PAL_N_COMBO = 0x00100000
} KS_AnalogVideoStandard;

/* ---- VBI ---- */
typedef struct tagKS_VBIINFOHEADER {
    ULONG StartLine;
    /* The last line is included: 10 to 21 is 12 lines, not 11. */
    ULONG EndLine;
    ULONG SamplingFrequency;  /* Hz */
    /* The scaling keeps fractions in an integer: 940 stands for 9.40 microseconds. */
    ULONG MinLineStartTime;   /* microseconds x 100 from the leading edge of hsync */
    ULONG MaxLineStartTime;
    ULONG ActualLineStartTime;
    ULONG ActualLineEndTime;
    ULONG VideoStandard;
    ULONG SamplesPerLine;
    /* Distance from the start of one line to the next. Step through the buffer with this and not
       with SamplesPerLine, since lines may be padded. */
    ULONG StrideInBytes;
    ULONG BufferSize;
} KS_VBIINFOHEADER, *PKS_VBIINFOHEADER;

typedef struct tagKS_DATARANGE_VIDEO_VBI {
    KSDATARANGE DataRange;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG StreamDescriptionFlags;
    ULONG MemoryAllocationFlags;
    KS_VIDEO_STREAM_CONFIG_CAPS ConfigCaps;
    /* This header takes 44 bytes from offset 208, ending at 252. The 8-byte alignment of the
       record then rounds its size up to 256. */
    KS_VBIINFOHEADER VBIInfoHeader;
} KS_DATARANGE_VIDEO_VBI, *PKS_DATARANGE_VIDEO_VBI;

typedef struct tagKS_DATAFORMAT_VBIINFOHEADER {
    KSDATAFORMAT DataFormat;
    KS_VBIINFOHEADER VBIInfoHeader;
} KS_DATAFORMAT_VBIINFOHEADER, *PKS_DATAFORMAT_VBIINFOHEADER;

#define KS_VBIDATARATE_NABTS 5727272UL
#define KS_VBIDATARATE_CC    503493UL
/* Rates of the data carried on the lines, whereas the SAMPLINGRATE values are how often the signal
   is sampled. The 4X and 5X values are exact multiples of the NABTS rate: 5727272 x 4 = 22909088
   and x 5 = 28636360. */
#define KS_VBISAMPLINGRATE_4X_NABTS 22909088UL
/* The 47X stands for about 4.7 times, not 47: 27000000 / 5727272 is roughly 4.71. A decoder cannot
   assume a whole number of samples per bit at this rate. */
#define KS_VBISAMPLINGRATE_47X_NABTS 27000000UL
#define KS_VBISAMPLINGRATE_5X_NABTS 28636360UL

/* ---- per-frame extended headers ---- */
typedef struct tagKS_FRAME_INFO {
    /* The size, flags and two counters sit at offsets 0, 4, 8 and 16 both here and in
       KS_VBI_FRAME_INFO, so common code can read them from either; what the flag bits mean still
       differs. */
    ULONG ExtendedHeaderSize;
    ULONG dwFrameFlags;
    LONGLONG PictureNumber;
    LONGLONG DropCount;
    /* Declared ULONG rather than as a handle type, because 8-byte handles in a 64-bit build would
       move DirectDrawRect from offset 32 to 40 and enlarge the record. */
    ULONG hDirectDraw;     /* 32-bit handles, unused */
    ULONG hSurfaceHandle;
    RECT DirectDrawRect;
    union {
        LONG lSurfacePitch;
        ULONG Reserved1;
    };
    ULONG Reserved2;
    union {
        struct {
            ULONG Reserved3;
            ULONG Reserved4;
        };
        /* Overlays Reserved3 and Reserved4 at offset 56, so writing either of those changes this
           number. */
        ULONGLONG FrameCompletionNumber;
    };
} KS_FRAME_INFO, *PKS_FRAME_INFO;

/* Zero is the absence of both field bits, so a whole frame is recognised by (flags & 0x0003) == 0. */
#define KS_VIDEO_FLAG_FRAME     0x0000
#define KS_VIDEO_FLAG_FIELD1    0x0001
#define KS_VIDEO_FLAG_FIELD2    0x0002
#define KS_VIDEO_FLAG_I_FRAME   0x0000
#define KS_VIDEO_FLAG_P_FRAME   0x0010
#define KS_VIDEO_FLAG_B_FRAME   0x0020
#define KS_VIDEO_FLAG_TYPE_MASK 0x0030
#define KS_VIDEO_FLAG_REPEAT_FIELD 0x0040

typedef struct tagKS_TVTUNER_CHANGE_INFO {
    /* Takes the two KS_TVTUNER_CHANGE_ bits below, which mark the start and the end of a channel
       change. */
    ULONG dwFlags;
    ULONG dwCountryCode;
    ULONG dwAnalogVideoStandard;
    ULONG dwChannel;
} KS_TVTUNER_CHANGE_INFO, *PKS_TVTUNER_CHANGE_INFO;
#define KS_TVTUNER_CHANGE_BEGIN_TUNE 0x0001
#define KS_TVTUNER_CHANGE_END_TUNE   0x0002

typedef struct tagKS_VBI_FRAME_INFO {
    ULONG ExtendedHeaderSize;
    ULONG dwFrameFlags;
    LONGLONG PictureNumber;
    LONGLONG DropCount;
    ULONG dwSamplingFrequency;
    /* Meaningful when dwFrameFlags has KS_VBI_FLAG_TVTUNER_CHANGE; the header after it goes in the
       same way with KS_VBI_FLAG_VBIINFOHEADER_CHANGE. */
    KS_TVTUNER_CHANGE_INFO TvTunerChangeInfo;
    KS_VBIINFOHEADER VBIInfoHeader;
} KS_VBI_FRAME_INFO, *PKS_VBI_FRAME_INFO;

#define KS_VBI_FLAG_FIELD1                0x0001
#define KS_VBI_FLAG_FIELD2                0x0002
#define KS_VBI_FLAG_MV_PRESENT            0x0100
#define KS_VBI_FLAG_MV_HARDWARE           0x0200
#define KS_VBI_FLAG_MV_DETECTED           0x0400
/* The same bit is KS_VIDEO_FLAG_P_FRAME in a video header, and the next one is
   KS_VIDEO_FLAG_B_FRAME. Frame flags can be decoded only once the kind of stream is known. */
#define KS_VBI_FLAG_TVTUNER_CHANGE        0x0010
#define KS_VBI_FLAG_VBIINFOHEADER_CHANGE  0x0020

/* ---- dropped frames ---- */
typedef enum { KSPROPERTY_DROPPEDFRAMES_CURRENT } KSPROPERTY_VIDCAP_DROPPEDFRAMES;
typedef struct {
    KSPROPERTY Property;
    LONGLONG PictureNumber;
    /* A running count, so the loss over a period is the difference between two queries. */
    LONGLONG DropCount;
    ULONG AverageFrameSize;
} KSPROPERTY_DROPPEDFRAMES_CURRENT_S, *PKSPROPERTY_DROPPEDFRAMES_CURRENT_S;

/* ---- video proc amp ---- */
typedef enum {
    /* Numbering starts at 0 and follows the order of the list, up to 9 for GAIN. These numbers
       travel in the request, so inserting or reordering an entry would make callers address a
       different control. */
    KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS,
    KSPROPERTY_VIDEOPROCAMP_CONTRAST,
    KSPROPERTY_VIDEOPROCAMP_HUE,
    KSPROPERTY_VIDEOPROCAMP_SATURATION,
    KSPROPERTY_VIDEOPROCAMP_SHARPNESS,
    KSPROPERTY_VIDEOPROCAMP_GAMMA,
    KSPROPERTY_VIDEOPROCAMP_COLORENABLE,
    KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE,
    KSPROPERTY_VIDEOPROCAMP_BACKLIGHT_COMPENSATION,
    KSPROPERTY_VIDEOPROCAMP_GAIN
} KSPROPERTY_VIDCAP_VIDEOPROCAMP;
#define KSPROPERTY_VIDEOPROCAMP_FLAGS_AUTO   0x0001
#define KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL 0x0002

typedef struct {
    KSPROPERTY Property;
    LONG Value;
    /* Says whether the control is in automatic or manual mode, while Capabilities uses the same
       two bits to tell which modes it supports. A control that supports both reports 0x0003. */
    ULONG Flags;
    ULONG Capabilities;
} KSPROPERTY_VIDEOPROCAMP_S, *PKSPROPERTY_VIDEOPROCAMP_S;

/* ---- video control ---- */
typedef enum {
    KSPROPERTY_VIDEOCONTROL_CAPS,
    KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE,
    KSPROPERTY_VIDEOCONTROL_FRAME_RATES,
    KSPROPERTY_VIDEOCONTROL_MODE
} KSPROPERTY_VIDCAP_VIDEOCONTROL;
/* One set of bits for two records: the caps record reports which are supported and the mode record
   carries the ones in force. */
#define KS_VideoControlFlag_FlipHorizontal        0x0001
#define KS_VideoControlFlag_FlipVertical          0x0002
#define KS_VideoControlFlag_ExternalTriggerEnable 0x0004
#define KS_VideoControlFlag_Trigger               0x0008

typedef struct {
    KSPROPERTY Property;
    /* Selects the pin that the request is about, since the request goes to the filter and not to
       an open pin. */
    ULONG StreamIndex;
    ULONG VideoControlCaps;
} KSPROPERTY_VIDEOCONTROL_CAPS_S, *PKSPROPERTY_VIDEOCONTROL_CAPS_S;

typedef struct {
    KSPROPERTY Property;
    ULONG StreamIndex;
    ULONG Mode;
} KSPROPERTY_VIDEOCONTROL_MODE_S, *PKSPROPERTY_VIDEOCONTROL_MODE_S;

typedef struct {
    KSPROPERTY Property;
    ULONG StreamIndex;
    ULONG RangeIndex;
    SIZE Dimensions;
    /* Despite the name this is a frame time in 100 ns units, as is the next field: 400000 means 25
       frames a second, and a smaller number is faster. */
    LONGLONG CurrentActualFrameRate;
    LONGLONG CurrentMaxAvailableFrameRate;
} KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S, *PKSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S;

/* The request of KSPROPERTY_VIDEOCONTROL_FRAME_RATES; the answer is a
 * KSMULTIPLE_ITEM followed by 64-bit frame times. */
typedef struct {
    KSPROPERTY Property;
    ULONG StreamIndex;
    /* Picks one of the stream's data ranges, and Dimensions then gives the image size within it.
       The first 40 bytes match the actual-frame-rate record, so both requests are filled in the
       same way. */
    ULONG RangeIndex;
    /* The answer varies in length: three frame times take 8 bytes of KSMULTIPLE_ITEM plus 3 x 8,
       or 32 bytes. Callers usually ask for the size first and then allocate. */
    SIZE Dimensions;
} KSPROPERTY_VIDEOCONTROL_FRAME_RATES_S, *PKSPROPERTY_VIDEOCONTROL_FRAME_RATES_S;

/* ---- analog video decoder ---- */
typedef enum {
    KSPROPERTY_VIDEODECODER_CAPS,
    KSPROPERTY_VIDEODECODER_STANDARD,
    KSPROPERTY_VIDEODECODER_STATUS,
    KSPROPERTY_VIDEODECODER_OUTPUT_ENABLE,
    KSPROPERTY_VIDEODECODER_VCR_TIMING
} KSPROPERTY_VIDCAP_VIDEODECODER;
#define KS_VIDEODECODER_FLAGS_CAN_DISABLE_OUTPUT  0x0001
#define KS_VIDEODECODER_FLAGS_CAN_USE_VCR_LOCKING 0x0002
#define KS_VIDEODECODER_FLAGS_CAN_INDICATE_LOCKED 0x0004

typedef struct {
    KSPROPERTY Property;
    /* A mask of KS_AnalogVideo_ bits; check a standard against it before setting that standard. */
    ULONG StandardsSupported;
    ULONG Capabilities;
    ULONG SettlingTime;
    ULONG HSyncPerVSync;
} KSPROPERTY_VIDEODECODER_CAPS_S, *PKSPROPERTY_VIDEODECODER_CAPS_S;

typedef struct {
    KSPROPERTY Property;
    /* Matches the signal_lines argument of standard_for_signal when a signal is locked. With
       NTSC_M current and 625 lines reported, that function picks PAL_B. */
    ULONG NumberOfLines;
    /* When this is 0 the line count should be passed on as 0, so that the current standard is kept
       instead of being changed on a stale reading. */
    ULONG SignalLocked;
} KSPROPERTY_VIDEODECODER_STATUS_S, *PKSPROPERTY_VIDEODECODER_STATUS_S;

typedef struct {
    KSPROPERTY Property;
    /* Shared by the standard, output-enable and VCR-timing items; the item number in Property
       decides whether this is a standard bit or a switch. */
    ULONG Value;
} KSPROPERTY_VIDEODECODER_S, *PKSPROPERTY_VIDEODECODER_S;

/* ---- crossbar ---- */
typedef enum {
    KSPROPERTY_CROSSBAR_CAPS,
    KSPROPERTY_CROSSBAR_PININFO,
    KSPROPERTY_CROSSBAR_CAN_ROUTE,
    KSPROPERTY_CROSSBAR_ROUTE
} KSPROPERTY_VIDCAP_CROSSBAR;

typedef enum {
    KS_PhysConn_Video_Tuner = 1,
    KS_PhysConn_Video_Composite,
    KS_PhysConn_Video_SVideo,
    KS_PhysConn_Video_RGB,
    KS_PhysConn_Video_YRYBY,
    KS_PhysConn_Video_SerialDigital,
    KS_PhysConn_Video_ParallelDigital,
    KS_PhysConn_Video_SCSI,
    KS_PhysConn_Video_AUX,
    KS_PhysConn_Video_1394,
    KS_PhysConn_Video_USB,
    KS_PhysConn_Video_VideoDecoder,
    KS_PhysConn_Video_VideoEncoder,
    KS_PhysConn_Video_SCART,
    /* Audio connectors start again at 0x1000, so a value from there up is audio and a lower one is
       video. The rest count on from their group's first value: SCART is 14 and AudioDecoder is
       0x1009. */
    KS_PhysConn_Audio_Tuner = 0x1000,
    KS_PhysConn_Audio_Line,
    KS_PhysConn_Audio_Mic,
    KS_PhysConn_Audio_AESDigital,
    KS_PhysConn_Audio_SPDIFDigital,
    KS_PhysConn_Audio_SCSI,
    KS_PhysConn_Audio_AUX,
    KS_PhysConn_Audio_1394,
    KS_PhysConn_Audio_USB,
    KS_PhysConn_Audio_AudioDecoder
} KS_PhysicalConnectorType;

typedef struct {
    KSPROPERTY Property;
    /* Inputs and outputs are numbered separately, both from 0. Three inputs are queried as indexes
       0 to 2. */
    ULONG NumberOfInputs;
    ULONG NumberOfOutputs;
} KSPROPERTY_CROSSBAR_CAPS_S, *PKSPROPERTY_CROSSBAR_CAPS_S;

typedef struct {
    KSPROPERTY Property;
    KSPIN_DATAFLOW Direction;
    /* Meaningful only together with Direction, because input 0 and output 0 are different pins.
       The caller supplies these two and the driver fills in the fields after them. */
    ULONG Index;
    ULONG PinType;
    /* Links a pin to its companion, typically the audio pin that goes with a video pin, so that
       both can be switched together. */
    ULONG RelatedPinIndex;
    KSPIN_MEDIUM Medium;
} KSPROPERTY_CROSSBAR_PININFO_S, *PKSPROPERTY_CROSSBAR_PININFO_S;

typedef struct {
    KSPROPERTY Property;
    ULONG IndexInputPin;
    ULONG IndexOutputPin;
    /* The answer to the can-route question. The route item uses the same record with the two pin
       indexes, so a caller can test a pair and then set it. */
    ULONG CanRoute;
} KSPROPERTY_CROSSBAR_ROUTE_S, *PKSPROPERTY_CROSSBAR_ROUTE_S;

/* ---- TV tuner ---- */
typedef enum {
    KSPROPERTY_TUNER_CAPS,
    KSPROPERTY_TUNER_MODE_CAPS,
    KSPROPERTY_TUNER_MODE,
    KSPROPERTY_TUNER_STANDARD,
    KSPROPERTY_TUNER_FREQUENCY,
    KSPROPERTY_TUNER_INPUT,
    KSPROPERTY_TUNER_STATUS,
    KSPROPERTY_TUNER_IF_MEDIUM
} KSPROPERTY_TUNER;

typedef enum {
    /* Single bits, unlike the item numbers above, so that ModesSupported can combine them: TV with
       FM radio is 0x0003. KSPROPERTY_TUNER_MODE is an item number and not one of these modes. */
    KSPROPERTY_TUNER_MODE_TV = 0x0001,
    KSPROPERTY_TUNER_MODE_FM_RADIO = 0x0002,
    KSPROPERTY_TUNER_MODE_AM_RADIO = 0x0004,
    KSPROPERTY_TUNER_MODE_DSS = 0x0008,
    KSPROPERTY_TUNER_MODE_ATSC = 0x0010
} KSPROPERTY_TUNER_MODES;

/* Consecutive values 1, 2 and 3, not bits: combining EXACT and FINE would give COARSE. Compare
   them for equality. */
typedef enum { KS_TUNER_TUNING_EXACT = 1, KS_TUNER_TUNING_FINE, KS_TUNER_TUNING_COARSE } KS_TUNER_TUNING_FLAGS;
typedef enum {
    KS_TUNER_STRATEGY_PLL = 0x01,
    KS_TUNER_STRATEGY_SIGNAL_STRENGTH = 0x02,
    KS_TUNER_STRATEGY_DRIVER_TUNES = 0x04
} KS_TUNER_STRATEGY;

typedef struct {
    KSPROPERTY Property;
    ULONG ModesSupported;
    /* A medium identifies the physical connection, and two filters whose pins carry the same
       medium can be joined. There is one for each kind of signal the tuner puts out. */
    KSPIN_MEDIUM VideoMedium;
    KSPIN_MEDIUM TVAudioMedium;
    KSPIN_MEDIUM RadioAudioMedium;
} KSPROPERTY_TUNER_CAPS_S, *PKSPROPERTY_TUNER_CAPS_S;

typedef struct {
    KSPROPERTY Property;
    /* Filled in by the caller; the limits that come back apply to this mode alone, so TV and FM
       radio need separate queries. */
    ULONG Mode;
    ULONG StandardsSupported;
    /* Frequencies are in hertz, which 32 bits hold up to about 4.29 GHz. */
    ULONG MinFrequency;
    ULONG MaxFrequency;
    ULONG TuningGranularity;
    ULONG NumberOfInputs;
    ULONG SettlingTime;
    /* Takes KS_TUNER_STRATEGY bits and tells a caller how to find a station: by the PLL offset, by
       signal strength, or by leaving the search to the driver. */
    ULONG Strategy;
} KSPROPERTY_TUNER_MODE_CAPS_S, *PKSPROPERTY_TUNER_MODE_CAPS_S;

typedef struct {
    KSPROPERTY Property;
    ULONG Mode;
} KSPROPERTY_TUNER_MODE_S, *PKSPROPERTY_TUNER_MODE_S;

typedef struct {
    KSPROPERTY Property;
    ULONG Frequency;
    ULONG LastFrequency;
    /* One of the KS_TUNER_TUNING_ values, saying how precisely the driver should tune. */
    ULONG TuningFlags;
    ULONG VideoSubChannel;
    ULONG AudioSubChannel;
    ULONG Channel;
    ULONG Country;
} KSPROPERTY_TUNER_FREQUENCY_S, *PKSPROPERTY_TUNER_FREQUENCY_S;

typedef struct {
    KSPROPERTY Property;
    ULONG Standard;
} KSPROPERTY_TUNER_STANDARD_S, *PKSPROPERTY_TUNER_STANDARD_S;

typedef struct {
    KSPROPERTY Property;
    /* Counts from 0 and must stay below the NumberOfInputs reported for the current mode. */
    ULONG InputIndex;
} KSPROPERTY_TUNER_INPUT_S, *PKSPROPERTY_TUNER_INPUT_S;

typedef struct {
    KSPROPERTY Property;
    ULONG CurrentFrequency;
    ULONG PLLOffset;
    ULONG SignalStrength;
    /* Nonzero while tuning is still going on; the offset and strength describe the new station
       only once this has cleared. */
    ULONG Busy;
} KSPROPERTY_TUNER_STATUS_S, *PKSPROPERTY_TUNER_STATUS_S;

/* ---- TV audio ---- */
typedef enum {
    KSPROPERTY_TVAUDIO_CAPS,
    KSPROPERTY_TVAUDIO_MODE,
    KSPROPERTY_TVAUDIO_CURRENTLY_AVAILABLE_MODES
} KSPROPERTY_VIDCAP_TVAUDIO;
/* Bits that can be combined, so stereo in language A is 0x0012. */
#define KS_TVAUDIO_MODE_MONO   0x0001
#define KS_TVAUDIO_MODE_STEREO 0x0002
#define KS_TVAUDIO_MODE_LANG_A 0x0010
#define KS_TVAUDIO_MODE_LANG_B 0x0020
#define KS_TVAUDIO_MODE_LANG_C 0x0040

typedef struct {
    KSPROPERTY Property;
    ULONG Capabilities;
    KSPIN_MEDIUM InputMedium;
    KSPIN_MEDIUM OutputMedium;
} KSPROPERTY_TVAUDIO_CAPS_S, *PKSPROPERTY_TVAUDIO_CAPS_S;

typedef struct {
    KSPROPERTY Property;
    /* The set-mode item and the currently-available item share this field: the first holds the
       mode in use and the second a mask of what the present broadcast offers, which may be less
       than Capabilities. */
    ULONG Mode;
} KSPROPERTY_TVAUDIO_S, *PKSPROPERTY_TVAUDIO_S;

/* ---- identifiers ---- */
/* Major types, subtypes and specifiers. */
ORV_DEFINE_GUID(KSDATAFORMAT_TYPE_VIDEO, 0x73646976, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
ORV_DEFINE_GUID(KSDATAFORMAT_SPECIFIER_VIDEOINFO, 0x05589F80, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55,
                0x59, 0x5A);
ORV_DEFINE_GUID(KSDATAFORMAT_TYPE_ANALOGVIDEO, 0x0482DDE1, 0x7817, 0x11CF, 0x8A, 0x03, 0x00, 0xAA, 0x00, 0x6E, 0xCB,
                0x65);
/* Differs from the analog type above by one digit in its first field, and the VBI pair is as
   close. Compare whole GUIDs, and take care not to swap a type with a specifier. */
ORV_DEFINE_GUID(KSDATAFORMAT_SPECIFIER_ANALOGVIDEO, 0x0482DDE0, 0x7817, 0x11CF, 0x8A, 0x03, 0x00, 0xAA, 0x00, 0x6E,
                0xCB, 0x65);
ORV_DEFINE_GUID(KSDATAFORMAT_SUBTYPE_ANALOGVIDEO_NTSC_M, 0x0482DDE2, 0x7817, 0x11CF, 0x8A, 0x03, 0x00, 0xAA, 0x00,
                0x6E, 0xCB, 0x65);
#define MEDIASUBTYPE_AnalogVideo_NTSC_M KSDATAFORMAT_SUBTYPE_ANALOGVIDEO_NTSC_M
ORV_DEFINE_GUID(KSDATAFORMAT_TYPE_VBI, 0xF72A76E1, 0xEB0A, 0x11D0, 0xAC, 0xE4, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);
ORV_DEFINE_GUID(KSDATAFORMAT_SPECIFIER_VBI, 0xF72A76E0, 0xEB0A, 0x11D0, 0xAC, 0xE4, 0x00, 0x00, 0xC0, 0xCC, 0x16,
                0xBA);
ORV_DEFINE_GUID(KSDATAFORMAT_SUBTYPE_RAW8, 0xCA20D9A0, 0x3E3E, 0x11D1, 0x9B, 0xF9, 0x00, 0xC0, 0x4F, 0xBB, 0xDE, 0xBF);
ORV_DEFINE_GUID(MEDIASUBTYPE_RGB24, 0xE436EB7D, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
ORV_DEFINE_GUID(MEDIASUBTYPE_RGB32, 0xE436EB7E, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
/* The first field equals KS_FOURCC_UYVY: the bytes 55 59 56 59 read as a little-endian number give
   0x59565955. YUY2 and I420 follow the same pattern, so subtype and biCompression must name the
   same code. */
ORV_DEFINE_GUID(MEDIASUBTYPE_UYVY, 0x59565955, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
ORV_DEFINE_GUID(MEDIASUBTYPE_YUY2, 0x32595559, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
ORV_DEFINE_GUID(MEDIASUBTYPE_I420, 0x30323449, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);

/* FOURCC codes of biCompression. */
#define KS_FOURCC(a, b, c, d) ((ULONG)(UCHAR)(a) | ((ULONG)(UCHAR)(b) << 8) | ((ULONG)(UCHAR)(c) << 16) | \
                               ((ULONG)(UCHAR)(d) << 24))
/* The first character goes into the lowest byte, which keeps the letters in reading order in
   memory on a little-endian machine. The UCHAR casts in the macro stop a negative char from
   spreading its sign into the higher bytes. */
#define KS_FOURCC_UYVY KS_FOURCC('U', 'Y', 'V', 'Y')
#define KS_FOURCC_YUY2 KS_FOURCC('Y', 'U', 'Y', '2')
#define KS_FOURCC_I420 KS_FOURCC('I', '4', '2', '0')

/* Property sets. */
ORV_DEFINE_GUID(PROPSETID_VIDCAP_VIDEOPROCAMP, 0xC6E13360, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89,
                0x56);
ORV_DEFINE_GUID(PROPSETID_VIDCAP_VIDEODECODER, 0xC6E13350, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89,
                0x56);
ORV_DEFINE_GUID(PROPSETID_VIDCAP_DROPPEDFRAMES, 0xC6E13344, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89,
                0x56);
ORV_DEFINE_GUID(PROPSETID_VIDCAP_VIDEOCONTROL, 0x6A2E0670, 0x28E4, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89,
                0x56);
ORV_DEFINE_GUID(PROPSETID_VIDCAP_CROSSBAR, 0x6A2E0640, 0x28E4, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89,
                0x56);
ORV_DEFINE_GUID(PROPSETID_VIDCAP_TVAUDIO, 0x6A2E0650, 0x28E4, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89,
                0x56);
/* The set GUID and the item number together identify a property. Item numbers start at 0 in
   several sets, so a handler must match the set first. */
ORV_DEFINE_GUID(PROPSETID_TUNER, 0x6A2E0605, 0x28E4, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56);

/* Pin names (also pin categories). */
ORV_DEFINE_GUID(PINNAME_VIDEO_CAPTURE, 0xFB6C4281, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);
ORV_DEFINE_GUID(PINNAME_VIDEO_PREVIEW, 0xFB6C4282, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);
ORV_DEFINE_GUID(PINNAME_VIDEO_ANALOGVIDEOIN, 0xFB6C4283, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16,
                0xBA);
ORV_DEFINE_GUID(PINNAME_VIDEO_VBI, 0xFB6C4284, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);
ORV_DEFINE_GUID(PINNAME_VIDEO_VIDEOPORT, 0xFB6C4285, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);
ORV_DEFINE_GUID(PINNAME_VIDEO_NABTS, 0xFB6C4286, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);
/* The numbering jumps from 86 to 89 at this point, so a pin GUID cannot be derived by counting on
   from the previous one. */
ORV_DEFINE_GUID(PINNAME_VIDEO_CC, 0xFB6C4289, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);
ORV_DEFINE_GUID(PINNAME_VIDEO_STILL, 0xFB6C428A, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);

ORV_C_END

#ifdef __cplusplus
static_assert(sizeof(KS_BITMAPINFOHEADER) == 40, "KS_BITMAPINFOHEADER");
static_assert(sizeof(KS_VIDEOINFOHEADER) == 88, "KS_VIDEOINFOHEADER");
static_assert(offsetof(KS_VIDEOINFOHEADER, bmiHeader) == 48, "KS_VIDEOINFOHEADER.bmiHeader");
static_assert(sizeof(KS_VIDEO_STREAM_CONFIG_CAPS) == 128, "KS_VIDEO_STREAM_CONFIG_CAPS");
/* Guards the four padding bytes after ShrinkTapsY; under 4-byte packing this field would land at
   100. */
static_assert(offsetof(KS_VIDEO_STREAM_CONFIG_CAPS, MinFrameInterval) == 104, "ConfigCaps.MinFrameInterval");
static_assert(sizeof(KS_DATARANGE_VIDEO) == 296, "KS_DATARANGE_VIDEO");
static_assert(offsetof(KS_DATARANGE_VIDEO, ConfigCaps) == 80, "KS_DATARANGE_VIDEO.ConfigCaps");
/* 64 + 16 + 128 = 208, so this also catches a change in the size of the limits record. */
static_assert(offsetof(KS_DATARANGE_VIDEO, VideoInfoHeader) == 208, "KS_DATARANGE_VIDEO.VideoInfoHeader");
static_assert(sizeof(KS_DATAFORMAT_VIDEOINFOHEADER) == 152, "KS_DATAFORMAT_VIDEOINFOHEADER");
static_assert(sizeof(KS_ANALOGVIDEOINFO) == 48, "KS_ANALOGVIDEOINFO");
static_assert(sizeof(KS_DATARANGE_ANALOGVIDEO) == 112, "KS_DATARANGE_ANALOGVIDEO");
static_assert(sizeof(KS_VBIINFOHEADER) == 44, "KS_VBIINFOHEADER");
static_assert(sizeof(KS_DATARANGE_VIDEO_VBI) == 256, "KS_DATARANGE_VIDEO_VBI");
static_assert(offsetof(KS_DATARANGE_VIDEO_VBI, VBIInfoHeader) == 208, "KS_DATARANGE_VIDEO_VBI.VBIInfoHeader");
static_assert(sizeof(KS_DATAFORMAT_VBIINFOHEADER) == 112, "KS_DATAFORMAT_VBIINFOHEADER");
static_assert(sizeof(KS_FRAME_INFO) == 64, "KS_FRAME_INFO");
static_assert(sizeof(KS_TVTUNER_CHANGE_INFO) == 16, "KS_TVTUNER_CHANGE_INFO");
static_assert(sizeof(KS_VBI_FRAME_INFO) == 88, "KS_VBI_FRAME_INFO");
static_assert(sizeof(KSPROPERTY_DROPPEDFRAMES_CURRENT_S) == 48, "KSPROPERTY_DROPPEDFRAMES_CURRENT_S");
/* The members take 24 + 12 = 36 bytes and KSPROPERTY's 8-byte alignment adds 4. Buffer lengths
   should come from sizeof, not from a sum of the fields. */
static_assert(sizeof(KSPROPERTY_VIDEOPROCAMP_S) == 40, "KSPROPERTY_VIDEOPROCAMP_S");
static_assert(sizeof(KSPROPERTY_VIDEOCONTROL_CAPS_S) == 32, "KSPROPERTY_VIDEOCONTROL_CAPS_S");
static_assert(sizeof(KSPROPERTY_VIDEOCONTROL_MODE_S) == 32, "KSPROPERTY_VIDEOCONTROL_MODE_S");
static_assert(sizeof(KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S) == 56, "ACTUAL_FRAME_RATE_S");
static_assert(sizeof(KSPROPERTY_VIDEOCONTROL_FRAME_RATES_S) == 40, "FRAME_RATES_S");
static_assert(sizeof(KSPROPERTY_VIDEODECODER_CAPS_S) == 40, "KSPROPERTY_VIDEODECODER_CAPS_S");
static_assert(sizeof(KSPROPERTY_VIDEODECODER_STATUS_S) == 32, "KSPROPERTY_VIDEODECODER_STATUS_S");
static_assert(sizeof(KSPROPERTY_VIDEODECODER_S) == 32, "KSPROPERTY_VIDEODECODER_S");
static_assert(sizeof(KSPROPERTY_CROSSBAR_CAPS_S) == 32, "KSPROPERTY_CROSSBAR_CAPS_S");
static_assert(sizeof(KSPROPERTY_CROSSBAR_PININFO_S) == 64, "KSPROPERTY_CROSSBAR_PININFO_S");
static_assert(sizeof(KSPROPERTY_CROSSBAR_ROUTE_S) == 40, "KSPROPERTY_CROSSBAR_ROUTE_S");
/* 24 + 4 + 3 x 24 makes 100, rounded up to 104. A KSPIN_MEDIUM that changed size would be noticed
   here, in the crossbar pin record and in the TV audio caps. */
static_assert(sizeof(KSPROPERTY_TUNER_CAPS_S) == 104, "KSPROPERTY_TUNER_CAPS_S");
static_assert(sizeof(KSPROPERTY_TUNER_MODE_CAPS_S) == 56, "KSPROPERTY_TUNER_MODE_CAPS_S");
static_assert(sizeof(KSPROPERTY_TUNER_MODE_S) == 32, "KSPROPERTY_TUNER_MODE_S");
static_assert(sizeof(KSPROPERTY_TUNER_FREQUENCY_S) == 56, "KSPROPERTY_TUNER_FREQUENCY_S");
static_assert(sizeof(KSPROPERTY_TUNER_STANDARD_S) == 32, "KSPROPERTY_TUNER_STANDARD_S");
static_assert(sizeof(KSPROPERTY_TUNER_INPUT_S) == 32, "KSPROPERTY_TUNER_INPUT_S");
static_assert(sizeof(KSPROPERTY_TUNER_STATUS_S) == 40, "KSPROPERTY_TUNER_STATUS_S");
static_assert(sizeof(KSPROPERTY_TVAUDIO_CAPS_S) == 80, "KSPROPERTY_TVAUDIO_CAPS_S");
static_assert(sizeof(KSPROPERTY_TVAUDIO_S) == 32, "KSPROPERTY_TVAUDIO_S");
#endif

#endif
