// The device host's server: sessions of programs, their requests, and what
// goes back to them.
#include "server.h"

#include <fcntl.h>
#include <strings.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <utility>

#include "kernel/descriptors.h"
#include "kernel/hostlink.h"
#include "kernel/registry.h"
#include "kernel/user.h"
#include "kernel/wdm.h"
#include "ks/ks.h"
#include "ks/ksmedia.h"
#include "orvmini/custom_control.h"
#include "orvsti.h"

namespace orvhost {

using namespace orvwire;

namespace {

constexpr size_t kMaxFiles = 256;
constexpr size_t kMaxKeys = 256;
constexpr size_t kMaxPending = 1024;
constexpr size_t kMaxSubscriptions = 64;
std::mutex log_lock;

std::string guid_key(const GUID &g)
{
    return std::string(reinterpret_cast<const char *>(&g), sizeof g);
}

bool predefined_key(uint32_t value) { return value >= 0x80000000u && value <= 0x80000003u; }

// "\{146F1A80-...}": what follows a filter's path in the path of its pins.
const std::string &pin_name()
{
    static const std::string name = [] {
        char text[48];
        const GUID &g = KSNAME_Pin;
        std::snprintf(text, sizeof text, "\\{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                      g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                      g.Data4[7]);
        return std::string(text);
    }();
    return name;
}

// What a file's path opens, as far as telling who holds it goes: a pin by
// its filter's path, the pin's name and its connection record (the data
// format after it may differ between two holders of one pin); any other
// file by its whole path.
std::string object_of(const std::string &path)
{
    const char *at = strcasestr(path.c_str(), pin_name().c_str());
    if (at == nullptr)
        return path;
    const size_t end = static_cast<size_t>(at - path.c_str()) + pin_name().size() + 2 * sizeof(KSPIN_CONNECT);
    return path.substr(0, std::min(end, path.size()));
}

// The filter's path and the pin's number of a pin's object; false for an
// object that is no pin.
bool pin_of(const std::string &object, std::string *filter, ULONG *pin)
{
    const char *at = strcasestr(object.c_str(), pin_name().c_str());
    if (at == nullptr)
        return false;
    const size_t record = static_cast<size_t>(at - object.c_str()) + pin_name().size();
    const size_t digits = record + 2 * offsetof(KSPIN_CONNECT, PinId);
    if (object.size() < digits + 2 * sizeof(ULONG))
        return false;
    ULONG id = 0;
    for (size_t i = 0; i < sizeof(ULONG); ++i) {
        const unsigned long byte = std::strtoul(object.substr(digits + 2 * i, 2).c_str(), nullptr, 16);
        id |= static_cast<ULONG>(byte) << (8 * i);
    }
    *filter = object.substr(0, record - pin_name().size());
    *pin = id;
    return true;
}

// A request of the host's own to a filter a program opened, answered before
// it returns: a property of one of its pins.
bool pin_property(HANDLE filter, ULONG id, ULONG pin, void *data, ULONG size)
{
    KSP_PIN p{};
    p.Property.Set = KSPROPSETID_Pin;
    p.Property.Id = id;
    p.Property.Flags = KSPROPERTY_TYPE_GET;
    p.PinId = pin;
    DWORD got = 0;
    return DeviceIoControl(filter, IOCTL_KS_PROPERTY, &p, sizeof p, data, size, &got, nullptr) != FALSE;
}

// A request of the host's own to a filter a program opened: a property
// record that begins with its KSPROPERTY (a *_S record, or the custom-control
// block), the request and the answer in one. The bytes answered into *got.
template <typename Record>
bool get_record(HANDLE filter, const GUID &set, ULONG id, Record *r, DWORD *got)
{
    r->Property.Set = set;
    r->Property.Id = id;
    r->Property.Flags = KSPROPERTY_TYPE_GET;
    *got = 0;
    return DeviceIoControl(filter, IOCTL_KS_PROPERTY, r, sizeof *r, r, sizeof *r, got, nullptr) != FALSE;
}

// A value of the custom-control set of the device behind a filter a
// program opened; false when the device does not say.
bool custom_value(HANDLE filter, ULONG id, ULONG CustomControlBlock::*field, ULONG *value)
{
    CustomControlBlock b{};
    DWORD got = 0;
    if (!get_record(filter, PROPSETID_VIDCAP_CUSTOMCONTROL, id, &b, &got) || got != sizeof b)
        return false;
    *value = b.*field;
    return true;
}

// Whether a crossbar output of the device behind a filter is the one to
// the video decoder.
bool decoder_output(HANDLE filter, ULONG output)
{
    KSPROPERTY_CROSSBAR_PININFO_S r{};
    r.Direction = KSPIN_DATAFLOW_OUT;
    r.Index = output;
    DWORD got = 0;
    return get_record(filter, PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_PININFO, &r, &got) &&
           r.PinType == KS_PhysConn_Video_VideoDecoder;
}

// The record of a standard set a program's request carries in its data
// buffer; false when it is too short for one.
template <typename Record>
bool record_asked(const Pending &p, Record *r)
{
    if (p.output.size() < sizeof *r)
        return false;
    std::memcpy(r, p.output.data(), sizeof *r);
    return true;
}

// A field of the custom-control block a program's request carries (in
// both buffers; the host reads the request's).
bool custom_asked(const Pending &p, ULONG CustomControlBlock::*field, ULONG *value)
{
    CustomControlBlock b;
    if (p.input.size() < sizeof b)
        return false;
    std::memcpy(&b, p.input.data(), sizeof b);
    *value = b.*field;
    return true;
}

// Whether the device behind a filter runs the decoder's standard `ks` (a
// KS_AnalogVideo_ standard).
bool runs_decoder_standard(HANDLE filter, ULONG ks)
{
    KSPROPERTY_VIDEODECODER_S r{};
    DWORD got = 0;
    return get_record(filter, PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STANDARD, &r, &got) &&
           r.Value == ks;
}

bool runs_custom(HANDLE filter, ULONG id, ULONG CustomControlBlock::*field, ULONG value)
{
    ULONG now = 0;
    return custom_value(filter, id, field, &now) && now == value;
}

// The sets another program may not make while a program has a capture or
// preview pin of the device open: each changes what the device's decoder
// takes or how it reads it, and so the frames of every stream of the
// device (the front end starts over, its camera switch with it). For each:
// the value a request asks (false: the request is none of these sets,
// such as a route to the sound's output), and whether the device runs
// that already (such a set is answered as made without reaching the
// device; a value the device does not tell counts as a change; no test:
// it always changes what the device runs).
struct VideoSetRule {
    const GUID *set;
    ULONG id;
    bool (*asked)(HANDLE filter, const Pending &p, ULONG *value);
    bool (*runs)(HANDLE filter, ULONG value);
};

const VideoSetRule kVideoSets[] = {
    // the decoder's standard
    {&PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STANDARD,
     [](HANDLE, const Pending &p, ULONG *value) {
         KSPROPERTY_VIDEODECODER_S r;
         return record_asked(p, &r) && (*value = r.Value, true);
     },
     runs_decoder_standard},
    // the tuner's standard, which the driver sets as the decoder's too
    {&PROPSETID_TUNER, KSPROPERTY_TUNER_STANDARD,
     [](HANDLE, const Pending &p, ULONG *value) {
         KSPROPERTY_TUNER_STANDARD_S r;
         return record_asked(p, &r) && (*value = r.Standard, true);
     },
     [](HANDLE filter, ULONG ks) {
         KSPROPERTY_TUNER_STANDARD_S r{};
         DWORD got = 0;
         return get_record(filter, PROPSETID_TUNER, KSPROPERTY_TUNER_STANDARD, &r, &got) && r.Standard == ks &&
                runs_decoder_standard(filter, ks);
     }},
    // the crossbar's route to the decoder's output: the driver selects the
    // source by the input's number
    {&PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_ROUTE,
     [](HANDLE filter, const Pending &p, ULONG *value) {
         KSPROPERTY_CROSSBAR_ROUTE_S r;
         return record_asked(p, &r) && decoder_output(filter, r.IndexOutputPin) && (*value = r.IndexInputPin, true);
     },
     [](HANDLE filter, ULONG source) {
         return runs_custom(filter, KSPROPERTY_CUSTOMCONTROL_VIDEO_SOURCE, &CustomControlBlock::ulVideoSource, source);
     }},
    // the custom control's source and standard index, as the property page sets them
    {&PROPSETID_VIDCAP_CUSTOMCONTROL, KSPROPERTY_CUSTOMCONTROL_VIDEO_SOURCE,
     [](HANDLE, const Pending &p, ULONG *value) { return custom_asked(p, &CustomControlBlock::ulVideoSource, value); },
     [](HANDLE filter, ULONG source) {
         return runs_custom(filter, KSPROPERTY_CUSTOMCONTROL_VIDEO_SOURCE, &CustomControlBlock::ulVideoSource, source);
     }},
    {&PROPSETID_VIDCAP_CUSTOMCONTROL, KSPROPERTY_CUSTOMCONTROL_VIDEO_STANDARD,
     [](HANDLE, const Pending &p, ULONG *value) {
         return custom_asked(p, &CustomControlBlock::ulVideoStandard, value);
     },
     [](HANDLE filter, ULONG index) {
         return runs_custom(filter, KSPROPERTY_CUSTOMCONTROL_VIDEO_STANDARD, &CustomControlBlock::ulVideoStandard,
                            index);
     }},
    // the restore of the defaults, the page's "Reset": the front end runs
    // its whole set-up again
    {&PROPSETID_VIDCAP_CUSTOMCONTROL, KSPROPERTY_CUSTOMCONTROL_RESTORE_DEFAULTS,
     [](HANDLE, const Pending &p, ULONG *value) {
         *value = 0;
         return p.input.size() >= sizeof(CustomControlBlock);
     },
     nullptr},
};

// The rule of a program's request and the value it asks; nullptr for a
// request that is none of the sets above.
const VideoSetRule *video_set(HANDLE filter, const Pending &p, ULONG *value)
{
    KSPROPERTY asked;
    if (p.read || p.code != IOCTL_KS_PROPERTY || p.input.size() < sizeof asked)
        return nullptr;
    std::memcpy(&asked, p.input.data(), sizeof asked);
    if ((asked.Flags & KSPROPERTY_TYPE_SET) == 0)
        return nullptr;
    for (const VideoSetRule &rule : kVideoSets)
        if (IsEqualGUID(&asked.Set, rule.set) && asked.Id == rule.id)
            return rule.asked(filter, p, value) ? &rule : nullptr;
    return nullptr;
}

// The picture size of the video data format in a pin's path, after its
// connection record (0 x 0 when it carries none).
void size_in_path(const std::string &path, uint32_t *width, uint32_t *height)
{
    *width = *height = 0;
    const char *at = strcasestr(path.c_str(), pin_name().c_str());
    if (at == nullptr)
        return;
    const size_t from = static_cast<size_t>(at - path.c_str()) + pin_name().size() + 2 * sizeof(KSPIN_CONNECT);
    if (path.size() < from + 2 * sizeof(KS_DATAFORMAT_VIDEOINFOHEADER))
        return;
    KS_DATAFORMAT_VIDEOINFOHEADER f;
    auto *bytes = reinterpret_cast<uint8_t *>(&f);
    for (size_t i = 0; i < sizeof f; ++i)
        bytes[i] = static_cast<uint8_t>(std::strtoul(path.substr(from + 2 * i, 2).c_str(), nullptr, 16));
    if (!IsEqualGUID(&f.DataFormat.Specifier, &KSDATAFORMAT_SPECIFIER_VIDEOINFO))
        return;
    *width = static_cast<uint32_t>(std::abs(f.VideoInfoHeader.bmiHeader.biWidth));
    *height = static_cast<uint32_t>(std::abs(f.VideoInfoHeader.bmiHeader.biHeight));
}

// The data format a program's request gives a pin, when it is one (the
// connection's data format set); false for any other request.
bool format_set(const Pending &p, std::vector<uint8_t> *format)
{
    KSPROPERTY asked;
    if (p.read || p.code != IOCTL_KS_PROPERTY || p.input.size() < sizeof asked)
        return false;
    std::memcpy(&asked, p.input.data(), sizeof asked);
    if (!IsEqualGUID(&asked.Set, &KSPROPSETID_Connection) || asked.Id != KSPROPERTY_CONNECTION_DATAFORMAT ||
        (asked.Flags & KSPROPERTY_TYPE_SET) == 0)
        return false;
    *format = p.output;
    return true;
}

// The part of a device interface's path that every interface of one
// device shares: \\?\ and the instance id with '#' for '\', then '#' (in
// lower case: paths name a device in any case).
std::string device_part(const std::string &path)
{
    const size_t at = path.find("#{");
    std::string device = at == std::string::npos ? path : path.substr(0, at + 1);
    std::transform(device.begin(), device.end(), device.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return device;
}

std::string device_part_of_instance(const std::string &instance_id)
{
    std::string device = instance_id;
    std::replace(device.begin(), device.end(), '\\', '#');
    return device_part("\\\\?\\" + device + "#");
}

}  // namespace

void log_line(const std::string &text)
{
    std::lock_guard<std::mutex> hold(log_lock);
    std::fprintf(stderr, "orvd: %s\n", text.c_str());
    std::fflush(stderr);
}

bool peer_allowed(int fd, std::string *refusal)
{
    uid_t uid;
    if (!peer_uid(fd, &uid)) {
        *refusal = "orvd: the user of this program cannot be told";
        return false;
    }
    if (uid != geteuid()) {
        *refusal = "orvd: user " + std::to_string(uid) + " may not use the device host of user " +
                   std::to_string(geteuid()) + "; every user runs a device host of their own";
        return false;
    }
    return true;
}

// ---- a request of a program that went to a driver ----

// A descriptor the host hands a program with a message: closed once it is
// sent (the program has its own copy then), or when the message is dropped.
class Passed {
public:
    Passed() = default;
    explicit Passed(int fd) : fd_(fd) {}
    Passed(Passed &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Passed &operator=(Passed &&other) noexcept
    {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Passed()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// What goes to the program, in order: a message, or a finished request whose
// answer the writer makes (so drivers' threads only queue).
struct Outgoing {
    std::vector<uint8_t> message;
    std::shared_ptr<Pending> done;
    size_t bytes = 0;
    Passed passed;  // a descriptor that goes with the message
};

class Session : public std::enable_shared_from_this<Session> {
public:
    // A session whose peer is refused says why once it has read the
    // greeting (so that closing leaves nothing unread, which would reset the
    // connection before the peer reads the reason), and ends.
    Session(Server &server, int fd, uint32_t number, std::string refusal = {})
        : server_(server), fd_(fd), number_(number), refusal_(std::move(refusal))
    {
    }
    ~Session()
    {
        if (fd_ >= 0)
            close(fd_);
    }

    void start()
    {
        auto self = shared_from_this();
        writer_ = std::thread([self] { self->write_loop(); });
        reader_ = std::thread([self] { self->read_loop(); });
    }
    // Asks the session to end: the reader sees the end of the stream.
    void shut() { shutdown(fd_, SHUT_RDWR); }
    bool finished() const { return finished_.load(); }
    void join()
    {
        if (reader_.joinable())
            reader_.join();
    }

    // Queues a message for the program (any thread), with a descriptor
    // that goes with it.
    void push(const HostMessage &m, Passed passed = {})
    {
        std::vector<uint8_t> bytes = encode(m);
        Outgoing o;
        o.bytes = bytes.size();
        o.message = std::move(bytes);
        o.passed = std::move(passed);
        queue(std::move(o), false);
    }
    // A request finished (any thread; a driver's completion).
    void finish(Pending *p, NTSTATUS status, ULONG_PTR information)
    {
        std::shared_ptr<Pending> held;
        {
            std::lock_guard<std::mutex> hold(pending_lock_);
            auto it = pending_.find(p->id);
            if (it == pending_.end())
                return;
            held = it->second;
        }
        held->status = status;
        held->information = information;
        const bool button_events =
            held->code == IOCTL_STILL_SET_SERVICE_EVENTS || held->code == IOCTL_STILL_SET_TWAIN_EVENTS;
        if (!held->read && button_events) {
            // the filter holds the events (a program waits for the button)
            // after a registration that named a button event and succeeded
            STILL_EVENT_HANDLES handles{};
            if (held->input.size() >= sizeof handles)
                std::memcpy(&handles, held->input.data(), sizeof handles);
            server_.note_button_events(held->file, number_, held->code == IOCTL_STILL_SET_TWAIN_EVENTS,
                                       NT_SUCCESS(status) && handles.ButtonEvent != 0);
        }
        if (std::vector<uint8_t> format; NT_SUCCESS(status) && format_set(*held, &format))
            server_.note_format(held->file, format);
        Outgoing o;
        o.bytes = held->output.size();
        for (const Shipped &r : held->ranges)
            o.bytes += returned_length(*held, r);
        o.done = std::move(held);
        queue(std::move(o), true);
    }

    static VOID request_done(PVOID context, NTSTATUS status, ULONG_PTR information)
    {
        auto *p = static_cast<Pending *>(context);
        p->session->finish(p, status, information);
    }

private:
    struct EventTarget {
        std::weak_ptr<Session> session;
        uint32_t handle;
    };
    struct NoticeTarget {
        std::weak_ptr<Session> session;
        HDEVNOTIFY registration = nullptr;
    };

    static VOID forward_event(PVOID context, ULONG operation)
    {
        auto *t = static_cast<EventTarget *>(context);
        if (auto s = t->session.lock())
            s->push(EventSignal{t->handle, static_cast<uint8_t>(operation)});
    }
    static VOID release_event(PVOID context) { delete static_cast<EventTarget *>(context); }
    static VOID forward_notice(PVOID context, DWORD event, const DEV_BROADCAST_DEVICEINTERFACE_A *b)
    {
        auto *t = static_cast<NoticeTarget *>(context);
        if (auto s = t->session.lock())
            s->push(Notice{event, b->dbcc_classguid, b->dbcc_name});
    }

    std::string who() const
    {
        return program_.empty() ? "program " + std::to_string(number_)
                                : program_ + " (process " + std::to_string(pid_) + ")";
    }

    void queue(Outgoing o, bool must_keep)
    {
        std::lock_guard<std::mutex> hold(out_lock_);
        if (dropped_ && !must_keep)
            return;
        if (!dropped_ && out_bytes_ + o.bytes > server_.options().queue_limit) {
            dropped_ = true;
            log_line("dropped " + who() + ": it stopped reading (" + std::to_string(out_bytes_ >> 20) +
                     " MiB waiting for it)");
            shutdown(fd_, SHUT_RDWR);
            if (!must_keep)
                return;
        }
        out_bytes_ += o.bytes;
        out_.push_back(std::move(o));
        out_ready_.notify_one();
    }

    // ---- the writer ----

    // The bytes of a range that go back: all of a writable range, or as far
    // as the output buffer's field says (a stream header's DataUsed).
    static size_t returned_length(const Pending &p, const Shipped &r)
    {
        if (!(r.flags & kRangeReturn))
            return 0;
        size_t n = r.size();
        if (r.limit_offset != kNoLimit && r.limit_offset + 4 <= p.output.size()) {
            uint32_t limit;
            std::memcpy(&limit, p.output.data() + r.limit_offset, 4);
            n = std::min<size_t>(n, limit);
        }
        return n;
    }

    // The answer of a finished request; the bytes of its ranges stay in the
    // request's buffers (views), which live until it is sent.
    HostMessage answer_of(Pending &p)
    {
        Answer a;
        a.id = p.id;
        a.stage = kDone;
        a.status = static_cast<uint32_t>(p.status);
        a.information = p.information;
        // What the driver wrote into the output buffer: the transferred
        // bytes of a buffered request or a read, the whole buffer of the
        // other methods (the driver writes there directly).
        const bool buffered = p.read || METHOD_FROM_CTL_CODE(p.code) == METHOD_BUFFERED;
        if (!buffered) {
            a.output = p.output;
        } else if (!NT_ERROR(p.status)) {
            const size_t n = std::min<size_t>(p.information, p.output.size());
            a.output.assign(p.output.begin(), p.output.begin() + static_cast<ptrdiff_t>(n));
        }
        for (const Shipped &r : p.ranges) {
            if (!(r.flags & kRangeReturn))
                continue;
            ReturnedRange back;
            back.handle = r.handle;
            if (r.area != nullptr)
                back.area_bytes = static_cast<uint32_t>(returned_length(p, r));  // already in the program's area
            else
                back.view = Segment{r.bytes.data(), returned_length(p, r)};
            a.ranges.push_back(std::move(back));
        }
        return HostMessage(std::move(a));
    }

    // The request's own resources go; the pending table lets go of it.
    void retire(Pending &p)
    {
        release(&p, &buffers_);
        std::lock_guard<std::mutex> hold(pending_lock_);
        pending_.erase(p.id);
        if (pending_.empty())
            drained_.notify_all();
    }

    void write_loop()
    {
        for (;;) {
            Outgoing o;
            bool dropped;
            {
                std::unique_lock<std::mutex> hold(out_lock_);
                out_ready_.wait(hold, [&] { return !out_.empty() || ending_; });
                if (out_.empty())
                    return;
                o = std::move(out_.front());
                out_.pop_front();
                out_bytes_ -= o.bytes;
                dropped = dropped_;
            }
            bool sent = true;
            if (o.done != nullptr) {
                if (!dropped) {
                    std::vector<uint8_t> storage;
                    sent = send_segments(fd_, encode_segments(answer_of(*o.done), &storage));
                }
                retire(*o.done);
            } else if (!dropped) {
                sent = o.passed.fd() >= 0 ? send_message_with(fd_, o.message, o.passed.fd())
                                          : send_message(fd_, o.message);
            }
            if (!sent) {
                std::lock_guard<std::mutex> hold(out_lock_);
                dropped_ = true;  // the program went away; what is left is only cleaned up
            }
        }
    }

    // ---- the reader ----

    void answer(uint64_t id, uint32_t status, uint32_t handle = 0)
    {
        Answer a;
        a.id = id;
        a.status = status;
        a.handle = handle;
        push(std::move(a));
    }

    bool hello(const Hello &h)
    {
        program_ = h.program;
        pid_ = h.pid;
        if (h.version != kVersion) {
            push(Refused{"orvd: this device host speaks version " + std::to_string(kVersion) +
                         " of its protocol and the program version " + std::to_string(h.version) +
                         "; run programs of the same build as the host"});
            return false;
        }
        push(Welcome{kVersion, static_cast<uint32_t>(getpid())});
        return true;
    }

    HANDLE file_of(uint32_t id)
    {
        auto it = files_.find(id);
        return it == files_.end() ? nullptr : it->second;
    }

    void open(const Open &m)
    {
        if (files_.size() >= kMaxFiles)
            return answer(m.id, ERROR_NO_SYSTEM_RESOURCES);
        // (a pin opens while no switch of its device looks for streams)
        std::unique_lock<std::mutex> gate(server_.pin_gate(m.path), std::defer_lock);
        if (object_of(m.path) != m.path)
            gate.lock();
        HANDLE h = CreateFileA(m.path.c_str(), m.access, m.share, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                               nullptr);
        if (gate.owns_lock())
            gate.unlock();
        if (h == INVALID_HANDLE_VALUE) {
            Answer a;
            a.id = m.id;
            a.status = GetLastError();
            if (a.status == ERROR_BUSY)
                a.text = server_.holders(m.path);
            return push(std::move(a));
        }
        const uint32_t id = next_file_++;
        files_.emplace(id, h);
        server_.note_open(h, m.path, who());
        answer(m.id, ERROR_SUCCESS, id);
    }

    // The end of a request the reader waits for.
    struct Awaited {
        HANDLE done = nullptr;
        NTSTATUS status = STATUS_PENDING;
        ULONG_PTR information = 0;
    };
    static VOID awaited_done(PVOID context, NTSTATUS status, ULONG_PTR information)
    {
        auto *a = static_cast<Awaited *>(context);
        a->status = status;
        a->information = information;
        SetEvent(a->done);
    }

    // Sends a request to the driver in an address space of its own; with
    // `wait`, returns once the driver has finished it.
    void send(std::shared_ptr<Pending> p, IO_HOST_REQUEST request, bool wait = false)
    {
        {
            std::lock_guard<std::mutex> hold(pending_lock_);
            pending_.emplace(p->id, p);
        }
        Awaited awaited;
        if (wait && (awaited.done = CreateEventA(nullptr, TRUE, FALSE, nullptr)) != nullptr) {
            request.Done = awaited_done;
            request.Context = &awaited;
        }
        const ULONG_PTR before = IoHostSetAddressSpace(p->space);
        ULONG_PTR information = 0;
        NTSTATUS s = IoHostSendRequest(p->file, &request, &information);
        IoHostSetAddressSpace(before);
        if (awaited.done != nullptr) {
            if (s == STATUS_PENDING) {
                WaitForSingleObject(awaited.done, INFINITE);
                s = awaited.status;
                information = awaited.information;
            }
            CloseHandle(awaited.done);
        }
        if (s == STATUS_PENDING) {
            Answer a;
            a.id = p->id;
            a.stage = kPending;
            a.status = static_cast<uint32_t>(STATUS_PENDING);
            push(std::move(a));
        } else {
            finish(p.get(), s, information);
        }
    }

    void refuse_request(uint64_t id, NTSTATUS status)
    {
        Answer a;
        a.id = id;
        a.status = static_cast<uint32_t>(status);
        push(std::move(a));
    }

    // A request on a file of the program; NULL after a refusal (no such
    // file, or too many requests of the program waiting).
    std::shared_ptr<Pending> new_request(uint64_t id, uint32_t file_id)
    {
        HANDLE file = file_of(file_id);
        if (file == nullptr || pending_count() >= kMaxPending) {
            refuse_request(id, file == nullptr ? STATUS_INVALID_HANDLE : STATUS_INSUFFICIENT_RESOURCES);
            return nullptr;
        }
        auto p = std::make_shared<Pending>();
        p->id = id;
        p->file = file;
        p->session = this;
        return p;
    }

    void ioctl(Ioctl &m)
    {
        std::shared_ptr<Pending> p = new_request(m.id, m.file);
        if (p == nullptr)
            return;
        const bool laid_out = lay_out(
            m, p.get(),
            [&](const Patch &patch) -> HANDLE {
                auto *target = new EventTarget{weak_from_this(), patch.handle};
                HANDLE proxy = IoHostCreateForwardedEvent(patch.access, forward_event, release_event, target);
                if (proxy == nullptr)
                    delete target;
                return proxy;
            },
            &buffers_, area_);
        if (!laid_out)
            return refuse_request(m.id, STATUS_INVALID_PARAMETER);
        IO_HOST_REQUEST request{};
        request.MajorFunction = IRP_MJ_DEVICE_CONTROL;
        request.IoControlCode = p->code;
        request.InputBuffer = p->input.empty() ? nullptr : p->input.data();
        request.InputBufferLength = static_cast<ULONG>(p->input.size());
        request.OutputBuffer = p->output.empty() ? nullptr : p->output.data();
        request.OutputBufferLength = static_cast<ULONG>(p->output.size());
        request.Done = request_done;
        request.Context = p.get();
        ULONG value = 0;
        const VideoSetRule *rule = video_set(p->file, *p, &value);
        if (rule == nullptr)
            return send(std::move(p), request);
        // A set of kVideoSets changes the frames of every stream of the
        // device: refused while another program's capture or preview pin is
        // open, in one step with the look (no pin of the device opens in
        // between), and made before one may open again. A set to what the
        // device runs is not refused; beside another program's stream it is
        // answered as made without reaching the device, whose decoder and
        // camera switch would start over under that stream.
        std::lock_guard<std::mutex> gate(server_.pin_gate(server_.object_held(p->file)));
        if (another_program_streams(p->file)) {
            if (rule->runs != nullptr && rule->runs(p->file, value))
                return answer_made(std::move(p));
            release(p.get(), &buffers_);
            return refuse_request(m.id, STATUS_DEVICE_BUSY);
        }
        send(std::move(p), request, true);
    }

    // A set answered as the driver answers one it makes, without reaching
    // it: the program's data come back as it sent them.
    void answer_made(std::shared_ptr<Pending> p)
    {
        {
            std::lock_guard<std::mutex> hold(pending_lock_);
            pending_.emplace(p->id, p);
        }
        finish(p.get(), STATUS_SUCCESS, p->output.size());
    }

    // Another program than this one has a capture or preview pin of the
    // filter's device open. (A still pin keeps no standard: it takes the one
    // a video stream runs.) Every filter of the device (its crossbar too)
    // tells the device's pins.
    bool another_program_streams(HANDLE filter)
    {
        constexpr ULONG kMostPins = 64;
        ULONG pins = 0;
        if (!pin_property(filter, KSPROPERTY_PIN_CTYPES, 0, &pins, sizeof pins))
            return false;  // no filter of pins: the driver answers the request
        const std::string device = device_part(server_.object_held(filter));
        for (ULONG id = 0; id < pins && id < kMostPins; ++id) {
            GUID category{};
            KSPIN_CINSTANCES open{};
            if (!pin_property(filter, KSPROPERTY_PIN_CATEGORY, id, &category, sizeof category) ||
                (!IsEqualGUID(&category, &PINNAME_VIDEO_CAPTURE) && !IsEqualGUID(&category, &PINNAME_VIDEO_PREVIEW)) ||
                !pin_property(filter, KSPROPERTY_PIN_CINSTANCES, id, &open, sizeof open))
                continue;
            if (open.CurrentCount > pins_held(device, id))
                return true;
        }
        return false;
    }

    // The files of this program on pin `id` of a device (by its part of the
    // paths).
    ULONG pins_held(const std::string &device, ULONG id)
    {
        ULONG n = 0;
        for (const auto &f : files_) {
            std::string of;
            ULONG pin = 0;
            if (pin_of(server_.object_held(f.second), &of, &pin) && pin == id && device_part(of) == device)
                ++n;
        }
        return n;
    }

    void read(const Read &m)
    {
        std::shared_ptr<Pending> p = new_request(m.id, m.file);
        if (p == nullptr)
            return;
        p->read = true;
        p->output.assign(m.length, 0);
        IO_HOST_REQUEST request{};
        request.MajorFunction = IRP_MJ_READ;
        request.OutputBuffer = p->output.empty() ? nullptr : p->output.data();
        request.OutputBufferLength = m.length;
        request.ByteOffset = m.offset;
        request.Done = request_done;
        request.Context = p.get();
        send(std::move(p), request);
    }

    size_t pending_count()
    {
        std::lock_guard<std::mutex> hold(pending_lock_);
        return pending_.size();
    }

    void cancel(const Cancel &m)
    {
        std::shared_ptr<Pending> p;
        {
            std::lock_guard<std::mutex> hold(pending_lock_);
            auto it = pending_.find(m.id);
            if (it != pending_.end())
                p = it->second;
        }
        if (p != nullptr)
            IoHostCancelRequest(p->file, p.get());
    }

    void close_file(const Close &m)
    {
        HANDLE h = file_of(m.file);
        if (h == nullptr)
            return answer(m.id, ERROR_INVALID_HANDLE);
        files_.erase(m.file);
        server_.note_closing(h);
        CloseHandle(h);
        server_.note_closed(h);
        server_.devices().collect();
        answer(m.id, ERROR_SUCCESS);
    }

    // The pins programs hold open on a filter, from the host's own record
    // of them: no driver is asked.
    void open_pins(const OpenPins &m)
    {
        Answer a;
        a.id = m.id;
        a.pins = server_.pins_open(m.filter, who());
        push(std::move(a));
    }

    static std::string device_property(HDEVINFO set, SP_DEVINFO_DATA *info, DWORD property)
    {
        char buf[kMaxText];
        DWORD need = 0;
        if (!SetupDiGetDeviceRegistryPropertyA(set, info, property, nullptr, reinterpret_cast<PBYTE>(buf), sizeof buf,
                                               &need))
            return {};
        return std::string(buf);
    }

    static std::vector<InterfaceEntry> snapshot(const GUID *interface_class, bool present_only)
    {
        std::vector<InterfaceEntry> out;
        DWORD flags = DIGCF_DEVICEINTERFACE | (present_only ? DIGCF_PRESENT : 0) |
                      (interface_class == nullptr ? DIGCF_ALLCLASSES : 0);
        HDEVINFO set = SetupDiGetClassDevsA(interface_class, nullptr, nullptr, flags);
        if (set == INVALID_HANDLE_VALUE)
            return out;
        for (DWORD i = 0; out.size() < kMaxEntries; ++i) {
            SP_DEVICE_INTERFACE_DATA data{};
            data.cbSize = sizeof data;
            if (!SetupDiEnumDeviceInterfaces(set, nullptr, interface_class, i, &data))
                break;
            DWORD need = 0;
            SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &need, nullptr);
            std::vector<char> buf(need < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) ? sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) : need);
            auto *detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buf.data());
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
            SP_DEVINFO_DATA info{};
            info.cbSize = sizeof info;
            if (!SetupDiGetDeviceInterfaceDetailA(set, &data, detail, static_cast<DWORD>(buf.size()), nullptr, &info))
                continue;
            InterfaceEntry e;
            e.path = detail->DevicePath;
            e.interface_class = data.InterfaceClassGuid;
            e.enabled = (data.Flags & SPINT_ACTIVE) != 0;
            e.setup_class = info.ClassGuid;
            e.driver_key = device_property(set, &info, SPDRP_DRIVER);
            e.description = device_property(set, &info, SPDRP_DEVICEDESC);
            e.hardware_id = device_property(set, &info, SPDRP_HARDWAREID);
            e.friendly = device_property(set, &info, SPDRP_FRIENDLYNAME);
            e.class_text = device_property(set, &info, SPDRP_CLASSGUID);
            out.push_back(std::move(e));
        }
        SetupDiDestroyDeviceInfoList(set);
        return out;
    }

    void interfaces(const Interfaces &m)
    {
        server_.take_back_ended();
        Answer a;
        a.id = m.id;
        a.entries = snapshot(m.all_classes ? nullptr : &m.interface_class, m.present_only);
        push(std::move(a));
    }

    void subscribe(const Subscribe &m)
    {
        const std::string key = guid_key(m.interface_class);
        Answer a;
        a.id = m.id;
        if (subscriptions_.count(key) == 0) {
            if (subscriptions_.size() >= kMaxSubscriptions)
                return answer(m.id, ERROR_NO_SYSTEM_RESOURCES);
            auto target = std::make_unique<NoticeTarget>();
            target->session = weak_from_this();
            target->registration = RegisterDeviceInterfaceNotice(&m.interface_class, forward_notice, target.get());
            if (target->registration == nullptr)
                return answer(m.id, GetLastError());
            subscriptions_.emplace(key, std::move(target));
        }
        server_.take_back_ended();
        for (const InterfaceEntry &e : snapshot(&m.interface_class, true))
            a.names.push_back(e.path);
        push(std::move(a));
    }

    void unsubscribe(const Unsubscribe &m)
    {
        auto it = subscriptions_.find(guid_key(m.interface_class));
        if (it != subscriptions_.end()) {
            UnregisterDeviceInterfaceNotice(it->second->registration);
            subscriptions_.erase(it);
        }
        answer(m.id, ERROR_SUCCESS);
    }

    bool key_of(uint32_t value, HKEY *key)
    {
        if (predefined_key(value)) {
            *key = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(value));
            return true;
        }
        auto it = keys_.find(value);
        if (it == keys_.end())
            return false;
        *key = it->second;
        return true;
    }

    void key_open(const KeyOpen &m)
    {
        HKEY parent;
        if (!key_of(m.parent, &parent))
            return answer(m.id, ERROR_INVALID_HANDLE);
        if (keys_.size() >= kMaxKeys)
            return answer(m.id, ERROR_NO_SYSTEM_RESOURCES);
        HKEY key = nullptr;
        DWORD disposition = 0;
        const char *sub = m.subkey.empty() ? nullptr : m.subkey.c_str();
        LSTATUS e = m.create ? RegCreateKeyExA(parent, sub, 0, nullptr, 0, m.access, nullptr, &key, &disposition)
                             : RegOpenKeyExA(parent, sub, 0, m.access, &key);
        if (e != ERROR_SUCCESS)
            return answer(m.id, static_cast<uint32_t>(e));
        const uint32_t id = next_key_++;
        keys_.emplace(id, key);
        Answer a;
        a.id = m.id;
        a.handle = id;
        a.information = disposition;
        push(std::move(a));
    }

    void key_query(const KeyQuery &m)
    {
        HKEY key;
        if (!key_of(m.key, &key))
            return answer(m.id, ERROR_INVALID_HANDLE);
        DWORD type = 0, size = 0;
        LSTATUS e = RegQueryValueExA(key, m.name.c_str(), nullptr, &type, nullptr, &size);
        Answer a;
        a.id = m.id;
        if (e == ERROR_SUCCESS && size > kMaxBuffer)
            e = ERROR_NOT_ENOUGH_MEMORY;
        if (e == ERROR_SUCCESS) {
            a.output.assign(size, 0);
            e = RegQueryValueExA(key, m.name.c_str(), nullptr, &type, a.output.data(), &size);
            a.output.resize(e == ERROR_SUCCESS ? size : 0);
        }
        a.status = static_cast<uint32_t>(e);
        a.handle = type;
        push(std::move(a));
    }

    void key_set(const KeySet &m)
    {
        HKEY key;
        if (!key_of(m.key, &key))
            return answer(m.id, ERROR_INVALID_HANDLE);
        LSTATUS e = RegSetValueExA(key, m.name.c_str(), 0, m.type, m.data.empty() ? nullptr : m.data.data(),
                                   static_cast<DWORD>(m.data.size()));
        answer(m.id, static_cast<uint32_t>(e));
    }

    void key_close(const KeyClose &m)
    {
        auto it = keys_.find(m.key);
        if (it == keys_.end())
            return answer(m.id, ERROR_INVALID_HANDLE);
        RegCloseKey(it->second);
        keys_.erase(it);
        answer(m.id, ERROR_SUCCESS);
    }

    void control(const Control &m)
    {
        Devices &d = server_.devices();
        Answer a;
        a.id = m.id;
        bool ok = true;
        switch (m.op) {
        case ControlOp::List:
            server_.take_back_ended();
            a.text = d.list();
            a.names = d.waited_for(&a.holders);
            break;
        case ControlOp::Plug: {
            PlugOptions o;
            o.number = m.device;
            o.full_speed = m.full_speed;
            o.lines = m.lines != 0 ? m.lines : 625;
            ok = d.plug(o, &a.text);
            break;
        }
        case ControlOp::Unplug:
            ok = d.unplug(m.device, &a.text);
            break;
        case ControlOp::Button:
            ok = d.button(m.device, m.down, server_.button_waited(instance_id(m.device)), &a.text);
            break;
        case ControlOp::Scene:
            ok = d.scene(m.device, m.input, m.content, m.lines,
                         m.signal == Setting::Keep ? -1 : m.signal == Setting::On ? 1 : 0,
                         m.locked == Setting::Keep ? -1 : m.locked == Setting::On ? 1 : 0, &a.text);
            break;
        case ControlOp::Yield:
            ok = d.yield(m.instance, who(), server_.users_of(m.instance), &a.text);
            break;
        case ControlOp::Stall: {
            // a hung device is a fault for tests, which start the host to make one
            const char *hooks = std::getenv("ORVD_TEST_HOOKS");
            const bool for_tests = hooks != nullptr && std::strcmp(hooks, "1") == 0;
            ok = for_tests && d.stall(m.device, &a.text);
            if (!for_tests)
                a.text = "this host makes no hung device (a fault for tests)";
            break;
        }
        }
        a.status = ok ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
        if (m.op == ControlOp::Yield)
            log_line(ok ? a.text
                        : who() + " asked for " + m.instance +
                              (a.text.empty() ? ", which this host does not have" : ", in use by " + a.text));
        else if (m.op != ControlOp::List)
            log_line(who() + ": " + a.text);
        push(std::move(a));
    }

    bool dispatch(ProgramMessage &m)
    {
        if (!refusal_.empty()) {
            push(Refused{refusal_});
            return false;
        }
        if (!greeted_) {
            const auto *h = std::get_if<Hello>(&m);
            if (h == nullptr) {
                log_line("dropped " + who() + ": it did not greet first");
                return false;
            }
            greeted_ = hello(*h);
            return greeted_;
        }
        std::visit(
            [&](auto &message) {
                using T = std::decay_t<decltype(message)>;
                if constexpr (std::is_same_v<T, Open>) open(message);
                else if constexpr (std::is_same_v<T, Ioctl>) ioctl(message);
                else if constexpr (std::is_same_v<T, Read>) read(message);
                else if constexpr (std::is_same_v<T, Cancel>) cancel(message);
                else if constexpr (std::is_same_v<T, Close>) close_file(message);
                else if constexpr (std::is_same_v<T, Interfaces>) interfaces(message);
                else if constexpr (std::is_same_v<T, Subscribe>) subscribe(message);
                else if constexpr (std::is_same_v<T, Unsubscribe>) unsubscribe(message);
                else if constexpr (std::is_same_v<T, KeyOpen>) key_open(message);
                else if constexpr (std::is_same_v<T, KeyQuery>) key_query(message);
                else if constexpr (std::is_same_v<T, KeySet>) key_set(message);
                else if constexpr (std::is_same_v<T, KeyClose>) key_close(message);
                else if constexpr (std::is_same_v<T, Control>) control(message);
                else if constexpr (std::is_same_v<T, ShareArea>) answer(message.id, ERROR_INVALID_PARAMETER);
                else if constexpr (std::is_same_v<T, OpenPins>) open_pins(message);
                else log_line(who() + " greeted twice");
            },
            m);
        return true;
    }

    // The program's shared area, of the size it asks for: a memfd the host
    // makes (the program's own file-size limit never counts against it) and
    // seals, so that neither side can shrink it under the other's mapping,
    // mapped here and handed to the program with the answer. A host started
    // under a file-size limit lower than that (a program's, inherited when
    // it started the host) makes none rather than be ended by the signal
    // growing it would raise; the program's frames then travel in the
    // messages.
    void share_area(const ShareArea &m)
    {
        Answer a;
        a.id = m.id;
        a.status = ERROR_INVALID_PARAMETER;
        rlimit limit{};
        const bool fits = getrlimit(RLIMIT_FSIZE, &limit) == 0 &&
                          (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= m.size);
        if (area_.base != nullptr || !fits) {
            push(std::move(a));
            return;
        }
        Passed made(orvfd::above_standard(memfd_create("orv-frames", MFD_CLOEXEC | MFD_ALLOW_SEALING)));
        void *p = MAP_FAILED;
        if (made.fd() >= 0 && ftruncate(made.fd(), static_cast<off_t>(m.size)) == 0 &&
            fcntl(made.fd(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0)
            p = mmap(nullptr, m.size, PROT_READ | PROT_WRITE, MAP_SHARED, made.fd(), 0);
        if (p == MAP_FAILED) {
            push(std::move(a));
            return;
        }
        area_ = Area{static_cast<uint8_t *>(p), m.size};
        a.status = ERROR_SUCCESS;
        push(std::move(a), std::move(made));
    }

    void read_loop()
    {
        Reassembler r;
        std::string why;
        if (!refusal_.empty()) {
            timeval wait{2, 0};  // a refused peer that says nothing is not waited for long
            setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        }
        for (;;) {
            const Received got = receive_message(fd_, r, &why);
            if (got != Received::Message) {
                if (got == Received::Broken && refusal_.empty())
                    log_line("dropped " + who() + ": " + why);
                break;
            }
            ProgramMessage m;
            if (!decode(r.data(), r.size(), &m, &why)) {
                if (!refusal_.empty())
                    push(Refused{refusal_});
                else
                    log_line("dropped " + who() + ": " + why);
                break;
            }
            if (auto *share = std::get_if<ShareArea>(&m); share != nullptr && greeted_ && refusal_.empty()) {
                share_area(*share);
                continue;
            }
            if (!dispatch(m))
                break;
            server_.save_hive();
        }
        if (refusal_.empty())
            shutdown(fd_, SHUT_RDWR);
        end();
    }

    // The program is gone: its requests are cancelled, its files, keys and
    // notices closed, and the session waits until the drivers gave back
    // every request it had sent.
    void end()
    {
        for (auto &f : files_) {
            CancelIo(f.second);
            server_.note_closing(f.second);
            CloseHandle(f.second);
            server_.note_closed(f.second);
        }
        files_.clear();
        for (auto &s : subscriptions_)
            UnregisterDeviceInterfaceNotice(s.second->registration);
        subscriptions_.clear();
        for (auto &k : keys_)
            RegCloseKey(k.second);
        keys_.clear();
        {
            std::unique_lock<std::mutex> hold(pending_lock_);
            drained_.wait(hold, [&] { return pending_.empty(); });
        }
        {
            std::lock_guard<std::mutex> hold(out_lock_);
            ending_ = true;
            out_ready_.notify_one();
        }
        writer_.join();
        if (area_.base != nullptr)
            munmap(area_.base, area_.size);
        area_ = Area{};
        server_.forget_button_events(number_);
        server_.devices().collect();
        server_.save_hive();
        if (greeted_)
            log_line(who() + " left");
        finished_ = true;
    }

    Server &server_;
    int fd_;
    uint32_t number_;
    std::string refusal_;
    std::string program_;
    uint32_t pid_ = 0;
    bool greeted_ = false;
    std::thread reader_, writer_;
    std::atomic<bool> finished_{false};

    // reader thread only
    std::map<uint32_t, HANDLE> files_;
    uint32_t next_file_ = 1;
    std::map<uint32_t, HKEY> keys_;
    uint32_t next_key_ = 1;
    std::map<std::string, std::unique_ptr<NoticeTarget>> subscriptions_;

    BufferPool buffers_;  // the ranges of this program's requests
    Area area_;           // the program's shared area (reader thread; used by its requests)
    std::mutex pending_lock_;
    std::condition_variable drained_;
    std::map<uint64_t, std::shared_ptr<Pending>> pending_;

    std::mutex out_lock_;
    std::condition_variable out_ready_;
    std::deque<Outgoing> out_;
    size_t out_bytes_ = 0;
    bool dropped_ = false;
    bool ending_ = false;
};

// ---- the server ----

Server::Server(Devices &devices, ServerOptions options) : devices_(devices), options_(std::move(options))
{
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        wake_[0] = wake_[1] = -1;
}

Server::~Server()
{
    reap(true);
    if (listen_fd_ >= 0) {
        close(listen_fd_);
        unlink(socket_path(options_.folder).c_str());
    }
    for (int fd : wake_)
        if (fd >= 0)
            close(fd);
}

bool Server::listen(std::string *why)
{
    const std::string path = socket_path(options_.folder);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        *why = "the socket path is too long: " + path;
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    listen_fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) {
        *why = std::string("cannot make the socket: ") + std::strerror(errno);
        return false;
    }
    unlink(path.c_str());  // a socket a host left behind; the host lock says none runs
    const mode_t before = umask(0177);
    const int bound = bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    umask(before);
    if (bound != 0 || chmod(path.c_str(), 0600) != 0 || ::listen(listen_fd_, 64) != 0) {
        *why = "cannot listen on " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void Server::stop()
{
    if (wake_[1] >= 0) {
        const char c = 'x';
        if (write(wake_[1], &c, 1) < 0) {
        }
    }
}

void Server::reap(bool all)
{
    std::vector<std::shared_ptr<Session>> done;
    {
        std::lock_guard<std::mutex> hold(sessions_lock_);
        for (auto it = sessions_.begin(); it != sessions_.end();) {
            if (all)
                (*it)->shut();
            if (all || (*it)->finished()) {
                done.push_back(*it);
                it = sessions_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto &s : done)
        s->join();
}

void Server::note_open(HANDLE file, const std::string &path, const std::string &who)
{
    OpenFile f{object_of(path), who};
    size_in_path(path, &f.width, &f.height);
    std::lock_guard<std::mutex> hold(files_lock_);
    files_[file] = std::move(f);
}

void Server::note_closing(HANDLE file)
{
    std::lock_guard<std::mutex> hold(files_lock_);
    auto it = files_.find(file);
    if (it != files_.end())
        it->second.closing = true;
}

void Server::note_closed(HANDLE file)
{
    // (a file opened meanwhile under the same handle is another's)
    std::lock_guard<std::mutex> hold(files_lock_);
    auto it = files_.find(file);
    if (it != files_.end() && it->second.closing)
        files_.erase(it);
}

void Server::note_format(HANDLE file, const std::vector<uint8_t> &format)
{
    KS_DATAFORMAT_VIDEOINFOHEADER f;
    if (format.size() < sizeof f)
        return;
    std::memcpy(&f, format.data(), sizeof f);
    if (!IsEqualGUID(&f.DataFormat.Specifier, &KSDATAFORMAT_SPECIFIER_VIDEOINFO))
        return;
    std::lock_guard<std::mutex> hold(files_lock_);
    auto it = files_.find(file);
    if (it == files_.end() || it->second.closing)
        return;
    it->second.width = static_cast<uint32_t>(std::abs(f.VideoInfoHeader.bmiHeader.biWidth));
    it->second.height = static_cast<uint32_t>(std::abs(f.VideoInfoHeader.bmiHeader.biHeight));
}

std::vector<PinOpen> Server::pins_open(const std::string &filter, const std::string &asker)
{
    std::vector<PinOpen> pins;
    std::lock_guard<std::mutex> hold(files_lock_);
    for (const auto &f : files_) {
        std::string of;
        ULONG pin = 0;
        if (!pin_of(f.second.object, &of, &pin) || strcasecmp(of.c_str(), filter.c_str()) != 0)
            continue;
        pins.push_back(PinOpen{pin, f.second.width, f.second.height, f.second.who, f.second.who == asker});
    }
    return pins;
}

std::string Server::object_held(HANDLE file)
{
    std::lock_guard<std::mutex> hold(files_lock_);
    auto it = files_.find(file);
    return it == files_.end() ? std::string() : it->second.object;
}

std::mutex &Server::pin_gate(const std::string &path)
{
    std::lock_guard<std::mutex> hold(gates_lock_);
    std::unique_ptr<std::mutex> &gate = pin_gates_[device_part(path)];
    if (gate == nullptr)
        gate = std::make_unique<std::mutex>();
    return *gate;
}

void Server::note_button_events(HANDLE file, uint32_t session, bool twain, bool held)
{
    std::lock_guard<std::mutex> hold(files_lock_);
    auto it = files_.find(file);
    if (it == files_.end())
        return;
    // the device's filter holds one pair of each kind: this one replaces any other
    button_waiters_[device_part(it->second.object)][twain ? 1 : 0] = held ? session : 0;
}

void Server::forget_button_events(uint32_t session)
{
    std::lock_guard<std::mutex> hold(files_lock_);
    for (auto &w : button_waiters_)
        for (uint32_t &s : w.second)
            if (s == session)
                s = 0;
}

bool Server::button_waited(const std::string &instance_id)
{
    const std::string device = device_part_of_instance(instance_id);
    std::lock_guard<std::mutex> hold(files_lock_);
    auto it = button_waiters_.find(device);
    return it != button_waiters_.end() && (it->second[0] != 0 || it->second[1] != 0);
}

std::string Server::holders(const std::string &path)
{
    const std::string object = object_of(path);
    return programs_holding([&](const std::string &held) { return strcasecmp(held.c_str(), object.c_str()) == 0; });
}

std::string Server::users_of(const std::string &instance_id)
{
    const std::string device = device_part_of_instance(instance_id);
    return programs_holding(
        [&](const std::string &held) { return strncasecmp(held.c_str(), device.c_str(), device.size()) == 0; });
}

std::string Server::programs_holding(const std::function<bool(const std::string &)> &opens)
{
    std::vector<std::string> found;
    {
        std::lock_guard<std::mutex> hold(files_lock_);
        for (const auto &f : files_)
            if (opens(f.second.object) && std::find(found.begin(), found.end(), f.second.who) == found.end())
                found.push_back(f.second.who);
    }
    std::string text;
    for (const std::string &w : found)
        text += (text.empty() ? "" : ", ") + w;
    return text;
}

bool Server::save_hive(std::string *why)
{
    if (options_.hive.empty())
        return true;
    std::lock_guard<std::mutex> hold(hive_lock_);
    const unsigned long changes = CmRegistryChangeCount();
    if (saved_once_ && changes == saved_changes_)
        return true;
    if (!NT_SUCCESS(CmSaveRegistryFile(options_.hive.c_str(), u"\\Registry\\Machine"))) {
        const std::string cause =
            "cannot save the registry to " + options_.hive + ": " + std::strerror(errno);
        if (why != nullptr)
            *why = cause;
        // said once, until a save works again: the host retries at every change
        else if (!save_failing_)
            log_line(cause + "; changes are not saved until a save works again");
        save_failing_ = true;
        return false;
    }
    if (save_failing_ && why == nullptr)
        log_line("saved the registry to " + options_.hive + " again");
    save_failing_ = false;
    saved_changes_ = changes;
    saved_once_ = true;
    return true;
}

void Server::take_back_ended()
{
    for (const std::string &line : devices_.take_freed(true))
        log_line(line);
}

void Server::run()
{
    for (;;) {
        // Once a second, and at once when the holder of a device the host
        // waits for ends: unplugged devices whose last handle closed go,
        // freed devices are taken back, and what the drivers wrote into the
        // registry is saved.
        std::vector<pollfd> fds = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        for (int holder : devices_.holder_fds())
            fds.push_back({holder, POLLIN, 0});
        const int n = poll(fds.data(), static_cast<nfds_t>(fds.size()), 1000);
        if (n < 0 && errno != EINTR)
            break;
        if (fds[1].revents != 0)
            break;
        reap(false);
        devices_.collect();
        for (const std::string &line : devices_.take_freed())
            log_line(line);
        save_hive();
        if (n <= 0 || !(fds[0].revents & POLLIN))
            continue;
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::string refusal;
        if (!peer_allowed(fd, &refusal))
            log_line(refusal.substr(6));
        auto session = std::make_shared<Session>(*this, fd, next_session_++, refusal);
        {
            std::lock_guard<std::mutex> hold(sessions_lock_);
            sessions_.push_back(session);
        }
        session->start();
    }
    reap(true);
    save_hive();
}

}  // namespace orvhost
