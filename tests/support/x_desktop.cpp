/*
 * Drives and observes an X display for tests: input goes in through XTest, pixels and window
 * positions are read back, and a tray or window manager can run as a child process. XDesktop::open
 * must succeed first, because the input, the lookups and both helpers share its connection.
 * Lookups start at the root's children, step through a manager's frame to the client where needed,
 * and return positions as snapshots. A helper counts as up once it owns its screen's selection,
 * and its destructor ends it.
 */
#include "x_desktop.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace orvtest {

namespace {

/* A window that went away between a look and the next is no fault of the test. */
int IgnoreErrors(Display *, XErrorEvent *) { return 0; }

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The instance part of WM_CLASS, or an empty string when the window has none or is gone. Xlib
// allocates both strings of the hint, so both are freed, though one is used.
std::string InstanceOf(Display *display, ::Window window)
{
    XClassHint hint{};
    if (XGetClassHint(display, window, &hint) == 0)
        return {};
    std::string instance = hint.res_name != nullptr ? hint.res_name : "";
    if (hint.res_name != nullptr)
        XFree(hint.res_name);
    if (hint.res_class != nullptr)
        XFree(hint.res_class);
    return instance;
}

// Reads WM_NAME. A window without a name and one that is gone both give an empty string.
std::string NameOf(Display *display, ::Window window)
{
    char *name = nullptr;
    if (XFetchName(display, window, &name) == 0 || name == nullptr)
        return {};
    std::string text = name;
    XFree(name);
    return text;
}

// The direct children in stacking order, bottom first, which is the order Search and the lookups
// go through. Without children Xlib leaves a null pointer and a count of 0, so the list stays
// empty.
std::vector<::Window> ChildrenOf(Display *display, ::Window window)
{
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    std::vector<::Window> list;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0)
        return list;
    list.assign(children, children + count);
    if (children != nullptr)
        XFree(children);
    return list;
}

/* The first window below `window` (itself included) that `match` takes. */
::Window Search(Display *display, ::Window window, const std::function<bool(::Window)> &match)
{
    if (match(window))
        return window;
    // Depth first: a child's whole subtree is searched before its next sibling. A window that
    // vanishes meanwhile has no children to list and simply ends that branch.
    for (::Window child : ChildrenOf(display, window))
        if (::Window found = Search(display, child, match))
            return found;
    return 0;
}

/* Whether a window manager manages the window (ICCCM's WM_STATE on it). */
bool Managed(Display *display, ::Window window)
{
    const Atom wm_state = XInternAtom(display, "WM_STATE", False);
    int count = 0;
    // A window without properties gives null and a count of 0, so the loop is skipped and the
    // window counts as unmanaged.
    Atom *atoms = XListProperties(display, window, &count);
    bool managed = false;
    for (int i = 0; i < count; ++i)
        managed = managed || atoms[i] == wm_state;
    if (atoms != nullptr)
        XFree(atoms);
    return managed;
}

/* A window manager's frame holds the program's window: the window under
 * `window` that the manager marked as managed (ICCCM's WM_STATE). A window
 * with a class hint of its own is no frame: it stands for itself. */
::Window ClientOf(Display *display, ::Window window)
{
    XClassHint hint{};
    if (XGetClassHint(display, window, &hint) != 0) {
        if (hint.res_name != nullptr)
            XFree(hint.res_name);
        if (hint.res_class != nullptr)
            XFree(hint.res_class);
        return window;
    }
    const ::Window client = Search(display, window, [&](::Window w) { return Managed(display, w); });
    // With no managed window below, the top-level window is used as it is, so callers need not
    // handle 0.
    return client != 0 ? client : window;
}

/* The program of that name on the path ("" when there is none). */
std::string OnPath(const std::string &name)
{
    const char *path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    // Each round takes one entry. With "/usr/bin:/bin" (13 characters) the first is 0 to 8, the
    // next 9 to 13, then start becomes 14 and the loop ends. Empty entries are passed over by the
    // end > start test.
    for (size_t start = 0; start <= folders.size();) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        std::string candidate = folders.substr(start, end - start) + "/" + name;
        if (end > start && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

/* Starts a helper program of the desktop (its output thrown away, killed
 * with the test); its process id, or -1. */
pid_t StartHelper(const std::vector<std::string> &arguments)
{
    // Built before the fork so that the child allocates nothing. The pointers refer to the strings
    // in `arguments`, and the first must be a full path, since execv does not search PATH.
    std::vector<char *> argv;
    for (const std::string &a : arguments)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // The kernel ties this signal to the thread that forked, so a helper started from a
        // short-lived thread would die with that thread.
        prctl(PR_SET_PDEATHSIG, SIGKILL); /* it never outlives the test */
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execv(argv[0], argv.data());
        // _exit leaves the parent's exit handlers and buffered output alone. The parent still gets
        // a valid pid when the exec fails, so it notices only when the selection is not taken in
        // time.
        _exit(127);
    }
    return pid;
}

// Asks the helper to end and waits for it, so no zombie stays. The test for a positive pid
// matters: kill with -1, the value of a failed fork, would signal every process the user may
// signal. Setting the pid to 0 makes a second call do nothing.
void EndHelper(pid_t &pid)
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    pid = 0;
}

/* Whether the selection has an owner within 10 s (or, with `owned` false,
 * has none). */
bool WaitForSelection(Display *display, const std::string &selection, bool owned)
{
    const Atom atom = XInternAtom(display, selection.c_str(), False);
    // 500 looks 20 ms apart make the 10 s. The owner is asked for before the first pause, so a
    // state already reached returns at once.
    for (int i = 0; i < 500; ++i) {
        if ((XGetSelectionOwner(display, atom) != None) == owned)
            return true;
        Pause(20);
    }
    return false;
}

}  // namespace

int XShot::count_near(uint32_t rgb, int tolerance) const
{
    int count = 0;
    for (uint32_t p : pixels) {
        bool near = true;
        // Blue, green and red are compared one by one, and all three must be near. With rgb
        // 0xFF0000 and tolerance 8, 0xF80000 counts (red differs by 7) and 0xF60000 does not (by
        // 9).
        for (int shift : {0, 8, 16})
            near = near && std::abs(static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((rgb >> shift) & 0xFF)) <=
                               tolerance;
        count += near ? 1 : 0;
    }
    return count;
}

bool XShot::save_png(const std::string &path, int zoom) const
{
    if (width <= 0 || height <= 0)
        return false;
    QImage image(width, height, QImage::Format_RGB32);
    // Pixels lie row by row, so x = 3, y = 2 in a shot 10 wide is element 23. The cast makes the
    // product size_t. The top byte is filled because the shot stores only 24 bits of colour.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, 0xFF000000u | pixels[static_cast<size_t>(y) * width + x]);
    if (zoom > 1)
        image = image.scaled(width * zoom, height * zoom);
    return image.save(QString::fromStdString(path));
}

// Does nothing when ORV_SCREENSHOT is unset. With suffix "-1", "shot.png" becomes "shot-1.png" and
// "shot" becomes "shot-1.png". The result of the save is dropped, so a picture that cannot be
// written does not fail the test.
void XShot::keep(const std::string &suffix, int zoom) const
{
    const char *path = std::getenv("ORV_SCREENSHOT");
    if (path == nullptr)
        return;
    std::string file = path;
    const bool png = file.size() > 4 && file.compare(file.size() - 4, 4, ".png") == 0;
    file.insert(png ? file.size() - 4 : file.size(), suffix);
    save_png(png ? file : file + ".png", zoom);
}

XDesktop::~XDesktop()
{
    if (display_ != nullptr)
        XCloseDisplay(display_);
}

// `why` must not be null, since each failure writes to it. When XTest is missing the connection
// stays in display_, and the destructor closes it.
bool XDesktop::open(std::string *why)
{
    if (std::getenv("DISPLAY") == nullptr) {
        *why = "no X server (run under xvfb-run)";
        return false;
    }
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) {
        *why = "the X server of DISPLAY cannot be reached";
        return false;
    }
    int event, error, major, minor;
    if (!XTestQueryExtension(display_, &event, &error, &major, &minor)) {
        *why = "the X server has no XTest";
        return false;
    }
    // Xlib's default handler ends the process on a protocol error. The replacement holds for the
    // whole process, not just this connection, so failed requests show up through return values
    // instead.
    XSetErrorHandler(IgnoreErrors);
    return true;
}

XDesktop *SharedDesktop(std::string *why)
{
    static std::unique_ptr<XDesktop> shared;
    if (shared == nullptr) {
        // Kept in `shared` only after open succeeds. A failed attempt is destroyed here, so the
        // next call tries again from the start.
        auto desktop = std::make_unique<XDesktop>();
        if (!desktop->open(why))
            return nullptr;
        shared = std::move(desktop);
    }
    return shared.get();
}

void XDesktop::move(int x, int y)
{
    // Screen -1 means the one the pointer is on, and the last 0 asks for no delay. Without the
    // flush the request could sit in Xlib's buffer while the test waits for its effect.
    XTestFakeMotionEvent(display_, -1, x, y, 0);
    XFlush(display_);
}

void XDesktop::click(int x, int y)
{
    move(x, y);
    button(true);
    // button() has flushed the press by now, so the pause really separates press and release at
    // the server.
    Pause(50);
    button(false);
}

void XDesktop::button(bool down)
{
    XTestFakeButtonEvent(display_, 1, down ? True : False, 0);
    XFlush(display_);
}

void XDesktop::double_click(int x, int y)
{
    click(x, y);
    Pause(100);
    click(x, y);
}

// Sends the key that carries the symbol, without modifiers: a symbol that needs Shift comes out as
// the key's unshifted one.
void XDesktop::key(unsigned long keysym)
{
    KeyCode code = XKeysymToKeycode(display_, keysym);
    XTestFakeKeyEvent(display_, code, True, 0);
    XTestFakeKeyEvent(display_, code, False, 0);
    XFlush(display_);
}

void XDesktop::type(const char *text)
{
    // Latin-1 keysyms equal the character codes, so 'a' (0x61) can be passed on as it is.
    for (const char *c = text; *c != '\0'; ++c)
        key(*c == ' ' ? static_cast<unsigned long>(XK_space) : static_cast<unsigned long>(*c));
}

XWindowId XDesktop::focus() const
{
    ::Window window = 0;
    int revert = 0;
    XGetInputFocus(display_, &window, &revert);
    return window;
}

// Root coordinates. The shot's size is set only once the image is there, so a failed grab is an
// empty shot of width 0, which save_png refuses.
XShot XDesktop::grab(int x, int y, int width, int height) const
{
    XShot shot;
    if (width <= 0 || height <= 0)
        return shot;
    // Reading from the root window includes whatever covers the area. A rectangle that reaches
    // beyond the screen is a protocol error, which the handler ignores, and the image is then
    // null.
    XImage *image = XGetImage(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr)
        return shot;
    shot.width = width;
    shot.height = height;
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i)
            shot.pixels.push_back(static_cast<uint32_t>(XGetPixel(image, i, j)) & 0xFFFFFF);
    XDestroyImage(image);
    return shot;
}

XShot XDesktop::screen() const
{
    return grab(0, 0, DisplayWidth(display_, DefaultScreen(display_)), DisplayHeight(display_, DefaultScreen(display_)));
}

XWindowPlace XDesktop::place(XWindowId window) const
{
    XWindowPlace p;
    p.id = window;
    XWindowAttributes a{};
    if (XGetWindowAttributes(display_, window, &a) == 0)
        return p;
    ::Window child = 0;
    // The attributes give a position relative to the parent, which inside a frame is the frame.
    // Translating the window's own origin gives root coordinates, framed or not.
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &p.x, &p.y, &child);
    p.width = a.width;
    p.height = a.height;
    p.viewable = a.map_state == IsViewable;
    return p;
}

XWindowId XDesktop::frame(XWindowId window)
{
    const XWindowPlace at = place(window);
    if (!at.viewable)
        return 0;
    const ::Window holder = XCreateSimpleWindow(display_, DefaultRootWindow(display_), at.x, at.y,
                                                static_cast<unsigned>(at.width), static_cast<unsigned>(at.height), 0, 0,
                                                0);
    // Placed at 0, 0 of a borderless holder of the same size, the window keeps its place on the
    // screen. The holder is mapped afterwards, and XSync makes sure the server has done it all
    // before the id is returned.
    XReparentWindow(display_, window, holder, 0, 0);
    XMapWindow(display_, holder);
    XSync(display_, False);
    return holder;
}

bool XDesktop::move_frame(XWindowId window, int x, int y)
{
    const ::Window root_window = DefaultRootWindow(display_);
    ::Window frame = window;
    // Climbs until the parent is the root; the window reached is the outermost frame, even when
    // frames are nested. A window that goes away on the climb makes the query fail and ends it.
    for (;;) {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display_, frame, &root, &parent, &children, &count) == 0)
            return false;
        if (children != nullptr)
            XFree(children);
        if (parent == root_window)
            break;
        frame = parent;
    }
    if (frame == window)
        return false;
    const XWindowPlace inner = place(window), outer = place(frame);
    // Subtracts the window's offset inside the frame. With the frame at 100, 100 and the window at
    // 105, 120, a target of 50, 60 moves the frame to 45, 40.
    XMoveWindow(display_, frame, x - (inner.x - outer.x), y - (inner.y - outer.y));
    XSync(display_, False);
    return true;
}

std::vector<XWindowPlace> XDesktop::top_level(const std::string &program, const std::string &name) const
{
    std::vector<XWindowPlace> found;
    for (::Window top : ChildrenOf(display_, DefaultRootWindow(display_))) {
        const ::Window w = ClientOf(display_, top);
        if (InstanceOf(display_, w) == program && (name.empty() || NameOf(display_, w) == name))
            found.push_back(place(w));
    }
    return found;
}

std::vector<XWindowPlace> XDesktop::shown_of(pid_t pid) const
{
    std::vector<XWindowPlace> shown;
    const Atom wm_pid = XInternAtom(display_, "_NET_WM_PID", False);
    for (::Window top : ChildrenOf(display_, DefaultRootWindow(display_))) {
        const ::Window w = ClientOf(display_, top);
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char *data = nullptr;
        // Asks for one 32-bit item. Xlib hands 32-bit items over as longs, whatever the size of a
        // long, hence the cast to unsigned long. A window without the property gives no items and
        // is not counted.
        const bool its = XGetWindowProperty(display_, w, wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                            &after, &data) == Success &&
                         data != nullptr && items == 1 &&
                         static_cast<pid_t>(*reinterpret_cast<unsigned long *>(data)) == pid;
        if (data != nullptr)
            XFree(data);
        const XWindowPlace at = place(w);
        if (its && at.viewable)
            shown.push_back(at);
    }
    return shown;
}

std::optional<XWindowPlace> XDesktop::embedded(const std::string &program, XWindowPlace *holder) const
{
    for (::Window top : ChildrenOf(display_, DefaultRootWindow(display_))) {
        // A top-level window that belongs to the program itself is not a holder, so its subtree is
        // not searched.
        if (InstanceOf(display_, top) == program)
            continue;
        ::Window icon = Search(display_, top, [&](::Window w) { return InstanceOf(display_, w) == program; });
        if (icon == 0)
            continue;
        if (holder != nullptr)
            *holder = place(top);
        return place(icon);
    }
    return std::nullopt;
}

XTray::~XTray() { EndHelper(pid_); }

std::string XTray::program() { return OnPath("trayer"); }

bool XTray::start(const XDesktop &desktop, std::string *why)
{
    const std::string path = program();
    if (path.empty()) {
        *why = "no tray program on the path (scripts/setup installs trayer)";
        return false;
    }
    /* A strip at the bottom right that grows with its icons, 32 pixels high. */
    pid_ = StartHelper({path, "--edge", "bottom", "--align", "right", "--widthtype", "request", "--height", "32",
                        "--expand", "true"});
    if (pid_ < 0) {
        *why = "the tray program cannot be started";
        return false;
    }
    // The selection is named per screen, _NET_SYSTEM_TRAY_S0 for screen 0. Owning it is what lets
    // icons find the tray, so start returns only then.
    if (WaitForSelection(desktop.display(), "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(desktop.display())),
                         true))
        return true;
    *why = "the tray program took no tray selection in 10 s";
    return false;
}

XWindowManager::~XWindowManager()
{
    // The helper must be ended before the wait below, as it holds the selection while it runs.
    // display_ is borrowed from the XDesktop, which must therefore outlive this object.
    EndHelper(pid_);
    /* Gone only when it has given the screen up: the next test's windows
     * must not meet it. */
    if (display_ != nullptr)
        WaitForSelection(display_, "WM_S" + std::to_string(DefaultScreen(display_)), false);
}

std::string XWindowManager::program() { return OnPath("openbox"); }

bool XWindowManager::start(const XDesktop &desktop, std::string *why)
{
    const std::string path = program();
    if (path.empty()) {
        *why = "no window manager on the path (scripts/setup installs openbox)";
        return false;
    }
    display_ = desktop.display();
    const std::string selection = "WM_S" + std::to_string(DefaultScreen(display_));
    // Waits for the screen to be free, which gives a manager that is just ending up to 10 s to let
    // go of the selection.
    if (!WaitForSelection(display_, selection, false)) {
        *why = "another window manager runs on the display";
        return false;
    }
    /* The settings every installation has, not the user's. */
    std::vector<std::string> arguments{path, "--sm-disable"};
    // Without the system-wide file the option is left out, and openbox looks for its settings
    // itself.
    if (access("/etc/xdg/openbox/rc.xml", R_OK) == 0)
        arguments.insert(arguments.end(), {"--config-file", "/etc/xdg/openbox/rc.xml"});
    pid_ = StartHelper(arguments);
    if (pid_ < 0) {
        *why = "the window manager cannot be started";
        return false;
    }
    if (!WaitForSelection(display_, selection, true)) {
        *why = "the window manager took no window manager selection in 10 s";
        return false;
    }
    /* Ready when it manages a window: a small one of the test's own, mapped
     * and waited for until the manager marks it managed (WM_STATE). A map
     * request made while the manager is still starting can be lost (openbox
     * drops it), so an unmanaged probe is mapped again every 200 ms. */
    const ::Window probe = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 8, 8, 0, 0, 0);
    bool managed = false;
    // Ends as soon as the probe is managed, or after 500 rounds of 20 ms, about 10 s. Round 0
    // already maps the probe, and rounds 10, 20 and so on map it again.
    for (int i = 0; i < 500 && !managed; ++i) {
        if (i % 10 == 0) {
            XUnmapWindow(display_, probe);
            XMapWindow(display_, probe);
            XFlush(display_);
        }
        Pause(20);
        managed = Managed(display_, probe);
    }
    // Removed whether or not it was managed, and synced, so that the probe is gone from the server
    // before the test looks at its own windows.
    XDestroyWindow(display_, probe);
    XSync(display_, False);
    if (managed)
        return true;
    *why = "the window manager framed no window within 10 s";
    return false;
}

}  // namespace orvtest
