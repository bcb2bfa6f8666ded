// The launcher helper with a recording program standing in for what it
// starts: arguments arrive exactly as given whatever they hold, in the folder
// asked for, with nothing inherited but the standard output; bad paths are
// refused with their error; started programs are never this process's
// children, so neither the ones that end nor a resident one leave a zombie.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "record_fifo.h"
#include "shell/launch.h"
#include "temp_folder.h"

namespace {

class LaunchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = dir_ + "/work folder";
        ASSERT_EQ(mkdir(folder_.c_str(), 0700), 0);
        fifo_ = std::make_unique<RecordFifo>(dir_);
    }
    void TearDown() override { fifo_.reset(); }
    orvtest::TempFolder temp_{"launch test "};
    const std::string dir_ = temp_.path();
    std::string folder_;
    std::unique_ptr<RecordFifo> fifo_;
};

TEST_F(LaunchTest, ArgumentsArriveExactlyAsGivenInTheFolderAskedFor)
{
    /* A descriptor the caller left inheritable must not reach the program. */
    int leak = open("/dev/null", O_RDONLY);
    ASSERT_GE(leak, 0);
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"/s"},
        {"two words", "", "\"quoted\"", "back\\slash\\"},
        {"$HOME", "`id`", "; rm -rf /", "*", "a\nb", "-"},
        {"关于 Runvale"},
    };
    for (const auto &arguments : cases) {
        ASSERT_EQ(shell::StartDetached(RecorderPath(), arguments, folder_), 0);
        StartRecord record;
        ASSERT_TRUE(fifo_->Next(&record));
        std::vector<std::string> expected{RecorderPath()};
        expected.insert(expected.end(), arguments.begin(), arguments.end());
        EXPECT_EQ(record.arguments, expected);
        EXPECT_EQ(record.folder, folder_);
        EXPECT_EQ(record.input, "/dev/null");
        EXPECT_EQ(record.descriptors, "");
    }
    close(leak);

    /* No folder: the caller's own. */
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(shell::StartDetached(RecorderPath(), {"here"}), 0);
    StartRecord record;
    ASSERT_TRUE(fifo_->Next(&record));
    EXPECT_EQ(record.folder, here);
}

TEST_F(LaunchTest, APathThatCannotStartIsRefusedWithItsError)
{
    std::string plain = dir_ + "/plain.txt";
    std::ofstream(plain) << "not a program\n";
    chmod(plain.c_str(), 0600);
    const struct {
        std::string program, folder;
        int error;
    } cases[] = {
        {"orv_recorder", "", EINVAL},                /* no search path */
        {"work folder/../x", "", EINVAL},
        {RecorderPath(), "work folder", EINVAL},     /* a relative folder */
        {dir_ + "/missing", "", ENOENT},
        {plain, "", EACCES},
        {folder_, "", EACCES},                       /* a folder is no program */
        {RecorderPath(), dir_ + "/missing", ENOENT}, /* a folder that is not there */
    };
    for (const auto &c : cases)
        EXPECT_EQ(shell::StartDetached(c.program, {"x"}, c.folder), c.error) << c.program << " in " << c.folder;
    /* Nothing of them is left, and nothing was recorded. */
    int status;
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    ASSERT_EQ(shell::StartDetached(RecorderPath(), {"after"}, folder_), 0);
    StartRecord record;
    ASSERT_TRUE(fifo_->Next(&record));
    EXPECT_EQ(record.arguments.back(), "after");
}

TEST_F(LaunchTest, StartedProgramsAreNeverOurChildrenSoNoneIsLeftAsAZombie)
{
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(shell::StartDetached(RecorderPath(), {std::to_string(i)}, folder_), 0);
    setenv("ORV_RECORD_STAY", "1", 1);
    ASSERT_EQ(shell::StartDetached(RecorderPath(), {"resident"}, folder_), 0);
    unsetenv("ORV_RECORD_STAY");
    int resident = 0;
    for (int i = 0; i < 9; ++i) {
        StartRecord record;
        ASSERT_TRUE(fifo_->Next(&record));
        if (record.arguments.back() == "resident")
            resident = record.pid;
    }
    ASSERT_GT(resident, 0);
    int status;
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1) << "a child of ours is left";
    EXPECT_EQ(errno, ECHILD);
    /* The resident one runs on, in a session of its own, under another parent. */
    std::ifstream stat("/proc/" + std::to_string(resident) + "/stat");
    std::string pid, name, state;
    int parent = 0;
    stat >> pid >> name >> state >> parent;
    EXPECT_NE(state, "Z");
    EXPECT_NE(parent, getpid());
    EXPECT_EQ(getsid(resident), resident);
    kill(resident, SIGTERM);
}

} // namespace
