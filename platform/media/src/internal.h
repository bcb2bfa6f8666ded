// What the layer's sources share: GStreamer set-up, the class table's rows,
// texts, and the mapping between media types and GStreamer caps.
#pragma once

#include <gst/gst.h>

#include <string>

#include "ks/standards.h"
#include "media/dshow.h"

namespace media {

inline bool same_guid(const GUID &a, const GUID &b) { return IsEqualGUID(&a, &b) != 0; }

// GStreamer is initialised and the layer's own elements are registered in
// this process (also when the plugin folder is not on the plugin path).
bool gst_ready();

// ---- the class table ----
typedef HRESULT (*CreateRoutine)(REFIID iid, void **object);
struct ClassRow {
    const CLSID *clsid;
    const char *name;
    CreateRoutine create;
};
// Every class the layer registers, in the order it registers them.
const ClassRow *layer_classes(size_t *count);

// ---- texts ----
std::u16string utf16(const char *utf8);
std::string utf8(const char16_t *text);
// A BSTR of the UTF-8 text (NULL when out of memory).
BSTR bstr_of(const char *utf8);
// Upper case of ASCII letters; other bytes as they are.
std::string ascii_upper(std::string text);

// ---- video formats ----
// One row a format the layer maps, and the one place that says RGB rows are
// bottom-up in media types and top-down in GStreamer's formats: the capture
// source reverses them.
struct VideoFormat {
    const GUID *subtype;
    DWORD compression;  // biCompression (KS_BI_RGB for the RGB formats)
    WORD bits;          // biBitCount
    const char *gst;    // GStreamer's format name
    bool bottom_up;     // rows of a positive height run bottom-up
    bool yuv;
};
const VideoFormat *video_format(const GUID &subtype);
const VideoFormat *video_format(const char *gst_format);

// The frame interval of a 525-line and a 625-line standard (100 ns units);
// the standards of each line count and the sizes they fill are ks/standards.h.
constexpr LONGLONG kInterval525 = 333667;
constexpr LONGLONG kInterval625 = 400000;
using ks::kStandards525;
using ks::kStandards625;

// The bytes of a frame: rows of ((bits x width + 31) / 32) x 4 bytes for the
// RGB formats, planes packed for the YUV ones (an odd size is refused: 0).
ULONG image_size(const VideoFormat &f, LONG width, LONG height);

// ---- media types <-> caps ----
// The caps of a video (VIDEOINFOHEADER) or audio (WAVEFORMATEX, PCM) media
// type: one fixed structure, or NULL when the type has no mapping. A frame
// interval of 0 leaves the frame rate open.
GstCaps *caps_of(const AM_MEDIA_TYPE &type);
// The media type of the first structure of fixed caps (video/x-raw of a
// mapped format, or audio/x-raw); the format block comes from CoTaskMemAlloc.
// VFW_E_INVALIDMEDIATYPE when the caps have no mapping.
HRESULT media_type_of(const GstCaps *caps, AM_MEDIA_TYPE *type);
// A video media type from its parts (the format block filled from `vih`).
HRESULT video_media_type(const GUID &subtype, const VIDEOINFOHEADER &vih, BOOL fixed_size, BOOL temporal,
                         AM_MEDIA_TYPE *type);
// The video info header inside a media type, or NULL when it has none.
const VIDEOINFOHEADER *video_info(const AM_MEDIA_TYPE &type);

// A caps structure's fraction for a frame interval (100 ns units).
void interval_to_rate(LONGLONG interval, gint *num, gint *den);

}  // namespace media
