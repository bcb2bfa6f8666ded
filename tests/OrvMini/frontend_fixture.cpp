/*
 * Runs the front end inside a minimal camera minidriver on a simulated USB device and records what
 * it asks of the core. start() loads the driver, plugs in the device and takes the context that
 * receive_packet() left in g_context; stop() undoes this in reverse, and TearDown() then compares
 * pool use with the count taken at the start. The core's VBI and scaler entry points are replaced
 * by functions that write to the one CoreCalls object, which start() resets. The request log is
 * reduced to plain Req values so that tests can compare whole sequences.
 */
#include "frontend_fixture.h"

#include <cstdio>
#include <ostream>

#include "usbcam/usbcamdi.h"

// ---- the core's services, as far as the front end calls them ----

extern "C" BOOLEAN VBI_SetEnable(PDUROVUZO_DEVICE_CONTEXT, ULONG On)
{
    frontend_test::core_calls().vbi_set_enable++;
    // Holds the argument of the latest call only, while the counter above adds up the calls.
    frontend_test::core_calls().vbi_on = On;
    return TRUE;
}

extern "C" VOID SwScaler_SetRawFormat(PDUROVUZO_DEVICE_CONTEXT) { frontend_test::core_calls().raw_format++; }

// The VBI ring stores: the arguments are checked against the rings' bounds
// and recorded.
extern "C" VOID VBI_StoreCCBytePair(STRUCT_VBI *Vbi, const UCHAR *Pair, ULONG Field)
{
    if (Vbi == nullptr || Pair == nullptr || Field > 1) {
        ADD_FAILURE() << "closed-caption pair outside its rings: field " << Field;
        return;
    }
    // The two bytes are copied, so the record stays valid after the caller reuses its buffer. A
    // pair has no line number, hence the 0.
    frontend_test::core_calls().vbi_stores.push_back(
        frontend_test::VbiStore{false, Field, 0, 2, std::vector<uint8_t>(Pair, Pair + 2)});
}

extern "C" VOID VBI_StoreTeletextLine(STRUCT_VBI *Vbi, const UCHAR *Data, ULONG Count, ULONG Field, ULONG Line)
{
    // Field is 0 or 1 and a line has 1 to 42 bytes. Anything else fails the test and returns
    // before Data is read.
    if (Vbi == nullptr || Data == nullptr || Field > 1 || Count == 0 || Count > 42) {
        ADD_FAILURE() << "teletext line outside its rings: field " << Field << ", " << Count << " bytes";
        return;
    }
    frontend_test::core_calls().vbi_stores.push_back(
        frontend_test::VbiStore{true, Field, Line, Count, std::vector<uint8_t>(Data, Data + Count)});
}

namespace frontend_test {

namespace {

PDUROVUZO_DEVICE_CONTEXT g_context = nullptr;

NTSTATUS cam_initialize(PDEVICE_OBJECT, PVOID) { return STATUS_SUCCESS; }
NTSTATUS cam_uninitialize(PDEVICE_OBJECT, PVOID) { return STATUS_SUCCESS; }
NTSTATUS cam_configure_ex(PDEVICE_OBJECT, PVOID, PUSBD_INTERFACE_INFORMATION, PUSB_CONFIGURATION_DESCRIPTOR, ULONG,
                          PUSBCAMD_Pipe_Config_Descriptor, PUSB_DEVICE_DESCRIPTOR)
{
    return STATUS_SUCCESS;
}
NTSTATUS cam_state(PDEVICE_OBJECT, PVOID) { return STATUS_SUCCESS; }

// The entries are positional. A null entry is a callback this minidriver does not supply;
// streaming is not driven through it.
USBCAMD_DEVICE_DATA2 table2 = {0,       cam_initialize, cam_uninitialize, nullptr,   nullptr, nullptr, nullptr,
                               nullptr, cam_configure_ex, cam_state,      cam_state, nullptr, nullptr};
USBCAMD_DEVICE_DATA table1 = {};

void receive_packet(PHW_STREAM_REQUEST_BLOCK srb)
{
    srb->Status = STATUS_SUCCESS;
    switch (srb->Command) {
    case SRB_INITIALIZE_DEVICE: {
        PDEVICE_OBJECT pdo = nullptr;
        // With FALSE the class library only hands back the context and the physical device object;
        // the request itself is completed by the call at the end of the function.
        auto *c = static_cast<PDUROVUZO_DEVICE_CONTEXT>(USBCAMD_AdapterReceivePacket(srb, nullptr, &pdo, FALSE));
        FrontEnd_InitializeContext(c);
        c->pDeviceObject = srb->CommandData.ConfigInfo->ClassDeviceObject;
        c->pPnPDeviceObject = pdo;
        g_context = c;
        // The callbacks are registered before that final call, since the class library needs them
        // once it goes on with the initialization.
        USBCAMD_InitializeNewInterface(c, &table2, USBCAMD_VERSION_200,
                                       USBCAMD_CamControlFlag_AssociatedFormat |
                                           USBCAMD_CamControlFlag_EnableDeviceEvents);
        break;
    }
    case SRB_SURPRISE_REMOVAL: {
        // As the core does: the flag, set once no sequence is running.
        auto *c = static_cast<PDUROVUZO_DEVICE_CONTEXT>(USBCAMD_AdapterReceivePacket(srb, nullptr, nullptr, FALSE));
        FrontEnd_Lock(c);
        c->bIsDeviceSurpriseRemoval = 1;
        FrontEnd_Unlock(c);
        break;
    }
    default:
        break;
    }
    USBCAMD_AdapterReceivePacket(srb, &table1, nullptr, TRUE);
}

NTSTATUS entry(PDRIVER_OBJECT d, PUNICODE_STRING path)
{
    return static_cast<NTSTATUS>(
        USBCAMD_DriverEntry(d, path, sizeof(DUROVUZO_DEVICE_CONTEXT), 12, receive_packet));
}

}  // namespace

CoreCalls &core_calls()
{
    static CoreCalls calls;
    return calls;
}

// Interrupt time counts 100 ns units, 10000 to the millisecond, and the division drops the rest:
// 35000 units give 3.
LONGLONG now_ms() { return static_cast<LONGLONG>(KeQueryInterruptTime() / 10000); }

size_t count_of(const std::vector<sim::RequestRecord> &log, uint8_t request, uint16_t index)
{
    size_t n = 0;
    for (const auto &r : log)
        n += r.request == request && r.index == index;
    return n;
}

void FrontEnd::start(sim::Speed speed)
{
    core_calls() = CoreCalls{};
    // Taken before the device exists, so that TearDown() can require the same number once it is
    // gone.
    outstanding_before = ExTestPoolStats(kDriverTag).Outstanding;
    dev = std::make_unique<sim::UsbDevice>(speed);
    chip = std::make_shared<sim::Ti5150>();
    dev->bridge().attach(chip);
    ASSERT_EQ(IoHostLoadDriver("OrvMiniFrontEnd", entry, &driver), STATUS_SUCCESS);
    ASSERT_EQ(dev->plug_in("USB\\VID_F0A5&PID_7700\\1", &pdo), STATUS_SUCCESS);
    ASSERT_EQ(IoHostAddDevice(pdo, &driver, 1), STATUS_SUCCESS);
    // Cleared first, so the check after the start proves that this start ran SRB_INITIALIZE_DEVICE
    // and did not find an earlier device's pointer.
    g_context = nullptr;
    ASSERT_EQ(IoHostStartDevice(pdo), STATUS_SUCCESS);
    ASSERT_NE(g_context, nullptr);
    ctx = g_context;
    fdo = ctx->pDeviceObject;
    // The extra reference keeps the device object valid until stop() releases it, even if a test
    // removes the device itself.
    ObReferenceObject(fdo);
    // Set by hand, because the configure callback above does nothing.
    ctx->bIsHighSpeed = speed == sim::Speed::High ? 1 : 0;
    KeTestSetClockMode(KeClockAuto);
    // Drops the requests made while starting, so a test's log begins with its own.
    dev->clear_requests();
}

void FrontEnd::stop()
{
    // Lets a test stop the device itself: the second call, from TearDown(), finds pdo null and
    // returns.
    if (pdo == nullptr)
        return;
    // Back to the real clock before waiting for PnP work to finish.
    KeTestSetClockMode(KeClockReal);
    IoHostWaitPnpIdle();
    IoHostDeleteDevice(pdo);
    pdo = nullptr;
    if (fdo != nullptr) {
        ObDereferenceObject(fdo);
        fdo = nullptr;
    }
    ctx = nullptr;
    if (driver != nullptr) {
        // Unloading comes after the device is deleted and the reference dropped, as both depend on
        // the driver.
        EXPECT_EQ(IoHostUnloadDriver(driver), STATUS_SUCCESS);
        driver = nullptr;
    }
    dev.reset();
    chip.reset();
}

void FrontEnd::TearDown()
{
    stop();
    EXPECT_EQ(ExTestPoolStats(kDriverTag).Outstanding, outstanding_before);
    CmResetRegistry();
}

PDUROVUZO_DEVICE_CONTEXT last_started_context() { return g_context; }

void FrontEnd::configure(ULONG output_configuration, ULONG standard)
{
    configure_context(ctx, output_configuration, standard);
}

void configure_context(PDUROVUZO_DEVICE_CONTEXT c, ULONG output_configuration, ULONG standard)
{
    PDUROVUZO_DEVICE_CONTEXT ctx = c;
    VIDEO_DEVICE_SETTING &s = ctx->VDC.Setting;
    s.ulProductID = ORVMINI_FAMILY_SIGNATURE_A;
    s.ulVideoInputConfiguration = 1;
    s.ulVideoOutputConfiguration = output_configuration;
    s.ulVbiOutputConfiguration = 0;
    s.ulVideoStandard = standard;
    s.ulVideoSource = 0;
    ctx->VDC.Decoder.Setting.ulDecoderType = 5;
    ctx->VDC.Decoder.Setting.ProcAmp = PROC_AMP_SETTING{128, 64, 180, 256, 3, 26, 128, 128, 0, 0};
    Settings_SetVbiDefaults(ctx);
}

NTSTATUS FrontEnd::bind() { return VideoDevice_BindDecoder(ctx); }

void FrontEnd::enable_vbi()
{
    // configure_context() sets this to 0, so VBI has to be enabled after the configuration, not
    // before.
    ctx->VDC.Setting.ulVbiOutputConfiguration = 1;
    ctx->VDC.Decoder.Setting.ulVBI = 1;
}

std::vector<sim::RequestRecord> FrontEnd::requests_since_mark() { return dev->requests(); }

std::vector<Req> simple(const std::vector<sim::RequestRecord> &log)
{
    std::vector<Req> out;
    // The value is kept for writes only. A read gets 0, which makes it equal to R(index) whatever
    // the device returned.
    for (const auto &r : log)
        out.push_back(Req{r.request, r.index, r.request == 1 ? r.value : uint16_t(0)});
    return out;
}

std::vector<Req> bridge_writes(const std::vector<sim::RequestRecord> &log)
{
    std::vector<Req> out;
    for (const Req &r : simple(log)) {
        if (r.request == 1)
            out.push_back(r);
    }
    return out;
}

void PrintTo(const Req &r, std::ostream *os)
{
    // GoogleTest finds this printer through Req's namespace; W(0x100, 0xB3) shows as "W 100=B3" in
    // a failure message.
    char text[48];
    std::snprintf(text, sizeof text, "%s %03X=%02X", r.request == 1 ? "W" : "R", r.index, r.value);
    *os << text;
}

}  // namespace frontend_test
