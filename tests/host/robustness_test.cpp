// The host against programs that misbehave: one killed while it reads, one
// that stops reading while frames flow, one that names another program's
// buffer, and a program of another user.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host_fixture.h"
#include "kernel/hostlink.h"
#include "orvmini/custom_control.h"

namespace host_test {
namespace {

using Robustness = HostTest;

// Reads frames from the capture pin of the filter; false when one does not come.
bool capture_some(const std::string &path, int count)
{
    Capture c;
    if (c.open(path) != ERROR_SUCCESS)
        return false;
    c.submit(4);
    for (int n = 0; n < count; ++n) {
        ks::Frame *done = nullptr;
        if (c.pin.wait(&done, 10000) != ERROR_SUCCESS || done->error != ERROR_SUCCESS || done->data_used != c.image)
            return false;
        c.pin.submit(done);
    }
    return true;
}

TEST_F(Robustness, AProgramKilledWhileItReadsLeavesTheDeviceToTheNext)
{
    start_host();
    auto reader = probe({"read", "0"});
    ASSERT_EQ(reader->line_starting("frame 3").rfind("frame 3", 0), 0u) << host_log();
    reader->signal(SIGKILL);
    EXPECT_EQ(reader->wait(), 128 + SIGKILL);
    // the host closes what it had open: the capture pin (one instance) is free again
    ASSERT_TRUE(eventually([&] { return host_log().find("host_probe (process " + std::to_string(reader->pid()) +
                                                        ") left") != std::string::npos; }))
        << host_log();
    ASSERT_EQ(connect(), ERROR_SUCCESS);
    EXPECT_TRUE(capture_some(capture_filters().at(0), 3));
}

TEST_F(Robustness, AProgramThatStopsReadingIsDroppedAndHoldsUpNoOther)
{
    // a limit above what a program that reads its four frames has waiting
    start_host({"--devices", "2", "--queue-limit", "5"});
    // it queues reads of 830 KB frames and stops, leaving them unread
    // (more reads than the shared area has slots for: the rest travel on the socket)
    auto stalled = probe({"stall", "0", "48"});
    ASSERT_EQ(stalled->line(), "ready");
    ASSERT_EQ(connect(), ERROR_SUCCESS);
    const auto paths = capture_filters();
    ASSERT_EQ(paths.size(), 2u);
    // another program captures from the other device meanwhile
    EXPECT_TRUE(capture_some(paths[1], 20));
    ASSERT_TRUE(eventually([&] { return host_log().find("dropped host_probe") != std::string::npos; })) << host_log();
    EXPECT_NE(host_log().find("it stopped reading"), std::string::npos) << host_log();
    // its files closed: the device it held is free
    EXPECT_TRUE(eventually([&] { return capture_some(paths[0], 2); }));
    stalled->signal(SIGKILL);
}

TEST_F(Robustness, ABufferHandleOfOneProgramIsRefusedForAnother)
{
    ASSERT_EQ(connect(), ERROR_SUCCESS);
    std::vector<UCHAR> mine(8, 0xEE);
    const ULONG handle = MapAddress32(mine.data(), mine.size(), TRUE);
    ASSERT_NE(handle, 0u);
    auto other = probe({"i2c", std::to_string(handle)});
    EXPECT_EQ(other->line(), "error " + std::to_string(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(other->wait(), 0);
    EXPECT_EQ(mine, std::vector<UCHAR>(8, 0xEE));
    // for this program it names its buffer
    ks::Filter f;
    ASSERT_EQ(f.open(capture_filters().at(0)), ERROR_SUCCESS);
    EXPECT_EQ(read_decoder_identity(f, handle, 2), ERROR_SUCCESS);
    EXPECT_EQ(mine[0], 0x51);
    EXPECT_EQ(mine[1], 0x50);
    EXPECT_EQ(mine[2], 0xEE);
    UnmapAddress32(handle);
}

TEST_F(Robustness, AProgramOfAnotherUserIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs a second user: run as root";
    start_host();
    // the folder is opened up on purpose, so that the host's own check answers
    for (const std::string &d : {root, run_folder, folder})
        ASSERT_EQ(chmod(d.c_str(), 0711), 0);
    const std::string socket = orvwire::socket_path(folder);
    ASSERT_EQ(chmod(socket.c_str(), 0666), 0);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const char *argv[] = {kProbe, "hello", socket.c_str(), nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(3);
        execv(kProbe, const_cast<char *const *>(argv));
        _exit(127);
    }
    close(out[1]);
    std::string answer;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n')
        answer.push_back(c);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
        GTEST_SKIP() << "the probe cannot run as user 65534";
    EXPECT_EQ(answer, "refused: orvd: user 65534 may not use the device host of user 0; every user runs a device host "
                      "of their own");
    EXPECT_NE(host_log().find("user 65534 may not use the device host"), std::string::npos) << host_log();
    // the host serves its own user on (in its private folder)
    for (const std::string &d : {root, run_folder, folder})
        ASSERT_EQ(chmod(d.c_str(), 0700), 0);
    ASSERT_EQ(connect(), ERROR_SUCCESS);
    EXPECT_EQ(capture_filters().size(), 1u);
}

}  // namespace
}  // namespace host_test
