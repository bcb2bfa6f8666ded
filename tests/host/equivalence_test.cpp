// Requests whose blocks carry buffer handles give the same bytes through the
// host as in process: the custom-control block's I2C data and board
// information area, refusals included. And the claim on a device keeps a
// program that runs the drivers itself and the host from driving it at once.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstring>

#include "devices.h"
#include "host_fixture.h"
#include "kernel/iohost.h"
#include "kernel/registry.h"
#include "orvmini/custom_control.h"

namespace host_test {
namespace {

// One custom-control request and the caller buffer its handle names.
struct Case {
    const char *name;
    ULONG id;
    ULONG flags;
    ULONG device, sub, sub_length, data_length;
    size_t buffer;     // bytes mapped (0: a handle nobody mapped)
    bool writable;
    ULONG offset;      // the handle names the buffer this far in
    std::vector<UCHAR> data;  // the buffer's first bytes (sets)
};

// What came back: the error, the reply length, the block and the buffer.
struct Result {
    DWORD error;
    ULONG returned;
    std::vector<UCHAR> block, buffer;
    bool operator==(const Result &) const = default;
};

const Case kCases[] = {
    {"decoder identity, four bytes", KSPROPERTY_CUSTOMCONTROL_I2C, KSPROPERTY_TYPE_GET, 0xB8, 0x80, 1, 4, 8, true, 0, {}},
    {"the bound decoder, one byte and a zero", KSPROPERTY_CUSTOMCONTROL_I2C, KSPROPERTY_TYPE_GET, 0xFFFFFFFF, 0x81, 1, 1,
     2, true, 0, {}},
    {"a write", KSPROPERTY_CUSTOMCONTROL_I2C, KSPROPERTY_TYPE_SET, 0xB8, 0x0A, 1, 1, 1, false, 0, {0x44}},
    {"the written byte read back", KSPROPERTY_CUSTOMCONTROL_I2C, KSPROPERTY_TYPE_GET, 0xB8, 0x0A, 1, 2, 4, true, 0, {}},
    {"a handle into the buffer", KSPROPERTY_CUSTOMCONTROL_I2C, KSPROPERTY_TYPE_GET, 0xB8, 0x80, 1, 2, 16, true, 6, {}},
    {"a read into a read-only buffer", KSPROPERTY_CUSTOMCONTROL_I2C, KSPROPERTY_TYPE_GET, 0xB8, 0x80, 1, 2, 4, false, 0,
     {}},
    {"a buffer shorter than the data", KSPROPERTY_CUSTOMCONTROL_I2C, KSPROPERTY_TYPE_GET, 0xB8, 0x80, 1, 3, 2, true, 0,
     {}},
    {"a handle past the buffer's end", KSPROPERTY_CUSTOMCONTROL_I2C, KSPROPERTY_TYPE_GET, 0xB8, 0x80, 1, 2, 4, true, 3,
     {}},
    {"a handle nobody mapped", KSPROPERTY_CUSTOMCONTROL_I2C, KSPROPERTY_TYPE_GET, 0xB8, 0x80, 1, 2, 0, true, 0, {}},
    {"product id", KSPROPERTY_CUSTOMCONTROL_PRODUCT_ID, KSPROPERTY_TYPE_GET, 0, 0, 0, 0, 16, true, 0, {}},
    {"board vendor", KSPROPERTY_CUSTOMCONTROL_BOARD_VENDOR, KSPROPERTY_TYPE_GET, 0, 0, 0, 0, 16, true, 0, {}},
    {"board type", KSPROPERTY_CUSTOMCONTROL_BOARD_TYPE, KSPROPERTY_TYPE_GET, 0, 0, 0, 0, 16, true, 0, {}},
    {"an identity area that is read-only", KSPROPERTY_CUSTOMCONTROL_PRODUCT_ID, KSPROPERTY_TYPE_GET, 0, 0, 0, 0, 16,
     false, 0, {}},
    {"an identity area too short", KSPROPERTY_CUSTOMCONTROL_BOARD_TYPE, KSPROPERTY_TYPE_GET, 0, 0, 0, 0, 12, true, 0,
     {}},
};

// Runs every case on the capture filter of the first device.
std::vector<Result> run_cases()
{
    std::vector<Result> out;
    ks::Filter filter;
    const auto paths = capture_filters();
    EXPECT_EQ(paths.size(), 1u);
    if (paths.empty() || filter.open(paths[0]) != ERROR_SUCCESS)
        return out;
    for (const Case &c : kCases) {
        std::vector<UCHAR> buffer(c.buffer == 0 ? 1 : c.buffer, 0xEE);
        std::copy(c.data.begin(), c.data.end(), buffer.begin());
        const ULONG mapped = c.buffer == 0 ? 0 : MapAddress32(buffer.data(), buffer.size(), c.writable ? TRUE : FALSE);
        CustomControlBlock b{};
        b.Property.Set = PROPSETID_VIDCAP_CUSTOMCONTROL;
        b.Property.Id = c.id;
        b.Property.Flags = c.flags;
        const ULONG handle = c.buffer == 0 ? 0x7FFF0000u : mapped + c.offset;
        if (c.id == KSPROPERTY_CUSTOMCONTROL_I2C) {
            b.ulI2CDevice = c.device;
            b.ulI2CSubaddress = c.sub;
            b.ulI2CSubaddressLength = c.sub_length;
            b.ulI2CDataLength = c.data_length;
            b.ulI2CData = handle;
        } else {
            b.ulBoardInfo = handle;
        }
        CustomControlBlock answer = b;
        ULONG returned = 0;
        Result r;
        r.error = filter.property(c.flags, &b, sizeof b, &answer, sizeof answer, &returned);
        r.returned = returned;
        // the handles differ between the runs; the rest of the block must not
        answer.ulI2CData = answer.ulBoardInfo = 0;
        const auto *bytes = reinterpret_cast<const UCHAR *>(&answer);
        r.block.assign(bytes, bytes + sizeof answer);
        r.buffer = buffer;
        if (mapped != 0)
            UnmapAddress32(mapped);
        out.push_back(std::move(r));
    }
    return out;
}

using Equivalence = HostTest;

// The drivers in this process, on a device of its own (no claim).
struct OwnDevice {
    orvhost::Drivers drivers;
    std::unique_ptr<orvhost::Device> device;
    std::string why;
    bool plug()
    {
        std::string warning;
        if (!drivers.load(&why, &warning))
            return false;
        orvhost::PlugOptions o;
        o.claim = false;
        device = orvhost::Device::plug(drivers, o, &why);
        return device != nullptr;
    }
    ~OwnDevice()
    {
        device.reset();
        CmResetRegistry();
    }
};

// The custom-control set's version, asked on the filter handle: the error.
DWORD ask_version(const ks::Filter &filter)
{
    CustomControlBlock b{};
    b.Property.Set = PROPSETID_VIDCAP_CUSTOMCONTROL;
    b.Property.Id = KSPROPERTY_CUSTOMCONTROL_VERSION;
    b.Property.Flags = KSPROPERTY_TYPE_GET;
    ULONG returned = 0;
    return filter.property(KSPROPERTY_TYPE_GET, &b, sizeof b, &b, sizeof b, &returned);
}

// A handle that outlives its device (it left the bus) gets no answer any
// more, through the host as in process, whatever the driver could still
// tell without the device.
TEST_F(Equivalence, AFilterHandleOfARemovedDeviceGetsNoAnswer)
{
    {
        OwnDevice own;
        ASSERT_TRUE(own.plug()) << own.why;
        ks::Filter filter;
        ASSERT_EQ(filter.open(capture_filters().at(0)), ERROR_SUCCESS);
        EXPECT_EQ(ask_version(filter), ERROR_SUCCESS);
        own.device->unplug();
        IoHostWaitPnpIdle();  // the bus's report of the removal has gone through
        EXPECT_EQ(ask_version(filter), ERROR_DEVICE_REMOVED) << "in process";
    }
    ASSERT_EQ(connect(), ERROR_SUCCESS);
    ks::Filter filter;
    ASSERT_EQ(filter.open(capture_filters().at(0)), ERROR_SUCCESS);
    EXPECT_EQ(ask_version(filter), ERROR_SUCCESS);
    std::string text;
    ASSERT_TRUE(control().unplug(1, &text)) << text;
    EXPECT_TRUE(eventually([&] { return ask_version(filter) == ERROR_DEVICE_REMOVED; })) << "through the host";
}

TEST_F(Equivalence, CustomControlWithBufferHandlesGivesTheSameBytesThroughTheHost)
{
    std::vector<Result> in_process;
    {
        OwnDevice own;
        ASSERT_TRUE(own.plug()) << own.why;
        in_process = run_cases();
    }
    ASSERT_EQ(connect(), ERROR_SUCCESS);
    const std::vector<Result> hosted = run_cases();
    ASSERT_EQ(hosted.size(), std::size(kCases));
    ASSERT_EQ(in_process.size(), std::size(kCases));
    for (size_t i = 0; i < hosted.size(); ++i) {
        SCOPED_TRACE(kCases[i].name);
        EXPECT_EQ(hosted[i].error, in_process[i].error);
        EXPECT_EQ(hosted[i].returned, in_process[i].returned);
        EXPECT_EQ(hosted[i].block, in_process[i].block);
        EXPECT_EQ(hosted[i].buffer, in_process[i].buffer);
    }
    // and they did something: the identity came, the refusals refused
    EXPECT_EQ(hosted[0].error, ERROR_SUCCESS);
    EXPECT_EQ(hosted[0].buffer, (std::vector<UCHAR>{0x51, 0x50, 0x03, 0x21, 0xEE, 0xEE, 0xEE, 0xEE}));
    EXPECT_EQ(hosted[3].buffer[0], 0x44);
    EXPECT_EQ(hosted[5].error, ERROR_INVALID_PARAMETER);
    EXPECT_EQ(hosted[9].buffer[0], 0x00);
    EXPECT_EQ(hosted[9].buffer[1], 0x77);
    EXPECT_EQ(hosted[9].buffer[4], 0xEE);
}

// A device is driven by one process at a time. A host started while a
// program runs the device itself waits for it and takes it once it is free;
// a program that runs the drivers itself gets a device of the host that no
// program uses through it (and the host takes it back afterwards), and is
// refused, told who uses it, while one does.
TEST_F(Equivalence, AProgramThatRunsTheDriversItselfAndTheHostNeverShareADevice)
{
    orvhost::Drivers drivers;
    std::string why, warning;
    ASSERT_TRUE(drivers.load(&why, &warning)) << why;
    const std::string me = "equivalence test (process " + std::to_string(getpid()) + ")";
    const std::string instance = "USB\\VID_F0A5&PID_7700\\1";
    auto listed = [&] {
        std::string text;
        EXPECT_TRUE(control().list(&text)) << text;
        return text;
    };
    auto hosts_device_1 = [&] { return listed().rfind("1  " + instance + "  high speed", 0) == 0; };
    orvhost::PlugOptions o;
    o.holder = "equivalence test";
    {
        // the program first: the host waits for the device
        auto device = orvhost::Device::plug(drivers, o, &why);
        ASSERT_NE(device, nullptr) << why;
        start_host();
        EXPECT_NE(host_log().find("device 1 is not plugged in: the device " + instance + " is in use by " + me +
                                  "; the host takes it when it is freed"),
                  std::string::npos)
            << host_log();
        EXPECT_EQ(listed(), "1  " + instance + "  in use by " + me + ": the host takes it when it is free\n");
        // a device of another number is free
        std::string text;
        EXPECT_TRUE(control().plug(2, false, 625, &text)) << text;
        ASSERT_TRUE(control().unplug(2, &text)) << text;
        // the program lets go: the host takes the device
        device.reset();
        CmResetRegistry();
        EXPECT_TRUE(eventually(hosts_device_1)) << listed() << host_log();
    }
    // the host first, and a program captures through it: refused, told who
    // has the device and who uses it
    auto probe_reading = probe({"read", "0"});
    ASSERT_EQ(probe_reading->line_starting("frame").rfind("frame", 0), 0u) << host_log();
    auto device = orvhost::Device::plug(drivers, o, &why);
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(why, "the device " + instance + " is in use by orvd (process " + std::to_string(host_pid()) +
                       "), for host_probe (process " + std::to_string(probe_reading->pid()) + ")");
    // once no program uses it, the host gives it up, and takes it back
    // when the program is done with it
    probe_reading->signal(SIGKILL);
    probe_reading->wait();
    ASSERT_TRUE(eventually([&] { return (device = orvhost::Device::plug(drivers, o, &why)) != nullptr; })) << why;
    EXPECT_NE(host_log().find("gave device 1 (" + instance + ") to " + me), std::string::npos) << host_log();
    EXPECT_EQ(listed(), "1  " + instance + "  given to " + me + ": the host takes it when it is free\n");
    device.reset();
    CmResetRegistry();
    EXPECT_TRUE(eventually(hosts_device_1)) << listed() << host_log();
}

}  // namespace
}  // namespace host_test
