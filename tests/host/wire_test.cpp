// What programs and the device host say to each other: every message survives
// the trip, malformed ones are refused with a reason, large ones travel in
// packets, and the rules name the fields that carry caller memory. The
// runtime folder and the peer check. The server's shared area under a
// file-size limit.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <variant>

#include "kernel/hostlink.h"
#include "kernel/hostwire.h"
#include "kernel/user.h"
#include "ks/ks.h"
#include "orvmini/custom_control.h"
#include "orvsti.h"
#include "server.h"

namespace {

using namespace orvwire;

// Stands in for any interface class in the samples below; no test depends on which class it is,
// only on its bytes coming back unchanged.
const GUID kClass = {0x65E8773D, 0x8F56, 0x11D0, {0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

// A request that decode accepts, filled so tightly that one small change breaks one rule. The
// refusal test spoils copies of it, so it must stay valid; the round trip test proves that it is.
Ioctl sample_ioctl()
{
    Ioctl m;
    m.id = 7;
    m.file = 3;
    m.code = IOCTL_KS_READ_STREAM;
    m.input = {1, 2, 3, 4};
    m.output_length = 64;
    // As many bytes as output_length says; an output of another size, such as 10, is refused.
    m.output.assign(64, 0x11);
    Range r;
    r.handle = kFirstHandle;
    r.length = 4;
    // The flags depend on each other: content may be present only with the send flag, and a range
    // can come back only if it is writable.
    r.flags = kRangeWritable | kRangeSend | kRangeReturn;
    r.limit_offset = 8;
    r.content = {9, 8, 7, 6};
    m.ranges.push_back(r);
    // The handle field fills the four input bytes exactly, so moving it to offset 1 already puts
    // its end outside the buffer.
    m.patches.push_back(Patch{kInInput, 0, 0x104, 0x2, kPatchEvent});
    return m;
}

// Feeds the round trip test. A message type added to the variant is covered there only once a
// sample of it stands in this list.
std::vector<ProgramMessage> program_samples()
{
    Control c;
    c.id = 12;
    c.op = ControlOp::Scene;
    c.device = 2;
    c.input = 3;
    c.lines = 525;
    c.content = 2;
    c.signal = Setting::Off;
    c.locked = Setting::On;
    // A second Control, because its operations use different fields: this one names its target by
    // an instance string, where the scene change uses a device number.
    Control yield;
    yield.id = 13;
    yield.op = ControlOp::Yield;
    yield.instance = "USB\\VID_F0A5&PID_7700\\1";
    return {Hello{kMagic, kVersion, 42, "viewer"},
            Open{1, "\\\\?\\usb#vid_f0a5&pid_7700#1#{x}\\global", 0xC0000000u, 3},
            sample_ioctl(),
            Read{2, 3, 4096, 1 << 20},
            Cancel{7},
            Close{3, 3},
            Interfaces{4, false, kClass, true},
            Subscribe{5, kClass},
            Unsubscribe{6, kClass},
            KeyOpen{8, 0x80000002u, "System\\CurrentControlSet", 0x20019, true},
            KeyQuery{9, 1, "Video Standard"},
            KeySet{10, 1, "Video Standard", 4, {2, 0, 0, 0}},
            KeyClose{11, 1},
            c,
            yield,
            OpenPins{14, "\\\\?\\usb#vid_f0a5&pid_7700#1#{x}\\global"}};
}

// Builds a range that owns its bytes in content. A range whose bytes stay in the caller's memory
// sets view instead, as the packet test does.
ReturnedRange returned(uint32_t handle, std::vector<uint8_t> bytes)
{
    ReturnedRange r;
    r.handle = handle;
    r.content = std::move(bytes);
    return r;
}

// The Answer has many of its lists filled at once, so a list read out of order or skipped shifts
// what follows and the bytes no longer match.
std::vector<HostMessage> host_samples()
{
    Answer a;
    a.id = 99;
    a.stage = kDone;
    a.status = 0xC0000120u;
    a.information = 829440;
    a.handle = 5;
    a.output = {1, 2};
    a.ranges.push_back(returned(kFirstHandle, {3, 4, 5}));
    a.entries.push_back(InterfaceEntry{"\\\\?\\usb#1", kClass, true, "{6BDD1FC6}\\0000", "desc", "USB\\VID", "", "{6BDD}", kClass});
    a.names = {"a", "b"};
    a.holders = {"orvcap (process 7)"};
    a.text = "plugged in device 2";
    a.pins.push_back(PinOpen{1, 720, 576, "gst-launch-1.0 (process 8)", false});
    return {Welcome{kVersion, 1234}, Refused{"no"}, a, Notice{0x8000, kClass, "\\\\?\\usb#1"}, EventSignal{0x104, 2}};
}

// Messages are compared by encoding the decoded copy again, so the structs need no equality
// operators. For program messages each proper prefix is tried as well, from zero bytes to one byte
// short, since a cut message must not pass as a complete one.
TEST(Wire, EveryMessageSurvivesTheTrip)
{
    for (const ProgramMessage &m : program_samples()) {
        const std::vector<uint8_t> bytes = encode(m);
        ProgramMessage back;
        std::string why;
        ASSERT_TRUE(decode(bytes.data(), bytes.size(), &back, &why)) << why << " (type " << int(bytes[0]) << ")";
        EXPECT_EQ(back.index(), m.index());
        EXPECT_EQ(encode(back), bytes);
        // every shorter message is refused
        for (size_t n = 0; n < bytes.size(); ++n)
            EXPECT_FALSE(decode(bytes.data(), n, &back, &why)) << "type " << int(bytes[0]) << " cut at " << n;
    }
    for (const HostMessage &m : host_samples()) {
        const std::vector<uint8_t> bytes = encode(m);
        HostMessage back;
        std::string why;
        ASSERT_TRUE(decode(bytes.data(), bytes.size(), &back, &why)) << why;
        EXPECT_EQ(encode(back), bytes);
    }
}

// One way to break a valid request: the name is printed when decode lets it through, and spoil
// edits the request in place.
struct Refusal {
    const char *name;
    std::function<void(Ioctl &)> spoil;
};

// Encoding does not check what it is given, which is what lets the test put broken requests into
// bytes. Decoding has to refuse them and must also fill in the reason.
TEST(Wire, MalformedRequestsAreRefusedWithAReason)
{
    // Where one change would break a second rule too, the case adjusts more fields, so that only
    // the named rule is left to object: the empty range also drops its content and send flag.
    // Numbers sit at the edges. A limit at 61 starts inside 64 bytes but does not fit. A copy
    // moved by 3 shares one byte with a four-byte range. 0xFFFFFFFE plus 4 becomes 2 in 32 bits,
    // which a plain end check would accept. Handles at 0 and 2 collide, and the input grows to 8
    // so that both fit.
    const Refusal cases[] = {
        {"output bytes of another length", [](Ioctl &m) { m.output.resize(10); }},
        {"an output buffer over the limit", [](Ioctl &m) { m.output.clear(); m.output_length = kMaxBuffer + 1; }},
        {"an empty range", [](Ioctl &m) { m.ranges[0].length = 0; m.ranges[0].flags = kRangeWritable; m.ranges[0].content.clear(); }},
        {"a range below the handle area", [](Ioctl &m) { m.ranges[0].handle = 0x1000; }},
        {"a range past the handle area", [](Ioctl &m) { m.ranges[0].handle = kHandleLimit - 2; }},
        {"a range that wraps", [](Ioctl &m) { m.ranges[0].handle = 0xFFFFFFFE; }},
        {"unknown range flags", [](Ioctl &m) { m.ranges[0].flags |= 0x80; }},
        {"a read-only range that comes back", [](Ioctl &m) { m.ranges[0].flags = kRangeSend | kRangeReturn; }},
        {"bytes of another length", [](Ioctl &m) { m.ranges[0].content.pop_back(); }},
        {"bytes without the send flag", [](Ioctl &m) { m.ranges[0].flags = kRangeWritable | kRangeReturn; }},
        {"a limit outside the output", [](Ioctl &m) { m.ranges[0].limit_offset = 61; }},
        {"overlapping ranges", [](Ioctl &m) { Range r = m.ranges[0]; r.handle += 3; m.ranges.push_back(r); }},
        {"a handle outside its buffer", [](Ioctl &m) { m.patches[0].offset = 1; }},
        {"a handle in an unknown buffer", [](Ioctl &m) { m.patches[0].buffer = 2; }},
        {"a handle of an unknown kind", [](Ioctl &m) { m.patches[0].kind = 5; }},
        {"overlapping handles", [](Ioctl &m) { m.input.resize(8); m.patches.push_back(Patch{kInInput, 2, 0x108, 2, kPatchEvent}); }},
        {"too many ranges", [](Ioctl &m) {
             // Starts at 1 and runs through kMaxRanges, which together with the sample's own range
             // makes exactly one too many.
             for (uint32_t i = 1; i <= kMaxRanges; ++i) {
                 Range r;
                 // Steps of 0x10000 keep these one-byte ranges apart from each other and from the
                 // first, so overlap cannot be the cause of the refusal.
                 r.handle = kFirstHandle + i * 0x10000;
                 r.length = 1;
                 // Without the send flag the range needs no content.
                 r.flags = kRangeWritable;
                 m.ranges.push_back(r);
             }
         }},
    };
    for (const Refusal &c : cases) {
        // A fresh copy for each case, so that faults do not add up.
        Ioctl m = sample_ioctl();
        c.spoil(m);
        const std::vector<uint8_t> bytes = encode(ProgramMessage(m));
        ProgramMessage back;
        std::string why;
        EXPECT_FALSE(decode(bytes.data(), bytes.size(), &back, &why)) << c.name;
        EXPECT_FALSE(why.empty()) << c.name;
    }
    // other messages
    std::string why;
    ProgramMessage back;
    // Takes the variant by value, so each message struct below converts to it at the call.
    auto refused = [&](ProgramMessage m) {
        const std::vector<uint8_t> bytes = encode(m);
        return !decode(bytes.data(), bytes.size(), &back, &why);
    };
    EXPECT_TRUE(refused(Hello{0x12345678, kVersion, 1, "x"}));
    EXPECT_TRUE(refused(Open{1, "", 0, 0}));
    // The explicit length keeps the zero byte inside the string; built from the literal alone it
    // would end after the first letter.
    EXPECT_TRUE(refused(Open{1, std::string("a\0b", 3), 0, 0}));
    EXPECT_TRUE(refused(Read{1, 1, static_cast<uint32_t>(kMaxBuffer) + 1, 0}));
    EXPECT_TRUE(refused(OpenPins{1, ""}));
    Control c;
    c.op = static_cast<ControlOp>(9);
    EXPECT_TRUE(refused(c));
    // Back to a valid operation, so that the line count is the field at fault in the next check.
    c.op = ControlOp::Scene;
    c.lines = 600;
    EXPECT_TRUE(refused(c));
    // a length that runs past the message, trailing bytes, an unknown type
    std::vector<uint8_t> bytes = encode(ProgramMessage(Open{1, "path", 0, 0}));
    // The index follows the layout encode gives an Open, so a change to that layout has to move
    // it.
    bytes[9] = 0xFF;
    EXPECT_FALSE(decode(bytes.data(), bytes.size(), &back, &why));
    bytes = encode(ProgramMessage(Cancel{1}));
    // The Cancel is complete before this byte; decode must use up the whole message, not just find
    // a valid start.
    bytes.push_back(0);
    EXPECT_FALSE(decode(bytes.data(), bytes.size(), &back, &why));
    const uint8_t unknown[] = {200, 0, 0};
    EXPECT_FALSE(decode(unknown, sizeof unknown, &back, &why));
    EXPECT_FALSE(decode(nullptr, 0, &back, &why));
}

TEST(Wire, LargeMessagesTravelInPackets)
{
    // What one packet can carry of the message once its head is taken off.
    constexpr size_t room = kPacketBytes - kPacketHead;
    // The sizes lie around the packet edge: room still fits in one packet, room + 1 needs two, and
    // 3 * room + 5 needs four.
    for (size_t size : {size_t(0), size_t(1), room - 1, room, room + 1, 3 * room + 5}) {
        std::vector<uint8_t> message(size);
        for (size_t i = 0; i < size; ++i)
            message[i] = static_cast<uint8_t>(i * 7);
        const auto parts = packets(message);
        // Rounding up would give 0 packets for an empty message, but it still travels as one,
        // hence the separate case for anything up to room.
        EXPECT_EQ(parts.size(), size <= room ? 1u : (size + room - 1) / room) << size;
        Reassembler r;
        for (size_t i = 0; i < parts.size(); ++i) {
            EXPECT_LE(parts[i].size(), kPacketBytes);
            EXPECT_EQ(r.feed(parts[i].data(), parts[i].size()),
                      i + 1 < parts.size() ? Reassembler::More : Reassembler::Complete);
        }
        EXPECT_EQ(std::vector<uint8_t>(r.data(), r.data() + r.size()), message) << size;
    }
    Reassembler r;
    const uint8_t short_packet[] = {0, 0, 0};
    EXPECT_EQ(r.feed(short_packet, sizeof short_packet), Reassembler::Error);
    // The first byte holds the flags, where kPacketMore goes; a bit that feed does not know is an
    // error, not something to skip.
    const uint8_t unknown_bits[] = {0x02, 0, 0, 0, 1};
    EXPECT_EQ(r.feed(unknown_bits, sizeof unknown_bits), Reassembler::Error);
    // a message that grows past the limit is refused before it is kept
    std::vector<uint8_t> more(kPacketBytes, 0);
    // Each packet announces another, so the message never completes and only the size limit can
    // end it.
    more[0] = kPacketMore;
    Reassembler big;
    Reassembler::Result last = Reassembler::More;
    // sent counts the message bytes fed before this packet. The last possible turn takes the total
    // past kMaxMessage, so a reassembler without the limit would leave the loop with More and fail
    // the check below.
    for (size_t sent = 0; sent <= kMaxMessage && last == Reassembler::More; sent += room)
        last = big.feed(more.data(), more.size());
    EXPECT_EQ(last, Reassembler::Error);
    EXPECT_FALSE(big.why().empty());

    // over a socket pair, as the host and a program see it: the frame sent
    // from where it lies, and read where it arrived
    int pair[2];
    // This socket type keeps packet boundaries, so each receive yields one packet with its own
    // head.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
    std::vector<uint8_t> frame(829440 + 100);
    // Mixing in the higher bits makes neighbouring blocks of 256 bytes differ: index 0 gives 0 and
    // index 256 gives 1, so a misplaced block shows.
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(i ^ (i >> 8));
    Answer a;
    a.id = 5;
    a.output = {7, 7};
    a.ranges.push_back(returned(kFirstHandle, {1, 2, 3}));
    ReturnedRange framed;
    framed.handle = kFirstHandle + 0x100000;
    // The view only points at the frame, which must stay alive and unchanged until the sender is
    // done.
    framed.view = Segment{frame.data(), frame.size()};
    a.ranges.push_back(framed);
    const std::vector<uint8_t> whole = encode(HostMessage(a));
    std::vector<uint8_t> storage;
    // The message passed here is a temporary, so the pieces may point only into storage and at the
    // frame. Both have to outlive the sending.
    const std::vector<Segment> pieces = encode_segments(HostMessage(a), &storage);
    EXPECT_LT(storage.size(), 100u);  // the frame is not copied
    // Sent from a second thread because a message this large can fill the socket's buffer, and the
    // send would then wait for a reader that is not yet running.
    std::thread sender([&] { EXPECT_TRUE(send_segments(pair[0], pieces)); });
    Reassembler in;
    std::string why;
    ASSERT_EQ(receive_message(pair[1], in, &why), Received::Message) << why;
    sender.join();
    EXPECT_EQ(std::vector<uint8_t>(in.data(), in.data() + in.size()), whole);
    HostMessage back;
    // With the last argument true, large ranges are left as views into the receive buffer. The
    // checks below rely on it, and in must not be reused while got is still read.
    ASSERT_TRUE(decode(in.data(), in.size(), &back, &why, true)) << why;
    const Answer &got = std::get<Answer>(back);
    ASSERT_EQ(got.ranges.size(), 2u);
    EXPECT_EQ(std::vector<uint8_t>(got.ranges[0].bytes(), got.ranges[0].bytes() + got.ranges[0].size()),
              (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_TRUE(got.ranges[1].content.empty());
    ASSERT_EQ(got.ranges[1].size(), frame.size());
    EXPECT_EQ(std::memcmp(got.ranges[1].bytes(), frame.data(), frame.size()), 0);
    // The frame's bytes lie inside the receive buffer itself, which proves that decoding made no
    // copy.
    EXPECT_TRUE(got.ranges[1].bytes() >= in.data() && got.ranges[1].bytes() < in.data() + in.size());
    close(pair[0]);
    // The other end closing between messages is reported as Closed. This call reuses in, so the
    // views in got are finished with by now.
    EXPECT_EQ(receive_message(pair[1], in, &why), Received::Closed);
    close(pair[1]);
}

TEST(Wire, RulesNameTheFieldsThatCarryCallerMemory)
{
    KSSTREAM_HEADER32 header{};
    // The input may be null here, since the control code and the output length alone select this
    // rule.
    auto read = rules_for(IOCTL_KS_READ_STREAM, nullptr, 0, sizeof header);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0]->offset, offsetof(KSSTREAM_HEADER32, Data));
    EXPECT_EQ(read[0]->flow, kRangeReturn);
    EXPECT_EQ(read[0]->limit_offset, offsetof(KSSTREAM_HEADER32, DataUsed));
    // One byte short of a full header gives no rules at all, so a rule never points at a field
    // beyond the buffer.
    EXPECT_TRUE(rules_for(IOCTL_KS_READ_STREAM, nullptr, 0, sizeof header - 1).empty());

    CustomControlBlock block{};
    // The rules for a property request depend on the set named at the start of the input, so this
    // has to be filled in first.
    block.Property.Set = PROPSETID_VIDCAP_CUSTOMCONTROL;
    auto custom = rules_for(IOCTL_KS_PROPERTY, &block, sizeof block, sizeof block);
    std::vector<uint32_t> offsets;
    for (auto *r : custom)
        offsets.push_back(r->offset);
    // Written as plain numbers, so a change in the block's layout fails here; the order of the
    // rules counts too.
    EXPECT_EQ(offsets, (std::vector<uint32_t>{52, 64, 152}));
    // another property set, or a short block: nothing
    KSPROPERTY other{};
    other.Set = KSPROPSETID_Pin;
    EXPECT_TRUE(rules_for(IOCTL_KS_PROPERTY, &other, sizeof other, 4).empty());
    EXPECT_TRUE(rules_for(IOCTL_KS_PROPERTY, &block, sizeof block - 1, sizeof block).empty());

    auto events = rules_for(IOCTL_STILL_SET_SERVICE_EVENTS, nullptr, sizeof(STILL_EVENT_HANDLES), 0);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]->kind, FieldRule::EventHandle);
    EXPECT_EQ(events[1]->offset, 4u);
    EXPECT_TRUE(rules_for(IOCTL_STILL_GET_FORMAT, nullptr, 0, 40).empty());
}

// ---- folders and peers ----

class Folder : public ::testing::Test {
protected:
    // Points the runtime folder at a new directory for each test, so the tests neither touch nor
    // depend on the user's real one.
    void SetUp() override
    {
        // An array and not a pointer to a literal, because mkdtemp writes the final name into it.
        char path[] = "/tmp/orv_wire_XXXXXX";
        ASSERT_NE(mkdtemp(path), nullptr);
        root = path;
        const char *old = std::getenv("XDG_RUNTIME_DIR");
        // Copied before setenv below, which may invalidate the pointer that getenv returned.
        saved = old != nullptr ? old : "";
        // Tells an unset variable from one set to nothing, so that TearDown can restore either
        // state.
        had = old != nullptr;
        setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
    }
    void TearDown() override
    {
        if (had)
            setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        std::system(("rm -rf " + root).c_str());
    }
    std::string root, saved;
    bool had = false;
};

TEST_F(Folder, TheRuntimeFolderIsPrivate)
{
    std::string folder, why;
    ASSERT_TRUE(runtime_folder(&folder, &why)) << why;
    EXPECT_EQ(folder, root + "/orv");
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // open to others: refused, with the reason
    chmod(folder.c_str(), 0755);
    EXPECT_FALSE(runtime_folder(&folder, &why));
    EXPECT_NE(why.find("0700"), std::string::npos) << why;
    rmdir((root + "/orv").c_str());
    // a link in its place
    ASSERT_EQ(symlink("/tmp", (root + "/orv").c_str()), 0);
    // The link leads to a real folder, so the refusal shows that the link itself is examined and
    // not followed.
    EXPECT_FALSE(runtime_folder(&folder, &why));
    EXPECT_NE(why.find("not a folder"), std::string::npos) << why;
    unlink((root + "/orv").c_str());
    // A relative path would mean a different place for each working directory.
    setenv("XDG_RUNTIME_DIR", "relative/path", 1);
    EXPECT_FALSE(runtime_folder(&folder, &why));
}

TEST_F(Folder, NoHostRunsAndPeersOfThisUserArePassed)
{
    std::string folder, why;
    ASSERT_TRUE(runtime_folder(&folder, &why));
    // The folder exists but nothing listens in it, which must be told apart from other faults
    // through NotRunning.
    Link link = connect_host(folder, "wire_test");
    EXPECT_EQ(link.fd, -1);
    EXPECT_EQ(link.fault, LinkFault::NotRunning);
    EXPECT_NE(link.why.find("no device host runs"), std::string::npos) << link.why;

    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
    // Preset to another value, so a call that reports success without writing the id is caught.
    // Both ends belong to this process, hence the comparison with its own effective id.
    uid_t uid = 12345;
    EXPECT_TRUE(peer_uid(pair[0], &uid));
    EXPECT_EQ(uid, geteuid());
    std::string refusal;
    EXPECT_TRUE(orvhost::peer_allowed(pair[0], &refusal)) << refusal;
    close(pair[0]);
    close(pair[1]);
    EXPECT_FALSE(orvhost::peer_allowed(-1, &refusal));
}

// ---- the shared area under a file-size limit ----

// What the server of this process answers a program that asks for a shared
// area of `size` bytes while the process's file-size limit is `limit`
// bytes: the status, and whether the area's descriptor came with it.
struct AreaAnswer {
    // Stays in place when the server or the link fails to start, and equals neither status the
    // test expects.
    uint32_t status = ~0u;
    bool passed = false;
};
// Runs a whole server on a thread of this process and asks it as a program would. Drivers, devices
// and server are declared in the order they refer to each other, so they are destroyed in reverse.
AreaAnswer ask_for_area(const std::string &folder, rlim_t limit, uint64_t size)
{
    AreaAnswer got;
    orvhost::Drivers drivers;  // none loaded: no device
    orvhost::Devices devices(drivers, "wire_test");
    orvhost::ServerOptions options;
    options.folder = folder;
    orvhost::Server server(devices, options);
    std::string why;
    // Listening comes before the thread starts, so the connection below does not race with the
    // server's start.
    if (!server.listen(&why))
        return got;
    std::thread serving([&] { server.run(); });
    Link link = connect_host(folder, "wire_test");
    rlimit before{};
    getrlimit(RLIMIT_FSIZE, &before);
    rlimit lower = before;
    // Only the soft limit moves; the hard one stays, so the old value can be put back without
    // privileges.
    lower.rlim_cur = limit;
    // The limit applies to the whole process and so reaches the server's thread, where the area is
    // made. It is lowered only after the link exists.
    if (link.fd >= 0 && setrlimit(RLIMIT_FSIZE, &lower) == 0) {
        int passed = -1;
        Reassembler r;
        if (send_message(link.fd, encode(ProgramMessage{ShareArea{1, size}})) &&
            receive_message(link.fd, r, &why, &passed) == Received::Message) {
            HostMessage m;
            if (decode(r.data(), r.size(), &m, &why))
                if (const Answer *a = std::get_if<Answer>(&m); a != nullptr && a->id == 1)
                    got = AreaAnswer{a->status, passed >= 0};
        }
        // A descriptor that arrived with the answer belongs to this function.
        if (passed >= 0)
            close(passed);
        setrlimit(RLIMIT_FSIZE, &before);
    }
    if (link.fd >= 0)
        close(link.fd);
    // Makes run return; without it the join would wait forever.
    server.stop();
    serving.join();
    return got;
}

// The server library in a program that keeps SIGXFSZ at its default (as this
// one does; the device host ignores it): under a file-size limit below the
// shared area's size, a program that asks for the area is refused (its
// frames then travel in the messages) and the program the server runs in
// goes on, where growing the area to that size would raise the signal and
// end it. Under a limit of the area's size it gets the area.
TEST_F(Folder, AnAreaPastTheFileSizeLimitIsRefusedAndTheServerGoesOn)
{
    std::string folder, why;
    ASSERT_TRUE(runtime_folder(&folder, &why)) << why;
    constexpr uint64_t kArea = 32u << 20;  // what a program asks for
    // The child starts the test binary anew instead of continuing from a fork, which suits a body
    // that starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The signal setting and the limits change only in the child process. One page below the
    // area's size must give a refusal without a descriptor, and exactly its size must give the
    // area. A child killed by the signal would fail the exit check.
    EXPECT_EXIT(
        {
            signal(SIGXFSZ, SIG_DFL);
            const AreaAnswer below = ask_for_area(folder, kArea - 4096, kArea);
            const AreaAnswer at = ask_for_area(folder, kArea, kArea);
            std::fprintf(stderr, "below the limit: status %u%s; at it: status %u%s\n", below.status,
                         below.passed ? " with the area" : "", at.status, at.passed ? " with the area" : "");
            std::exit(below.status == ERROR_INVALID_PARAMETER && !below.passed && at.status == ERROR_SUCCESS &&
                              at.passed
                          ? 0
                          : 1);
        },
        ::testing::ExitedWithCode(0), "below the limit: status 87; at it: status 0 with the area");
}

}  // namespace
