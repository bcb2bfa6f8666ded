/*
 * Models a video decoder whose lock and line-count registers follow a scene, either stored or
 * fetched from a source, and which accepts a patch over I2C. Patch bytes written to 0x7E gather in
 * collecting_ while 0x21 and 0x22 hold the unlock values, and a write to 0x7F moves them to
 * loaded_ and counts a run.
 */
#include "sim/ti5150.h"

#include <utility>

namespace sim {

namespace {
constexpr size_t kPatchLimit = 0x10000;
}

Ti5150::Ti5150(uint8_t rom_major, uint8_t rom_minor) : I2cChip(kAddress, 1, true)
{
    set_identity(0x80, 0x51);
    set_identity(0x81, 0x50);
    for (uint16_t r = 0x82; r <= 0x8F; ++r)
        set_read_only(r);
    // set_reg bypasses the read-only flags just set, so the ROM bytes still get in.
    set_reg(0x82, rom_major);
    set_reg(0x83, rom_minor);
    // Reset values of the registers the driver reads back or changes.
    set_reg(0x01, 0x15);
    set_reg(0x03, 0x01);
    set_reg(0x04, 0xDC);
    set_reg(0x09, 0x80);
    set_reg(0x0A, 0x80);
    set_reg(0x0C, 0x80);
    set_reg(0x0D, 0x47);
}

void Ti5150::set_scene(const DecoderScene &scene)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    scene_ = scene;
}

void Ti5150::follow(DecoderSceneSource source)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    source_ = std::move(source);
}

DecoderScene Ti5150::scene() const
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return source_ ? source_() : scene_;
}

unsigned Ti5150::selected_input() const { return reg(0x00) & 0x03u; }

bool Ti5150::locked() const
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return locked_locked(scene());
}

bool Ti5150::locked_locked(const DecoderScene &scene) const
{
    return scene.reaches(static_cast<int>(reg(0x00) & 0x03u));
}

bool Ti5150::unlocked_for_patch() const { return reg(0x21) == 0x51 && reg(0x22) == 0x50; }

std::vector<uint8_t> Ti5150::loaded_patch() const
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return loaded_;
}

unsigned Ti5150::patch_runs() const
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return runs_;
}

void Ti5150::write_register(uint16_t sub, uint8_t value)
{
    if (sub == 0x7E && unlocked_for_patch()) {
        // Bytes past the limit are dropped, yet the bus write still succeeds.
        if (collecting_.size() < kPatchLimit)
            collecting_.push_back(value);
        return;
    }
    I2cChip::write_register(sub, value);
    // The value written does not matter; with nothing collected, no run is counted.
    if (sub == 0x7F && !collecting_.empty()) {
        loaded_ = collecting_;
        collecting_.clear();
        ++runs_;
        if (loaded_.size() == kPatchSize)
            set_reg(0x83, 0xB0);
    }
}

uint8_t Ti5150::read_register(uint16_t sub)
{
    // One scene is fetched and used for the whole read, so lock and line count agree.
    const DecoderScene current = scene();
    const bool lock = locked_locked(current);
    switch (sub) {
    case 0x84:  // lines per frame, high byte
        return lock ? 0x02 : 0x00;
    case 0x85:
        // With the high byte 0x02 this makes 0x0271 = 625 or 0x020D = 525 lines.
        return lock ? (current.lines625 ? 0x71 : 0x0D) : 0x00;
    case 0x88: {
        uint8_t v = 0;
        if (lock) {
            v |= 0x0E;
            if (current.lines625)
                v |= 0x20;
        }
        return v;
    }
    default:
        return I2cChip::read_register(sub);
    }
}

}  // namespace sim
