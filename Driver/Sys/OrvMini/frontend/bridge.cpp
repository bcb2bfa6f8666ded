// Bridge register access over vendor requests, the bridge's I2C master and
// its GPIO pins with their shadows.
#include <atomic>

#include "frontend/bridge.h"
#include "frontend_internal.h"

namespace orvmini {

// After `tries` unsuccessful tries of a polling or retry loop: whether to try
// again. The first few tries follow each other at once, the rest 1 ms apart.
bool try_again(PDUROVUZO_DEVICE_CONTEXT c, ULONG tries)
{
    // Callers raise their count before the call, so `tries` is 1 after the first failure. Reaching
    // BRIDGE_POLL_LIMIT or losing the device ends the loop, which bounds every retry and poll
    // built on this.
    if (gone(c) || tries >= BRIDGE_POLL_LIMIT)
        return false;
    if (tries >= BRIDGE_POLL_FAST)
        DelayMilliseconds(1);
    // Checked again because the device can go away during the sleep; the caller then skips one
    // more pointless request.
    return !gone(c);
}

// A register write repeated until it succeeds.
NTSTATUS write_retry(PDUROVUZO_DEVICE_CONTEXT c, USHORT reg, USHORT value)
{
    // Any failing status is retried, not just particular ones. When the tries run out, the last
    // status is dropped and the caller sees STATUS_DEVICE_NOT_CONNECTED, so that code can also
    // mean a bridge that kept refusing.
    for (ULONG tries = 0;;) {
        NTSTATUS s = Bridge_WriteRegister(c, reg, value);
        if (NT_SUCCESS(s))
            return s;
        if (!try_again(c, ++tries))
            return STATUS_DEVICE_NOT_CONNECTED;
    }
}

// A register read repeated while it fails; false when it never succeeded.
bool read_retry(PDUROVUZO_DEVICE_CONTEXT c, USHORT reg, ULONG *value)
{
    for (ULONG tries = 0;;) {
        ULONG v = Bridge_ReadRegister(c, reg);
        // A good read is a single byte, so the failure marker has to be tested on the full ULONG
        // before the value is masked to 0..0xFF.
        if (!read_failed(v)) {
            *value = v & 0xFF;
            return true;
        }
        // On giving up, the output holds the failure marker instead of a stale value; callers
        // still have to go by the return value.
        if (!try_again(c, ++tries)) {
            *value = BRIDGE_READ_FAILED;
            return false;
        }
    }
}

}  // namespace orvmini

namespace {

using orvmini::read_retry;
using orvmini::try_again;
using orvmini::write_retry;

// Stored as the cached I2C address when the content of the bridge's address register is not known.
// It differs from any device address below 0xFFFF, so the next cached transfer writes the address
// again.
constexpr USHORT kUnknownAddress = 0xFFFF;
constexpr ULONG DRIVER_VERIFIER_DETECTED_VIOLATION = 0xC4;

using orvmini::gone;
using orvmini::gone_or;
using orvmini::Hold;
inline bool failed(ULONG v) { return orvmini::read_failed(v); }

// Both register functions pass the status of every vendor request through here. Other failures
// leave the flag alone, so the retry loops go on after them.
void note_status(PDUROVUZO_DEVICE_CONTEXT c, NTSTATUS s)
{
    // The bus reports the device gone before the removal request reaches the
    // driver: every loop ends now, not at its limit.
    if (s == STATUS_DEVICE_NOT_CONNECTED)
        FrontEnd_NoteDeviceGone(c);
}

// Polls the I2C status until (status & mask) is non-zero (set) or zero
// (!set). A failed read counts as not yet.
NTSTATUS wait_status(PDUROVUZO_DEVICE_CONTEXT c, UCHAR mask, bool set)
{
    for (ULONG tries = 0;;) {
        ULONG v = Bridge_ReadRegister(c, BRIDGE_REG_I2C_STATUS);
        // With `set` true this ends once at least one bit of the mask is on; with `set` false it
        // ends once all of them are off. For mask 0x06, status 0x04 satisfies the first and 0x01
        // the second.
        if (!failed(v) && ((v & mask) != 0) == set)
            return STATUS_SUCCESS;
        if (!try_again(c, ++tries))
            return STATUS_DEVICE_NOT_CONNECTED;
    }
}

// The end of a single-register transfer: any status bit but busy alone (a
// transfer under way).
NTSTATUS wait_single(PDUROVUZO_DEVICE_CONTEXT c)
{
    // Success here says that the transfer has ended, not which status bit ended it.
    return wait_status(c, static_cast<UCHAR>(~I2C_STATUS_BUSY), true);
}

// The multi-byte control bracket around every I2C transfer: save 0x2FF,
// set the mode, write the device address unless the cache holds it.
NTSTATUS bracket_end(PDUROVUZO_DEVICE_CONTEXT c)
{
    // The saved value lives in the context, not on the stack, so there can be one open bracket at
    // a time: a second bracket_begin before this call would overwrite it. The transfer functions
    // keep their Hold from begin to end for that reason.
    return write_retry(c, BRIDGE_REG_I2C_MULTI_BYTE, static_cast<USHORT>(c->ulI2CMultiByteControlBackup & 0xFFFF));
}

// On failure the bracket is not open and the caller returns without bracket_end; on success the
// caller owes exactly one bracket_end on every path.
NTSTATUS bracket_begin(PDUROVUZO_DEVICE_CONTEXT c, USHORT mode, USHORT device, bool cached)
{
    ULONG saved = 0;
    if (!read_retry(c, BRIDGE_REG_I2C_MULTI_BYTE, &saved))
        return STATUS_DEVICE_NOT_CONNECTED;
    c->ulI2CMultiByteControlBackup = saved;
    NTSTATUS s = write_retry(c, BRIDGE_REG_I2C_MULTI_BYTE, mode);
    if (!NT_SUCCESS(s))
        return s;
    // The cache saves one control request per transfer to the same device. With `cached` false the
    // address is written even when it matches.
    if (!cached || c->usCurrentI2CBaseAddr != device) {
        // Tried once only. Bridge_WriteRegister marks the cache unknown when this fails, so a
        // later transfer does not rely on an address that may not have arrived.
        s = Bridge_WriteRegister(c, BRIDGE_REG_I2C_ADDRESS, device);
        if (!NT_SUCCESS(s)) {
            // The mode is already changed at this point, so it is put back here; the caller will
            // not do it.
            bracket_end(c);
            return gone_or(c, s);
        }
    }
    return STATUS_SUCCESS;
}

// ---- single-register transfers (multi-byte control 0) ----

USHORT single_read(PDUROVUZO_DEVICE_CONTEXT c, USHORT device, UCHAR sub, bool cached)
{
    // The mode, address, sub-address, control and data registers together make up one transfer, so
    // the hold has to cover all of them. Another transfer in between would change the device or
    // the data.
    Hold hold(c);
    if (gone(c) || !NT_SUCCESS(bracket_begin(c, 0, device, cached)))
        return BRIDGE_READ_FAILED;
    USHORT result = BRIDGE_READ_FAILED;
    // The sub-address has to be in place before the control write of 0x20 requests the byte, and
    // the data register is read only after the wait. If a step fails, the rest are skipped and the
    // result stays BRIDGE_READ_FAILED.
    if (NT_SUCCESS(Bridge_WriteRegister(c, BRIDGE_REG_I2C_READ_SUB, sub)) &&
        NT_SUCCESS(Bridge_WriteRegister(c, BRIDGE_REG_I2C_CONTROL, 0x20)) && NT_SUCCESS(wait_single(c))) {
        ULONG v = Bridge_ReadRegister(c, BRIDGE_REG_I2C_READ_DATA);
        result = static_cast<USHORT>(v & 0xFFFF);
    }
    // Restored after a failed transfer too. The outcome of restoring does not change the value
    // returned.
    bracket_end(c);
    return result;
}

NTSTATUS single_write(PDUROVUZO_DEVICE_CONTEXT c, USHORT device, UCHAR sub, UCHAR data, bool cached)
{
    Hold hold(c);
    if (gone(c))
        return STATUS_DEVICE_NOT_CONNECTED;
    NTSTATUS s = bracket_begin(c, 0, device, cached);
    if (!NT_SUCCESS(s))
        return s;
    // Sub-address and data are loaded first, and the control write of 0x01 comes last because it
    // starts the transfer with what those registers hold.
    s = Bridge_WriteRegister(c, BRIDGE_REG_I2C_WRITE_SUB, sub);
    if (NT_SUCCESS(s))
        s = Bridge_WriteRegister(c, BRIDGE_REG_I2C_WRITE_DATA, data);
    if (NT_SUCCESS(s))
        s = Bridge_WriteRegister(c, BRIDGE_REG_I2C_CONTROL, 0x01);
    if (NT_SUCCESS(s))
        s = wait_single(c);
    NTSTATUS restored = bracket_end(c);
    // An error of the transfer takes precedence over one of the restore. If only the restore
    // fails, the caller gets that failure although the device has already received the byte.
    return gone_or(c, NT_SUCCESS(s) ? restored : s);
}

// Sends bytes in chunks of at most four through the write queue. Each chunk
// but the last ends with 0x41; the last with `last_command`. Waits for the
// done bit after each chunk.
NTSTATUS send_chunks(PDUROVUZO_DEVICE_CONTEXT c, const UCHAR *bytes, ULONG count, UCHAR last_command)
{
    ULONG pos = 0;
    while (pos < count) {
        // Six bytes go as chunks of 4 and 2: four data writes, 0x41, a wait, two data writes,
        // `last_command`, a wait. A count of 0 sends nothing, not even the command, and succeeds.
        ULONG chunk = count - pos < 4 ? count - pos : 4;
        for (ULONG i = 0; i < chunk; ++i) {
            NTSTATUS s = write_retry(c, BRIDGE_REG_I2C_WRITE_DATA, bytes[pos + i]);
            if (!NT_SUCCESS(s))
                return s;
        }
        pos += chunk;
        // `pos` has already moved past this chunk, so `pos < count` asks whether more bytes
        // follow.
        NTSTATUS s = write_retry(c, BRIDGE_REG_I2C_CONTROL, pos < count ? 0x41 : last_command);
        if (!NT_SUCCESS(s))
            return s;
        s = wait_status(c, I2C_STATUS_DONE, true);
        if (!NT_SUCCESS(s))
            return s;
    }
    return STATUS_SUCCESS;
}

}  // namespace

// ---- the context ----

extern "C" VOID FrontEnd_InitializeContext(PDUROVUZO_DEVICE_CONTEXT Context)
{
    // A kernel mutex can be taken again by the thread that owns it, which the nested holds rely
    // on: GPIO_SetRegister, for example, calls GPIO_RefreshInputs while holding.
    KeInitializeMutex(&Context->FrontEndLock, 0);
    KeInitializeSpinLock(&Context->SettingsLock);
    Context->usCurrentI2CBaseAddr = kUnknownAddress;
    // Set after the lock objects are initialised, since FrontEnd_Lock takes this flag as proof
    // that the mutex can be waited on.
    Context->bFrontEndReady = 1;
}

extern "C" VOID FrontEnd_Lock(PDUROVUZO_DEVICE_CONTEXT Context)
{
    // Waiting on a mutex that was never initialised would corrupt or hang the system in some
    // unrelated place; stopping here names the context in the bug check parameters.
    if (!Context->bFrontEndReady)
        KeBugCheckEx(DRIVER_VERIFIER_DETECTED_VIOLATION, 0x4F4D, reinterpret_cast<ULONG_PTR>(Context), 0, 0);
    // Waits without a timeout, so callers must run where a thread may block, below DISPATCH_LEVEL.
    KeWaitForSingleObject(&Context->FrontEndLock, Executive, KernelMode, FALSE, nullptr);
}

// Must run on the thread that took the lock, once for each time it took it.
extern "C" VOID FrontEnd_Unlock(PDUROVUZO_DEVICE_CONTEXT Context) { KeReleaseMutex(&Context->FrontEndLock, FALSE); }

extern "C" BOOLEAN FrontEnd_IsFamilyDevice(PDUROVUZO_DEVICE_CONTEXT Context)
{
    return ORVMINI_IS_FAMILY_SIGNATURE(Context->VDC.Setting.ulProductID) ? TRUE : FALSE;
}

extern "C" BOOLEAN FrontEnd_IsDeviceGone(PDUROVUZO_DEVICE_CONTEXT Context)
{
    // The flag is a plain byte in the context that loops read without the lock. The acquire load
    // pairs with the release store in FrontEnd_NoteDeviceGone.
    return std::atomic_ref<UCHAR>(Context->bIsDeviceSurpriseRemoval).load(std::memory_order_acquire) != 0 ? TRUE
                                                                                                       : FALSE;
}

extern "C" VOID FrontEnd_NoteDeviceGone(PDUROVUZO_DEVICE_CONTEXT Context)
{
    std::atomic_ref<UCHAR>(Context->bIsDeviceSurpriseRemoval).store(1, std::memory_order_release);
}

// ---- register access ----

extern "C" NTSTATUS Bridge_WriteRegister(PDUROVUZO_DEVICE_CONTEXT Context, USHORT Register, USHORT Value)
{
    if (gone(Context))
        return STATUS_DEVICE_NOT_CONNECTED;
    // Request 1 writes a register: the value travels in the request's value field and the register
    // number in its index field, with no data stage. Bridge_ReadRegister uses request 0 with a
    // one-byte buffer.
    NTSTATUS s = USBCAMD_ControlVendorCommand(Context, 1, Value, Register, nullptr, nullptr, FALSE, nullptr, nullptr);
    note_status(Context, s);
    // The one place that tracks the address register, so writes from bracket_begin and
    // I2C_SetBaseAddress both keep the cache right. After a failed write the register may hold
    // either address, hence unknown.
    if (Register == BRIDGE_REG_I2C_ADDRESS)
        Context->usCurrentI2CBaseAddr = NT_SUCCESS(s) ? Value : kUnknownAddress;
    return s;
}

extern "C" ULONG Bridge_ReadRegister(PDUROVUZO_DEVICE_CONTEXT Context, USHORT Register)
{
    if (gone(Context))
        return BRIDGE_READ_FAILED;
    UCHAR byte = 0;
    ULONG length = 1;
    NTSTATUS s = USBCAMD_ControlVendorCommand(Context, 0, 0, Register, &byte, &length, TRUE, nullptr, nullptr);
    note_status(Context, s);
    // A request that succeeds but returns no byte counts as a failure; otherwise the initial 0
    // would pass for a register value.
    if (!NT_SUCCESS(s) || length < 1)
        return BRIDGE_READ_FAILED;
    return byte;
}

extern "C" VOID DelayMilliseconds(ULONG Milliseconds)
{
    LARGE_INTEGER interval;
    // Negative means relative to now, in units of 100 ns: 1 ms becomes -10000.
    interval.QuadPart = -static_cast<LONGLONG>(Milliseconds) * 10000;
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

extern "C" NTSTATUS Bridge_SetCaptureControl(PDUROVUZO_DEVICE_CONTEXT Context, USHORT Value)
{
    Hold hold(Context);
    ULONG current = 0;
    if (!read_retry(Context, BRIDGE_REG_CAPTURE_CONTROL, &current))
        return STATUS_DEVICE_NOT_CONNECTED;
    // Bits 0x80 and 0x40 survive from the register, so this call can set them but not clear them;
    // the lower six bits come from Value alone. With Value 0x05, a current 0x42 and capture on,
    // the result is 0x05 | 0x40 | 0x80 = 0xC5.
    USHORT v = static_cast<USHORT>(Value | (current & 0xC0));
    if (Context->fCaptureOn)
        v |= 0x80;
    return Bridge_WriteRegister(Context, BRIDGE_REG_CAPTURE_CONTROL, v);
}

// ---- single-register I2C ----

extern "C" NTSTATUS I2C_SetBaseAddress(PDUROVUZO_DEVICE_CONTEXT Context, USHORT Address)
{
    Hold hold(Context);
    // Going through Bridge_WriteRegister also updates the cached address, so a following cached
    // transfer to the same device skips its address write.
    return Bridge_WriteRegister(Context, BRIDGE_REG_I2C_ADDRESS, Address);
}

extern "C" USHORT I2C_ReadRegister(PDUROVUZO_DEVICE_CONTEXT Context, USHORT Device, UCHAR Subaddress)
{
    return single_read(Context, Device, Subaddress, true);
}

extern "C" USHORT I2C_ReadRegisterUncached(PDUROVUZO_DEVICE_CONTEXT Context, USHORT Device, UCHAR Subaddress)
{
    return single_read(Context, Device, Subaddress, false);
}

extern "C" NTSTATUS I2C_WriteRegister(PDUROVUZO_DEVICE_CONTEXT Context, USHORT Device, UCHAR Subaddress, UCHAR Data)
{
    return single_write(Context, Device, Subaddress, Data, true);
}

extern "C" NTSTATUS I2C_WriteRegisterUncached(PDUROVUZO_DEVICE_CONTEXT Context, USHORT Device, UCHAR Subaddress,
                                              UCHAR Data)
{
    return single_write(Context, Device, Subaddress, Data, false);
}

// ---- extended and multi-byte I2C ----

extern "C" USHORT I2C_ReadRegisterEx(PDUROVUZO_DEVICE_CONTEXT Context, USHORT Device, USHORT Subaddress,
                                     ULONG SubaddressLength, ULONG DataLength)
{
    if (SubaddressLength > 2)
        SubaddressLength = 2;
    if (DataLength > 2)
        DataLength = 2;
    Hold hold(Context);
    if (gone(Context) || !NT_SUCCESS(bracket_begin(Context, 1, Device, true)))
        return BRIDGE_READ_FAILED;
    USHORT result = BRIDGE_READ_FAILED;
    NTSTATUS s = STATUS_SUCCESS;
    // The sub-address goes out high byte first, and a length of 0 queues none. Mode 1 of the
    // bracket takes these bytes through the write data register, not the separate sub-address
    // register of single_read.
    if (SubaddressLength == 2)
        s = Bridge_WriteRegister(Context, BRIDGE_REG_I2C_WRITE_DATA, static_cast<USHORT>(Subaddress >> 8));
    if (NT_SUCCESS(s) && SubaddressLength >= 1)
        s = Bridge_WriteRegister(Context, BRIDGE_REG_I2C_WRITE_DATA, static_cast<USHORT>(Subaddress & 0xFF));
    if (NT_SUCCESS(s))
        s = Bridge_WriteRegister(Context, BRIDGE_REG_I2C_CONTROL, 0x21);
    // Two waits in this order: first for the queued bytes to be done, then for the first data byte
    // to arrive.
    if (NT_SUCCESS(s))
        s = wait_status(Context, I2C_STATUS_DONE, true);
    if (NT_SUCCESS(s))
        s = wait_status(Context, I2C_STATUS_DATA_READY, true);
    if (NT_SUCCESS(s)) {
        ULONG first = Bridge_ReadRegister(Context, BRIDGE_REG_I2C_READ_DATA);
        // A DataLength of 0 reads one byte just as 1 does.
        if (!failed(first) && DataLength < 2) {
            // The second byte needs its own request, 0x20, and its own wait. The first byte read
            // is the high one: 0x12 then 0x34 gives 0x1234. If the second fails, the first is
            // discarded and the whole read fails.
            result = static_cast<USHORT>(first);
        } else if (!failed(first) && NT_SUCCESS(Bridge_WriteRegister(Context, BRIDGE_REG_I2C_CONTROL, 0x20)) &&
                   NT_SUCCESS(wait_status(Context, I2C_STATUS_DATA_READY, true))) {
            ULONG second = Bridge_ReadRegister(Context, BRIDGE_REG_I2C_READ_DATA);
            if (!failed(second))
                result = static_cast<USHORT>(first * 256 + second);
        }
    }
    bracket_end(Context);
    return result;
}

extern "C" NTSTATUS I2C_WriteRegisterEx(PDUROVUZO_DEVICE_CONTEXT Context, USHORT Device, USHORT Subaddress,
                                        USHORT Data, ULONG SubaddressLength, ULONG DataLength)
{
    if (SubaddressLength > 2)
        SubaddressLength = 2;
    if (DataLength > 2)
        DataLength = 2;
    // Four bytes suffice because both lengths were cut to 2 above; without those cuts the byte
    // count would no longer match the array. Sub-address 0x0102 with one data byte 0xAB gives 01
    // 02 AB.
    UCHAR bytes[4];
    ULONG n = 0;
    if (SubaddressLength == 2)
        bytes[n++] = static_cast<UCHAR>(Subaddress >> 8);
    if (SubaddressLength >= 1)
        bytes[n++] = static_cast<UCHAR>(Subaddress & 0xFF);
    if (DataLength == 2)
        bytes[n++] = static_cast<UCHAR>(Data >> 8);
    if (DataLength >= 1)
        bytes[n++] = static_cast<UCHAR>(Data & 0xFF);

    Hold hold(Context);
    if (gone(Context))
        return STATUS_DEVICE_NOT_CONNECTED;
    NTSTATUS s = bracket_begin(Context, 1, Device, true);
    if (!NT_SUCCESS(s))
        return s;
    for (ULONG i = 0; i < n && NT_SUCCESS(s); ++i)
        s = Bridge_WriteRegister(Context, BRIDGE_REG_I2C_WRITE_DATA, bytes[i]);
    if (NT_SUCCESS(s))
        s = Bridge_WriteRegister(Context, BRIDGE_REG_I2C_CONTROL, 0x01);
    if (NT_SUCCESS(s))
        s = wait_status(Context, I2C_STATUS_DONE, true);
    NTSTATUS restored = bracket_end(Context);
    // As in single_write, a failed restore is reported only when the transfer itself went well.
    return gone_or(Context, NT_SUCCESS(s) ? restored : s);
}

extern "C" NTSTATUS I2C_WriteMultiByte(PDUROVUZO_DEVICE_CONTEXT Context, USHORT Device, const UCHAR *Subaddress,
                                       ULONG SubaddressCount, const UCHAR *Data, ULONG Count)
{
    // A null pointer is accepted as long as its count is 0.
    if ((SubaddressCount != 0 && Subaddress == nullptr) || (Count != 0 && Data == nullptr))
        return STATUS_INVALID_PARAMETER;
    Hold hold(Context);
    if (gone(Context))
        return STATUS_DEVICE_NOT_CONNECTED;
    NTSTATUS s = bracket_begin(Context, 1, Device, true);
    if (!NT_SUCCESS(s))
        return s;
    // The sub-address bytes and the data bytes form one stream.
    ULONG total = SubaddressCount + Count;
    ULONG pos = 0;
    while (pos < total && NT_SUCCESS(s)) {
        // Chunks ignore the border between the two arrays. Two sub-address bytes and five data
        // bytes make 7: the first chunk carries both sub-address bytes and two data bytes and ends
        // with 0x41, the second carries three and ends with 0x01.
        ULONG chunk = total - pos < 4 ? total - pos : 4;
        for (ULONG i = 0; i < chunk && NT_SUCCESS(s); ++i) {
            ULONG at = pos + i;
            s = write_retry(Context, BRIDGE_REG_I2C_WRITE_DATA,
                            at < SubaddressCount ? Subaddress[at] : Data[at - SubaddressCount]);
        }
        pos += chunk;
        if (NT_SUCCESS(s))
            s = write_retry(Context, BRIDGE_REG_I2C_CONTROL, pos < total ? 0x41 : 0x01);
        if (NT_SUCCESS(s))
            s = wait_status(Context, I2C_STATUS_DONE, true);
    }
    // The done bit was awaited per chunk; this last wait holds the mode until the bridge is no
    // longer busy, before bracket_end changes it.
    if (NT_SUCCESS(s))
        s = wait_status(Context, I2C_STATUS_BUSY, false);
    bracket_end(Context);
    return gone_or(Context, s);
}

extern "C" NTSTATUS I2C_ReadMultiByte(PDUROVUZO_DEVICE_CONTEXT Context, USHORT Device, const UCHAR *Subaddress,
                                      ULONG SubaddressCount, PUCHAR Buffer, ULONG Count, ULONG GroupSize)
{
    if ((SubaddressCount != 0 && Subaddress == nullptr) || (Count != 0 && Buffer == nullptr))
        return STATUS_INVALID_PARAMETER;
    Hold hold(Context);
    if (gone(Context))
        return STATUS_DEVICE_NOT_CONNECTED;
    NTSTATUS s = bracket_begin(Context, 1, Device, true);
    if (!NT_SUCCESS(s))
        return s;
    // Grouping sets bit 0x40 in the read commands except at the end of each group and for the last
    // byte. A single byte has no successor, so it is read ungrouped.
    bool grouped = GroupSize != 0 && Count > 1;
    // Starts at 1 because the command sent just below already requests the first byte of the first
    // group.
    ULONG counter = grouped ? 1 : 0;
    if (SubaddressCount != 0) {
        s = send_chunks(Context, Subaddress, SubaddressCount, grouped ? 0x61 : 0x21);
    } else if (Count != 0) {
        s = write_retry(Context, BRIDGE_REG_I2C_CONTROL, grouped ? 0x60 : 0x20);
    }
    for (ULONG i = 0; i < Count && NT_SUCCESS(s); ++i) {
        s = wait_status(Context, I2C_STATUS_DATA_READY, true);
        ULONG v = 0;
        // The read is repeated on failure, but the byte is requested only once. When an error ends
        // the loop, the bytes before index i are already in the buffer and the rest is untouched.
        if (NT_SUCCESS(s) && !read_retry(Context, BRIDGE_REG_I2C_READ_DATA, &v))
            s = STATUS_DEVICE_NOT_CONNECTED;
        if (!NT_SUCCESS(s))
            break;
        Buffer[i] = static_cast<UCHAR>(v);
        // No request after the last byte; one more would start a read that nobody collects.
        if (i + 1 == Count)
            break;
        // Request the next byte.
        UCHAR command;
        // At index i the command concerns byte i + 1. For Count 6 and GroupSize 3, after a
        // sub-address, the commands for the six bytes are 0x61, 0x60, 0x20, 0x60, 0x60, 0x20.
        if (i + 2 == Count || GroupSize == 0) {
            command = 0x20;
        } else {
            ++counter;
            // A GroupSize of 1 does not mean groups of one byte: it keeps 0x60 up to the last
            // byte, so the whole read is one run.
            if (GroupSize == 1 || counter < GroupSize) {
                if (GroupSize == 1)
                    counter = 0;
                command = 0x60;
            } else {
                counter = 0;
                command = 0x20;
            }
        }
        s = write_retry(Context, BRIDGE_REG_I2C_CONTROL, command);
    }
    bracket_end(Context);
    return gone_or(Context, s);
}

// ---- GPIO ----

namespace {

// Reads one GPIO register into its backup and merges the hardware-owned bit.
NTSTATUS refresh_one(PDUROVUZO_DEVICE_CONTEXT c, ULONG reg)
{
    ULONG v = 0;
    if (!read_retry(c, static_cast<USHORT>(reg), &v))
        return STATUS_DEVICE_NOT_CONNECTED;
    // The backup takes the register as read, while the shadow only gains one bit: 0x40 in
    // registers 0 and 2, 0x01 in 1 and 3. Because it is an OR, a shadow bit already 1 stays 1 when
    // the register reads 0. Shadow 0x05 and a read of 0x42 give shadow 0x45, backup 0x42.
    switch (reg) {
    case 0:
        c->usGPIO_VALBackup[0] = static_cast<USHORT>(v);
        c->usGPIO_VAL[0] |= static_cast<USHORT>(v & 0x40);
        break;
    case 1:
        c->usGPIO_VALBackup[1] = static_cast<USHORT>(v);
        c->usGPIO_VAL[1] |= static_cast<USHORT>(v & 0x01);
        break;
    case 2:
        c->usGPIO_DIRBackup[0] = static_cast<USHORT>(v);
        c->usGPIO_DIR[0] |= static_cast<USHORT>(v & 0x40);
        break;
    default:
        c->usGPIO_DIRBackup[1] = static_cast<USHORT>(v);
        c->usGPIO_DIR[1] |= static_cast<USHORT>(v & 0x01);
        break;
    }
    return STATUS_SUCCESS;
}

// A value for GPIO register 0 or 2 with the bits kept as the board had them
// (GPIO_KeepBoardBits); other registers' values as they are.
USHORT with_kept_bits(PDUROVUZO_DEVICE_CONTEXT c, ULONG reg, USHORT value)
{
    const USHORT mask = c->usGPIOKeptMask;
    if (mask == 0 || (reg != 0 && reg != 2))
        return value;
    const USHORT board = reg == 0 ? c->usGPIOKeptValue : c->usGPIOKeptDirection;
    // With mask 0x07, value 0x32 and board 0x45 the result is 0x30 | 0x05 = 0x35.
    return static_cast<USHORT>((value & ~mask) | (board & mask));
}

USHORT shadow_of(PDUROVUZO_DEVICE_CONTEXT c, ULONG reg)
{
    switch (reg) {
    case 0:
        return c->usGPIO_VAL[0];
    case 1:
        return c->usGPIO_VAL[1];
    case 2:
        return c->usGPIO_DIR[0];
    default:
        return c->usGPIO_DIR[1];
    }
}

NTSTATUS flush_one(PDUROVUZO_DEVICE_CONTEXT c, ULONG reg)
{
    // The kept bits go into the shadow itself before the write, so the shadow and the register
    // agree afterwards.
    if (reg == 0)
        c->usGPIO_VAL[0] = with_kept_bits(c, 0, c->usGPIO_VAL[0]);
    else if (reg == 2)
        c->usGPIO_DIR[0] = with_kept_bits(c, 2, c->usGPIO_DIR[0]);
    return write_retry(c, static_cast<USHORT>(reg), shadow_of(c, reg));
}

// The registers a selector stands for, in the order they are handled.
ULONG registers_of(ULONG selector, ULONG out[4])
{
    // Registers 0 and 1 hold values, 2 and 3 the matching directions, and each direction comes
    // before its value. Selectors from 4 up mean all four, so `out` needs room for four entries.
    switch (selector) {
    case 0:
        out[0] = 2, out[1] = 0;
        return 2;
    case 1:
        out[0] = 3, out[1] = 1;
        return 2;
    case 2:
        out[0] = 2;
        return 1;
    case 3:
        out[0] = 3;
        return 1;
    default:
        out[0] = 2, out[1] = 0, out[2] = 3, out[3] = 1;
        return 4;
    }
}

}  // namespace

extern "C" NTSTATUS GPIO_RefreshInputs(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Selector)
{
    Hold hold(Context);
    ULONG regs[4];
    ULONG n = registers_of(Selector, regs);
    for (ULONG i = 0; i < n; ++i) {
        NTSTATUS s = refresh_one(Context, regs[i]);
        // Stops at the first failure; registers handled before it keep their merged shadows.
        if (!NT_SUCCESS(s))
            return s;
    }
    return STATUS_SUCCESS;
}

extern "C" NTSTATUS GPIO_Flush(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Selector)
{
    Hold hold(Context);
    ULONG regs[4];
    ULONG n = registers_of(Selector, regs);
    for (ULONG i = 0; i < n; ++i) {
        NTSTATUS s = flush_one(Context, regs[i]);
        if (!NT_SUCCESS(s))
            return s;
    }
    return STATUS_SUCCESS;
}

extern "C" NTSTATUS GPIO_SetRegister(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Selector, USHORT Value)
{
    Hold hold(Context);
    NTSTATUS s = GPIO_RefreshInputs(Context, Selector);
    if (!NT_SUCCESS(s))
        return s;
    // Done before the switch so that the shadow and the final write get the same value. For
    // selectors 0 to 3 the selector is also the register number.
    Value = with_kept_bits(Context, Selector, Value);
    switch (Selector) {
    case 0:
        // The direction register is brought up to date before the value is written. The shadow
        // takes the new value even if this flush fails; the status is checked after the switch.
        s = flush_one(Context, 2);
        // Bit 0x40 from the refresh is not merged in again, which lets a caller such as
        // GPIO_PowerDown pass it as 0.
        Context->usGPIO_VAL[0] = Value;
        break;
    case 1:
        s = flush_one(Context, 3);
        // Bit 0x01 was just refreshed from the register, so a 1 found there is written back as 1
        // whatever the caller passed.
        Value = static_cast<USHORT>(Value | (Context->usGPIO_VAL[1] & 0x01));
        Context->usGPIO_VAL[1] = Value;
        break;
    case 2:
        Context->usGPIO_DIR[0] = Value;
        break;
    case 3:
        Value = static_cast<USHORT>(Value | (Context->usGPIO_DIR[1] & 0x01));
        Context->usGPIO_DIR[1] = Value;
        break;
    default:
        break;
    }
    if (!NT_SUCCESS(s))
        return s;
    // A selector above 3 has no shadow: after the refresh of all four registers, Value goes
    // straight to the register of that number.
    return write_retry(Context, static_cast<USHORT>(Selector), Value);
}

extern "C" BOOLEAN GPIO_Write(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Selector, USHORT Value)
{
    return NT_SUCCESS(GPIO_SetRegister(Context, Selector, Value)) ? TRUE : FALSE;
}

extern "C" USHORT GPIO_Read(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Selector)
{
    Hold hold(Context);
    if (!NT_SUCCESS(GPIO_RefreshInputs(Context, Selector)))
        return BRIDGE_READ_FAILED;
    ULONG v = 0;
    switch (Selector) {
    case 0:
    case 1:
        // The value is read a second time, after the direction write, since changing directions
        // can change what the pins read.
        if (!NT_SUCCESS(flush_one(Context, Selector + 2)) || !read_retry(Context, static_cast<USHORT>(Selector), &v))
            return BRIDGE_READ_FAILED;
        // Replaces the whole shadow, unlike the refresh, which only adds a bit: after a read, the
        // next write of this shadow starts from the levels seen on the pins.
        Context->usGPIO_VAL[Selector] = static_cast<USHORT>(v);
        return static_cast<USHORT>(v);
    case 2:
        // Directions come from the shadow, not from the raw register, which is in
        // usGPIO_DIRBackup.
        return Context->usGPIO_DIR[0];
    case 3:
        return Context->usGPIO_DIR[1];
    default:
        // The range check stops the cast from wrapping onto another register: 0x10000 would become
        // register 0.
        if (Selector > 0xFFFF || !read_retry(Context, static_cast<USHORT>(Selector), &v))
            return BRIDGE_READ_FAILED;
        return static_cast<USHORT>(v);
    }
}

extern "C" NTSTATUS GPIO_SyncAll(PDUROVUZO_DEVICE_CONTEXT Context)
{
    Hold hold(Context);
    // The refresh has to come first so that the bits it merges are in the shadows the flush writes
    // out.
    NTSTATUS s = GPIO_RefreshInputs(Context, 4);
    if (!NT_SUCCESS(s))
        return s;
    return GPIO_Flush(Context, 4);
}

extern "C" NTSTATUS GPIO_ChangeBits(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Selector, USHORT Mask, BOOLEAN Set)
{
    if (Selector > 1)
        return STATUS_INVALID_PARAMETER;
    // Only the bits asked change: the rest of the board's camera selection
    // stays as the board has it, whatever the shadow last saw.
    orvmini::KeepBoardBits keep(Context, Selector == 0 ? GPIO_BOARD_SELECTION & ~static_cast<unsigned>(Mask) : 0);
    USHORT v = Context->usGPIO_VAL[Selector];
    v = Set ? static_cast<USHORT>(v | Mask) : static_cast<USHORT>(v & ~Mask);
    return GPIO_SetRegister(Context, Selector, v);
}

extern "C" NTSTATUS GPIO_ShiftOut9Bits(PDUROVUZO_DEVICE_CONTEXT Context, ULONG Select)
{
    // Sent lowest bit first: 0x19 goes out as 1 0 0 1 1 0 0 0 0, and 0x01 as a 1 followed by eight
    // zeros.
    const ULONG word = Select ? 0x19 : 0x01;
    Hold hold(Context);
    // Makes the three serial lines outputs without touching the shadow, so the next flush of
    // register 2 puts the shadow's directions back. The value writes below work on a local copy in
    // the same way.
    NTSTATUS s = Bridge_WriteRegister(Context, BRIDGE_REG_GPIO_DIR0, static_cast<USHORT>(Context->usGPIO_DIR[0] | 7));
    USHORT v = static_cast<USHORT>(Context->usGPIO_VAL[0] | 4);  // enable high
    if (NT_SUCCESS(s))
        s = Bridge_WriteRegister(Context, BRIDGE_REG_GPIO_VALUE0, v);
    for (ULONG i = 0; i < 9 && NT_SUCCESS(s); ++i) {
        // Each bit takes three writes: bit 0 low, the data on bit 1 while bit 0 is still low, then
        // bit 0 high. Joining the last two would change data and clock at the same moment.
        s = Bridge_WriteRegister(Context, BRIDGE_REG_GPIO_VALUE0, static_cast<USHORT>(v & ~1u));
        v = static_cast<USHORT>((v & ~3u) | (((word >> i) & 1u) << 1));
        if (NT_SUCCESS(s))
            s = Bridge_WriteRegister(Context, BRIDGE_REG_GPIO_VALUE0, v);
        v |= 1;
        if (NT_SUCCESS(s))
            s = Bridge_WriteRegister(Context, BRIDGE_REG_GPIO_VALUE0, v);
    }
    if (NT_SUCCESS(s))
        s = Bridge_WriteRegister(Context, BRIDGE_REG_GPIO_VALUE0, static_cast<USHORT>(v & ~4u));
    return s;
}

extern "C" BOOLEAN GPIO_Initialize(PDUROVUZO_DEVICE_CONTEXT Context)
{
    Hold hold(Context);
    BOOLEAN family = FrontEnd_IsFamilyDevice(Context);
    if (family) {
        // The low three bits are the lines GPIO_ShiftOut9Bits drives; they are cleared in both
        // shadows before the first writes below.
        Context->usGPIO_VAL[0] &= 0xF8;
        Context->usGPIO_DIR[0] &= 0xF8;
    }
    // The results of these writes are ignored and the function returns TRUE in any case, so its
    // return value does not show whether the bridge answered.
    GPIO_Write(Context, 0, Context->usGPIO_VAL[0]);
    GPIO_Write(Context, 2, Context->usGPIO_DIR[0]);
    GPIO_Write(Context, 3, Context->usGPIO_DIR[1]);
    Context->EepromVidPid.dwAddressBit = 1;
    Context->EepromVidPid.dwCommand = 1;
    Context->EepromVidPid.fBatchRead = FALSE;
    Context->EepromVidPid.fBatchWrite = FALSE;
    if (family)
        GPIO_ShiftOut9Bits(Context, 1);
    return TRUE;
}

extern "C" NTSTATUS GPIO_PowerDown(PDUROVUZO_DEVICE_CONTEXT Context)
{
    if (!FrontEnd_IsFamilyDevice(Context))
        return STATUS_SUCCESS;
    Hold hold(Context);
    USHORT v = GPIO_Read(Context, 0);
    if (v == BRIDGE_READ_FAILED)
        return STATUS_DEVICE_NOT_CONNECTED;
    // Clears bits 3 to 6 and leaves bit 7 and the low three: 0xFF becomes 0x87.
    return GPIO_SetRegister(Context, 0, static_cast<USHORT>(v & 0x87));
}

extern "C" NTSTATUS GPIO_SetBits45(PDUROVUZO_DEVICE_CONTEXT Context)
{
    if (!FrontEnd_IsFamilyDevice(Context))
        return STATUS_SUCCESS;
    Hold hold(Context);
    USHORT v = GPIO_Read(Context, 0);
    if (v == BRIDGE_READ_FAILED)
        return STATUS_DEVICE_NOT_CONNECTED;
    // The values are set before the direction bits. A value of 0x05 becomes 0x35.
    NTSTATUS s = GPIO_SetRegister(Context, 0, static_cast<USHORT>(v | 0x30));
    if (!NT_SUCCESS(s))
        return s;
    v = GPIO_Read(Context, 2);
    if (v == BRIDGE_READ_FAILED)
        return STATUS_DEVICE_NOT_CONNECTED;
    return GPIO_SetRegister(Context, 2, static_cast<USHORT>(v | 0x30));
}

extern "C" BOOLEAN GPIO_KeepBoardBits(PDUROVUZO_DEVICE_CONTEXT Context, USHORT Mask)
{
    // One keep at a time. A caller that gets FALSE owns no keep and must not call
    // GPIO_ReleaseBoardBits, which would end somebody else's.
    if (Context->usGPIOKeptMask != 0 || Mask == 0 || !FrontEnd_IsFamilyDevice(Context))
        return FALSE;
    Hold hold(Context);
    ULONG value = 0, direction = 0;
    // Read from the registers, not the shadows, because the shadows may differ from what the board
    // has.
    if (!read_retry(Context, BRIDGE_REG_GPIO_VALUE0, &value) || !read_retry(Context, BRIDGE_REG_GPIO_DIR0, &direction))
        return FALSE;
    Context->usGPIOKeptValue = static_cast<USHORT>(value);
    Context->usGPIOKeptDirection = static_cast<USHORT>(direction);
    // Set last: a non-zero mask switches with_kept_bits on, and by then both saved values must be
    // valid.
    Context->usGPIOKeptMask = Mask;
    return TRUE;
}

extern "C" VOID GPIO_ReleaseBoardBits(PDUROVUZO_DEVICE_CONTEXT Context)
{
    Hold hold(Context);
    // The shadows keep the board's bits for the writes after the keep.
    Context->usGPIO_VAL[0] = with_kept_bits(Context, 0, Context->usGPIO_VAL[0]);
    Context->usGPIO_DIR[0] = with_kept_bits(Context, 2, Context->usGPIO_DIR[0]);
    // Cleared only after both merges, since with_kept_bits returns its input unchanged once the
    // mask is 0.
    Context->usGPIOKeptMask = 0;
}
