// What a program and the device host say to each other over the host's
// socket (C++; the client side of platform/kernel, the host, its control tool
// and their tests share it).
//
// The socket is a SOCK_SEQPACKET socket in the user's runtime folder, so the
// kernel keeps message boundaries. A message may be larger than one packet:
// it travels as packets of at most kPacketBytes, each with a 4-byte head whose
// first byte says whether more packets of the same message follow. One side
// sends one message at a time, so the packets of two messages never mix.
//
// A message is a type byte and its fields, little-endian: integers of fixed
// size, GUIDs as 16 bytes, texts and byte strings as a 32-bit length and the
// bytes. decode() checks everything the receiver relies on (sizes, counts,
// ranges, offsets, texts) and refuses the message with the reason otherwise;
// a program that sends a refused message is dropped.
//
// Conversation: the program sends Hello, the host answers Welcome or Refused
// (another user, another protocol version) and closes after a refusal. Then
// the program sends requests, each with an id of its choice; the host answers
// each with Answer messages of that id: first Pending when the request waits
// in a driver, then Done; or Done at once. Done of the requests of one file
// come in the order the drivers completed them. Notice (device-interface
// arrival and removal) and EventSignal (a driver set, pulsed or reset an event
// the program gave it) come in between, in the order they happened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "kernel/ntdef.h"

namespace orvwire {

constexpr uint32_t kMagic = 0x4856524F;  // "ORVH" on the wire: the first field of Hello
constexpr uint16_t kVersion = 4;

constexpr size_t kPacketBytes = 64 * 1024;  // one packet, head included
constexpr size_t kPacketHead = 4;
constexpr uint8_t kPacketMore = 0x01;
constexpr size_t kMaxMessage = 40u << 20;  // a whole message
constexpr size_t kMaxBuffer = 16u << 20;   // one buffer of a request, or one range
constexpr size_t kMaxRanges = 8;           // ranges of caller memory one request ships
constexpr size_t kMaxPatches = 8;          // handles one request carries
constexpr size_t kMaxText = 4096;          // paths, names, messages
constexpr size_t kMaxEntries = 4096;       // interfaces in one answer

// The area buffer handles live in (kernel/address32.h): [kFirstHandle, kHandleLimit).
constexpr uint32_t kFirstHandle = 0x10000000u;
constexpr uint32_t kHandleLimit = 0xF0000000u;

enum class Type : uint8_t {
    // program to host
    Hello = 1,
    Open,         // a file on a device interface
    Ioctl,        // device I/O control on a file
    Read,         // a read on a file
    Cancel,       // one pending request
    Close,        // a file
    Interfaces,   // the device interfaces now (setup API snapshot)
    Subscribe,    // arrival and removal notices of an interface class
    Unsubscribe,
    KeyOpen,      // registry
    KeyQuery,
    KeySet,
    KeyClose,
    Control,      // the simulated devices (the control tool)
    ShareArea,    // a shared memory area for the program (its descriptor comes with the answer)
    OpenPins,     // the pins programs hold open on a filter, and their sizes
    // host to program
    Welcome = 64,
    Refused,
    Answer,
    Notice,
    EventSignal,
};

// ---- program to host ----

struct Hello {
    uint32_t magic = kMagic;
    uint16_t version = kVersion;
    uint32_t pid = 0;
    std::string program;
};

struct Open {
    uint64_t id = 0;
    std::string path;
    uint32_t access = 0;
    uint32_t share = 0;
};

// A range of the program's memory that a buffer handle in the request names:
// the host maps `length` bytes at `handle` for the request alone.
constexpr uint8_t kRangeWritable = 0x01;  // the program mapped it writable
constexpr uint8_t kRangeSend = 0x02;      // its bytes travel with the request
constexpr uint8_t kRangeReturn = 0x04;    // its bytes travel back with Done (writable only)
constexpr uint8_t kRangeInArea = 0x08;    // kRangeReturn: the bytes come back in the program's shared area
constexpr uint32_t kNoLimit = 0xFFFFFFFFu;
struct Range {
    uint32_t handle = 0;
    uint32_t length = 0;
    uint8_t flags = 0;
    // kRangeReturn: offset in the output buffer of a ULONG that caps the
    // bytes sent back (a stream header's DataUsed), or kNoLimit.
    uint32_t limit_offset = kNoLimit;
    std::vector<uint8_t> content;  // kRangeSend: `length` bytes
    uint64_t area_offset = 0;      // kRangeInArea: where in the shared area the driver writes
};

// A handle of the program inside a request buffer (an event handle): the host
// puts a handle of its own there that stands for the program's object.
constexpr uint8_t kInInput = 0;
constexpr uint8_t kInOutput = 1;
constexpr uint8_t kPatchEvent = 0;    // an event of the program, with the access its handle grants
constexpr uint8_t kPatchInvalid = 1;  // not a handle of an event: the driver finds no object
struct Patch {
    uint8_t buffer = kInInput;
    uint32_t offset = 0;
    uint32_t handle = 0;  // the program's handle value
    uint32_t access = 0;
    uint8_t kind = kPatchEvent;
};

struct Ioctl {
    uint64_t id = 0;
    uint32_t file = 0;
    uint32_t code = 0;
    std::vector<uint8_t> input;
    uint32_t output_length = 0;
    // The output buffer's bytes when the driver may read them (methods other
    // than buffered): empty or output_length bytes.
    std::vector<uint8_t> output;
    std::vector<Range> ranges;
    std::vector<Patch> patches;
};

struct Read {
    uint64_t id = 0;
    uint32_t file = 0;
    uint32_t length = 0;
    int64_t offset = 0;
};

struct Cancel {
    uint64_t id = 0;  // of the request to cancel
};

struct Close {
    uint64_t id = 0;
    uint32_t file = 0;
};

struct Interfaces {
    uint64_t id = 0;
    bool all_classes = false;
    GUID interface_class{};
    bool present_only = true;
};

struct Subscribe {
    uint64_t id = 0;
    GUID interface_class{};
};

struct Unsubscribe : Subscribe {};

// Keys: `parent` is a predefined key (HKEY_LOCAL_MACHINE, ... as 32 bits) or a
// key the host gave this program.
struct KeyOpen {
    uint64_t id = 0;
    uint32_t parent = 0;
    std::string subkey;
    uint32_t access = 0;
    bool create = false;
};

struct KeyQuery {
    uint64_t id = 0;
    uint32_t key = 0;
    std::string name;
};

struct KeySet {
    uint64_t id = 0;
    uint32_t key = 0;
    std::string name;
    uint32_t type = 0;
    std::vector<uint8_t> data;
};

struct KeyClose {
    uint64_t id = 0;
    uint32_t key = 0;
};

// Operations on the simulated devices. Yield asks the host to give up the
// device `instance` (its instance id) when no program uses it through the
// host, for a program that runs the drivers itself (hostlink.h's DeviceClaim).
// Stall: the device stops answering its control requests until it is
// unplugged (a hung device; a host started for tests only does it).
enum class ControlOp : uint8_t { List = 1, Plug, Unplug, Button, Scene, Yield, Stall };
enum class Setting : uint8_t { Keep = 0, On, Off };
struct Control {
    uint64_t id = 0;
    ControlOp op = ControlOp::List;
    uint32_t device = 0;  // its number (Unplug, Button, Scene, Stall)
    uint32_t input = 0;   // camera input 0-3 (Scene)
    bool full_speed = false;  // Plug
    uint16_t lines = 0;       // Plug, Scene: 525 or 625 (0: keep, or the default)
    uint8_t content = 0;      // Scene: 0 keep, 1 picture, 2 identification pattern, 3 black
    Setting signal = Setting::Keep;  // Scene
    Setting locked = Setting::Keep;  // Scene
    bool down = false;               // Button
    std::string instance;            // Yield
};

// The program's shared memory area for frames, asked of the host: a sealed
// memfd of `size` bytes (it can neither shrink nor grow) that the host makes
// and maps, its descriptor travelling with the answer. Ranges with
// kRangeInArea name slots in it; the program hands out the slots, so the
// host never writes one the program still reads.
constexpr uint64_t kMaxArea = 256u << 20;
struct ShareArea {
    uint64_t id = 0;
    uint64_t size = 0;
};

// The pins that programs hold open on the filter at `filter` (its path as
// programs open it, in any case), as the host keeps them: each with the
// picture size of its data format now and the program that holds it, all
// read in one step.
struct OpenPins {
    uint64_t id = 0;
    std::string filter;
};

using ProgramMessage = std::variant<Hello, Open, Ioctl, Read, Cancel, Close, Interfaces, Subscribe, Unsubscribe,
                                    KeyOpen, KeyQuery, KeySet, KeyClose, Control, ShareArea, OpenPins>;

// ---- host to program ----

struct Welcome {
    uint16_t version = kVersion;
    uint32_t pid = 0;
};

struct Refused {
    std::string reason;
};

// One device interface as the setup API reports it.
struct InterfaceEntry {
    std::string path;
    GUID interface_class{};
    bool enabled = false;
    std::string driver_key, description, hardware_id, friendly, class_text;
    GUID setup_class{};
};

// Bytes that live elsewhere: a frame in the host's buffer when it is sent,
// in the received message when it arrives.
struct Segment {
    const uint8_t *data = nullptr;
    size_t size = 0;
};

struct ReturnedRange {
    uint32_t handle = 0;
    uint32_t area_bytes = 0;  // kRangeInArea: the bytes the driver left in the area slot
    std::vector<uint8_t> content;
    // When set, the bytes are these instead of `content`: encode_segments
    // sends them without copying, and decode with `views` leaves them in the
    // received message (valid as long as it is).
    Segment view;
    const uint8_t *bytes() const { return view.data != nullptr ? view.data : content.data(); }
    size_t size() const { return view.data != nullptr ? view.size : content.size(); }
};

// One pin a program holds open (OpenPins).
struct PinOpen {
    uint32_t pin = 0;                  // its number on the filter
    uint32_t width = 0, height = 0;    // of its video data format (0: it has none)
    std::string holder;                // "<program> (process <pid>)"
    bool yours = false;                // the asking program holds it
};

constexpr uint8_t kPending = 0;
constexpr uint8_t kDone = 1;
struct Answer {
    uint64_t id = 0;
    uint8_t stage = kDone;
    uint32_t status = 0;        // NTSTATUS
    uint64_t information = 0;   // transferred bytes
    uint32_t handle = 0;        // Open: the file; KeyOpen: the key; KeyQuery: the value's type
    std::vector<uint8_t> output;  // the output buffer's bytes that come back; KeyQuery: the data
    std::vector<ReturnedRange> ranges;
    std::vector<InterfaceEntry> entries;  // Interfaces
    std::vector<std::string> names;       // Subscribe: the interfaces of the class present now;
                                          // Control List: the devices the host waits for, and why
    std::vector<std::string> holders;     // Control List: who holds each of those devices
                                          // ("<program> (process <pid>)"), in the same order
    std::string text;                     // Control
    std::vector<PinOpen> pins;            // OpenPins
};

struct Notice {
    uint32_t event = 0;  // DBT_DEVICEARRIVAL or DBT_DEVICEREMOVECOMPLETE
    GUID interface_class{};
    std::string name;
};

struct EventSignal {
    uint32_t handle = 0;     // the program's event handle
    uint8_t operation = 0;   // IO_HOST_EVENT_SET, _PULSE, _RESET
};

using HostMessage = std::variant<Welcome, Refused, Answer, Notice, EventSignal>;

// ---- encoding ----

std::vector<uint8_t> encode(const ProgramMessage &m);
std::vector<uint8_t> encode(const HostMessage &m);
// The same message as pieces, without copying the bytes of returned ranges
// that are views: pieces of `storage` (which the caller keeps) and the views.
std::vector<Segment> encode_segments(const HostMessage &m, std::vector<uint8_t> *storage);
// false and the reason when the bytes are not one well-formed message. With
// `views`, the bytes of returned ranges are left in `data` (ReturnedRange::view).
bool decode(const uint8_t *data, size_t size, ProgramMessage *out, std::string *why);
bool decode(const uint8_t *data, size_t size, HostMessage *out, std::string *why, bool views = false);

// The packets of a message, heads included.
std::vector<std::vector<uint8_t>> packets(const std::vector<uint8_t> &message);

// Joins packets into messages.
class Reassembler {
public:
    enum Result { More, Complete, Error };
    // One packet as received. Complete: data() and size() hold the whole
    // message until the next packet. Error: a malformed packet or a message
    // over kMaxMessage (why() says which); the stream cannot go on.
    Result feed(const uint8_t *packet, size_t size);
    // The same without a copy: a packet's payload is received straight into
    // room() (kPacketBytes - kPacketHead bytes at the end of the message so
    // far), its head into `head`, then commit() takes the bytes received.
    uint8_t *room();
    Result commit(const uint8_t head[kPacketHead], size_t size);
    const uint8_t *data() const { return buffer_.get(); }
    size_t size() const { return size_; }
    const std::string &why() const { return why_; }

private:
    std::unique_ptr<uint8_t[]> buffer_;
    size_t size_ = 0, capacity_ = 0;
    bool complete_ = false;
    std::string why_;
};

// ---- which fields of a request carry caller memory or handles ----
//
// One rule per field: the request (and for property requests, the property
// set its KSPROPERTY names), the buffer and offset of the 32-bit field, and
// what it carries. The program side ships what the rules name; the host
// needs no knowledge of the requests.

constexpr uint32_t kToMappingEnd = 0xFFFFFFFFu;
struct FieldRule {
    uint32_t code;
    const GUID *property_set;  // IOCTL_KS_PROPERTY: the set of the request's KSPROPERTY; else NULL
    uint8_t buffer;            // kInInput or kInOutput
    uint32_t min_size;         // the buffer must hold this many bytes, else the rule does not apply
    uint32_t offset;           // of the 32-bit field
    enum Kind : uint8_t { BufferHandle, EventHandle } kind;
    // BufferHandle: the bytes the range spans: the ULONG at length_offset of
    // the same buffer, or kToMappingEnd (to the end of the program's mapping);
    // at most length_cap.
    uint32_t length_offset;
    uint32_t length_cap;
    uint8_t flow;           // kRangeSend and/or kRangeReturn
    uint32_t limit_offset;  // see Range::limit_offset
};

// The rules that apply to a request with these buffers.
std::vector<const FieldRule *> rules_for(uint32_t code, const void *input, size_t input_size, size_t output_size);
// Every rule (for the tests that check them against the records).
const std::vector<FieldRule> &all_rules();

}  // namespace orvwire
