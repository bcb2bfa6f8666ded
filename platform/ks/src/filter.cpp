// The stream class, program side: filter and pin handles, pin creation with
// its data format, stream reads and writes as request blocks with their
// cancellation, and closing pins.
#include <cctype>
#include <cstring>
#include <string>

#include "internal.h"
#include "kernel/iohost.h"

namespace ks {

namespace {

// Guards the completed, finished and cancel_refs fields of the requests of all pins. Where a pin's
// own lock is needed as well, this one is taken first, as dispatch_cleanup does; the opposite
// order could deadlock against it.
std::mutex request_lock;  // completion and cancellation of data requests

// The status comes back from the argument and not from the IRP, which may be gone once
// IoCompleteRequest returns. Callers can therefore end with a single return of this call, but must
// not touch the IRP afterwards.
NTSTATUS complete_irp(PIRP irp, NTSTATUS status, ULONG_PTR information = 0)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// The file name as 8-bit text (the names the class understands are ASCII).
std::string narrow(const UNICODE_STRING &name)
{
    std::string out;
    // Length counts bytes and the buffer need not end in a null character, so the loop runs on the
    // character count.
    for (USHORT i = 0; i < name.Length / sizeof(WCHAR); ++i) {
        WCHAR c = name.Buffer[i];
        // The question mark is no hex digit, so a non-ASCII character in the part after a pin's
        // name makes decode_hex refuse it.
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return out;
}

// dispatch_create folds the whole file name with this, because guid_text prints capital digits and
// decode_hex takes only A to F.
std::string upper(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string guid_text(const GUID &g)
{
    // The text is 38 characters long: 32 digits, four dashes and two braces. With the closing null
    // that makes 39 of the 40 bytes.
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

// Two digits make one byte, high half first: "0A1F" gives 10 and 31. An odd length or any other
// character fails, and the output may then hold the bytes decoded so far. Empty text succeeds with
// no bytes, which create_pin turns down by its size check.
bool decode_hex(const std::string &text, std::vector<UCHAR> *out)
{
    if (text.size() % 2 != 0)
        return false;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    out->clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out->push_back(static_cast<UCHAR>(hi * 16 + lo));
    }
    return true;
}

VOID stream_timer_dpc(PKDPC, PVOID context, PVOID, PVOID)
{
    auto *p = static_cast<Pin *>(context);
    // Raised before the routine is fetched and lowered after it returns, so the count is above
    // zero for the whole time the routine may be using the pin.
    p->dpc_running++;
    PHW_TIMER_ROUTINE routine;
    PVOID arg;
    {
        std::lock_guard<std::mutex> hold(p->lock);
        routine = p->timer_routine;
        arg = p->timer_context;
        // Each scheduled routine runs once: it is taken out under the lock, and a further DPC that
        // finds null does nothing. The call itself is made after the lock is released, so the
        // routine does not run with the pin locked.
        p->timer_routine = nullptr;
    }
    if (routine != nullptr)
        routine(arg);
    p->dpc_running--;
}

// Takes back what create_pin set up: the entry in the adapter's list, the reserved instance and
// the memory. It also serves a half-built pin, where the block or the format may be null. The
// pointer is dead afterwards.
void release_pin(Pin *p)
{
    Adapter *a = p->adapter;
    {
        std::lock_guard<std::mutex> hold(a->state->lock);
        auto &pins = a->state->pins;
        for (auto it = pins.begin(); it != pins.end(); ++it) {
            if (*it == p) {
                pins.erase(it);
                break;
            }
        }
        // The checks keep the count from wrapping below zero and the index inside the table.
        if (p->stream < a->state->instances.size() && a->state->instances[p->stream] > 0)
            a->state->instances[p->stream]--;
    }
    if (p->format != nullptr)
        ExFreePoolWithTag(p->format, kStreamTag);
    if (p->block != nullptr) {
        p->block->magic = 0;
        ExFreePoolWithTag(p->block, kStreamTag);
    }
    delete p;
}

// device_request passes a single untyped pointer on to its fill function, so the two values an
// open needs travel together in this.
struct OpenArgs {
    HW_STREAM_OBJECT *object;
    PKSDATAFORMAT format;
};

void fill_open(PHW_STREAM_REQUEST_BLOCK srb, void *arg)
{
    auto *o = static_cast<OpenArgs *>(arg);
    srb->StreamObject = o->object;
    srb->CommandData.OpenFormat = o->format;
}

void fill_close(PHW_STREAM_REQUEST_BLOCK srb, void *arg) { srb->StreamObject = static_cast<HW_STREAM_OBJECT *>(arg); }

// Only the set and the id decide; the Flags member of the medium is not compared.
bool medium_matches(const KSPIN_MEDIUM &want, const KSPIN_MEDIUM &have)
{
    return IsEqualGUID(&want.Set, &have.Set) && want.Id == have.Id;
}

// Creates a pin from what the program sent after the pin's name.
NTSTATUS create_pin(Adapter *a, const std::vector<UCHAR> &bytes, Pin **out)
{
    // The bytes hold a KSPIN_CONNECT and right behind it a KSDATAFORMAT, which may go on past its
    // fixed part. This check keeps the two copies below within the input.
    if (bytes.size() < sizeof(KSPIN_CONNECT) + sizeof(KSDATAFORMAT))
        return STATUS_INVALID_PARAMETER;
    KSPIN_CONNECT connect;
    std::memcpy(&connect, bytes.data(), sizeof connect);
    KSDATAFORMAT head;
    std::memcpy(&head, bytes.data() + sizeof connect, sizeof head);
    size_t format_room = bytes.size() - sizeof connect;
    // FormatSize is the program's own figure. The lower bound keeps the fixed part whole, and the
    // upper bound keeps the later copy of the full format within the input: a FormatSize of 100
    // needs at least 100 bytes behind the KSPIN_CONNECT.
    if (head.FormatSize < sizeof(KSDATAFORMAT) || head.FormatSize > format_room)
        return STATUS_INVALID_PARAMETER;
    // A non-zero handle asks for a connection to another pin; only pins that the program itself
    // reads or writes are created here.
    if (connect.PinToHandle != 0)
        return STATUS_NOT_SUPPORTED;
    if (!IsEqualGUID(&connect.Interface.Set, &KSINTERFACESETID_Standard) ||
        connect.Interface.Id != KSINTERFACE_STANDARD_STREAMING)
        return STATUS_NO_MATCH;
    PHW_STREAM_INFORMATION info;
    {
        std::lock_guard<std::mutex> hold(a->state->lock);
        info = stream_info(a, connect.PinId);
        if (info == nullptr)
            return STATUS_INVALID_PARAMETER;
        // A stream that lists no mediums is treated as offering just the standard one; otherwise a
        // match with any listed medium will do.
        bool medium_ok = false;
        if (info->MediumsCount == 0 || info->Mediums == nullptr) {
            KSPIN_MEDIUM standard{};
            standard.Set = KSMEDIUMSETID_Standard;
            standard.Id = KSMEDIUM_TYPE_ANYINSTANCE;
            medium_ok = medium_matches(connect.Medium, standard);
        } else {
            for (ULONG i = 0; i < info->MediumsCount && !medium_ok; ++i)
                medium_ok = medium_matches(connect.Medium, info->Mediums[i]);
        }
        if (!medium_ok)
            return STATUS_NO_MATCH;
        // The check and the reservation share one hold of the lock, so two opens cannot both get
        // the last place. With one possible instance, the first finds 0 and makes it 1, and the
        // second finds 1 and is told the device is busy.
        if (a->state->instances[connect.PinId] >= info->NumberOfPossibleInstances)
            return STATUS_DEVICE_BUSY;
        a->state->instances[connect.PinId]++;  // reserved; given back when the open fails
    }
    // From here on a failure has to go through release_pin, which also gives back the instance
    // reserved above.
    auto *p = new Pin();
    p->adapter = a;
    p->stream = connect.PinId;
    p->state = KSSTATE_STOP;
    p->timer_closed = false;
    p->dpc_running = 0;
    // Starts out signalled because nothing is pending yet: a pin closed without a single read or
    // write does not wait.
    KeInitializeEvent(&p->idle, NotificationEvent, TRUE);
    KeInitializeTimer(&p->timer);
    KeInitializeDpc(&p->dpc, stream_timer_dpc, p);
    {
        std::lock_guard<std::mutex> hold(a->state->lock);
        a->state->pins.push_back(p);
    }
    // Rounds the header up to a multiple of 16, so that the minidriver's extension behind it in
    // the same allocation starts at an aligned offset: 100 would become 112, while 96 stays 96.
    size_t head_room = (sizeof(StreamBlock) + 15) & ~size_t(15);
    ULONG extension = a->registration->init.PerStreamExtensionSize;
    p->block = static_cast<StreamBlock *>(ExAllocatePoolWithTag(NonPagedPool, head_room + extension, kStreamTag));
    p->format = static_cast<PKSDATAFORMAT>(ExAllocatePoolWithTag(NonPagedPool, head.FormatSize, kStreamTag));
    if (p->block == nullptr || p->format == nullptr) {
        release_pin(p);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The minidriver finds its extension zeroed, and ReceiveDataPacket stays null unless it is set
    // later, which data_request checks for.
    std::memset(p->block, 0, head_room + extension);
    p->block->magic = kStreamMagic;
    p->block->pin = p;
    HW_STREAM_OBJECT &o = p->block->object;
    o.SizeOfThisPacket = sizeof(HW_STREAM_OBJECT);
    o.StreamNumber = connect.PinId;
    o.HwStreamExtension = extension ? reinterpret_cast<char *>(p->block) + head_room : nullptr;
    o.HwDeviceExtension = hw_extension(a);
    // Copies the format at its full size, including what follows the fixed part that was read into
    // head.
    std::memcpy(p->format, bytes.data() + sizeof connect, head.FormatSize);
    OpenArgs args{&o, p->format};
    NTSTATUS s = device_request(a, SRB_OPEN_STREAM, fill_open, &args);
    if (!NT_SUCCESS(s)) {
        release_pin(p);
        return s;
    }
    *out = p;
    return STATUS_SUCCESS;
}

// The order matters. The wait has no timeout and ends when the last pending request has left the
// list, so the stream is closed with no data request outstanding. The timer is cancelled before
// the pin it points to is freed. The result of the close request is ignored, as the pin goes away
// either way.
void close_pin(Pin *p)
{
    KeWaitForSingleObject(&p->idle, Executive, KernelMode, FALSE, nullptr);
    device_request(p->adapter, SRB_CLOSE_STREAM, fill_close, &p->block->object);
    stream_timer_cancel(p);
    release_pin(p);
}

// A reference on a data request the minidriver has not completed yet, for
// asking it to give the request back (request_lock held); false when it
// completed it already.
bool hold_for_cancel(Request *r)
{
    if (r->completed)
        return false;
    // As long as the count is above zero, complete_data_request leaves the freeing to cancel_held.
    r->cancel_refs++;
    return true;
}

// Asks the minidriver to give back a data request held for that, then lets
// go of the request (freed here when its completion is done with it).
void cancel_held(Request *r, PHW_CANCEL_SRB cancel)
{
    // Called without request_lock, because the minidriver may complete the request from inside
    // this call and complete_data_request takes that same lock. Without a cancel routine only the
    // reference is dropped.
    if (cancel != nullptr)
        cancel(&r->srb);
    bool free_it;
    {
        std::lock_guard<std::mutex> hold(request_lock);
        r->cancel_refs--;
        // Whoever comes last frees the request. If completion finishes while one reference is out,
        // it sees 1 and leaves the request alone; the count then drops to 0 here and this side
        // frees it. If the reference goes first, finished is still false and completion frees it.
        free_it = r->finished && r->cancel_refs == 0;
    }
    if (free_it)
        free_request(r);
}

// The request's cancel routine, called by IoCancelIrp with the cancel spin
// lock held. The reference on the request is taken before the lock goes: the
// completion passes through that lock, so it cannot complete the IRP while
// IoCancelIrp still reads it, nor free the request under this routine.
VOID cancel_data(PDEVICE_OBJECT, PIRP irp)
{
    auto *r = static_cast<Request *>(irp->Tail.Overlay.DriverContext[3]);
    bool held;
    {
        std::lock_guard<std::mutex> hold(request_lock);
        held = hold_for_cancel(r);
    }
    // The spin lock must be free before the minidriver is asked, since a completion made from that
    // call acquires it. The IRP is not touched after this line, as it may be completed at any
    // moment.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    if (held)
        cancel_held(r, r->pin->adapter->registration->init.HwCancelPacket);
}

// Takes the request off its pin's list and, when that was the last one, sets the event close_pin
// waits for. List and event change under the same lock here and in data_request, so the event is
// set exactly when the list is empty.
void forget_pending(Request *r)
{
    Pin *p = r->pin;
    std::lock_guard<std::mutex> hold(p->lock);
    auto &list = p->pending;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (*it == r) {
            list.erase(it);
            break;
        }
    }
    if (list.empty())
        KeSetEvent(&p->idle, IO_NO_INCREMENT, FALSE);
}

// Until the request is built, each failure completes the IRP on the spot and returns its status.
// Once it is on the pending list, the answer is STATUS_PENDING in every case and
// complete_data_request finishes the IRP.
NTSTATUS data_request(Pin *p, PIRP irp, bool read)
{
    Adapter *a = p->adapter;
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    PHW_STREAM_INFORMATION info;
    {
        std::lock_guard<std::mutex> hold(a->state->lock);
        info = stream_info(a, p->stream);
    }
    if (info == nullptr || p->block->object.ReceiveDataPacket == nullptr)
        return complete_irp(irp, STATUS_INVALID_DEVICE_REQUEST);
    // The direction is seen from the pin: a program reads from a pin whose data flows out and
    // writes to one whose data flows in.
    if (info->DataFlow != (read ? KSPIN_DATAFLOW_OUT : KSPIN_DATAFLOW_IN))
        return complete_irp(irp, STATUS_INVALID_DEVICE_REQUEST);
    ULONG length = sp->Parameters.DeviceIoControl.OutputBufferLength;
    auto *user = static_cast<KSSTREAM_HEADER32 *>(irp->UserBuffer);
    if (user == nullptr || length < sizeof(KSSTREAM_HEADER32))
        return complete_irp(irp, STATUS_INVALID_BUFFER_SIZE);
    ULONG extended = p->block->object.StreamHeaderMediaSpecific;
    // The size must be exactly the 32-bit header plus the media-specific part the minidriver
    // declared for this stream, and the whole must fit the buffer.
    if (user->Size != sizeof(KSSTREAM_HEADER32) + extended || user->Size > length)
        return complete_irp(irp, STATUS_INVALID_BUFFER_SIZE);
    PVOID data = nullptr;
    // A read may fill the whole frame, a write carries only the bytes in use. With an extent of
    // 4096 and 1000 bytes used, a read covers 4096 and a write 1000. A span of zero skips the
    // probe and leaves the data pointer null.
    ULONG span = read ? user->FrameExtent : user->DataUsed;
    if (!read && user->DataUsed > user->FrameExtent)
        return complete_irp(irp, STATUS_INVALID_PARAMETER);
    if (span != 0 && !NT_SUCCESS(ProbeAddress32(user->Data, span, read ? TRUE : FALSE, &data)))
        return complete_irp(irp, STATUS_ACCESS_VIOLATION);
    Request *r = new_request(a, RequestKind::Data, read ? SRB_READ_DATA : SRB_WRITE_DATA,
                             sizeof(KSSTREAM_HEADER) + extended);
    if (r == nullptr)
        return complete_irp(irp, STATUS_INSUFFICIENT_RESOURCES);
    r->pin = p;
    r->irp = irp;
    r->user_header = user;
    // the driver's header with its extended header right behind it
    auto *k = static_cast<KSSTREAM_HEADER *>(r->extended);
    k->Size = static_cast<ULONG>(sizeof(KSSTREAM_HEADER) + extended);
    k->TypeSpecificFlags = user->TypeSpecificFlags;
    k->PresentationTime = user->PresentationTime;
    k->Duration = user->Duration;
    k->FrameExtent = user->FrameExtent;
    // A read starts at zero, so the count copied back later is what the minidriver reported and
    // not what the program left there.
    k->DataUsed = read ? 0 : user->DataUsed;
    k->Data = data;
    k->OptionsFlags = user->OptionsFlags;
    if (extended != 0)
        std::memcpy(k + 1, user + 1, extended);
    r->srb.StreamObject = &p->block->object;
    r->srb.CommandData.DataBufferArray = k;
    r->srb.NumberOfBuffers = 1;
    r->srb.Irp = irp;
    r->srb.Flags = SRB_HW_FLAGS_DATA_TRANSFER | SRB_HW_FLAGS_STREAM_REQUEST;
    r->srb.NumberOfBytesToTransfer = span;
    // Must be set before the cancel routine is installed, since cancel_data finds the request
    // through this slot.
    irp->Tail.Overlay.DriverContext[3] = r;
    {
        // Listed before the minidriver sees it: ReceiveDataPacket may complete the request before
        // it returns, and forget_pending must find it by then.
        std::lock_guard<std::mutex> hold(p->lock);
        p->pending.push_back(r);
        KeClearEvent(&p->idle);
    }
    // Marked before anything can complete the IRP. Once marked, the dispatch routine has to return
    // STATUS_PENDING, even if the request is already finished.
    IoMarkIrpPending(irp);
    IoSetCancelRoutine(irp, cancel_data);
    // IoSetCancelRoutine hands back the old routine to one taker only. A non-null result means
    // IoCancelIrp has not taken cancel_data and no longer can, so finishing the request falls to
    // this thread.
    if (std::atomic_ref<BOOLEAN>(irp->Cancel).load() && IoSetCancelRoutine(irp, nullptr) != nullptr) {
        // Cancelled before its cancel routine was in place: it never reaches
        // the minidriver, and finishes as one the minidriver gave back, so a
        // pin cleanup that holds it meanwhile frees it when it lets go.
        r->srb.Status = STATUS_CANCELLED;
        complete_data_request(r);
        return STATUS_PENDING;
    }
    bool serial = serialised(a);
    if (serial)
        KeWaitForSingleObject(&a->serial, Executive, KernelMode, FALSE, nullptr);
    // The request may be completed and freed during this call, so neither it nor the IRP is used
    // afterwards. For a serialised adapter the call runs under the adapter's mutex.
    p->block->object.ReceiveDataPacket(&r->srb);
    if (serial)
        KeReleaseMutex(&a->serial, FALSE);
    return STATUS_PENDING;
}

// Takes a device power state as a ULONG from the input buffer. Only D0 to D3, the values 1 to 4,
// are passed on; 0 (unspecified) and 5 are refused.
NTSTATUS set_power(Adapter *a, PIRP irp)
{
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    if (sp->Parameters.DeviceIoControl.InputBufferLength < sizeof(ULONG))
        return complete_irp(irp, STATUS_BUFFER_TOO_SMALL);
    ULONG state;
    std::memcpy(&state, irp->AssociatedIrp.SystemBuffer, sizeof state);
    if (state < PowerDeviceD0 || state > PowerDeviceD3)
        return complete_irp(irp, STATUS_INVALID_PARAMETER);
    return complete_irp(irp, IoHostSetDevicePower(a->pdo, static_cast<DEVICE_POWER_STATE>(state)));
}

}  // namespace

// ---- completion of data requests ----

void complete_data_request(Request *r)
{
    {
        std::lock_guard<std::mutex> hold(request_lock);
        // A request may be completed only once. A second completion stops the system here instead
        // of going on with an IRP that has already been given back.
        if (r->completed)
            KeBugCheckEx(DRIVER_VERIFIER_IOMANAGER_VIOLATION, 0x23, reinterpret_cast<ULONG_PTR>(&r->srb), 0, 0);
        // From now on hold_for_cancel refuses the request, so no new cancel reference can appear.
        r->completed = true;
    }
    PIRP irp = r->irp;
    // A cancel routine that IoCancelIrp took runs under the cancel spin lock
    // until it holds the request: the IRP is completed only after that.
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    IoSetCancelRoutine(irp, nullptr);
    IoReleaseCancelSpinLock(irql);
    // Everything goes back into the program's header before the IRP is completed, because the
    // program may reuse its buffer after that. The fields are copied whatever the status is.
    auto *k = static_cast<KSSTREAM_HEADER *>(r->extended);
    KSSTREAM_HEADER32 *user = r->user_header;
    NTSTATUS status = r->srb.Status;
    user->TypeSpecificFlags = k->TypeSpecificFlags;
    user->PresentationTime = k->PresentationTime;
    user->Duration = k->Duration;
    user->OptionsFlags = k->OptionsFlags;
    // The count is capped at the frame: a minidriver that reports 5000 for an extent of 4096
    // yields 4096. A write leaves the program's own count alone.
    if (r->srb.Command == SRB_READ_DATA)
        user->DataUsed = k->DataUsed <= user->FrameExtent ? k->DataUsed : user->FrameExtent;
    ULONG extended = r->extended_size - static_cast<ULONG>(sizeof(KSSTREAM_HEADER));
    if (extended != 0)
        std::memcpy(user + 1, k + 1, extended);
    // On success the program is told the size of the header with its extended part, not the amount
    // of data, which stands in DataUsed. A failure reports 0.
    complete_irp(irp, status, NT_SUCCESS(status) ? user->Size : 0);
    // Comes after the IRP is completed, so close_pin cannot go on while an IRP of the pin is still
    // open, and before the request may be freed, because it reads the request.
    forget_pending(r);
    bool free_it;
    {
        std::lock_guard<std::mutex> hold(request_lock);
        // Set as the last step, since a cancel_held that drops the final reference may free the
        // request as soon as this lock is released.
        r->finished = true;
        free_it = r->cancel_refs == 0;
    }
    if (free_it)
        free_request(r);
}

// The pin's recorded state changes only when the minidriver accepts the new one; after a failure
// it keeps the old state and start time.
NTSTATUS set_pin_state(Pin *p, KSSTATE state)
{
    struct Fill {
        static void fill(PHW_STREAM_REQUEST_BLOCK srb, void *arg)
        {
            srb->CommandData.StreamState = *static_cast<KSSTATE *>(arg);
        }
    };
    NTSTATUS s = control_request(p, SRB_SET_STREAM_STATE, Fill::fill, &state);
    if (NT_SUCCESS(s)) {
        std::lock_guard<std::mutex> hold(p->lock);  // the clock reads them from other threads
        // Compared with the old state before that is overwritten: setting RUN on a pin that
        // already runs keeps its first start time.
        if (state == KSSTATE_RUN && p->state != KSSTATE_RUN)
            p->run_start = static_cast<LONGLONG>(KeQueryInterruptTime());
        p->state = state;
    }
    return s;
}

// ---- dispatch ----

NTSTATUS dispatch_create(PDEVICE_OBJECT fdo, PIRP irp)
{
    Adapter *a = adapter_of(fdo);
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    PFILE_OBJECT fo = sp->FileObject;
    if (!a->started || a->uninitialised)
        return complete_irp(irp, STATUS_DEVICE_NOT_READY);
    if (removed(a))
        return complete_irp(irp, STATUS_DELETE_PENDING);
    // Without a file object the name is empty, no pin name is found in it, and the open counts as
    // one of the filter itself.
    std::string name = fo != nullptr ? upper(narrow(fo->FileName)) : std::string();
    // A pin is opened by this name with the connect data as hex digits directly behind it; any
    // other name opens the filter.
    std::string pin_name = "\\" + guid_text(KSNAME_Pin);
    size_t at = name.find(pin_name);
    // The file object owns the context once FsContext is set, and dispatch_close deletes it. The
    // failing paths before that delete it themselves.
    auto *ctx = new FileContext{FileKind::Filter, a, nullptr};
    if (at != std::string::npos) {
        std::vector<UCHAR> bytes;
        if (!decode_hex(name.substr(at + pin_name.size()), &bytes)) {
            delete ctx;
            return complete_irp(irp, STATUS_OBJECT_NAME_INVALID);
        }
        Pin *p = nullptr;
        NTSTATUS s = create_pin(a, bytes, &p);
        if (!NT_SUCCESS(s)) {
            delete ctx;
            return complete_irp(irp, s);
        }
        ctx->kind = FileKind::Pin;
        ctx->pin = p;
    }
    if (fo != nullptr)
        fo->FsContext = ctx;
    return complete_irp(irp, STATUS_SUCCESS);
}

// Stops the pin and asks for its outstanding requests while the file object still exists, so that
// the wait in close_pin can come to an end. The context stays in place for dispatch_close.
NTSTATUS dispatch_cleanup(PDEVICE_OBJECT, PIRP irp)
{
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    auto *ctx = sp->FileObject != nullptr ? static_cast<FileContext *>(sp->FileObject->FsContext) : nullptr;
    if (ctx != nullptr && ctx->kind == FileKind::Pin) {
        Pin *p = ctx->pin;
        if (p->state != KSSTATE_STOP)
            set_pin_state(p, KSSTATE_STOP);
        // whatever the minidriver still holds goes back
        std::vector<Request *> held;
        {
            // Entries of the list can be read here because a request leaves it, under the pin's
            // lock, before it is freed. The references keep the collected ones alive after both
            // locks go, and the minidriver must be called without them, as completing a request
            // takes both.
            std::lock_guard<std::mutex> hold(request_lock);
            std::lock_guard<std::mutex> hold_pin(p->lock);
            for (Request *r : p->pending)
                if (hold_for_cancel(r))
                    held.push_back(r);
        }
        for (Request *r : held)
            cancel_held(r, p->adapter->registration->init.HwCancelPacket);
    }
    return complete_irp(irp, STATUS_SUCCESS);
}

// Frees the context and, for a pin, first closes the stream, which can block until its last data
// request is completed.
NTSTATUS dispatch_close(PDEVICE_OBJECT, PIRP irp)
{
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    auto *ctx = sp->FileObject != nullptr ? static_cast<FileContext *>(sp->FileObject->FsContext) : nullptr;
    if (ctx != nullptr) {
        if (ctx->kind == FileKind::Pin)
            close_pin(ctx->pin);
        sp->FileObject->FsContext = nullptr;
        delete ctx;
    }
    return complete_irp(irp, STATUS_SUCCESS);
}

NTSTATUS dispatch_control(PDEVICE_OBJECT fdo, PIRP irp)
{
    Adapter *a = adapter_of(fdo);
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    auto *ctx = sp->FileObject != nullptr ? static_cast<FileContext *>(sp->FileObject->FsContext) : nullptr;
    if (ctx == nullptr)
        return complete_irp(irp, STATUS_INVALID_DEVICE_REQUEST);
    // Null stands for a handle on the filter itself; the cases below use it to tell the two kinds
    // apart.
    Pin *pin = ctx->kind == FileKind::Pin ? ctx->pin : nullptr;
    switch (sp->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_KS_PROPERTY: {
        // A handle that outlived its device gets no answer from it, whatever
        // the minidriver could still tell (reads go on to it: it fails them).
        if (removed(a))
            return complete_irp(irp, STATUS_DEVICE_REMOVED);
        NTSTATUS s = property_request(a, pin, irp);
        // complete_irp would put 0 into Information by default, so the value found in the IRP
        // after the property request is handed in again.
        return complete_irp(irp, s, irp->IoStatus.Information);
    }
    case IOCTL_KS_READ_STREAM:
    case IOCTL_KS_WRITE_STREAM:
        if (pin == nullptr)
            return complete_irp(irp, STATUS_INVALID_DEVICE_REQUEST);
        // data_request completes the IRP or leaves it pending by itself, so it must not be
        // completed again here.
        return data_request(pin, irp, sp->Parameters.DeviceIoControl.IoControlCode == IOCTL_KS_READ_STREAM);
    // Power belongs to the whole device, so it is set through a filter handle and refused on a
    // pin.
    case IOCTL_ORV_KS_SET_POWER:
        if (pin != nullptr)
            return complete_irp(irp, STATUS_INVALID_DEVICE_REQUEST);
        return set_power(a, irp);
    case IOCTL_KS_RESET_STATE:
        return complete_irp(irp, STATUS_SUCCESS);
    case IOCTL_KS_ENABLE_EVENT:
    case IOCTL_KS_DISABLE_EVENT:
    case IOCTL_KS_METHOD:
        return complete_irp(irp, STATUS_NOT_SUPPORTED);
    default:
        return complete_irp(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

}  // namespace ks
