// The viewer's picture writers: RGB24 frames and packed device-independent
// bitmaps to baseline JPEG files through libjpeg, with an error manager of the
// viewer's own.
//
// Frames are the sample grabber's: B, G, R per pixel, rows bottom-up, no row
// padding. A packed DIB is one block: a 40-byte BITMAPINFOHEADER, the colour
// table (2^bits entries of B, G, R, 0 for 1, 4 and 8 bits per pixel) and the
// pixel rows (bottom-up, each padded to a multiple of 4 bytes).
//
// The error text is emptied at the start of a write and holds the reason when
// the write fails; a write succeeds exactly when it is still empty at the end.
// With a null error pointer the writers give false at once. A failed write
// leaves no partial JPEG behind (a file it created is removed; a device such as
// /dev/full is left alone).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct jpeg_error_mgr;

namespace engine {

// Shows a library message to the user (the viewer puts up a "JPEG Error" box);
// without a sink the message goes to the standard error stream.
using JpegMessageSink = void (*)(const char *caption, const char *text);
void SetJpegMessageSink(JpegMessageSink sink);

// The text of the library's messages holds at most this many characters.
constexpr size_t kJpegMessageLength = 200;

// Fills the library's error-manager record with the viewer's methods: the
// library's standard formatting and warning filter, messages shown through the
// sink, and an error exit that leaves the library for the writer that called it
// (it must be part of a JpegWriterError, as the writers set it up).
jpeg_error_mgr *InitJpegErrorManager(jpeg_error_mgr *manager);

bool SaveRgbAsJpeg(const uint8_t *frame, int width, int height, int quality, const char *path, std::string *error);

// The DIB block is `size` bytes long; a block too short for its own header,
// colour table and rows is refused.
bool SaveDibAsJpeg(const void *dib, size_t size, int quality, const char *path, std::string *error);

// The DIB's pixels as top-down R, G, B rows: `rows` points to height rows of
// `row_length` bytes each (at least width x 3).
bool ConvertDibRows(const void *dib, size_t size, int row_length, uint8_t *const *rows, std::string *error);

// A 5-5-5 pixel (red in bits 10-14) as 0x00RRGGBB.
uint32_t Rgb555ToRgb(uint16_t pixel);

}  // namespace engine
