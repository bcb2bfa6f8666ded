// The viewer's main window on the device host of the test: its resources
// registered, its pictures in the test's folder, the window's modal loop
// entered and left around each case.
#pragma once

#include <cstdlib>

#include "gpio/test.h"
#include "host_fixture.h"
#include "main_window_fixture.h"

namespace windowtest {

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
