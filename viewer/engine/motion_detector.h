// The motion and signal-loss detector of the viewer: per channel it keeps the
// last grey frame, marks pixels whose grey value changed by at least a
// threshold over two consecutive frame pairs, cleans the marks with a 3x3
// erosion and a 3x3 edge filter, counts them against an area threshold and
// asks that more than a third of the changed regions (one box per cell of an
// 8x8 grid) be larger than a minimum extent.
//
// Frames are RGB24 (B, G, R), width x height x 3 bytes in the order Init was
// given; masks and grey frames keep the frame's row order.
#pragma once

#include <cstdint>

namespace engine {

// A changed region of one grid cell: rows and columns in memory order.
struct MotionBox {
    uint32_t first_row, last_row, min_column, max_column;
};

class CMotionDetector {
public:
    static constexpr int kChannels = 4;
    static constexpr int kMaxBoxes = 64;

    CMotionDetector() = default;
    ~CMotionDetector();
    CMotionDetector(const CMotionDetector &) = delete;
    CMotionDetector &operator=(const CMotionDetector &) = delete;

    bool Init(int width, int height);
    void Free();
    // channel -1: every channel; a level outside 1..5 counts as 3.
    void SetSensitivity(int8_t channel, int8_t level);
    bool Detect(const uint8_t *frame, int8_t channel);

    static void Erode3x3(const uint8_t *source, uint8_t *destination, int width, int height);
    static void Filter3x3(const uint8_t *source, uint8_t *destination, int width, int height);
    void FindBoxes(const uint8_t *mask, int width, int height);

    // What the last full pass found.
    int LastBoxIndex() const { return last_box_; }
    const MotionBox *Boxes() const { return boxes_; }
    uint32_t LastCount(int channel) const { return channel >= 0 && channel < kChannels ? slots_[channel].last_count : 0; }
    uint8_t DifferenceThreshold(int channel) const { return slots_[channel].difference; }
    uint32_t AreaThreshold(int channel) const { return slots_[channel].area; }
    uint32_t BoxExtent() const { return box_extent_; }

private:
    struct Slot {
        uint8_t *grey_a = nullptr;  // the newest grey frame after a completed call
        uint8_t *grey_b = nullptr;  // receives the next grey frame
        bool primed = false;
        uint8_t difference = 0;
        uint32_t area = 0;
        uint32_t last_count = 0;
    };

    void Grey(const uint8_t *frame, uint8_t *grey) const;
    void MarkChanges(const Slot &slot, bool keep);

    Slot slots_[kChannels];
    MotionBox *boxes_ = nullptr;  // 4096 bytes; the first kMaxBoxes are used
    int last_box_ = -1;
    bool second_pass_ = false;
    uint8_t *mask_ = nullptr;
    uint32_t box_extent_ = 0;
    int width_ = 0, height_ = 0;
};

// Work buffers of the moving-object tracking option: allocated, never read.
class CTrackBuffers {
public:
    CTrackBuffers() = default;
    ~CTrackBuffers();
    CTrackBuffers(const CTrackBuffers &) = delete;
    CTrackBuffers &operator=(const CTrackBuffers &) = delete;

    bool Init(int width, int height);
    void Free();
    bool Allocated() const { return table_ != nullptr; }

private:
    uint8_t *table_ = nullptr;
    uint8_t *image_ = nullptr;
    uint8_t *further_ = nullptr;  // never allocated
    int32_t minus_one_ = 0, one_ = 0;
    int width_ = 0, height_ = 0;
    uint8_t *images_[6] = {};
};

}  // namespace engine
