// The property handlers called directly, as the stream class calls them,
// with the request shapes the class itself never lets through (short
// buffers, ids outside the tables): every one is refused with 0 bytes and
// touches nothing. The device context is the test's own; none of these
// requests reaches the device.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "orvmini/custom_control.h"
#include "orvmini_core.h"

namespace {

// Builds property requests by hand, passes them to AdapterDeviceProperty and checks three results
// together: the status, the byte count and which bytes of the data buffer changed. call() wraps
// copies of the request and a patterned buffer in a stream request block, so that a test can
// compare the buffer afterwards with the pattern or with the bytes it expects. call_record() and
// block() prepare the requests for the two kinds of table, the standard records and the custom
// control block. The tests share no state, since gtest builds a new fixture, and with it a new
// context, for each one.
struct Call {
    NTSTATUS status;
    ULONG bytes;
};

struct RecordCase {
    const GUID *set;
    ULONG id;
    bool put;
    // Full length of the record, used for the request and for the data. It must be at least
    // sizeof(KSPROPERTY), because call_record() copies that header into a vector of this length.
    ULONG size;
    bool copies;  // the handler copies the request into the data
};

class Handlers : public ::testing::Test {
protected:
    // One property request: `request` of `in` bytes, a data buffer of `out`
    // bytes (pattern 0xEE) that `data` receives afterwards.
    Call call(bool set, const void *request, ULONG in, ULONG out, std::vector<UCHAR> *data = nullptr)
    {
        // The spare zero bytes keep the vector from being empty, whatever `in` is. `request` must
        // have `in` readable bytes, so a short request is a full-size object passed with a smaller
        // `in`.
        std::vector<UCHAR> req(in + 8, 0);
        std::memcpy(req.data(), request, in);
        // 8-byte aligned, as the stream class hands them over
        std::vector<ULONGLONG> buffer((out + 7) / 8 + 1);
        // The pattern covers the whole allocation, rounding and spare element included: out = 100
        // takes 14 elements, 112 bytes. With out = 0 one element is left, so the handler gets a
        // real pointer together with a length of 0.
        std::memset(buffer.data(), 0xEE, buffer.size() * 8);
        STREAM_PROPERTY_DESCRIPTOR d{};
        d.Property = reinterpret_cast<PKSPROPERTY>(req.data());
        d.PropertyInputSize = in;
        d.PropertyInfo = buffer.data();
        d.PropertyOutputSize = out;
        HW_STREAM_REQUEST_BLOCK srb{};
        srb.CommandData.PropertyInfo = &d;
        // A count no case expects: a 0 seen afterwards was stored by the handler and is not left
        // over from the block's initialisation.
        srb.ActualBytesTransferred = 12345;
        const NTSTATUS s = AdapterDeviceProperty(set ? TRUE : FALSE, nullptr, c.get(), &srb);
        if (data != nullptr)
            data->assign(reinterpret_cast<UCHAR *>(buffer.data()), reinterpret_cast<UCHAR *>(buffer.data()) + out);
        return Call{s, srb.ActualBytesTransferred};
    }

    // A record request of the case's set and id: `in` bytes of request.
    Call call_record(const RecordCase &k, ULONG in, ULONG out, std::vector<UCHAR> *data)
    {
        // The record after the property header stays zero. Flags stay zero too, so the direction
        // reaches the handler through the bSet argument that call() derives from k.put alone.
        std::vector<UCHAR> request(k.size, 0);
        KSPROPERTY p{};
        p.Set = *k.set;
        p.Id = k.id;
        std::memcpy(request.data(), &p, sizeof p);
        return call(k.put, request.data(), in, out, data);
    }

    std::unique_ptr<DUROVUZO_DEVICE_CONTEXT> c{new DUROVUZO_DEVICE_CONTEXT{}};
};

CustomControlBlock block(ULONG id)
{
    CustomControlBlock b{};
    b.Property.Set = PROPSETID_VIDCAP_CUSTOMCONTROL;
    b.Property.Id = id;
    // Walks the fields as one array, which needs them to be consecutive ULONGs from the first to
    // the last named here. The fill differs from both zero and the 0xEE pattern, so an echoed
    // field can be told from a cleared or an untouched one.
    for (ULONG *p = &b.ulBridgeRegister; p <= &b.ulReserved156; ++p)
        *p = 0x11111111;
    return b;
}

struct CustomCase {
    const char *name;
    bool set;
    ULONG id, in, out;
    NTSTATUS status;
    ULONG bytes;
    size_t answered;  // bytes of the data buffer that hold the block afterwards (the rest is untouched)
};

// The status alone does not tell whether the data was touched. Setting the version fails with
// STATUS_NOT_SUPPORTED and 0 bytes, yet the block has already been copied into the data buffer,
// and the frequency request succeeds with 0 bytes after copying four.
TEST_F(Handlers, CustomControlRequestShapes)
{
    // A zeroed context: a device outside the family.
    const CustomCase cases[] = {
        {"a short data buffer", false, 19, 160, 100, STATUS_BUFFER_TOO_SMALL, 0, 0},
        {"a short data buffer, set", true, 16, 160, 159, STATUS_BUFFER_TOO_SMALL, 0, 0},
        {"a short request", true, 19, 100, 160, STATUS_INVALID_BUFFER_SIZE, 0, 0},
        {"id 30", false, 30, 160, 160, STATUS_INVALID_PARAMETER, 0, 0},
        {"id 1000, set", true, 1000, 160, 160, STATUS_INVALID_PARAMETER, 0, 0},
        {"version", false, 19, 160, 160, STATUS_SUCCESS, 160, 160},
        {"a longer data buffer", false, 19, 160, 200, STATUS_SUCCESS, 160, 160},
        {"family only, outside the family", false, 48, 160, 160, STATUS_SUCCESS, 0, 160},
        {"the frequency copies four bytes", true, 71, 160, 160, STATUS_SUCCESS, 0, 4},
        {"version, set", true, 19, 160, 160, STATUS_NOT_SUPPORTED, 0, 160},
    };
    for (const CustomCase &k : cases) {
        SCOPED_TRACE(k.name);
        const CustomControlBlock b = block(k.id);
        std::vector<UCHAR> data;
        const Call r = call(k.set, &b, k.in, k.out, &data);
        EXPECT_EQ(r.status, k.status);
        EXPECT_EQ(r.bytes, k.bytes);
        CustomControlBlock expected = b;
        // Of the successful rows, those that report 160 bytes are the version requests. Their
        // answer is the request echoed back with just ulVersion replaced, so the other fields must
        // still hold what block() put there.
        if (k.status == STATUS_SUCCESS && k.bytes == 160)
            expected.ulVersion = CUSTOMCONTROL_INTERFACE_VERSION;
        const auto *want = reinterpret_cast<const UCHAR *>(&expected);
        for (size_t i = 0; i < data.size(); ++i) {
            // Checks both sides of the boundary: with a 200-byte buffer, bytes 0 to 159 hold the
            // block and bytes 160 to 199 keep the pattern. In a refused row with `answered` 0 the
            // whole buffer must keep it.
            EXPECT_EQ(data[i], i < k.answered ? want[i] : 0xEE) << "byte " << i;
        }
    }
}

// Shortens one length at a time by a single byte, so that each status can be tied to one check:
// the data length gives STATUS_BUFFER_TOO_SMALL and the request length STATUS_INVALID_BUFFER_SIZE.
TEST_F(Handlers, StandardRecordsShorterThanTheirSizeAreRefused)
{
    const RecordCase cases[] = {
        {&PROPSETID_VIDCAP_VIDEOCONTROL, KSPROPERTY_VIDEOCONTROL_CAPS, false, 32, true},
        {&PROPSETID_VIDCAP_VIDEOCONTROL, KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE, false, 56, true},
        {&PROPSETID_VIDCAP_VIDEOCONTROL, KSPROPERTY_VIDEOCONTROL_MODE, false, 32, false},
        {&PROPSETID_VIDCAP_VIDEOCONTROL, KSPROPERTY_VIDEOCONTROL_MODE, true, 32, false},
        {&PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, false, 40, false},
        {&PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_SATURATION, true, 40, false},
        {&PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_CAPS, false, 40, false},
        {&PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STANDARD, false, 32, false},
        {&PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STANDARD, true, 32, false},
        {&PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STATUS, false, 32, false},
        {&PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_CAPS, false, 32, false},
        {&PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_PININFO, false, 64, true},
        {&PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_CAN_ROUTE, false, 40, false},
        {&PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_ROUTE, false, 40, false},
        {&PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_ROUTE, true, 40, false},
        {&PROPSETID_TUNER, KSPROPERTY_TUNER_CAPS, false, 104, true},
        {&PROPSETID_TUNER, KSPROPERTY_TUNER_MODE_CAPS, false, 56, false},
        {&PROPSETID_TUNER, KSPROPERTY_TUNER_MODE, false, 32, false},
        {&PROPSETID_TUNER, KSPROPERTY_TUNER_MODE, true, 32, false},
        {&PROPSETID_TUNER, KSPROPERTY_TUNER_STANDARD, false, 32, false},
        {&PROPSETID_TUNER, KSPROPERTY_TUNER_STANDARD, true, 32, false},
        {&PROPSETID_TUNER, KSPROPERTY_TUNER_FREQUENCY, true, 56, false},
        {&PROPSETID_TUNER, KSPROPERTY_TUNER_INPUT, false, 32, false},
        {&PROPSETID_TUNER, KSPROPERTY_TUNER_INPUT, true, 32, false},
        {&PROPSETID_TUNER, KSPROPERTY_TUNER_STATUS, false, 40, false},
        {&PROPSETID_VIDCAP_TVAUDIO, KSPROPERTY_TVAUDIO_CAPS, false, 80, true},
        {&PROPSETID_VIDCAP_TVAUDIO, KSPROPERTY_TVAUDIO_MODE, false, 32, false},
        {&PROPSETID_VIDCAP_TVAUDIO, KSPROPERTY_TVAUDIO_MODE, true, 32, false},
        {&PROPSETID_VIDCAP_TVAUDIO, KSPROPERTY_TVAUDIO_CURRENTLY_AVAILABLE_MODES, false, 32, false},
    };
    for (const RecordCase &k : cases) {
        SCOPED_TRACE(std::to_string(k.set->Data1) + " id " + std::to_string(k.id) + (k.put ? " set" : " get"));
        std::vector<UCHAR> data;
        Call r = call_record(k, k.size, k.size - 1, &data);
        EXPECT_EQ(r.status, STATUS_BUFFER_TOO_SMALL);
        EXPECT_EQ(r.bytes, 0u);
        EXPECT_EQ(data, std::vector<UCHAR>(k.size - 1, 0xEE));
        // Only a handler that copies the request into the data needs the whole record as input, so
        // a short request is tried just for these rows. For the 32-byte video control caps that
        // means 31 bytes of request and 32 of data.
        if (k.copies) {
            r = call_record(k, k.size - 1, k.size, &data);
            EXPECT_EQ(r.status, STATUS_INVALID_BUFFER_SIZE);
            EXPECT_EQ(r.bytes, 0u);
            EXPECT_EQ(data, std::vector<UCHAR>(k.size, 0xEE));
        }
    }
}

// Some of these ids exist in one direction only: the tuner frequency can be set but not read, and
// the decoder status read but not set. The handler therefore has to judge the id and the direction
// together.
TEST_F(Handlers, IdsASetDoesNotHaveAreInvalidParameters)
{
    const RecordCase cases[] = {
        {&PROPSETID_VIDCAP_VIDEOCONTROL, 9, false, 64, false},
        {&PROPSETID_VIDCAP_VIDEOCONTROL, KSPROPERTY_VIDEOCONTROL_CAPS, true, 64, false},
        {&PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_COLORENABLE, true, 40, false},
        {&PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_COLORENABLE, false, 40, false},
        {&PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_GAIN, false, 40, false},
        {&PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STATUS, true, 40, false},
        {&PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_OUTPUT_ENABLE, false, 40, false},
        {&PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_CAPS, true, 64, false},
        {&PROPSETID_TUNER, KSPROPERTY_TUNER_FREQUENCY, false, 104, false},
        {&PROPSETID_TUNER, KSPROPERTY_TUNER_IF_MEDIUM, false, 104, false},
        {&PROPSETID_VIDCAP_TVAUDIO, KSPROPERTY_TVAUDIO_CAPS, true, 80, false},
    };
    for (const RecordCase &k : cases) {
        SCOPED_TRACE(std::to_string(k.set->Data1) + " id " + std::to_string(k.id) + (k.put ? " set" : " get"));
        std::vector<UCHAR> data;
        // Both lengths are the row's full size, so that the id and not a length is what gets
        // refused.
        const Call r = call_record(k, k.size, k.size, &data);
        EXPECT_EQ(r.status, STATUS_INVALID_PARAMETER);
        EXPECT_EQ(r.bytes, 0u);
        EXPECT_EQ(data, std::vector<UCHAR>(k.size, 0xEE));
    }
}

// A length of 0 is a question about the size: the handler answers STATUS_BUFFER_OVERFLOW and
// reports the 48 bytes needed. A length of 4 is an ordinary short buffer and reports 0 bytes, and
// 48 returns the list.
TEST_F(Handlers, FrameRatesTellTheirSizeToAnEmptyBuffer)
{
    KSPROPERTY_VIDEOCONTROL_FRAME_RATES_S request{};
    request.Property.Set = PROPSETID_VIDCAP_VIDEOCONTROL;
    request.Property.Id = KSPROPERTY_VIDEOCONTROL_FRAME_RATES;
    struct {
        ULONG out;
        NTSTATUS status;
        ULONG bytes;
    } const cases[] = {{0, STATUS_BUFFER_OVERFLOW, 48}, {4, STATUS_BUFFER_TOO_SMALL, 0}, {48, STATUS_SUCCESS, 48}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.out);
        const Call r = call(false, &request, sizeof request, k.out);
        EXPECT_EQ(r.status, k.status);
        EXPECT_EQ(r.bytes, k.bytes);
    }
}

TEST_F(Handlers, OtherSetsAndBrokenRequestsAreRefused)
{
    KSPROPERTY p{};
    // A set the handler does not serve gives STATUS_NOT_SUPPORTED, while an unknown id within a
    // set it serves gives STATUS_INVALID_PARAMETER.
    p.Set = KSPROPSETID_Connection;
    EXPECT_EQ(call(false, &p, sizeof p, 64).status, STATUS_NOT_SUPPORTED);
    p.Set = PROPSETID_VIDCAP_VIDEOCONTROL;
    // One byte less than the KSPROPERTY header, so the set and id cannot be taken from the request
    // as a whole.
    EXPECT_EQ(call(false, &p, sizeof p - 1, 64).status, STATUS_INVALID_PARAMETER);

    HW_STREAM_REQUEST_BLOCK srb{};
    // The block is zeroed, so its PropertyInfo descriptor is null. The handler has to test that
    // pointer before it reads any length.
    EXPECT_EQ(AdapterDeviceProperty(FALSE, nullptr, c.get(), &srb), STATUS_INVALID_PARAMETER);
    STREAM_PROPERTY_DESCRIPTOR d{};
    d.Property = &p;
    d.PropertyInputSize = sizeof p;
    // Id 0 of this set is the caps request and 32 bytes is its full record, so the length gives no
    // reason to refuse; the null PropertyInfo pointer does.
    d.PropertyOutputSize = 32;  // and no buffer
    srb.CommandData.PropertyInfo = &d;
    EXPECT_EQ(AdapterDeviceProperty(FALSE, nullptr, c.get(), &srb), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(srb.ActualBytesTransferred, 0u);
}

}  // namespace
