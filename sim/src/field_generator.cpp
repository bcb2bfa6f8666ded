/*
 * Produces the stream of video packets that a capture bridge would send, from synthetic camera
 * scenes. Each call of next_packet is one tick: it may start a new field, which builds the field
 * header and the whole payload (VBI first, then picture) in field_, and then it hands out the next
 * piece of that buffer. The position in sent_ ties the two steps together. The setters and fault
 * requests share lock_ with next_packet, and the faults take effect in later fields or packets.
 * The decode functions read back what the generator has drawn.
 */
#include "sim/field_generator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sim {

namespace {

constexpr int32_t kUsbdSuccess = 0;
constexpr uint8_t kBlackY = 16, kBlackC = 128;
constexpr uint16_t kVbiControl = 0x0103;

struct Yuv {
    uint8_t y, u, v;
};

// Whether the field shows its camera's picture (and VBI data): a camera is
// selected and sends a signal the decoder can lock on, as the decoder models
// report it (follow_cameras); else the field is black.
bool shows_camera(const FieldRequest &r) { return r.input >= 0 && r.scene.signal && r.scene.locked; }

// Background of each camera input at sample x, frame line y of a W x H frame.
Yuv background(int input, unsigned x, unsigned y, unsigned w, unsigned h)
{
    switch (input) {
    case 0: {
        static const Yuv bars[8] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
                                    {84, 184, 198},  {65, 100, 212}, {35, 212, 114}, {16, 128, 128}};
        // At w = 720 a bar is 90 samples wide, so x = 90 starts bar 1. The limits keep the index
        // inside the table and avoid a division by zero.
        return bars[std::min(7u, x * 8 / std::max(1u, w))];
    }
    case 1:
        return Yuv{static_cast<uint8_t>(16 + 219 * x / std::max(1u, w - 1)), 150, 120};
    case 2:
        // The XOR of the two block numbers flips at every 32 samples and every 32 frame lines,
        // which makes a checkerboard.
        return Yuv{static_cast<uint8_t>((((x / 32) ^ (y / 32)) & 1) ? 190 : 60), 110, 160};
    case 3:
        return Yuv{static_cast<uint8_t>(16 + 219 * y / std::max(1u, h - 1)), 90, 90};
    default:
        return Yuv{kBlackY, kBlackC, kBlackC};
    }
}

Yuv object_colour(int input)
{
    static const Yuv colours[4] = {{235, 128, 128}, {210, 16, 146}, {81, 90, 240}, {41, 240, 110}};
    return colours[input & 3];
}

// The sample at x, frame line y of frame f of the input's picture.
Yuv picture_sample(const Scene &s, int input, unsigned f, unsigned x, unsigned y, unsigned w, unsigned h)
{
    if (s.moving_object) {
        long size = std::max<long>(8, static_cast<long>(h) / 6);
        // The path is one object longer than the line, so the object slides in from beyond one
        // edge and out past the other. With w = 720, h = 576, speed 8 and frame 100, size is 96,
        // span is 816 and ox is 800 - 96 = 704, leaving 16 samples visible.
        long span = static_cast<long>(w) + size;
        long ox = (static_cast<long>(f) * s.object_speed) % span;
        // The remainder takes the sign of the dividend, so a negative speed needs moving back into
        // 0 to span - 1.
        if (ox < 0)
            ox += span;
        ox -= size;
        // Each input has its own height in the frame, so pictures of different inputs differ by
        // more than colour.
        long oy = static_cast<long>(h) / 3 + input * static_cast<long>(h) / 10;
        if (oy + size > static_cast<long>(h))
            oy = std::max<long>(0, static_cast<long>(h) - size);
        long lx = static_cast<long>(x), ly = static_cast<long>(y);
        if (lx >= ox && lx < ox + size && ly >= oy && ly < oy + size)
            return object_colour(input);
    }
    return background(input, x, y, w, h);
}

void put(uint8_t *out, uint8_t y0, uint8_t u, uint8_t y1, uint8_t v, ByteOrder order)
{
    put_macro_pixel(out, MacroPixel{y0, u, y1, v}, order);
}

// One picture line into its bytes_per_line bytes at p.
void picture_line(uint8_t *p, const FieldRequest &r, unsigned field_line, unsigned frame_lines)
{
    uint32_t bpl = r.geometry.bytes_per_line;
    unsigned w = bpl / 2, columns = bpl / 4;
    unsigned frame_line = 2 * field_line + r.parity;
    bool signal = shows_camera(r);
    Content content = signal ? r.scene.content : Content::Black;
    switch (content) {
    case Content::Ident:
        for (unsigned m = 0; m < columns; ++m, p += 4)
            put_macro_pixel(p, ident_macro_pixel(r.frame, r.parity, field_line, m), r.order);
        break;
    case Content::Black:
        for (unsigned m = 0; m < columns; ++m, p += 4)
            put(p, kBlackY, kBlackC, kBlackY, kBlackC, r.order);
        break;
    case Content::Picture:
        for (unsigned m = 0; m < columns; ++m, p += 4) {
            // Two samples share one colour pair, which is taken from the first; the second gives
            // only its luma.
            Yuv a = picture_sample(r.scene, r.input, r.frame, 2 * m, frame_line, w, frame_lines);
            Yuv b = picture_sample(r.scene, r.input, r.frame, 2 * m + 1, frame_line, w, frame_lines);
            put(p, a.y, a.u, b.y, a.v, r.order);
        }
        break;
    }
}

// ---- raw VBI waveforms ----
constexpr uint8_t kCaptionHigh = 126, kTeletextHigh = 160;

double caption_bit_samples(unsigned w) { return 13.5e6 / 503496.0 * w / 720.0; }
double teletext_bit_samples(unsigned w) { return 13.5e6 / 6.9375e6 * w / 720.0; }
unsigned waveform_start(unsigned w) { return w * 10 / 720; }

void raw_vbi_line(std::vector<uint8_t> &out, const FieldRequest &r, unsigned line)
{
    uint32_t bpl = r.geometry.bytes_per_line;
    unsigned w = bpl / 2;
    // Starting from black means that a line with no service, and the samples outside the waveform,
    // need no further drawing.
    std::vector<uint8_t> luma(w, kBlackY);
    bool signal = shows_camera(r);
    VbiService service = signal ? vbi_service(r.scene.lines, line) : VbiService::None;
    unsigned x0 = waveform_start(w);
    if (service == VbiService::Caption && !r.scene.caption.empty()) {
        // Consecutive fields take consecutive pairs: frame 3 with parity 1 takes pair 7, modulo
        // the number of pairs.
        auto pair = r.scene.caption[(2 * r.frame + r.parity) % r.scene.caption.size()];
        uint16_t bits = static_cast<uint16_t>(pair.first | (pair.second << 8));
        double spb = caption_bit_samples(w);
        for (unsigned x = x0; x < w; ++x) {
            double t = (x - x0) / spb;
            unsigned b = static_cast<unsigned>(t);
            // The waveform is 7 run-in bits, two zeros, a one, and then 16 data bits with the
            // lowest first. At w = 720 these 26 bits take about 697 samples from sample 10, so
            // they fit on the line.
            double level;
            if (b < 7)
                level = 0.5 - 0.5 * std::cos(2 * M_PI * t);  // clock run-in, one cycle a bit
            else if (b < 9)
                level = 0;
            else if (b == 9)
                level = 1;
            else if (b < 26)
                level = (bits >> (b - 10)) & 1;
            else
                break;
            luma[x] = static_cast<uint8_t>(kBlackY + std::lround(level * (kCaptionHigh - kBlackY)));
        }
    } else if (service == VbiService::Teletext && !r.scene.teletext.empty()) {
        // The row depends on line and parity but not on the frame, so a given line repeats its row
        // in each frame of the same scene.
        const auto &row = r.scene.teletext[(line + r.parity) % r.scene.teletext.size()];
        std::array<uint8_t, 45> bytes{};
        bytes[0] = 0x55;  // clock run-in
        bytes[1] = 0x55;
        bytes[2] = 0x27;  // framing code
        // Three of the 45 bytes are already used, so a row must not exceed 42 bytes.
        std::copy(row.begin(), row.end(), bytes.begin() + 3);
        double spb = teletext_bit_samples(w);
        for (unsigned x = x0; x < w; ++x) {
            unsigned b = static_cast<unsigned>((x - x0) / spb);
            // At w = 720 the 360 bits end after about 700 samples; on any width the rest of the
            // line stays black.
            if (b >= bytes.size() * 8)
                break;
            // Bytes go out lowest bit first, so 0x55 starts with a one and then alternates.
            bool one = (bytes[b / 8] >> (b % 8)) & 1;
            luma[x] = one ? kTeletextHigh : kBlackY;
        }
    }
    size_t at = out.size();
    out.resize(at + bpl);
    // The pointer is taken after the resize, which may move the buffer.
    uint8_t *p = out.data() + at;
    for (unsigned m = 0; m < bpl / 4; ++m, p += 4)
        put(p, luma[2 * m], kBlackC, luma[2 * m + 1], kBlackC, r.order);
}

}  // namespace


IdentCode decode_ident(const uint8_t *b, ByteOrder order)
{
    uint8_t y0, u, y1, v;
    if (order == ByteOrder::UYVY) {
        u = b[0];
        y0 = b[1];
        v = b[2];
        y1 = b[3];
    } else {
        y0 = b[0];
        u = b[1];
        y1 = b[2];
        v = b[3];
    }
    IdentCode c;
    c.frame_line = y0 | ((y1 & 3u) << 8);
    c.parity = (y1 >> 2) & 1;
    c.frame = y1 >> 3;
    c.column = u | ((v & 0x3Fu) << 8);
    return c;
}

VbiService vbi_service(unsigned lines, unsigned line)
{
    // Any line count other than 525 is handled as the 625-line standard.
    if (lines == 525)
        return line == 21 ? VbiService::Caption : VbiService::None;
    return line >= 7 && line <= 22 ? VbiService::Teletext : VbiService::None;
}

std::array<uint8_t, kSlicedRecordSize> sliced_record(unsigned line, unsigned field, VbiService service,
                                                     const uint8_t *data, unsigned count)
{
    std::array<uint8_t, kSlicedRecordSize> r{};
    r[0] = 0x80;
    r[1] = 0x4B;
    r[2] = static_cast<uint8_t>(line);
    r[3] = static_cast<uint8_t>(field);
    // The limit keeps the data in bytes 4 to 45, clear of byte 47, which is written below.
    count = std::min(count, 42u);
    if (data != nullptr && service != VbiService::None)
        std::memcpy(r.data() + 4, data, count);
    // This uses the limited count: 42 teletext bytes give 44, a caption gives 4 whatever the
    // count, and no service gives 0.
    r[47] = service == VbiService::Caption ? 4 : service == VbiService::Teletext ? static_cast<uint8_t>(2 + count) : 0;
    return r;
}

bool decode_caption_line(const uint8_t *line, uint32_t bpl, ByteOrder order, uint8_t *first, uint8_t *second)
{
    unsigned w = bpl / 2;
    // On failure, here or at the start bits, the two outputs are left untouched.
    if (w < 64)
        return false;
    auto luma = [&](unsigned x) { return order == ByteOrder::UYVY ? line[2 * x + 1] : line[2 * x]; };
    double spb = caption_bit_samples(w);
    unsigned x0 = waveform_start(w);
    // Halfway between the black and high levels: (16 + 126) / 2 = 71.
    uint8_t threshold = (kBlackY + kCaptionHigh) / 2;
    auto bit = [&](unsigned b) {
        // Each bit is read at its middle, away from the edges. At w = 720 bit 9 is sampled at 10 +
        // 254 = 264; a position past the line end reads as zero.
        unsigned x = x0 + static_cast<unsigned>((b + 0.5) * spb);
        return x < w && luma(x) > threshold;
    };
    // Only the two zeros and the one before the data are checked, not the run-in, so a black line
    // is rejected for lack of the one.
    if (bit(7) || bit(8) || !bit(9))
        return false;
    uint16_t bits = 0;
    for (unsigned b = 0; b < 16; ++b)
        bits = static_cast<uint16_t>(bits | (bit(10 + b) ? 1u << b : 0u));
    *first = static_cast<uint8_t>(bits & 0xFF);
    *second = static_cast<uint8_t>(bits >> 8);
    return true;
}

std::vector<uint8_t> field_payload(const FieldRequest &r)
{
    std::vector<uint8_t> out;
    append_field_payload(r, &out);
    return out;
}

void append_field_payload(const FieldRequest &r, std::vector<uint8_t> *to)
{
    std::vector<uint8_t> &out = *to;
    const FieldSize &g = r.geometry;
    // Without a valid size nothing is appended, and the field consists of its header alone.
    if (g.bytes_per_line == 0 || g.lines == 0)
        return;
    const size_t start = out.size();
    out.reserve(start + static_cast<size_t>(g.bytes_per_line) * g.lines + 1024);
    unsigned picture = g.lines;
    bool signal = shows_camera(r);
    if (r.vbi.mode == VbiConfig::Mode::Raw && r.vbi.last_line >= r.vbi.first_line) {
        // Raw lines count against the field's own lines, so the payload keeps its size: 288 lines
        // with 16 raw ones leave 272 of picture. A range longer than the field is cut to fit.
        unsigned n = std::min(r.vbi.last_line - r.vbi.first_line + 1, g.lines);
        for (unsigned i = 0; i < n; ++i)
            raw_vbi_line(out, r, r.vbi.first_line + i);
        picture -= n;
    } else if (r.vbi.mode == VbiConfig::Mode::Sliced && r.vbi.last_line >= r.vbi.first_line) {
        // Every line in the range gets a record, even one without data, so the number of records
        // depends only on the configuration and not on the signal.
        for (unsigned line = r.vbi.first_line; line <= r.vbi.last_line; ++line) {
            VbiService service = signal ? vbi_service(r.scene.lines, line) : VbiService::None;
            std::array<uint8_t, kSlicedRecordSize> rec{};
            if (service == VbiService::Caption && !r.scene.caption.empty()) {
                auto pair = r.scene.caption[(2 * r.frame + r.parity) % r.scene.caption.size()];
                uint8_t bytes[2] = {pair.first, pair.second};
                rec = sliced_record(line, r.parity, service, bytes, 2);
            } else if (service == VbiService::Teletext && !r.scene.teletext.empty()) {
                const auto &row = r.scene.teletext[(line + r.parity) % r.scene.teletext.size()];
                rec = sliced_record(line, r.parity, service, row.data(), 42);
            } else {
                rec = sliced_record(line, r.parity, VbiService::None, nullptr, 0);
            }
            out.insert(out.end(), rec.begin(), rec.end());
        }
        // A value of 0 leaves the height from the capture window in force, and a larger value than
        // that has no effect.
        if (r.vbi.picture_lines != 0)
            picture = std::min(picture, r.vbi.picture_lines);
        // At least one line is left at this point, since both g.lines and a used picture_lines are
        // nonzero, so the subtraction cannot wrap.
        picture -= 1;  // the records take the place of the field's first line
    }
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(picture) * g.bytes_per_line);
    for (unsigned i = 0; i < picture; ++i)
        picture_line(out.data() + at + static_cast<size_t>(i) * g.bytes_per_line, r, i, 2 * picture);
    // Only the bytes added here are counted, because the buffer may already hold a header of odd
    // length.
    if ((out.size() - start) % 2 != 0)
        out.push_back(0);  // the bus carries whole words
}

// ---- the generator ----

FieldGenerator::FieldGenerator(Bridge &bridge, Scenes &scenes, bool high_speed)
    : bridge_(bridge), scenes_(scenes), packet_rate_(high_speed ? 8000 : 1000)
{
}

// Returns the tick at which field k after the epoch is due. Working from the epoch keeps rounding
// errors from adding up. At 8000 packets a second, 625-line fields are 160 ticks apart; for 525
// lines the time is rounded up, giving 134 and 267 for fields 1 and 2 and exactly 2002 for field
// 15.
uint64_t FieldGenerator::field_start(uint64_t k) const
{
    if (lines_ == 625)
        return epoch_start_ + k * packet_rate_ / 50;
    return epoch_start_ + (k * packet_rate_ * 1001 + 59999) / 60000;
}

// Must be called with lock_ held. It advances the field and frame state even when capture is off,
// and fills field_ only when the field is to be sent.
void FieldGenerator::begin_field()
{
    parity_ ^= 1;
    bool first = parity_ == 0;
    if (sent_ < field_.size())
        stats_.overflowed++;  // the bus did not carry the last one in time
    field_.clear();
    sent_ = 0;
    packet_number_ = 0;
    int input = scenes_.selected_input();
    Scene scene = input >= 0 ? scenes_.scene(static_cast<unsigned>(input)) : Scene{};
    if (first) {
        // The number advances before the capture check, so frames that pass unsent leave a gap in
        // the numbers.
        frame_ = video_frame_++;
        // With no input selected the last standard stays in force, so the field timing carries on
        // unchanged.
        unsigned lines = input >= 0 ? scene.lines : lines_;
        if (lines != lines_) {
            lines_ = lines;  // the field timing follows the signal's standard
            epoch_start_ = tick_;
            epoch_field_ = 0;
        }
    }
    stats_.frame = frame_;
    bool capture = bridge_.capture_enabled();
    // Sending can begin only with a first field. If capture is enabled between the two fields of a
    // frame, output waits for the next frame, whereas disabling it stops output at once.
    if (first)
        sending_ = capture;
    if (!capture)
        sending_ = false;
    if (!sending_)
        return;
    stats_.fields++;
    if (first)
        stats_.frames++;

    FieldRequest r;
    r.geometry = field_size(bridge_);
    r.frame = frame_;
    r.parity = parity_;
    r.input = input;
    r.scene = scene;
    r.order = order_;
    // Bit 0 of the control register gates all VBI output; a configuration given to set_vbi then
    // takes precedence over the decoder's registers.
    if (bridge_.reg(kVbiControl) & 1)
        r.vbi = vbi_.mode != VbiConfig::Mode::Off ? vbi_ : bridge_.decoder_vbi();

    uint8_t flags = packet::kFieldStart;
    if (first) {
        if (no_start_frames_ > 0)
            no_start_frames_--;
        else
            flags |= packet::kFrameStart;
    } else {
        flags |= packet::kSecondField;
    }
    if (r.vbi.mode != VbiConfig::Mode::Off)
        flags |= packet::kVbiFirst;
    // Sizes are stored low byte first: 288 lines become 0x20, 0x01. The signal bit needs only a
    // present signal, so it can be set while an unlocked picture is sent as black.
    uint8_t header[packet::kFieldHeaderSize] = {
        flags,
        static_cast<uint8_t>(frame_ & 0xFF),
        static_cast<uint8_t>(r.geometry.lines & 0xFF),
        static_cast<uint8_t>(r.geometry.lines >> 8),
        static_cast<uint8_t>(r.geometry.bytes_per_line & 0xFF),
        static_cast<uint8_t>(r.geometry.bytes_per_line >> 8),
        static_cast<uint8_t>((input >= 0 ? static_cast<unsigned>(input) : packet::kNoInput) |
                             (input >= 0 && scene.signal ? packet::kSignal : 0)),
        static_cast<uint8_t>(r.vbi.mode == VbiConfig::Mode::Raw      ? PayloadKind::RawVbi
                             : r.vbi.mode == VbiConfig::Mode::Sliced ? PayloadKind::SlicedVbi
                                                                     : PayloadKind::Picture),
    };
    header_length_ = packet::kFieldHeaderSize;
    header_cut_ = false;
    // A shortened header travels in a packet of its own, so payload bytes do not fill the place of
    // the missing ones.
    if (short_header_fields_ > 0) {
        header_length_ = short_header_;
        header_cut_ = true;
        short_header_fields_--;
    }
    // The header and the payload into the one buffer every field reuses.
    field_.assign(header, header + header_length_);
    append_field_payload(r, &field_);
    // Only second fields are shortened, so a frame loses bytes at its end and counts once. The cut
    // is limited to the payload and leaves the header whole.
    if (!first && short_frames_ > 0) {
        const size_t payload = field_.size() - header_length_;
        field_.resize(field_.size() - std::min<size_t>(short_bytes_, payload));
        short_frames_--;
    }
    // The extra bytes also go on the second field, and they come after any shortening.
    if (!first && long_frames_ > 0) {
        for (uint32_t i = 0; i < long_bytes_; ++i)
            field_.push_back(i % 2 ? kBlackY : kBlackC);
        long_frames_--;
    }
}

// Fills one packet. A length of 0 with a success status is a normal empty packet, as sent while
// waiting for the next field; data must have room for max_length bytes.
void FieldGenerator::next_packet(uint32_t max_length, uint8_t *data, uint32_t *length, int32_t *status)
{
    std::lock_guard<std::mutex> hold(lock_);
    *length = 0;
    *status = kUsbdSuccess;
    stats_.packets++;
    uint64_t tick = tick_;
    // At video rate a field starts on schedule even if the last one is unfinished, which is then
    // lost. Otherwise the next field starts as soon as the buffer is used up, with no idle packets
    // between.
    if (timing_ == Timing::VideoRate) {
        if (tick >= next_start_) {
            begin_field();
            // This comes after begin_field, which may restart the epoch at field 0; the next start
            // is then that of field 1 in the new timing.
            epoch_field_++;
            next_start_ = field_start(epoch_field_);
        }
    } else if (sent_ >= field_.size()) {
        if (bridge_.capture_enabled() || sending_)
            begin_field();
    }
    // Empty packets advance the clock too, since field times are counted in calls.
    tick_++;
    // Emptying the buffer here also means that the next field does not count the dropped rest as
    // an overflow.
    if (!bridge_.capture_enabled()) {
        sending_ = false;
        field_.clear();
        sent_ = 0;
    }
    if (sent_ >= field_.size() || max_length <= packet::kDataHeaderSize)
        return;
    uint32_t n;
    if (sent_ == 0) {
        // The first packet normally carries the header followed by as much payload as fits; in
        // these two cases the payload waits for the next packet.
        bool alone = header_alone_ || header_cut_;
        n = alone ? header_length_ : static_cast<uint32_t>(std::min<size_t>(max_length, field_.size()));
        n = std::min(n, max_length);
        std::memcpy(data, field_.data(), n);
    } else {
        uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(max_length - packet::kDataHeaderSize,
                                                                field_.size() - sent_));
        // Seven bits hold the packet number, so packet 128 of a field is marked 0 again.
        data[0] = static_cast<uint8_t>(packet_number_ & 0x7F);
        data[1] = static_cast<uint8_t>(frame_ & 0xFF);
        data[2] = static_cast<uint8_t>(parity_);
        data[3] = 0;
        std::memcpy(data + packet::kDataHeaderSize, field_.data() + sent_, chunk);
        n = packet::kDataHeaderSize + chunk;
        sent_ += chunk;
        // Field-opening packets do not pass through here, so the fault positions count only the
        // packets that follow them. Each fault clears its position and fires once.
        data_packets_++;
        if (fail_at_ != 0 && data_packets_ == fail_at_) {
            *status = fail_status_;
            fail_at_ = 0;
        }
        // sent_ has already moved past the whole chunk, so the byte removed here is not sent
        // later.
        if (odd_at_ != 0 && data_packets_ == odd_at_) {
            if (n % 2 == 0)
                n -= 1;
            odd_at_ = 0;
        }
        packet_number_++;
        *length = n;
        stats_.data_packets++;
        return;
    }
    sent_ = n;
    packet_number_++;
    *length = n;
    stats_.data_packets++;
}

void FieldGenerator::set_timing(Timing timing)
{
    std::lock_guard<std::mutex> hold(lock_);
    timing_ = timing;
}

void FieldGenerator::set_byte_order(ByteOrder order)
{
    std::lock_guard<std::mutex> hold(lock_);
    order_ = order;
}

void FieldGenerator::set_header_alone(bool alone)
{
    std::lock_guard<std::mutex> hold(lock_);
    header_alone_ = alone;
}

void FieldGenerator::set_vbi(const VbiConfig &config)
{
    std::lock_guard<std::mutex> hold(lock_);
    vbi_ = config;
}

FieldGenerator::Stats FieldGenerator::stats() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return stats_;
}

void FieldGenerator::reset()
{
    std::lock_guard<std::mutex> hold(lock_);
    tick_ = 0;
    next_start_ = 0;
    epoch_start_ = 0;
    epoch_field_ = 0;
    video_frame_ = 0;
    frame_ = 0;
    // The next field flips this to 0, so output starts with a first field. Timing mode, byte
    // order, line standard and pending faults are kept.
    parity_ = 1;
    sending_ = false;
    field_.clear();
    sent_ = 0;
    stats_ = Stats{};
}

void FieldGenerator::fail_packet(unsigned n, int32_t usbd_status)
{
    std::lock_guard<std::mutex> hold(lock_);
    // n counts from the present: after 10 data packets, n = 3 picks packet 13. Zero cancels a
    // pending failure.
    fail_at_ = n == 0 ? 0 : data_packets_ + n;
    fail_status_ = usbd_status;
}

void FieldGenerator::odd_length_packet(unsigned n)
{
    std::lock_guard<std::mutex> hold(lock_);
    odd_at_ = n == 0 ? 0 : data_packets_ + n;
}

void FieldGenerator::short_frame(uint32_t bytes, unsigned frames)
{
    std::lock_guard<std::mutex> hold(lock_);
    short_bytes_ = bytes;
    short_frames_ = frames;
}

void FieldGenerator::long_frame(uint32_t bytes, unsigned frames)
{
    std::lock_guard<std::mutex> hold(lock_);
    long_bytes_ = bytes;
    long_frames_ = frames;
}

void FieldGenerator::drop_frame_start_bit(unsigned frames)
{
    std::lock_guard<std::mutex> hold(lock_);
    no_start_frames_ = frames;
}

void FieldGenerator::short_field_header(uint32_t length, unsigned fields)
{
    std::lock_guard<std::mutex> hold(lock_);
    // The limit keeps the header at least one byte short of its full length, whatever the caller
    // asks for.
    short_header_ = std::min<uint32_t>(length, packet::kFieldHeaderSize - 1);
    short_header_fields_ = fields;
}

void FieldGenerator::clear_faults()
{
    std::lock_guard<std::mutex> hold(lock_);
    // Only pending faults are cancelled; a field already in the buffer keeps the changes made when
    // it was built.
    fail_at_ = odd_at_ = 0;
    short_frames_ = long_frames_ = no_start_frames_ = short_header_fields_ = 0;
}

}  // namespace sim
