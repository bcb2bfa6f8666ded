// The frame pipeline's bounds, called directly: whatever the context holds
// (the raw frame's size and the decoder's line corrections, which the
// decoders set and nothing else checks), a field that would lie outside the
// raw frame refuses the frame before anything is read from it.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "orvmini_core.h"

namespace {

// Stretch output of a 720 x 576 UYVY picture from a raw frame of the given
// field size, with the decoder's line corrections.
TEST(StretchBounds, FieldsOutsideTheRawFrameRefuseTheFrame)
{
    struct Case {
        LONG raw_width, field_lines;
        SHORT fix, missing;
        bool made;
    } const cases[] = {
        {720, 288, 4, 1, true},         // as the default decoder sets them for 720 x 576
        {720, 288, 0, 0, true},
        {720, 288, -5, -68, true},      // no lines dropped: the missing line does not count
        {870, 48, 4, -68, false},       // field 2 would begin 24 lines before the frame
        {720, 288, 4, -300, false},
        {720, 288, 4, 32767, false},    // field 2 past the frame
        {720, 288, 32767, 0, false},    // no lines left
        {720, 0x7FFFFFFF, 4, 1, false}, // a field larger than the frame
        {0x7FFFFFFF, 288, 4, 1, false}, // a line larger than the frame
    };
    constexpr ULONG kRaw = 8 + 1440 * 576;
    constexpr ULONG kPicture = 720 * 576 * 2;
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.raw_width << " x " << k.field_lines << ", " << k.fix << ", "
                                        << k.missing);
        auto c = std::make_unique<DUROVUZO_DEVICE_CONTEXT>();
        c->VDC.Setting.ulProductID = 0x7700;
        c->VDC.Setting.ulVideoOutputConfiguration = 3;
        c->VDC.Setting.ulVideoStandard = VIDEO_STANDARD_PAL_B;
        c->VDC.PinAssign = PIN_ASSIGN_S{0, 1, 2, 3, 4, 5};
        c->bIsHighSpeed = 1;
        c->nDebugStretch = 1;
        c->CurrentProperty.Format = USBCAMD_FORMAT{KS_FOURCC_UYVY, 720, 576};
        c->Format_Raw.lWidth = k.raw_width;
        c->Format_Raw.lHeight = k.field_lines > 0x3FFFFFFF ? 0x7FFFFFFF : 2 * k.field_lines;
        c->Format_Raw.lHeight_NI = k.field_lines;
        c->PalFixField = k.fix;
        c->PalFixFrame = static_cast<SHORT>(2 * k.fix);
        c->PalFixMissingLine = k.missing;
        std::vector<UCHAR> raw(kRaw, 0x80), picture(kPicture, 0xEE);
        ULONG bytes = 77;
        EXPECT_EQ(CamProcessRawVideoFrameEx(nullptr, c.get(), nullptr, picture.data(), kPicture, raw.data(), kRaw, 0,
                                            &bytes, kRaw, 0),
                  STATUS_SUCCESS);
        EXPECT_EQ(bytes, k.made ? kPicture : 0u);
    }
}

}  // namespace
