// OrvSrv, the snapshot launch service: stays resident, watches every capture
// device that carries the still-image filter (through the user's device host)
// and starts the registered still-image program when a device's snapshot
// button is pressed. It ends from its tray icon's menu, or by SIGTERM/SIGINT.
// It takes no arguments (--help prints what it does).
#include <pthread.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "kernel/descriptors.h"
#include "kernel/devhost.h"
#include "service_wnd.h"

namespace {

void Usage(FILE *out)
{
    std::fprintf(out, "usage: OrvSrv\n"
                      "The snapshot launch service: stays resident (one per user), watches every capture device with\n"
                      "the still-image filter through the device host, and starts the still-image program registered\n"
                      "for a device's button event when its snapshot button is pressed. It takes no arguments; it\n"
                      "ends from its tray icon's menu (Close), or by SIGTERM, SIGINT or SIGHUP.\n");
}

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
    orvfd::open_standard_descriptors();
    if (argc > 1) {
        const bool help = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0;
        if (!help)
            std::fprintf(stderr, "OrvSrv: unknown argument %s\n", argv[1]);
        Usage(help ? stdout : stderr);
        return help ? 0 : 2;
    }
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
    return AfxWinMain(argc, argv);
}
