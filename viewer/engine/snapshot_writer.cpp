/*
 * Turns B, G, R frames and packed DIBs into JPEG files along one shared path. The save functions
 * check their arguments and wrap the pixels in a RowSource; write_jpeg has it fill a top-down RGB
 * buffer, then opens the file and runs compress over the rows. A library error leaves through
 * error_exit, which shows the message, keeps its text and jumps back into compress, so that
 * write_jpeg can still close the file and hand the reason to the caller. The message sink is the
 * one state that writes share.
 */
#include "engine/snapshot_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>

namespace engine {
namespace {

const char kInvalidInput[] = "Invalid input data";
const char kInvalidBitCount[] = "Invalid bitmap bit count";
const char kMessageCaption[] = "JPEG Error";

JpegMessageSink g_sink = nullptr;

// The error manager the writers hand to the library: the library's record,
// where the error exit jumps back to, and the text of the error.
struct JpegWriterError {
    // Must stay the first member: error_exit gets only a pointer to this record and casts it back
    // to the whole JpegWriterError.
    jpeg_error_mgr manager;
    std::jmp_buf back;
    char text[JMSG_LENGTH_MAX];
};
static_assert(offsetof(JpegWriterError, manager) == 0, "the library's record starts the error manager");

void show(const char *text)
{
    if (g_sink != nullptr)
        g_sink(kMessageCaption, text);
    else
        std::fprintf(stderr, "%s: %s\n", kMessageCaption, text);
}

// Reached from error_exit and also, through the library's standard message filter, for warnings,
// which do not stop the compression.
void output_message(j_common_ptr info)
{
    char text[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, text);
    show(text);
}

// Never returns into the library: the writer that set the jump point cleans up.
[[noreturn]] void error_exit(j_common_ptr info)
{
    auto *e = reinterpret_cast<JpegWriterError *>(info->err);
    (*info->err->output_message)(info);
    (*info->err->format_message)(info, e->text);
    std::longjmp(e->back, 1);
}

// The compressor's run over rows already filled. Only C objects live here, so
// the jump out of the library unwinds no C++ frame.
bool compress(std::FILE *file, int width, int height, int quality, JSAMPARRAY rows, JpegWriterError *e)
{
    jpeg_compress_struct info;
    info.err = InitJpegErrorManager(&e->manager);
    // The jump point is set before jpeg_create_compress because that call can already fail through
    // error_exit. A jump arrives here with the value 1, and the library's memory is released
    // before the failure is reported.
    if (setjmp(e->back) != 0) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    // One call takes all the rows, since the stdio destination never suspends and so never asks
    // for the rest to be passed again.
    jpeg_write_scanlines(&info, rows, static_cast<JDIMENSION>(height));
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

// Fills height rows of width x 3 bytes (R, G, B, top-down); false with the reason.
class RowSource {
public:
    virtual ~RowSource() = default;
    virtual bool fill(uint8_t *const *rows, int row_length, std::string *error) const = 0;
};

bool invalid(std::string *error, const char *text)
{
    *error = text;
    return false;
}

// Writes the rows as a JPEG at the path. The rows are made before the file is
// touched, so a source that fails creates nothing; a file the write created
// (or truncated) is removed when the write fails.
bool write_jpeg(int width, int height, int quality, const char *path, const RowSource &source, std::string *error)
{
    const size_t row_length = static_cast<size_t>(width) * 3;
    std::vector<uint8_t> pixels(row_length * static_cast<size_t>(height));
    std::vector<uint8_t *> rows(static_cast<size_t>(height));
    for (size_t y = 0; y < rows.size(); ++y)
        rows[y] = pixels.data() + y * row_length;
    if (!source.fill(rows.data(), static_cast<int>(row_length), error))
        return false;

    std::FILE *file = std::fopen(path, "wb");
    if (file == nullptr) {
        *error = std::string("Cannot open ") + path;
        return false;
    }
    struct stat st{};
    // Asked of the open file itself; when fstat fails the file counts as not regular, and a failed
    // write then unlinks nothing.
    const bool regular = fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode);
    JpegWriterError e{};
    bool ok = compress(file, width, height, quality, rows.data(), &e);
    // fclose stands first in the condition so that the file is closed after a failed compression
    // too. Its own failure, such as buffered bytes that no longer fit on the disk, counts only if
    // compression succeeded, which keeps the library's earlier reason in e.text.
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        std::snprintf(e.text, sizeof e.text, "Cannot write %s", path);
    }
    if (!ok) {
        *error = e.text[0] != '\0' ? e.text : "Cannot write " + std::string(path);
        if (regular)
            unlink(path);
    }
    return ok && error->empty();
}

bool valid_size(int width, int height)
{
    // The lower bounds also refuse a DIB with a negative height, the format's sign for top-down
    // rows, so the readers below may rely on bottom-up order.
    return width > 0 && height > 0 && width <= JPEG_MAX_DIMENSION && height <= JPEG_MAX_DIMENSION;
}

// ---- RGB24 frames ----

class FrameRows : public RowSource {
public:
    FrameRows(const uint8_t *frame, int width, int height) : frame_(frame), width_(width), height_(height) {}
    bool fill(uint8_t *const *rows, int, std::string *) const override
    {
        const size_t line = static_cast<size_t>(width_) * 3;
        for (int y = 0; y < height_; ++y) {
            // Flips the picture: with a height of 3, output row 0 reads frame row 2 and output row
            // 2 reads frame row 0. The inner loop swaps the first and third byte of each pixel.
            const uint8_t *s = frame_ + static_cast<size_t>(height_ - 1 - y) * line;
            uint8_t *d = rows[y];
            for (size_t x = 0; x < line; x += 3) {
                d[x] = s[x + 2];
                d[x + 1] = s[x + 1];
                d[x + 2] = s[x];
            }
        }
        return true;
    }

private:
    const uint8_t *frame_;
    int width_, height_;
};

// ---- packed DIBs ----

uint32_t read32(const uint8_t *p)
{
    // Copied by memcpy because the block may start at any address, where a direct 32-bit load
    // could be misaligned. The bytes are taken in the machine's own order.
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

uint16_t read16(const uint8_t *p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

constexpr size_t kInfoHeaderSize = 40;

// The parts of a packed DIB, checked against the block's size.
struct Dib {
    int width = 0, height = 0, bits = 0;
    const uint8_t *table = nullptr;  // B, G, R, 0 entries
    const uint8_t *pixels = nullptr;
    size_t stride = 0;
};

bool bit_count_known(int bits)
{
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// nullptr error text: the DIB is usable.
const char *parse_dib(const void *block, size_t size, Dib *dib)
{
    if (block == nullptr || size < kInfoHeaderSize)
        return kInvalidInput;
    const auto *p = static_cast<const uint8_t *>(block);
    const uint32_t header = read32(p);
    dib->width = static_cast<int32_t>(read32(p + 4));
    dib->height = static_cast<int32_t>(read32(p + 8));
    dib->bits = read16(p + 14);
    // Tested before the other fields so that an unsupported depth gets its own message. It also
    // bounds the shift that computes the table size below.
    if (!bit_count_known(dib->bits))
        return kInvalidBitCount;
    const uint32_t compression = read32(p + 16);
    // The header may be longer than 40 bytes, and the table then starts after its stated length;
    // checking that length against the size comes before any pointer is built from it.
    if (header < kInfoHeaderSize || header > size || compression != 0 || !valid_size(dib->width, dib->height))
        return kInvalidInput;
    const size_t entries = dib->bits <= 8 ? size_t{1} << dib->bits : 0;
    dib->table = p + header;
    dib->pixels = dib->table + entries * 4;
    // Rounds the row's bits up to whole 32-bit words: 5 pixels at 24 bits are 120 bits, (120 + 31)
    // / 32 gives 4 words, so the stride is 16 bytes for 15 bytes of pixels.
    dib->stride = (static_cast<size_t>(dib->width) * static_cast<size_t>(dib->bits) + 31) / 32 * 4;
    const size_t need = header + entries * 4 + dib->stride * static_cast<size_t>(dib->height);
    return need <= size ? nullptr : kInvalidInput;
}

void put_entry(const uint8_t *table, unsigned index, uint8_t *d)
{
    const uint8_t *e = table + index * 4;
    d[0] = e[2];
    d[1] = e[1];
    d[2] = e[0];
}

void convert_row(const Dib &dib, const uint8_t *s, uint8_t *d)
{
    const int w = dib.width;
    switch (dib.bits) {
    case 1:
        // The leftmost pixel is the highest bit: x = 0 takes bit 7 of byte 0, and x = 9 takes bit
        // 6 of byte 1.
        for (int x = 0; x < w; ++x)
            put_entry(dib.table, (s[x >> 3] >> (7 - (x & 7))) & 1u, d + 3 * x);
        break;
    case 4:
        // Even pixels sit in the high half of their byte, odd ones in the low half.
        for (int x = 0; x < w; ++x)
            put_entry(dib.table, (x & 1) != 0 ? s[x >> 1] & 0x0Fu : s[x >> 1] >> 4, d + 3 * x);
        break;
    case 8:
        for (int x = 0; x < w; ++x)
            put_entry(dib.table, s[x], d + 3 * x);
        break;
    case 16:
        for (int x = 0; x < w; ++x) {
            const uint32_t rgb = Rgb555ToRgb(read16(s + 2 * x));
            d[3 * x] = static_cast<uint8_t>(rgb >> 16);
            d[3 * x + 1] = static_cast<uint8_t>(rgb >> 8);
            d[3 * x + 2] = static_cast<uint8_t>(rgb);
        }
        break;
    default: {  // 24 and 32: B, G, R (and a byte that is ignored)
        const int step = dib.bits / 8;
        for (int x = 0; x < w; ++x) {
            d[3 * x] = s[step * x + 2];
            d[3 * x + 1] = s[step * x + 1];
            d[3 * x + 2] = s[step * x];
        }
        break;
    }
    }
}

class DibRows : public RowSource {
public:
    DibRows(const void *dib, size_t size) : dib_(dib), size_(size) {}
    bool fill(uint8_t *const *rows, int row_length, std::string *error) const override
    {
        return ConvertDibRows(dib_, size_, row_length, rows, error);
    }

private:
    const void *dib_;
    size_t size_;
};

}  // namespace

void SetJpegMessageSink(JpegMessageSink sink) { g_sink = sink; }

jpeg_error_mgr *InitJpegErrorManager(jpeg_error_mgr *manager)
{
    // Has to run first, because it fills in every method of the record and would overwrite the two
    // set after it.
    jpeg_std_error(manager);  // formatting, warning filter, message table, counters
    manager->error_exit = error_exit;
    manager->output_message = output_message;
    return manager;
}

// No size comes with the frame, so the caller must supply at least width x height x 3 readable
// bytes.
bool SaveRgbAsJpeg(const uint8_t *frame, int width, int height, int quality, const char *path, std::string *error)
{
    if (error == nullptr)
        return false;
    error->clear();
    if (quality < 0 || quality > 100 || path == nullptr || path[0] == '\0' || frame == nullptr ||
        !valid_size(width, height))
        return invalid(error, kInvalidInput);
    return write_jpeg(width, height, quality, path, FrameRows(frame, width, height), error);
}

bool SaveDibAsJpeg(const void *dib, size_t size, int quality, const char *path, std::string *error)
{
    if (error == nullptr)
        return false;
    error->clear();
    if (quality < 0 || quality > 100 || dib == nullptr || path == nullptr || path[0] == '\0')
        return invalid(error, kInvalidInput);
    // Parsed here for the dimensions that size the row buffer; ConvertDibRows parses the block
    // again when the rows are filled.
    Dib d;
    if (const char *why = parse_dib(dib, size, &d))
        return invalid(error, why);
    return write_jpeg(d.width, d.height, quality, path, DibRows(dib, size), error);
}

// Writes to the error text only on failure and does not clear it first. write_jpeg depends on the
// text staying empty after a good conversion, since it tests that at its end.
bool ConvertDibRows(const void *dib, size_t size, int row_length, uint8_t *const *rows, std::string *error)
{
    if (error == nullptr)
        return false;
    if (dib == nullptr || row_length < 1 || rows == nullptr)
        return invalid(error, kInvalidInput);
    Dib d;
    if (const char *why = parse_dib(dib, size, &d))
        return invalid(error, why);
    if (static_cast<size_t>(row_length) < static_cast<size_t>(d.width) * 3)
        return invalid(error, kInvalidInput);
    for (int y = 0; y < d.height; ++y)
        convert_row(d, d.pixels + static_cast<size_t>(d.height - 1 - y) * d.stride, rows[y]);
    return true;
}

uint32_t Rgb555ToRgb(uint16_t pixel)
{
    // Widens 5 bits to 8 with both ends exact: 0 stays 0, 1 becomes 16, 30 becomes 248 and 31
    // becomes 255 where the formula would give 256. A pixel of 0x7C00 thus yields 0x00FF0000; bit
    // 15 is ignored.
    auto expand = [](unsigned c) -> uint32_t { return c == 0 ? 0 : c == 31 ? 255 : 8 * c + 8; };
    return expand(pixel & 31u) | expand((pixel >> 5) & 31u) << 8 | expand((pixel >> 10) & 31u) << 16;
}

}  // namespace engine
