// The viewer's device and codec enumeration on a system device enumerator
// whose categories the test sets: what each look-up finds, lists into a
// combo box and binds, and the messages it shows, as one table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/capture_graph.h"
#include "media/test.h"
#include "media_fixture.h"
#include "ui/dialoghook.h"

namespace {

// Checks device and codec look-ups by running a table of cases against a simulated device
// category. Each row gives one operation, its category's entries and any injected failures. The
// single test loads them into process-wide hooks, makes the call, then compares the result, the
// bound filter's name, the combo box and the recorded messages. Because those hooks outlast a row,
// each pass resets them before loading its own data. This initializer runs during static
// initialization, so the platform choice and GStreamer are ready before the test body starts.
[[maybe_unused]] const bool kSetUp = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // coreelements supplies both identity and fakesink, the two elements the table's entries name,
    // so no other plugin is needed.
    mediatest::init_gstreamer({"coreelements"});
    return true;
}();

// Each value selects a category in category_of and a call in the test's switch. A new value needs
// a case in both; left out of category_of, it would silently use the legacy filter category.
enum class Op {
    FindDevice,       // FindCaptureDevice
    ListVideo,        // EnumVideoCompressors
    ListAudio,        // EnumAudioCompressors
    ListDevices,      // EnumAudioDevices
    BindVideo,        // GetCompressor
    BindAudio,        // GetAudioCompressor
    BindDevice,       // GetAudioDevice
    FindByName,       // FindFilterByName
};

const char *kClsid = "{12345678-9ABC-DEF0-1234-56789ABCDEF0}";

// Writing only the step and the code leaves n at 0, so every call of that step fails. With n = 1
// only the first does: for kVideoCodecs that loses Cinepak Codec and leaves MJPEG Compressor as
// the sole listed entry.
struct Failure {
    MEDIA_TEST_STEP step = MediaTestCreateClassEnumerator;
    HRESULT hr = E_FAIL;
    ULONG n = 0;  // the n-th call fails (0: every call)
};

// The defaults describe a look-up that finds nothing and stays silent, so a row writes only what
// differs. A row without messages therefore asserts that no box appears. The rows use designated
// initializers, which must follow declaration order, so moving a field here means reordering the
// rows as well.
struct Case {
    const char *what = nullptr;
    Op op = Op::FindDevice;
    // Each entry holds a display name, a CLSID text and the element made on binding. A nullptr in
    // one of these places makes that part unavailable: the name cannot be read, there is no CLSID,
    // or the bind fails.
    std::vector<MediaTestMoniker> entries = {};  // of the operation's category
    int index = 0;                               // the position bound
    const char *name = nullptr;                  // FindFilterByName's name
    std::vector<Failure> failures = {};          // of the category's steps
    bool no_enumerator = false;                  // the system device enumerator cannot be made
    bool null_out = false;                       // the out pointer is NULL
    // What comes out.
    bool result = false;                     // the boolean result, or a filter bound
    // Kept apart from result because FindFilterByName can report success without handing out a
    // filter. nullptr is compared as an empty string, the same value used when no filter came out.
    const char *bound = nullptr;             // the long name of the filter bound
    std::vector<std::string> listed = {};    // the combo box's contents
    std::vector<std::string> messages = {};  // the message boxes shown
    const char *device_name = "";            // FindCaptureDevice's string
};

// Listing and binding of one kind share a category, so a position passed to a bind refers to the
// same entries that the matching list call shows.
const CLSID &category_of(Op op)
{
    switch (op) {
    case Op::FindDevice:
        return CLSID_VideoInputDeviceCategory;
    case Op::ListVideo:
    case Op::BindVideo:
        return CLSID_VideoCompressorCategory;
    case Op::ListAudio:
    case Op::BindAudio:
        return CLSID_AudioCompressorCategory;
    case Op::ListDevices:
    case Op::BindDevice:
        return CLSID_AudioInputDeviceCategory;
    default:
        return CLSID_LegacyAmFilterCategory;
    }
}

// Of the nine entries only the first and the last are kept; the others each meet one reason for
// being left out. Positions 0 and 1 therefore bind Cinepak Codec (identity) and MJPEG Compressor
// (fakesink). Position 2 binding nothing shows that skipped entries do not count, since the raw
// list does have a third entry.
const std::vector<MediaTestMoniker> kVideoCodecs = {
    {"Cinepak Codec", kClsid, "identity"},
    {"ITU H.263 Video Codec", kClsid, "fakesink"},
    {"x264 h.264 encoder", kClsid, "fakesink"},
    {"Intel 4:2:0 Video V2.50", kClsid, "fakesink"},
    {"Microsoft MPEG-4 Video Codec V1", kClsid, "fakesink"},
    {"Lossless Video Decoder", kClsid, "fakesink"},
    {"Unnamed CLSID codec", nullptr, "fakesink"},
    {nullptr, kClsid, "fakesink"},
    {"MJPEG Compressor", kClsid, "fakesink"},
};
// IMA ADPCM passes because PCM occurs inside a word. GSM 6.10 fails on its name, CCITT u-Law on a
// CLSID that does not parse, and Microsoft PCM Converter on a missing one. Three remain, so
// position 2 is MPEG Layer-3, the sixth entry.
const std::vector<MediaTestMoniker> kAudioCodecs = {
    {"IMA ADPCM", kClsid, "identity"},
    {"GSM 6.10", kClsid, "fakesink"},
    {"CCITT u-Law", "not a class identifier", "fakesink"},
    {"Microsoft PCM Converter", nullptr, "fakesink"},
    {"CCITT A-Law", kClsid, "fakesink"},
    {"MPEG Layer-3", kClsid, "fakesink"},
};
// The middle entry has no element, which lets a row tell finding a name apart from binding the
// filter behind it.
const std::vector<MediaTestMoniker> kFilters = {
    {"Identity", kClsid, "identity"},
    {"NyTitle Overlay Filter", kClsid, nullptr},
    {"Fake Sink", kClsid, "fakesink"},
};

// Rows do not depend on one another, since the loop resets the hooks each time, so they can be
// added or moved freely. Rows with an injected failure still supply entries, which shows that the
// empty outcome comes from the failure and not from an empty category.
std::vector<Case> cases()
{
    // The comparison with the combo box is order-sensitive, so these names stand in enumeration
    // order.
    const std::vector<std::string> kKeptVideo = {"Cinepak Codec", "MJPEG Compressor"};
    const std::vector<std::string> kKeptAudio = {"IMA ADPCM", "CCITT A-Law", "MPEG Layer-3"};
    const Failure kNoCategory{MediaTestCreateClassEnumerator, E_FAIL};
    return {
        // The capture device.
        {.what = "the first device whose name has ORVANE in any case",
         .op = Op::FindDevice,
         .entries = {{"USB Camera", kClsid, "fakesink"},
                     {"my orvane device", kClsid, "identity"},
                     {"Orvane 2", kClsid, "fakesink"}},
         .result = true,
         .bound = "Identity",
         .device_name = "my orvane device"},
        {.what = "no device with ORVANE: none, the last name read",
         .op = Op::FindDevice,
         .entries = {{"USB Camera", kClsid, "fakesink"}, {"Webcam", kClsid, "fakesink"}},
         .device_name = "Webcam"},
        {.what = "a matching device that cannot be bound ends the search",
         .op = Op::FindDevice,
         .entries = {{"Orvane A", kClsid, nullptr}, {"ORVANE B", kClsid, "fakesink"}},
         .device_name = "Orvane A"},
        {.what = "a device whose name cannot be read is passed over",
         .op = Op::FindDevice,
         .entries = {{nullptr, kClsid, "fakesink"}, {"Orvane", kClsid, "identity"}},
         .result = true,
         .bound = "Identity",
         .device_name = "Orvane"},
        {.what = "no video input device", .op = Op::FindDevice},
        {.what = "no enumerator: no device, no message",
         .op = Op::FindDevice,
         .entries = {{"Orvane", kClsid, "fakesink"}},
         .no_enumerator = true},

        // The video compressors: names with "H.", "4:2:0", "MPEG-4 VIDEO CODEC
        // V1" or "DECODER", and entries without a CLSID, are left out.
        {.what = "video compressors", .op = Op::ListVideo, .entries = kVideoCodecs, .result = true, .listed = kKeptVideo},
        {.what = "no enumerator",
         .op = Op::ListVideo,
         .entries = kVideoCodecs,
         .no_enumerator = true,
         .messages = {"Failed to create system enumerator"}},
        {.what = "the category does not enumerate",
         .op = Op::ListVideo,
         .entries = kVideoCodecs,
         .failures = {kNoCategory},
         .messages = {"Failed to create class enumerator"}},
        {.what = "an empty category lists nothing", .op = Op::ListVideo},
        {.what = "a bag that cannot be read is neither listed nor counted",
         .op = Op::ListVideo,
         .entries = kVideoCodecs,
         .failures = {{MediaTestBindToStorage, E_FAIL, 1}},
         .result = true,
         .listed = {"MJPEG Compressor"}},
        {.what = "the position counts the listed entries only",
         .op = Op::BindVideo,
         .entries = kVideoCodecs,
         .index = 1,
         .result = true,
         .bound = "Fake Sink"},
        {.what = "position 0", .op = Op::BindVideo, .entries = kVideoCodecs, .result = true, .bound = "Identity"},
        {.what = "a position equal to the list's length binds nothing, silently",
         .op = Op::BindVideo,
         .entries = kVideoCodecs,
         .index = 2},
        {.what = "a negative position binds nothing", .op = Op::BindVideo, .entries = kVideoCodecs, .index = -1},
        {.what = "a compressor that cannot be bound",
         .op = Op::BindVideo,
         .entries = kVideoCodecs,
         .failures = {{MediaTestBindToObject, E_FAIL}},
         .messages = {"Failed to bind to object"}},
        {.what = "a NULL out pointer",
         .op = Op::BindVideo,
         .entries = kVideoCodecs,
         .null_out = true,
         .messages = {"GetCompressor received invalid pointer"}},
        {.what = "binding without an enumerator",
         .op = Op::BindVideo,
         .entries = kVideoCodecs,
         .no_enumerator = true,
         .messages = {"Failed to create system enumerator"}},
        {.what = "binding when the category does not enumerate",
         .op = Op::BindVideo,
         .entries = kVideoCodecs,
         .failures = {kNoCategory},
         .messages = {"Failed to create class enumerator"}},

        // The audio compressors: "PCM" (also inside a word), "CCITT" or "MPEG",
        // with a CLSID that parses.
        {.what = "audio compressors", .op = Op::ListAudio, .entries = kAudioCodecs, .result = true, .listed = kKeptAudio},
        {.what = "audio: no enumerator",
         .op = Op::ListAudio,
         .entries = kAudioCodecs,
         .no_enumerator = true,
         .messages = {"Failed to create system enumerator"}},
        {.what = "audio: the category does not enumerate, no message",
         .op = Op::ListAudio,
         .entries = kAudioCodecs,
         .failures = {kNoCategory}},
        {.what = "audio: an empty category gives false", .op = Op::ListAudio},
        {.what = "audio: every entry left out still gives true",
         .op = Op::ListAudio,
         .entries = {{"GSM 6.10", kClsid, "fakesink"}},
         .result = true},
        {.what = "audio compressor at a position",
         .op = Op::BindAudio,
         .entries = kAudioCodecs,
         .index = 2,
         .result = true,
         .bound = "Fake Sink"},
        {.what = "audio compressor: no enumerator",
         .op = Op::BindAudio,
         .entries = kAudioCodecs,
         .no_enumerator = true,
         .messages = {"Failed to create system enumerator"}},
        {.what = "audio compressor: the category does not enumerate",
         .op = Op::BindAudio,
         .entries = kAudioCodecs,
         .failures = {kNoCategory}},
        {.what = "audio compressor: a NULL out pointer",
         .op = Op::BindAudio,
         .entries = kAudioCodecs,
         .null_out = true,
         .messages = {"GetCompressor received invalid pointer"}},

        // The audio devices: every one with a name.
        {.what = "audio devices",
         .op = Op::ListDevices,
         .entries = {{"Microphone", nullptr, "identity"}, {nullptr, nullptr, "fakesink"}, {"Line In", nullptr, "fakesink"}},
         .result = true,
         .listed = {"Microphone", "Line In"}},
        {.what = "no audio device", .op = Op::ListDevices},
        {.what = "audio device at a position",
         .op = Op::BindDevice,
         .entries = {{"Microphone", nullptr, "identity"}, {"Line In", nullptr, "fakesink"}},
         .index = 1,
         .result = true,
         .bound = "Fake Sink"},
        {.what = "an audio device that cannot be bound",
         .op = Op::BindDevice,
         .entries = {{"Microphone", nullptr, nullptr}},
         .messages = {"Failed to bind to object"}},
        {.what = "audio device: a NULL out pointer",
         .op = Op::BindDevice,
         .entries = {{"Microphone", nullptr, "identity"}},
         .null_out = true,
         .messages = {"GetCompressor received invalid pointer"}},

        // Registered filters by name.
        {.what = "a filter by part of its name, in any case",
         .op = Op::FindByName,
         .entries = kFilters,
         .name = "fake",
         .result = true,
         .bound = "Fake Sink"},
        {.what = "a filter that cannot be bound is found all the same",
         .op = Op::FindByName,
         .entries = kFilters,
         .name = "NyTitle Overlay Filter",
         .result = true},
        {.what = "no such filter", .op = Op::FindByName, .entries = kFilters, .name = "NyTitle Overlay Filter 2"},
        {.what = "no filter at all", .op = Op::FindByName, .name = "Identity"},
        {.what = "the filters do not enumerate",
         .op = Op::FindByName,
         .entries = kFilters,
         .name = "Identity",
         .failures = {kNoCategory}},
        {.what = "a filter whose bag cannot be read is passed over",
         .op = Op::FindByName,
         .entries = kFilters,
         .name = "Identity",
         .failures = {{MediaTestBindToStorage, E_FAIL}}},
    };
}

// Answers message boxes in place of a user and keeps their texts in the order shown. The hook
// takes a plain function and an opaque pointer, hence a static method that gets its object back
// through self.
struct Recorder {
    std::vector<std::string> messages;
    std::vector<UINT> types;
    static void answer(void *self, const UI_DIALOG_REQUEST *r, UI_DIALOG_ANSWER *a)
    {
        auto *me = static_cast<Recorder *>(self);
        // A std::string cannot be built from a null pointer, so a box without text is recorded as
        // an empty message.
        me->messages.push_back(r->Text != nullptr ? r->Text : "");
        me->types.push_back(r->Type);
        a->Result = IDOK;
    }
};

// Gives the filter's own name as UTF-8, which identifies the element that was bound. The filter
// must not be null; the caller tests that first.
std::string long_name(IBaseFilter *f)
{
    FILTER_INFO info{};
    f->QueryFilterInfo(&info);
    // The first call only measures. A length of -1 means up to and including the terminator, so
    // "Identity" gives 9, and the string is cut back to 8 after the second call. With the
    // terminator left in, it would not equal the expected name.
    const int n = WideCharToMultiByte(CP_UTF8, 0, info.achName, -1, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, info.achName, -1, s.data(), n, nullptr, nullptr);
    s.resize(s.size() - 1);
    return s;
}

// Reads the entries back in list order. An error count of -1 skips the loop and gives an empty
// result.
std::vector<std::string> contents(HWND combo)
{
    std::vector<std::string> out;
    const LRESULT n = SendMessage(combo, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
        // CB_GETLBTEXT is given no buffer size, so entry names in the table must stay under 256
        // bytes, terminator included.
        char text[256] = "";
        SendMessage(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
        out.emplace_back(text);
    }
    return out;
}

TEST(DeviceAndCodecEnumeration, EveryLookUpAsTheViewerMakesIt)
{
    // COM returns S_FALSE if the thread was already initialized, which fails here too, so the test
    // must start on a thread without COM.
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    HWND dialog =
        CreateWindowEx(0, "#32770", "Record", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(dialog, nullptr);
    // The vector returned by cases() lives until the loop ends, so the entry and name pointers
    // taken from a row stay valid throughout its pass. Checks inside the loop are EXPECTs, so one
    // failing row does not stop the rest.
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.what);
        // Both resets come before the new settings. Otherwise a failure set by one row, such as
        // the refused system device enumerator, would carry over into the next.
        MediaTestResetEnumerator();
        CoTestResetClasses();
        MediaTestSetCategory(category_of(c.op), c.entries.data(), c.entries.size());
        for (const Failure &f : c.failures)
            MediaTestFailStep(category_of(c.op), f.step, f.hr, f.n);
        if (c.no_enumerator)
            CoTestFailCreateInstance(CLSID_SystemDeviceEnum, E_OUTOFMEMORY);
        // A fresh combo box is made even for operations that only bind, so the later comparison
        // also proves that they list nothing. It has no CBS_SORT style, which keeps entries in the
        // order they were added.
        HWND combo = CreateWindowEx(0, "ComboBox", "", WS_CHILD | CBS_DROPDOWNLIST, 0, 0, 200, 100, dialog, nullptr,
                                    nullptr, nullptr);
        Recorder recorder;
        UiSetDialogHook(Recorder::answer, &recorder);

        CCaptureGraph graph;
        IBaseFilter *filter = nullptr;
        // With a null out pointer, filter keeps its nullptr, so the row expects a false result and
        // relies on the message to show that the call refused the argument.
        IBaseFilter **out = c.null_out ? nullptr : &filter;
        bool result = false;
        CString name;
        switch (c.op) {
        case Op::FindDevice:
            filter = FindCaptureDevice(name);
            result = filter != nullptr;
            EXPECT_EQ(name, c.device_name);
            break;
        case Op::ListVideo:
            graph.EnumVideoCompressors(combo);
            // Success is read from the combo box here, whereas the audio calls are judged by their
            // return value. The two can differ: a lone GSM 6.10 entry is left out, yet
            // EnumAudioCompressors still returns TRUE.
            result = !contents(combo).empty();
            break;
        case Op::ListAudio:
            result = graph.EnumAudioCompressors(combo) != FALSE;
            break;
        case Op::ListDevices:
            result = graph.EnumAudioDevices(combo) != FALSE;
            break;
        case Op::BindVideo:
            GetCompressor(c.index, out);
            result = filter != nullptr;
            break;
        case Op::BindAudio:
            graph.GetAudioCompressor(c.index, out);
            result = filter != nullptr;
            break;
        case Op::BindDevice:
            graph.GetAudioDevice(c.index, out);
            result = filter != nullptr;
            break;
        case Op::FindByName:
            // This call, like FindCaptureDevice and the listing calls, does not use out, so
            // null_out has an effect only in the three bind operations by position.
            result = graph.FindFilterByName(c.name, &filter) != FALSE;
            break;
        }
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(filter != nullptr ? long_name(filter) : std::string(), c.bound != nullptr ? c.bound : "");
        EXPECT_EQ(contents(combo), c.listed);
        EXPECT_EQ(recorder.messages, c.messages);
        // The low four bits of a box's type select its buttons and MB_OK is 0, so icon flags are
        // ignored: an error icon's 0x10 masks to 0 and passes.
        for (UINT type : recorder.types)
            EXPECT_EQ(type & 0xF, static_cast<UINT>(MB_OK));
        // The test owns the reference it received and gives it up only after the name has been
        // read.
        if (filter != nullptr)
            filter->Release();
        // The hook points at this pass's recorder, so it must be removed before that object goes
        // out of scope.
        UiSetDialogHook(nullptr, nullptr);
        DestroyWindow(combo);
    }
    DestroyWindow(dialog);
    PumpWaitingMessages();
    // Leaves no categories or failures behind for other tests in the same process.
    MediaTestResetEnumerator();
    CoTestResetClasses();
    CoUninitialize();
}

}  // namespace
