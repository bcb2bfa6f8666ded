// What the simulated device's four camera inputs see: a picture per input
// with a moving object, whether a signal is present and locked, its line
// standard, and the closed-caption and teletext data it carries. The field
// generator draws from the input the board selects; decoder chip models read
// the same input's status through Scenes::selected_status().
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace sim {

class Bridge;

enum class Content {
    Picture,  // the input's own picture with its moving object
    Ident,    // the identification pattern (field_generator.h): every sample names its place
    Black,
};

struct Scene {
    bool signal = true;     // a camera is connected and sends
    bool locked = true;     // the decoder can lock on it (when there is a signal); else the fields are black
    unsigned lines = 525;   // 525 or 625
    Content content = Content::Picture;
    bool moving_object = true;
    int object_speed = 4;   // samples per frame
    // Closed-caption byte pairs (with their parity bits), one pair per frame
    // in turn; empty: no caption.
    std::vector<std::pair<uint8_t, uint8_t>> caption;
    // Teletext rows of 42 bytes, one per VBI line in turn; empty: none.
    std::vector<std::array<uint8_t, 42>> teletext;
};

// What a decoder sees on its input.
struct SignalStatus {
    bool present;
    bool locked;
    unsigned lines;  // 525 or 625 (of the last signal when none is present)
};

// The camera input the board's GPIO selects: register 0 bit 7 powers the
// inputs (low: none, -1); bits 3-4 choose input 3 - code, so code 3 is input 0
// and code 0 input 3. Pins not driven read high (pull-ups): input 0, powered.
int selected_input_from_gpio(uint8_t gpio0_levels);

// Odd parity in bit 7, as caption and teletext bytes carry it.
uint8_t odd_parity(uint8_t seven_bits);

class Scenes {
public:
    static constexpr unsigned kInputs = 4;

    explicit Scenes(Bridge &bridge);

    Scene scene(unsigned input) const;
    void set_scene(unsigned input, const Scene &scene);
    void set_signal(unsigned input, bool present);
    void set_locked(unsigned input, bool locked);
    void set_lines(unsigned input, unsigned lines);
    void set_content(unsigned input, Content content);
    // Every input at once.
    void set_all_content(Content content);
    void set_all_lines(unsigned lines);

    // The input the board selects now (-1: none, the inputs are unpowered).
    // By default the GPIO rule above; a board or decoder model may take over.
    int selected_input() const;
    void set_input_selector(std::function<int()> selector);

    SignalStatus status(unsigned input) const;
    // The status of the selected input; no input: no signal.
    SignalStatus selected_status() const;

private:
    Bridge &bridge_;
    mutable std::mutex lock_;
    std::array<Scene, kInputs> scenes_;
    std::function<int()> selector_;
};

}  // namespace sim
