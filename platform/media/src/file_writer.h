// The file writer's element: what reaches it is written at the place the
// stream's byte segments name (a multiplexer goes back to its header at the
// end), into the file its "location" names, made anew when the element
// starts and closed when it stops.
//
// A write that fails is told once, as a resource error (no space left for
// ENOSPC and EDQUOT, else a write error) whose text is the cause and whose
// details hold it as "errno"; the file then takes nothing more, and the
// stream goes on into nothing (so that its source does not fail in turn).
// What was written stays as it was for the one who finishes the file.
#pragma once

#include <gst/gst.h>

namespace media {

// A new element (floating).
GstElement *make_file_writer_element();
// The errno of the write that failed since the element last started, taken
// (the next call gives 0); 0 when none failed.
int take_file_writer_failure(GstElement *writer);

}  // namespace media
