// What the decoder chip models beside the default decoder's share: the scene
// at their video inputs and the input their registers select. A model
// reports lock while a signal reaches the selected input, and the signal's
// line count while locked.
#pragma once

#include <memory>

#include "sim/decoder_scene.h"
#include "sim/i2c.h"
#include "sim/vbi.h"

namespace sim {

class DecoderChip : public I2cChip {
public:
    DecoderChip(uint8_t address, unsigned subaddress_bytes);

    void set_scene(const DecoderScene &scene);
    // The scene from a source at each status read (follow_cameras), as the
    // TI5150 model can; an empty source goes back to the scene set.
    void follow(DecoderSceneSource source);
    DecoderScene scene() const;
    // The input the chip's registers select, -1 for none.
    virtual int selected_input() const = 0;
    // What the chip puts into the vertical blanking interval when the bridge
    // asks for VBI: nothing unless the model has a slicer.
    virtual VbiConfig vbi_output() const { return {}; }
    // A signal reaches the selected input.
    bool locked() const;
    // Locked to a 525-line (60 Hz) signal.
    bool locked525() const;
    // Locked to a 625-line (50 Hz) signal.
    bool locked625() const;

protected:
    // The input a mode nibble selects on the decoders of types 1 to 3: 0
    // composite (input 0), 9 S-video (input 1), 2 the tuner (input 2), -1
    // for the others.
    static int input_of_mode(unsigned mode);
    // Their sync status byte: 0x01 ready for capture and bit 5 while locked
    // (to a 525-line signal for bit 5), bit 6 while not locked.
    uint8_t sync_status() const;

private:
    DecoderScene scene_;
    DecoderSceneSource source_;
};

// A new chip model of the driver's decoder type ("Decoder Type"): the TI5150
// for 5, the model of its chip for 1-4 and 7-13; NULL for type 0 (no chip)
// and unknown types. Not yet on a bus.
std::shared_ptr<I2cChip> make_decoder_model(unsigned type);

// The model of a board's decoder of that type, its status following the
// cameras of `scenes` (follow_cameras); NULL as make_decoder_model.
std::shared_ptr<I2cChip> make_board_decoder(unsigned type, const Scenes &scenes);

}  // namespace sim
