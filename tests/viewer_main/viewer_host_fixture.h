// The viewer's main window on the device host of the test: its resources
// registered, its pictures in the test's folder, the window's modal loop
// entered and left around each case.
#pragma once

#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "gpio/test.h"
#include "host_fixture.h"
#include "main_window_fixture.h"

namespace windowtest {

// The command of a pipeline that reads `buffers` frames of the preview pin
// through the device host into `sink`; `caps` follow the source ("" names
// nothing).
inline std::string PreviewPipeline(int buffers, const std::string &caps = "", const std::string &sink = "fakesink")
{
    return "exec env " + mediatest::sanitizer_environment() +
           " ORV_DEVICE_MODE=host gst-launch-1.0 -q orvsrc pin=preview num-buffers=" + std::to_string(buffers) + caps +
           " ! " + sink + " 2>&1";
}

// Waits for a program to end while the window works, calling `meanwhile`
// after each turn of its messages (and kills it after 30 s): its exit
// status, and what it wrote in *said.
inline int RunToItsEnd(host_test::Child &program, std::string *said, const std::function<void()> &meanwhile = nullptr)
{
    std::atomic<bool> ended{false};
    int status = -1;
    std::thread waiter([&] {
        *said = program.read_all();
        status = program.wait();
        ended = true;
    });
    for (int round = 0; round < 3000 && !ended; ++round) {
        PumpWaitingMessages();
        ::Sleep(10);
        if (meanwhile)
            meanwhile();
    }
    if (!ended)
        program.signal(SIGKILL);
    waiter.join();
    return status;
}

class ViewerOnHost : public host_test::HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        RegisterViewerResources();
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        live_.Enter(modal_);
    }
    void TearDown() override
    {
        NyTestClose();
        live_.Leave();
        HostTest::TearDown();
    }
    Modal modal_;
    LiveWindow live_;
};

}  // namespace windowtest
