// The messages between programs and the device host: encoding, the checks a
// receiver relies on, and the packets a message travels in.
#include "kernel/hostwire.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "kernel/iohost.h"

namespace orvwire {

namespace {

// Writes fields. The bytes of returned ranges that are views stay where
// they are: `external` says where in `b` each goes.
struct Out {
    // Holds the message from its type byte on, except the bytes of views. A view's length is in
    // here, its content is not, so b alone is not a complete message when external has entries.
    std::vector<uint8_t> b;
    // Offsets ascend, because entries are added while b only grows. joined() and encode_segments()
    // rely on that to merge everything in one pass. The segments point at the sender's memory,
    // which must stay alive until the message is joined or sent.
    std::vector<std::pair<size_t, Segment>> external;

    // Lowest byte first, whatever the machine's own order: a uint16_t of 0x1234 becomes 0x34,
    // 0x12. The shift is done on the unsigned type so that a negative int64_t goes out as its
    // plain bit pattern.
    template <typename T> void integer(T v)
    {
        for (size_t i = 0; i < sizeof(T); ++i)
            b.push_back(static_cast<uint8_t>(static_cast<std::make_unsigned_t<T>>(v) >> (8 * i)));
    }
    // These take non-const references because fields() calls In and Out the same way and In has to
    // write. It also means a field binds only to the overload of its exact type: an integer of
    // another width fails to compile instead of being converted silently.
    void operator()(uint8_t &v) { b.push_back(v); }
    void operator()(uint16_t &v) { integer(v); }
    void operator()(uint32_t &v) { integer(v); }
    void operator()(uint64_t &v) { integer(v); }
    void operator()(int64_t &v) { integer(v); }
    void operator()(bool &v) { b.push_back(v ? 1 : 0); }
    void operator()(GUID &g)
    {
        integer(g.Data1);
        integer(g.Data2);
        integer(g.Data3);
        b.insert(b.end(), g.Data4, g.Data4 + 8);
    }
    // Enumerations travel as one byte, so an enumerator sent this way must fit in 0 to 255.
    template <typename E> void choice(E &e) { b.push_back(static_cast<uint8_t>(e)); }
    // The limit is ignored when writing. In enforces it, so a text beyond the limit is encoded
    // here and refused by the receiver.
    void text(std::string &s, size_t)
    {
        integer(static_cast<uint32_t>(s.size()));
        b.insert(b.end(), s.begin(), s.end());
    }
    void bytes(std::vector<uint8_t> &v, size_t)
    {
        integer(static_cast<uint32_t>(v.size()));
        b.insert(b.end(), v.begin(), v.end());
    }
    // A 32-bit item count, then the items back to back with no separators. The callback writes
    // each item through this same Out.
    template <typename T, typename F> void list(std::vector<T> &v, size_t, F each)
    {
        integer(static_cast<uint32_t>(v.size()));
        for (T &item : v)
            each(item);
    }
    void range_bytes(ReturnedRange &r)
    {
        integer(static_cast<uint32_t>(r.size()));
        // The offset is taken after the length has been written, so the view's bytes belong
        // directly behind their length. A view with data wins over content.
        if (r.view.data != nullptr)
            external.emplace_back(b.size(), r.view);
        else
            b.insert(b.end(), r.content.begin(), r.content.end());
    }
};

// Reads fields; the first fault stops everything and is kept.
struct In {
    // p and left move together: p + left stays the end of the message.
    const uint8_t *p;
    size_t left;
    // Empty means no fault so far, which is what ok() tests; a fault must therefore set a text
    // that is not empty.
    std::string why;
    bool views = false;  // leave returned ranges' bytes in the message

    bool ok() const { return why.empty(); }
    // Every read passes through here. After a fault it does nothing, so fields() can run to its
    // end without testing each step. A null out skips n bytes, which the callers use after they
    // have copied or referenced the bytes at p themselves.
    bool take(void *out, size_t n)
    {
        if (!ok())
            return false;
        // Compares with what is left rather than adding n to p, so a huge n cannot carry the
        // pointer past the end of the buffer.
        if (n > left) {
            why = "the message ends inside a field";
            return false;
        }
        if (out != nullptr && n != 0)
            std::memcpy(out, p, n);
        p += n;
        left -= n;
        return true;
    }
    // The reverse of Out::integer: the bytes 0x34, 0x12 give 0x1234. The value is zeroed first, so
    // a failed read leaves 0 and not an indeterminate number.
    template <typename T> void integer(T *v)
    {
        uint8_t raw[sizeof(T)];
        *v = 0;
        if (!take(raw, sizeof raw))
            return;
        std::make_unsigned_t<T> u = 0;
        for (size_t i = 0; i < sizeof(T); ++i)
            u |= static_cast<std::make_unsigned_t<T>>(raw[i]) << (8 * i);
        *v = static_cast<T>(u);
    }
    void operator()(uint8_t &v) { integer(&v); }
    void operator()(uint16_t &v) { integer(&v); }
    void operator()(uint32_t &v) { integer(&v); }
    void operator()(uint64_t &v) { integer(&v); }
    void operator()(int64_t &v) { integer(&v); }
    // Only 0 and 1 are accepted, so each truth value has exactly one encoding.
    void operator()(bool &v)
    {
        uint8_t b = 0;
        integer(&b);
        if (b > 1 && ok())
            why = "a yes-or-no field holds another value";
        v = b == 1;
    }
    void operator()(GUID &g)
    {
        integer(&g.Data1);
        integer(&g.Data2);
        integer(&g.Data3);
        take(g.Data4, 8);
    }
    // Takes over any byte, even one that names no enumerator. The range is tested later, in
    // check() for Control, the message whose fields are read this way; a new message with a choice
    // needs a test of its own.
    template <typename E> void choice(E &e)
    {
        uint8_t v = 0;
        integer(&v);
        e = static_cast<E>(v);
    }
    // Reads a length and holds it against both the limit and the bytes that remain, before the
    // caller allocates or copies. A length of 1000 with 20 bytes left is refused, so a short
    // message cannot cause a large allocation.
    bool length(size_t max, uint32_t *n, const char *what)
    {
        integer(n);
        if (!ok())
            return false;
        if (*n > max || *n > left) {
            why = std::string(what) + " is longer than allowed or than the message";
            return false;
        }
        return true;
    }
    void text(std::string &s, size_t max)
    {
        uint32_t n;
        if (!length(max, &n, "a text"))
            return;
        // Copies first and steps over the bytes afterwards; length() has already made sure that n
        // bytes are there.
        s.assign(reinterpret_cast<const char *>(p), n);
        take(nullptr, n);
        // A text with a zero byte inside would look shorter to code that reads it as a C string
        // than to code that uses its size, so it is refused.
        if (s.find('\0') != std::string::npos)
            why = "a text holds a zero byte";
    }
    void bytes(std::vector<uint8_t> &v, size_t max)
    {
        uint32_t n;
        if (!length(max, &n, "a byte string"))
            return;
        v.assign(p, p + n);
        take(nullptr, n);
    }
    void range_bytes(ReturnedRange &r)
    {
        // Without views the bytes are copied and the decoded message stands alone. With views the
        // range points into the message buffer, which must then outlive the decoded message and
        // stay unchanged.
        if (!views) {
            bytes(r.content, kMaxBuffer);
            return;
        }
        uint32_t n;
        if (!length(kMaxBuffer, &n, "a byte string"))
            return;
        r.view = Segment{p, n};
        take(nullptr, n);
    }
    template <typename T, typename F> void list(std::vector<T> &v, size_t max, F each)
    {
        uint32_t n;
        integer(&n);
        if (!ok())
            return;
        // The count is held only against the limit, not against the bytes left, since items differ
        // in size. A count that is too high for the message ends at the first item that cannot be
        // read, because the loop below tests ok().
        if (n > max) {
            why = "a list has more items than allowed";
            return;
        }
        v.clear();
        for (uint32_t i = 0; i < n && ok(); ++i) {
            // The item is added before it is read, so after a fault the list can end in a
            // half-read item. decode_as() drops the whole message in that case.
            v.emplace_back();
            each(v.back());
        }
    }
};

// ---- the fields of each message, in order (one list for both directions) ----

template <typename IO> void fields(IO &io, Hello &m)
{
    // Fields carry no tags or names, so their order here is the format itself. Both ends must use
    // the same order: a reader with a different one would take the bytes of one field for another.
    io(m.magic);
    io(m.version);
    io(m.pid);
    io.text(m.program, kMaxText);
}
template <typename IO> void fields(IO &io, Open &m)
{
    io(m.id);
    io.text(m.path, kMaxText);
    io(m.access);
    io(m.share);
}
template <typename IO> void fields(IO &io, Range &r)
{
    io(r.handle);
    io(r.length);
    io(r.flags);
    io(r.limit_offset);
    io.bytes(r.content, kMaxBuffer);
    io(r.area_offset);
}
template <typename IO> void fields(IO &io, Patch &p)
{
    io(p.buffer);
    io(p.offset);
    io(p.handle);
    io(p.access);
    io(p.kind);
}
template <typename IO> void fields(IO &io, Ioctl &m)
{
    io(m.id);
    io(m.file);
    io(m.code);
    io.bytes(m.input, kMaxBuffer);
    // The length travels apart from the bytes because the output bytes may be left out while the
    // buffer still has a size; check() ties the two together.
    io(m.output_length);
    io.bytes(m.output, kMaxBuffer);
    io.list(m.ranges, kMaxRanges, [&](Range &r) { fields(io, r); });
    io.list(m.patches, kMaxPatches, [&](Patch &p) { fields(io, p); });
}
template <typename IO> void fields(IO &io, Read &m)
{
    io(m.id);
    io(m.file);
    io(m.length);
    io(m.offset);
}
template <typename IO> void fields(IO &io, Cancel &m) { io(m.id); }
template <typename IO> void fields(IO &io, Close &m)
{
    io(m.id);
    io(m.file);
}
template <typename IO> void fields(IO &io, Interfaces &m)
{
    io(m.id);
    io(m.all_classes);
    io(m.interface_class);
    io(m.present_only);
}
template <typename IO> void fields(IO &io, Subscribe &m)
{
    io(m.id);
    io(m.interface_class);
}
template <typename IO> void fields(IO &io, KeyOpen &m)
{
    io(m.id);
    io(m.parent);
    io.text(m.subkey, kMaxText);
    io(m.access);
    io(m.create);
}
template <typename IO> void fields(IO &io, KeyQuery &m)
{
    io(m.id);
    io(m.key);
    io.text(m.name, kMaxText);
}
template <typename IO> void fields(IO &io, KeySet &m)
{
    io(m.id);
    io(m.key);
    io.text(m.name, kMaxText);
    io(m.type);
    io.bytes(m.data, kMaxBuffer);
}
template <typename IO> void fields(IO &io, KeyClose &m)
{
    io(m.id);
    io(m.key);
}
template <typename IO> void fields(IO &io, Control &m)
{
    io(m.id);
    io.choice(m.op);
    io(m.device);
    io(m.input);
    io(m.full_speed);
    io(m.lines);
    io(m.content);
    io.choice(m.signal);
    io.choice(m.locked);
    io(m.down);
    io.text(m.instance, kMaxText);
}
template <typename IO> void fields(IO &io, ShareArea &m)
{
    io(m.id);
    io(m.size);
}
template <typename IO> void fields(IO &io, OpenPins &m)
{
    io(m.id);
    io.text(m.filter, kMaxText);
}
template <typename IO> void fields(IO &io, Welcome &m)
{
    io(m.version);
    io(m.pid);
}
template <typename IO> void fields(IO &io, Refused &m) { io.text(m.reason, kMaxText); }
template <typename IO> void fields(IO &io, InterfaceEntry &e)
{
    io.text(e.path, kMaxText);
    io(e.interface_class);
    io(e.enabled);
    io.text(e.driver_key, kMaxText);
    io.text(e.description, kMaxText);
    io.text(e.hardware_id, kMaxText);
    io.text(e.friendly, kMaxText);
    io.text(e.class_text, kMaxText);
    io(e.setup_class);
}
template <typename IO> void fields(IO &io, ReturnedRange &r)
{
    io(r.handle);
    io(r.area_bytes);
    // Writes the same bytes whether the range holds a copy or a view, so the receiver cannot tell
    // which the sender used and chooses for itself.
    io.range_bytes(r);
}
template <typename IO> void fields(IO &io, PinOpen &p)
{
    io(p.pin);
    io(p.width);
    io(p.height);
    io.text(p.holder, kMaxText);
    io(p.yours);
}
template <typename IO> void fields(IO &io, Answer &m)
{
    io(m.id);
    io(m.stage);
    io(m.status);
    io(m.information);
    io(m.handle);
    io.bytes(m.output, kMaxBuffer);
    io.list(m.ranges, kMaxRanges, [&](ReturnedRange &r) { fields(io, r); });
    io.list(m.entries, kMaxEntries, [&](InterfaceEntry &e) { fields(io, e); });
    io.list(m.names, kMaxEntries, [&](std::string &s) { io.text(s, kMaxText); });
    io.list(m.holders, kMaxEntries, [&](std::string &s) { io.text(s, kMaxText); });
    io.text(m.text, kMaxMessage);
    io.list(m.pins, kMaxEntries, [&](PinOpen &p) { fields(io, p); });
}
template <typename IO> void fields(IO &io, Notice &m)
{
    io(m.event);
    io(m.interface_class);
    io.text(m.name, kMaxText);
}
template <typename IO> void fields(IO &io, EventSignal &m)
{
    io(m.handle);
    io(m.operation);
}

// ---- what a receiver relies on beyond the sizes ----

bool refuse(std::string *why, const char *text)
{
    *why = text;
    // The constant result lets a check be written as "condition || refuse(...)" or as "return
    // refuse(...)".
    return false;
}

// The fallback for messages without rules of their own. The plain functions below win over this
// template for their exact type, so a new rule needs only another overload, declared before
// decode_as().
template <typename T> bool check(const T &, std::string *) { return true; }

bool check(const Hello &m, std::string *why)
{
    // Only the magic is tested; the version is passed on to the caller as it came.
    return m.magic == kMagic || refuse(why, "the first message is not the greeting of a program of this system");
}

bool check(const Open &m, std::string *why) { return !m.path.empty() || refuse(why, "an open names no path"); }

bool check(const Ioctl &m, std::string *why)
{
    if (m.output_length > kMaxBuffer)
        return refuse(why, "the output buffer is larger than allowed");
    // Output bytes are optional, but if present they must fill the buffer. With an output_length
    // of 512, 0 or 512 bytes pass and 511 are refused.
    if (!m.output.empty() && m.output.size() != m.output_length)
        return refuse(why, "the output buffer's bytes do not match its length");
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    for (const Range &r : m.ranges) {
        if (r.length == 0 || r.length > kMaxBuffer)
            return refuse(why, "a range is empty or larger than allowed");
        // The sum is taken in 64 bits. In 32 bits, 0xFFFFF000 + 0x2000 would wrap to 0x1000 and
        // seem to end below the limit.
        if (r.handle < kFirstHandle || static_cast<uint64_t>(r.handle) + r.length > kHandleLimit)
            return refuse(why, "a range lies outside the buffer-handle area");
        if (r.flags & ~(kRangeWritable | kRangeSend | kRangeReturn | kRangeInArea))
            return refuse(why, "a range has unknown flags");
        // A range in the shared area must be marked as coming back and must not also send bytes in
        // the message. Its offset and its end must both lie within the largest area; the size of
        // the area really shared is not known here.
        if ((r.flags & kRangeInArea) && ((r.flags & kRangeSend) || !(r.flags & kRangeReturn) ||
                                         r.area_offset > kMaxArea || r.area_offset + r.length > kMaxArea))
            return refuse(why, "a range in the shared area that does not come back, or lies outside it");
        if (!(r.flags & kRangeInArea) && r.area_offset != 0)
            return refuse(why, "an area offset of a range not in the area");
        if ((r.flags & kRangeReturn) && !(r.flags & kRangeWritable))
            return refuse(why, "a read-only range cannot come back");
        // Bytes accompany a range exactly when it is sent. A range that only comes back must
        // arrive without content, so later code can go by the flag alone.
        if (r.content.size() != ((r.flags & kRangeSend) ? r.length : 0u))
            return refuse(why, "a range's bytes do not match its length");
        // The limit is a four-byte field in the output buffer, so all four bytes must fit: with an
        // output_length of 16, offset 12 passes and 13 does not. It makes sense only for a range
        // that comes back.
        if (r.limit_offset != kNoLimit &&
            (!(r.flags & kRangeReturn) || static_cast<uint64_t>(r.limit_offset) + 4 > m.output_length))
            return refuse(why, "a range's limit lies outside the output buffer");
        // Start and end, with the end excluded, so ranges that merely touch do not count as
        // overlapping.
        spans.emplace_back(r.handle, static_cast<uint64_t>(r.handle) + r.length);
    }
    // Once sorted by start, comparing neighbours is enough: if each range starts at or after the
    // end of the one before, no two can overlap. 0x1000 to 0x1100 followed by 0x1100 passes;
    // followed by 0x10FF it is refused.
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); ++i)
        if (spans[i].first < spans[i - 1].second)
            return refuse(why, "two ranges overlap");
    std::vector<std::pair<uint64_t, uint8_t>> places;
    for (const Patch &p : m.patches) {
        if (p.buffer != kInInput && p.buffer != kInOutput)
            return refuse(why, "a handle lies in an unknown buffer");
        // Input is measured by the bytes that came, output by the declared length, since the
        // output bytes may be absent.
        const size_t size = p.buffer == kInInput ? m.input.size() : m.output_length;
        if (static_cast<uint64_t>(p.offset) + 4 > size)
            return refuse(why, "a handle lies outside its buffer");
        if (p.kind != kPatchEvent && p.kind != kPatchInvalid)
            return refuse(why, "a handle is of an unknown kind");
        // The buffer number sits above the 32-bit offset, so one sorted list serves both buffers,
        // and equal offsets in different buffers stay far apart.
        places.emplace_back(static_cast<uint64_t>(p.buffer) << 32 | p.offset, p.buffer);
    }
    std::sort(places.begin(), places.end());
    // Each handle takes four bytes. Offsets 8 and 12 pass, while 8 and 10 are refused because 10
    // is below 12. The same place named twice is refused too.
    for (size_t i = 1; i < places.size(); ++i)
        if (places[i].first < places[i - 1].first + 4)
            return refuse(why, "two handles overlap");
    return true;
}

bool check(const ShareArea &m, std::string *why)
{
    return (m.size != 0 && m.size <= kMaxArea) || refuse(why, "a shared area of no size or larger than allowed");
}

bool check(const OpenPins &m, std::string *why)
{
    return !m.filter.empty() || refuse(why, "a question of open pins names no filter");
}

bool check(const Read &m, std::string *why)
{
    return m.length <= kMaxBuffer || refuse(why, "a read is larger than allowed");
}

bool check(const Control &m, std::string *why)
{
    // Relies on List being the first and Stall the last enumerator. An operation added outside
    // these two is refused until the bounds here are moved.
    if (m.op < ControlOp::List || m.op > ControlOp::Stall)
        return refuse(why, "an unknown device operation");
    if (m.input > 3 || m.content > 3 || m.signal > Setting::Off || m.locked > Setting::Off)
        return refuse(why, "a scene setting is out of range");
    // Zero is let through besides the two line counts.
    if (m.lines != 0 && m.lines != 525 && m.lines != 625)
        return refuse(why, "a line count other than 525 or 625");
    return true;
}

bool check(const Answer &m, std::string *why)
{
    return m.stage <= kDone || refuse(why, "an answer of an unknown stage");
}

bool check(const EventSignal &m, std::string *why)
{
    return (m.operation >= IO_HOST_EVENT_SET && m.operation <= IO_HOST_EVENT_RESET) ||
           refuse(why, "an unknown event operation");
}

// ---- the type byte and the variants ----

template <typename T> struct TypeOf;
// TypeOf has no general definition, so a message put into a variant without a line below fails to
// compile. The macro uses one name for both the struct and the enumerator of Type, so the two must
// be spelled alike.
#define ORV_WIRE_TYPE(T)                              \
    template <> struct TypeOf<T> {                    \
        static constexpr Type value = Type::T;        \
    }
ORV_WIRE_TYPE(Hello);
ORV_WIRE_TYPE(Open);
ORV_WIRE_TYPE(Ioctl);
ORV_WIRE_TYPE(Read);
ORV_WIRE_TYPE(Cancel);
ORV_WIRE_TYPE(Close);
ORV_WIRE_TYPE(Interfaces);
ORV_WIRE_TYPE(Subscribe);
ORV_WIRE_TYPE(Unsubscribe);
ORV_WIRE_TYPE(KeyOpen);
ORV_WIRE_TYPE(KeyQuery);
ORV_WIRE_TYPE(KeySet);
ORV_WIRE_TYPE(KeyClose);
ORV_WIRE_TYPE(Control);
ORV_WIRE_TYPE(ShareArea);
ORV_WIRE_TYPE(OpenPins);
ORV_WIRE_TYPE(Welcome);
ORV_WIRE_TYPE(Refused);
ORV_WIRE_TYPE(Answer);
ORV_WIRE_TYPE(Notice);
ORV_WIRE_TYPE(EventSignal);
#undef ORV_WIRE_TYPE

// Writes the type byte and then the fields of whichever alternative the variant holds. The result
// may still refer to the message's views, so the caller joins it or splits it into segments while
// those are alive.
template <typename Variant> Out encode_variant(const Variant &m)
{
    return std::visit(
        [](const auto &message) {
            using T = std::decay_t<decltype(message)>;
            Out out;
            out.b.push_back(static_cast<uint8_t>(TypeOf<T>::value));
            fields(out, const_cast<T &>(message));  // Out only reads
            return out;
        },
        m);
}

// The whole message in one buffer, views copied in.
std::vector<uint8_t> joined(Out out)
{
    // Without views b is already the whole message and is moved, not copied.
    if (out.external.empty())
        return std::move(out.b);
    std::vector<uint8_t> whole;
    size_t at = 0;
    // Copies b up to each view's place, then the view. With 20 bytes in b and a view of 100 bytes
    // at offset 12, the result is 12 + 100 + 8 = 120 bytes.
    for (const auto &e : out.external) {
        whole.insert(whole.end(), out.b.begin() + static_cast<ptrdiff_t>(at), out.b.begin() + static_cast<ptrdiff_t>(e.first));
        whole.insert(whole.end(), e.second.data, e.second.data + e.second.size);
        at = e.first;
    }
    whole.insert(whole.end(), out.b.begin() + static_cast<ptrdiff_t>(at), out.b.end());
    return whole;
}

// Decodes the alternative of the variant whose type byte came.
template <typename Variant, size_t I = 0>
bool decode_as(Type type, In &in, Variant *out, std::string *why)
{
    // The end of the recursion: no alternative of this variant has the type. A type that exists
    // only in the other direction's variant ends here as well.
    if constexpr (I == std::variant_size_v<Variant>) {
        *why = "a message of an unknown type";
        return false;
    } else {
        using T = std::variant_alternative_t<I, Variant>;
        if (TypeOf<T>::value != type)
            return decode_as<Variant, I + 1>(type, in, out, why);
        // Read into a local, so *out keeps its former value when anything below fails.
        T message;
        fields(in, message);
        if (!in.ok()) {
            *why = in.why;
            return false;
        }
        // A message must be used up exactly. Left-over bytes mean that the two ends disagree about
        // the fields, even if each field could be read.
        if (in.left != 0) {
            *why = "bytes follow the last field";
            return false;
        }
        // Comes last, so the checks see only messages that were read completely.
        if (!check(message, why))
            return false;
        *out = std::move(message);
        return true;
    }
}

template <typename Variant>
bool decode_variant(const uint8_t *data, size_t size, Variant *out, std::string *why, bool views = false)
{
    std::string ignored;
    // Callers may pass no place for the reason; the code further down can then write to it without
    // testing.
    if (why == nullptr)
        why = &ignored;
    if (data == nullptr || size == 0) {
        *why = "an empty message";
        return false;
    }
    // The type byte is taken off here, so In begins at the first field.
    In in{data + 1, size - 1, {}, views};
    return decode_as(static_cast<Type>(data[0]), in, out, why);
}

}  // namespace

std::vector<uint8_t> encode(const ProgramMessage &m) { return joined(encode_variant(m)); }
std::vector<uint8_t> encode(const HostMessage &m) { return joined(encode_variant(m)); }

// Gives the message as pieces for a gathered write, without copying the views. The pieces point
// into *storage and into the memory of the views, so neither may be changed or freed while the
// pieces are in use.
std::vector<Segment> encode_segments(const HostMessage &m, std::vector<uint8_t> *storage)
{
    Out out = encode_variant(m);
    *storage = std::move(out.b);
    // The pointers are taken only now, after the bytes have moved into *storage. With 20 bytes
    // there and a 100-byte view at offset 12, the pieces are 12, 100 and 8 bytes long.
    std::vector<Segment> pieces;
    size_t at = 0;
    for (const auto &e : out.external) {
        if (e.first > at)
            pieces.push_back(Segment{storage->data() + at, e.first - at});
        // An empty view adds no piece; its length of zero is already among the stored bytes.
        if (e.second.size != 0)
            pieces.push_back(e.second);
        at = e.first;
    }
    if (storage->size() > at)
        pieces.push_back(Segment{storage->data() + at, storage->size() - at});
    return pieces;
}

bool decode(const uint8_t *data, size_t size, ProgramMessage *out, std::string *why)
{
    return decode_variant(data, size, out, why);
}

bool decode(const uint8_t *data, size_t size, HostMessage *out, std::string *why, bool views)
{
    return decode_variant(data, size, out, why, views);
}

std::vector<std::vector<uint8_t>> packets(const std::vector<uint8_t> &message)
{
    std::vector<std::vector<uint8_t>> out;
    constexpr size_t room = kPacketBytes - kPacketHead;
    size_t at = 0;
    // Runs at least once, so an empty message still gives one packet, made of a head alone.
    do {
        const size_t n = std::min(room, message.size() - at);
        // The head starts as zeros and only its first byte is set afterwards; commit() refuses a
        // head whose next three bytes are not zero.
        std::vector<uint8_t> p(kPacketHead + n, 0);
        // Set on each packet but the last. A message of exactly twice the room gives two full
        // packets, the second without the flag, and no empty one after them.
        p[0] = at + n < message.size() ? kPacketMore : 0;
        if (n != 0)
            std::memcpy(p.data() + kPacketHead, message.data() + at, n);
        out.push_back(std::move(p));
        at += n;
    } while (at < message.size());
    return out;
}

// Returns where the next payload goes, with space for the largest one. The caller writes the
// payload there and then calls commit(). The pointer holds only until the next call, which may
// move the buffer.
uint8_t *Reassembler::room()
{
    // A complete message stays readable until this point. The next one overwrites it from the
    // start, so the caller must be done with it, and with any views into it, before asking for
    // room again.
    if (complete_) {
        size_ = 0;
        complete_ = false;
    }
    constexpr size_t payload = kPacketBytes - kPacketHead;
    if (capacity_ - size_ < payload) {
        // grows by doubling, and is kept for the next messages
        const size_t capacity = std::max(capacity_ * 2, size_ + payload);
        std::unique_ptr<uint8_t[]> bigger(new uint8_t[capacity]);
        if (size_ != 0)
            std::memcpy(bigger.get(), buffer_.get(), size_);
        buffer_ = std::move(bigger);
        capacity_ = capacity;
    }
    return buffer_.get() + size_;
}

// Accepts the payload already written at room(). The size counts the head too, although the head
// is passed separately and never enters the buffer. room() must come before every commit(), since
// it is what starts a new message after a complete one.
Reassembler::Result Reassembler::commit(const uint8_t head[kPacketHead], size_t size)
{
    if (size < kPacketHead || size > kPacketBytes) {
        why_ = "a packet of a size no sender makes";
        return Error;
    }
    if ((head[0] & ~kPacketMore) != 0 || head[1] != 0 || head[2] != 0 || head[3] != 0) {
        why_ = "a packet head with unknown bits";
        return Error;
    }
    // Tested before size_ changes, so a refused packet is not counted and the message collected so
    // far keeps its length.
    if (size_ + (size - kPacketHead) > kMaxMessage) {
        why_ = "a message larger than allowed";
        return Error;
    }
    size_ += size - kPacketHead;
    if (head[0] & kPacketMore)
        return More;
    complete_ = true;
    return Complete;
}

Reassembler::Result Reassembler::feed(const uint8_t *packet, size_t size)
{
    // The size must be tested before the copy below, because room() promises space for one
    // packet's payload and no more. commit() repeats the test for callers that fill the buffer
    // themselves.
    if (packet == nullptr || size < kPacketHead || size > kPacketBytes) {
        why_ = "a packet of a size no sender makes";
        return Error;
    }
    uint8_t *at = room();
    if (size > kPacketHead)
        std::memcpy(at, packet + kPacketHead, size - kPacketHead);
    // The packet begins with its head, so it can be passed as the head directly. If commit()
    // refuses it, the copied payload stays uncounted and the next one is written over it.
    return commit(packet, size);
}

}  // namespace orvwire
