// OrvSrv, the snapshot launch service: stays resident, watches every capture
// device that carries the still-image filter (through the user's device host)
// and starts the registered still-image program when a device's snapshot
// button is pressed. It ends from its tray icon's menu, or by SIGTERM/SIGINT.
#include <pthread.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "kernel/devhost.h"
#include "service_wnd.h"

namespace {

sigset_t EndSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

int main(int argc, char **argv)
{
    /* The end signals are taken by one thread, which asks the window to end. */
    const sigset_t ends = EndSignals();
    pthread_sigmask(SIG_BLOCK, &ends, nullptr);
    std::thread([ends] {
        int number = 0;
        sigwait(&ends, &number);
        CWnd *window = AfxGetMainWnd();
        if (window == nullptr || window->m_hWnd == nullptr || !window->PostMessage(WM_SERVICE_END))
            std::_Exit(0);
    }).detach();

    const ULONG mode = DeviceModeFromEnvironment(DEVICE_MODE_HOST);
    if (mode == DEVICE_MODE_UNKNOWN) {
        orvsrv::DebugLog("Start", "ORV_DEVICE_MODE names no device mode (host or in-process)");
        return 2;
    }
    if (mode == DEVICE_MODE_HOST) {
        DEVICE_HOST_OPTIONS options{"OrvSrv", TRUE, nullptr};
        if (DeviceHostConnect(&options) != ERROR_SUCCESS) {
            char why[512] = "";
            DeviceHostMessage(why, sizeof why);
            /* The host could not be reached or started: the service runs
             * without devices (it does not connect later). */
            orvsrv::DebugLog("Start", std::string("no device host, so no devices: ") + why);
        }
    }
    orvsrv::CServiceApp app;
    (void)argc;
    return AfxWinMain(argc, argv);
}
