// The custom-control property set through the program side of kernel
// streaming, on the simulated device: what every id answers, the register,
// codec and I2C traffic the sets cause, the I2C limits, the caller buffers
// named by the block, and the closed-caption read-out.
#include <cstring>
#include <functional>
#include <string>

#include "core_fixture.h"
#include "sim/tuner.h"

namespace core_test {
namespace {

using Block = CustomControlBlock;

ULONG dword_at(const Block &b, size_t offset)
{
    ULONG v;
    std::memcpy(&v, reinterpret_cast<const UCHAR *>(&b) + offset, sizeof v);
    return v;
}

// A block whose fields behind the header hold a pattern, so that a test can
// tell which fields an answer changed.
Block patterned(ULONG id)
{
    Block b = custom_block(id);
    auto *bytes = reinterpret_cast<UCHAR *>(&b);
    for (size_t at = sizeof(KSPROPERTY); at < sizeof b; ++at)
        bytes[at] = static_cast<UCHAR>(0xC0 + at % 16);
    return b;
}

struct Request {
    uint8_t request;  // 1 write, 0 read
    uint16_t index;
    uint16_t value;
    bool operator==(const Request &) const = default;
};
void PrintTo(const Request &r, std::ostream *os)
{
    *os << (r.request == 1 ? "write " : "read ") << std::hex << r.index << " = " << r.value;
}

class CustomControl : public Driver {
public:
    ULONG chip_version() const { return chip->reg(0x82); }

protected:
    void start(const Board &board = Board())
    {
        ASSERT_EQ(plug(board), STATUS_SUCCESS);
        open_filter();
        // Two plain chips beside the decoder: one with 8-bit and one with
        // 16-bit sub-addresses.
        eeprom = std::make_shared<sim::I2cChip>(0xA0, 1);
        wide = std::make_shared<sim::I2cChip>(0xA2, 2);
        dev->bridge().attach(eeprom);
        dev->bridge().attach(wide);
        quiet();
    }
    // Forget the traffic so far.
    void quiet()
    {
        dev->clear_requests();
        dev->bridge().clear_i2c_log();
    }
    std::vector<Request> requests() const
    {
        std::vector<Request> out;
        for (const auto &r : dev->requests())
            out.push_back(Request{r.request, r.index, static_cast<uint16_t>(r.request == 1 ? r.value : r.data)});
        return out;
    }
    std::vector<sim::I2cRecord> i2c() const { return dev->bridge().i2c_log(); }

    std::shared_ptr<sim::I2cChip> eeprom, wide;
};

// ---- what the gets answer ----

TEST_F(CustomControl, EachGetFillsItsFieldAndReturnsTheCallersBlock)
{
    start();
    struct Case {
        ULONG id;
        size_t offset;
        std::function<void(PDUROVUZO_DEVICE_CONTEXT, Block &)> prepare;
        std::function<ULONG(CustomControl &)> expected;
    };
    auto none = [](PDUROVUZO_DEVICE_CONTEXT, Block &) {};
    auto value = [](ULONG v) { return [v](CustomControl &) { return v; }; };
    const Case cases[] = {
        {19, 72, none, value(1001)},
        {20, 76, none, [](CustomControl &t) { return t.chip_version(); }},
        {21, 80, none, value(0)},
        {22, 84, none, value(1)},
        {23, 88, none, value(1)},
        {24, 92, none, value(3)},
        {25, 96, none, value(1)},
        {26, 100, none, value(2)},
        {48, 104, [](PDUROVUZO_DEVICE_CONTEXT c, Block &) { c->VDC.Decoder.Setting.ulFlipHorizontal = 1; }, value(1)},
        {49, 108, [](PDUROVUZO_DEVICE_CONTEXT c, Block &) { c->VDC.Decoder.Setting.ulFlipVertical = 1; }, value(1)},
        {64, 112, [](PDUROVUZO_DEVICE_CONTEXT c, Block &) { c->VDC.Decoder.Setting.ulAudioType = 2; }, value(2)},
        {65, 116, [](PDUROVUZO_DEVICE_CONTEXT c, Block &) { c->VDC.Decoder.Setting.ulTunerType = 7; }, value(7)},
        {66, 120, none, value(0)},
        {69, 128, [](PDUROVUZO_DEVICE_CONTEXT c, Block &) { c->VDC.Decoder.Setting.ulTunerAutoScanEnable = 1; },
         value(1)},
        {70, 132, [](PDUROVUZO_DEVICE_CONTEXT c, Block &) { c->VDC.TvTunerInfo.m_ulVideoStandard = 0x10; },
         value(0x10)},
        // the configured type (5) in the low word, the type its check finds in the high word
        {256, 144, [](PDUROVUZO_DEVICE_CONTEXT, Block &b) { b.ulDecoderProbe = 0; }, value(0x00050005)},
        {256, 144, [](PDUROVUZO_DEVICE_CONTEXT, Block &b) { b.ulDecoderProbe = 7; }, value(0xFFFFFFFF)},
        // no tuner: 0
        {512, 148, [](PDUROVUZO_DEVICE_CONTEXT c, Block &) { c->VDC.Decoder.Setting.ulTunerType = 0; }, value(0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("id " + std::to_string(c.id));
        Block b = patterned(c.id);
        c.prepare(ctx, b);
        b.Property.Flags = KSPROPERTY_TYPE_GET;
        const Block sent = b;
        ULONG returned = 0;
        ASSERT_EQ(custom(KSPROPERTY_TYPE_GET, &b, &returned), ERROR_SUCCESS);
        EXPECT_EQ(returned, sizeof(Block));
        EXPECT_EQ(dword_at(b, c.offset), c.expected(*this));
        for (size_t at = 0; at < sizeof b; at += 4) {
            if (at != c.offset) {
                EXPECT_EQ(dword_at(b, at), dword_at(sent, at)) << "offset " << at;
            }
        }
    }
}

TEST_F(CustomControl, TheIdentityGetsWriteTheirOwnDwordOfTheCallersArea)
{
    start();
    const ULONG expected[4] = {0x7700, 1, 0, 0};
    for (ULONG id = 0; id < 4; ++id) {
        SCOPED_TRACE(id);
        MappedBuffer area(16);
        Block b = custom_block(id);
        b.ulBoardInfo = area.handle;
        ASSERT_EQ(custom(KSPROPERTY_TYPE_GET, &b), ERROR_SUCCESS);
        for (ULONG k = 0; k < 4; ++k) {
            ULONG v;
            std::memcpy(&v, area.bytes.data() + 4 * k, 4);
            EXPECT_EQ(v, k == id ? expected[id] : 0xA5A5A5A5u) << "dword " << k;
        }
    }
}

TEST_F(CustomControl, AnIdentityAreaThatIsNotTheCallersWritableSixteenBytesIsRefused)
{
    start();
    struct Case {
        const char *name;
        size_t size;
        bool writable;
        bool map;
    } const cases[] = {
        {"no area", 16, true, false},
        {"twelve bytes", 12, true, true},
        {"read-only", 16, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MappedBuffer area(c.size, c.writable);
        Block b = custom_block(KSPROPERTY_CUSTOMCONTROL_PRODUCT_ID);
        b.ulBoardInfo = c.map ? area.handle : 0;
        ULONG returned = 99;
        EXPECT_EQ(custom(KSPROPERTY_TYPE_GET, &b, &returned), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(returned, 0u);
        EXPECT_EQ(area.bytes, std::vector<UCHAR>(c.size, 0xA5));
    }
}

// ---- not supported, unknown, short ----

TEST_F(CustomControl, DirectionsAnIdDoesNotHaveAreNotSupportedAndTouchNothing)
{
    start();
    struct Case {
        ULONG id;
        ULONG flags;
    } const cases[] = {
        {0, KSPROPERTY_TYPE_SET},   {1, KSPROPERTY_TYPE_SET},   {2, KSPROPERTY_TYPE_SET},
        {3, KSPROPERTY_TYPE_SET},   {15, KSPROPERTY_TYPE_GET},  {15, KSPROPERTY_TYPE_SET},
        {19, KSPROPERTY_TYPE_SET},  {20, KSPROPERTY_TYPE_SET},  {23, KSPROPERTY_TYPE_SET},
        {24, KSPROPERTY_TYPE_SET},  {25, KSPROPERTY_TYPE_SET},  {26, KSPROPERTY_TYPE_SET},
        {27, KSPROPERTY_TYPE_GET},  {64, KSPROPERTY_TYPE_SET},  {65, KSPROPERTY_TYPE_SET},
        {67, KSPROPERTY_TYPE_SET},  {69, KSPROPERTY_TYPE_SET},  {71, KSPROPERTY_TYPE_GET},
        {256, KSPROPERTY_TYPE_SET}, {512, KSPROPERTY_TYPE_SET},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("id " + std::to_string(c.id) + (c.flags == KSPROPERTY_TYPE_GET ? " get" : " set"));
        quiet();
        Block b = patterned(c.id);
        ULONG returned = 99;
        EXPECT_EQ(custom(c.flags, &b, &returned), ERROR_NOT_SUPPORTED);
        EXPECT_EQ(returned, 0u);
        EXPECT_TRUE(requests().empty());
    }
}

TEST_F(CustomControl, TheStreamClassRefusesUnknownIdsAndShortBuffersBeforeTheDriver)
{
    start();
    Block b = custom_block(30);
    EXPECT_EQ(custom(KSPROPERTY_TYPE_GET, &b), ERROR_NOT_FOUND);
    // a data buffer shorter than the block
    b = custom_block(KSPROPERTY_CUSTOMCONTROL_BRIDGE_REGISTER);
    b.ulBridgeRegister = 0x100;
    ULONG returned = 99;
    EXPECT_EQ(custom(KSPROPERTY_TYPE_GET, &b, &returned, 100), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(returned, 0u);
    // a request shorter than the block
    std::vector<UCHAR> data(sizeof(Block));
    EXPECT_EQ(filter.property(KSPROPERTY_TYPE_GET, &b, 100, data.data(), sizeof(Block)), ERROR_INVALID_USER_BUFFER);
    EXPECT_TRUE(requests().empty());
}

TEST_F(CustomControl, FamilyOnlyIdsOnADeviceOutsideTheFamilySucceedWithNothingDone)
{
    start();
    // The device started as a member; its signature changes under it.
    ctx->VDC.Setting.ulProductID = 0x1234;
    const ULONG ids[] = {48, 49, 64, 65, 66, 67, 69, 70, 71, 256, 512};
    for (ULONG id : ids) {
        for (ULONG flags : {ULONG(KSPROPERTY_TYPE_GET), ULONG(KSPROPERTY_TYPE_SET)}) {
            SCOPED_TRACE("id " + std::to_string(id) + (flags == KSPROPERTY_TYPE_GET ? " get" : " set"));
            quiet();
            Block b = patterned(id);
            b.ulFlipHorizontal = 1;
            b.ulVBI = 1;
            ULONG returned = 99;
            EXPECT_EQ(custom(flags, &b, &returned), ERROR_SUCCESS);
            EXPECT_EQ(returned, 0u);
            EXPECT_TRUE(requests().empty());
        }
    }
    EXPECT_EQ(ctx->VDC.Decoder.Setting.ulFlipHorizontal, 0u);
    EXPECT_EQ(ctx->VDC.Decoder.Setting.ulVBI, 0u);
    ctx->VDC.Setting.ulProductID = 0x7700;
}

// ---- sets and the traffic they cause ----

struct SetCase {
    const char *name;
    ULONG id;
    std::function<void(Block &)> fill;
    DWORD error;
    std::vector<Request> traffic;  // vendor requests, when `exact`
    bool exact;
    std::function<void(PDUROVUZO_DEVICE_CONTEXT, sim::UsbDevice &)> check;
};

TEST_F(CustomControl, SetsChangeTheDeviceOrAreRefusedWithoutTraffic)
{
    start();
    auto nothing = [](PDUROVUZO_DEVICE_CONTEXT, sim::UsbDevice &) {};
    const SetCase cases[] = {
        {"bridge register", 16, [](Block &b) { b.ulBridgeRegister = 0x10120, b.ulBridgeValue = 0x345A; },
         ERROR_SUCCESS, {{1, 0x120, 0x345A}}, true,
         [](PDUROVUZO_DEVICE_CONTEXT, sim::UsbDevice &d) { EXPECT_EQ(d.bridge().reg(0x120), 0x5A); }},
        {"codec register", 17, [](Block &b) { b.ulAC97Index = 0x102, b.ulAC97Value = 0x1234; }, ERROR_SUCCESS, {},
         false, [](PDUROVUZO_DEVICE_CONTEXT, sim::UsbDevice &d) { EXPECT_EQ(d.bridge().ac97_reg(0x02), 0x1234); }},
        {"S-video", 21, [](Block &b) { b.ulVideoSource = 1; }, ERROR_SUCCESS, {}, false,
         [](PDUROVUZO_DEVICE_CONTEXT c, sim::UsbDevice &) {
             EXPECT_EQ(c->VDC.Setting.ulVideoSource, 1u);
             EXPECT_EQ(c->VDC.CrossBarInfo.m_ulVideoSource, 1u);
         }},
        {"the tuner on a board without one", 21, [](Block &b) { b.ulVideoSource = 2; }, ERROR_INVALID_PARAMETER, {},
         true, [](PDUROVUZO_DEVICE_CONTEXT c, sim::UsbDevice &) { EXPECT_EQ(c->VDC.Setting.ulVideoSource, 1u); }},
        {"source 3", 21, [](Block &b) { b.ulVideoSource = 3; }, ERROR_INVALID_PARAMETER, {}, true, nothing},
        {"PAL", 22, [](Block &b) { b.ulVideoStandard = 2; }, ERROR_SUCCESS, {}, false,
         [](PDUROVUZO_DEVICE_CONTEXT c, sim::UsbDevice &) { EXPECT_EQ(c->VDC.Setting.ulVideoStandard, 2u); }},
        {"standard 7", 22, [](Block &b) { b.ulVideoStandard = 7; }, ERROR_NOT_SUPPORTED, {}, true,
         [](PDUROVUZO_DEVICE_CONTEXT c, sim::UsbDevice &) { EXPECT_EQ(c->VDC.Setting.ulVideoStandard, 2u); }},
        {"standard none", 22, [](Block &b) { b.ulVideoStandard = 0; }, ERROR_INVALID_PARAMETER, {}, true, nothing},
        {"flip horizontal", 48, [](Block &b) { b.ulFlipHorizontal = 1; }, ERROR_SUCCESS, {}, true,
         [](PDUROVUZO_DEVICE_CONTEXT c, sim::UsbDevice &) { EXPECT_EQ(c->VDC.Decoder.Setting.ulFlipHorizontal, 1u); }},
        {"flip horizontal 2", 48, [](Block &b) { b.ulFlipHorizontal = 2; }, ERROR_INVALID_PARAMETER, {}, true,
         [](PDUROVUZO_DEVICE_CONTEXT c, sim::UsbDevice &) { EXPECT_EQ(c->VDC.Decoder.Setting.ulFlipHorizontal, 1u); }},
        {"flip vertical", 49, [](Block &b) { b.ulFlipVertical = 1; }, ERROR_SUCCESS, {}, true,
         [](PDUROVUZO_DEVICE_CONTEXT c, sim::UsbDevice &) { EXPECT_EQ(c->VDC.Decoder.Setting.ulFlipVertical, 1u); }},
        {"flip vertical -1", 49, [](Block &b) { b.ulFlipVertical = 0xFFFFFFFF; }, ERROR_INVALID_PARAMETER, {}, true,
         [](PDUROVUZO_DEVICE_CONTEXT c, sim::UsbDevice &) { EXPECT_EQ(c->VDC.Decoder.Setting.ulFlipVertical, 1u); }},
        {"VBI on", 66, [](Block &b) { b.ulVBI = 1; }, ERROR_SUCCESS, {}, false,
         [](PDUROVUZO_DEVICE_CONTEXT c, sim::UsbDevice &d) {
             EXPECT_EQ(c->VDC.Decoder.Setting.ulVBI, 1u);
             EXPECT_EQ(d.bridge().reg(0x103), 1);
         }},
        {"VBI off", 66, [](Block &b) { b.ulVBI = 0; }, ERROR_SUCCESS, {}, false,
         [](PDUROVUZO_DEVICE_CONTEXT c, sim::UsbDevice &d) {
             EXPECT_EQ(c->VDC.Decoder.Setting.ulVBI, 0u);
             EXPECT_EQ(d.bridge().reg(0x103), 0);
         }},
        {"tuner standard without a tuner", 70, [](Block &b) { b.ulTunerVideoStandard = 1; }, ERROR_INVALID_PARAMETER,
         {}, true, nothing},
        {"tuner frequency without a tuner", 71, [](Block &b) { b.ulTunerFrequency = 55250000; },
         ERROR_INVALID_PARAMETER, {}, true, nothing},
        {"restore defaults", 27, [](Block &) {}, ERROR_SUCCESS, {}, false,
         [](PDUROVUZO_DEVICE_CONTEXT c, sim::UsbDevice &) {
             EXPECT_EQ(c->VDC.Decoder.Setting.ulFlipHorizontal, 0u);
             EXPECT_EQ(c->VDC.Decoder.Setting.ulFlipVertical, 0u);
         }},
    };
    for (const SetCase &c : cases) {
        SCOPED_TRACE(c.name);
        quiet();
        Block b = custom_block(c.id);
        c.fill(b);
        ULONG returned = 99;
        EXPECT_EQ(custom(KSPROPERTY_TYPE_SET, &b, &returned), c.error);
        EXPECT_EQ(returned, c.error == ERROR_SUCCESS ? sizeof(Block) : 0u);
        if (c.exact) {
            EXPECT_EQ(requests(), c.traffic);
        }
        c.check(ctx, *dev);
    }
}

// The board's camera selection, which a program makes through the
// bridge-register control as the viewer's input switching does (GPIO
// register 0 bits 3-4 the camera, bit 7 the inputs' power, each driven
// through register 2), stays as the board has it through the sets that run
// the front end's set-up again (a restore of the defaults, a standard set);
// an input set moves its input switch bit (bit 3) alone.
TEST_F(CustomControl, TheBoardsCameraSelectionOutlastsTheSetsThatSetUpTheFrontEndAgain)
{
    start();
    const auto bridge_bits = [&](ULONG reg, ULONG mask, ULONG bits) {
        Block b = custom_block(KSPROPERTY_CUSTOMCONTROL_BRIDGE_REGISTER);
        b.ulBridgeRegister = reg;
        ASSERT_EQ(custom(KSPROPERTY_TYPE_GET, &b), ERROR_SUCCESS);
        b.ulBridgeValue = (b.ulBridgeValue & ~mask) | (bits & mask);
        ASSERT_EQ(custom(KSPROPERTY_TYPE_SET, &b), ERROR_SUCCESS);
    };
    struct Case {
        const char *name;
        ULONG id;
        std::function<void(Block &)> fill;
        uint8_t moved;  // the bits of register 0 the set may change
    } const cases[] = {
        {"restore of the defaults", KSPROPERTY_CUSTOMCONTROL_RESTORE_DEFAULTS, [](Block &) {}, 0},
        {"NTSC /M", KSPROPERTY_CUSTOMCONTROL_VIDEO_STANDARD, [](Block &b) { b.ulVideoStandard = 1; }, 0},
        {"PAL /BDGHI", KSPROPERTY_CUSTOMCONTROL_VIDEO_STANDARD, [](Block &b) { b.ulVideoStandard = 2; }, 0},
        {"S-video", KSPROPERTY_CUSTOMCONTROL_VIDEO_SOURCE, [](Block &b) { b.ulVideoSource = 1; }, 0x08},
        {"composite", KSPROPERTY_CUSTOMCONTROL_VIDEO_SOURCE, [](Block &b) { b.ulVideoSource = 0; }, 0x08},
    };
    for (const Case &c : cases) {
        for (int camera = 0; camera < 4; ++camera) {
            for (const bool powered : {true, false}) {
                SCOPED_TRACE(std::string(c.name) + ", camera " + std::to_string(camera + 1) +
                             (powered ? "" : ", the inputs off"));
                // (the level first, then drive it, as the viewer does)
                ASSERT_NO_FATAL_FAILURE(
                    bridge_bits(0, 0x98, (powered ? 0x80u : 0u) | (static_cast<ULONG>(3 - camera) << 3)));
                ASSERT_NO_FATAL_FAILURE(bridge_bits(2, 0x98, 0x98));
                const uint8_t levels = dev->bridge().reg(0) & 0x98, directions = dev->bridge().reg(2) & 0x98;
                ASSERT_EQ(dev->scenes().selected_input(), powered ? camera : -1);
                Block b = custom_block(c.id);
                c.fill(b);
                ASSERT_EQ(custom(KSPROPERTY_TYPE_SET, &b), ERROR_SUCCESS);
                EXPECT_EQ(dev->bridge().reg(0) & 0x98 & ~c.moved, levels & ~c.moved) << "the camera and the power";
                EXPECT_EQ(dev->bridge().reg(2) & 0x98, directions) << "their directions";
                if (c.moved != 0) {
                    // the default decoder's input switch: set for composite, clear for S-video
                    EXPECT_EQ(dev->bridge().reg(0) & 0x08, b.ulVideoSource == 0 ? 0x08 : 0);
                } else {
                    EXPECT_EQ(dev->scenes().selected_input(), powered ? camera : -1);
                }
            }
        }
    }
}

// A device just started selects the camera its first stream's set-up
// selects (the stored input's: camera 1 on composite), so that what its
// decoder tells before that stream is that stream's picture; an input set
// then moves between the input's cameras.
TEST_F(CustomControl, AStartedDeviceSelectsTheCameraItsStreamsSetUpSelects)
{
    start();
    EXPECT_EQ(dev->scenes().selected_input(), 0) << "at the start";
    for (const ULONG source : {1u, 0u}) {
        Block b = custom_block(KSPROPERTY_CUSTOMCONTROL_VIDEO_SOURCE);
        b.ulVideoSource = source;
        ASSERT_EQ(custom(KSPROPERTY_TYPE_SET, &b), ERROR_SUCCESS);
        EXPECT_EQ(dev->scenes().selected_input(), static_cast<int>(source)) << "after the set of input " << source;
    }
}

TEST_F(CustomControl, RegisterAndCodecGetsReadWhatTheDeviceHolds)
{
    start();
    dev->bridge().set_reg(0x121, 0x6B);
    Block b = custom_block(KSPROPERTY_CUSTOMCONTROL_BRIDGE_REGISTER);
    b.ulBridgeRegister = 0x121;
    b.ulBridgeValue = 0xFFFFFFFF;
    ASSERT_EQ(custom(KSPROPERTY_TYPE_GET, &b), ERROR_SUCCESS);
    EXPECT_EQ(b.ulBridgeValue, 0x6Bu);
    EXPECT_EQ(requests(), (std::vector<Request>{{0, 0x121, 0x6B}}));
    // a read the device fails gives 0xFF00
    dev->fail_register(0x121, 0);
    ASSERT_EQ(custom(KSPROPERTY_TYPE_GET, &b), ERROR_SUCCESS);
    EXPECT_EQ(b.ulBridgeValue, 0xFF00u);
    dev->clear_faults();

    dev->bridge().set_ac97_reg(0x18, 0x0808);
    b = custom_block(KSPROPERTY_CUSTOMCONTROL_AC97_REGISTER);
    b.ulAC97Index = 0x18;
    b.ulAC97Value = 0xFFFF;
    ASSERT_EQ(custom(KSPROPERTY_TYPE_GET, &b), ERROR_SUCCESS);
    EXPECT_EQ(b.ulAC97Value, 0x0808u);
    // without the codec the value comes back as sent, and the link is not touched
    ctx->VDC.Setting.ulAudioInputConfiguration = 0;
    quiet();
    b.ulAC97Value = 0x4321;
    ASSERT_EQ(custom(KSPROPERTY_TYPE_GET, &b), ERROR_SUCCESS);
    EXPECT_EQ(b.ulAC97Value, 0x4321u);
    EXPECT_TRUE(requests().empty());
    ctx->VDC.Setting.ulAudioInputConfiguration = 1;
}

// ---- I2C ----

struct I2CCase {
    const char *name;
    ULONG flags;
    ULONG device, sub, sub_length, data_length;
    size_t mapped;  // bytes of the caller's buffer (0: handle 0)
    bool writable;
    std::vector<UCHAR> data;  // the buffer's first bytes (sets)
    DWORD error;
    std::vector<sim::I2cRecord> bus;        // the data bytes that crossed the bus
    std::vector<UCHAR> answer;              // the buffer's first bytes afterwards (gets)
};

TEST_F(CustomControl, I2CTransfersAndTheirLimits)
{
    start();
    chip->set_reg(0x0A, 0x80);
    eeprom->set_reg(0x10, 0x3C);
    for (int i = 0; i < 4; ++i)
        wide->set_reg(static_cast<uint16_t>(0x1230 + i), static_cast<uint8_t>(0x70 + i));
    constexpr ULONG GET = KSPROPERTY_TYPE_GET, SET = KSPROPERTY_TYPE_SET, DEC = 0xFFFFFFFF;
    using R = sim::I2cRecord;
    const I2CCase cases[] = {
        // the bound decoder: one byte and a zero behind it
        {"decoder get", GET, DEC, 0x0A, 1, 1, 2, true, {}, ERROR_SUCCESS, {{0xB8, 0x0A, 0x80, true, false}}, {0x80, 0}},
        {"decoder set", SET, DEC, 0x0A, 1, 1, 1, false, {0x44}, ERROR_SUCCESS, {{0xB8, 0x0A, 0x44, false, false}}, {}},
        // one sub-address byte and at most one data byte
        {"single get", GET, 0xA0, 0x10, 1, 1, 2, true, {}, ERROR_SUCCESS, {{0xA0, 0x10, 0x3C, true, false}}, {0x3C, 0}},
        {"single set", SET, 0xA0, 0x11, 1, 0, 1, false, {0x5D}, ERROR_SUCCESS, {{0xA0, 0x11, 0x5D, false, false}}, {}},
        // the high 16 bits of the device field are not used
        {"high bits of the device", GET, 0x123400A0, 0x10, 1, 1, 2, true, {}, ERROR_SUCCESS,
         {{0xA0, 0x10, 0x3C, true, false}}, {0x3C, 0}},
        // several bytes with a 2-byte sub-address, most significant first
        {"multi get", GET, 0xA2, 0x1231, 2, 3, 3, true, {}, ERROR_SUCCESS,
         {{0xA2, 0x1231, 0x71, true, false}, {0xA2, 0x1232, 0x72, true, false}, {0xA2, 0x1233, 0x73, true, false}},
         {0x71, 0x72, 0x73}},
        {"multi set", SET, 0xA2, 0x0040, 2, 2, 2, false, {0x11, 0x22}, ERROR_SUCCESS,
         {{0xA2, 0x0040, 0x11, false, false}, {0xA2, 0x0041, 0x22, false, false}}, {}},
        {"sub-address bytes beyond the length are not sent", SET, 0xA2, 0xFFFF0050, 2, 1, 1, false, {0x99},
         ERROR_SUCCESS, {{0xA2, 0x0050, 0x99, false, false}}, {}},
        // limits: nothing reaches the bus
        {"sub-address length 5", GET, 0xA2, 0x10, 5, 2, 2, true, {}, ERROR_INVALID_PARAMETER, {}, {}},
        {"sub-address length -1", SET, 0xA2, 0x10, 0xFFFFFFFF, 1, 1, false, {1}, ERROR_INVALID_PARAMETER, {}, {}},
        {"data length 257", GET, 0xA2, 0x10, 2, 257, 257, true, {}, ERROR_INVALID_PARAMETER, {}, {}},
        {"data length -1", SET, 0xA2, 0x10, 2, 0xFFFFFFFF, 16, false, {}, ERROR_INVALID_PARAMETER, {}, {}},
        {"a 9-bit device address", GET, 0x1A0, 0x10, 1, 1, 2, true, {}, ERROR_INVALID_PARAMETER, {}, {}},
        {"no data buffer", GET, 0xA0, 0x10, 1, 1, 0, true, {}, ERROR_INVALID_PARAMETER, {}, {}},
        {"a buffer shorter than the data", GET, 0xA2, 0x10, 2, 3, 2, true, {}, ERROR_INVALID_PARAMETER, {}, {}},
        {"one byte for a single read", GET, 0xA0, 0x10, 1, 1, 1, true, {}, ERROR_INVALID_PARAMETER, {}, {}},
        {"a read into a read-only buffer", GET, 0xA2, 0x10, 2, 2, 2, false, {}, ERROR_INVALID_PARAMETER, {}, {}},
        {"a read of nothing", GET, 0xA2, 0x10, 2, 0, 2, true, {}, ERROR_INVALID_PARAMETER, {}, {}},
        {"a write of nothing", SET, 0xA2, 0x10, 0, 0, 2, false, {}, ERROR_INVALID_PARAMETER, {}, {}},
    };
    for (const I2CCase &c : cases) {
        SCOPED_TRACE(c.name);
        quiet();
        MappedBuffer buffer(c.mapped == 0 ? 1 : c.mapped, c.writable, 0xEE);
        std::copy(c.data.begin(), c.data.end(), buffer.bytes.begin());
        const std::vector<UCHAR> before = buffer.bytes;
        Block b = custom_block(KSPROPERTY_CUSTOMCONTROL_I2C);
        b.ulI2CDevice = c.device;
        b.ulI2CSubaddress = c.sub;
        b.ulI2CSubaddressLength = c.sub_length;
        b.ulI2CDataLength = c.data_length;
        b.ulI2CData = c.mapped == 0 ? 0 : buffer.handle;
        ULONG returned = 99;
        EXPECT_EQ(custom(c.flags, &b, &returned), c.error);
        EXPECT_EQ(returned, c.error == ERROR_SUCCESS ? sizeof(Block) : 0u);
        std::vector<R> bus;
        for (const R &r : i2c()) {
            if (r.address != 0xB8 || c.device == DEC)  // the decoder's own bytes only when addressed
                bus.push_back(r);
        }
        EXPECT_EQ(bus, c.bus);
        if (c.error != ERROR_SUCCESS) {
            EXPECT_TRUE(requests().empty());
            EXPECT_EQ(buffer.bytes, before);
        }
        for (size_t i = 0; i < c.answer.size(); ++i) {
            EXPECT_EQ(buffer.bytes[i], c.answer[i]) << "byte " << i;
        }
    }
    EXPECT_EQ(chip->reg(0x0A), 0x44);
    EXPECT_EQ(eeprom->reg(0x11), 0x5D);
    EXPECT_EQ(wide->reg(0x40), 0x11);
    EXPECT_EQ(wide->reg(0x41), 0x22);
}

TEST_F(CustomControl, TheBoundDecoderOfABoardWithoutADecoderChipIsNotAddressed)
{
    Board board;
    board.decoder_type = 0;
    start(board);
    MappedBuffer buffer(2);
    Block b = custom_block(KSPROPERTY_CUSTOMCONTROL_I2C);
    b.ulI2CDevice = 0xFFFFFFFF;
    b.ulI2CSubaddressLength = 1;
    b.ulI2CDataLength = 1;
    b.ulI2CData = buffer.handle;
    EXPECT_EQ(custom(KSPROPERTY_TYPE_GET, &b), 5023u);  // ERROR_INVALID_STATE
    EXPECT_TRUE(requests().empty());
}

// ---- closed captions (id 67) ----

struct CCCase {
    const char *name;
    int start, end;        // the ring's read and write positions
    ULONG count;           // the caller's buffer size
    ULONG expected;        // bytes delivered
    int first;             // the ring position of the first byte delivered
    int start_after;
};

TEST_F(CustomControl, TheClosedCaptionReadOutTakesOnlyWhatWasStored)
{
    start();
    STRUCT_VBI &v = ctx->strVBI;
    for (int i = 0; i < 1024; ++i)
        v.bVBI[i] = static_cast<UCHAR>(i * 7 + i / 256);
    const CCCase cases[] = {
        {"empty", 10, 10, 64, 0, 10, 10},
        {"all of it", 0, 12, 64, 12, 0, 12},
        {"as much as fits", 100, 140, 16, 16, 100, 116},
        {"a zero-sized buffer", 0, 12, 0, 0, 0, 0},
        // the write position behind the read position: up to the ring's end, then from its start
        {"wrapped", 1020, 6, 64, 10, 1020, 6},
        {"wrapped, cut", 1018, 6, 8, 8, 1018, 2},
    };
    for (const CCCase &c : cases) {
        SCOPED_TRACE(c.name);
        v.nVBI_Start = c.start;
        v.nVBI_End = c.end;
        MappedBuffer buffer(c.count == 0 ? 1 : c.count, true, 0xEE);
        Block b = custom_block(KSPROPERTY_CUSTOMCONTROL_CC_DATA);
        b.ulCCData = buffer.handle;
        b.ulCCCount = c.count;
        ULONG returned = 0;
        ASSERT_EQ(custom(KSPROPERTY_TYPE_GET, &b, &returned), ERROR_SUCCESS);
        EXPECT_EQ(returned, sizeof(Block));
        EXPECT_EQ(b.ulCCCount, c.expected);
        for (ULONG i = 0; i < c.expected; ++i) {
            EXPECT_EQ(buffer.bytes[i], v.bVBI[(c.first + i) % 1024]) << "byte " << i;
        }
        for (ULONG i = c.expected; i < c.count; ++i) {
            EXPECT_EQ(buffer.bytes[i], 0xEE) << "byte " << i;
        }
        EXPECT_EQ(v.nVBI_Start, c.start_after);
        EXPECT_EQ(v.nVBI_End, c.end);
    }
}

TEST_F(CustomControl, AClosedCaptionBufferThatIsNotTheCallersIsRefused)
{
    start();
    ctx->strVBI.nVBI_Start = 0;
    ctx->strVBI.nVBI_End = 8;
    struct Case {
        const char *name;
        size_t mapped;
        bool writable;
        ULONG count;
    } const cases[] = {
        {"no buffer", 0, true, 8},
        {"smaller than its count", 4, true, 8},
        {"read-only", 8, false, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MappedBuffer buffer(c.mapped == 0 ? 1 : c.mapped, c.writable);
        Block b = custom_block(KSPROPERTY_CUSTOMCONTROL_CC_DATA);
        b.ulCCData = c.mapped == 0 ? 0 : buffer.handle;
        b.ulCCCount = c.count;
        EXPECT_EQ(custom(KSPROPERTY_TYPE_GET, &b), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(ctx->strVBI.nVBI_Start, 0);  // nothing taken
    }
}

// ---- the tuner ids on a board with a tuner ----

class CustomControlTuner : public CustomControl {};

TEST_F(CustomControlTuner, StandardFrequencyAndProbe)
{
    Board board;
    board.tuner_type = 1;  // NTSC M and M Japan, PLL at 0xC0
    start(board);
    auto pll = attach_pll(0xC0);  // the fixed address, not the one the driver loaded
    const TVTUNER_S &t = ctx->VDC.TvTunerInfo;

    Block b = custom_block(KSPROPERTY_CUSTOMCONTROL_TUNER_STANDARD);
    b.ulTunerVideoStandard = KS_AnalogVideo_NTSC_M_J;
    EXPECT_EQ(custom(KSPROPERTY_TYPE_SET, &b), ERROR_SUCCESS);
    b = custom_block(KSPROPERTY_CUSTOMCONTROL_TUNER_STANDARD);
    ASSERT_EQ(custom(KSPROPERTY_TYPE_GET, &b), ERROR_SUCCESS);
    EXPECT_EQ(b.ulTunerVideoStandard, ULONG(KS_AnalogVideo_NTSC_M_J));
    // two standards at once
    b.ulTunerVideoStandard = KS_AnalogVideo_NTSC_M | KS_AnalogVideo_NTSC_M_J;
    EXPECT_EQ(custom(KSPROPERTY_TYPE_SET, &b), ERROR_INVALID_PARAMETER);

    struct Case {
        ULONG hz;
        DWORD error;
        ULONG returned;
    } const frequencies[] = {{67250000, ERROR_SUCCESS, 4}, {4000000000u, ERROR_INVALID_PARAMETER, 0}};
    for (const Case &c : frequencies) {
        SCOPED_TRACE(c.hz);
        b = custom_block(KSPROPERTY_CUSTOMCONTROL_TUNER_FREQUENCY);
        b.ulTunerFrequency = c.hz;
        ULONG returned = 99;
        EXPECT_EQ(custom(KSPROPERTY_TYPE_SET, &b, &returned), c.error);
        EXPECT_EQ(returned, c.returned);
    }
    EXPECT_EQ(pll->tuned_hz(), 67250000);
    EXPECT_EQ(t.m_ulTuningFrequency, 67250000u);

    b = custom_block(KSPROPERTY_CUSTOMCONTROL_TUNER_PROBE);
    ASSERT_EQ(custom(KSPROPERTY_TYPE_GET, &b), ERROR_SUCCESS);
    EXPECT_EQ(b.ulTunerProbe, 0x00C00001u);
}

}  // namespace
}  // namespace core_test
