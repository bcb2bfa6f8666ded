// Media types: the formats the layer maps, their record calls, and the way
// both directions between a media type and GStreamer caps.
#include <gst/audio/audio.h>
#include <gst/video/video.h>

#include <cstdlib>
#include <cstring>
#include <numeric>

#include "com_object.h"
#include "internal.h"

namespace media {

namespace {

// Both video_format lookups search this table, so a subtype and a GStreamer name must each stay
// unique for the mapping to work in both directions. The two RGB rows share one compression value
// and differ only in bits. GStreamer names them by byte order in memory, blue first.
constexpr VideoFormat kFormats[] = {
    {&MEDIASUBTYPE_YUY2, KS_FOURCC_YUY2, 16, "YUY2", false, true},
    {&MEDIASUBTYPE_UYVY, KS_FOURCC_UYVY, 16, "UYVY", false, true},
    {&MEDIASUBTYPE_I420, KS_FOURCC_I420, 12, "I420", false, true},
    {&MEDIASUBTYPE_RGB24, KS_BI_RGB, 24, "BGR", true, false},
    {&MEDIASUBTYPE_RGB32, KS_BI_RGB, 32, "BGRx", true, false},
};

struct AudioFormat {
    WORD bits;
    GstAudioFormat gst;
};
// audio_caps picks a row by bits alone, so each width may appear only once.
constexpr AudioFormat kAudioFormats[] = {
    {8, GST_AUDIO_FORMAT_U8},
    {16, GST_AUDIO_FORMAT_S16LE},
    {24, GST_AUDIO_FORMAT_S24LE},
    {32, GST_AUDIO_FORMAT_S32LE},
};

// Frame interval in 100 ns units, rounded to the nearest by adding half the divisor: 30000/1001
// gives 333667 and 25/1 gives 400000. The product is formed in 64 bits because 10000000 x 1001
// already exceeds 32. A rate of 0/1 gives 0, an open interval.
LONGLONG rate_to_interval(gint num, gint den)
{
    if (num <= 0 || den <= 0)
        return 0;
    return (static_cast<LONGLONG>(10000000) * den + num / 2) / num;
}

// Copies the block byte for byte, so T must be a plain structure. The old pbFormat is overwritten,
// not freed; both callers reset the type first, which also leaves cbFormat 0 and pbFormat NULL
// when the allocation fails.
template <typename T>
HRESULT with_format_block(AM_MEDIA_TYPE *type, const T &block)
{
    type->pbFormat = static_cast<BYTE *>(CoTaskMemAlloc(sizeof block));
    if (type->pbFormat == nullptr)
        return E_OUTOFMEMORY;
    std::memcpy(type->pbFormat, &block, sizeof block);
    type->cbFormat = sizeof block;
    return S_OK;
}

HRESULT audio_media_type(const GstStructure *s, AM_MEDIA_TYPE *type)
{
    const char *name = gst_structure_get_string(s, "format");
    gint rate = 0, channels = 0;
    // These getters fail on a range or a list, so caps that are not fixed are refused here. The
    // channel limit is what the 16-bit nChannels can hold.
    if (name == nullptr || !gst_structure_get_int(s, "rate", &rate) ||
        !gst_structure_get_int(s, "channels", &channels) || rate <= 0 || channels <= 0 || channels > 0xFFFF)
        return VFW_E_INVALIDMEDIATYPE;
    // An unknown name matches no row and ends in the refusal below the loop.
    const GstAudioFormat f = gst_audio_format_from_string(name);
    for (const AudioFormat &a : kAudioFormats) {
        if (a.gst != f)
            continue;
        WAVEFORMATEX w{};
        w.wFormatTag = WAVE_FORMAT_PCM;
        w.nChannels = static_cast<WORD>(channels);
        w.nSamplesPerSec = static_cast<DWORD>(rate);
        w.wBitsPerSample = a.bits;
        // One sample for every channel: 16-bit stereo gives 4 bytes, and at 48000 Hz 192000 bytes
        // a second.
        w.nBlockAlign = static_cast<WORD>(channels * a.bits / 8);
        w.nAvgBytesPerSec = w.nSamplesPerSec * w.nBlockAlign;
        *type = AM_MEDIA_TYPE{};
        type->majortype = MEDIATYPE_Audio;
        type->subtype = MEDIASUBTYPE_PCM;
        type->bFixedSizeSamples = TRUE;
        type->lSampleSize = w.nBlockAlign;
        type->formattype = FORMAT_WaveFormatEx;
        return with_format_block(type, w);
    }
    return VFW_E_INVALIDMEDIATYPE;
}

GstCaps *audio_caps(const AM_MEDIA_TYPE &type)
{
    if (!same_guid(type.subtype, MEDIASUBTYPE_PCM) || !same_guid(type.formattype, FORMAT_WaveFormatEx) ||
        type.pbFormat == nullptr || type.cbFormat < sizeof(WAVEFORMATEX))
        return nullptr;
    WAVEFORMATEX w;
    std::memcpy(&w, type.pbFormat, sizeof w);
    // The rate must fit the signed integer that caps carry. Other format tags are refused even
    // when their samples are PCM, as with WAVE_FORMAT_EXTENSIBLE.
    if (w.wFormatTag != WAVE_FORMAT_PCM || w.nChannels == 0 || w.nSamplesPerSec == 0 ||
        w.nSamplesPerSec > G_MAXINT)
        return nullptr;
    for (const AudioFormat &a : kAudioFormats) {
        if (a.bits == w.wBitsPerSample)
            return gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, gst_audio_format_to_string(a.gst),
                                       "layout", G_TYPE_STRING, "interleaved", "rate", G_TYPE_INT,
                                       static_cast<gint>(w.nSamplesPerSec), "channels", G_TYPE_INT,
                                       static_cast<gint>(w.nChannels), nullptr);
    }
    return nullptr;
}

}  // namespace

// The row returned lies in the constant table: it stays valid and is not the caller's to free.
const VideoFormat *video_format(const GUID &subtype)
{
    for (const VideoFormat &f : kFormats)
        if (same_guid(*f.subtype, subtype))
            return &f;
    return nullptr;
}

const VideoFormat *video_format(const char *gst_format)
{
    // media_type_of passes the format string on unchecked, and it is NULL when the field is
    // missing or is a list.
    if (gst_format == nullptr)
        return nullptr;
    for (const VideoFormat &f : kFormats)
        if (std::strcmp(f.gst, gst_format) == 0)
            return &f;
    return nullptr;
}

ULONG image_size(const VideoFormat &f, LONG width, LONG height)
{
    if (width <= 0 || height == 0 || width > 0x10000 || std::labs(height) > 0x10000)
        return 0;
    // Two neighbouring pixels share their colour samples in the YUV formats, so the width must be
    // even. The 12-bit format shares them between two rows as well, so there the height must be
    // even too.
    if (f.yuv && (width % 2 != 0 || (f.bits == 12 && height % 2 != 0)))
        return 0;
    // Rows are rounded up to whole 32-bit words: 3 pixels of RGB24 are 72 bits and take 12 bytes.
    // For I420 this is the average over all planes: 720 pixels give 1080 bytes, and 576 such rows
    // 622080.
    const ULONGLONG stride = (static_cast<ULONGLONG>(width) * f.bits + 31) / 32 * 4;
    return static_cast<ULONG>(stride * static_cast<ULONGLONG>(std::labs(height)));
}

// Both 333667 and 333666 become exactly 30000/1001. Plain reduction would give 10000000/333667,
// which does not equal the rate other elements state, and the caps would not match.
void interval_to_rate(LONGLONG interval, gint *num, gint *den)
{
    // 29.97 frames a second travels rounded to whole 100 ns units.
    if (interval == kInterval525 || interval == kInterval525 - 1) {
        *num = 30000;
        *den = 1001;
        return;
    }
    // 0/1 is GStreamer's notation for a variable rate. The upper bound keeps the denominator
    // within gint.
    if (interval <= 0 || interval > G_MAXINT) {
        *num = 0;
        *den = 1;
        return;
    }
    // For 400000 the common divisor is 400000, which gives 25/1.
    const LONGLONG d = std::gcd(static_cast<LONGLONG>(10000000), interval);
    *num = static_cast<gint>(10000000 / d);
    *den = static_cast<gint>(interval / d);
}

// The result points into the type's own format block, so it is valid only until that block is
// freed or replaced.
const VIDEOINFOHEADER *video_info(const AM_MEDIA_TYPE &type)
{
    if (!same_guid(type.formattype, FORMAT_VideoInfo) || type.pbFormat == nullptr ||
        type.cbFormat < sizeof(VIDEOINFOHEADER))
        return nullptr;
    return reinterpret_cast<const VIDEOINFOHEADER *>(type.pbFormat);
}

// The sample size comes from biSizeImage, so the caller fills that in first. Whatever the target
// held before is overwritten without being released.
HRESULT video_media_type(const GUID &subtype, const VIDEOINFOHEADER &vih, BOOL fixed_size, BOOL temporal,
                         AM_MEDIA_TYPE *type)
{
    *type = AM_MEDIA_TYPE{};
    type->majortype = MEDIATYPE_Video;
    type->subtype = subtype;
    type->bFixedSizeSamples = fixed_size;
    type->bTemporalCompression = temporal;
    type->lSampleSize = vih.bmiHeader.biSizeImage;
    type->formattype = FORMAT_VideoInfo;
    return with_format_block(type, vih);
}

GstCaps *caps_of(const AM_MEDIA_TYPE &type)
{
    if (same_guid(type.majortype, MEDIATYPE_Audio))
        return audio_caps(type);
    const VIDEOINFOHEADER *vih = video_info(type);
    const VideoFormat *f = video_format(type.subtype);
    if (!same_guid(type.majortype, MEDIATYPE_Video) || vih == nullptr || f == nullptr)
        return nullptr;
    // Caps have no sign for the row order, so only the height's magnitude goes into them.
    const LONG w = vih->bmiHeader.biWidth, h = std::labs(vih->bmiHeader.biHeight);
    if (image_size(*f, w, h) == 0)
        return nullptr;
    // The caller owns the returned caps and must unref them.
    GstCaps *caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, f->gst, "width", G_TYPE_INT,
                                        static_cast<gint>(w), "height", G_TYPE_INT, static_cast<gint>(h),
                                        "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, "interlace-mode",
                                        G_TYPE_STRING, "progressive", nullptr);
    if (f->yuv)
        gst_caps_set_simple(caps, "colorimetry", G_TYPE_STRING, "bt601", nullptr);
    // Without a framerate field the caps agree with any rate.
    if (vih->AvgTimePerFrame > 0) {
        gint num, den;
        interval_to_rate(vih->AvgTimePerFrame, &num, &den);
        gst_caps_set_simple(caps, "framerate", GST_TYPE_FRACTION, num, den, nullptr);
    }
    return caps;
}

HRESULT media_type_of(const GstCaps *caps, AM_MEDIA_TYPE *type)
{
    if (caps == nullptr || type == nullptr || gst_caps_get_size(caps) == 0)
        return VFW_E_INVALIDMEDIATYPE;
    const GstStructure *s = gst_caps_get_structure(caps, 0);
    if (gst_structure_has_name(s, "audio/x-raw"))
        return audio_media_type(s, type);
    if (!gst_structure_has_name(s, "video/x-raw"))
        return VFW_E_INVALIDMEDIATYPE;
    const VideoFormat *f = video_format(gst_structure_get_string(s, "format"));
    gint w = 0, h = 0, num = 0, den = 1;
    if (f == nullptr || !gst_structure_get_int(s, "width", &w) || !gst_structure_get_int(s, "height", &h))
        return VFW_E_INVALIDMEDIATYPE;
    const ULONG size = image_size(*f, w, h);
    if (size == 0)
        return VFW_E_INVALIDMEDIATYPE;
    VIDEOINFOHEADER vih{};
    if (gst_structure_get_fraction(s, "framerate", &num, &den))
        vih.AvgTimePerFrame = rate_to_interval(num, den);
    vih.bmiHeader.biSize = sizeof(KS_BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = w;
    vih.bmiHeader.biHeight = h;  // RGB: bottom-up, as media types carry it
    vih.bmiHeader.biPlanes = 1;
    vih.bmiHeader.biBitCount = f->bits;
    vih.bmiHeader.biCompression = f->compression;
    vih.bmiHeader.biSizeImage = size;
    if (vih.AvgTimePerFrame > 0) {
        // Bits a second, capped at what the 32-bit field holds: 614400 bytes every 400000 units
        // give 122880000.
        const ULONGLONG rate = static_cast<ULONGLONG>(size) * 8 * 10000000 / vih.AvgTimePerFrame;
        vih.dwBitRate = static_cast<DWORD>(rate > 0xFFFFFFFFULL ? 0xFFFFFFFFULL : rate);
    }
    return video_media_type(*f->subtype, vih, TRUE, FALSE, type);
}

}  // namespace media

// Releases what the type holds but not the structure itself, which may lie on the stack. Clearing
// the fields makes a second call harmless.
void FreeMediaType(AM_MEDIA_TYPE &type)
{
    if (type.cbFormat != 0 || type.pbFormat != nullptr) {
        CoTaskMemFree(type.pbFormat);
        type.cbFormat = 0;
        type.pbFormat = nullptr;
    }
    if (type.pUnk != nullptr) {
        type.pUnk->Release();
        type.pUnk = nullptr;
    }
}

// The structure itself must come from CoTaskMemAlloc. Its contents go first, while their pointers
// can still be read.
void DeleteMediaType(AM_MEDIA_TYPE *type)
{
    if (type == nullptr)
        return;
    FreeMediaType(*type);
    CoTaskMemFree(type);
}

// The target gets its own format block and its own reference on pUnk, so both types can be freed
// independently. Its previous contents are not released.
HRESULT CopyMediaType(AM_MEDIA_TYPE *target, const AM_MEDIA_TYPE *source)
{
    if (target == nullptr || source == nullptr)
        return E_POINTER;
    *target = *source;
    if (source->cbFormat != 0 && source->pbFormat != nullptr) {
        target->pbFormat = static_cast<BYTE *>(CoTaskMemAlloc(source->cbFormat));
        if (target->pbFormat == nullptr) {
            // The plain copy above brought over the source's pUnk without a reference. Clearing it
            // keeps a later FreeMediaType on the target from releasing one that belongs to the
            // source.
            target->cbFormat = 0;
            target->pUnk = nullptr;
            return E_OUTOFMEMORY;
        }
        std::memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
    }
    if (target->pUnk != nullptr)
        target->pUnk->AddRef();
    return S_OK;
}
