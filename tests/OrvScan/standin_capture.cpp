/*
 * Plays the capture driver under the filter: it gathers packets from the simulated USB device into
 * interlaced frames, weaves them into pictures and hands them up with the button's state. A device
 * start copies the configured settings, fetches the transport from below and looks for the
 * filter's interface at the top of the stack. Frames then come from pump_frame on the caller's
 * thread or from the streaming thread, both going through pump_locked under FrameLock. Removal
 * ends the thread before it gives back the interfaces and buffers. The log and the settings are
 * shared by all devices.
 */
#include "standin_capture.h"

#include <cstdio>
#include <cstring>
#include <atomic>
#include <mutex>

#include "usbcam/transport.h"

namespace standin {

namespace {

const GUID kTransportGuid = ORV_USB_TRANSPORT_GUID_INIT;
constexpr UCHAR kVideoEndpoint = 0x82;
constexpr ULONG kPacketBuffer = 3 * 1024; // the largest (micro)frame of any setting
constexpr USHORT kButtonRegister = 0x0001;
constexpr UCHAR kButtonBit = 0x02;

// Guards current_settings, which configure writes and a device start copies.
std::mutex settings_lock;
Settings current_settings;

// Counts over all devices and lives outside the device extension, so a thread can go on reading it
// while the device is being removed.
std::atomic<uint64_t> offered_total{0};

std::mutex log_lock;
std::vector<std::string> driver_log;

void log(const std::string &line)
{
    std::lock_guard<std::mutex> hold(log_lock);
    driver_log.push_back(line);
}

}  // namespace

// Gives 38 characters with the braces, well within the buffer, and a fixed text for a null pointer
// so that a query without a type can still be logged.
std::string guid_text(const GUID *g)
{
    if (g == nullptr)
        return "{null}";
    char b[64];
    std::snprintf(b, sizeof b, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g->Data1, g->Data2, g->Data3,
                  g->Data4[0], g->Data4[1], g->Data4[2], g->Data4[3], g->Data4[4], g->Data4[5], g->Data4[6],
                  g->Data4[7]);
    return b;
}

namespace {

// IoCreateDevice hands the extension over zeroed, and the code relies on that: null buffers, a
// zero Sti.Version and a false HaveTransport mean that there is nothing to give back.
struct Extension {
    PDEVICE_OBJECT Self;
    PDEVICE_OBJECT Lower;
    USB_TRANSPORT_INTERFACE Transport;
    BOOLEAN HaveTransport;
    // Held while Version is not 0. uninitialize and pump_locked go by that member alone.
    ORVSTI_INTERFACE_S Sti;
    KS_BITMAPINFOHEADER Format;
    // The settings as they were at the last start. A later configure does not change a running
    // device.
    Settings Window;

    // one frame at a time: the test's pump and the streaming thread
    KMUTEX FrameLock;
    PUCHAR Packet;
    // The frame as it came in: an 8-byte header, then the first field, then the second. RawLength
    // is how much of it is filled and RawExpected how much the header promised.
    PUCHAR Raw;
    ULONG RawSize;
    ULONG RawLength;
    ULONG RawExpected;
    BOOLEAN Assembling;
    PUCHAR Picture;
    ULONG PictureSize;

    // the streaming thread
    PVOID Thread;  // referenced thread object
    LONG Stop;     // atomic
    ULONG PauseMs;
    ULONGLONG Offered; // atomic
};

Extension *ext_of(PDEVICE_OBJECT fdo) { return static_cast<Extension *>(fdo->DeviceExtension); }

// Returns the status from the argument and not from the request, which may no longer be touched
// once it is completed.
NTSTATUS complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Stops the completion here, so that the request belongs to forward_and_wait's caller again and
// can be completed a second time after the start's own work.
NTSTATUS signal_done(PDEVICE_OBJECT, PIRP, PVOID context)
{
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// The event lives on this stack frame, so the function must not return while the request is
// pending. The caller still has to complete the request.
NTSTATUS forward_and_wait(PDEVICE_OBJECT lower, PIRP irp)
{
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, signal_done, &done, TRUE, TRUE, TRUE);
    NTSTATUS s = IoCallDriver(lower, irp);
    if (s == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        s = irp->IoStatus.Status;
    }
    return s;
}

}  // namespace

// Asks target for an interface and waits for the answer. The I/O manager frees a request built
// this way on completion, so a pending result is read from iosb and not from the request.
NTSTATUS query_interface(PDEVICE_OBJECT target, const GUID *type, PINTERFACE record, USHORT size, USHORT version)
{
    KEVENT done;
    IO_STATUS_BLOCK iosb{};
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, target, nullptr, 0, nullptr, &done, &iosb);
    if (irp == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    // A Plug and Play request starts as not supported. If no driver on the way answers, this is
    // what the caller gets back.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
    sp->MinorFunction = IRP_MN_QUERY_INTERFACE;
    sp->Parameters.QueryInterface.InterfaceType = type;
    sp->Parameters.QueryInterface.Size = size;
    sp->Parameters.QueryInterface.Version = version;
    sp->Parameters.QueryInterface.Interface = record;
    sp->Parameters.QueryInterface.InterfaceSpecificData = nullptr;
    NTSTATUS s = IoCallDriver(target, irp);
    if (s == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        s = iosb.Status;
    }
    return s;
}

namespace {

// A vendor request to the device without a data stage: the value travels in the setup packet
// itself and the register number in its index.
NTSTATUS write_register(Extension *ext, USHORT number, USHORT value)
{
    USB_DEFAULT_PIPE_SETUP_PACKET setup{0x40, 1, value, number, 0};
    ULONG length = 0;
    return ext->Transport.ControlTransfer(ext->Transport.Header.Context, &setup, nullptr, &length);
}

// Reads one byte. A transfer that succeeds but brings nothing counts as a failure, so value may be
// used only when the result is true.
bool read_register(Extension *ext, USHORT number, UCHAR *value)
{
    USB_DEFAULT_PIPE_SETUP_PACKET setup{0xC0, 0, 0, number, 1};
    ULONG length = 1;
    NTSTATUS s = ext->Transport.ControlTransfer(ext->Transport.Header.Context, &setup, value, &length);
    return NT_SUCCESS(s) && length == 1;
}

// Sets the pointers to null as it goes, so it can run after a partly failed allocation and again
// at removal.
void free_buffers(Extension *ext)
{
    for (PUCHAR *b : {&ext->Packet, &ext->Raw, &ext->Picture}) {
        if (*b != nullptr)
            ExFreePoolWithTag(*b, kPoolTag);
        *b = nullptr;
    }
}

// Drops what a start took (before a new start, and at removal).
void uninitialize(Extension *ext)
{
    // The version is the mark that the filter's interface is held. It is cleared next, so a second
    // call, such as a removal after a failed start, does not give the same reference back twice.
    if (ext->Sti.Version != 0 && ext->Sti.InterfaceDereference != nullptr)
        ext->Sti.InterfaceDereference(ext->Sti.Context);
    ext->Sti.Version = 0;
    if (ext->HaveTransport && ext->Transport.Header.InterfaceDereference != nullptr)
        ext->Transport.Header.InterfaceDereference(ext->Transport.Header.Context);
    ext->HaveTransport = FALSE;
    free_buffers(ext);
}

// Runs at each start, also after a stop, and so first drops what the start before it took. If a
// register write fails, the transport and buffers stay until the next start or the removal calls
// uninitialize.
NTSTATUS initialize(Extension *ext)
{
    uninitialize(ext);
    {
        std::lock_guard<std::mutex> hold(settings_lock);
        ext->Window = current_settings;
    }
    // With 1440 bytes per line and 240 lines a field has 345600 bytes, which makes 691200 for the
    // picture and 691208 for Raw with its header.
    const ULONG field = ULONG(ext->Window.bytes_per_line) * ext->Window.lines;
    ext->RawSize = 8 + 2 * field;
    ext->PictureSize = 2 * field;
    ext->Packet = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, kPacketBuffer, kPoolTag));
    ext->Raw = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, ext->RawSize, kPoolTag));
    ext->Picture = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, ext->PictureSize, kPoolTag));
    if (ext->Packet == nullptr || ext->Raw == nullptr || ext->Picture == nullptr) {
        free_buffers(ext);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // a frame the last stop cut off is not continued into the new buffer
    ext->Assembling = FALSE;
    ext->RawLength = 0;

    // the bus's transport
    RtlZeroMemory(&ext->Transport, sizeof ext->Transport);
    NTSTATUS s = query_interface(ext->Lower, &kTransportGuid, &ext->Transport.Header, sizeof ext->Transport,
                                 USB_TRANSPORT_VERSION);
    if (!NT_SUCCESS(s) || ext->Transport.Header.Size < sizeof ext->Transport) {
        free_buffers(ext);
        return NT_SUCCESS(s) ? STATUS_NOT_SUPPORTED : s;
    }
    // From here on uninitialize gives the transport's reference back.
    ext->HaveTransport = TRUE;

    // video: a window of the configured size from the top left, capture on
    s = ext->Transport.SelectInterface(ext->Transport.Header.Context, 0, ext->Window.alternate);
    const USHORT window[4] = {0, 0, ext->Window.bytes_per_line, ext->Window.lines};
    // Each 16-bit value goes into two registers, low byte first. For i = 2 and 1440, which is
    // 0x05A0, register 0x114 gets 0xA0 and 0x115 gets 0x05. The first failed write ends the loop.
    for (int i = 0; i < 4 && NT_SUCCESS(s); ++i) {
        s = write_register(ext, USHORT(0x110 + 2 * i), window[i] & 0xFF);
        if (NT_SUCCESS(s))
            s = write_register(ext, USHORT(0x111 + 2 * i), window[i] >> 8);
    }
    // Comes last, so that the device does not start to send before its window is set.
    if (NT_SUCCESS(s))
        s = write_register(ext, 0x100, 0x80);
    if (!NT_SUCCESS(s))
        return s;

    ext->Format.biSize = sizeof(KS_BITMAPINFOHEADER);
    // UYVY takes two bytes per pixel and a picture has two fields, so 1440 bytes by 240 lines
    // becomes 720 by 480.
    ext->Format.biWidth = ext->Window.bytes_per_line / 2;
    ext->Format.biHeight = 2 * ext->Window.lines;
    ext->Format.biPlanes = 1;
    ext->Format.biBitCount = 16;
    ext->Format.biCompression = KS_FOURCC_UYVY;
    ext->Format.biSizeImage = ext->PictureSize;

    // the still-image filter above, if there is one: asked at the top of the stack
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(ext->Self);
    ORVSTI_INTERFACE_S sti;
    RtlZeroMemory(&sti, sizeof sti);
    // The result is not looked at: the record was zeroed, so pointers still null show that nobody
    // answered. The filter passes the query on down to this same device, and so pnp logs it before
    // the line "start".
    query_interface(top, &GUID_ORVSTI_INTERFACE, reinterpret_cast<PINTERFACE>(&sti), sizeof sti,
                    ORVSTI_INTERFACE_VERSION);
    ObDereferenceObject(top);
    // Without a filter above, the start still succeeds. Frames are then gathered but not offered.
    if (sti.ORVSTI_SetFormat != nullptr && sti.ORVSTI_Next != nullptr && sti.ORVSTI_NewFrame != nullptr) {
        ext->Sti = sti;
        // The filter gets the format before Sti can be used for a first frame.
        ext->Sti.ORVSTI_SetFormat(ext->Sti.Context, &ext->Format);
    } else {
        ext->Sti.Version = 0;
    }
    return STATUS_SUCCESS;
}

// Drops what goes beyond the promised length, so a frame with too much data cannot run over Raw.
// This relies on gather having checked RawExpected against RawSize.
void append(Extension *ext, const UCHAR *data, ULONG n)
{
    ULONG room = ext->RawExpected - ext->RawLength;
    if (n > room)
        n = room;
    std::memcpy(ext->Raw + ext->RawLength, data, n);
    ext->RawLength += n;
}

// Reads packets until a whole frame is in Raw (header and both fields).
bool gather(Extension *ext)
{
    // The limit ends the search on a device that sends packets but no whole frame.
    for (int packets = 0; packets < 200000; ++packets) {
        // Looked at before each packet, so that stop_thread does not have to wait for a whole
        // frame. It stays set after a stream was stopped, and start_streaming clears it.
        if (__atomic_load_n(&ext->Stop, __ATOMIC_ACQUIRE) != 0)
            return false;
        USBD_ISO_PACKET_DESCRIPTOR d{0, 0, 0};
        NTSTATUS s = ext->Transport.IsochronousIn(ext->Transport.Header.Context, kVideoEndpoint, 1, &d, ext->Packet,
                                                  kPacketBuffer);
        if (!NT_SUCCESS(s))
            return false;
        if (d.Status != 0 || d.Length == 0)
            continue;
        const UCHAR *p = ext->Packet;
        ULONG n = d.Length;
        // Two kinds of packet: one that opens a field has an 8-byte header, one that continues it
        // has 4 bytes before the data.
        if (p[0] & 0x80) {  // a field header
            if (n < 8) {
                ext->Assembling = FALSE;
                continue;
            }
            // A first field begins the frame anew, so one that came up short because of a lost
            // packet is dropped here and never handed up.
            if (p[0] & 0x40) {  // the first field of a frame
                // Both numbers are little-endian and count for one field: the bytes 0xA0 0x05 give
                // 1440.
                ULONG lines = p[2] | ULONG(p[3]) << 8;
                ULONG bytes_per_line = p[4] | ULONG(p[5]) << 8;
                ULONG expected = 8 + 2 * lines * bytes_per_line;
                // The size has to be the window's exactly, not merely fit into Raw, because weave
                // works out its offsets from the window.
                ext->Assembling = expected <= ext->RawSize && lines == ext->Window.lines &&
                                  bytes_per_line == ext->Window.bytes_per_line;
                if (!ext->Assembling)
                    continue;
                std::memcpy(ext->Raw, p, 8);
                ext->RawLength = 8;
                ext->RawExpected = expected;
            } else if (!ext->Assembling) {
                // The second field of a frame whose beginning was not seen or was refused.
                continue;
            }
            // The second field's header is left out, so its data follows the first field's
            // directly, as weave expects.
            append(ext, p + 8, n - 8);
        } else {
            if (!ext->Assembling || n < 4)
                continue;
            append(ext, p + 4, n - 4);
        }
        if (ext->Assembling && ext->RawLength == ext->RawExpected) {
            ext->Assembling = FALSE;
            return true;
        }
    }
    return false;
}

// Field 1 into the even lines, field 2 into the odd ones.
void weave(Extension *ext)
{
    const ULONG bpl = ext->Window.bytes_per_line, lines = ext->Window.lines;
    const UCHAR *field1 = ext->Raw + 8, *field2 = field1 + bpl * lines;
    for (ULONG l = 0; l < lines; ++l) {
        std::memcpy(ext->Picture + (2 * l) * bpl, field1 + l * bpl, bpl);
        std::memcpy(ext->Picture + (2 * l + 1) * bpl, field2 + l * bpl, bpl);
    }
}

// The caller holds FrameLock, which covers Packet, Raw and Picture. The result tells how far the
// frame got: nothing gathered, gathered but not offered, or offered.
Frame pump_locked(Extension *ext)
{
    Frame f;
    if (!ext->HaveTransport || !gather(ext))
        return f;
    f.gathered = true;
    // The device's own number is one byte, so it starts over after 255.
    f.number = ext->Raw[1];
    weave(ext);
    f.bytes = ext->PictureSize;
    UCHAR value;
    // Read after the frame is complete, so the state is that at the hand-over and not that at the
    // frame's first packet.
    f.button_known = read_register(ext, kButtonRegister, &value);
    // The bit is 0 while the button is down. An unreadable register leaves pressed false, and
    // button_known tells that apart from a released button.
    f.pressed = f.button_known && (value & kButtonBit) == 0;
    // A frame whose button state is unknown is not offered: taking it as
    // "released" would re-arm the filter in the middle of a press.
    if (ext->Sti.Version != 0 && f.button_known) {
        // The filter is called with FrameLock held, and Picture is overwritten by the next frame,
        // so the data is good only during the call.
        ext->Sti.ORVSTI_NewFrame(ext->Sti.Context, ext->Picture, f.pressed ? TRUE : FALSE, f.bytes);
        f.offered = true;
        // Both counts rise after the hand-over has returned, so a count that went up stands for a
        // finished call.
        __atomic_add_fetch(&ext->Offered, 1, __ATOMIC_RELAXED);
        offered_total++;
    }
    return f;
}

VOID stream_thread(PVOID context)
{
    auto *ext = static_cast<Extension *>(context);
    while (__atomic_load_n(&ext->Stop, __ATOMIC_ACQUIRE) == 0) {
        // Taken for one frame at a time, so that pump_frame and last_picture get their turn while
        // the stream runs.
        KeWaitForSingleObject(&ext->FrameLock, Executive, KernelMode, FALSE, nullptr);
        Frame f = pump_locked(ext);
        KeReleaseMutex(&ext->FrameLock, FALSE);
        // After a failed gather it pauses for 1 ms even if no pause was asked for, so a device
        // that is gone does not keep the thread spinning.
        ULONG pause = f.gathered ? ext->PauseMs : 1;
        if (pause != 0) {
            LARGE_INTEGER interval;
            // A negative interval is relative and counts units of 100 ns, so 1 ms is -10000.
            interval.QuadPart = -LONGLONG(pause) * 10000;
            KeDelayExecutionThread(KernelMode, FALSE, &interval);
        }
    }
}

// Does nothing without a thread, so stop, removal and stop_streaming can follow one another. It
// waits for the thread to end and so must not be called from it, nor with FrameLock held.
void stop_thread(Extension *ext)
{
    if (ext->Thread == nullptr)
        return;
    __atomic_store_n(&ext->Stop, 1, __ATOMIC_RELEASE);
    KeWaitForSingleObject(ext->Thread, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(ext->Thread);
    ext->Thread = nullptr;
}

NTSTATUS add_device(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    PDEVICE_OBJECT fdo;
    NTSTATUS s = IoCreateDevice(driver, sizeof(Extension), nullptr, FILE_DEVICE_KS, 0, FALSE, &fdo);
    if (!NT_SUCCESS(s))
        return s;
    Extension *ext = ext_of(fdo);
    ext->Self = fdo;
    KeInitializeMutex(&ext->FrameLock, 0);
    ext->Lower = IoAttachDeviceToDeviceStack(fdo, pdo);
    // The device made above is deleted again, so a failed attach leaves nothing behind.
    if (ext->Lower == nullptr) {
        IoDeleteDevice(fdo);
        return STATUS_UNSUCCESSFUL;
    }
    fdo->Flags |= DO_DIRECT_IO | DO_POWER_PAGABLE;
    // Cleared once the device is attached and its flags are set. Until then the I/O manager
    // refuses to open it.
    fdo->Flags &= ~static_cast<ULONG>(DO_DEVICE_INITIALIZING);
    return STATUS_SUCCESS;
}

NTSTATUS pnp(PDEVICE_OBJECT fdo, PIRP irp)
{
    Extension *ext = ext_of(fdo);
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    switch (sp->MinorFunction) {
    case IRP_MN_START_DEVICE: {
        // The device below has to be started first, because initialize talks to it through the
        // transport.
        NTSTATUS s = forward_and_wait(ext->Lower, irp);
        if (NT_SUCCESS(s))
            s = initialize(ext);
        log("start");
        return complete(irp, s);
    }
    case IRP_MN_QUERY_INTERFACE: {
        char status[16];
        // Taken before the request goes on, so the log shows what the drivers above made of it.
        std::snprintf(status, sizeof status, "0x%08X", static_cast<unsigned>(irp->IoStatus.Status));
        log("query-interface " + guid_text(sp->Parameters.QueryInterface.InterfaceType) + " " + status);
        break;
    }
    case IRP_MN_STOP_DEVICE:
        // The stream ends before the bus driver stops the device. Interfaces and buffers stay
        // until the next start or the removal.
        stop_thread(ext);
        irp->IoStatus.Status = STATUS_SUCCESS;
        break;
    case IRP_MN_SURPRISE_REMOVAL:
        // The streaming thread is left running, so frames may still be offered to the filter until
        // the removal comes.
        log("surprise");
        irp->IoStatus.Status = STATUS_SUCCESS;
        break;
    case IRP_MN_REMOVE_DEVICE: {
        log("remove");
        // Frames stop before the filter above may go.
        stop_thread(ext);
        uninitialize(ext);
        irp->IoStatus.Status = STATUS_SUCCESS;
        IoSkipCurrentIrpStackLocation(irp);
        // The lower drivers finish their removal first, then this device is detached and deleted.
        // The extension goes with it, so the status is kept in a local variable.
        NTSTATUS s = IoCallDriver(ext->Lower, irp);
        IoDetachDevice(ext->Lower);
        IoDeleteDevice(fdo);
        return s;
    }
    default:
        break;
    }
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(ext->Lower, irp);
}

NTSTATUS power(PDEVICE_OBJECT fdo, PIRP irp)
{
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    // PowerDeviceD0 has the value 1, so one is taken off to log D0 as 0 and D3 as 3.
    if (sp->MinorFunction == IRP_MN_SET_POWER && sp->Parameters.Power.Type == DevicePowerState)
        log("power D" + std::to_string(static_cast<int>(sp->Parameters.Power.State.DeviceState) - 1));
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(ext_of(fdo)->Lower, irp);
}

NTSTATUS file(PDEVICE_OBJECT, PIRP irp) { return complete(irp, STATUS_SUCCESS); }

NTSTATUS control(PDEVICE_OBJECT, PIRP irp)
{
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    if (sp->Parameters.DeviceIoControl.IoControlCode != kIoctlEcho)
        return complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    // The echo reports the input's length as the bytes returned, so an output buffer shorter than
    // the input is refused: 12 bytes in need at least 12 out.
    ULONG in = sp->Parameters.DeviceIoControl.InputBufferLength;
    ULONG out = sp->Parameters.DeviceIoControl.OutputBufferLength;
    if (out < in)
        return complete(irp, STATUS_BUFFER_TOO_SMALL);
    return complete(irp, STATUS_SUCCESS, in);
}

}  // namespace

// Takes effect at the next device start, so it has to be called before that.
void configure(const Settings &settings)
{
    std::lock_guard<std::mutex> hold(settings_lock);
    current_settings = settings;
}

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    driver->DriverExtension->AddDevice = add_device;
    driver->MajorFunction[IRP_MJ_PNP] = pnp;
    driver->MajorFunction[IRP_MJ_POWER] = power;
    driver->MajorFunction[IRP_MJ_CREATE] = file;
    driver->MajorFunction[IRP_MJ_CLEANUP] = file;
    driver->MajorFunction[IRP_MJ_CLOSE] = file;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = control;
    return STATUS_SUCCESS;
}

PDEVICE_OBJECT function_device(PDEVICE_OBJECT pdo) { return pdo->AttachedDevice; }

// Runs on the caller's thread, the hand-over to the filter included. Alongside a running stream it
// waits its turn and takes the next frame for itself.
Frame pump_frame(PDEVICE_OBJECT fdo)
{
    Extension *ext = ext_of(fdo);
    KeWaitForSingleObject(&ext->FrameLock, Executive, KernelMode, FALSE, nullptr);
    Frame f = pump_locked(ext);
    KeReleaseMutex(&ext->FrameLock, FALSE);
    return f;
}

NTSTATUS start_streaming(PDEVICE_OBJECT fdo, ULONG pause_ms)
{
    Extension *ext = ext_of(fdo);
    if (ext->Thread != nullptr)
        return STATUS_INVALID_DEVICE_STATE;
    ext->PauseMs = pause_ms;
    // Cleared before the thread exists, or a stream started after an earlier stop would end at
    // once.
    __atomic_store_n(&ext->Stop, 0, __ATOMIC_RELEASE);
    HANDLE handle;
    NTSTATUS s = PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, stream_thread, ext);
    if (!NT_SUCCESS(s))
        return s;
    // The object reference outlives the handle, which is closed right away. stop_thread waits on
    // the object and gives the reference back.
    s = ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &ext->Thread, nullptr);
    ZwClose(handle);
    return s;
}

void stop_streaming(PDEVICE_OBJECT fdo) { stop_thread(ext_of(fdo)); }

// Reads the extension, so the device must still exist. frames_offered_total serves callers that
// run on through a removal.
uint64_t frames_offered(PDEVICE_OBJECT fdo) { return __atomic_load_n(&ext_of(fdo)->Offered, __ATOMIC_RELAXED); }

uint64_t frames_offered_total() { return offered_total.load(); }

ORVSTI_INTERFACE_S still_interface(PDEVICE_OBJECT fdo) { return ext_of(fdo)->Sti; }

std::vector<uint8_t> last_picture(PDEVICE_OBJECT fdo)
{
    Extension *ext = ext_of(fdo);
    // Under the lock, so the copy is not of a picture that is half woven.
    KeWaitForSingleObject(&ext->FrameLock, Executive, KernelMode, FALSE, nullptr);
    std::vector<uint8_t> out(ext->Picture, ext->Picture + ext->PictureSize);
    KeReleaseMutex(&ext->FrameLock, FALSE);
    return out;
}

KS_BITMAPINFOHEADER format(PDEVICE_OBJECT fdo) { return ext_of(fdo)->Format; }

// Empties the log as it reads it, so each call gives just the lines since the last one.
std::vector<std::string> take_log()
{
    std::lock_guard<std::mutex> hold(log_lock);
    auto out = driver_log;
    driver_log.clear();
    return out;
}

} // namespace standin
