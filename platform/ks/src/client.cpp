// The user-mode kernel-streaming client over device handles.
#include "ks/client.h"

#include <cstdio>
#include <cstring>

#include "kernel/rtl.h"

namespace ks {

namespace {

// The text is 38 characters long, braces included, so with its terminator it fits the 40 bytes.
std::string guid_text(const GUID &g)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

DWORD last_error_or(BOOL ok)
{
    if (ok)
        return ERROR_SUCCESS;
    DWORD e = GetLastError();
    // A failed call that left no error code is reported as ERROR_GEN_FAILURE, so callers can rely
    // on ERROR_SUCCESS meaning success.
    return e == ERROR_SUCCESS ? ERROR_GEN_FAILURE : e;
}

// The flags stay 0 here, because Handle::property writes them into its own copy of the request.
KSP_PIN pin_request(ULONG id, ULONG pin)
{
    KSP_PIN p{};
    p.Property.Set = KSPROPSETID_Pin;
    p.Property.Id = id;
    p.PinId = pin;
    return p;
}

// A variable answer: asks for its size, then for the whole.
DWORD variable(const Handle &h, const void *request, ULONG request_size, std::vector<UCHAR> *out)
{
    ULONG need = 0;
    DWORD e = h.property(KSPROPERTY_TYPE_GET, request, request_size, nullptr, 0, &need);
    // The size query has to end in ERROR_MORE_DATA. A plain success brings no size to work with
    // and is turned into a failure.
    if (e != ERROR_MORE_DATA)
        return e == ERROR_SUCCESS ? ERROR_GEN_FAILURE : e;
    out->assign(need, 0);
    ULONG got = 0;
    e = h.property(KSPROPERTY_TYPE_GET, request, request_size, out->data(), need, &got);
    // The second answer may be shorter than the size first named, so the vector is cut to the
    // bytes really returned.
    if (e == ERROR_SUCCESS)
        out->resize(got);
    return e;
}

// Gives the number of bytes that follow each stream header for this format: the video or VBI frame
// information by major type, otherwise 0. Pin::open stores it and stream_request sizes its headers
// by it.
ULONG extended_for(const std::vector<UCHAR> &format)
{
    if (format.size() < sizeof(KSDATAFORMAT))
        return 0;
    KSDATAFORMAT f;
    // Copied out because a byte vector makes no promise of being a KSDATAFORMAT object.
    std::memcpy(&f, format.data(), sizeof f);
    if (IsEqualGUID(&f.MajorFormat, &KSDATAFORMAT_TYPE_VIDEO))
        return sizeof(KS_FRAME_INFO);
    if (IsEqualGUID(&f.MajorFormat, &KSDATAFORMAT_TYPE_VBI))
        return sizeof(KS_VBI_FRAME_INFO);
    return 0;
}

}  // namespace

std::vector<std::string> find_filters(const GUID &category)
{
    std::vector<std::string> out;
    HDEVINFO set = SetupDiGetClassDevsA(&category, nullptr, nullptr, DIGCF_DEVICEINTERFACE | DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return out;
    for (DWORD i = 0;; ++i) {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        // The enumeration ends by failing, normally when the index is past the last interface.
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &category, i, &data))
            break;
        DWORD need = 0;
        // This call is expected to fail; it is made only for the size it leaves in need.
        SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &need, nullptr);
        if (need < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A))
            continue;
        std::vector<char> buf(need);
        auto *detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buf.data());
        // The interface wants the size of the fixed structure here, not that of the whole buffer
        // with the path.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (SetupDiGetDeviceInterfaceDetailA(set, &data, detail, need, nullptr, nullptr))
            out.emplace_back(detail->DevicePath);
    }
    SetupDiDestroyDeviceInfoList(set);
    return out;
}

// Builds the name that opens a pin below a filter: a backslash, the pin GUID in braces, then the
// bytes of the connection and of the format as hex digits. Nothing separates the two, so the
// reader must know the size of KSPIN_CONNECT.
std::string pin_create_name(const KSPIN_CONNECT &connect, const std::vector<UCHAR> &format)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string name = "\\" + guid_text(KSNAME_Pin);
    auto add = [&](const void *p, size_t n) {
        auto *b = static_cast<const UCHAR *>(p);
        for (size_t i = 0; i < n; ++i) {
            // High half first, so the byte 0x3F becomes "3F". Hex keeps zero bytes and backslashes
            // out of the name.
            name.push_back(digits[b[i] >> 4]);
            name.push_back(digits[b[i] & 15]);
        }
    };
    add(&connect, sizeof connect);
    add(format.data(), format.size());
    return name;
}

// ---- Handle ----

Handle::~Handle() { close(); }

void Handle::close()
{
    if (handle_ != nullptr)
        CloseHandle(handle_);
    // Null stands for not open, so closing twice does no harm. The open methods never store
    // INVALID_HANDLE_VALUE.
    handle_ = nullptr;
}

DWORD Handle::property(ULONG flags, const void *request, ULONG request_size, void *data, ULONG data_size,
                       ULONG *returned) const
{
    if (handle_ == nullptr)
        return ERROR_INVALID_HANDLE;
    if (request == nullptr || request_size < sizeof(KSPROPERTY))
        return ERROR_INVALID_PARAMETER;
    // The request is copied because the flags have to be written into it while the caller's
    // version is const.
    std::vector<UCHAR> in(static_cast<const UCHAR *>(request), static_cast<const UCHAR *>(request) + request_size);
    reinterpret_cast<KSPROPERTY *>(in.data())->Flags = flags;
    DWORD got = 0;
    BOOL ok = DeviceIoControl(handle_, IOCTL_KS_PROPERTY, in.data(), request_size, data, data_size, &got, nullptr);
    DWORD e = last_error_or(ok);
    // Filled in on failure too, since the size queries read the needed size together with
    // ERROR_MORE_DATA.
    if (returned != nullptr)
        *returned = got;
    return e;
}

DWORD Handle::get(const GUID &set, ULONG id, void *data, ULONG size, ULONG *returned) const
{
    KSPROPERTY p{};
    p.Set = set;
    p.Id = id;
    return property(KSPROPERTY_TYPE_GET, &p, sizeof p, data, size, returned);
}

DWORD Handle::set(const GUID &set, ULONG id, const void *data, ULONG size) const
{
    KSPROPERTY p{};
    p.Set = set;
    p.Id = id;
    // A set sends its value through the same buffer argument that a get fills, hence the cast; the
    // request itself carries only the property.
    return property(KSPROPERTY_TYPE_SET, &p, sizeof p, const_cast<void *>(data), size, nullptr);
}

// For properties whose record begins with a KSPROPERTY. The one record is both the request and the
// place for the answer, so the fields a caller filled in go along and are overwritten by the
// reply.
DWORD Handle::record_request(ULONG flags, const GUID &set, ULONG id, void *record, ULONG size, ULONG *returned) const
{
    if (record == nullptr || size < sizeof(KSPROPERTY))
        return ERROR_INVALID_PARAMETER;
    auto *p = static_cast<KSPROPERTY *>(record);
    p->Set = set;
    p->Id = id;
    p->Flags = flags;
    return property(flags, record, size, record, size, returned);
}

DWORD Handle::basic_support(const GUID &set, ULONG id, std::vector<UCHAR> *description) const
{
    KSPROPERTY p{};
    p.Set = set;
    p.Id = id;
    ULONG need = 0;
    DWORD e = property(KSPROPERTY_TYPE_BASICSUPPORT, &p, sizeof p, nullptr, 0, &need);
    // Same two steps as variable(), with the basic support flag: a size query that must end in
    // ERROR_MORE_DATA, then the fetch.
    if (e != ERROR_MORE_DATA)
        return e == ERROR_SUCCESS ? ERROR_GEN_FAILURE : e;
    description->assign(need, 0);
    ULONG got = 0;
    e = property(KSPROPERTY_TYPE_BASICSUPPORT, &p, sizeof p, description->data(), need, &got);
    if (e == ERROR_SUCCESS)
        description->resize(got);
    return e;
}

// ---- Filter ----

DWORD Filter::open(const std::string &path)
{
    // The old handle goes first, so after a failed open the filter is closed, not still on its
    // earlier device.
    close();
    std::string full = path;
    // a reference follows the interface's "{class}" part
    size_t brace = full.rfind('}');
    // Only a path ending in the brace gets the reference: one ending in "{class}" becomes
    // "{class}\GLOBAL", while a path that already has a reference stays as it is.
    if (brace != std::string::npos && brace + 1 == full.size())
        full += "\\GLOBAL";
    HANDLE h = CreateFileA(full.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return last_error_or(FALSE);
    handle_ = h;
    // Kept with the reference, because Pin::open appends the pin name to this path.
    path_ = full;
    return ERROR_SUCCESS;
}

DWORD Filter::pin_count(ULONG *count) const
{
    KSPROPERTY p{};
    p.Set = KSPROPSETID_Pin;
    p.Id = KSPROPERTY_PIN_CTYPES;
    return property(KSPROPERTY_TYPE_GET, &p, sizeof p, count, sizeof *count);
}

// Splits the answer, a KSMULTIPLE_ITEM followed by ranges of varying length, into one byte vector
// per range. On ERROR_INVALID_DATA the ranges read up to then stay in the list.
DWORD Filter::data_ranges(ULONG pin, std::vector<std::vector<UCHAR>> *ranges) const
{
    KSP_PIN p = pin_request(KSPROPERTY_PIN_DATARANGES, pin);
    std::vector<UCHAR> bytes;
    DWORD e = variable(*this, &p, sizeof p, &bytes);
    if (e != ERROR_SUCCESS)
        return e;
    ranges->clear();
    if (bytes.size() < sizeof(KSMULTIPLE_ITEM))
        return ERROR_INVALID_DATA;
    KSMULTIPLE_ITEM head;
    std::memcpy(&head, bytes.data(), sizeof head);
    size_t at = sizeof head;
    for (ULONG i = 0; i < head.Count; ++i) {
        // The subtraction cannot wrap, as at is never allowed past the end of the bytes.
        if (bytes.size() - at < sizeof(KSDATARANGE))
            return ERROR_INVALID_DATA;
        KSDATARANGE r;
        std::memcpy(&r, bytes.data() + at, sizeof r);
        // A range must cover at least its own fixed part and end inside the answer. The lower
        // bound also makes sure that the loop moves forward.
        if (r.FormatSize < sizeof r || r.FormatSize > bytes.size() - at)
            return ERROR_INVALID_DATA;
        ranges->emplace_back(bytes.begin() + at, bytes.begin() + at + r.FormatSize);
        // Each range starts on a multiple of 8, so one of 100 bytes is followed by the next after
        // 104.
        at += (r.FormatSize + 7) & ~7u;
        // The last range may come without its padding: with 108 bytes in all and a range of 100
        // after the 8-byte head, at would be 112 and is set back to 108.
        if (at > bytes.size())
            at = bytes.size();
    }
    return ERROR_SUCCESS;
}

// Data flow, instances, mediums and ranges are required, and the first failure among them ends the
// call with the fields read so far. A missing category or name is tolerated.
DWORD Filter::pin_info(ULONG pin, PinInfo *info) const
{
    *info = PinInfo{};
    info->id = pin;
    KSP_PIN p = pin_request(KSPROPERTY_PIN_DATAFLOW, pin);
    ULONG flow = 0;
    DWORD e = property(KSPROPERTY_TYPE_GET, &p, sizeof p, &flow, sizeof flow);
    if (e != ERROR_SUCCESS)
        return e;
    info->dataflow = static_cast<KSPIN_DATAFLOW>(flow);
    p = pin_request(KSPROPERTY_PIN_CINSTANCES, pin);
    if ((e = property(KSPROPERTY_TYPE_GET, &p, sizeof p, &info->instances, sizeof info->instances)) != ERROR_SUCCESS)
        return e;
    p = pin_request(KSPROPERTY_PIN_CATEGORY, pin);
    info->has_category =
        property(KSPROPERTY_TYPE_GET, &p, sizeof p, &info->category, sizeof info->category) == ERROR_SUCCESS;
    p = pin_request(KSPROPERTY_PIN_NAME, pin);
    std::vector<UCHAR> name;
    if (variable(*this, &p, sizeof p, &name) == ERROR_SUCCESS && name.size() >= sizeof(char16_t)) {
        info->name.assign(reinterpret_cast<const char16_t *>(name.data()), name.size() / sizeof(char16_t));
        // The name arrives with its terminator, which must not become part of the string.
        while (!info->name.empty() && info->name.back() == u'\0')
            info->name.pop_back();
    }
    p = pin_request(KSPROPERTY_PIN_MEDIUMS, pin);
    std::vector<UCHAR> mediums;
    if ((e = variable(*this, &p, sizeof p, &mediums)) != ERROR_SUCCESS)
        return e;
    if (mediums.size() >= sizeof(KSMULTIPLE_ITEM)) {
        KSMULTIPLE_ITEM head;
        std::memcpy(&head, mediums.data(), sizeof head);
        // The count is not taken alone: the loop also stops when the next medium would not fit in
        // the bytes received, so a short list is cut without an error.
        for (ULONG i = 0; i < head.Count && sizeof head + (i + 1) * sizeof(KSPIN_MEDIUM) <= mediums.size(); ++i) {
            KSPIN_MEDIUM m;
            std::memcpy(&m, mediums.data() + sizeof head + i * sizeof m, sizeof m);
            info->mediums.push_back(m);
        }
    }
    return data_ranges(pin, &info->ranges);
}

DWORD Filter::instances(ULONG pin, KSPIN_CINSTANCES *instances) const
{
    KSP_PIN p = pin_request(KSPROPERTY_PIN_CINSTANCES, pin);
    return property(KSPROPERTY_TYPE_GET, &p, sizeof p, instances, sizeof *instances);
}

// Gives 525 or 625 when the decoder reports a locked signal with that line count. A failed query,
// an unlocked signal and any other count all give 0.
unsigned decoder_signal_lines(const Filter &filter)
{
    KSPROPERTY_VIDEODECODER_STATUS_S status{};
    if (filter.get_record(PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STATUS, &status) != ERROR_SUCCESS ||
        !status.SignalLocked)
        return 0;
    return status.NumberOfLines == 525 || status.NumberOfLines == 625 ? static_cast<unsigned>(status.NumberOfLines)
                                                                      : 0;
}

// Offers the driver a single range and fetches the format it makes of it. The request is a
// KSP_PIN, a KSMULTIPLE_ITEM with a count of 1 and the range.
DWORD Filter::intersect(ULONG pin, const std::vector<UCHAR> &range, std::vector<UCHAR> *format) const
{
    if (range.size() < sizeof(KSDATARANGE))
        return ERROR_INVALID_PARAMETER;
    // A range of 100 bytes takes 104 here, and the size in the list head then reads 112, its own 8
    // bytes included. The padding stays zero because only the range's real length is copied.
    ULONG padded = static_cast<ULONG>((range.size() + 7) & ~size_t(7));
    std::vector<UCHAR> request(sizeof(KSP_PIN) + sizeof(KSMULTIPLE_ITEM) + padded, 0);
    KSP_PIN p = pin_request(KSPROPERTY_PIN_DATAINTERSECTION, pin);
    KSMULTIPLE_ITEM list{static_cast<ULONG>(sizeof(KSMULTIPLE_ITEM) + padded), 1};
    std::memcpy(request.data(), &p, sizeof p);
    std::memcpy(request.data() + sizeof p, &list, sizeof list);
    std::memcpy(request.data() + sizeof p + sizeof list, range.data(), range.size());
    ULONG need = 0;
    DWORD e = property(KSPROPERTY_TYPE_GET, request.data(), static_cast<ULONG>(request.size()), nullptr, 0, &need);
    // A success that needs no bytes means that the driver found no common format.
    if (e == ERROR_SUCCESS && need == 0)
        return ERROR_NO_MATCH;
    // Both codes may carry the size in need, so either leads on to the fetch.
    if (e != ERROR_MORE_DATA && e != ERROR_SUCCESS)
        return e;
    format->assign(need, 0);
    ULONG got = 0;
    e = property(KSPROPERTY_TYPE_GET, request.data(), static_cast<ULONG>(request.size()), format->data(), need, &got);
    if (e == ERROR_SUCCESS)
        format->resize(got);
    return e;
}

// Takes the first range whose subtype, width and height match exactly and for which the driver
// also yields a format. A matching range that the driver turns down does not end the search.
DWORD Filter::video_format(ULONG pin, const std::vector<std::vector<UCHAR>> &ranges, const GUID &subtype, LONG width,
                           LONG height, std::vector<UCHAR> *format) const
{
    for (const auto &range : ranges) {
        // Shorter ranges are not video ranges with a full header, and the cast below would read
        // past their end.
        if (range.size() < sizeof(KS_DATARANGE_VIDEO))
            continue;
        const auto &r = *reinterpret_cast<const KS_DATARANGE_VIDEO *>(range.data());
        if (IsEqualGUID(&r.DataRange.SubFormat, &subtype) && r.VideoInfoHeader.bmiHeader.biWidth == width &&
            r.VideoInfoHeader.bmiHeader.biHeight == height && intersect(pin, range, format) == ERROR_SUCCESS)
            return ERROR_SUCCESS;
    }
    // A failed intersect may have left bytes in the vector, so it is emptied before the failure is
    // reported.
    format->clear();
    return ERROR_NO_MATCH;
}

DWORD Filter::set_power(Power state) const
{
    if (handle_ == nullptr)
        return ERROR_INVALID_HANDLE;
    ULONG value = static_cast<ULONG>(state);
    DWORD got = 0;
    return last_error_or(
        DeviceIoControl(handle_, IOCTL_ORV_KS_SET_POWER, &value, sizeof value, nullptr, 0, &got, nullptr));
}

// ---- Pin ----

struct Pin::Slot {
    Frame *frame = nullptr;
    // The system writes to this structure and to the header bytes until the request ends, so a
    // Slot must stay at its address. The queue therefore holds pointers to slots, not slots.
    OVERLAPPED overlapped{};
    HANDLE event = nullptr;
    std::vector<UCHAR> header;
    ULONG mapping = 0;
    ~Slot()
    {
        // Runs on each way out, early failures included; 0 and null mark what was never obtained.
        if (mapping != 0)
            UnmapAddress32(mapping);
        if (event != nullptr)
            CloseHandle(event);
    }
};

// Defined here and not in the class, because destroying the owned slots needs the complete Slot
// type.
Pin::Pin() = default;

Pin::~Pin() { close_pin(); }

void Pin::close_pin()
{
    if (handle_ != nullptr && !slots_.empty()) {
        // Cancelling only asks for an early end. Each request is still waited for, since its
        // header and frame may be written until it has finished, and only then is the handle
        // closed.
        cancel();
        Frame *f;
        // With no time limit each call takes one slot off the front, so the loop ends once the
        // queue is empty.
        while (!slots_.empty())
            wait(&f, INFINITE);
    }
    close();
}

DWORD Pin::open(const Filter &filter, ULONG pin, const std::vector<UCHAR> &format, const KSPIN_MEDIUM *medium)
{
    close_pin();
    if (!filter.is_open())
        return ERROR_INVALID_HANDLE;
    if (format.size() < sizeof(KSDATAFORMAT))
        return ERROR_INVALID_PARAMETER;
    KSPIN_CONNECT c{};
    c.Interface.Set = KSINTERFACESETID_Standard;
    c.Interface.Id = KSINTERFACE_STANDARD_STREAMING;
    // Without a medium from the caller, the standard one with any instance is asked for.
    if (medium != nullptr) {
        c.Medium = *medium;
    } else {
        c.Medium.Set = KSMEDIUMSETID_Standard;
        c.Medium.Id = KSMEDIUM_TYPE_ANYINSTANCE;
    }
    c.PinId = pin;
    c.Priority.PriorityClass = KSPRIORITY_NORMAL;
    c.Priority.PrioritySubClass = 1;
    std::string name = filter.path() + pin_create_name(c, format);
    // Opened for overlapped use, so that several frames can be submitted before the first is done.
    HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return last_error_or(FALSE);
    handle_ = h;
    extended_ = extended_for(format);
    return ERROR_SUCCESS;
}

DWORD Pin::set_state(KSSTATE state) const
{
    return set(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, &state, sizeof state);
}

DWORD Pin::state(KSSTATE *state) const
{
    return get(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, state, sizeof *state);
}

DWORD Pin::set_format(const std::vector<UCHAR> &format) const
{
    return set(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_DATAFORMAT, format.data(),
               static_cast<ULONG>(format.size()));
}

// Asks whether the pin would take the format, without switching to it as set_format does.
DWORD Pin::propose_format(const std::vector<UCHAR> &format) const
{
    return set(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_PROPOSEDATAFORMAT, format.data(),
               static_cast<ULONG>(format.size()));
}

DWORD Pin::use_master_clock(bool on) const
{
    ULONG handle = on ? 1 : 0;  // the one clock; any non-zero handle names it
    return set(KSPROPSETID_Stream, KSPROPERTY_STREAM_MASTERCLOCK, &handle, sizeof handle);
}

// Starts one read or write and hands its slot to the caller. When it fails, the slot is destroyed
// here, which closes the event and removes the mapping.
DWORD Pin::stream_request(ULONG code, Frame *frame, ULONG used, std::unique_ptr<Slot> *out)
{
    if (handle_ == nullptr)
        return ERROR_INVALID_HANDLE;
    if (frame == nullptr)
        return ERROR_INVALID_PARAMETER;
    auto slot = std::make_unique<Slot>();
    slot->frame = frame;
    // A manual-reset event stays signalled, so the wait on it does not use up the signal that
    // GetOverlappedResult looks for afterwards.
    slot->event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (slot->event == nullptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    if (!frame->data.empty()) {
        // The stream header has a 32-bit data field, so the frame needs an address that fits it.
        // An empty frame is not mapped and sends address 0.
        slot->mapping = MapAddress32(frame->data.data(), frame->data.size(), TRUE);
        if (slot->mapping == 0)
            return ERROR_NOT_ENOUGH_MEMORY;
    }
    // The buffer holds the header and then the extension, and h.Size names the sum of both.
    slot->header.assign(sizeof(KSSTREAM_HEADER32) + extended_, 0);
    KSSTREAM_HEADER32 h{};
    h.Size = static_cast<ULONG>(slot->header.size());
    h.FrameExtent = static_cast<ULONG>(frame->data.size());
    h.DataUsed = used;
    h.Data = slot->mapping;
    std::memcpy(slot->header.data(), &h, sizeof h);
    if (extended_ >= sizeof(ULONG)) {
        // The extension begins with its own size; the rest of it stays zero for the driver to
        // fill.
        ULONG size = extended_;
        std::memcpy(slot->header.data() + sizeof h, &size, sizeof size);  // ExtendedHeaderSize
    }
    slot->overlapped.hEvent = slot->event;
    DWORD got = 0;
    BOOL ok = DeviceIoControl(handle_, code, nullptr, 0, slot->header.data(), static_cast<DWORD>(slot->header.size()),
                              &got, &slot->overlapped);
    // ERROR_IO_PENDING is the usual outcome and means that the request is under way. From then on
    // the slot and the frame must stay alive until it completes.
    if (!ok && GetLastError() != ERROR_IO_PENDING) {
        DWORD e = last_error_or(FALSE);
        return e;
    }
    *out = std::move(slot);
    return ERROR_SUCCESS;
}

DWORD Pin::submit(Frame *frame)
{
    std::unique_ptr<Slot> slot;
    DWORD e = stream_request(IOCTL_KS_READ_STREAM, frame, 0, &slot);
    if (e != ERROR_SUCCESS)
        return e;
    // The queue keeps the order of submission, which wait() relies on. The frame still belongs to
    // the caller and must live until wait() gives it back.
    slots_.push_back(std::move(slot));
    return ERROR_SUCCESS;
}

// Collects the oldest submitted frame only, even if a later one finishes first.
DWORD Pin::wait(Frame **frame, DWORD milliseconds)
{
    if (slots_.empty())
        return ERROR_NO_MORE_ITEMS;
    Slot &s = *slots_.front();
    // The slot stays queued after a timeout, so the same frame can be waited for again.
    if (WaitForSingleObject(s.event, milliseconds) == WAIT_TIMEOUT)
        return ERROR_TIMEOUT;
    DWORD got = 0;
    BOOL ok = GetOverlappedResult(handle_, &s.overlapped, &got, TRUE);
    Frame *f = s.frame;
    // The result of the transfer goes into the frame. The method itself returns success once a
    // frame is collected, so callers must check both.
    f->error = last_error_or(ok);
    KSSTREAM_HEADER32 h;
    std::memcpy(&h, s.header.data(), sizeof h);
    f->data_used = h.DataUsed;
    f->options_flags = h.OptionsFlags;
    f->type_specific_flags = h.TypeSpecificFlags;
    f->presentation_time = h.PresentationTime.Time;
    f->duration = h.Duration;
    f->extended.assign(s.header.begin() + sizeof h, s.header.end());
    // The typed copy is filled only for a pin whose format uses KS_FRAME_INFO; on other pins
    // frame_info keeps its earlier content.
    if (f->extended.size() >= sizeof(KS_FRAME_INFO) && extended_ == sizeof(KS_FRAME_INFO))
        std::memcpy(&f->frame_info, f->extended.data(), sizeof f->frame_info);
    // Destroys the slot and with it the mapping and the header, so everything needed was copied
    // out above and s is dead from here.
    slots_.pop_front();
    *frame = f;
    return ERROR_SUCCESS;
}

DWORD Pin::cancel() const
{
    if (handle_ == nullptr)
        return ERROR_INVALID_HANDLE;
    // CancelIo reaches only requests issued by the calling thread, so this belongs on the thread
    // that submitted. Cancelled frames still have to be collected through wait().
    return last_error_or(CancelIo(handle_));
}

DWORD Pin::write(const void *data, ULONG size)
{
    // The data is copied into a local frame. This works because the method does not return while
    // the request is under way, and the slot, declared later, drops its mapping before the frame
    // is freed.
    Frame frame(size);
    if (size != 0)
        std::memcpy(frame.data.data(), data, size);
    std::unique_ptr<Slot> slot;
    DWORD e = stream_request(IOCTL_KS_WRITE_STREAM, &frame, size, &slot);
    if (e != ERROR_SUCCESS)
        return e;
    DWORD got = 0;
    WaitForSingleObject(slot->event, INFINITE);
    return last_error_or(GetOverlappedResult(handle_, &slot->overlapped, &got, TRUE));
}

}  // namespace ks
