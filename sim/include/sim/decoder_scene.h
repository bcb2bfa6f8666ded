// What a decoder chip model sees at its video inputs: whether a source sends
// video, its line standard and the input it is connected to (or every
// input). The chip models report lock and line count from it; a test sets
// it, or lets the model follow the field generator's cameras
// (follow_cameras).
#pragma once

#include <functional>

namespace sim {

struct DecoderScene {
    bool signal = true;     // a source sends video
    bool lines625 = false;  // a 625-line (50 Hz) signal, else 525 lines (60 Hz)
    unsigned input = 0;     // the decoder input the source is connected to
    bool every_input = false;  // the source reaches every input instead (the board's camera switch)

    // The chip locks on the source with `selected` chosen (-1: none).
    bool reaches(int selected) const
    {
        return signal && selected >= 0 && (every_input || static_cast<unsigned>(selected) == input);
    }
};

// ---- the cameras as a decoder sees them ----
class Scenes;
// Where a chip model that follows the cameras takes its scene from, at each
// status read.
using DecoderSceneSource = std::function<DecoderScene()>;
// The board's camera switch: the camera it selects is the picture the field
// generator draws whatever the decoder's input, so the decoder sees that
// camera on every input it can choose (a signal when one is present and
// locked; its line count), and nothing while the inputs are unpowered.
// Safe to call from a chip model's register hooks.
DecoderSceneSource follow_cameras(const Scenes &scenes);

}  // namespace sim
