// The picture writers: frames and packed DIBs of every bit depth through
// libjpeg and back, the refusals, and writes that fail part-way.
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <tuple>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <jerror.h>

#include "engine/bitmap_writer.h"
#include "engine/snapshot_writer.h"
#include "file_size_limit.h"
#include "jpeg_support.h"

namespace {

using enginetest::DecodeJpeg;
using enginetest::FileExists;
using enginetest::Picture;
using enginetest::Psnr;
using enginetest::ScratchDir;

// A smooth test picture, top-down R, G, B.
std::vector<uint8_t> smooth_rgb(int w, int h)
{
    // Rows are packed without padding. Blue stays in byte range while x - y lies between -515 and
    // 511; at 320 x 240 it runs from 128 - 59 = 69 to 128 + 79 = 207, so the picture has no
    // wrap-around edge that would cost PSNR.
    std::vector<uint8_t> p(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t *d = &p[(static_cast<size_t>(y) * w + x) * 3];
            d[0] = static_cast<uint8_t>(x * 255 / w);
            d[1] = static_cast<uint8_t>(y * 255 / h);
            d[2] = static_cast<uint8_t>(128 + (x - y) / 4);
        }
    return p;
}

// The same picture as the grabber's frame: bottom-up B, G, R.
std::vector<uint8_t> as_frame(const std::vector<uint8_t> &rgb, int w, int h)
{
    std::vector<uint8_t> f(rgb.size());
    // The frame's rows carry no padding, unlike a DIB's: 37 pixels take 111 bytes, not 112.
    const size_t line = static_cast<size_t>(w) * 3;
    for (int y = 0; y < h; ++y)
        for (size_t x = 0; x < line; x += 3) {
            const uint8_t *s = &rgb[static_cast<size_t>(y) * line + x];
            // Picture row y lands in frame row h - 1 - y, so for h = 240 the top row is stored
            // last.
            uint8_t *d = &f[static_cast<size_t>(h - 1 - y) * line + x];
            d[0] = s[2], d[1] = s[1], d[2] = s[0];
        }
    return f;
}

TEST(SnapshotWriter, FrameRoundTripsThroughLibjpeg)
{
    ScratchDir dir;
    struct Case {
        int width, height, quality;
        double min_psnr;
    };
    // 37 x 19 is no multiple of JPEG's 8 x 8 blocks, so the right and bottom edges go through
    // partly filled blocks. The PSNR floors differ because quality and size change how much the
    // lossy coding costs.
    for (const Case c : {Case{320, 240, 80, 36.0}, Case{320, 240, 100, 42.0}, Case{37, 19, 100, 38.0}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " q" << c.quality);
        const auto rgb = smooth_rgb(c.width, c.height);
        const auto frame = as_frame(rgb, c.width, c.height);
        const std::string path = dir.file("frame.jpg");
        // Starts non-empty so that the check after the call proves a success clears the text.
        std::string error = "stale";
        ASSERT_TRUE(engine::SaveRgbAsJpeg(frame.data(), c.width, c.height, c.quality, path.c_str(), &error));
        EXPECT_EQ(error, "");
        Picture p;
        ASSERT_TRUE(DecodeJpeg(path, &p));
        EXPECT_EQ(p.width, c.width);
        EXPECT_EQ(p.height, c.height);
        EXPECT_EQ(p.components, 3);
        EXPECT_TRUE(p.baseline);
        EXPECT_GT(Psnr(p.pixels, rgb), c.min_psnr);
    }
}

// ---- packed DIBs ----

struct DibCase {
    int bits, width, height;
};

// A colour table entry's colour and the pixel's table index; grey entries in
// blocks of 4 x 4 keep the picture friendly to the JPEG round trip.
uint8_t entry_grey(int bits, unsigned i) { return static_cast<uint8_t>(i * 255 / ((1u << bits) - 1)); }
// The sum of the block coordinates wraps at the table size: with 4 bits, x = 60 and y = 39 give 15
// + 9 = 24, so entry 8.
unsigned index_at(int bits, int x, int y) { return static_cast<unsigned>(x / 4 + y / 4) % (1u << bits); }

// A packed DIB (40-byte header, colour table, padded bottom-up rows in one block) together with
// the picture a correct conversion must yield from it.
struct Dib {
    std::vector<uint8_t> block;
    std::vector<uint8_t> expect;  // top-down R, G, B
};

// Copies in the host's byte order, which matches the DIB's fields on a little-endian machine;
// memcpy leaves no demand on the alignment of the offset.
void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }

Dib make_dib(const DibCase &c)
{
    // Depths up to 8 bits get a full table of 2, 16 or 256 entries; 16, 24 and 32 bits have none,
    // and zero entries also selects the direct-colour branches below.
    const size_t entries = c.bits <= 8 ? size_t{1} << c.bits : 0;
    // Rounds the row up to whole 32-bit words: 61 pixels of 4 bits are 244 bits, (244 + 31) / 32 =
    // 8 words, so 32 bytes.
    const size_t stride = (static_cast<size_t>(c.width) * c.bits + 31) / 32 * 4;
    Dib d;
    // The zero fill matters twice: header fields not set below stay 0, which means BI_RGB and a
    // full colour table, and the 1-bit and 4-bit pixels are ORed into their bytes.
    d.block.assign(40 + entries * 4 + stride * c.height, 0);
    put32(d.block, 0, 40);
    put32(d.block, 4, static_cast<uint32_t>(c.width));
    // A positive height marks the rows as bottom-up, which is how the pixel loop stores them.
    put32(d.block, 8, static_cast<uint32_t>(c.height));
    // Planes and bit count are 16-bit fields; writing the low byte is enough because the high byte
    // is already 0.
    d.block[12] = 1;
    d.block[14] = static_cast<uint8_t>(c.bits);
    put32(d.block, 20, static_cast<uint32_t>(stride * c.height));
    for (size_t i = 0; i < entries; ++i) {
        const uint8_t g = entry_grey(c.bits, static_cast<unsigned>(i));
        // Table entries are stored blue, green, red. Red differs from the other two in its lowest
        // bit, so an exact comparison notices swapped red and blue even though the entries look
        // grey.
        d.block[40 + 4 * i] = g, d.block[41 + 4 * i] = g, d.block[42 + 4 * i] = static_cast<uint8_t>(g ^ 1);
        d.block[43 + 4 * i] = 0x5A;  // ignored
    }
    const auto rgb = smooth_rgb(c.width, c.height);
    d.expect.resize(rgb.size());
    uint8_t *pixels = d.block.data() + 40 + entries * 4;
    for (int y = 0; y < c.height; ++y) {
        uint8_t *row = pixels + static_cast<size_t>(c.height - 1 - y) * stride;  // bottom-up
        for (int x = 0; x < c.width; ++x) {
            uint8_t *e = &d.expect[(static_cast<size_t>(y) * c.width + x) * 3];
            const uint8_t *s = &rgb[(static_cast<size_t>(y) * c.width + x) * 3];
            if (entries != 0) {
                const unsigned i = index_at(c.bits, x, y);
                // The leftmost pixel sits in the highest bits. With 1 bit, x = 10 goes to byte 1,
                // shifted left by 5; with 4 bits, an even x takes the high half of the byte and an
                // odd x the low half.
                if (c.bits == 1)
                    row[x / 8] |= static_cast<uint8_t>(i << (7 - x % 8));
                else if (c.bits == 4)
                    row[x / 2] |= static_cast<uint8_t>(x % 2 == 0 ? i << 4 : i);
                else
                    row[x] = static_cast<uint8_t>(i);
                const uint8_t g = entry_grey(c.bits, i);
                e[0] = static_cast<uint8_t>(g ^ 1), e[1] = g, e[2] = g;
            } else if (c.bits == 16) {
                // Keeps the top five bits of each channel and packs them as 5-5-5 with red
                // highest; the top bit of the pixel stays 0.
                const unsigned r = s[0] >> 3, g = s[1] >> 3, b = s[2] >> 3;
                const auto px = static_cast<uint16_t>(r << 10 | g << 5 | b);
                std::memcpy(row + 2 * x, &px, 2);
                // Mirrors the expansion that Rgb555ExpandsThroughItsTable expects: 2 becomes 24
                // and 30 becomes 248. 31 needs its own case, since 8 * 31 + 8 = 256 would wrap to
                // 0, and 0 must stay black instead of becoming 8.
                auto expand = [](unsigned v) { return static_cast<uint8_t>(v == 0 ? 0 : v == 31 ? 255 : 8 * v + 8); };
                e[0] = expand(r), e[1] = expand(g), e[2] = expand(b);
            } else {
                // Three or four bytes per pixel, stored blue, green, red; nothing is lost here, so
                // the expected colour is the source colour itself.
                const int step = c.bits / 8;
                row[step * x] = s[2], row[step * x + 1] = s[1], row[step * x + 2] = s[0];
                if (step == 4)
                    row[step * x + 3] = 0xC3;  // ignored
                e[0] = s[0], e[1] = s[1], e[2] = s[2];
            }
        }
    }
    return d;
}

// Each TEST_P on this fixture runs once per DibCase in the Depths list, so a new depth added there
// is covered by both the direct conversion and the BMP file path.
class DibDepth : public testing::TestWithParam<DibCase> {};

// Every listed depth, odd widths included (a 24-bit row of 33 pixels is 99
// bytes and padded to 100; a 1-bit row of 100 pixels ends in a byte of 4).
TEST_P(DibDepth, ConvertsExactlyAndRoundTrips)
{
    const DibCase c = GetParam();
    const Dib d = make_dib(c);
    const int line = c.width * 3 + 5;  // longer rows than needed are fine
    // The fill makes a write beyond a row's pixels visible: the five spare bytes of each row start
    // as 0xEE.
    std::vector<uint8_t> out(static_cast<size_t>(line) * c.height, 0xEE);
    std::vector<uint8_t *> rows(c.height);
    // The row pointers run top-down while the block is bottom-up, so the converter has to do the
    // flip for the comparison to hold.
    for (int y = 0; y < c.height; ++y)
        rows[y] = &out[static_cast<size_t>(y) * line];
    std::string error;
    ASSERT_TRUE(engine::ConvertDibRows(d.block.data(), d.block.size(), line, rows.data(), &error)) << error;
    std::vector<uint8_t> got;
    for (int y = 0; y < c.height; ++y) {
        got.insert(got.end(), rows[y], rows[y] + c.width * 3);
        EXPECT_EQ(rows[y][c.width * 3], 0xEE) << "row " << y << " written past its pixels";
    }
    // The conversion alone must be exact, without tolerance; the PSNR bound below applies just to
    // the lossy trip through JPEG.
    EXPECT_EQ(got, d.expect);

    ScratchDir dir;
    const std::string path = dir.file("dib.jpg");
    ASSERT_TRUE(engine::SaveDibAsJpeg(d.block.data(), d.block.size(), 100, path.c_str(), &error)) << error;
    Picture p;
    ASSERT_TRUE(DecodeJpeg(path, &p));
    ASSERT_EQ(p.width, c.width);
    ASSERT_EQ(p.height, c.height);
    EXPECT_GT(Psnr(p.pixels, d.expect), 30.0);
}

// The depth becomes the test's name, such as 16bit. GoogleTest requires these names to be unique,
// so a second case of the same depth needs a different name scheme.
INSTANTIATE_TEST_SUITE_P(Depths, DibDepth,
                         testing::Values(DibCase{1, 100, 40}, DibCase{4, 61, 40}, DibCase{8, 63, 40},
                                         DibCase{16, 65, 40}, DibCase{24, 33, 40}, DibCase{32, 50, 40}),
                         [](const testing::TestParamInfo<DibCase> &i) { return std::to_string(i.param.bits) + "bit"; });

// The DIB as a BMP file: the 14-byte file header in front.
std::string bmp_file(const Dib &d)
{
    std::string f(14, '\0');
    const uint32_t size = static_cast<uint32_t>(14 + d.block.size());
    uint32_t entries = 0;
    // Reads the 16-bit depth into the low half of a zeroed 32-bit variable, which the next line
    // then turns into the number of table entries.
    std::memcpy(&entries, &d.block[14], 2);
    entries = entries <= 8 ? 1u << entries : 0;
    // The pixel offset counts from the start of the file: 14 + 40 + 256 * 4 = 1078 for 8 bits, 54
    // for 24 bits.
    const uint32_t offset = 14 + 40 + entries * 4;
    f[0] = 'B', f[1] = 'M';
    std::memcpy(&f[2], &size, 4);
    std::memcpy(&f[10], &offset, 4);
    return f + std::string(d.block.begin(), d.block.end());
}

// BMP files of every depth through the drawing layer's bitmap to JPEG; the
// BMP stays.
TEST_P(DibDepth, BmpFileRoundTrips)
{
    const DibCase c = GetParam();
    const Dib d = make_dib(c);
    ScratchDir dir;
    const std::string bmp = dir.file("c-bmp.bmp"), jpeg = dir.file("snap.jpg");
    enginetest::WriteFile(bmp, bmp_file(d));
    ASSERT_TRUE(engine::SaveBitmapFileAsJpeg(bmp.c_str(), jpeg.c_str(), true));
    Picture p;
    ASSERT_TRUE(DecodeJpeg(jpeg, &p));
    ASSERT_EQ(p.width, c.width);
    ASSERT_EQ(p.height, c.height);
    EXPECT_GT(Psnr(p.pixels, d.expect), 30.0);
    // Comparing the content byte for byte shows that the BMP was neither deleted nor rewritten.
    EXPECT_EQ(enginetest::ReadFile(bmp), bmp_file(d));
}

// A JPEG that cannot be written fails the call, leaves no JPEG and keeps the
// BMP (the caller deletes the BMP only after a success).
TEST(SnapshotWriter, BmpConversionReportsTheWritersResult)
{
    ScratchDir dir;
    const Dib d = make_dib({24, 64, 48});
    const std::string bmp = dir.file("c-bmp.bmp");
    enginetest::WriteFile(bmp, bmp_file(d));
    // The folder "gone" is not created, so the JPEG cannot even be opened; /dev/full below covers
    // the other case, where opening works and writing fails.
    const std::string missing = dir.file("gone/snap.jpg");
    EXPECT_FALSE(engine::SaveBitmapFileAsJpeg(bmp.c_str(), missing.c_str(), true));
    EXPECT_FALSE(FileExists(missing));
    struct stat st{};
    if (stat("/dev/full", &st) == 0 && S_ISCHR(st.st_mode)) {
        EXPECT_FALSE(engine::SaveBitmapFileAsJpeg(bmp.c_str(), "/dev/full", true));
    }
    EXPECT_EQ(enginetest::ReadFile(bmp), bmp_file(d));
    // Without write only the loading is checked.
    EXPECT_TRUE(engine::SaveBitmapFileAsJpeg(bmp.c_str(), dir.file("not.jpg").c_str(), false));
    EXPECT_FALSE(FileExists(dir.file("not.jpg")));
    EXPECT_FALSE(engine::SaveBitmapFileAsJpeg(dir.file("none.bmp").c_str(), dir.file("x.jpg").c_str(), true));
    // Has the right two-letter signature but only 15 bytes, one more than the file header, so the
    // loader must refuse it for its missing bitmap header.
    enginetest::WriteFile(dir.file("bad.bmp"), "BM not a bitmap");
    EXPECT_FALSE(engine::SaveBitmapFileAsJpeg(dir.file("bad.bmp").c_str(), dir.file("x.jpg").c_str(), true));
    EXPECT_FALSE(FileExists(dir.file("x.jpg")));
}

TEST(SnapshotWriter, DibAndRgbFromBitmaps)
{
    ScratchDir dir;
    const Dib d8 = make_dib({8, 37, 20});
    enginetest::WriteFile(dir.file("8.bmp"), bmp_file(d8));
    // LR_CREATEDIBSECTION keeps the file's 8-bit depth, which the check of block[14] relies on.
    auto section = static_cast<HBITMAP>(
        LoadImage(nullptr, dir.file("8.bmp").c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION));
    ASSERT_NE(section, nullptr);
    // A refused compression gives null and leaves the bitmap usable, since the next call takes the
    // same handle.
    EXPECT_EQ(engine::DibFromBitmap(section, BI_BITFIELDS, nullptr), nullptr);
    HGLOBAL dib = engine::DibFromBitmap(section, BI_RGB, nullptr);
    ASSERT_NE(dib, nullptr);
    const auto *block = static_cast<const uint8_t *>(GlobalLock(dib));
    EXPECT_EQ(block[14], 8);  // its own depth, with the colour table
    // Lines of exactly 37 * 3 bytes, the least the converter accepts, so the output has no gaps
    // and compares with expect as a whole.
    std::vector<uint8_t> out(37 * 3 * 20);
    std::vector<uint8_t *> rows(20);
    for (int y = 0; y < 20; ++y)
        rows[y] = &out[static_cast<size_t>(y) * 37 * 3];
    std::string error;
    EXPECT_TRUE(engine::ConvertDibRows(block, GlobalSize(dib), 37 * 3, rows.data(), &error)) << error;
    EXPECT_EQ(out, d8.expect);
    // The memory block belongs to the caller, who unlocks it before freeing it. DibFromBitmap also
    // leaves the bitmap to the caller, hence the DeleteObject.
    GlobalUnlock(dib);
    GlobalFree(dib);
    DeleteObject(section);

    const Dib d24 = make_dib({24, 33, 7});
    enginetest::WriteFile(dir.file("24.bmp"), bmp_file(d24));
    auto bitmap = static_cast<HBITMAP>(LoadImage(nullptr, dir.file("24.bmp").c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
    ASSERT_NE(bitmap, nullptr);
    std::unique_ptr<uint8_t[]> rgb = engine::BitmapToRgb24(bitmap);
    ASSERT_NE(rgb, nullptr);
    // One running index works for both buffers because the result has no row padding either: 33
    // pixels are 99 bytes, not the DIB's 100.
    for (size_t i = 0; i < d24.expect.size(); i += 3)  // top-down B, G, R
        ASSERT_EQ(std::make_tuple(rgb[i], rgb[i + 1], rgb[i + 2]),
                  std::make_tuple(d24.expect[i + 2], d24.expect[i + 1], d24.expect[i]))
            << "pixel " << i / 3;
    // GetObject returns 0 for a handle that no longer names an object. BitmapToRgb24 thus takes
    // over its argument, and deleting the bitmap here again would be wrong.
    BITMAP gone{};
    EXPECT_EQ(GetObject(bitmap, sizeof gone, &gone), 0);  // the bitmap was deleted
}

TEST(SnapshotWriter, Rgb555ExpandsThroughItsTable)
{
    struct Case {
        uint16_t pixel;
        uint32_t rgb;
    };
    // The values cover both ends of the table and steps between: 0x0421 has 1 in each channel and
    // gives 0x10, while 0x03C0 is green 30 and gives 8 * 30 + 8 = 0xF8.
    for (const Case c : {Case{0x7FFF, 0xFFFFFF}, Case{0x0421, 0x101010}, Case{0x0000, 0}, Case{0x7C00, 0xFF0000},
                         Case{0x0002, 0x000018}, Case{0x03C0, 0x00F800}})
        EXPECT_EQ(engine::Rgb555ToRgb(c.pixel), c.rgb) << std::hex << c.pixel;
}

TEST(SnapshotWriter, RefusesBadInputWithoutTouchingTheDisk)
{
    ScratchDir dir;
    const auto frame = as_frame(smooth_rgb(8, 8), 8, 8);
    const std::string path = dir.file("x.jpg");
    std::string error;
    // One below and one above the accepted quality range.
    for (int quality : {-1, 101}) {
        EXPECT_FALSE(engine::SaveRgbAsJpeg(frame.data(), 8, 8, quality, path.c_str(), &error));
        EXPECT_EQ(error, "Invalid input data");
    }
    EXPECT_FALSE(engine::SaveRgbAsJpeg(frame.data(), 8, 8, 80, "", &error));
    EXPECT_EQ(error, "Invalid input data");
    EXPECT_FALSE(engine::SaveRgbAsJpeg(nullptr, 8, 8, 80, path.c_str(), &error));
    EXPECT_FALSE(engine::SaveRgbAsJpeg(frame.data(), 0, 8, 80, path.c_str(), &error));
    // The other arguments are valid here, so a null error pointer is itself a reason to refuse.
    EXPECT_FALSE(engine::SaveRgbAsJpeg(frame.data(), 8, 8, 80, path.c_str(), nullptr));
    EXPECT_FALSE(FileExists(path));

    // Well-formed arguments with a path that cannot be opened give a different message, which
    // names the path.
    const std::string missing = dir.file("no/such/folder/x.jpg");
    EXPECT_FALSE(engine::SaveRgbAsJpeg(frame.data(), 8, 8, 80, missing.c_str(), &error));
    EXPECT_EQ(error, "Cannot open " + missing);

    Dib d = make_dib({24, 8, 8});
    // Only the depth field changes, so the refusal and its message come from the bit count and not
    // from the block's size.
    d.block[14] = 2;
    std::vector<uint8_t> row(64);
    // The eight rows may share one buffer because the conversions here are expected to fail; 64
    // bytes exceed the 24 needed, so the line length is not what gets refused at first.
    uint8_t *rows[8];
    for (auto &r : rows)
        r = row.data();
    EXPECT_FALSE(engine::ConvertDibRows(d.block.data(), d.block.size(), 64, rows, &error));
    EXPECT_EQ(error, "Invalid bitmap bit count");
    EXPECT_FALSE(engine::SaveDibAsJpeg(d.block.data(), d.block.size(), 80, path.c_str(), &error));
    EXPECT_EQ(error, "Invalid bitmap bit count");
    EXPECT_FALSE(FileExists(path));

    d = make_dib({24, 8, 8});
    EXPECT_FALSE(engine::ConvertDibRows(d.block.data(), d.block.size(), 0, rows, &error));
    EXPECT_EQ(error, "Invalid input data");
    // 23 bytes is one short of the 8 * 3 a row needs.
    EXPECT_FALSE(engine::ConvertDibRows(d.block.data(), d.block.size(), 8 * 3 - 1, rows, &error));
    EXPECT_EQ(error, "Invalid input data");
    // A block shorter than its rows is not read past its end.
    EXPECT_FALSE(engine::SaveDibAsJpeg(d.block.data(), d.block.size() - 1, 80, path.c_str(), &error));
    EXPECT_EQ(error, "Invalid input data");
    EXPECT_FALSE(engine::SaveDibAsJpeg(nullptr, 0, 80, path.c_str(), &error));
    EXPECT_EQ(error, "Invalid input data");
    EXPECT_FALSE(FileExists(path));
}

// The message sink is a plain function pointer without a context argument, so the captured
// messages live in a static list that outlasts a single test; a user of it clears the list first.
struct Shown {
    static std::vector<std::string> &log()
    {
        static std::vector<std::string> l;
        return l;
    }
    static void sink(const char *caption, const char *text) { log().push_back(std::string(caption) + ": " + text); }
};

// A device that is full, and a file that cannot grow: the write fails with
// the library's reason, shows it in the "JPEG Error" box and leaves no partial
// file (the device itself is left alone).
TEST(SnapshotWriter, FailedWritesLeaveNoPartialFile)
{
    engine::SetJpegMessageSink(&Shown::sink);
    Shown::log().clear();
    const auto frame = as_frame(smooth_rgb(320, 240), 320, 240);
    std::string error;
    struct stat st{};
    if (stat("/dev/full", &st) == 0 && S_ISCHR(st.st_mode)) {
        EXPECT_FALSE(engine::SaveRgbAsJpeg(frame.data(), 320, 240, 80, "/dev/full", &error));
        EXPECT_NE(error, "");
        // Asks for the status afresh, because removing the failed output must not extend to a
        // device node.
        ASSERT_EQ(stat("/dev/full", &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }

    ScratchDir dir;
    const std::string path = dir.file("big.jpg");
    // Declared outside the block so that the checks, and the later write that must succeed, run
    // after the limit object has gone out of scope.
    bool ok;
    {
        orvtest::FileSizeLimit files;
        // 2000 bytes is far too little for 320 x 240 at quality 100, so the file can be opened but
        // the write fails part-way, leaving something to clean up.
        ASSERT_TRUE(files.set(2000));
        ok = engine::SaveRgbAsJpeg(frame.data(), 320, 240, 100, path.c_str(), &error);
    }
    EXPECT_FALSE(ok);
    EXPECT_NE(error, "");
    EXPECT_FALSE(FileExists(path));
    // Must stop the test when it fails, since back() on an empty list is undefined.
    ASSERT_FALSE(Shown::log().empty());
    // rfind with start position 0 can match only at the beginning, which makes this a prefix test.
    EXPECT_EQ(Shown::log().back().rfind("JPEG Error: ", 0), 0u) << Shown::log().back();
    engine::SetJpegMessageSink(nullptr);

    // The same write with room to spare succeeds.
    EXPECT_TRUE(engine::SaveRgbAsJpeg(frame.data(), 320, 240, 100, path.c_str(), &error)) << error;
}

// The error manager keeps the library's formatting and warning filter.
TEST(SnapshotWriter, ErrorManagerFormatsTheLibrarysMessages)
{
    jpeg_error_mgr m;
    // Garbage instead of zeros, so the checks for 0 and null below prove that the initialiser sets
    // these fields itself.
    std::memset(&m, 0xCC, sizeof m);
    // Returns its argument, as jpeg_std_error does, so the call can be assigned straight to an err
    // field.
    ASSERT_EQ(engine::InitJpegErrorManager(&m), &m);
    EXPECT_EQ(m.trace_level, 0);
    EXPECT_EQ(m.num_warnings, 0);
    EXPECT_EQ(m.msg_code, 0);
    EXPECT_EQ(m.addon_message_table, nullptr);
    EXPECT_GT(m.last_jpeg_message, 0);
    jpeg_compress_struct info;
    // No jpeg_create_compress is needed: the library's formatter works from the err member alone,
    // reading the message code and table through it.
    info.err = &m;
    m.msg_code = JERR_FILE_WRITE;
    // The formatter gets no buffer size; JMSG_LENGTH_MAX is the length libjpeg expects the caller
    // to provide.
    char text[JMSG_LENGTH_MAX];
    m.format_message(reinterpret_cast<j_common_ptr>(&info), text);
    EXPECT_STREQ(text, "Output file write error --- out of disk space?");
}

}  // namespace
