// The simulated bridge's video stream: the field-size rule, packets and their
// headers, the identification pattern (also through the deinterlacer), the
// field timing, the camera scenes, VBI lines and records, and the faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "orvpipe.h"
#include "sim/decoder12.h"
#include "sim/decoder_chip.h"
#include "sim/ti5150.h"
#include "sim/usb_device.h"

namespace {

using sim::ByteOrder;
using sim::CaptureWindow;
using sim::FieldGenerator;

// One packet as the host saw it.
struct Packet {
    // Just the bytes the device filled in, not the whole slot of the transfer buffer; empty when
    // nothing was sent in that interval.
    std::vector<uint8_t> bytes;
    int32_t status;
};

// A field reassembled from packets: its header and payload.
struct Field {
    // Normally 8 bytes, fewer when the packet that opens the field is shorter than that.
    std::vector<uint8_t> header;
    std::vector<uint8_t> payload;
    // Counts the packet with the field header too.
    unsigned packets = 0;
};

class Generator : public ::testing::Test {
protected:
    std::unique_ptr<sim::UsbDevice> dev;

    // Replaces any earlier device, so a test may call it again to start afresh. It selects the
    // widest setting used here, 5 at high speed and 2 at full speed, because pump() takes its
    // packet size from the current setting.
    void make(sim::Speed speed = sim::Speed::High)
    {
        dev = std::make_unique<sim::UsbDevice>(speed);
        ASSERT_EQ(dev->select_interface(0, speed == sim::Speed::High ? 5 : 2), STATUS_SUCCESS);
    }
    // Writes the four edges straight into the bridge, low byte before high byte, without going
    // through USB requests. The x values count bytes, two to a pixel, so 720 samples are 1440.
    void window(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1)
    {
        uint16_t v[4] = {x0, y0, x1, y1};
        for (int i = 0; i < 4; ++i) {
            dev->bridge().write(static_cast<uint16_t>(0x110 + 2 * i), v[i] & 0xFF);
            dev->bridge().write(static_cast<uint16_t>(0x111 + 2 * i), v[i] >> 8);
        }
    }
    void capture(bool on) { dev->bridge().write(0x100, on ? 0x80 : 0x00); }

    // Runs one isochronous transfer of count packets and returns them separately. The generator's
    // state carries on between calls, so a second pump() continues where the first one stopped.
    std::vector<Packet> pump(unsigned count)
    {
        uint32_t max = dev->alt_settings()[dev->alternate_setting()].bytes_per_interval();
        std::vector<USBD_ISO_PACKET_DESCRIPTOR> d(count);
        std::vector<uint8_t> buffer(size_t(count) * max);
        // The slots lie a full packet size apart, whatever length each packet turns out to have.
        for (unsigned i = 0; i < count; ++i)
            d[i].Offset = i * max;
        EXPECT_EQ(dev->iso_in(sim::UsbDevice::kVideoEndpoint, count, d.data(), buffer.data(),
                              static_cast<ULONG>(buffer.size())),
                  STATUS_SUCCESS);
        std::vector<Packet> out;
        for (unsigned i = 0; i < count; ++i) {
            EXPECT_LE(d[i].Length, max);
            // Length, not the slot size, decides what is copied; the rest of the slot is not video
            // data.
            out.push_back(Packet{std::vector<uint8_t>(buffer.begin() + d[i].Offset,
                                                      buffer.begin() + d[i].Offset + d[i].Length),
                                 d[i].Status});
        }
        return out;
    }

    // Splits packets into fields by their headers.
    static std::vector<Field> fields(const std::vector<Packet> &packets)
    {
        std::vector<Field> out;
        for (const Packet &p : packets) {
            if (p.bytes.empty())
                continue;
            // Bit 7 of the first byte marks the packet that opens a field. What follows its header
            // is already payload.
            if (p.bytes[0] & 0x80) {
                Field f;
                // A short packet may hold less than a full header, as in the short-header fault;
                // the minimum keeps the copy inside the packet.
                size_t h = std::min<size_t>(8, p.bytes.size());
                f.header.assign(p.bytes.begin(), p.bytes.begin() + h);
                f.payload.assign(p.bytes.begin() + h, p.bytes.end());
                f.packets = 1;
                out.push_back(f);
            } else if (!out.empty()) {
                // Data packets start with a 4-byte header, which is stripped here. Those that
                // arrive before any field header belong to a field whose start was not seen and
                // are ignored.
                out.back().payload.insert(out.back().payload.end(), p.bytes.begin() + 4, p.bytes.end());
                out.back().packets++;
            }
        }
        return out;
    }
};

TEST(FieldSize, TheWindowAndTheModeRegistersDecideTheFieldSize)
{
    struct Case {
        // Start and end of the window, with the end exclusive: 1440 - 0 bytes and 243 - 3 = 240
        // lines in the first row.
        CaptureWindow w;
        uint32_t bytes, lines;
    } cases[] = {
        {{0, 3, 1440, 243}, 1440, 240},   // 720 samples, a 525-line field
        {{4, 3, 1412, 243}, 1408, 240},   // 704 samples
        {{0, 1, 1440, 289}, 1440, 288},   // a 625-line field
        {{8, 0, 648, 120}, 640, 120},     // a scaled 320 x 240 stream
        {{0, 0, 1443, 10}, 1440, 10},     // rounded down to whole macro-pixels
        {{0, 0, 4000, 10}, 1536, 10},     // at most 768 samples
        {{0, 0, 1440, 600}, 1440, 320},   // at most 320 lines
        {{100, 0, 100, 10}, 0, 0},        // empty
        {{0, 50, 1440, 20}, 0, 0},        // inverted
        {{0, 0, 2, 10}, 0, 0},            // less than a macro-pixel
    };
    for (const Case &c : cases) {
        sim::FieldSize g = sim::field_size(c.w);
        EXPECT_EQ(g.bytes_per_line, c.bytes) << c.w.x0 << "," << c.w.x1;
        EXPECT_EQ(g.lines, c.lines) << c.w.y0 << "," << c.w.y1;
    }
    // Full speed: every 8th pixel and every 6th line.
    sim::FieldSize thin = sim::field_size(CaptureWindow{0, 0, 1280, 240}, 7, 5);
    // 1280 bytes are 640 pixels; every 8th leaves 80 pixels, or 160 bytes. Every 6th of 240 lines
    // leaves 40.
    EXPECT_EQ(thin.bytes_per_line, 160u);
    EXPECT_EQ(thin.lines, 40u);
}

TEST(IdentPattern, EveryMacroPixelNamesItsPlace)
{
    for (ByteOrder order : {ByteOrder::UYVY, ByteOrder::YUYV}) {
        // 255 and 256 lie on either side of the point where a line number outgrows 8 bits, and 319
        // is the last line of the tallest field.
        for (unsigned line : {0u, 1u, 255u, 256u, 287u, 319u}) {
            for (unsigned parity : {0u, 1u}) {
                // 383 is the last macro-pixel of the widest line: 768 samples make 384 pairs.
                for (unsigned column : {0u, 200u, 383u}) {
                    uint8_t b[4];
                    sim::put_macro_pixel(b, sim::ident_macro_pixel(37, parity, line, column), order);
                    sim::IdentCode c = sim::decode_ident(b, order);
                    EXPECT_EQ(c.frame_line, 2 * line + parity);
                    EXPECT_EQ(c.parity, parity);
                    EXPECT_EQ(c.column, column);
                    // The pattern keeps five bits of the frame number, so frame 37 reads back as
                    // 5.
                    EXPECT_EQ(c.frame, 37u & 31);
                }
            }
        }
    }
}

TEST_F(Generator, AFrameIsTwoFieldsOfHeaderedPackets)
{
    make();
    // At bus rate one field follows the other without waiting for the video clock.
    dev->generator().set_timing(FieldGenerator::Timing::BusRate);
    dev->scenes().set_all_content(sim::Content::Ident);
    window(0, 0, 1440, 240);  // 720 samples, 240 lines: 345600 bytes a field
    capture(true);
    // A field of 345600 bytes takes about 113 packets of at most 3072, so 300 packets hold both
    // fields of the first frame whole.
    std::vector<Packet> packets = pump(300);
    std::vector<Field> f = fields(packets);
    ASSERT_GE(f.size(), 2u);
    // the first field starts a frame, the second does not
    EXPECT_EQ(f[0].header[0], 0xC0);
    // Bit 7 marks the start of a field, bit 6 the start of a frame and bit 0 the second field:
    // 0xC0 opens the frame, 0x81 its other half.
    EXPECT_EQ(f[1].header[0], 0x81);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(f[i].header[1], 0);                       // frame 0
        // Lines and bytes per line are 16-bit values with the low byte first.
        EXPECT_EQ(f[i].header[2] | f[i].header[3] << 8, 240);
        EXPECT_EQ(f[i].header[4] | f[i].header[5] << 8, 1440);
        EXPECT_EQ(f[i].header[6], 0x80);                    // input 0, signal
        ASSERT_EQ(f[i].payload.size(), 1440u * 240);
        // Checks each macro-pixel of 4 bytes, so a byte lost or doubled at a packet border shows
        // up at the first place it shifts.
        for (size_t at = 0; at < f[i].payload.size(); at += 4) {
            sim::IdentCode c = sim::decode_ident(&f[i].payload[at], ByteOrder::UYVY);
            size_t line = at / 1440;
            ASSERT_EQ(c.frame_line, 2 * line + i);
            ASSERT_EQ(c.column, (at % 1440) / 4);
        }
    }
    // data packets: headers with bit 7 clear, packet numbers counting up
    unsigned number = 1;
    for (size_t i = 1; i < packets.size() && !(packets[i].bytes[0] & 0x80); ++i, ++number) {
        EXPECT_EQ(packets[i].bytes[0], number & 0x7F);
        EXPECT_EQ(packets[i].bytes[2], 0);
        EXPECT_EQ(packets[i].bytes.size() % 2, 0u);
    }
}

TEST_F(Generator, TheHeaderMayTravelAlone)
{
    make();
    dev->generator().set_timing(FieldGenerator::Timing::BusRate);
    dev->generator().set_header_alone(true);
    // 128 bytes by 4 lines make 512 bytes of payload, which fits in one data packet.
    window(0, 0, 128, 4);
    capture(true);
    std::vector<Packet> p = pump(4);
    ASSERT_EQ(p[0].bytes.size(), 8u);
    EXPECT_EQ(p[1].bytes.size(), 4u + 512);
    // With the whole field sent in packet 1, the next field's header comes at once in packet 2.
    EXPECT_EQ(p[2].bytes.size(), 8u);
}

TEST_F(Generator, FieldsFollowTheVideoRateOfTheSignal)
{
    struct Case {
        sim::Speed speed;
        unsigned lines;
        // The start falls on the first packet at or after the exact time. At 133.47 packets a
        // field, the starts 133.47, 266.9 and 400.4 become 134, 267 and 401; at full speed 1000 /
        // 59.94 gives 17, 34 and 51.
        std::vector<size_t> field_starts;  // packet index of the first fields
    } cases[] = {
        {sim::Speed::High, 525, {0, 134, 267, 401}},  // 8000 / 59.94 packets a field
        {sim::Speed::High, 625, {0, 160, 320, 480}},
        {sim::Speed::Full, 525, {0, 17, 34, 51}},
        {sim::Speed::Full, 625, {0, 20, 40, 60}},
    };
    for (const Case &c : cases) {
        // A new device for each row puts the field clock back to zero, so the first start is
        // packet 0.
        make(c.speed);
        dev->scenes().set_all_lines(c.lines);
        // The field is tiny on purpose: the starts then depend on the clock alone and not on how
        // long the data takes.
        window(0, 0, 64, 2);
        capture(true);
        std::vector<Packet> p = pump(500);
        std::vector<size_t> starts;
        for (size_t i = 0; i < p.size() && starts.size() < 4; ++i)
            if (!p[i].bytes.empty() && (p[i].bytes[0] & 0x80))
                starts.push_back(i);
        EXPECT_EQ(starts, c.field_starts) << c.lines;
    }
}

TEST_F(Generator, NothingIsSentWithoutCaptureAndSendingStartsAtAFrame)
{
    make();
    window(0, 0, 64, 2);
    // 200 packets are less than one frame at either rate (267 or 320), so capture comes on inside
    // frame 0, and the 300 packets after it reach the start of frame 1.
    std::vector<Packet> idle = pump(200);
    for (const Packet &p : idle)
        EXPECT_TRUE(p.bytes.empty());
    // switched on in the middle of frame 0: the first field sent starts frame 1
    capture(true);
    std::vector<Field> f = fields(pump(300));
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(f[0].header[0], 0xC0);
    // Frame numbers run on while capture is off, which is why the first frame sent is not number
    // 0.
    EXPECT_EQ(f[0].header[1], 1);
    capture(false);
    for (const Packet &p : pump(300))
        EXPECT_TRUE(p.bytes.empty());
}

TEST_F(Generator, AFieldTheBusCannotCarryIsCutShort)
{
    make();
    // At about 134 intervals a field, 512 bytes each carry some 68000 bytes, far less than the
    // 345600 of the window set below.
    ASSERT_EQ(dev->select_interface(0, 1), STATUS_SUCCESS);  // 512 bytes a microframe
    window(0, 0, 1440, 240);
    capture(true);
    pump(600);
    // 600 packets span several field periods, enough for at least two fields to be cut off by the
    // next one.
    EXPECT_GE(dev->generator().stats().overflowed, 2u);
}

TEST_F(Generator, TheSelectedCameraInputIsDrawn)
{
    make();
    dev->generator().set_timing(FieldGenerator::Timing::BusRate);
    // 2048 bytes of payload and the header fit in one packet at this setting, so the first field
    // of each pump() below already shows the new switch position.
    window(0, 0, 256, 8);
    capture(true);
    // the GPIO rule: bit 7 powers the inputs, bits 3-4 select input 3 - code
    struct Case {
        // 0x90, for example, has bit 7 set and code 2 in bits 3-4, which selects input 3 - 2 = 1.
        uint8_t gpio0;
        // -1 means that no input is selected, since bit 7 is clear; the field header then carries
        // 0x0F.
        int input;
    } cases[] = {{0x80 | 0x18, 0}, {0x80 | 0x10, 1}, {0x80 | 0x08, 2}, {0x80, 3}, {0x18, -1}};
    // The direction register comes first: the camera switch needs these pins driven as outputs.
    dev->bridge().write(2, 0x98);  // bits 3, 4 and 7 driven
    for (const Case &c : cases) {
        dev->bridge().write(0, c.gpio0);
        EXPECT_EQ(dev->scenes().selected_input(), c.input);
        std::vector<Field> f = fields(pump(8));
        ASSERT_FALSE(f.empty());
        EXPECT_EQ(f[0].header[6] & 0x0F, c.input < 0 ? 0x0F : c.input);
    }
    // a decoder model sees the status of the selected input
    dev->bridge().write(0, 0x80 | 0x10);
    // Only input 1 is changed from here on, the one just selected, so the status must follow that
    // input's own settings.
    dev->scenes().set_signal(1, false);
    EXPECT_FALSE(dev->scenes().selected_status().present);
    dev->scenes().set_signal(1, true);
    dev->scenes().set_lines(1, 625);
    dev->scenes().set_locked(1, false);
    sim::SignalStatus s = dev->scenes().selected_status();
    EXPECT_TRUE(s.present);
    EXPECT_FALSE(s.locked);
    EXPECT_EQ(s.lines, 625u);
    dev->bridge().write(0, 0x18);  // inputs off
    EXPECT_FALSE(dev->scenes().selected_status().present);
}

// A board's decoder that follows the cameras reports lock exactly while the
// fields show a camera's picture: on each input it takes, for each camera
// the switch selects, picture, not lockable or lost, and with the inputs
// unpowered. For the TI5150 and for the models of the other types (type 2).
TEST_F(Generator, ADecoderLocksExactlyWhileTheFieldsShowACamerasPicture)
{
    make();
    dev->generator().set_timing(FieldGenerator::Timing::BusRate);
    window(0, 0, 256, 8);
    capture(true);
    dev->bridge().write(2, 0x98);  // bits 3, 4 and 7 driven
    sim::Scenes &cameras = dev->scenes();
    for (unsigned type : {5u, 2u}) {
        std::shared_ptr<sim::I2cChip> chip = sim::make_board_decoder(type, cameras);
        dev->bridge().attach(chip);
        // The factory returns the common base type. Exactly one of the two casts is expected to
        // succeed, and it decides below which register selects the input.
        auto *ti = dynamic_cast<sim::Ti5150 *>(chip.get());
        auto *model = dynamic_cast<sim::DecoderChip *>(chip.get());
        ASSERT_TRUE(ti != nullptr || model != nullptr);
        // The first four values select cameras 0 to 3; 0x18 leaves the inputs unpowered, and
        // camera becomes -1.
        for (uint8_t gpio0 : {0x98, 0x90, 0x88, 0x80, 0x18}) {
            dev->bridge().write(0, gpio0);
            const int camera = cameras.selected_input();
            for (int state = 0; state < 3; ++state) {
                // All inputs get the same state, so the result cannot depend on one left over from
                // an earlier round.
                for (unsigned c = 0; c < sim::Scenes::kInputs; ++c) {
                    cameras.set_signal(c, state != 2);
                    cameras.set_locked(c, state != 1);
                }
                for (uint8_t input = 0; input < 3; ++input) {
                    SCOPED_TRACE("type " + std::to_string(type) + ", camera " + std::to_string(camera) + ", " +
                                 (state == 0 ? "picture" : state == 1 ? "not lockable" : "lost") + ", input " +
                                 std::to_string(input));
                    // The TI5150 takes the input number in register 0x00 as it is. The other model
                    // takes it in register 0x02 together with bit 7, and input 1 is coded as 9:
                    // 0x80, 0x89 and 0x82.
                    if (ti != nullptr)
                        ti->set_reg(0x00, input);
                    else
                        model->set_reg(0x02, static_cast<uint8_t>(0x80 | (input == 1 ? 9 : input)));
                    const std::vector<Field> f = fields(pump(40));
                    ASSERT_GE(f.size(), 2u);
                    // Black is luma 16 and chroma 128, so any other byte means that a picture was
                    // drawn. The second field is used, so it began after the state was set.
                    const bool picture = std::any_of(f[1].payload.begin(), f[1].payload.end(),
                                                     [](uint8_t b) { return b != 16 && b != 128; });
                    EXPECT_EQ(picture, state == 0 && camera >= 0);
                    EXPECT_EQ(ti != nullptr ? ti->locked() : model->locked(), picture);
                }
            }
        }
        // Detached before the chip of the next type takes its place on the bus.
        dev->bridge().detach(chip->address());
    }
}

TEST(Scenes, EachInputHasItsPictureAndAMovingObject)
{
    // Scenes and payloads work on a bare bridge; no USB device or packet timing is involved.
    sim::Bridge bridge;
    sim::Scenes scenes(bridge);
    sim::FieldRequest r{};
    r.geometry = {.lines = 240, .bytes_per_line = 1440};
    r.parity = 0;
    std::vector<std::vector<uint8_t>> pictures;
    for (int input = 0; input < 4; ++input) {
        r.input = input;
        r.scene = scenes.scene(static_cast<unsigned>(input));
        // Two frames of the same scene: a and b may differ just where the object has moved.
        r.frame = 0;
        std::vector<uint8_t> a = sim::field_payload(r);
        r.frame = 10;
        std::vector<uint8_t> b = sim::field_payload(r);
        ASSERT_EQ(a.size(), 1440u * 240);
        EXPECT_NE(a, b) << "the object moves, input " << input;
        size_t differ = 0;
        for (size_t i = 0; i < a.size(); ++i)
            differ += a[i] != b[i];
        // Fewer than 43200 of the 345600 bytes may change, so a picture that shifted or flickered
        // as a whole would fail.
        EXPECT_LT(differ, a.size() / 8) << "only the object moves";
        pictures.push_back(a);
    }
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j)
            EXPECT_NE(pictures[i], pictures[j]);
    // a lost signal is black
    r.input = 2;
    r.scene = scenes.scene(2);
    r.scene.signal = false;
    std::vector<uint8_t> black = sim::field_payload(r);
    for (size_t i = 0; i < black.size(); i += 4) {
        // In UYVY order the even bytes are chroma and the odd ones luma, so black is 128, 16.
        ASSERT_EQ(black[i], 128);
        ASSERT_EQ(black[i + 1], 16);
    }
}

TEST(Vbi, RawLinesComeFirstAndCarryTheCaption)
{
    sim::Bridge bridge;
    sim::Scenes scenes(bridge);
    sim::FieldRequest r{};
    r.geometry = {.lines = 247, .bytes_per_line = 1440};  // 7 VBI lines and 240 picture lines
    r.input = 0;
    r.scene = scenes.scene(0);
    r.scene.content = sim::Content::Ident;
    r.frame = 3;
    r.vbi = sim::VbiConfig{sim::VbiConfig::Mode::Raw, 15, 21};
    for (unsigned parity : {0u, 1u}) {
        r.parity = parity;
        std::vector<uint8_t> p = sim::field_payload(r);
        ASSERT_EQ(p.size(), 1440u * 247);
        uint8_t a = 0, b = 0;
        ASSERT_TRUE(sim::decode_caption_line(&p[6 * 1440], 1440, ByteOrder::UYVY, &a, &b));  // line 21
        // Each field carries one caption pair, and the list repeats at its end: frame 3 uses
        // entries 6 and 7, taken modulo the size.
        auto pair = r.scene.caption[(2 * r.frame + parity) % r.scene.caption.size()];
        EXPECT_EQ(a, pair.first);
        EXPECT_EQ(b, pair.second);
        EXPECT_FALSE(sim::decode_caption_line(&p[0], 1440, ByteOrder::UYVY, &a, &b));  // line 15: blank
        sim::IdentCode c = sim::decode_ident(&p[7 * 1440], ByteOrder::UYVY);
        EXPECT_EQ(c.frame_line, parity);  // the picture follows
    }
}

TEST(Vbi, SlicedRecordsTakeThePlaceOfTheFirstLine)
{
    sim::Bridge bridge;
    sim::Scenes scenes(bridge);
    sim::FieldRequest r{};
    r.input = 1;
    r.scene = scenes.scene(1);
    r.scene.content = sim::Content::Ident;
    // 525 lines: a caption pair on line 21
    r.geometry = {.lines = 240, .bytes_per_line = 1440};
    // First and last line are equal, so the field has a single record of 51 bytes.
    r.vbi = sim::VbiConfig{sim::VbiConfig::Mode::Sliced, 21, 21};
    std::vector<uint8_t> p = sim::field_payload(r);
    // One picture line of the 240 gives way to the record. 51 + 1440 * 239 is odd, and the fill
    // byte makes it even.
    ASSERT_EQ(p.size(), 51u + 1440 * 239 + 1);  // and a fill byte
    EXPECT_EQ(p[0], 0x80);
    EXPECT_EQ(p[1], 0x4B);
    // In a record, byte 2 is the line number, the data starts at byte 4, and byte 47 is a count
    // two higher than the number of data bytes: 4 for a caption pair, 44 for a teletext row.
    EXPECT_EQ(p[2], 21);
    EXPECT_EQ(p[47], 4);  // caption
    EXPECT_EQ(p[4], r.scene.caption[0].first);
    EXPECT_EQ(p[5], r.scene.caption[0].second);
    // 625 lines: teletext rows of 42 bytes on lines 7 to 22
    r.scene.lines = 625;
    r.geometry = {.lines = 288, .bytes_per_line = 1440};
    r.vbi = sim::VbiConfig{sim::VbiConfig::Mode::Sliced, 6, 22};
    p = sim::field_payload(r);
    ASSERT_EQ(p.size(), 51u * 17 + 1440 * 287 + 1);
    EXPECT_EQ(p[47], 0);              // line 6 carries nothing
    EXPECT_EQ(p[51 + 47], 2 + 42);    // line 7: teletext
    // The second record begins at byte 51. Its row is picked by line number plus frame, here 7 +
    // 0, modulo the number of rows.
    EXPECT_EQ(std::memcmp(&p[51 + 4], r.scene.teletext[(7 + 0) % r.scene.teletext.size()].data(), 42), 0);
}

TEST_F(Generator, TheDecoderSlicerFillsTheFieldsWithRecordsAndItsPictureLines)
{
    make();
    dev->generator().set_timing(FieldGenerator::Timing::BusRate);
    auto decoder = std::make_shared<sim::Decoder12>(sim::Decoder12::kType2Address);
    dev->bridge().attach(decoder);
    window(0, 0, 1440, 250);
    capture(true);
    // Register 0x103 switches VBI on in the bridge; whether records appear depends on the
    // decoder's slicer.
    dev->bridge().write(0x103, 1);
    // a slicer that looks for nothing: VBI on brings no records
    EXPECT_EQ(decoder->vbi_output().mode, sim::VbiConfig::Mode::Off);
    // 360000 bytes take about 118 packets, so 400 cover at least one whole field and let the test
    // compare its full size.
    std::vector<Field> none = fields(pump(400));
    ASSERT_FALSE(none.empty());
    EXPECT_EQ(none[0].payload.size(), 250u * 1440);

    // lines 20 and 21 sliced, 200 picture lines out of the scaler
    decoder->set_reg(0x53, 0x55);
    decoder->set_reg(0x54, 0x55);
    // These two registers together bring picture_lines to 200, and that number now sets the height
    // instead of the window's 250 lines.
    decoder->set_reg(0x9E, 200);
    decoder->set_reg(0x9F, 0);
    const sim::VbiConfig v = decoder->vbi_output();
    EXPECT_EQ(v.mode, sim::VbiConfig::Mode::Sliced);
    EXPECT_EQ(v.first_line, 20u);
    EXPECT_EQ(v.last_line, 21u);
    EXPECT_EQ(v.picture_lines, 200u);
    std::vector<Field> sliced = fields(pump(400));
    ASSERT_GE(sliced.size(), 2u);
    const Field &f = sliced[1];  // whole: it began after the change
    // The first record again replaces a picture line, leaving 199. Two records are 102 bytes, an
    // even count, so no fill byte is added.
    ASSERT_EQ(f.payload.size(), 2u * 51 + 199 * 1440);
    EXPECT_EQ(f.payload[0], 0x80);
    EXPECT_EQ(f.payload[2], 20);
    EXPECT_EQ(f.payload[51 + 2], 21);

    // one record: an odd count of bytes ends in a fill byte
    decoder->set_reg(0x53, 0xFF);
    // With 0xFF in 0x53 just one of the two lines is still sliced. The second field is measured,
    // because the first may have begun under the old setting.
    std::vector<Field> one = fields(pump(400));
    ASSERT_GE(one.size(), 2u);
    EXPECT_EQ(one[1].payload.size(), 51u + 199 * 1440 + 1);
}

TEST_F(Generator, VbiIsSentWhenTheBridgeAsksForIt)
{
    make();
    dev->generator().set_timing(FieldGenerator::Timing::BusRate);
    // Describing the VBI lines to the generator is not enough: they are sent once the bridge's
    // register 0x103 asks for them.
    dev->generator().set_vbi(sim::VbiConfig{sim::VbiConfig::Mode::Raw, 15, 21});
    window(0, 0, 1440, 247);
    capture(true);
    std::vector<Field> off = fields(pump(300));
    ASSERT_FALSE(off.empty());
    // Bit 1 of the first header byte announces VBI, and byte 7 names the kind of payload, 0 when
    // there is none.
    EXPECT_EQ(off[0].header[0] & 0x02, 0);
    EXPECT_EQ(off[0].header[7], 0);
    dev->bridge().write(0x103, 1);
    std::vector<Field> on = fields(pump(300));
    ASSERT_FALSE(on.empty());
    EXPECT_EQ(on[0].header[0] & 0x02, 0x02);
    EXPECT_EQ(on[0].header[7], static_cast<uint8_t>(sim::PayloadKind::RawVbi));
}

TEST_F(Generator, FaultsShowInThePackets)
{
    make();
    dev->generator().set_timing(FieldGenerator::Timing::BusRate);
    window(0, 0, 1440, 20);  // 28800 bytes a field
    capture(true);
    FieldGenerator &g = dev->generator();
    // Without this packet the faults below would be counted from the field header; now packets 2
    // and 3 fall among the data packets of a field under way.
    pump(1);  // the first field header is out

    g.fail_packet(2, USBD_STATUS_CRC);
    g.odd_length_packet(3);
    std::vector<Packet> p = pump(4);
    // Packet numbers given to the fault calls count from 1 and from the moment of the call: number
    // 2 is p[1], number 3 is p[2].
    EXPECT_EQ(p[0].status, 0);
    EXPECT_EQ(p[1].status, USBD_STATUS_CRC);
    EXPECT_EQ(p[2].bytes.size() % 2, 1u);
    g.clear_faults();

    struct Case {
        const char *name;
        // Each row pairs a fault with the check of the fields it should produce; the lambdas hold
        // g by reference, so they act on this test's generator.
        std::function<void()> inject;
        std::function<void(const std::vector<Field> &)> check;
    } cases[] = {
        {"short frame", [&] { g.short_frame(100); },
         [](const std::vector<Field> &f) { EXPECT_EQ(f[1].payload.size(), 28800u - 100); }},
        {"long frame", [&] { g.long_frame(64); },
         [](const std::vector<Field> &f) { EXPECT_EQ(f[1].payload.size(), 28800u + 64); }},
        {"no frame start", [&] { g.drop_frame_start_bit(); },
         [](const std::vector<Field> &f) {
             // 0x80 lacks bit 6, the frame start. The next frame's first field, f[2], has it
             // again, so the fault strikes once.
             EXPECT_EQ(f[0].header[0], 0x80);
             EXPECT_EQ(f[2].header[0], 0xC0);
         }},
        {"short field header", [&] { g.short_field_header(6); },
         [](const std::vector<Field> &f) {
             EXPECT_EQ(f[0].header.size(), 6u);
             // At most 3068 payload bytes fit beside the 4-byte header, so 28800 bytes need ten
             // data packets.
             EXPECT_EQ(f[0].packets, 1u + 10);  // header alone, then the payload in data packets
         }},
    };
    for (const Case &c : cases) {
        // The reset comes before the fault, so each case begins at the first field of a frame and
        // f[0], f[1] and f[2] mean the same in every check.
        g.reset();
        c.inject();
        // A field of this size takes about ten packets; 40 give the three fields that the
        // frame-start check looks at.
        std::vector<Field> f = fields(pump(40));
        ASSERT_GE(f.size(), 3u) << c.name;
        c.check(f);
    }
}

// The pattern survives the motion-adaptive deinterlacer: every output line
// comes from the field line it belongs to.
TEST(IdentPattern, FieldsWeaveIntactThroughTheDeinterlacer)
{
    constexpr int kW = 320, kH = 240;
    sim::Bridge bridge;
    sim::Scenes scenes(bridge);
    sim::FieldRequest r{};
    r.geometry = {.lines = kH / 2, .bytes_per_line = kW * 2};
    r.input = 0;
    r.scene = scenes.scene(0);
    r.scene.content = sim::Content::Ident;
    auto field = [&](unsigned frame, unsigned parity) {
        r.frame = frame;
        r.parity = parity;
        return sim::field_payload(r);
    };
    // The three fields are in time order: the second field of frame 4, then both fields of frame
    // 5. The frame numbers differ so that a line taken from the oldest field can be told apart.
    std::vector<uint8_t> f0 = field(4, 1), f1 = field(5, 0), f2 = field(5, 1);
    // One field is 640 bytes by 120 lines, or 76800, which equals kW * kH; the output frame holds
    // twice that. Static storage keeps these 384000 bytes off the stack, and the buffers are
    // aligned to 16 bytes.
    alignas(16) static uint8_t in0[kW * kH], in1[kW * kH], in2[kW * kH], out[kW * kH * 2];
    std::memcpy(in0, f0.data(), f0.size());
    std::memcpy(in1, f1.data(), f1.size());
    std::memcpy(in2, f2.data(), f2.size());
    ppl_context *ctx = ppl_init();
    ASSERT_NE(ctx, nullptr);
    ASSERT_TRUE(IntlUYVYToUYVYMMX(ctx, in0, in1, in2, out, kW, kH, kW, kH));
    for (int y = 0; y < kH; ++y) {
        for (int m = 0; m < kW / 2; ++m) {
            // A macro-pixel covers two pixels of 2 bytes each, so number m of row y starts at byte
            // (y * kW + 2 * m) * 2.
            sim::IdentCode c = sim::decode_ident(&out[(y * kW + 2 * m) * 2], ByteOrder::UYVY);
            ASSERT_EQ(c.frame_line, static_cast<unsigned>(y)) << "column " << m;
            ASSERT_EQ(c.parity, static_cast<unsigned>(y & 1));
            // A 4 here would mean that the row was taken from the older field f0 instead of frame
            // 5.
            ASSERT_EQ(c.frame, 5u);
            ASSERT_EQ(c.column, static_cast<unsigned>(m));
        }
    }
    ppl_free(ctx);
}

}  // namespace
