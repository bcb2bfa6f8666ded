/* Tessavue, the capture viewer: its main window on the first Orvane capture
 * device. The devices are the device host's, shared with the other programs
 * (ORV_DEVICE_MODE=in-process: the viewer runs the drivers itself and claims
 * the device). */
#include <csignal>
#include <cstdio>
#include <string>

#include "kernel/descriptors.h"
#include "media/devmode.h"
#include "resources.h"
#include "viewer_app.h"

namespace {
CViewerApp theApp;
}

int main(int argc, char **argv)
{
    orvfd::open_standard_descriptors();
    /* A file-size limit makes a write fail (EFBIG), which the viewer tells
     * like any failed write, rather than end the program. */
    std::signal(SIGXFSZ, SIG_IGN);
    std::string why;
    if (!MediaChooseDeviceMode("Tessavue", &why)) {
        std::fprintf(stderr, "Tessavue: %s\n", why.c_str());
        return 1;
    }
    RegisterViewerResources();
    return AfxWinMain(argc, argv);
}
