// The camera class library's control path, with a small camera minidriver on
// the simulated device: registration, initialisation through the stream
// class, vendor commands, alternate settings, the direct-call interface, power
// and surprise removal.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/iohost.h"
#include "sim/usb_device.h"
#include "usbcam/usbcamdi.h"

namespace {

// Pool tag for the blocks the minidriver allocates itself. TearDown expects none outstanding under
// it, so a new allocation with this tag needs a matching free on each path.
constexpr ULONG kTag = POOL_TAG('F', 'A', 'K', 'E');
// The library is asked for this many bytes of device context, and the callbacks cast that block to
// FakeContext, so FakeContext must stay smaller than this.
constexpr ULONG kContextSize = 8105;

// Ordered log of the callbacks, compared by the tests as a whole list, so a missing, extra or
// reordered callback fails. The mutex lets callbacks on another thread add names while a test
// takes them.
struct Calls {
    std::mutex lock;
    std::vector<std::string> names;
    void add(const std::string &n)
    {
        std::lock_guard<std::mutex> hold(lock);
        names.push_back(n);
    }
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> hold(lock);
        // Copying and clearing under one lock means a name added meanwhile is neither lost nor
        // reported twice.
        auto out = names;
        names.clear();
        return out;
    }
};
Calls calls;

// The minidriver's device context (the head of its 8105 bytes).
struct FakeContext {
    PDEVICE_OBJECT fdo;
    PDEVICE_OBJECT pdo;
    PUSBD_INTERFACE_INFORMATION interface;  // its own copy, as a camera driver keeps one
    ULONG pipes_seen;
    ULONG config_length;
    USHORT vendor_seen;
    UCHAR register_read;
    NTSTATUS init_result;
    // Filled in by query_usbcamd during initialisation-complete; the function pointers in it are
    // not usable before that.
    USBCAMD_INTERFACE usbcamd;
};

// What cam_initialize returns once its vendor commands have worked. A test sets it to make the
// start fail; being global it outlives the test, so TearDown puts it back.
NTSTATUS init_result_to_use = STATUS_SUCCESS;
FakeContext *last_context = nullptr;  // the device context the library gave the minidriver

// Writes 0x33 to register 0x0100 with request 1, then reads the register back with request 0, so a
// working round trip leaves 0x33 in register_read. A failed command ends the callback with that
// command's status.
NTSTATUS cam_initialize(PDEVICE_OBJECT, PVOID context)
{
    auto *c = static_cast<FakeContext *>(context);
    calls.add("initialize");
    NTSTATUS s = USBCAMD_ControlVendorCommand(c, 1, 0x33, 0x0100, nullptr, nullptr, FALSE, nullptr, nullptr);
    if (!NT_SUCCESS(s))
        return s;
    UCHAR byte = 0;
    ULONG length = 1;
    // byte and length are locals, so this relies on the transfer being finished when the call
    // returns.
    s = USBCAMD_ControlVendorCommand(c, 0, 0, 0x0100, &byte, &length, TRUE, nullptr, nullptr);
    if (!NT_SUCCESS(s))
        return s;
    c->register_read = byte;
    return init_result_to_use;
}

NTSTATUS cam_uninitialize(PDEVICE_OBJECT, PVOID context)
{
    auto *c = static_cast<FakeContext *>(context);
    calls.add("uninitialize");
    // The copy is missing if configuration never made one. Clearing the pointer after the free
    // keeps a second call from freeing it again.
    if (c->interface != nullptr) {
        ExFreePoolWithTag(c->interface, kTag);
        c->interface = nullptr;
    }
    return STATUS_SUCCESS;
}

// Records what the library passed in, assigns a stream and a pipe use to the two pipes, and keeps
// a private copy of the interface record. The tests later change that copy and hand it back to
// select alternate settings.
NTSTATUS cam_configure_ex(PDEVICE_OBJECT, PVOID context, PUSBD_INTERFACE_INFORMATION interface,
                          PUSB_CONFIGURATION_DESCRIPTOR configuration, ULONG pipe_count,
                          PUSBCAMD_Pipe_Config_Descriptor pipes, PUSB_DEVICE_DESCRIPTOR device)
{
    auto *c = static_cast<FakeContext *>(context);
    calls.add("configure");
    c->pipes_seen = pipe_count;
    c->config_length = configuration->wTotalLength;
    c->vendor_seen = device->idVendor;
    if (pipe_count >= 2) {
        pipes[0] = USBCAMD_Pipe_Config_Descriptor{USBCAMD_VIDEO_STREAM, USBCAMD_DONT_CARE_PIPE};
        pipes[1] = USBCAMD_Pipe_Config_Descriptor{USBCAMD_VIDEO_STILL_STREAM, USBCAMD_MULTIPLEX_PIPE};
        // Must come before the copy below, so that the private record also carries 0xC0000; the
        // tests check it there, both after the start and after a change of setting.
        interface->Pipes[1].MaximumTransferSize = 0xC0000;
    }
    // The record has a variable length: the structure declares one pipe and the others follow it.
    // Its own Length gives the size to allocate and copy; sizeof would cut off the second pipe.
    c->interface = static_cast<PUSBD_INTERFACE_INFORMATION>(ExAllocatePoolWithTag(NonPagedPool, interface->Length, kTag));
    if (c->interface == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    std::memcpy(c->interface, interface, interface->Length);
    return STATUS_SUCCESS;
}

NTSTATUS cam_save(PDEVICE_OBJECT, PVOID)
{
    calls.add("save");
    return STATUS_SUCCESS;
}

NTSTATUS cam_restore(PDEVICE_OBJECT, PVOID)
{
    calls.add("restore");
    return STATUS_SUCCESS;
}

// Initialised by position, so the callbacks must stay in the structure's member order. This table
// carries the real callbacks; table1 is left zeroed and only passed along with the requests.
USBCAMD_DEVICE_DATA2 table2 = {0,       cam_initialize, cam_uninitialize, nullptr,     nullptr, nullptr, nullptr,
                               nullptr, cam_configure_ex, cam_save,       cam_restore, nullptr, nullptr};
USBCAMD_DEVICE_DATA table1 = {};

// Asks the camera's own device stack for the library's direct-call interface, using a synchronous
// PnP request, and returns that request's final status.
NTSTATUS query_usbcamd(FakeContext *c)
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, c->fdo, nullptr, 0, nullptr, &event, &iosb);
    if (irp == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    // A PnP request must start out as not supported: drivers that don't recognise it leave the
    // status alone, so this value is what comes back if nobody answers.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
    sp->MinorFunction = IRP_MN_QUERY_INTERFACE;
    sp->Parameters.QueryInterface.InterfaceType = &GUID_USBCAMD_INTERFACE;
    // The size covers the whole structure, while the pointer below is to the generic header at its
    // start; the function pointers follow that header.
    sp->Parameters.QueryInterface.Size = sizeof(USBCAMD_INTERFACE);
    sp->Parameters.QueryInterface.Version = USBCAMD_VERSION_200;
    sp->Parameters.QueryInterface.Interface = &c->usbcamd.Interface;
    // The event and iosb live on this stack frame, so a pending request has to be waited for
    // before returning. The result is then read from iosb, because the call itself may only have
    // said pending.
    if (IoCallDriver(c->fdo, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    return iosb.Status;
}

// Receives the stream class requests. The library call with FALSE yields the device context and
// leaves the request open; it is finished either by a second call with TRUE or by notifying the
// stream class directly. Requests without special handling go straight to the call at the end.
void fake_receive_packet(PHW_STREAM_REQUEST_BLOCK srb)
{
    srb->Status = STATUS_SUCCESS;
    switch (srb->Command) {
    case SRB_INITIALIZE_DEVICE: {
        PDEVICE_OBJECT pdo = nullptr;
        auto *c = static_cast<FakeContext *>(USBCAMD_AdapterReceivePacket(srb, nullptr, &pdo, FALSE));
        c->pdo = pdo;
        c->fdo = srb->CommandData.ConfigInfo->ClassDeviceObject;
        last_context = c;
        // The callbacks must be registered before the request is passed on below, since configure
        // and initialize run as part of the device's start and are found only in table2. The
        // return value is the interface version accepted.
        EXPECT_EQ(USBCAMD_InitializeNewInterface(c, &table2, USBCAMD_VERSION_200,
                                                 USBCAMD_CamControlFlag_AssociatedFormat |
                                                     USBCAMD_CamControlFlag_EnableDeviceEvents),
                  static_cast<ULONG>(USBCAMD_VERSION_200));
        USBCAMD_AdapterReceivePacket(srb, &table1, nullptr, TRUE);
        return;
    }
    case SRB_INITIALIZATION_COMPLETE: {
        auto *c = static_cast<FakeContext *>(USBCAMD_AdapterReceivePacket(srb, nullptr, nullptr, FALSE));
        // Replaces the success set at the top, so a failed interface query is reported as the
        // status of this request.
        srb->Status = query_usbcamd(c);
        calls.add("initialization complete");
        // Completes the request here instead of through the library. Status and log entry are set
        // first, because srb belongs to the stream class again after this call.
        StreamClassDeviceNotification(DeviceRequestComplete, srb->HwDeviceExtension, srb);
        return;
    }
    case SRB_SURPRISE_REMOVAL:
        // Only logs the event; the break leads to the common call below, so the library still
        // handles the removal.
        calls.add("surprise");
        break;
    default:
        break;
    }
    USBCAMD_AdapterReceivePacket(srb, &table1, nullptr, TRUE);
}

NTSTATUS fake_entry(PDRIVER_OBJECT driver, PUNICODE_STRING path)
{
    return static_cast<NTSTATUS>(USBCAMD_DriverEntry(driver, path, kContextSize, 12, fake_receive_packet));
}

// Loads the minidriver on a simulated device and takes both down again. plug stops short of
// starting the device, so each test can arrange conditions before the start.
class Usbcam : public ::testing::Test {
protected:
    std::unique_ptr<sim::UsbDevice> dev;
    PDRIVER_OBJECT driver = nullptr;
    PDEVICE_OBJECT pdo = nullptr;

    void plug(sim::Speed speed)
    {
        dev = std::make_unique<sim::UsbDevice>(speed);
        ASSERT_EQ(IoHostLoadDriver("FakeCam", fake_entry, &driver), STATUS_SUCCESS);
        ASSERT_EQ(dev->plug_in("USB\\VID_F0A5&PID_7700\\1", &pdo), STATUS_SUCCESS);
        ASSERT_EQ(IoHostAddDevice(pdo, &driver, 1), STATUS_SUCCESS);
        calls.take();
    }

    // Waits for PnP work still running, deletes the device, and only then unloads the driver that
    // served it. The null checks cover a plug that stopped halfway. The pool checks come last,
    // when everything should have been given back.
    void TearDown() override
    {
        if (pdo != nullptr) {
            IoHostWaitPnpIdle();
            IoHostDeleteDevice(pdo);
        }
        if (driver != nullptr) {
            EXPECT_EQ(IoHostUnloadDriver(driver), STATUS_SUCCESS);
        }
        init_result_to_use = STATUS_SUCCESS;
        EXPECT_EQ(ExTestPoolStats(kTag).Outstanding, 0u);
        EXPECT_EQ(ExTestPoolStats(POOL_TAG('U', 'C', 'A', 'M')).Outstanding, 0u);
        EXPECT_EQ(ExTestPoolStats(POOL_TAG('K', 's', 'R', 'q')).Outstanding, 0u);
    }
};

// Ignores its argument and returns the context of the most recently initialised device, which is
// enough while a test has a single device.
FakeContext *context_of(PDEVICE_OBJECT) { return last_context; }

TEST_F(Usbcam, InitialisationConfiguresThenInitialises)
{
    plug(sim::Speed::High);
    ASSERT_EQ(IoHostStartDevice(pdo), STATUS_SUCCESS);
    EXPECT_EQ(calls.take(), (std::vector<std::string>{"configure", "initialize", "initialization complete"}));
    FakeContext *c = context_of(pdo);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->pdo, pdo);
    EXPECT_EQ(c->pipes_seen, 2u);
    EXPECT_EQ(c->config_length, 147u);
    EXPECT_EQ(c->vendor_seen, sim::UsbDevice::kVendorId);
    EXPECT_EQ(USBCAMD_DescriptorLength(c), 147u);
    // the interface as selected at configuration: alternate setting 0
    ASSERT_NE(c->interface, nullptr);
    EXPECT_EQ(c->interface->AlternateSetting, 0);
    EXPECT_EQ(c->interface->NumberOfPipes, 2u);
    EXPECT_EQ(c->interface->Pipes[1].EndpointAddress, sim::UsbDevice::kVideoEndpoint);
    EXPECT_EQ(c->interface->Pipes[1].PipeType, UsbdPipeTypeIsochronous);
    // Setting 0 reserves no isochronous bandwidth, so the video pipe has a packet size of zero
    // until another setting is selected.
    EXPECT_EQ(c->interface->Pipes[1].MaximumPacketSize, 0);
    EXPECT_EQ(c->interface->Pipes[1].MaximumTransferSize, 0xC0000u);
    EXPECT_EQ(c->interface->Pipes[0].PipeType, UsbdPipeTypeBulk);
    // the vendor commands of the initialise callback reached the bridge
    auto reqs = dev->requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].request, 1);
    EXPECT_EQ(reqs[0].index, 0x100);
    EXPECT_EQ(reqs[0].value, 0x33);
    EXPECT_EQ(reqs[1].request, 0);
    EXPECT_EQ(c->register_read, 0x33);
    // the direct-call interface obtained at initialisation-complete
    EXPECT_EQ(c->usbcamd.Interface.Version, USBCAMD_VERSION_200);
    ASSERT_NE(c->usbcamd.USBCAMD_SetIsoPipeState, nullptr);
    EXPECT_EQ(c->usbcamd.USBCAMD_SetIsoPipeState(c->usbcamd.Interface.Context, USBCAMD_START_STREAM), STATUS_SUCCESS);
    EXPECT_EQ(IoHostRemoveDevice(pdo), STATUS_SUCCESS);
    EXPECT_EQ(calls.take(), (std::vector<std::string>{"uninitialize"}));
}

TEST_F(Usbcam, FullSpeedDescriptorLength)
{
    plug(sim::Speed::Full);
    ASSERT_EQ(IoHostStartDevice(pdo), STATUS_SUCCESS);
    EXPECT_EQ(USBCAMD_DescriptorLength(context_of(pdo)), 78u);
}

TEST_F(Usbcam, AlternateSettingsWithinTheBandwidth)
{
    plug(sim::Speed::High);
    ASSERT_EQ(IoHostStartDevice(pdo), STATUS_SUCCESS);
    FakeContext *c = context_of(pdo);
    // The budget lies between the two highest settings: 5 is refused, while 4, with packets of
    // 2048, fits within 2500.
    dev->set_bandwidth_budget(2500);
    // the camera driver's walk: from the highest setting down until one is granted
    UCHAR granted = 0;
    std::vector<NTSTATUS> results;
    // With this budget the loop runs twice, refused at 5 and granted at 4, which gives the two
    // results expected below. Ending at 1 keeps setting 0 out and the unsigned counter from
    // wrapping.
    for (UCHAR alt = 5; alt >= 1; --alt) {
        c->interface->AlternateSetting = alt;
        NTSTATUS s = USBCAMD_SelectAlternateInterface(c, c->interface);
        results.push_back(s);
        if (NT_SUCCESS(s)) {
            granted = alt;
            break;
        }
    }
    EXPECT_EQ(results, (std::vector<NTSTATUS>{STATUS_INSUFFICIENT_RESOURCES, STATUS_SUCCESS}));
    EXPECT_EQ(granted, 4);
    EXPECT_EQ(dev->alternate_setting(), 4);
    // Selecting a setting writes the new packet size into the caller's record, but leaves the
    // transfer size as the caller had it.
    EXPECT_EQ(c->interface->Pipes[1].MaximumPacketSize, 2048);
    EXPECT_EQ(c->interface->Pipes[1].MaximumTransferSize, 0xC0000u);  // the driver's choice stays

    // a setting the device does not have, and a record too short for its pipes
    c->interface->AlternateSetting = 9;
    EXPECT_EQ(USBCAMD_SelectAlternateInterface(c, c->interface), STATUS_INVALID_PARAMETER);
    USBD_INTERFACE_INFORMATION small{};
    small.Length = sizeof small;  // room for one pipe, the setting has two
    small.AlternateSetting = 1;
    EXPECT_EQ(USBCAMD_SelectAlternateInterface(c, &small), STATUS_BUFFER_TOO_SMALL);
    // A refused record is not filled in, and the device stays on setting 4, as the next check
    // shows.
    EXPECT_EQ(small.NumberOfPipes, 0u);
    EXPECT_EQ(dev->alternate_setting(), 4);
    EXPECT_EQ(USBCAMD_SelectAlternateInterface(nullptr, c->interface), STATUS_INVALID_PARAMETER);
}

// Stores the status it is given in the variable behind context. Its own success return does not
// hide a failure: the vendor command still returns the device's status.
NTSTATUS note_completion(PVOID, PVOID context, NTSTATUS status)
{
    *static_cast<NTSTATUS *>(context) = status;
    return STATUS_SUCCESS;
}

TEST_F(Usbcam, VendorCommandsReturnTheDevicesStatus)
{
    plug(sim::Speed::High);
    ASSERT_EQ(IoHostStartDevice(pdo), STATUS_SUCCESS);
    FakeContext *c = context_of(pdo);
    // Starts at a value that neither command should produce, so a completion that never ran would
    // be noticed.
    NTSTATUS seen = STATUS_PENDING;
    // Only one failure is armed: the first write to 0x0203 fails and the identical second one
    // succeeds.
    dev->fail_register(0x0203, 1, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(USBCAMD_ControlVendorCommand(c, 1, 0xB8, 0x0203, nullptr, nullptr, FALSE, note_completion, &seen),
              STATUS_UNSUCCESSFUL);
    EXPECT_EQ(seen, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(USBCAMD_ControlVendorCommand(c, 1, 0xB8, 0x0203, nullptr, nullptr, FALSE, note_completion, &seen),
              STATUS_SUCCESS);
    EXPECT_EQ(seen, STATUS_SUCCESS);
    EXPECT_EQ(dev->bridge().reg(0x203), 0xB8);
    ULONG length = 4;
    // A length of 4 without a buffer is rejected as an invalid parameter.
    EXPECT_EQ(USBCAMD_ControlVendorCommand(c, 0, 0, 0x0203, nullptr, &length, TRUE, nullptr, nullptr),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(USBCAMD_ControlVendorCommand(nullptr, 1, 0, 0, nullptr, nullptr, FALSE, nullptr, nullptr),
              STATUS_INVALID_PARAMETER);
}

TEST_F(Usbcam, PowerChangesSaveAndRestore)
{
    plug(sim::Speed::High);
    ASSERT_EQ(IoHostStartDevice(pdo), STATUS_SUCCESS);
    calls.take();
    EXPECT_EQ(IoHostSetDevicePower(pdo, PowerDeviceD3), STATUS_SUCCESS);
    EXPECT_EQ(IoHostSetDevicePower(pdo, PowerDeviceD0), STATUS_SUCCESS);
    EXPECT_EQ(calls.take(), (std::vector<std::string>{"save", "restore"}));
}

TEST_F(Usbcam, DeviceLeavingTheBusRemovesTheStack)
{
    plug(sim::Speed::High);
    ASSERT_EQ(IoHostStartDevice(pdo), STATUS_SUCCESS);
    FakeContext *c = context_of(pdo);
    calls.take();
    // Counting begins here, not at the start, where initialisation already sent two requests: the
    // first command below succeeds and the second finds the device gone.
    dev->remove_at_request(2);
    EXPECT_EQ(USBCAMD_ControlVendorCommand(c, 1, 1, 0x10, nullptr, nullptr, FALSE, nullptr, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(USBCAMD_ControlVendorCommand(c, 1, 1, 0x10, nullptr, nullptr, FALSE, nullptr, nullptr),
              STATUS_DEVICE_NOT_CONNECTED);
    // The removal runs apart from the failed command, so the log is complete only once PnP is
    // idle.
    IoHostWaitPnpIdle();
    EXPECT_EQ(calls.take(), (std::vector<std::string>{"surprise", "uninitialize"}));
    // Nothing is attached above the bus device any more, so the driver's own device object has
    // left the stack. The bus device itself remains for TearDown to delete.
    EXPECT_EQ(IoGetAttachedDevice(pdo), pdo);
}

// The initialise callback fails after both its vendor commands have worked. The start returns its
// status unchanged, and initialisation-complete is never reached.
TEST_F(Usbcam, FailingInitialisationFailsTheStart)
{
    plug(sim::Speed::High);
    init_result_to_use = STATUS_NO_SUCH_DEVICE;
    EXPECT_EQ(IoHostStartDevice(pdo), STATUS_NO_SUCH_DEVICE);
    EXPECT_EQ(calls.take(), (std::vector<std::string>{"configure", "initialize"}));
    FakeContext *c = context_of(pdo);
    EXPECT_EQ(USBCAMD_DescriptorLength(c), 0u);  // no configuration kept
    // the copy the minidriver made in its configure callback is its own to free
    ExFreePoolWithTag(c->interface, kTag);
    // Since uninitialize does not run on this path, the test frees the copy itself; otherwise
    // TearDown would count one outstanding block.
    c->interface = nullptr;
    EXPECT_EQ(IoHostRemoveDevice(pdo), STATUS_SUCCESS);
    EXPECT_EQ(calls.take(), std::vector<std::string>{});  // never initialised: nothing to undo
}

// Uses a bare device node with no simulated USB device behind it, so the start ends in not
// supported. Without the fixture, the test does its own cleanup, again deleting the device before
// unloading the driver.
TEST(UsbcamWithoutTransport, StartFailsWithoutABusInterface)
{
    PDRIVER_OBJECT driver;
    ASSERT_EQ(IoHostLoadDriver("FakeCam2", fake_entry, &driver), STATUS_SUCCESS);
    IO_HOST_DEVICE_DESCRIPTION d{};
    d.InstanceId = "USB\\VID_F0A5&PID_7700\\bare";
    PDEVICE_OBJECT pdo;
    ASSERT_EQ(IoHostCreateDevice(&d, &pdo), STATUS_SUCCESS);
    ASSERT_EQ(IoHostAddDevice(pdo, &driver, 1), STATUS_SUCCESS);
    calls.take();
    EXPECT_EQ(IoHostStartDevice(pdo), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(IoHostDeleteDevice(pdo), STATUS_SUCCESS);
    EXPECT_EQ(IoHostUnloadDriver(driver), STATUS_SUCCESS);
}

}  // namespace
