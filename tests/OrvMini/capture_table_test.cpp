// The configurations a board runs with.
#include <map>
#include <ostream>
#include <string>

#include "capture_check.h"
#include "debug_text.h"
#include "kernel/debug.h"

namespace core_test {
namespace {

using frame_ref::Format;

// A configuration the decoder or the bus does not make runs as interlaced
// output: the debug log says why (once, however often the settings are read
// again), the custom control reports the configuration in effect, the pins
// offer the interlaced list and deliver, and the settings keep the value as
// it was set.
TEST_F(CaptureCheck, AnOutputTheBoardCannotMakeFallsBackToInterlaced)
{
    struct Case {
        ULONG decoder, voc;
        sim::Speed speed;
        const char *log;
        size_t offered;  // capture ranges
    } const cases[] = {
        {5, 1, sim::Speed::High, "\"Video Output Configuration\" 1 is not made by decoder type 5 on a high-speed bus", 30},
        {2, 3, sim::Speed::Full, "\"Video Output Configuration\" 3 is not made by decoder type 2 on a full-speed bus", 5},
        {7, 3, sim::Speed::High, "\"Video Output Configuration\" 3 is not made by decoder type 7 on a high-speed bus", 30},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.log);
        DebugText log;
        DbgSetSink(DebugText::sink, &log);
        Board board;
        board.decoder_type = k.decoder;
        board.video_output = k.voc;
        start(board, k.speed);
        CustomControlBlock b = custom_block(KSPROPERTY_CUSTOMCONTROL_VIDEO_OUTPUT_CONFIG);
        EXPECT_EQ(custom(KSPROPERTY_TYPE_GET, &b), ERROR_SUCCESS);
        EXPECT_EQ(b.ulVideoOutputConfiguration, 2u);
        EXPECT_EQ(ranges(0).size(), k.offered);

        ks::Pin pin;
        run(pin, 0, video_format(0, MEDIASUBTYPE_YUY2, 160, 120));
        ks::Frame first(160 * 120 * 2), second(160 * 120 * 2);
        ASSERT_EQ(pin.submit(&first), ERROR_SUCCESS);
        ASSERT_EQ(pin.submit(&second), ERROR_SUCCESS);
        unsigned number = 0;
        ASSERT_EQ(pump_until_done(pin), &first);
        ASSERT_EQ(pump_until_done(pin, &number), &second);
        check(frame_ref::Format{KS_FOURCC_YUY2, 160, 120, MEDIASUBTYPE_YUY2}, &second, number);
        pin.close_pin();  // capture stops: the settings are saved
        EXPECT_EQ(driver_key_dword("Settings", "Video Output Configuration"), k.voc);
        DbgSetSink(nullptr, nullptr);
        size_t lines = 0;
        for (size_t at = log.text.find(k.log); at != std::string::npos; at = log.text.find(k.log, at + 1))
            ++lines;
        EXPECT_EQ(lines, 1u) << log.text;
        TearDown();
        SetUp();
    }
}

}  // namespace
}  // namespace core_test
