/*
 * Holds the picture, signal state, caption and teletext of the simulated camera inputs, and works
 * out which input is selected. Setters and getters copy values under lock_ and ignore or default
 * an input past kInputs. selected_status asks selected_input first and then status, which take
 * lock_ separately, since the mutex is not recursive.
 */
#include "sim/scene.h"

#include <string>

#include "sim/bridge.h"

namespace sim {

namespace {

// The text for input 0 has 17 characters, so its ninth pair is filled up with a space (0x20).
std::vector<std::pair<uint8_t, uint8_t>> caption_of(unsigned input)
{
    const std::string text = "CAMERA " + std::to_string(input + 1) + " CAPTION ";
    std::vector<std::pair<uint8_t, uint8_t>> pairs;
    for (size_t i = 0; i < text.size(); i += 2) {
        uint8_t a = static_cast<uint8_t>(text[i]);
        uint8_t b = i + 1 < text.size() ? static_cast<uint8_t>(text[i + 1]) : 0x20;
        pairs.emplace_back(odd_parity(a), odd_parity(b));
    }
    return pairs;
}

std::vector<std::array<uint8_t, 42>> teletext_of(unsigned input)
{
    std::vector<std::array<uint8_t, 42>> rows;
    for (unsigned r = 0; r < 4; ++r) {
        std::string text = "CAMERA " + std::to_string(input + 1) + " TELETEXT ROW " + std::to_string(r);
        // Pads with spaces to the fixed row length, so the loop below can index 42 characters.
        text.resize(42, ' ');
        std::array<uint8_t, 42> row{};
        for (size_t i = 0; i < 42; ++i)
            row[i] = odd_parity(static_cast<uint8_t>(text[i]));
        rows.push_back(row);
    }
    return rows;
}

}  // namespace

// Bit 7 clear means no selection. Bits 3 and 4 count downwards: 0x80 gives input 3, 0x88 gives 2
// and 0x98 gives 0.
int selected_input_from_gpio(uint8_t gpio0)
{
    if (!(gpio0 & 0x80))
        return -1;
    return 3 - ((gpio0 >> 3) & 3);
}

// Bit 7 is set when the low seven bits hold an even number of ones: 0x41 has two and becomes 0xC1,
// 0x43 has three and stays.
uint8_t odd_parity(uint8_t v)
{
    v &= 0x7F;
    unsigned ones = 0;
    for (unsigned b = 0; b < 7; ++b)
        ones += (v >> b) & 1;
    return static_cast<uint8_t>((ones & 1) ? v : v | 0x80);
}

Scenes::Scenes(Bridge &bridge) : bridge_(bridge)
{
    for (unsigned i = 0; i < kInputs; ++i) {
        scenes_[i].object_speed = 3 + static_cast<int>(i) * 2;
        scenes_[i].caption = caption_of(i);
        scenes_[i].teletext = teletext_of(i);
    }
}

Scene Scenes::scene(unsigned input) const
{
    std::lock_guard<std::mutex> hold(lock_);
    return input < kInputs ? scenes_[input] : Scene{};
}

void Scenes::set_scene(unsigned input, const Scene &scene)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (input < kInputs)
        scenes_[input] = scene;
}

void Scenes::set_signal(unsigned input, bool present)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (input < kInputs)
        scenes_[input].signal = present;
}

void Scenes::set_locked(unsigned input, bool locked)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (input < kInputs)
        scenes_[input].locked = locked;
}

void Scenes::set_lines(unsigned input, unsigned lines)
{
    std::lock_guard<std::mutex> hold(lock_);
    // Other line counts are ignored, leaving the old standard in place.
    if (input < kInputs && (lines == 525 || lines == 625))
        scenes_[input].lines = lines;
}

void Scenes::set_content(unsigned input, Content content)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (input < kInputs)
        scenes_[input].content = content;
}

void Scenes::set_all_content(Content content)
{
    std::lock_guard<std::mutex> hold(lock_);
    for (Scene &s : scenes_)
        s.content = content;
}

void Scenes::set_all_lines(unsigned lines)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (lines == 525 || lines == 625)
        for (Scene &s : scenes_)
            s.lines = lines;
}

int Scenes::selected_input() const
{
    std::function<int()> selector;
    {
        // Copied out so that the selector runs without lock_ and may call back into Scenes.
        std::lock_guard<std::mutex> hold(lock_);
        selector = selector_;
    }
    if (selector)
        return selector();
    // Without the bridge's lock: decoder chip models ask from their hooks.
    return selected_input_from_gpio(bridge_.gpio_snapshot(reg::kGpioValue0));
}

void Scenes::set_input_selector(std::function<int()> selector)
{
    std::lock_guard<std::mutex> hold(lock_);
    selector_ = std::move(selector);
}

SignalStatus Scenes::status(unsigned input) const
{
    std::lock_guard<std::mutex> hold(lock_);
    if (input >= kInputs)
        return SignalStatus{false, false, 525};
    const Scene &s = scenes_[input];
    // A lock without a signal is reported as unlocked, whatever the scene says.
    return SignalStatus{s.signal, s.signal && s.locked, s.lines};
}

SignalStatus Scenes::selected_status() const
{
    int input = selected_input();
    // Negative is tested before the cast below, which would turn -1 into a huge input number.
    if (input < 0 || input >= static_cast<int>(kInputs))
        return SignalStatus{false, false, 525};
    return status(static_cast<unsigned>(input));
}

}  // namespace sim
