// The simulated bridge's video stream: interlaced fields sent in isochronous
// packets as the bridge sends them.
//
// A field is an 8-byte field header followed by its payload; the first packet
// of a field carries the header and as much payload as fits, every further
// packet a 4-byte data header and payload. The header bytes:
//
//   field header  [0] 0x80 | 0x40 frame start (first field of a frame) | 0x01 second field | 0x02 VBI first
//                 [1] frame number, low byte   [2..3] lines   [4..5] bytes per line   (little-endian)
//                 [6] camera input (0-3, 0x0F none) | 0x80 signal present   [7] payload kind (PayloadKind)
//   data header   [0] packet number in the field, 7 bits (bit 7 clear)   [1] frame number, low byte
//                 [2] field (0 first, 1 second)   [3] 0
//
// The payload is packed 4:2:2 (UYVY, or YUYV for the older bridge), lines of
// `bytes_per_line` (field_size). With VBI on, raw VBI lines come first in
// each field, or sliced VBI records take the place of its first line. The
// bus carries 16-bit words: a field of records with an odd byte count ends
// in one fill byte.
//
// The field generator is the bridge's side: it looks at the capture enable
// (register 0x100 bit 7), the capture window (0x110-0x117) and the VBI
// enable (0x103 bit 0) at each field, draws the selected camera input's
// scene (black while it sends no signal the decoder can lock on, as the
// decoder models report it), and is paced by the packets the host asks for
// (one per USB (micro)frame).
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "sim/bridge.h"
#include "sim/capture_window.h"
#include "sim/scene.h"
#include "sim/vbi.h"

namespace sim {

// The field size follows the one rule of sim/capture_window.h (field_size).

// ---- packet headers ----
namespace packet {
constexpr uint32_t kFieldHeaderSize = 8;
constexpr uint32_t kDataHeaderSize = 4;
constexpr uint8_t kFieldStart = 0x80;
constexpr uint8_t kFrameStart = 0x40;
constexpr uint8_t kSecondField = 0x01;
constexpr uint8_t kVbiFirst = 0x02;
constexpr uint8_t kNoInput = 0x0F;
constexpr uint8_t kSignal = 0x80;
}  // namespace packet

enum class PayloadKind : uint8_t { Picture = 0, RawVbi = 1, SlicedVbi = 2 };
enum class ByteOrder { UYVY, YUYV };

// ---- the identification pattern ----
// Macro-pixel m (samples 2m, 2m+1) of frame line L = 2 * field_line + parity
// of frame f carries: Y0 = L & 0xFF; Y1 = (L >> 8) | parity << 2 | (f & 31) << 3;
// U = m & 0xFF; V = 0x40 | m >> 8. Chroma depends on the column alone, so a
// motion-adaptive deinterlacer sees no motion and weaves the fields intact.
struct MacroPixel {
    uint8_t y0, u, y1, v;
};
struct IdentCode {
    unsigned frame_line;  // line in the frame (field line * 2 + parity)
    unsigned parity;      // 0 first field, 1 second
    unsigned column;      // macro-pixel
    unsigned frame;       // frame number & 31
};
inline MacroPixel ident_macro_pixel(unsigned frame, unsigned parity, unsigned field_line, unsigned column)
{
    const unsigned line = 2 * field_line + (parity & 1);
    return MacroPixel{static_cast<uint8_t>(line & 0xFF), static_cast<uint8_t>(column & 0xFF),
                      static_cast<uint8_t>(((line >> 8) & 3) | ((parity & 1) << 2) | ((frame & 31) << 3)),
                      static_cast<uint8_t>(0x40 | ((column >> 8) & 0x3F))};
}
// Reads the code back from four bytes in the given order.
IdentCode decode_ident(const uint8_t *bytes, ByteOrder order);
// Stores a macro-pixel in the given order.
inline void put_macro_pixel(uint8_t *out, const MacroPixel &p, ByteOrder order)
{
    const bool uyvy = order == ByteOrder::UYVY;
    out[0] = uyvy ? p.u : p.y0;
    out[1] = uyvy ? p.y0 : p.u;
    out[2] = uyvy ? p.v : p.y1;
    out[3] = uyvy ? p.y1 : p.v;
}

// ---- VBI ----
// The decoder chip on the bridge's bus reports what it delivers
// (DecoderChip::vbi_output); a test may set it directly (set_vbi).
// Which service a VBI line carries: closed caption on line 21 of 525-line
// signals, teletext on lines 7 to 22 of 625-line signals, nothing elsewhere.
enum class VbiService { None, Caption, Teletext };
VbiService vbi_service(unsigned lines, unsigned line);
constexpr uint32_t kSlicedRecordSize = 51;
// A sliced record: 0x80 0x4B, the line, the field; 43 payload bytes (a
// caption pair, or a teletext row of 42 bytes); the data type (4 caption,
// 2 + count teletext, 0 nothing); 3 bytes 0.
std::array<uint8_t, kSlicedRecordSize> sliced_record(unsigned line, unsigned field, VbiService service,
                                                     const uint8_t *data, unsigned count);
// Reads a caption pair back from a raw VBI line the generator drew.
bool decode_caption_line(const uint8_t *line, uint32_t bytes_per_line, ByteOrder order, uint8_t *first,
                         uint8_t *second);

// ---- what one field holds ----
struct FieldRequest {
    FieldSize geometry;
    unsigned frame;   // video frame number
    unsigned parity;  // 0 first field, 1 second
    int input;        // camera input, -1 none
    Scene scene;      // of that input
    ByteOrder order = ByteOrder::UYVY;
    VbiConfig vbi;    // Off unless the bridge asked for VBI and the decoder delivers it
};
// The payload (without header) of one field. Pure: the same request gives the
// same bytes, so a test can compute what the device sent.
std::vector<uint8_t> field_payload(const FieldRequest &request);
// The same bytes appended to *out.
void append_field_payload(const FieldRequest &request, std::vector<uint8_t> *out);

class Scenes;

class FieldGenerator {
public:
    enum class Timing {
        VideoRate,  // fields at 59.94 (525 lines) or 50 (625 lines) per second of bus time, idle packets between
        BusRate,    // fields back to back, as fast as the packets carry them
    };
    struct Stats {
        uint64_t packets;         // packets asked for
        uint64_t data_packets;    // packets that carried bytes
        uint64_t fields;          // fields sent (begun)
        uint64_t frames;          // frames sent (first fields begun)
        uint64_t overflowed;      // fields cut short: the bus did not carry them in time
        unsigned frame;           // video frame number of the last field begun
    };

    FieldGenerator(Bridge &bridge, Scenes &scenes, bool high_speed);

    // One packet of at most `max_length` bytes (one (micro)frame of the bus).
    // Sets *length and *status (a USBD status).
    void next_packet(uint32_t max_length, uint8_t *data, uint32_t *length, int32_t *status);

    void set_timing(Timing timing);
    void set_byte_order(ByteOrder order);
    // The field header travels alone in its packet (else payload follows it).
    void set_header_alone(bool alone);
    // What goes into the blanking interval instead of what the decoder chip
    // reports (Off: the chip's again).
    void set_vbi(const VbiConfig &config);
    Stats stats() const;
    void reset();  // back to video frame 0, nothing in flight, faults kept

    // ---- faults ----
    // The n-th data packet from now (1 = the next) carries the USBD status.
    void fail_packet(unsigned n, int32_t usbd_status);
    // The n-th data packet from now loses its last byte (odd length).
    void odd_length_packet(unsigned n);
    // The next `frames` frames lack `bytes` at the end of their second field.
    void short_frame(uint32_t bytes, unsigned frames = 1);
    // The next `frames` frames carry `bytes` more at the end of their second field.
    void long_frame(uint32_t bytes, unsigned frames = 1);
    // The first field of the next `frames` frames comes without the frame-start bit.
    void drop_frame_start_bit(unsigned frames = 1);
    // The next `fields` field headers are cut to `length` (< 8) bytes and sent
    // alone; the payload follows in data packets.
    void short_field_header(uint32_t length, unsigned fields = 1);
    void clear_faults();

private:
    void begin_field();
    uint64_t field_start(uint64_t field) const;

    Bridge &bridge_;
    Scenes &scenes_;
    uint32_t packet_rate_;  // packets per second of bus time
    mutable std::mutex lock_;
    Timing timing_ = Timing::VideoRate;
    ByteOrder order_ = ByteOrder::UYVY;
    bool header_alone_ = false;
    VbiConfig vbi_{};

    // bus and video time
    uint64_t tick_ = 0;         // packets asked for
    uint64_t next_start_ = 0;   // tick at which the next field begins (VideoRate)
    uint64_t epoch_start_ = 0;  // tick of field 0 of the timing in force
    uint64_t epoch_field_ = 0;  // fields begun since
    unsigned lines_ = 525;      // standard of the field timing in force
    unsigned video_frame_ = 0;  // frames begun, sent or not
    bool sending_ = false;      // the frame in progress is sent (capture was on at its first field)
    std::vector<uint8_t> field_;  // the field in flight: header then payload
    size_t sent_ = 0;
    uint32_t header_length_ = packet::kFieldHeaderSize;
    bool header_cut_ = false;
    unsigned packet_number_ = 0;
    unsigned frame_ = 0;
    unsigned parity_ = 1;
    uint64_t data_packets_ = 0;
    Stats stats_{};

    // faults
    uint64_t fail_at_ = 0;
    int32_t fail_status_ = 0;
    uint64_t odd_at_ = 0;
    uint32_t short_bytes_ = 0;
    unsigned short_frames_ = 0;
    uint32_t long_bytes_ = 0;
    unsigned long_frames_ = 0;
    unsigned no_start_frames_ = 0;
    uint32_t short_header_ = 0;
    unsigned short_header_fields_ = 0;
};

}  // namespace sim
