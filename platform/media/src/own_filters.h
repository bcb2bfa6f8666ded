// The layer's own filters and media samples over GStreamer buffers.
#pragma once

#include <gst/gst.h>

#include "filter.h"

namespace media {

// The Smart Tee, the null renderer, the Sample Grabber and the WAVE file
// source (class table rows).
HRESULT create_own_filter(const CLSID &clsid, REFIID iid, void **object);
// The AVI multiplexer, and the file writer of a path.
HRESULT create_avi_mux(IBaseFilter **mux);
HRESULT create_file_writer(LPCOLESTR path, IBaseFilter **writer);
// After a stop: a file whose writing failed (the file writer's element took
// nothing more from then on) is finished, so that its header, its index and
// its frames agree. The multiplexer's key-frame marks start anew.
void finish_file(Filter *mux, GstElement *writer);
// The video renderer (class table row).
HRESULT create_video_renderer(REFIID iid, void **object);

// A sample over a buffer that went through `pad` (its caps and segment say
// the layout and the running time). Writable samples change the buffer (it
// must be writable); RGB rows are shown bottom-up and put back when the last
// reference goes.
IMediaSample *wrap_sample(GstBuffer *buffer, GstPad *pad, bool writable = false);
// The same with the layout and segment given.
IMediaSample *wrap_sample(GstBuffer *buffer, const GstCaps *caps, const GstSegment *segment, bool writable);

}  // namespace media
