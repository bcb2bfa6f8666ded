// What a decoder chip model sees at its video inputs: whether a source sends
// video, its line standard and the input it is connected to. The chip models
// report lock and line count from it; a test (or the field generator's scene)
// sets it.
#pragma once

namespace sim {

struct DecoderScene {
    bool signal = true;     // a source sends video
    bool lines625 = false;  // a 625-line (50 Hz) signal, else 525 lines (60 Hz)
    unsigned input = 0;     // the decoder input the source is connected to
};

}  // namespace sim
