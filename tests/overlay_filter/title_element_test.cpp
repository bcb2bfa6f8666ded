// The title overlay filter as the GStreamer element "nytitle" of its own
// plugin: in RGB24 (reaching the filter bottom-up through the in-place base)
// and YUY2, GStreamer's top-down frames carry the title's mask upright in the
// top-left rows and the clock's in the bottom-right corner, on every byte of
// an RGB pixel and on the luma bytes of YUY2; rows padded by GStreamer keep
// their padding.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "media_fixture.h"
#include "nytitle.h"
#include "orv_build_paths.h"

namespace {

[[maybe_unused]] const bool kGstreamer = (mediatest::init_gstreamer({"coreelements", "app", "videotestsrc"}), true);

constexpr int kTitleW = 7, kTitleH = 4, kClockW = 5, kClockH = 6;

BYTE TitleValue(int r, int c) { return (r + c) % 3 == 0 ? OVERLAY_TRANSPARENT : static_cast<BYTE>(20 + 10 * r + c); }
BYTE ClockValue(int r, int c) { return (r * c) % 4 == 1 ? OVERLAY_TRANSPARENT : static_cast<BYTE>(150 + 10 * r + c); }

OverlayMask *Make(int w, int h, BYTE (*value)(int, int), int *width, int *height)
{
    auto *m = static_cast<OverlayMask *>(std::malloc(static_cast<size_t>(w) * h));
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            m[r * w + c] = value(r, c);
    *width = w;
    *height = h;
    return m;
}
OverlayMask *Text(const char *, int *width, int *height) { return Make(kTitleW, kTitleH, TitleValue, width, height); }
OverlayMask *Clock(const char *, const char *, int *width, int *height)
{
    return Make(kClockW, kClockH, ClockValue, width, height);
}
const TitleMaskRenderer kRenderer = {Text, Clock};

class TitleElementTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        GError *error = nullptr;
        GstPlugin *plugin = gst_plugin_load_file(NYTITLE_PLUGIN, &error);
        ASSERT_NE(plugin, nullptr) << (error != nullptr ? error->message : "");
        gst_object_unref(plugin);
    }
    void SetUp() override { SetTitleMaskRenderer(&kRenderer); }
    void TearDown() override { SetTitleMaskRenderer(nullptr); }
};

TEST_F(TitleElementTest, RegisteredUnderItsNameAtRankNone)
{
    GstElementFactory *f = gst_element_factory_find("nytitle");
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(gst_element_factory_get_metadata(f, GST_ELEMENT_METADATA_LONGNAME), "NyTitle Overlay Filter");
    EXPECT_EQ(gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(f)), static_cast<guint>(GST_RANK_NONE));
    gst_object_unref(f);
}

TEST_F(TitleElementTest, FramesCarryTheMasksUpright)
{
    struct Case {
        const char *format;
        int width, height;
        size_t stride;  // GStreamer's
        int pixel, value_bytes;
        BYTE background;  // black
    };
    const Case cases[] = {
        {"BGR", 13, 9, 40, 3, 3, 0},    // 39 bytes of pixels, rows padded to 40
        {"BGR", 16, 8, 48, 3, 3, 0},    //
        {"YUY2", 14, 9, 28, 2, 1, 16},  // luma 16, chroma 128
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format + std::string(" ") + std::to_string(c.width));
        const mediatest::Pulled p = mediatest::pull(
            "videotestsrc num-buffers=2 pattern=black ! video/x-raw,format=" + std::string(c.format) +
                ",width=" + std::to_string(c.width) + ",height=" + std::to_string(c.height) +
                ",framerate=25/1 ! nytitle ! appsink name=sink",
            2);
        ASSERT_EQ(p.error, "");
        ASSERT_EQ(p.frames.size(), 2u);
        // The expected top-down frame: black, then the masks.
        std::vector<BYTE> expected(c.stride * c.height);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                for (int k = 0; k < c.pixel; ++k)
                    expected[y * c.stride + x * c.pixel + k] = c.pixel == 2 && k == 1 ? 128 : c.background;
        auto put = [&](int row, int col, BYTE v) {
            if (v == OVERLAY_TRANSPARENT)
                return;
            for (int k = 0; k < c.value_bytes; ++k)
                expected[row * c.stride + col * c.pixel + k] = v;
        };
        for (int r = 0; r < kTitleH; ++r)  // mask rows bottom-up: the last is the top
            for (int x = 0; x < kTitleW; ++x)
                put(kTitleH - 1 - r, x, TitleValue(r, x));
        for (int r = 0; r < kClockH; ++r)
            for (int x = 0; x < kClockW; ++x)
                put(c.height - 1 - r, c.width - kClockW + x, ClockValue(r, x));
        for (const std::vector<uint8_t> &frame : p.frames) {
            ASSERT_EQ(frame.size(), expected.size());
            for (size_t i = 0; i < frame.size(); ++i) {
                if (i % c.stride >= static_cast<size_t>(c.width) * c.pixel)
                    continue;  // the rows' padding: the source leaves it as it is
                EXPECT_EQ(frame[i], expected[i]) << "row " << i / c.stride << " byte " << i % c.stride;
            }
        }
    }
}

}  // namespace
