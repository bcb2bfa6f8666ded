#include "capture_check.h"

#include <algorithm>
#include <string>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace core_test {

namespace {

// Every capture allocates picture buffers of up to a few megabytes (the
// driver's, the class library's, the reads and the references). The C
// library maps each such block anew and the kernel zero-fills its pages on
// every capture; kept in the heap they cost nothing after the first.
[[maybe_unused]] const bool kHeapKeepsPictures = [] {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
    return true;
}();

}  // namespace

using frame_ref::Format;

frame_ref::Fields CaptureCheck::prev_, CaptureCheck::cur_;
std::vector<UCHAR> CaptureCheck::want_;

Mode mode_of(ULONG output_configuration)
{
    switch (output_configuration) {
    case 1:
        return Mode::Progressive;
    case 3:
        return Mode::Stretch;
    default:
        return Mode::Interlaced;
    }
}

void CaptureCheck::start(const Board &board, sim::Speed bus)
{
    speed = bus;
    standard = board.standard;
    ASSERT_EQ(plug(board, speed), STATUS_SUCCESS);
    mode = mode_of(ctx->VDC.Setting.ulVideoOutputConfiguration);
    dev->scenes().set_all_content(sim::Content::Ident);
    dev->scenes().set_all_lines(frame_ref::is525(standard) ? 525 : 625);
    // On a full-speed bus the bridge thins its fields in its own mode,
    // which sends them in the older byte order (Y0 U Y1 V).
    dev->generator().set_byte_order(order());
    ASSERT_EQ(USBCAMD_TestSetPumpMode(ctx, USBCAMD_PUMP_DETERMINISTIC), STATUS_SUCCESS);
    open_filter();
}

sim::ByteOrder CaptureCheck::order() const
{
    return speed == sim::Speed::Full && mode == Mode::Interlaced ? sim::ByteOrder::YUYV : sim::ByteOrder::UYVY;
}

frame_ref::Setup CaptureCheck::setup() const
{
    frame_ref::Setup s;
    s.standard = standard;
    s.decoder = ctx->VDC.Decoder.usDeviceID;
    s.high_speed = speed == sim::Speed::High;
    s.pal_fix_field = ctx->PalFixField;
    s.pal_fix_missing_line = ctx->PalFixMissingLine;
    return s;
}

void CaptureCheck::sent(unsigned number, frame_ref::Fields *fields)
{
    const int input = dev->scenes().selected_input();
    frame_ref::generate(sim::field_size(dev->bridge()), number, input, dev->scenes().scene(input), order(), fields);
}

bool CaptureCheck::expected(const Format &f, unsigned number)
{
    sent(number, &cur_);
    switch (mode) {
    case Mode::Interlaced:
        sent(number - 1, &prev_);
        return frame_ref::interlaced(setup(), f, prev_, cur_, &want_);
    case Mode::Progressive:
        return frame_ref::progressive(setup(), f, cur_, &want_);
    default:
        return frame_ref::stretch(setup(), f, cur_, &want_);
    }
}

LONG CaptureCheck::source_line(const Format &f, LONG y)
{
    const bool lines525 = frame_ref::is525(standard);
    switch (mode) {
    case Mode::Interlaced: {
        if (speed == sim::Speed::Full)
            return -1;
        // Decoders 1 and 4 begin a 625-line field early: the first lines of
        // each field are black, and the deinterlacer fills around them.
        const USHORT chip_type = ctx->VDC.Decoder.usDeviceID;
        if (f.width == 720 && f.height == 576 && (chip_type == 1 || chip_type == 4) && y < 4)
            return -1;
        const bool full = (f.width == 640 && f.height == 480) || (f.width == 480 && f.height == 480) ||
                          (f.width == 720 && (f.height == 480 || f.height == 576));
        const LONG field_lines = f.height == 576 ? 288 - ctx->PalFixField : 240;
        const LONG sent_lines = static_cast<LONG>(sim::field_size(dev->bridge()).lines);
        return full && y / 2 < std::min(field_lines, sent_lines) ? y : -1;
    }
    case Mode::Progressive: {
        if (speed == sim::Speed::Full)
            return -1;
        if (f.height <= (lines525 ? 240 : 288))
            return 2 * y;
        const bool swapped = ctx->VDC.Decoder.usDeviceID == 4 && !lines525 && f.fourcc != KS_FOURCC_I420;
        return swapped ? (y ^ 1) : y;
    }
    default:
        return -1;
    }
}

void CaptureCheck::check(const Format &f, const ks::Frame *frame, unsigned number)
{
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->error, ERROR_SUCCESS);
    ASSERT_EQ(frame->data_used, f.picture_bytes());
    ASSERT_TRUE(expected(f, number)) << "no reference";
    const std::vector<UCHAR> &want = want_;
    ASSERT_EQ(want.size(), f.picture_bytes());
    const std::vector<UCHAR> &got = frame->data;  // data_used bytes, the whole picture
    if (!std::equal(want.begin(), want.end(), got.begin())) {
        size_t at = 0;
        while (at < want.size() && got[at] == want[at])
            ++at;
        ADD_FAILURE() << "first difference at byte " << at << " of " << want.size();
        return;
    }
    // Each line names its source; stretched lines at least their field.
    const LONG field = frame_ref::is525(standard) ? 240 : 288;
    for (LONG y = 0; y < f.height; ++y) {
        auto code = frame_ref::ident_of_line(f, got, y);
        if (!code)
            return;
        const LONG line = source_line(f, y);
        if (mode == Mode::Stretch && speed == sim::Speed::High) {
            const LONG black =
                f.height - (ctx->PalFixField > 0 ? (f.height == 576 ? ctx->PalFixFrame : ctx->PalFixField) : 0);
            if (y >= (black & ~1))
                continue;
            ASSERT_EQ(code->parity, f.height > field ? static_cast<unsigned>(y % 2) : 0u) << "line " << y;
            ASSERT_EQ(code->frame, number & 31) << "line " << y;
        } else if (line >= 0) {
            ASSERT_EQ(code->frame_line, static_cast<unsigned>(line)) << "line " << y;
            ASSERT_EQ(code->parity, static_cast<unsigned>(line % 2)) << "line " << y;
            ASSERT_EQ(code->frame, number & 31) << "line " << y;
        }
    }
}

}  // namespace core_test
