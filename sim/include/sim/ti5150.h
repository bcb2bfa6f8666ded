// The default decoder chip, a TI5150 at I2C address 0xB8: its register file
// with the identity (0x80 = 0x51, 0x81 = 0x50), the ROM version (0x82, 0x83),
// the status registers following the scene, and the ROM patch port.
//
// Status register 1 (0x88): bits 1, 2 and 3 (horizontal, vertical and colour
// lock) while a signal reaches the selected input (register 0x00, bits 0-1),
// bit 5 while that signal has 625 lines. Registers 0x84/0x85 give the lines
// per frame of a locked signal (0 without lock).
//
// ROM patch: with 0x21 = 0x51 and 0x22 = 0x50 (unlocked) every byte written
// to 0x7E is collected; writing 0x7F then runs what was collected, and a
// patch of exactly kPatchSize bytes makes the ROM version read 3.B0.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/decoder_scene.h"
#include "sim/i2c.h"

namespace sim {

class Ti5150 : public I2cChip {
public:
    static constexpr uint8_t kAddress = 0xB8;
    static constexpr size_t kPatchSize = 6123;

    // The ROM version the chip reports until patched (3.21 needs the patch).
    explicit Ti5150(uint8_t rom_major = 3, uint8_t rom_minor = 0x21);

    void set_scene(const DecoderScene &scene);
    // The scene from a source at each status read (follow_cameras); an empty
    // source goes back to the scene set.
    void follow(DecoderSceneSource source);
    DecoderScene scene() const;
    // The input register 0x00 selects.
    unsigned selected_input() const;
    bool locked() const;

    // The last patch run through 0x7F, and how many were run.
    std::vector<uint8_t> loaded_patch() const;
    unsigned patch_runs() const;

protected:
    void write_register(uint16_t sub, uint8_t value) override;
    uint8_t read_register(uint16_t sub) override;

private:
    bool locked_locked(const DecoderScene &scene) const;
    bool unlocked_for_patch() const;

    DecoderScene scene_;
    DecoderSceneSource source_;
    std::vector<uint8_t> collecting_;
    std::vector<uint8_t> loaded_;
    unsigned runs_ = 0;
};

}  // namespace sim
