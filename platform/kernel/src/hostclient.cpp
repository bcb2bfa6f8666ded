// The program side through the device host: the connection, requests and
// their answers, notices and event signals from the host, and reconnecting
// after the host went away.
#include "hostclient.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <memory>
#include <set>
#include <thread>
#include <utility>

#include "kernel/devhost.h"
#include "kernel/hostlink.h"

namespace orvk::hostclient {

using namespace orvwire;

namespace {

// ---- objects of the program that stand for objects at the host ----

struct RemoteFile {
    uint32_t id;
    uint64_t generation;  // of the connection that opened it
    bool overlapped;
};

struct RemoteKey {
    uint32_t id;
    uint64_t generation;
};

void destroy_nothing(void *) {}
ObjectType remote_file_type{"HostFile", destroy_nothing};
ObjectType remote_key_type{"HostKey", destroy_nothing};

// The body of a handle of that type (referenced), or NULL.
template <typename T> T *remote_of(HANDLE h, ObjectType *type)
{
    void *body;
    ACCESS_MASK granted;
    bool kernel;
    if (!handle_lookup(h, &body, &granted, &kernel))
        return nullptr;
    if (kernel || ob_type_of(body) != type) {
        ObDereferenceObject(body);
        return nullptr;
    }
    return static_cast<T *>(body);
}

// ---- the shared area for frames ----

// A memfd the host makes, maps and hands over on the connection's first
// frame: a stream read names a slot of it, the driver writes the frame
// there, and the program copies it into its buffer, so a frame does not
// cross the socket. (The host makes it so that it costs nothing against the
// program's file-size limit: growing a file of the program's own to its size
// would raise SIGXFSZ in whatever program the library runs in.) The program
// hands out the slots (a slot is free again once its read's answer is
// delivered), and each connection gets an area of its own, so a host that
// still finishes requests of a connection that broke writes into none that
// is in use.
class SharedArea {
public:
    static constexpr size_t kSize = 32u << 20;
    static constexpr size_t kSmallest = 64 * 1024;  // smaller ranges travel in the messages

    ~SharedArea()
    {
        if (base_ != nullptr)
            munmap(base_, kSize);
        if (fd_ >= 0)
            close(fd_);
    }
    // Takes the host's memfd and maps it: one of kSize bytes, sealed so that
    // it can neither shrink nor grow (no read of a slot can fault).
    bool adopt(int fd)
    {
        fd_ = fd;
        struct stat st {};
        const int seals = fd_ >= 0 ? fcntl(fd_, F_GET_SEALS) : -1;
        if (seals < 0 || !(seals & F_SEAL_SHRINK) || !(seals & F_SEAL_GROW) || fstat(fd_, &st) != 0 ||
            static_cast<uint64_t>(st.st_size) != kSize)
            return false;
        void *p = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        if (p == MAP_FAILED)
            return false;
        base_ = static_cast<uint8_t *>(p);
        return true;
    }
    int fd() const { return fd_; }
    const uint8_t *at(uint64_t offset) const { return base_ + offset; }
    // The first free slot of `length` bytes (page-aligned); false when none.
    bool take(size_t length, uint64_t *offset)
    {
        const size_t rounded = (length + 4095) & ~size_t(4095);
        std::lock_guard<std::mutex> hold(lock_);
        uint64_t at = 0;
        for (const auto &used : used_) {
            if (used.first - at >= rounded)
                break;
            at = used.first + used.second;
        }
        if (at + rounded > kSize)
            return false;
        used_.emplace(at, rounded);
        *offset = at;
        return true;
    }
    void give(uint64_t offset)
    {
        std::lock_guard<std::mutex> hold(lock_);
        used_.erase(offset);
    }

private:
    int fd_ = -1;
    uint8_t *base_ = nullptr;
    std::mutex lock_;
    std::map<uint64_t, uint64_t> used_;  // offset -> bytes
};

// A slot a request holds: where the bytes of its range come back.
struct Slot {
    uint32_t handle;
    uint64_t offset;
    uint32_t length;
};

// ---- a request waiting for its answer ----

struct Call {
    uint64_t id = 0;
    uint32_t file = 0;  // the request's file at the host (0: none)
    KEVENT first;       // the first answer came (Pending or Done)
    KEVENT done;
    std::atomic<bool> finished{false};  // the answer is in
    bool lost = false;                  // the host went away before it answered
    Answer answer;
    // An overlapped request is completed by the receiver: where its answer goes.
    bool overlapped = false;
    LPOVERLAPPED ov = nullptr;
    HANDLE ov_event = nullptr;
    void *output = nullptr;
    DWORD output_length = 0;
    std::vector<uint32_t> returns;  // handles of the ranges that come back
    std::shared_ptr<SharedArea> area;  // where the ranges in slots come back
    std::vector<Slot> slots;
    // Run on the link thread when the answer is in (or the host went away),
    // for a call nobody waits for.
    std::function<void(Call &)> then;
    // A descriptor the answer brings (the shared area), for a call that takes one.
    bool takes_descriptor = false;
    int passed = -1;
    Call()
    {
        KeInitializeEvent(&first, NotificationEvent, FALSE);
        KeInitializeEvent(&done, NotificationEvent, FALSE);
    }
    ~Call()
    {
        if (passed >= 0)
            close(passed);
    }
};

// Where the answer of a finished request goes in the program: the output
// buffer and the ranges that came back (straight from the received message,
// on the receiving thread, while the caller still waits), and the OVERLAPPED.
void deliver(Call &c)
{
    const Answer &a = c.answer;
    if (c.output != nullptr && !a.output.empty())
        std::memcpy(c.output, a.output.data(), std::min<size_t>(a.output.size(), c.output_length));
    for (const ReturnedRange &r : a.ranges) {
        if (std::find(c.returns.begin(), c.returns.end(), r.handle) == c.returns.end())
            continue;  // only what this request shipped
        const uint8_t *bytes = r.bytes();
        size_t size = r.size();
        if (r.area_bytes != 0) {
            auto slot = std::find_if(c.slots.begin(), c.slots.end(), [&](const Slot &s) { return s.handle == r.handle; });
            if (slot == c.slots.end() || c.area == nullptr)
                continue;
            bytes = c.area->at(slot->offset);
            size = std::min<size_t>(r.area_bytes, slot->length);
        }
        char *buffer;
        SIZE_T available;
        bool writable;
        if (size != 0 && address32_resolve(r.handle, &buffer, &available, &writable) && writable)
            std::memcpy(buffer, bytes, std::min<size_t>(size, available));
    }
    for (const Slot &slot : c.slots)
        c.area->give(slot.offset);
    c.slots.clear();
    if (c.ov != nullptr) {
        c.ov->InternalHigh = static_cast<ULONG_PTR>(a.information);
        std::atomic_ref<ULONG_PTR>(c.ov->Internal).store(static_cast<ULONG_PTR>(a.status), std::memory_order_release);
        if (c.ov_event != nullptr)
            SetEvent(c.ov_event);
    }
}

struct Subscription {
    GUID interface_class{};
    int registrations = 0;
    std::set<std::string> present;  // upper-case names the program was told of
};

std::string upper(std::string s)
{
    for (auto &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string class_key(const GUID &g) { return std::string(reinterpret_cast<const char *>(&g), sizeof g); }

std::string own_program_name()
{
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return "program";
    self[n] = '\0';
    std::string s(self);
    return s.substr(s.rfind('/') + 1);
}

// ---- the connection ----

class Connection {
public:
    std::mutex lock;
    bool wanted = false;   // host mode
    int fd = -1;           // -1 while reconnecting
    uint64_t generation = 0;
    uint32_t host_pid = 0;
    std::string folder, program, host_program;
    bool start = false;
    std::string message;   // why the last connection failed or ended
    uint64_t next_id = 1;
    std::map<uint64_t, std::shared_ptr<Call>> calls;
    std::map<std::string, Subscription> subscriptions;
    // The connection's one thread (link_loop): it receives, and when the
    // host goes away it reconnects. Only DeviceHostConnect starts it and
    // only DeviceHostDisconnect (or the program's end) joins it, under the
    // switch lock.
    std::mutex switch_lock;
    std::thread link_thread;
    KEVENT stop;  // wakes the link thread while it waits to reconnect
    LinkAbort abort;  // ends the link thread's connection being made
    std::mutex send_lock;
    // the shared area of the connection of `area_generation` (NULL when the
    // host gave none: frames then travel in the messages)
    std::mutex area_lock;
    std::shared_ptr<SharedArea> area;
    uint64_t area_generation = ~uint64_t(0);

    Connection() { KeInitializeEvent(&stop, NotificationEvent, FALSE); }

    // Sends a message on the connection of that generation. Senders hold
    // the send lock, and the socket is closed only under it (after `fd` was
    // cleared under the state lock), so a message never goes to a socket of
    // another connection.
    bool send_on(uint64_t of_generation, const ProgramMessage &m)
    {
        std::lock_guard<std::mutex> hold(send_lock);
        int socket;
        {
            std::lock_guard<std::mutex> state(lock);
            if (fd < 0 || generation != of_generation)
                return false;
            socket = fd;
        }
        if (send_message(socket, encode(m)))
            return true;
        shutdown(socket, SHUT_RDWR);  // the receiver sees the end and fails every call
        return false;
    }

    // Registers and sends a request; NULL (the call not made) when not connected.
    std::shared_ptr<Call> start_call(ProgramMessage m, const std::function<void(Call &)> &prepare = nullptr)
    {
        auto c = std::make_shared<Call>();
        uint64_t of_generation;
        {
            std::lock_guard<std::mutex> hold(lock);
            if (fd < 0)
                return nullptr;
            of_generation = generation;
            c->id = next_id++;
            std::visit([&](auto &request) {
                if constexpr (requires { request.id; })
                    request.id = c->id;
            }, m);
            if (prepare)
                prepare(*c);
            calls.emplace(c->id, c);
        }
        send_on(of_generation, m);
        return c;
    }

    // Sends and waits for the answer; false when the host went away first.
    bool call(ProgramMessage m, Answer *answer)
    {
        std::shared_ptr<Call> c = start_call(std::move(m));
        if (c == nullptr)
            return false;
        KeWaitForSingleObject(&c->done, Executive, UserMode, FALSE, nullptr);
        *answer = std::move(c->answer);
        return !c->lost;
    }

    // The connection's shared area, asked of the host on first use (NULL
    // when it gives none: frames then travel in the messages).
    std::shared_ptr<SharedArea> area_for(uint64_t of_generation)
    {
        std::lock_guard<std::mutex> hold(area_lock);
        if (area_generation == of_generation)
            return area;
        area_generation = of_generation;
        area.reset();
        auto c = std::make_shared<Call>();
        c->takes_descriptor = true;
        ShareArea m;
        m.size = SharedArea::kSize;
        {
            std::lock_guard<std::mutex> state(lock);
            if (fd < 0 || generation != of_generation)
                return nullptr;
            c->id = m.id = next_id++;
            calls.emplace(c->id, c);
        }
        if (!send_on(of_generation, m)) {
            std::lock_guard<std::mutex> state(lock);
            calls.erase(c->id);
            return nullptr;
        }
        KeWaitForSingleObject(&c->done, Executive, UserMode, FALSE, nullptr);
        if (c->lost || c->answer.status != ERROR_SUCCESS)
            return nullptr;
        auto made = std::make_shared<SharedArea>();
        if (made->adopt(std::exchange(c->passed, -1)))
            area = std::move(made);
        return area;
    }

    void send_cancel(uint64_t id, uint64_t of_generation)
    {
        Cancel m;
        m.id = id;
        send_on(of_generation, m);
    }

    void finish(const std::shared_ptr<Call> &c)
    {
        deliver(*c);
        for (ReturnedRange &r : c->answer.ranges)
            r.view = Segment{};  // the message they were in goes on
        if (c->then)
            c->then(*c);
        c->finished.store(true, std::memory_order_release);
        KeSetEvent(&c->first, IO_NO_INCREMENT, FALSE);
        KeSetEvent(&c->done, IO_NO_INCREMENT, FALSE);
    }

    // `passed`: the descriptor that came with the answer (-1: none); a call
    // that takes one takes it.
    void on_answer(Answer &a, int *passed)
    {
        std::shared_ptr<Call> c;
        {
            std::lock_guard<std::mutex> hold(lock);
            auto it = calls.find(a.id);
            if (it == calls.end())
                return;  // a Pending after the Done, or the answer of a call the program gave up
            c = it->second;
            if (a.stage == kDone)
                calls.erase(it);
        }
        if (c->takes_descriptor && a.stage == kDone)
            c->passed = std::exchange(*passed, -1);
        if (a.stage == kPending) {
            KeSetEvent(&c->first, IO_NO_INCREMENT, FALSE);
            return;
        }
        c->answer = std::move(a);
        finish(c);
    }

    void on_notice(const Notice &n)
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            auto it = subscriptions.find(class_key(n.interface_class));
            if (it == subscriptions.end())
                return;
            const std::string name = upper(n.name);
            const bool known = it->second.present.count(name) != 0;
            if (n.event == DBT_DEVICEARRIVAL) {
                if (known)
                    return;  // told already, with the subscription's list
                it->second.present.insert(name);
            } else if (n.event == DBT_DEVICEREMOVECOMPLETE) {
                if (!known)
                    return;
                it->second.present.erase(name);
            }
        }
        notice_queue(n.event, n.interface_class, n.name);
    }

    static void on_signal(const EventSignal &e)
    {
        HANDLE h = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(e.handle));
        if (e.operation == IO_HOST_EVENT_SET)
            SetEvent(h);
        else if (e.operation == IO_HOST_EVENT_PULSE)
            PulseEvent(h);
        else
            ResetEvent(h);
    }

    // Reads what the host sends until the connection ends.
    void receive(int socket)
    {
        Reassembler r;
        std::string why;
        for (;;) {
            int passed = -1;
            const Received got = receive_message(socket, r, &why, &passed);
            HostMessage m;
            const bool decoded = got == Received::Message && decode(r.data(), r.size(), &m, &why, true);
            if (decoded) {
                if (auto *a = std::get_if<Answer>(&m))
                    on_answer(*a, &passed);
                else if (auto *n = std::get_if<Notice>(&m))
                    on_notice(*n);
                else if (auto *e = std::get_if<EventSignal>(&m))
                    on_signal(*e);
            }
            if (passed >= 0)
                close(passed);  // a descriptor no answer takes
            if (!decoded)
                break;
        }
        lost(socket, why.empty() ? "the device host went away" : "the device host connection broke: " + why);
    }

    // The host went away: every waiting request fails and every interface
    // the program knew of is removed.
    void lost(int socket, const std::string &why)
    {
        std::map<uint64_t, std::shared_ptr<Call>> failed;
        std::vector<std::pair<GUID, std::string>> removed;
        {
            std::lock_guard<std::mutex> hold(lock);
            if (fd == socket) {
                fd = -1;
                host_pid = 0;
                generation++;
                message = why;
            }
            failed.swap(calls);
            for (auto &s : subscriptions) {
                for (const std::string &name : s.second.present)
                    removed.emplace_back(s.second.interface_class, name);
                s.second.present.clear();
            }
        }
        {
            std::lock_guard<std::mutex> hold(send_lock);
            close(socket);
        }
        for (auto &f : failed) {
            f.second->answer = Answer{};
            f.second->answer.status = static_cast<uint32_t>(STATUS_DEVICE_NOT_CONNECTED);
            f.second->lost = true;
            finish(f.second);
        }
        for (auto &r : removed)
            notice_queue(DBT_DEVICEREMOVECOMPLETE, r.first, r.second);
    }

    // The link thread: receives on the connection; when it ends and the
    // program still wants the host, connects again (starting a host when
    // allowed) and renews the notice subscriptions, until the program lets
    // go of the host.
    void link_loop(int socket)
    {
        while (socket >= 0) {
            receive(socket);
            socket = reconnect();
        }
    }

    // The socket of a new connection, or -1 once the program no longer
    // wants the host.
    int reconnect()
    {
        LONGLONG pause_ms = 50;
        for (;;) {
            {
                std::lock_guard<std::mutex> hold(lock);
                if (!wanted)
                    return -1;
            }
            Link link;
            std::vector<GUID> classes;
            if (establish(&link, &classes) == ERROR_SUCCESS) {
                for (const GUID &g : classes)
                    subscribe(g, true, false);
                return link.fd;
            }
            LARGE_INTEGER timeout;
            timeout.QuadPart = -pause_ms * 10000;
            if (KeWaitForSingleObject(&stop, Executive, UserMode, FALSE, &timeout) == STATUS_SUCCESS)
                return -1;
            pause_ms = std::min<LONGLONG>(pause_ms * 2, 1000);
        }
    }

    // Connects (starting the host when allowed). `classes`: the classes the
    // program subscribed to, to renew on the new connection. A connection
    // made after the program let go of the host is closed at once.
    DWORD establish(Link *out, std::vector<GUID> *classes)
    {
        Link link = connect_or_start(folder, program, start, host_program, &abort);
        if (link.fd < 0) {
            std::lock_guard<std::mutex> hold(lock);
            message = link.why;
            *out = link;
            return link.fault == LinkFault::NotRunning ? ERROR_FILE_NOT_FOUND
                   : link.fault == LinkFault::Refused  ? ERROR_ACCESS_DENIED
                                                       : ERROR_GEN_FAILURE;
        }
        {
            std::lock_guard<std::mutex> hold(lock);
            if (!wanted) {
                close(link.fd);
                return ERROR_GEN_FAILURE;
            }
            fd = link.fd;
            host_pid = link.host_pid;
            message.clear();
            for (auto &s : subscriptions)
                classes->push_back(s.second.interface_class);
        }
        *out = link;
        return ERROR_SUCCESS;
    }

    // Asks the host for the class's notices. The interfaces present now
    // are remembered; after a reconnection they arrive for the program
    // (they are new to it), for a new registration they do not (as a new
    // registration hears of changes only). `wait`: until the host answered
    // (never on the link thread, which receives the answer).
    void subscribe(const GUID &g, bool announce, bool wait)
    {
        Subscribe m;
        m.interface_class = g;
        std::shared_ptr<Call> c = start_call(m, [this, g, announce](Call &k) {
            k.then = [this, g, announce](Call &done) {
                if (!done.lost && done.answer.status == ERROR_SUCCESS)
                    subscribed(g, done.answer.names, announce);
            };
        });
        if (c != nullptr && wait)
            KeWaitForSingleObject(&c->done, Executive, UserMode, FALSE, nullptr);
    }

    void subscribed(const GUID &g, const std::vector<std::string> &names, bool announce)
    {
        std::vector<std::string> arrived;
        {
            std::lock_guard<std::mutex> hold(lock);
            auto it = subscriptions.find(class_key(g));
            if (it == subscriptions.end())
                return;
            for (const std::string &name : names)
                if (it->second.present.insert(upper(name)).second && announce)
                    arrived.push_back(name);
        }
        for (const std::string &name : arrived)
            notice_queue(DBT_DEVICEARRIVAL, g, name);
    }

    uint64_t current_generation()
    {
        std::lock_guard<std::mutex> hold(lock);
        return generation;
    }
};

Connection &connection() { return *leaky_singleton<Connection>(); }

// ---- requests with caller memory ----

// The ranges and handles the request's fields name (hostrules.cpp), from the
// program's own memory and handles.
// Frames (large ranges that only come back) get slots of the connection's
// shared area, which is made when the first one needs it.
void ship(Ioctl &m, const void *in, DWORD in_size, const void *out, DWORD out_size, std::vector<uint32_t> *returns,
          uint64_t generation, std::shared_ptr<SharedArea> *area, std::vector<Slot> *slots)
{
    struct Span {
        uint32_t start, end;
        uint8_t flow;
        uint32_t limit;
    };
    std::vector<Span> spans;
    for (const FieldRule *rule : rules_for(m.code, in, in_size, out_size)) {
        const auto *buffer = static_cast<const uint8_t *>(rule->buffer == kInInput ? in : out);
        uint32_t value;
        std::memcpy(&value, buffer + rule->offset, sizeof value);
        if (value == 0)
            continue;
        if (rule->kind == FieldRule::EventHandle) {
            Patch p;
            p.buffer = rule->buffer;
            p.offset = rule->offset;
            p.handle = value;
            p.kind = kPatchInvalid;
            void *body;
            ACCESS_MASK granted;
            bool kernel;
            if (handle_lookup(reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(value)), &body, &granted, &kernel)) {
                if (!kernel && ob_type_of(body) == &event_type) {
                    p.kind = kPatchEvent;
                    p.access = granted;
                }
                ObDereferenceObject(body);
            }
            m.patches.push_back(p);
            continue;
        }
        char *data;
        SIZE_T available;
        bool writable;
        if (!address32_resolve(value, &data, &available, &writable))
            continue;  // not the program's: the driver's probe fails at the host as it would here
        uint64_t length = available;
        if (rule->length_offset != kToMappingEnd) {
            uint32_t field;
            std::memcpy(&field, buffer + rule->length_offset, sizeof field);
            length = std::min<uint64_t>(length, field);
        }
        length = std::min<uint64_t>(length, rule->length_cap);
        if (length == 0)
            continue;
        uint8_t flow = rule->flow;
        if (!writable)
            flow &= static_cast<uint8_t>(~kRangeReturn);
        spans.push_back({value, static_cast<uint32_t>(value + length), static_cast<uint8_t>(flow | (writable ? kRangeWritable : 0)),
                         (flow & kRangeReturn) ? rule->limit_offset : kNoLimit});
    }
    // two fields naming one buffer travel as one range
    std::sort(spans.begin(), spans.end(), [](const Span &a, const Span &b) { return a.start < b.start; });
    std::vector<Span> merged;
    for (const Span &s : spans) {
        if (!merged.empty() && s.start < merged.back().end) {
            Span &m2 = merged.back();
            m2.end = std::max(m2.end, s.end);
            m2.flow |= s.flow;
            m2.limit = kNoLimit;
        } else {
            merged.push_back(s);
        }
    }
    for (const Span &s : merged) {
        Range r;
        r.handle = s.start;
        r.length = s.end - s.start;
        r.flags = s.flow;
        r.limit_offset = s.limit;
        char *data;
        SIZE_T available;
        bool writable;
        if (r.flags & kRangeSend) {
            r.content.assign(r.length, 0);
            if (address32_resolve(s.start, &data, &available, &writable))
                std::memcpy(r.content.data(), data, std::min<size_t>(available, r.length));
        }
        if (r.flags & kRangeReturn) {
            returns->push_back(r.handle);
            // a frame comes back in a slot of the shared area when one is free
            uint64_t offset;
            if (!(r.flags & kRangeSend) && r.length >= SharedArea::kSmallest && *area == nullptr)
                *area = connection().area_for(generation);
            if (!(r.flags & kRangeSend) && r.length >= SharedArea::kSmallest && *area != nullptr &&
                (*area)->take(r.length, &offset)) {
                r.flags |= kRangeInArea;
                r.area_offset = offset;
                slots->push_back(Slot{r.handle, offset, r.length});
            }
        }
        m.ranges.push_back(std::move(r));
    }
}

// Sends a request of a file at the host and waits for its first answer (a
// request that pends returns then). The status the program sees.
NTSTATUS send_request(RemoteFile *f, ProgramMessage m, void *output, DWORD output_length,
                      std::vector<uint32_t> returns, LPOVERLAPPED overlapped, ULONG_PTR *information,
                      std::shared_ptr<SharedArea> area = nullptr, std::vector<Slot> slots = {})
{
    auto give_back = [&] {
        for (const Slot &slot : slots)
            area->give(slot.offset);
    };
    Connection &c = connection();
    if (f->generation != c.current_generation()) {
        give_back();
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    if (overlapped != nullptr) {
        overlapped->Internal = static_cast<ULONG_PTR>(static_cast<ULONG>(STATUS_PENDING));
        overlapped->InternalHigh = 0;
        if (overlapped->hEvent != nullptr)
            ResetEvent(overlapped->hEvent);
    }
    std::shared_ptr<Call> call = c.start_call(std::move(m), [&](Call &k) {
        k.file = f->id;
        k.output = output;
        k.output_length = output_length;
        k.returns = std::move(returns);
        k.overlapped = overlapped != nullptr;
        k.ov = overlapped;
        k.ov_event = overlapped != nullptr ? overlapped->hEvent : nullptr;
        k.area = area;
        k.slots = slots;
    });
    if (call == nullptr) {
        give_back();
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    KeWaitForSingleObject(overlapped != nullptr ? &call->first : &call->done, Executive, UserMode, FALSE, nullptr);
    if (!call->finished.load(std::memory_order_acquire))
        return STATUS_PENDING;
    *information = static_cast<ULONG_PTR>(call->answer.information);
    return static_cast<NTSTATUS>(call->answer.status);
}

}  // namespace

bool active()
{
    Connection &c = connection();
    std::lock_guard<std::mutex> hold(c.lock);
    return c.wanted;
}

// Who holds what the thread's last open through the host was refused.
thread_local std::string open_holders;

HANDLE create_file(PCSTR name, DWORD access, DWORD share, DWORD flags)
{
    Connection &c = connection();
    open_holders.clear();
    Open m;
    m.path = name;
    m.access = access;
    m.share = share;
    if (m.path.size() > kMaxText) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const uint64_t generation = c.current_generation();
    Answer a;
    if (!c.call(m, &a) || a.status == static_cast<uint32_t>(STATUS_DEVICE_NOT_CONNECTED)) {
        SetLastError(ERROR_FILE_NOT_FOUND);  // no host: no device
        return INVALID_HANDLE_VALUE;
    }
    if (a.status != ERROR_SUCCESS) {
        if (a.status == ERROR_BUSY)
            open_holders = a.text;
        SetLastError(a.status);
        return INVALID_HANDLE_VALUE;
    }
    void *body = ob_create(&remote_file_type, sizeof(RemoteFile), 0);
    if (body == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    *static_cast<RemoteFile *>(body) = RemoteFile{a.handle, generation, (flags & FILE_FLAG_OVERLAPPED) != 0};
    HANDLE h = handle_create(body, access, false);
    ObDereferenceObject(body);
    SetLastError(ERROR_SUCCESS);
    return h;
}

bool device_io_control(HANDLE file, DWORD code, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size,
                       LPDWORD returned, LPOVERLAPPED overlapped, BOOL *result)
{
    auto *f = remote_of<RemoteFile>(file, &remote_file_type);
    if (f == nullptr)
        return false;
    if ((in_size != 0 && in == nullptr) || (out_size != 0 && out == nullptr) || (overlapped != nullptr && !f->overlapped)) {
        ObDereferenceObject(f);
        SetLastError(ERROR_INVALID_PARAMETER);
        *result = FALSE;
        return true;
    }
    if (in_size > kMaxBuffer || out_size > kMaxBuffer) {
        ObDereferenceObject(f);
        SetLastError(ERROR_NO_SYSTEM_RESOURCES);
        *result = FALSE;
        return true;
    }
    Ioctl m;
    m.file = f->id;
    m.code = code;
    m.input.assign(static_cast<const uint8_t *>(in), static_cast<const uint8_t *>(in) + in_size);
    m.output_length = out_size;
    // the driver may read an output buffer it reaches directly
    if (METHOD_FROM_CTL_CODE(code) != METHOD_BUFFERED && out_size != 0)
        m.output.assign(static_cast<const uint8_t *>(out), static_cast<const uint8_t *>(out) + out_size);
    std::vector<uint32_t> returns;
    std::vector<Slot> slots;
    std::shared_ptr<SharedArea> area;
    ship(m, in, in_size, out, out_size, &returns, f->generation, &area, &slots);
    ULONG_PTR information = 0;
    NTSTATUS s = send_request(f, std::move(m), out, out_size, std::move(returns), overlapped, &information, area,
                              std::move(slots));
    ObDereferenceObject(f);
    *result = finish_call(s, information, returned);
    return true;
}

bool read_file(HANDLE file, LPVOID buffer, DWORD size, LPDWORD read, LPOVERLAPPED overlapped, BOOL *result)
{
    auto *f = remote_of<RemoteFile>(file, &remote_file_type);
    if (f == nullptr)
        return false;
    if ((size != 0 && buffer == nullptr) || (overlapped != nullptr && !f->overlapped) || size > kMaxBuffer) {
        ObDereferenceObject(f);
        SetLastError(size > kMaxBuffer ? ERROR_NO_SYSTEM_RESOURCES : ERROR_INVALID_PARAMETER);
        *result = FALSE;
        return true;
    }
    Read m;
    m.file = f->id;
    m.length = size;
    m.offset = overlapped != nullptr ? (static_cast<int64_t>(overlapped->OffsetHigh) << 32 | overlapped->Offset) : 0;
    ULONG_PTR information = 0;
    NTSTATUS s = send_request(f, m, buffer, size, {}, overlapped, &information);
    ObDereferenceObject(f);
    *result = finish_call(s, information, read);
    return true;
}

bool cancel_io(HANDLE file, BOOL *result)
{
    auto *f = remote_of<RemoteFile>(file, &remote_file_type);
    if (f == nullptr)
        return false;
    Connection &c = connection();
    std::vector<uint64_t> ids;
    {
        std::lock_guard<std::mutex> hold(c.lock);
        if (f->generation == c.generation)
            for (auto &call : c.calls)
                if (call.second->file == f->id)
                    ids.push_back(call.first);
    }
    for (uint64_t id : ids)
        c.send_cancel(id, f->generation);
    ObDereferenceObject(f);
    *result = TRUE;
    return true;
}

namespace {

// Tells the host that the program closed its file or key (when it belongs
// to the connection now); false when the handle is not of that kind.
template <typename Object, typename Message>
bool close_remote(HANDLE handle, ObjectType *type, uint32_t Message::*field)
{
    auto *o = remote_of<Object>(handle, type);
    if (o == nullptr)
        return false;
    Connection &c = connection();
    if (o->generation == c.current_generation()) {
        Message m;
        m.*field = o->id;
        Answer a;
        c.call(m, &a);
    }
    ObDereferenceObject(o);
    return true;
}

}  // namespace

bool close_handle(HANDLE handle, BOOL *result)
{
    if (!close_remote<RemoteFile>(handle, &remote_file_type, &Close::file) &&
        !close_remote<RemoteKey>(handle, &remote_key_type, &KeyClose::key))
        return false;
    *result = handle_close(handle, false) ? TRUE : FALSE;
    if (!*result)
        SetLastError(ERROR_INVALID_HANDLE);
    return true;
}

bool interfaces(const GUID *interface_class, bool present_only, std::vector<InterfaceEntry> *out)
{
    if (!active())
        return false;
    Interfaces m;
    m.all_classes = interface_class == nullptr;
    if (interface_class != nullptr)
        m.interface_class = *interface_class;
    m.present_only = present_only;
    Answer a;
    if (connection().call(m, &a))
        *out = std::move(a.entries);
    return true;
}

void notice_registered(const GUID &interface_class)
{
    Connection &c = connection();
    bool first;
    {
        std::lock_guard<std::mutex> hold(c.lock);
        if (!c.wanted)
            return;  // carried to the host when the program connects
        Subscription &s = c.subscriptions[class_key(interface_class)];
        s.interface_class = interface_class;
        first = s.registrations++ == 0;
    }
    if (first)
        c.subscribe(interface_class, false, true);
}

void notice_unregistered(const GUID &interface_class)
{
    Connection &c = connection();
    {
        std::lock_guard<std::mutex> hold(c.lock);
        if (!c.wanted)
            return;
        auto it = c.subscriptions.find(class_key(interface_class));
        if (it == c.subscriptions.end() || --it->second.registrations > 0)
            return;
        c.subscriptions.erase(it);
    }
    Unsubscribe m;
    m.interface_class = interface_class;
    Answer a;
    c.call(m, &a);
}

// ---- registry ----

namespace {

LSTATUS not_connected() { return static_cast<LSTATUS>(ERROR_DEVICE_NOT_CONNECTED); }

bool predefined_key(HKEY key)
{
    const auto v = reinterpret_cast<ULONG_PTR>(key);
    return v >= 0x80000000UL && v <= 0x80000003UL;
}

}  // namespace

// A key at the host: its id, and whether it belongs to the connection now
// (false: not a key at the host).
bool remote_key(HKEY key, uint32_t *id, bool *current)
{
    auto *k = remote_of<RemoteKey>(key, &remote_key_type);
    if (k == nullptr)
        return false;
    *id = k->id;
    *current = k->generation == connection().current_generation();
    ObDereferenceObject(k);
    return true;
}

bool key_open(HKEY key, PCSTR sub, ACCESS_MASK access, bool create, PHKEY result, LPDWORD disposition,
              LSTATUS *status)
{
    Connection &c = connection();
    KeyOpen m;
    if (predefined_key(key)) {
        if (!active())
            return false;
        m.parent = static_cast<uint32_t>(reinterpret_cast<ULONG_PTR>(key));
    } else {
        bool current;
        if (!remote_key(key, &m.parent, &current))
            return false;
        if (!current) {
            *status = not_connected();
            return true;
        }
    }
    if (result == nullptr) {
        *status = static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
        return true;
    }
    *result = nullptr;
    m.subkey = sub != nullptr ? sub : "";
    m.access = access;
    m.create = create;
    if (m.subkey.size() > kMaxText) {
        *status = static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
        return true;
    }
    const uint64_t generation = c.current_generation();
    Answer a;
    if (!c.call(m, &a)) {
        *status = not_connected();
        return true;
    }
    *status = static_cast<LSTATUS>(a.status);
    if (a.status != ERROR_SUCCESS)
        return true;
    void *body = ob_create(&remote_key_type, sizeof(RemoteKey), 0);
    if (body == nullptr) {
        *status = static_cast<LSTATUS>(ERROR_NOT_ENOUGH_MEMORY);
        return true;
    }
    *static_cast<RemoteKey *>(body) = RemoteKey{a.handle, generation};
    *result = static_cast<HKEY>(handle_create(body, access, false));
    ObDereferenceObject(body);
    if (disposition != nullptr)
        *disposition = static_cast<DWORD>(a.information);
    return true;
}

bool key_query(HKEY key, PCSTR name, LPDWORD type, LPBYTE data, LPDWORD length, LSTATUS *status)
{
    Connection &c = connection();
    KeyQuery m;
    bool current;
    if (!remote_key(key, &m.key, &current))
        return false;
    m.name = name != nullptr ? name : "";
    Answer a;
    if (!current || m.name.size() > kMaxText || !c.call(m, &a)) {
        *status = m.name.size() > kMaxText ? static_cast<LSTATUS>(ERROR_INVALID_PARAMETER) : not_connected();
        return true;
    }
    *status = static_cast<LSTATUS>(a.status);
    if (a.status != ERROR_SUCCESS)
        return true;
    if (type != nullptr)
        *type = a.handle;
    if (length == nullptr)
        return true;
    const DWORD have = *length;
    *length = static_cast<DWORD>(a.output.size());
    if (data == nullptr)
        return true;
    if (have < a.output.size()) {
        *status = static_cast<LSTATUS>(ERROR_MORE_DATA);
        return true;
    }
    if (!a.output.empty())
        std::memcpy(data, a.output.data(), a.output.size());
    return true;
}

bool key_set(HKEY key, PCSTR name, DWORD type, const BYTE *data, DWORD length, LSTATUS *status)
{
    Connection &c = connection();
    KeySet m;
    bool current;
    if (!remote_key(key, &m.key, &current))
        return false;
    m.name = name != nullptr ? name : "";
    m.type = type;
    if (m.name.size() > kMaxText || length > kMaxBuffer) {
        *status = static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
        return true;
    }
    m.data.assign(data, data + length);
    Answer a;
    *status = current && c.call(m, &a) ? static_cast<LSTATUS>(a.status) : not_connected();
    return true;
}

bool key_close(HKEY key, LSTATUS *status)
{
    BOOL closed;
    if (!close_handle(key, &closed))
        return false;
    *status = closed ? ERROR_SUCCESS : static_cast<LSTATUS>(ERROR_INVALID_HANDLE);
    return true;
}

}  // namespace orvk::hostclient

// ---- the program's switch ----

using namespace orvk;
using namespace orvk::hostclient;

extern "C" ULONG DeviceModeFromEnvironment(ULONG Default)
{
    const char *v = std::getenv("ORV_DEVICE_MODE");
    if (v == nullptr || *v == '\0')
        return Default;
    const std::string mode(v);
    if (mode == "host")
        return DEVICE_MODE_HOST;
    if (mode == "in-process")
        return DEVICE_MODE_IN_PROCESS;
    return DEVICE_MODE_UNKNOWN;
}

namespace {

// The program's end lets go of the host as DeviceHostDisconnect does, so
// that no thread of the connection runs on while the program's statics go.
// (A child that a fork made and that calls exit shares the socket: it leaves
// it alone.)
pid_t exit_handler_pid = 0;

void disconnect_at_exit()
{
    if (getpid() == exit_handler_pid)
        DeviceHostDisconnect();
}

}  // namespace

extern "C" DWORD DeviceHostConnect(const DEVICE_HOST_OPTIONS *Options)
{
    Connection &c = connection();
    std::string folder, why;
    if (!orvwire::runtime_folder(&folder, &why)) {
        std::lock_guard<std::mutex> hold(c.lock);
        c.message = why;
        return ERROR_ACCESS_DENIED;
    }
    std::lock_guard<std::mutex> switching(c.switch_lock);
    {
        std::lock_guard<std::mutex> hold(c.lock);
        if (c.wanted)
            return c.fd >= 0 ? ERROR_SUCCESS : ERROR_GEN_FAILURE;
        c.wanted = true;
        KeClearEvent(&c.stop);
        c.abort.reset();
        c.folder = folder;
        c.program = Options != nullptr && Options->ProgramName != nullptr ? Options->ProgramName : own_program_name();
        c.host_program = Options != nullptr && Options->HostProgram != nullptr ? Options->HostProgram : "";
        c.start = Options != nullptr && Options->StartHost;
        // the classes the program registered notices for before
        for (const GUID &g : notice_classes()) {
            Subscription &s = c.subscriptions[class_key(g)];
            s.interface_class = g;
            s.registrations++;
        }
    }
    orvwire::Link link;
    std::vector<GUID> classes;
    const DWORD e = c.establish(&link, &classes);
    if (e != ERROR_SUCCESS) {
        std::lock_guard<std::mutex> hold(c.lock);
        c.wanted = false;
        c.subscriptions.clear();
        return e;
    }
    static std::once_flag registered;
    std::call_once(registered, [] {
        exit_handler_pid = getpid();
        std::atexit(disconnect_at_exit);
    });
    const int socket = link.fd;
    c.link_thread = std::thread([&c, socket] { c.link_loop(socket); });
    for (const GUID &g : classes)
        c.subscribe(g, false, true);
    return ERROR_SUCCESS;
}

extern "C" VOID DeviceHostDisconnect(VOID)
{
    Connection &c = connection();
    std::lock_guard<std::mutex> switching(c.switch_lock);
    {
        std::lock_guard<std::mutex> hold(c.lock);
        if (!c.wanted)
            return;
        c.wanted = false;
        KeSetEvent(&c.stop, IO_NO_INCREMENT, FALSE);
        // The link thread sees its connection end (a connection it makes
        // from now on it closes at once) and, the host no longer wanted,
        // returns. The socket is shut down under the lock: the link thread
        // closes it only after clearing `fd` under the lock (when the host
        // ends), so the number cannot name another file by now.
        if (c.fd >= 0)
            shutdown(c.fd, SHUT_RDWR);
    }
    // A connection the link thread is making ends too: a host that took it
    // but does not answer the greeting would hold the thread, and this join.
    c.abort.abort();
    if (c.link_thread.joinable()) {
        if (c.link_thread.get_id() == std::this_thread::get_id())
            c.link_thread.detach();  // the program ends from a routine the link thread runs
        else
            c.link_thread.join();
    }
    std::lock_guard<std::mutex> hold(c.lock);
    c.subscriptions.clear();
    c.message.clear();
}

extern "C" BOOL DeviceHostConnected(VOID)
{
    Connection &c = connection();
    std::lock_guard<std::mutex> hold(c.lock);
    return c.wanted && c.fd >= 0 ? TRUE : FALSE;
}

extern "C" BOOL DeviceHostChosen(VOID) { return active() ? TRUE : FALSE; }

extern "C" DWORD DeviceHostProcessId(VOID)
{
    Connection &c = connection();
    std::lock_guard<std::mutex> hold(c.lock);
    return c.fd >= 0 ? c.host_pid : 0;
}

extern "C" DWORD DeviceHostHolders(PSTR Buffer, DWORD Size)
{
    const std::string &text = orvk::hostclient::open_holders;
    const DWORD n = static_cast<DWORD>(text.size());
    if (Buffer != nullptr && Size > n)
        std::memcpy(Buffer, text.c_str(), n + 1);
    return n;
}

extern "C" DWORD DeviceHostOpenPins(PCSTR FilterPath, DEVICE_HOST_OPEN_PIN *Pins, DWORD Count, DWORD *Found)
{
    *Found = 0;
    if (!active() || FilterPath == nullptr)
        return ERROR_DEVICE_NOT_CONNECTED;
    orvwire::OpenPins m;
    m.filter = FilterPath;
    orvwire::Answer a;
    if (!connection().call(m, &a) || a.status != ERROR_SUCCESS)
        return ERROR_DEVICE_NOT_CONNECTED;
    *Found = static_cast<DWORD>(a.pins.size());
    for (DWORD i = 0; i < Count && i < a.pins.size(); ++i) {
        const orvwire::PinOpen &p = a.pins[i];
        DEVICE_HOST_OPEN_PIN &out = Pins[i];
        out.PinId = p.pin;
        out.Width = static_cast<LONG>(p.width);
        out.Height = static_cast<LONG>(p.height);
        out.Yours = p.yours ? TRUE : FALSE;
        std::snprintf(out.Holder, sizeof out.Holder, "%s", p.holder.c_str());
    }
    return ERROR_SUCCESS;
}

extern "C" DWORD DeviceHostMessage(PSTR Buffer, DWORD Size)
{
    Connection &c = connection();
    std::lock_guard<std::mutex> hold(c.lock);
    const DWORD n = static_cast<DWORD>(c.message.size());
    if (Buffer != nullptr && Size > n) {
        std::memcpy(Buffer, c.message.c_str(), n + 1);
    }
    return n;
}
