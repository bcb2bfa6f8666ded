// What a finished recording holds.
#pragma once

#include <string>

namespace engine {

// True when the file at the path is a recording that got no video frame: an
// empty file, or an AVI file whose movie list holds no video chunk ("NNdb",
// "NNdc"). A file that is not an AVI, or that cannot be read, gives false:
// nothing is said about what is not understood.
bool RecordingWithoutFrames(const std::string &path);

}  // namespace engine
