// The viewer's main window on the device host of the test: its resources
// registered, its pictures in the test's folder, the window's modal loop
// entered and left around each case.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "gpio/test.h"
#include "host_fixture.h"
#include "main_window_fixture.h"
#include "orv_build_paths.h"

namespace windowtest {

// The command of a pipeline that reads `buffers` frames of the preview pin
// through the device host; `caps` follow the source ("" names nothing).
inline std::string PreviewPipeline(int buffers, const std::string &caps = "")
{
    return "exec env " + mediatest::sanitizer_environment() +
           " ORV_DEVICE_MODE=host gst-launch-1.0 -q orvsrc pin=preview num-buffers=" + std::to_string(buffers) + caps +
           " ! fakesink 2>&1";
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

    // Starts the device host of a test that takes cameras' signal away and
    // looks for the viewer to see it: on the installation as shipped, but
    // with decoder type 1, whose status register (the one the viewer reads)
    // follows the camera the board's GPIO selects. The host's program, linked
    // into a folder of the test's own beside the capture driver and that
    // installation, is started as programs start it.
    void start_host_for_signal_loss()
    {
        const std::string board = root + "/board";
        ASSERT_EQ(::mkdir(board.c_str(), 0700), 0);
        std::string installation = host_test::read_file(ORV_INSTALLATION);
        const std::string type5 = "\"Decoder Type\"=dword:00000005";
        ASSERT_NE(installation.find(type5), std::string::npos) << ORV_INSTALLATION;
        for (size_t at; (at = installation.find(type5)) != std::string::npos;)
            installation.replace(at, type5.size(), "\"Decoder Type\"=dword:00000001");
        std::ofstream(board + "/OrvMini.ini") << installation;
        ASSERT_EQ(::symlink(ORVMINI_LIBRARY, (board + "/libOrvMini.so").c_str()), 0);
        /* (a symbolic link would run it from where it was built) */
        const std::string program = board + "/orvd";
        std::error_code error;
        if (::link(ORVD_PROGRAM, program.c_str()) != 0) {
            ASSERT_TRUE(std::filesystem::copy_file(ORVD_PROGRAM, program, error)) << error.message();
        }
        setenv("ORV_DEVICE_HOST_PROGRAM", program.c_str(), 1);
        std::string listed;
        ASSERT_TRUE(control().list(&listed)) << listed;
    }

    Modal modal_;
    LiveWindow live_;
};

}  // namespace windowtest
