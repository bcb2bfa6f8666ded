/* Tessavue, the capture viewer: its main window on the first Orvane capture
 * device. The devices are the device host's, shared with the other programs
 * (ORV_DEVICE_MODE=in-process: the viewer runs the drivers itself and claims
 * the device). */
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "kernel/descriptors.h"
#include "media/devmode.h"
#include "resources.h"
#include "viewer_app.h"

namespace {
CViewerApp theApp;

void Usage(FILE *out)
{
    std::fprintf(out, "usage: vistrel\n"
                      "Tessavue, the capture viewer: the four camera channels of the first capture device in one\n"
                      "window, with recording, snapshots and the motion and signal-loss alarms. It takes the\n"
                      "device through the device host (started when none runs), or runs the drivers itself with\n"
                      "ORV_DEVICE_MODE=in-process. It keeps its settings in ~/.config/vistrel ($XDG_CONFIG_HOME)\n"
                      "and its pictures and recordings in ~/.local/share/vistrel ($XDG_DATA_HOME). It takes no\n"
                      "arguments.\n");
}

} // namespace

int main(int argc, char **argv)
{
    orvfd::open_standard_descriptors();
    if (argc > 1) {
        const bool help = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0;
        if (!help)
            std::fprintf(stderr, "vistrel: unknown argument %s\n", argv[1]);
        Usage(help ? stdout : stderr);
        return help ? 0 : 2;
    }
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
