// Runvale, the installation CD's launcher: one skinned window whose buttons
// start installers and programs from the CD, open its folders, a web address,
// or close it. Its INI files lie beside the program.
#include "kernel/descriptors.h"
#include "launcher_app.h"

int main(int argc, char **argv)
{
    orvfd::open_standard_descriptors();
    CLauncherApp app;
    return AfxWinMain(argc, argv);
}
