// Media samples over GStreamer buffers.
#include <gst/video/video.h>

#include <cstring>
#include <vector>

#include "own_filters.h"

namespace media {

namespace {

// Presents one GStreamer buffer as a media sample. The constructor does the work: it maps the
// buffer, makes a bottom-up copy of the rows for formats that need it, and converts the timestamps
// to 100 ns units; the methods then answer from that state. While flipped_ is empty, the pointer
// and length are those of the mapping, otherwise those of the copy. The mapping and the buffer
// reference last until the object is destroyed, so a pointer from GetPointer must not be used
// after that.
class MediaSample final : public ComObject<IMediaSample> {
public:
    MediaSample(GstBuffer *buffer, const GstCaps *caps, const GstSegment *segment, bool writable)
        : buffer_(gst_buffer_ref(buffer)), writable_(writable)
    {
        // A failed mapping does not fail the construction: GetPointer then returns E_FAIL and the
        // length is 0, while times and flags still work.
        mapped_ = gst_buffer_map(buffer_, &map_, writable ? GST_MAP_READWRITE : GST_MAP_READ);
        GstVideoInfo info;
        if (mapped_ && caps != nullptr && gst_video_info_from_caps(&info, caps)) {
            const VideoFormat *f = video_format(GST_VIDEO_INFO_NAME(&info));
            if (f != nullptr && f->bottom_up) {
                // RGB: rows bottom-up, each padded to four bytes, as the
                // media type lays them out.
                rows_ = static_cast<size_t>(GST_VIDEO_INFO_HEIGHT(&info));
                // Rounds the row up to whole 32-bit words: 638 pixels of 24 bits are 1914 bytes
                // and become 1916.
                stride_ = (static_cast<size_t>(GST_VIDEO_INFO_WIDTH(&info)) * f->bits + 31) / 32 * 4;
                in_stride_ = static_cast<size_t>(GST_VIDEO_INFO_PLANE_STRIDE(&info, 0));
                // The shorter of the two strides, so that a row copy overruns neither side.
                row_ = std::min(stride_, in_stride_);
                // If the caps describe more bytes than the buffer holds, no copy is made and
                // GetPointer gives the mapped bytes in their own order.
                if (rows_ * in_stride_ <= map_.size) {
                    flipped_.assign(rows_ * stride_, 0);
                    // Of 480 rows, row 0 goes to row 479 and row 479 to row 0. Padding beyond row_
                    // stays zero from the assign.
                    for (size_t y = 0; y < rows_; ++y)
                        std::memcpy(flipped_.data() + (rows_ - 1 - y) * stride_, map_.data + y * in_stride_, row_);
                }
            }
        }
        const GstClockTime pts = GST_BUFFER_PTS(buffer_);
        if (GST_CLOCK_TIME_IS_VALID(pts)) {
            // Without a time segment the raw timestamp is used. A timestamp outside the segment
            // has no running time, which leaves the sample untimed.
            const GstClockTime run = segment != nullptr && segment->format == GST_FORMAT_TIME
                                         ? gst_segment_to_running_time(segment, GST_FORMAT_TIME, pts)
                                         : pts;
            if (GST_CLOCK_TIME_IS_VALID(run)) {
                timed_ = true;
                start_ = static_cast<REFERENCE_TIME>(run / 100);
                const GstClockTime d = GST_BUFFER_DURATION(buffer_);
                // Nanoseconds to 100 ns units: a duration of 40 ms, 40,000,000 ns, adds 400,000.
                // An unknown duration adds 1, so that the end still lies after the start.
                end_ = start_ + (GST_CLOCK_TIME_IS_VALID(d) ? static_cast<REFERENCE_TIME>(d / 100) : 1);
            }
        }
    }
    ~MediaSample() override
    {
        // The constructor's row order in reverse. It has to come before the unmap, after which
        // map_.data is no longer valid.
        if (writable_ && !flipped_.empty())
            for (size_t y = 0; y < rows_; ++y)
                std::memcpy(map_.data + y * in_stride_, flipped_.data() + (rows_ - 1 - y) * stride_, row_);
        if (mapped_)
            gst_buffer_unmap(buffer_, &map_);
        gst_buffer_unref(buffer_);
    }

    STDMETHODIMP GetPointer(BYTE **buffer) override
    {
        if (buffer == nullptr)
            return E_POINTER;
        if (!mapped_)
            return E_FAIL;
        *buffer = flipped_.empty() ? map_.data : flipped_.data();
        return S_OK;
    }
    STDMETHODIMP_(LONG) GetSize() override { return GetActualDataLength(); }
    STDMETHODIMP GetTime(REFERENCE_TIME *start, REFERENCE_TIME *end) override
    {
        if (start == nullptr || end == nullptr)
            return E_POINTER;
        if (!timed_)
            return VFW_E_SAMPLE_TIME_NOT_SET;
        *start = start_;
        *end = end_;
        return S_OK;
    }
    STDMETHODIMP IsSyncPoint() override
    {
        // S_FALSE is a success code as well, so callers must compare with S_OK and not use
        // SUCCEEDED.
        return GST_BUFFER_FLAG_IS_SET(buffer_, GST_BUFFER_FLAG_DELTA_UNIT) ? S_FALSE : S_OK;
    }
    STDMETHODIMP IsDiscontinuity() override
    {
        return GST_BUFFER_FLAG_IS_SET(buffer_, GST_BUFFER_FLAG_DISCONT) ? S_OK : S_FALSE;
    }
    STDMETHODIMP_(LONG) GetActualDataLength() override
    {
        if (!mapped_)
            return 0;
        return static_cast<LONG>(flipped_.empty() ? map_.size : flipped_.size());
    }

protected:
    void *interface_of(REFIID iid) override
    {
        return same_guid(iid, IID_IUnknown) || same_guid(iid, IID_IMediaSample) ? static_cast<IMediaSample *>(this)
                                                                                 : nullptr;
    }

private:
    GstBuffer *buffer_;
    bool writable_;
    GstMapInfo map_{};
    bool mapped_ = false;
    // Not resized after the constructor, so pointers into it hold for the object's life.
    std::vector<BYTE> flipped_;
    size_t rows_ = 0, stride_ = 0, in_stride_ = 0, row_ = 0;
    bool timed_ = false;
    REFERENCE_TIME start_ = 0, end_ = 0;
};

}  // namespace

IMediaSample *wrap_sample(GstBuffer *buffer, const GstCaps *caps, const GstSegment *segment, bool writable)
{
    return buffer != nullptr ? new MediaSample(buffer, caps, segment, writable) : nullptr;
}

// Takes the format and segment from the pad as they are at the call. A pad without caps gives a
// sample whose rows are not flipped.
IMediaSample *wrap_sample(GstBuffer *buffer, GstPad *pad, bool writable)
{
    GstCaps *caps = gst_pad_get_current_caps(pad);
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_TIME);
    bool have_segment = false;
    if (GstEvent *e = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0)) {
        const GstSegment *s = nullptr;
        gst_event_parse_segment(e, &s);
        if (s != nullptr) {
            // Copied, because the parsed segment belongs to the event and goes with its unref.
            gst_segment_copy_into(s, &segment);
            have_segment = true;
        }
        gst_event_unref(e);
    }
    IMediaSample *sample = wrap_sample(buffer, caps, have_segment ? &segment : nullptr, writable);
    // The sample reads the caps only while it is constructed, so they can be released here.
    if (caps != nullptr)
        gst_caps_unref(caps);
    return sample;
}

}  // namespace media
