// NYGPIO over the capture filter's custom-control property set: bridge
// registers through id 16, the bound decoder's registers through id 18; the
// decoder's status register from the analog video decoder's status.
#include "gpio/nygpio.h"

#include <cstring>

#include "gpio/test.h"
#include "ks/client.h"
#include "orvmini/custom_control.h"

namespace {

ks::Filter g_device;

CustomControlBlock block(ULONG id)
{
    CustomControlBlock b;
    std::memset(&b, 0, sizeof b);
    b.Property.Set = PROPSETID_VIDCAP_CUSTOMCONTROL;
    b.Property.Id = id;
    return b;
}

// The block is the request and the data; the driver's answer comes back into it.
bool request(ULONG flags, CustomControlBlock *b)
{
    ULONG returned = 0;
    return g_device.is_open() && g_device.property(flags, b, sizeof *b, b, sizeof *b, &returned) == ERROR_SUCCESS &&
           returned == sizeof *b;
}

bool answers()
{
    CustomControlBlock b = block(KSPROPERTY_CUSTOMCONTROL_VERSION);
    return request(KSPROPERTY_TYPE_GET, &b) && b.ulVersion == CUSTOMCONTROL_INTERFACE_VERSION;
}

bool read_register(int reg, ULONG *value)
{
    CustomControlBlock b = block(KSPROPERTY_CUSTOMCONTROL_BRIDGE_REGISTER);
    b.ulBridgeRegister = static_cast<ULONG>(reg);
    if (!request(KSPROPERTY_TYPE_GET, &b))
        return false;
    *value = b.ulBridgeValue & 0xFF;
    return true;
}

void write_register(int reg, ULONG value)
{
    CustomControlBlock b = block(KSPROPERTY_CUSTOMCONTROL_BRIDGE_REGISTER);
    b.ulBridgeRegister = static_cast<ULONG>(reg);
    b.ulBridgeValue = value & 0xFF;
    request(KSPROPERTY_TYPE_SET, &b);
}

// Read, change the bits of the mask, write back.
void update_bits(int reg, ULONG mask, ULONG bits)
{
    ULONG v = 0;
    if (read_register(reg, &v))
        write_register(reg, (v & ~mask) | (bits & mask));
}

bool gpio_register(int reg, int first) { return reg == first || reg == first + 1; }

// The status register, in the layout the decoders of types 1 and 2 keep it
// in: bit 6 while the decoder has no lock, bit 0 while it has, and bit 5
// while it is locked to 525 lines.
constexpr int kStatusRegister = 0x1F;
constexpr int kNoLock = 0x40, kLocked = 0x01, kLocked525 = 0x20;

// Each decoder keeps its lock in a register of its own; the driver reads it
// from the decoder it bound (its lock test), and says it in the decoder's
// status. A board without a decoder says no line count: no status then.
bool read_status(int *value)
{
    KSPROPERTY_VIDEODECODER_STATUS_S status{};
    if (!g_device.is_open() ||
        g_device.get_record(PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STATUS, &status) != ERROR_SUCCESS ||
        (status.NumberOfLines != 525 && status.NumberOfLines != 625))
        return false;
    *value = status.SignalLocked == 0 ? kNoLock : kLocked | (status.NumberOfLines == 525 ? kLocked525 : 0);
    return true;
}

}  // namespace

extern "C" BOOL NyDevice(PCSTR Name)
{
    if (Name == nullptr || std::strcmp(Name, "CAM") != 0)
        return FALSE;
    if (g_device.is_open() && answers())
        return TRUE;
    g_device.close();
    for (const std::string &path : ks::find_filters(KSCATEGORY_CAPTURE)) {
        if (g_device.open(path) == ERROR_SUCCESS && answers())
            return TRUE;
        g_device.close();
    }
    return FALSE;
}

extern "C" VOID NySetReg(int ValueRegister, int Value, int DirectionRegister, int Mask)
{
    // Only the pairs of GPIO registers: value 0 with direction 2, value 1 with 3.
    if (!gpio_register(ValueRegister, 0) || DirectionRegister != ValueRegister + 2 || Mask <= 0 || Mask > 0xFF)
        return;
    const auto mask = static_cast<ULONG>(Mask);
    update_bits(ValueRegister, mask, static_cast<ULONG>(Value));  // the level first, then drive it
    update_bits(DirectionRegister, mask, mask);
}

extern "C" BOOL NyReadI2cReg(int Register, int *Value)
{
    if (Value == nullptr || Register < 0 || Register > 0xFF)
        return FALSE;
    if (Register == kStatusRegister)
        return read_status(Value) ? TRUE : FALSE;
    UCHAR data[2] = {0, 0};
    const ULONG handle = MapAddress32(data, sizeof data, TRUE);
    if (handle == 0)
        return FALSE;
    CustomControlBlock b = block(KSPROPERTY_CUSTOMCONTROL_I2C);
    b.ulI2CDevice = CUSTOMCONTROL_I2C_BOUND_DECODER;
    b.ulI2CSubaddress = static_cast<ULONG>(Register);
    b.ulI2CSubaddressLength = 1;
    b.ulI2CData = handle;
    b.ulI2CDataLength = 1;
    const bool ok = request(KSPROPERTY_TYPE_GET, &b);
    UnmapAddress32(handle);
    if (!ok)
        return FALSE;
    *Value = data[0];
    return TRUE;
}

extern "C" VOID NyCloseDevice(VOID) { g_device.close(); }

extern "C" VOID NyTestClose(VOID) { NyCloseDevice(); }
