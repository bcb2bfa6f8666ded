/* Tessavue, the capture viewer: its main window on the first Orvane capture
 * device. */
#include "resources.h"
#include "viewer_app.h"

namespace {
CViewerApp theApp;
}

int main(int argc, char **argv)
{
    RegisterViewerResources();
    return AfxWinMain(argc, argv);
}
