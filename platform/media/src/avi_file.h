// AVI files whose writing stopped part-way (the disk full, a write refused):
// finished after the stop so that their header, their index and their
// frames agree.
#pragma once

#include <string>
#include <vector>

namespace media {

// The key-frame marks of each stream's buffers in the order the multiplexer
// took them (stream n: the n-th input it was given). A chunk without a mark
// counts as a key frame.
using KeyFrames = std::vector<std::vector<bool>>;

// Finishes an AVI file of one RIFF list that was cut short: the movie list
// ends after its last whole chunk, the index of the chunks kept follows it,
// and the header's sizes and lengths (the RIFF and movie lists, the total
// frames, each stream's length) count those chunks. Where the index does not
// fit (the volume full, a file-size limit), the last chunks are dropped until
// it does. False, with the reason, when the file is not such an AVI (it is
// left as it is) or could not be finished.
bool finish_cut_avi(const std::string &path, const KeyFrames &keys, std::string *why);

}  // namespace media
