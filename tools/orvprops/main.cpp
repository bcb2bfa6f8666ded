// orvprops: opens a capture device's custom-control page the way a
// program's source dialog would: the DirectShow property frame over the
// proxy's filter object with OrvProp's plug-in (the default), or the
// Video-for-Windows source dialog with OrvVfw's extension (--vfw). The
// devices are the device host's (ORV_DEVICE_MODE=in-process: the tool runs
// the drivers itself and claims the device).
#include <dlfcn.h>
#include <strings.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/descriptors.h"
#include "ks/client.h"
#include "media/devmode.h"
#include "media/dshow.h"
#include "media/ksproxy.h"
#include "media/proppage.h"
#include "media/vfwmapper.h"
#include "orvprop.h"
#include "orv_build_paths.h"

namespace {

const char *const kProgram = "orvprops";

// Goes to standard output when help was asked for, and to standard error after a bad command line.
void Usage(FILE *out)
{
    std::fprintf(out,
                 "usage: %s [--device PATH] [--vfw] [--list]\n"
                 "  --device PATH  the capture device (its interface path; --list shows them); default: the first\n"
                 "  --vfw          the Video-for-Windows source dialog with OrvVfw's page (default: the DirectShow\n"
                 "                 property frame with OrvProp's page)\n"
                 "  --list         list the capture devices and end\n"
                 "The devices are the device host's (started when none runs); ORV_DEVICE_MODE=in-process runs the\n"
                 "drivers in this program instead.\n",
                 kProgram);
}

bool HaveDisplay()
{
    // A variable that is set but empty counts as not set. QT_QPA_PLATFORM is enough alone, because
    // whoever names a platform has chosen where the windows go, even one without a screen.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (const char *value = std::getenv(name); value != nullptr && value[0] != '\0')
            return true;
    return false;
}

// A library beside this program (build/<preset>/lib/<file>), else where it
// was built.
std::string Library(const char *built, const char *file)
{
    char self[PATH_MAX];
    // readlink writes no terminating zero; the byte held back from the size leaves room for the
    // one added below.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        std::string dir(self);
        // Cuts the program's name off: /b/bin/orvprops becomes /b/bin, and the library is looked
        // for in /b/bin/../lib/.
        dir = dir.substr(0, dir.rfind('/'));
        const std::string beside = dir + "/../lib/" + file;
        if (access(beside.c_str(), R_OK) == 0)
            return beside;
    }
    // Also reached when the program's own path cannot be read. Whether this file exists shows only
    // when it is loaded.
    return built;
}

// The capture devices, as the system device enumerator finds them (which
// brings the devices of this process up).
std::vector<std::string> CaptureDevices()
{
    ICreateDevEnum *devices = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                   reinterpret_cast<void **>(&devices)))) {
        IEnumMoniker *monikers = nullptr;
        // The enumerator is wanted for its side effect alone and is released unread. S_OK is
        // tested rather than SUCCEEDED because an empty category answers S_FALSE, a success code,
        // with no enumerator to release.
        if (devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0) == S_OK)
            monikers->Release();
        devices->Release();
    }
    // The result is the list of interface paths, the form that --list prints, --device is compared
    // with and both page functions open.
    return ks::find_filters(KSCATEGORY_CAPTURE);
}

// Loads OrvProp by hand, takes its two class factories, and shows the page over a filter made with
// the plug-in. Returns the program's exit status: 0 once the frame has been shown, 1 after a
// message.
int DirectShowPage(const std::string &path)
{
    const std::string file = Library(ORVPROP_LIBRARY, "libOrvProp.so");
    // RTLD_NOW makes an unresolved symbol fail here, where it can be reported, and RTLD_LOCAL
    // keeps the library's DllMain and DllGetClassObject out of the global symbol scope.
    void *library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "%s: cannot load %s: %s\n", kProgram, file.c_str(), dlerror());
        return 1;
    }
    auto main = reinterpret_cast<decltype(&DllMain)>(dlsym(library, "DllMain"));
    auto get_class = reinterpret_cast<decltype(&DllGetClassObject)>(dlsym(library, "DllGetClassObject"));
    if (main == nullptr || get_class == nullptr) {
        std::fprintf(stderr, "%s: %s is not OrvProp\n", kProgram, file.c_str());
        return 1;
    }
    // dlopen knows nothing of DllMain, so the process-attach call (reason 1) is made here, before
    // any class object is asked for.
    main(reinterpret_cast<HINSTANCE>(library), 1, nullptr);
    IClassFactory *plugin = nullptr, *page = nullptr;
    get_class(CLSID_CustomControlPlugin, IID_IClassFactory, reinterpret_cast<void **>(&plugin));
    get_class(CLSID_CustomControlPage, IID_IClassFactory, reinterpret_cast<void **>(&page));
    // The results of the two calls are not looked at; both pointers began as null, so one still
    // null means that its factory was not given.
    if (plugin == nullptr || page == nullptr) {
        std::fprintf(stderr, "%s: OrvProp gives no class objects\n", kProgram);
        return 1;
    }
    DWORD cookie = 0;
    // The property frame is handed only the page's CLSID. This registration lets COM find the
    // factory in this process under that CLSID, so it has to stand until the frame has returned.
    CoRegisterClassObject(CLSID_CustomControlPage, page, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    // The proxy aggregates the plug-in for the custom-control set.
    KsProxyPlugin plugins[1] = {{plugin, CLSID_CustomControlPlugin}};
    HRESULT hr = S_OK;
    IUnknown *filter = KsProxyCreateFilter(path.c_str(), plugins, 1, &hr);
    int status = 0;
    if (filter == nullptr) {
        std::fprintf(stderr, "%s: cannot open %s (0x%08x)\n", kProgram, path.c_str(), static_cast<unsigned>(hr));
        status = 1;
    } else {
        // The frame is modal: the call returns when the user has closed it, and the filter is held
        // until then.
        hr = OleCreatePropertyFrame(nullptr, 0, 0, u"Orvane USB 2.0 Video Capture", 1, &filter, 1,
                                    &CLSID_CustomControlPage, 0, 0, nullptr);
        if (FAILED(hr)) {
            std::fprintf(stderr, "%s: the property page did not open (0x%08x)\n", kProgram, static_cast<unsigned>(hr));
            status = 1;
        }
        filter->Release();
    }
    // The registration goes first, so that COM no longer offers the page's factory when the
    // references held here are given up.
    CoRevokeClassObject(cookie);
    page->Release();
    plugin->Release();
    return status;
}

// The Video-for-Windows counterpart of DirectShowPage, with the same exit statuses. The mapper
// loads the extension itself and puts the reason for a failed open into the error buffer.
int VfwDialog(const std::string &path)
{
    const std::string file = Library(ORVVFW_LIBRARY, "libOrvVfw.so");
    char error[512] = "";
    VFW_MAPPER *mapper = VfwMapperOpen(path.c_str(), file.c_str(), error, sizeof error);
    if (mapper == nullptr) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error);
        return 1;
    }
    const INT_PTR shown = VfwMapperSourceDialog(mapper, nullptr);
    // Closed before the result is judged, so both outcomes release the mapper.
    VfwMapperClose(mapper);
    if (shown < 0) {
        std::fprintf(stderr, "%s: the source dialog did not open\n", kProgram);
        return 1;
    }
    return 0;
}

}  // namespace

// Exit status 2 is a bad command line, 1 a failure after a message, and 0 success.
int main(int argc, char **argv)
{
    orvfd::open_standard_descriptors();
    std::string device;
    bool vfw = false, list = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--device") {
            // An empty value is refused because an empty device string means the first device
            // further down.
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                std::fprintf(stderr, "%s: --device needs a value (PATH)\n", kProgram);
                Usage(stderr);
                return 2;
            }
            device = argv[++i];
        } else if (a == "--vfw") {
            vfw = true;
        } else if (a == "--list") {
            list = true;
        } else if (a == "--help" || a == "-h") {
            // Ends at once, so options after --help are not checked.
            Usage(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "%s: unknown option %s\n", kProgram, a.c_str());
            Usage(stderr);
            return 2;
        }
    }
    // The pages are dialogs a user answers: with no display to show them on
    // (and no window platform chosen) the window layer would draw them
    // off-screen, and the program would wait for an answer that never comes.
    if (!list && !HaveDisplay()) {
        std::fprintf(stderr, "%s: no display to show the page on (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM)\n",
                     kProgram);
        return 1;
    }
    std::string why;
    // The mode has to be settled before CaptureDevices() brings any device up, for --list as well.
    if (!MediaChooseDeviceMode(kProgram, &why)) {
        std::fprintf(stderr, "%s: %s\n", kProgram, why.c_str());
        return 1;
    }
    // CaptureDevices() and both page functions use COM; each return from here on is paired with
    // CoUninitialize.
    CoInitialize(nullptr);
    const std::vector<std::string> devices = CaptureDevices();
    if (list) {
        // Paths alone go to standard output, one a line; with no devices nothing is printed and
        // the status is still 0.
        for (const std::string &p : devices)
            std::printf("%s\n", p.c_str());
        CoUninitialize();
        return 0;
    }
    std::string path;
    // Without --device the test holds only while path is empty, which keeps the first device. With
    // it, the paths are compared without regard to case, and the match is kept as the enumeration
    // spells it.
    for (const std::string &p : devices)
        if (device.empty() ? path.empty() : strcasecmp(p.c_str(), device.c_str()) == 0)
            path = p;
    // Stands when no device was found; otherwise the page's own status replaces it.
    int status = 1;
    if (path.empty())
        std::fprintf(stderr, "%s: no capture device%s%s (--list shows them)\n", kProgram, device.empty() ? "" : " ",
                     device.c_str());
    else
        status = vfw ? VfwDialog(path) : DirectShowPage(path);
    CoUninitialize();
    return status;
}
