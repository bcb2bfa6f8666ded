// Fuzzes OrvMini's device property handlers with the custom-control block
// at their centre: the driver runs on the simulated device (the default
// decoder, a tuner with its PLL, a plain I2C chip), and each input is one
// property request as the stream class hands it over: the set, get or set,
// the sizes of the request and data buffers (exact heap blocks, so a read
// or write past either is caught), their bytes, and up to three buffers of
// the program that the block's address fields may name (mapped as the
// program would map them, of the sizes and access the input says).
//
// Checked besides memory safety: an answer never claims more bytes than the
// data buffer has, a refused request claims none, and a custom-control
// answer is 0, 4 or 160 bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "kernel/iohost.h"
#include "kernel/user.h"
#include "orvmini/custom_control.h"
#include "orvmini_core.h"
#include "orvmini_fuzz_device.h"
#include "sim/ti5150.h"
#include "sim/tuner.h"
#include "sim/usb_device.h"

namespace {

// ---- the device, set up once ----

struct Rig {
    sim::UsbDevice dev{sim::Speed::High};
    PDRIVER_OBJECT driver = nullptr;
    PDEVICE_OBJECT pdo = nullptr;
    PDUROVUZO_DEVICE_CONTEXT ctx = nullptr;
    bool ready = false;
};

#define DRIVER_KEY \
    "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000"
const char kSettings[] =
    "Windows Registry Editor Version 5.00\n\n" DRIVER_KEY "\\Settings]\n"
    "\"######\"=dword:00007700\n\"Board Type\"=dword:00000000\n\"Power Saving\"=dword:00000000\n"
    "\"Pin Type\"=dword:00000000\n\"Video Source\"=dword:00000000\n\"Video Standard\"=dword:00000001\n"
    "\"Audio Input Configuration\"=dword:00000001\n\"Audio Output Configuration\"=dword:00000003\n"
    "\"Video Input Configuration\"=dword:00000001\n\"Video Output Configuration\"=dword:00000002\n"
    "\"VBI Output Configuration\"=dword:00000000\n\n"
    DRIVER_KEY "\\Settings\\Current\\Decoder]\n"
    "\"Decoder Type\"=dword:00000005\n\"Tuner Type\"=dword:00000001\n";
#undef DRIVER_KEY

Rig *set_up()
{
    auto *rig = new Rig;
    rig->dev.set_log_limit(orvmini_fuzz::kLogEntries);
    KeTestSetClockMode(KeClockAuto);
    if (!NT_SUCCESS(CmLoadRegistryText(kSettings, sizeof kSettings - 1, nullptr)))
        return rig;
    rig->dev.bridge().attach(std::make_shared<sim::Ti5150>());
    rig->dev.bridge().attach(std::make_shared<sim::I2cChip>(0xA0, 1));
    auto pll = std::make_shared<sim::PllTuner>(0xC0);
    pll->set_reference(62500, 45750000);
    rig->dev.bridge().attach(pll);
    if (!NT_SUCCESS(IoHostLoadDriver("OrvMini", orvmini_fuzz::entry, &rig->driver)) ||
        !NT_SUCCESS(rig->dev.plug_in("USB\\VID_F0A5&PID_7700\\FUZZ", &rig->pdo)) ||
        !NT_SUCCESS(IoHostAddDevice(rig->pdo, &rig->driver, 1)) || !NT_SUCCESS(IoHostStartDevice(rig->pdo)))
        return rig;
    rig->ctx = orvmini_fuzz::context_of(rig->pdo);
    rig->ready = rig->ctx != nullptr;
    return rig;
}

// ---- the input ----

const GUID *const kSets[] = {
    &PROPSETID_VIDCAP_CUSTOMCONTROL, &PROPSETID_VIDCAP_VIDEOCONTROL, &PROPSETID_VIDCAP_VIDEOPROCAMP,
    &PROPSETID_VIDCAP_VIDEODECODER,  &PROPSETID_VIDCAP_CROSSBAR,     &PROPSETID_TUNER,
    &PROPSETID_VIDCAP_TVAUDIO,
};
constexpr ULONG kCustomIds[] = {0,  1,  2,  3,  15, 16, 17, 18, 19, 20, 21, 22, 23,  24,  25,
                                26, 27, 48, 49, 64, 65, 66, 67, 69, 70, 71, 256, 512, 30};

// A size near the block's, or any.
ULONG size_of(uint8_t pick, uint16_t any)
{
    switch (pick % 4) {
    case 0:
    case 1:
        return CUSTOMCONTROL_BLOCK_SIZE;
    case 2:
        return any % 512;
    default:
        return CUSTOMCONTROL_BLOCK_SIZE - 1 - pick % 8;
    }
}

// A block of exactly `size` bytes (at least one), as the heap gives it.
struct Heap {
    explicit Heap(size_t size) : size(size), p(static_cast<uint8_t *>(std::malloc(size ? size : 1))) {}
    ~Heap() { std::free(p); }
    Heap(const Heap &) = delete;
    Heap &operator=(const Heap &) = delete;
    size_t size;
    uint8_t *p;
};

void fail(const char *what, NTSTATUS s, ULONG bytes, ULONG out)
{
    std::fprintf(stderr, "%s: status %08x, %u bytes of a %u-byte buffer\n", what, static_cast<unsigned>(s), bytes,
                 out);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Rig *rig = set_up();
    orvmini_fuzz::require_started(rig->ready);
    rig->dev.clear_logs();
    orvmini_fuzz::Reader in{data, size};
    const uint8_t how = in.byte();
    const bool set = how & 1;
    const bool custom = (how & 0x0E) != 0x0E;  // mostly the custom controls
    const GUID *set_guid = custom ? kSets[0] : kSets[(how >> 4) % (sizeof kSets / sizeof kSets[0])];
    const ULONG in_size = size_of(in.byte(), in.word());
    const ULONG out_size = size_of(in.byte(), in.word());

    // The program's buffers the block may name.
    struct Mapped {
        std::unique_ptr<Heap> heap;
        ULONG handle = 0;
    } mapped[3];
    for (Mapped &m : mapped) {
        const uint8_t kind = in.byte();
        const size_t length = in.byte() + (kind & 1 ? 256 : 0);
        m.heap = std::make_unique<Heap>(length);
        in.bytes(m.heap->p, m.heap->size);
        if (length != 0 && (kind & 6) != 0)
            m.handle = MapAddress32(m.heap->p, length, (kind & 2) ? TRUE : FALSE);
    }

    // The request: a block whose header names the set and id; its address
    // fields are the input's, or one of the buffers above (at an offset).
    CustomControlBlock block;
    in.bytes(&block, sizeof block);
    block.Property.Set = *set_guid;
    if (custom) {
        const uint8_t pick = in.byte();
        if (pick < 0xF0)
            block.Property.Id = kCustomIds[pick % (sizeof kCustomIds / sizeof kCustomIds[0])];
    } else {
        block.Property.Id %= 12;
    }
    block.Property.Flags = set ? KSPROPERTY_TYPE_SET : KSPROPERTY_TYPE_GET;
    ULONG *fields[] = {&block.ulI2CData, &block.ulCCData, &block.ulBoardInfo};
    for (ULONG *f : fields) {
        const uint8_t pick = in.byte();
        if (pick % 4 != 0 && mapped[pick % 4 - 1].handle != 0)
            *f = mapped[pick % 4 - 1].handle + (pick >> 6);
    }

    Heap request(in_size), answer(out_size);
    std::memset(request.p, 0, request.size);
    std::memcpy(request.p, &block, in_size < sizeof block ? in_size : sizeof block);
    in.bytes(answer.p, answer.size);
    STREAM_PROPERTY_DESCRIPTOR d{};
    d.Property = reinterpret_cast<PKSPROPERTY>(request.p);
    d.PropertyInputSize = in_size;
    d.PropertyInfo = answer.p;
    d.PropertyOutputSize = out_size;
    HW_STREAM_REQUEST_BLOCK srb{};
    srb.CommandData.PropertyInfo = &d;
    const NTSTATUS s = AdapterDeviceProperty(set ? TRUE : FALSE, nullptr, rig->ctx, &srb);
    const ULONG bytes = srb.ActualBytesTransferred;

    if (NT_SUCCESS(s) && bytes > out_size)
        fail("an answer longer than the data buffer", s, bytes, out_size);
    if (!NT_SUCCESS(s) && bytes != 0 && s != STATUS_BUFFER_OVERFLOW)
        fail("a refused request that claims bytes", s, bytes, out_size);
    if (custom && bytes != 0 && bytes != 4 && bytes != CUSTOMCONTROL_BLOCK_SIZE)
        fail("a custom-control answer of an odd length", s, bytes, out_size);

    for (Mapped &m : mapped)
        if (m.handle != 0)
            UnmapAddress32(m.handle);
    return 0;
}
