/*
 * Turns JPEG files into plain pixels and gives tests small file helpers. DecodeJpeg opens the
 * file, lets decode run libjpeg over it, then reads the same file again as bytes to set the
 * baseline flag. Psnr compares two pixel buffers, and ScratchDir owns a folder for the files in
 * between.
 */
#include "jpeg_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <jpeglib.h>

namespace enginetest {
namespace {

struct DecodeError {
    jpeg_error_mgr manager;
    std::jmp_buf back;
};

// The cast back to DecodeError works because manager is its first member. libjpeg's default
// handler would end the process.
[[noreturn]] void decode_exit(j_common_ptr info) { std::longjmp(reinterpret_cast<DecodeError *>(info->err)->back, 1); }

bool decode(std::FILE *file, Picture *p)
{
    jpeg_decompress_struct info;
    DecodeError e;
    info.err = jpeg_std_error(&e.manager);
    e.manager.error_exit = decode_exit;
    // Must be set before the first libjpeg call that can fail; an error lands here with a nonzero
    // value.
    if (setjmp(e.back) != 0) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    p->width = static_cast<int>(info.output_width);
    p->height = static_cast<int>(info.output_height);
    // Counts the file's own components, so a grey JPEG gives 1 although pixels holds three bytes
    // per pixel.
    p->components = info.num_components;
    p->pixels.resize(static_cast<size_t>(p->width) * p->height * 3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = p->pixels.data() + static_cast<size_t>(info.output_scanline) * p->width * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

}  // namespace

bool DecodeJpeg(const std::string &path, Picture *picture)
{
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    const bool ok = decode(file, picture);
    std::fclose(file);
    // A baseline frame header (SOF0), and no other frame header.
    const std::string bytes = ReadFile(path);
    picture->baseline = bytes.find("\xFF\xC0") != std::string::npos && bytes.find("\xFF\xC2") == std::string::npos;
    return ok;
}

double Psnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    if (a.size() != b.size() || a.empty())
        return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    const double mse = sum / double(a.size());
    // Identical images would divide by zero, so they score 99. A difference of 1 in every byte
    // gives about 48.1 dB.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

ScratchDir::ScratchDir()
{
    // mkdtemp replaces the X's in place, hence the writable string.
    std::string t = (std::filesystem::temp_directory_path() / "orv-engine-XXXXXX").string();
    if (mkdtemp(t.data()) == nullptr)
        std::abort();
    path_ = t;
}

ScratchDir::~ScratchDir()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

bool FileExists(const std::string &path)
{
    // lstat does not follow links, so a dangling link counts as existing.
    struct stat st{};
    return lstat(path.c_str(), &st) == 0;
}

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace enginetest
