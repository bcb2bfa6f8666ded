#include "engine/recording_file.h"

#include <cstdint>
#include <cstring>
#include <fstream>

namespace engine {
namespace {

struct Chunk {
    char id[4];
    uint32_t size = 0;  // of the data, without the 8-byte head
};

// The chunk head at `at` (false past the end of the file).
bool ReadChunk(std::ifstream &in, uint64_t at, uint64_t file_size, Chunk *chunk)
{
    unsigned char head[8];
    if (at + 8 > file_size || !in.seekg(static_cast<std::streamoff>(at)) ||
        !in.read(reinterpret_cast<char *>(head), sizeof head))
        return false;
    std::memcpy(chunk->id, head, 4);
    chunk->size = static_cast<uint32_t>(head[4]) | static_cast<uint32_t>(head[5]) << 8 |
                  static_cast<uint32_t>(head[6]) << 16 | static_cast<uint32_t>(head[7]) << 24;
    return true;
}

bool ReadFourCc(std::ifstream &in, uint64_t at, uint64_t file_size, char *fourcc)
{
    return at + 4 <= file_size && in.seekg(static_cast<std::streamoff>(at)) && in.read(fourcc, 4);
}

bool IsVideoChunk(const char *id)
{
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return digit(id[0]) && digit(id[1]) && id[2] == 'd' && (id[3] == 'b' || id[3] == 'c');
}

// The next chunk after one at `at` (chunks are padded to an even size).
uint64_t After(uint64_t at, const Chunk &chunk) { return at + 8 + chunk.size + (chunk.size & 1); }

// Whether the chunks from `at` to `end` hold a video chunk, looking into
// the lists among them ("rec " groups).
bool HoldsVideo(std::ifstream &in, uint64_t at, uint64_t end, uint64_t file_size, int depth)
{
    Chunk chunk;
    while (at < end && ReadChunk(in, at, file_size, &chunk)) {
        if (IsVideoChunk(chunk.id))
            return true;
        if (std::memcmp(chunk.id, "LIST", 4) == 0 && depth < 4 &&
            HoldsVideo(in, at + 12, After(at, chunk), file_size, depth + 1))
            return true;
        at = After(at, chunk);
    }
    return false;
}

}  // namespace

bool RecordingWithoutFrames(const std::string &path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return false;
    const auto size = static_cast<uint64_t>(in.tellg());
    if (size == 0)
        return true;
    Chunk riff;
    char form[4];
    if (!ReadChunk(in, 0, size, &riff) || std::memcmp(riff.id, "RIFF", 4) != 0 || !ReadFourCc(in, 8, size, form) ||
        std::memcmp(form, "AVI ", 4) != 0)
        return false;
    /* The chunks from the movie list to the end of the file, whatever the
     * list's size says: a file whose sizes were never written back (its
     * recording cut short) holds its frames all the same. */
    Chunk chunk;
    for (uint64_t at = 12; ReadChunk(in, at, size, &chunk); at = After(at, chunk)) {
        char type[4];
        if (std::memcmp(chunk.id, "LIST", 4) == 0 && ReadFourCc(in, at + 8, size, type) && std::memcmp(type, "movi", 4) == 0)
            return !HoldsVideo(in, at + 12, size, size, 0);
    }
    return true;  /* an AVI without a movie list has no frame */
}

}  // namespace engine
