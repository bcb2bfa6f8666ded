// The requests whose buffers carry caller memory or handles, and where: one
// rule per field. The program side ships the ranges and handles the rules
// name with each request to the device host; the host itself needs no
// knowledge of the requests. The records come from the headers of the layers
// and drivers that define them.
#include <cstddef>
#include <cstring>

#include "kernel/hostwire.h"
#include "ks/ks.h"
#include "orvmini/custom_control.h"
#include "orvsti.h"

namespace orvwire {

namespace {

constexpr uint32_t kStreamHeader = sizeof(KSSTREAM_HEADER32);
constexpr uint32_t kSmallArea = 64 * 1024;  // custom-control areas: I2C data, caption bytes, identity

constexpr FieldRule custom_area(uint32_t offset)
{
    return {IOCTL_KS_PROPERTY, &PROPSETID_VIDCAP_CUSTOMCONTROL, kInInput, CUSTOMCONTROL_BLOCK_SIZE, offset,
            FieldRule::BufferHandle, kToMappingEnd, kSmallArea, kRangeSend | kRangeReturn, kNoLimit};
}

constexpr FieldRule event_field(uint32_t code, uint32_t offset)
{
    return {code, nullptr, kInInput, sizeof(STILL_EVENT_HANDLES), offset, FieldRule::EventHandle, 0, 0, 0, kNoLimit};
}

}  // namespace

const std::vector<FieldRule> &all_rules()
{
    static const std::vector<FieldRule> rules = {
        // a stream read: the frame buffer comes back, as far as DataUsed says
        {IOCTL_KS_READ_STREAM, nullptr, kInOutput, kStreamHeader, offsetof(KSSTREAM_HEADER32, Data),
         FieldRule::BufferHandle, offsetof(KSSTREAM_HEADER32, FrameExtent), static_cast<uint32_t>(kMaxBuffer),
         kRangeReturn, offsetof(KSSTREAM_HEADER32, DataUsed)},
        // a stream write: DataUsed bytes go to the driver
        {IOCTL_KS_WRITE_STREAM, nullptr, kInOutput, kStreamHeader, offsetof(KSSTREAM_HEADER32, Data),
         FieldRule::BufferHandle, offsetof(KSSTREAM_HEADER32, DataUsed), static_cast<uint32_t>(kMaxBuffer),
         kRangeSend, kNoLimit},
        // the custom-control block's I2C data, caption buffer and identity area
        custom_area(offsetof(CustomControlBlock, ulI2CData)),
        custom_area(offsetof(CustomControlBlock, ulCCData)),
        custom_area(offsetof(CustomControlBlock, ulBoardInfo)),
        // the still-image filter's event registrations
        event_field(IOCTL_STILL_SET_SERVICE_EVENTS, offsetof(STILL_EVENT_HANDLES, ButtonEvent)),
        event_field(IOCTL_STILL_SET_SERVICE_EVENTS, offsetof(STILL_EVENT_HANDLES, SnapshotEvent)),
        event_field(IOCTL_STILL_SET_TWAIN_EVENTS, offsetof(STILL_EVENT_HANDLES, ButtonEvent)),
        event_field(IOCTL_STILL_SET_TWAIN_EVENTS, offsetof(STILL_EVENT_HANDLES, SnapshotEvent)),
    };
    return rules;
}

std::vector<const FieldRule *> rules_for(uint32_t code, const void *input, size_t input_size, size_t output_size)
{
    std::vector<const FieldRule *> out;
    for (const FieldRule &r : all_rules()) {
        if (r.code != code)
            continue;
        if ((r.buffer == kInInput ? input_size : output_size) < r.min_size)
            continue;
        if (r.property_set != nullptr &&
            (input == nullptr || input_size < sizeof(GUID) || std::memcmp(input, r.property_set, sizeof(GUID)) != 0))
            continue;
        out.push_back(&r);
    }
    return out;
}

}  // namespace orvwire
