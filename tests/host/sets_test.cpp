// What a switch of a device's standard holds back, through the device host:
// a switch that a hung device never finishes holds back the pin opens of
// that device alone, and the device's removal ends it with a failure told
// to the program that made it.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host_fixture.h"

namespace host_test {
namespace {

// Kills the programs it was given when it is not done within half a minute,
// so that a program that hangs ends the reads of it (and fails the case).
class Deadline {
public:
    Deadline() : thread_([this] { watch(); }) {}
    ~Deadline()
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void add(Child &program)
    {
        std::lock_guard<std::mutex> hold(lock_);
        pids_.push_back(program.pid());
    }

private:
    void watch()
    {
        std::unique_lock<std::mutex> hold(lock_);
        if (!wake_.wait_for(hold, std::chrono::seconds(30), [&] { return done_; }))
            for (pid_t pid : pids_)
                kill(pid, SIGKILL);
    }
    std::mutex lock_;
    std::condition_variable wake_;
    bool done_ = false;
    std::vector<pid_t> pids_;
    std::thread thread_;
};

// The capture filter of host device N (its interface path names the serial number).
std::string index_of_device(unsigned number)
{
    const std::vector<std::string> paths = capture_filters();
    for (size_t i = 0; i < paths.size(); ++i)
        if (paths[i].find("#" + std::to_string(number) + "#") != std::string::npos)
            return std::to_string(i);
    return "";
}

// Device 1 stops answering (a hung device: a test hook of the simulated
// device) while a program switches its standard: the switch waits in the
// driver, holding back the pin opens of device 1. Programs on device 2 open
// its capture and preview pins meanwhile and stream. Unplugging device 1
// ends the switch: the program that made it is told it failed.
TEST_F(HostTest, AHungSwitchHoldsBackOnlyItsOwnDevicesPins)
{
    setenv("ORVD_TEST_HOOKS", "1", 1);
    start_host({"--devices", "2"});
    unsetenv("ORVD_TEST_HOOKS");
    ASSERT_EQ(connect(false), ERROR_SUCCESS);
    const std::string first = index_of_device(1), second = index_of_device(2);
    ASSERT_FALSE(first.empty() || second.empty());
    std::string text;
    ASSERT_TRUE(control().stall(1, &text)) << text;
    auto setter = probe({"switch", first});
    Deadline deadline;
    deadline.add(*setter);
    ASSERT_EQ(setter->line(), "switching");
    ASSERT_TRUE(eventually([&] {
        return control().list(&text) && text.find(", hung: 0 ") == std::string::npos &&
               text.find(", hung: ") != std::string::npos;
    })) << "the switch waits for the device:\n"
        << text;
    std::vector<std::unique_ptr<Child>> readers;
    for (const char *pin : {"capture", "preview"}) {
        readers.push_back(probe({"read", second, pin}));
        deadline.add(*readers.back());
    }
    for (auto &reader : readers)
        EXPECT_EQ(reader->line_starting("frame ").rfind("frame ", 0), 0u) << "device 2 streams\n" << host_log();
    ASSERT_TRUE(control().unplug(1, &text)) << text;
    const std::string switched = setter->line();
    EXPECT_EQ(switched.rfind("switched ", 0), 0u) << host_log();
    EXPECT_NE(switched, "switched 0") << "the switch failed";
    EXPECT_EQ(setter->wait(), 0);
    for (auto &reader : readers) {
        EXPECT_EQ(reader->line_starting("frame ").rfind("frame ", 0), 0u) << "device 2 streams on";
        reader->signal(SIGKILL);
        reader->wait();
    }
}

}  // namespace
}  // namespace host_test
