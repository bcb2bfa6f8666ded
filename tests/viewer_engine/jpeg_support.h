// Decoding what the writers wrote, and comparing pictures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace enginetest {

struct Picture {
    int width = 0, height = 0, components = 0;
    bool baseline = false;          // a baseline (SOF0) frame
    std::vector<uint8_t> pixels;    // top-down R, G, B
};

// Decodes a JPEG file; false when it does not decode.
bool DecodeJpeg(const std::string &path, Picture *picture);

// Peak signal-to-noise ratio in dB of two equal-sized byte images.
double Psnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b);

// A scratch folder for the test, removed with everything in it at the end.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

bool FileExists(const std::string &path);
std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::string &bytes);

}  // namespace enginetest
