/*
 * Holds the scene a decoder model sees, derives its sync status from that, and creates the model
 * for a decoder type. A status read asks the derived class for the selected input and checks it
 * against the scene, which comes from the followed source if one is set and otherwise from the
 * stored value.
 */
#include "sim/decoder_chip.h"

#include "sim/decoder12.h"
#include "sim/decoder3.h"
#include "sim/decoder7.h"
#include "sim/orv7781.h"
#include "sim/qx4410.h"
#include "sim/ti5150.h"

namespace sim {

DecoderChip::DecoderChip(uint8_t address, unsigned subaddress_bytes) : I2cChip(address, subaddress_bytes, true) {}

void DecoderChip::set_scene(const DecoderScene &scene)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    scene_ = scene;
}

void DecoderChip::follow(DecoderSceneSource source)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    source_ = std::move(source);
}

DecoderScene DecoderChip::scene() const
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // The source runs with lock_ held, and while one is set the scene given to set_scene is not
    // used.
    return source_ ? source_() : scene_;
}

bool DecoderChip::locked() const
{
    // The mutex has to be recursive, because scene() takes it again on the same thread.
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return scene().reaches(selected_input());
}

int DecoderChip::input_of_mode(unsigned mode)
{
    switch (mode) {
    case 0x0:
        return 0;
    case 0x9:
        return 1;
    case 0x2:
        return 2;
    default:
        return -1;
    }
}

uint8_t DecoderChip::sync_status() const
{
    // The result is 0x21 when locked to 525 lines, 0x01 when locked to 625, and 0x40 when not
    // locked.
    uint8_t v = 0;
    if (locked())
        v |= 0x01;
    else
        v |= 0x40;
    if (locked525())
        v |= 0x20;
    return v;
}

bool DecoderChip::locked525() const { return locked() && !scene().lines625; }

bool DecoderChip::locked625() const { return locked() && scene().lines625; }

std::shared_ptr<I2cChip> make_decoder_model(unsigned type)
{
    switch (type) {
    case 1:
        return std::make_shared<Decoder12>(Decoder12::kType1Address);
    case 2:
        return std::make_shared<Decoder12>(Decoder12::kType2Address);
    case 3:
        return std::make_shared<Decoder3>();
    case 4:
        return std::make_shared<Orv7781>();
    case 5:
        return std::make_shared<Ti5150>();
    case 7:
    case 8:
    case 9:
    case 10:
        return std::make_shared<Decoder7>(type);
    case 11:
    case 13:
        return std::make_shared<Qx4410>();
    default:
        return nullptr;
    }
}

std::shared_ptr<I2cChip> make_board_decoder(unsigned type, const Scenes &scenes)
{
    std::shared_ptr<I2cChip> chip = make_decoder_model(type);
    // For an unknown type the chip is null, both casts yield null, and the caller gets null back.
    if (auto *ti = dynamic_cast<Ti5150 *>(chip.get()))
        ti->follow(follow_cameras(scenes));
    else if (auto *model = dynamic_cast<DecoderChip *>(chip.get()))
        model->follow(follow_cameras(scenes));
    return chip;
}

}  // namespace sim
