// The channel settings file and the free-space rule.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "engine/channel_settings.h"
#include "engine/disk_space.h"
#include "engine/system.h"
#include "jpeg_support.h"

namespace {

using engine::ChannelSettings;
using enginetest::FileExists;
using enginetest::ReadFile;
using enginetest::ScratchDir;
using enginetest::WriteFile;

const char kDefaultFile[] = "\n\n\n\n1\n15\n1\n";
const ChannelSettings kDefaults = {"", "", "", "", "1", "15", "1"};

struct ReadCase {
    const char *name;
    const char *file;          // nullptr: no file
    ChannelSettings values;    // after reading, the caller having put "x0".."x6" in
    const char *file_after;    // the file afterwards
};

const ReadCase kReadCases[] = {
    {"missing", nullptr, kDefaults, kDefaultFile},
    // a line is read whole, blanks and all; an empty line is an empty
    // description; a negative turning time is accepted
    {"complete", "Front door\nBack\n\n  Gate  by  the yard \n2\n5\n-10\n",
     {"Front door", "Back", "", "  Gate  by  the yard ", "2", "5", "-10"},
     "Front door\nBack\n\n  Gate  by  the yard \n2\n5\n-10\n"},
    {"mode out of range", "a\nb\nc\nd\n4\n7\n60\n", {"a", "b", "c", "d", "1", "15", "1"}, "a\nb\nc\nd\n1\n15\n1\n"},
    {"mask out of range", "a\nb\nc\nd\n1\n16\n60\n", {"a", "b", "c", "d", "1", "15", "1"}, "a\nb\nc\nd\n1\n15\n1\n"},
    {"time out of range", "a\nb\nc\nd\n1\n3\n3601\n", {"a", "b", "c", "d", "1", "15", "1"}, "a\nb\nc\nd\n1\n15\n1\n"},
    // each value at its limit is kept
    {"limits", "a\nb\nc\nd\n3\n15\n3600\n", {"a", "b", "c", "d", "3", "15", "3600"}, "a\nb\nc\nd\n3\n15\n3600\n"},
    // three lines, the last without a line feed: too short, the defaults
    {"short", "a\nb\nc", kDefaults, kDefaultFile},
    // six lines are enough; the seventh value stays the caller's
    {"six lines", "a\nb\nc\nd\n3\n9\n", {"a", "b", "c", "d", "3", "9", "x6"}, "a\nb\nc\nd\n3\n9\n"},
    // a last line without a line feed still gives its value
    {"unterminated last line", "a\nb\nc\nd\n3\n9\n120", {"a", "b", "c", "d", "3", "9", "120"},
     "a\nb\nc\nd\n3\n9\n120"},
    // the carriage return before a line feed is not part of the line
    {"carriage returns", "Front door\r\nb\r\n\r\nd\r\n0\r\n1\r\n5\r\n", {"Front door", "b", "", "d", "0", "1", "5"},
     "Front door\r\nb\r\n\r\nd\r\n0\r\n1\r\n5\r\n"},
};

TEST(ChannelSettings, ReadRepairsOrCreates)
{
    for (const ReadCase &c : kReadCases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string path = dir.file("Tovane.ini");
        if (c.file != nullptr)
            WriteFile(path, c.file);
        ChannelSettings values = {"x0", "x1", "x2", "x3", "x4", "x5", "x6"};
        engine::ReadChannelSettings(values, path.c_str());
        EXPECT_EQ(values, c.values);
        EXPECT_EQ(ReadFile(path), c.file_after);
    }
}

// A line longer than 511 characters is one line: the rest of it does not
// become the next value. A line of 511 and its carriage return keeps its 511.
TEST(ChannelSettings, LongLineStaysOneLine)
{
    ScratchDir dir;
    const std::string path = dir.file("Tovane.ini");
    const std::string full = "Front door " + std::string(500, 'w');
    WriteFile(path, std::string(600, 'w') + "\n" + full + "\r\n" + full + "x\r\nd\n1\n2\n3\n");
    ChannelSettings values;
    engine::ReadChannelSettings(values, path.c_str());
    EXPECT_EQ(values[0], std::string(511, 'w'));
    EXPECT_EQ(values[1], full);
    EXPECT_EQ(values[2], full);
    EXPECT_EQ(values[3], "d");
    EXPECT_EQ(values[6], "3");
}

TEST(ChannelSettings, WriteKeepsTheFileWholeAndOneValueALine)
{
    ScratchDir dir;
    const std::string path = dir.file("Tovane.ini");
    ChannelSettings values = {"Hall", "", "", "", "2", "3", "30"};
    engine::WriteChannelSettings(values, path.c_str());  // no file yet: the defaults
    EXPECT_EQ(values, kDefaults);
    EXPECT_EQ(ReadFile(path), kDefaultFile);
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A value cannot add lines to the file.
    values = {"Hall\nx", "Yard\r\n9", "", "", "2", "3", "30"};
    engine::WriteChannelSettings(values, path.c_str());
    EXPECT_EQ(ReadFile(path), "Hall\nYard\n\n\n2\n3\n30\n");
    ChannelSettings back;
    engine::ReadChannelSettings(back, path.c_str());
    EXPECT_EQ(back, (ChannelSettings{"Hall", "Yard", "", "", "2", "3", "30"}));

    // Nothing is left beside the file, and a folder that cannot be written
    // leaves the file as it was.
    int entries = 0;
    for (const auto &e : std::filesystem::directory_iterator(dir.path()))
        entries += e.is_regular_file();
    EXPECT_EQ(entries, 1);
    ChannelSettings other = {"a", "b", "c", "d", "1", "1", "1"};
    const std::string nowhere = dir.file("missing/Tovane.ini");
    engine::WriteChannelSettings(other, nowhere.c_str());
    EXPECT_FALSE(FileExists(nowhere));
}

// ---- free space ----

class FreeSpace : public testing::Test {
protected:
    void TearDown() override { engine::ResetSystem(); }
    void report(uint64_t bytes, bool ok = true)
    {
        engine::System().free_bytes = [=](const std::string &, uint64_t *b) {
            *b = bytes;
            return ok;
        };
    }
    ScratchDir dir;
};

TEST_F(FreeSpace, FiftyMegabyteRule)
{
    constexpr uint64_t MB = 1024 * 1024;
    const std::string file = dir.file("REC-00001.avi");
    struct Case {
        uint64_t free;
        size_t file_bytes;  // 0: no file
        bool ok;
    };
    const Case cases[] = {
        {49 * MB, 2 * MB, true},          // the file being replaced counts as free
        {49 * MB, 0, false},
        {50 * MB, 0, true},
        {50 * MB - 1024, 1023, false},    // whole kilobytes only
        {uint64_t(4) << 40, 0, true},     // 4 TiB: 2^32 KB, counted in 64 bits
        {uint64_t(2) << 40, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.free << " free, file " << c.file_bytes);
        std::remove(file.c_str());
        if (c.file_bytes != 0)
            WriteFile(file, std::string(c.file_bytes, 'v'));
        report(c.free);
        EXPECT_EQ(engine::HasFreeDiskSpace(file.c_str()), c.ok);
    }
    EXPECT_EQ(engine::GetFreeDiskSpaceKB(file.c_str()), int64_t(2) << 30);
    report(0, false);
    EXPECT_EQ(engine::GetFreeDiskSpaceKB(file.c_str()), -1);
    EXPECT_FALSE(engine::HasFreeDiskSpace(file.c_str()));  // unknown counts as full
}

TEST_F(FreeSpace, FromTheFileSystem)
{
    // A file that does not exist yet is measured on its folder's volume.
    EXPECT_GT(engine::GetFreeDiskSpaceKB(dir.file("not/yet/there.jpg").c_str()), 0);
    WriteFile(dir.file("f"), std::string(1500, 'x'));
    EXPECT_EQ(engine::GetFileSizeBytes(dir.file("f").c_str()), 1500u);
    EXPECT_EQ(engine::GetFileSizeBytes(dir.file("none").c_str()), 0u);
    EXPECT_EQ(engine::GetFileSizeBytes(dir.path().c_str()), 0u);
}

}  // namespace
