// The capture driver as programs find it: the capture filter with the pins
// of each pin configuration, the filters registered for the analog front end,
// a device outside the family, the still-image filter's interface and the
// value "CreatefileName".
#include <cstring>

#include "core_fixture.h"
#include "elf_exports.h"
#include "kernel/user.h"
#include "orv_build_paths.h"

namespace core_test {
namespace {

// The device's own medium sets {6E38DE7n-EC15-4D8D-9147-12555688E445}.
GUID medium_set(ULONG n)
{
    return GUID{static_cast<ULONG>(0x6E38DE70UL | n), 0xEC15, 0x4D8D, {0x91, 0x47, 0x12, 0x55, 0x56, 0x88, 0xE4, 0x45}};
}

bool same(const GUID &a, const GUID &b) { return IsEqualGUID(&a, &b) != 0; }

// A pin of a registration or of the filter: direction and medium (~0 is the
// standard medium).
struct PinSpec {
    bool output;
    ULONG medium;
    bool operator==(const PinSpec &) const = default;
};
constexpr ULONG STD = 0xFFFFFFFFUL;

void PrintTo(const PinSpec &p, std::ostream *os)
{
    *os << (p.output ? "out " : "in ");
    if (p.medium == STD)
        *os << "standard";
    else
        *os << std::hex << (0x70 + p.medium);
}

PinSpec spec_of(BOOL output, const KSPIN_MEDIUM &m)
{
    if (same(m.Set, KSMEDIUMSETID_Standard))
        return PinSpec{output != 0, STD};
    for (ULONG n = 0; n < 16; ++n)
        if (same(m.Set, medium_set(n)))
            return PinSpec{output != 0, n};
    return PinSpec{output != 0, 0xBAD};
}

struct Registration {
    GUID category;
    std::vector<PinSpec> pins;
};

std::vector<Registration> registrations(PDEVICE_OBJECT pdo)
{
    KS_TEST_FILTER_REGISTRATION records[8];
    ULONG n = StreamClassTestFilterRegistrations(pdo, records, 8);
    std::vector<Registration> out;
    for (ULONG i = 0; i < n && i < 8; ++i) {
        Registration r{records[i].Category, {}};
        for (ULONG p = 0; p < records[i].PinCount; ++p)
            r.pins.push_back(spec_of(records[i].Output[p], records[i].Medium[p]));
        out.push_back(r);
    }
    return out;
}

class Enumeration : public Driver {};

// Each pin configuration: the streams the capture filter offers (by name and
// direction) and the pins its registration lists.
TEST_F(Enumeration, EachPinTypeOffersItsStreamsAndRegistersItsPins)
{
    struct Stream {
        GUID name;
        KSPIN_DATAFLOW flow;
        bool own_medium;  // else the standard medium stands for the stream
    };
    const GUID capture = PINNAME_VIDEO_CAPTURE, still = PINNAME_VIDEO_STILL, preview = PINNAME_VIDEO_PREVIEW,
               analog = PINNAME_VIDEO_ANALOGVIDEOIN, vbi = PINNAME_VIDEO_VBI;
    struct Case {
        ULONG pin_type;
        std::vector<Stream> streams;
        std::vector<PinSpec> registered;
    } const cases[] = {
        {0,
         {{capture, KSPIN_DATAFLOW_OUT, true},
          {still, KSPIN_DATAFLOW_OUT, true},
          {preview, KSPIN_DATAFLOW_OUT, true},
          {analog, KSPIN_DATAFLOW_IN, true},
          {vbi, KSPIN_DATAFLOW_OUT, false}},
         {{true, STD}, {true, STD}, {true, STD}, {false, 0x5}, {true, 0xB}}},
        // two streams, although the registration lists three pins
        {1, {{capture, KSPIN_DATAFLOW_OUT, true}, {analog, KSPIN_DATAFLOW_IN, true}}, {{true, STD}, {false, 0x5}, {true, STD}}},
        {2,
         {{capture, KSPIN_DATAFLOW_OUT, true},
          {still, KSPIN_DATAFLOW_OUT, true},
          {analog, KSPIN_DATAFLOW_IN, true},
          {vbi, KSPIN_DATAFLOW_OUT, false}},
         {{true, STD}, {true, STD}, {false, 0x5}, {true, 0xB}}},
        {3,
         {{capture, KSPIN_DATAFLOW_OUT, true}, {still, KSPIN_DATAFLOW_OUT, true}, {analog, KSPIN_DATAFLOW_IN, true}},
         {{true, STD}, {true, STD}, {false, 0x5}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "Pin Type " << c.pin_type);
        Board board;
        board.pin_type = c.pin_type;
        ASSERT_EQ(plug(board), STATUS_SUCCESS);
        open_filter();
        ULONG count = 0;
        ASSERT_EQ(filter.pin_count(&count), ERROR_SUCCESS);
        ASSERT_EQ(count, c.streams.size());
        for (ULONG i = 0; i < count; ++i) {
            ks::PinInfo info;
            ASSERT_EQ(filter.pin_info(i, &info), ERROR_SUCCESS);
            EXPECT_TRUE(info.has_category && same(info.category, c.streams[i].name)) << "stream " << i;
            EXPECT_EQ(info.dataflow, c.streams[i].flow) << "stream " << i;
            EXPECT_EQ(info.instances.PossibleCount, 1u);
            EXPECT_FALSE(info.ranges.empty()) << "stream " << i;
            ASSERT_EQ(info.mediums.size(), 1u) << "stream " << i;
            // The registration lists the VBI pin with a medium of its own; the stream has none.
            PinSpec expected = c.streams[i].own_medium ? c.registered[i] : PinSpec{true, STD};
            EXPECT_EQ(spec_of(c.streams[i].flow == KSPIN_DATAFLOW_OUT, info.mediums[0]), expected) << "stream " << i;
        }
        std::vector<Registration> r = registrations(pdo);
        ASSERT_EQ(r.size(), 2u);  // the capture filter, then the crossbar of a board without tuner
        EXPECT_TRUE(same(r[0].category, KSCATEGORY_CAPTURE));
        EXPECT_EQ(r[0].pins, c.registered);
        EXPECT_TRUE(same(r[1].category, KSCATEGORY_CROSSBAR));
        EXPECT_EQ(r[1].pins, (std::vector<PinSpec>{{false, 0x0}, {false, 0x1}, {false, 0x4}, {true, 0x5}, {true, 0x6}}));
        TearDown();
        SetUp();
    }
}

TEST_F(Enumeration, AnUnknownPinTypeRegistersNoCaptureFilter)
{
    Board board;
    board.pin_type = 5;
    ASSERT_EQ(plug(board), STATUS_SUCCESS);
    open_filter();
    ULONG count = 99;
    ASSERT_EQ(filter.pin_count(&count), ERROR_SUCCESS);
    EXPECT_EQ(count, 0u);
    std::vector<Registration> r = registrations(pdo);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(same(r[0].category, KSCATEGORY_CROSSBAR));
}

TEST_F(Enumeration, ABoardWithATunerRegistersCrossbarTunerAndTvAudio)
{
    Board board;
    board.tuner_type = 11;
    ASSERT_EQ(plug(board), STATUS_SUCCESS);
    std::vector<Registration> r = registrations(pdo);
    ASSERT_EQ(r.size(), 4u);
    EXPECT_TRUE(same(r[1].category, KSCATEGORY_CROSSBAR));
    EXPECT_EQ(r[1].pins, (std::vector<PinSpec>{{false, 0x0},
                                               {false, 0x1},
                                               {false, 0x2},
                                               {false, 0x3},
                                               {false, 0x4},
                                               {true, 0x5},
                                               {true, 0x6}}));
    EXPECT_TRUE(same(r[2].category, KSCATEGORY_TVTUNER));
    EXPECT_EQ(r[2].pins, (std::vector<PinSpec>{{true, 0x2}, {true, 0x7}, {true, 0x8}, {true, 0x9}}));
    EXPECT_TRUE(same(r[3].category, KSCATEGORY_TVAUDIO));
    EXPECT_EQ(r[3].pins, (std::vector<PinSpec>{{false, 0x7}, {true, 0x3}}));
}

// The driver serves the family only: any other board fails to start (it
// reads no decoder settings, so no decoder binds, and it has no streams), and
// nothing is registered for it.
TEST_F(Enumeration, ADeviceOutsideTheFamilyDoesNotStart)
{
    Board board;
    board.product = 0x1234;
    EXPECT_FALSE(NT_SUCCESS(plug(board)));
    EXPECT_TRUE(registrations(pdo).empty());
    EXPECT_TRUE(ks::find_filters(KSCATEGORY_CAPTURE).empty());
}

TEST_F(Enumeration, AFamilyBoardWithoutTheFrontEndDoesNotStart)
{
    // A family board without the analog front end has no decoder to bind.
    Board board;
    board.video_input = 0;
    EXPECT_EQ(plug(board), STATUS_NOT_SUPPORTED);
    EXPECT_TRUE(registrations(pdo).empty());
}

TEST_F(Enumeration, TheStillImageFilterIsOptional)
{
    ASSERT_EQ(plug(), STATUS_SUCCESS);
    EXPECT_EQ(ctx->OrvStiInterface.Version, 0);
    EXPECT_NE(ctx->UsbcamdInterface.Interface.Version, 0);
    TearDown();
    SetUp();

    ASSERT_EQ(plug(Board(), sim::Speed::High, true), STATUS_SUCCESS);
    EXPECT_EQ(ctx->OrvStiInterface.Version, 100);
    open_filter();
    ks::Pin pin;
    run(pin, 0, video_format(0, MEDIASUBTYPE_UYVY, 640, 480));
    // Bandwidth allocation tells the filter the picture format.
    EXPECT_EQ(still_filter_calls().set_format, 1u);
    EXPECT_EQ(still_filter_calls().header.biWidth, 640);
    EXPECT_EQ(still_filter_calls().header.biHeight, 480);
    EXPECT_EQ(still_filter_calls().header.biCompression, KS_FOURCC_UYVY);
}

TEST_F(Enumeration, CreateFileNameIsWrittenOnceAndKeptAfterwards)
{
    ASSERT_EQ(plug(), STATUS_SUCCESS);
    auto read = [&](std::string *out) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDriverKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        char text[512] = {};
        DWORD type = 0, size = sizeof text - 1;
        LSTATUS s = RegQueryValueExA(key, "CreatefileName", nullptr, &type, reinterpret_cast<LPBYTE>(text), &size);
        RegCloseKey(key);
        *out = text;
        return s == ERROR_SUCCESS && type == REG_SZ;
    };
    std::string name;
    ASSERT_TRUE(read(&name));
    // "\\.\" and the capture interface's name without its "\??\" prefix.
    std::vector<std::string> paths = ks::find_filters(KSCATEGORY_CAPTURE);
    ASSERT_EQ(paths.size(), 1u);
    ASSERT_EQ(name.rfind("\\\\.\\", 0), 0u) << name;
    EXPECT_EQ(strcasecmp(name.c_str() + 4, paths[0].c_str() + 4), 0) << name << " / " << paths[0];

    // A value already there stays.
    TearDown();
    SetUp();
    std::string text = std::string("Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\") + kDriverKey +
                       "]\n\"CreatefileName\"=\"\\\\\\\\.\\\\mine\"\n";
    ASSERT_EQ(CmLoadRegistryText(text.data(), text.size(), nullptr), STATUS_SUCCESS);
    ASSERT_EQ(plug(), STATUS_SUCCESS);
    ASSERT_TRUE(read(&name));
    EXPECT_EQ(name, "\\\\.\\mine");
}

// Any allocation of the driver failing during start-up fails the start or
// is lived with; nothing leaks either way (the fixture counts the blocks).
TEST_F(Enumeration, AFailedAllocationDuringStartLeavesNothingBehind)
{
    ExTestResetPoolStats();
    ASSERT_EQ(plug(), STATUS_SUCCESS);
    const ULONG allocations = static_cast<ULONG>(ExTestPoolStats(kDriverTag).Allocations);
    TearDown();
    SetUp();
    ULONG failed_starts = 0;
    for (ULONG n = 1; n <= allocations; ++n) {
        SCOPED_TRACE(testing::Message() << "allocation " << n);
        ExTestFailNthAllocation(n, kDriverTag);
        if (!NT_SUCCESS(plug()))
            ++failed_starts;
        ExTestClearPoolFaults();
        TearDown();
        SetUp();
    }
    EXPECT_GT(failed_starts, 0u);
}

TEST(OrvMiniExports, TheDriverExportsItsEntryAlone)
{
    auto exported = orvtest::elf_defined_exports(ORVMINI_LIBRARY);
    EXPECT_EQ(exported, (std::set<std::string>{"DriverEntry"}));
}

}  // namespace
}  // namespace core_test
