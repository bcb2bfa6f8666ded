// The desktop of a test that runs under its own X server (xvfb-run): real
// input through XTest as a person gives it (buttons held 50 ms), what the
// screen shows, the windows of a program found by their class and name, and
// a tray (the freedesktop system tray, XEmbed) started for the test. The
// header leaves Xlib out (its macros would rename the window layer's and
// Qt's words): a test that needs key symbols includes <X11/keysym.h>.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay; /* Xlib's Display */

namespace orvtest {

using XWindowId = unsigned long; /* Xlib's Window */

// A window on the screen: its id and where it is (root coordinates).
struct XWindowPlace {
    XWindowId id = 0;
    int x = 0, y = 0, width = 0, height = 0;
    bool viewable = false;
    int centre_x() const { return x + width / 2; }
    int centre_y() const { return y + height / 2; }
};

// What the screen shows in a rectangle: 0xRRGGBB pixels, top row first.
struct XShot {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    // Pixels within `tolerance` of the colour in each component.
    int count_near(uint32_t rgb, int tolerance = 8) const;
    // Writes the picture as PNG (scaled up `zoom` times); false when it cannot.
    bool save_png(const std::string &path, int zoom = 1) const;
    // Keeps it for a person to look at when ORV_SCREENSHOT names a PNG file:
    // there, with `suffix` before the extension.
    void keep(const std::string &suffix, int zoom = 1) const;
};

class XDesktop {
public:
    XDesktop() = default;
    XDesktop(const XDesktop &) = delete;
    XDesktop &operator=(const XDesktop &) = delete;
    ~XDesktop();

    // Connects to $DISPLAY; false with the reason when there is no server
    // or it lacks XTest.
    bool open(std::string *why);
    _XDisplay *display() const { return display_; }

    // ---- real input ----
    void move(int x, int y);
    // A click of the left button at the point, held 50 ms.
    void click(int x, int y);
    // The left button pressed (true) or let go where the pointer is.
    void button(bool down);
    // Two such clicks 100 ms apart.
    void double_click(int x, int y);
    void key(unsigned long keysym);
    // Lower-case letters, digits and spaces.
    void type(const char *text);
    // The window that has the keyboard focus (0: none).
    XWindowId focus() const;

    // ---- the screen and its windows ----
    XShot grab(int x, int y, int width, int height) const;
    XShot grab(const XWindowPlace &place) const { return grab(place.x, place.y, place.width, place.height); }
    // The whole screen.
    XShot screen() const;
    // The top-level windows (children of the root, or the program's window
    // inside a window manager's frame) whose class hint has the instance name
    // `program` and, unless `name` is empty, whose name is `name`.
    std::vector<XWindowPlace> top_level(const std::string &program, const std::string &name = {}) const;
    // The top-level windows the screen shows of the process `pid` (by
    // their _NET_WM_PID), framed or not.
    std::vector<XWindowPlace> shown_of(pid_t pid) const;
    // A window of `program` that another program's top-level window holds:
    // the icon a tray embedded. `holder` gets that top-level window.
    std::optional<XWindowPlace> embedded(const std::string &program, XWindowPlace *holder = nullptr) const;
    // The window's place now (not viewable when it is gone or unmapped).
    XWindowPlace place(XWindowId window) const;
    // Puts the top-level window into a frame of the test's own where it is,
    // as a window manager frames a window; the frame's id (0: it cannot).
    XWindowId frame(XWindowId window);
    // Moves the frame that holds `window` so that the window's corner comes
    // to x, y, as a window manager places its frame: the window itself gets
    // no notice of it. False when no frame holds it.
    bool move_frame(XWindowId window, int x, int y);

private:
    _XDisplay *display_ = nullptr;
};

// The program's one connection to $DISPLAY, opened at the first call that
// finds the server and kept until the program ends. A server started
// without -noreset resets when its last client leaves, and a case (or a
// repeat of one) that connects meanwhile finds none: a test whose own
// process has no other connection takes this one. Null, with the reason,
// when there is no server.
XDesktop *SharedDesktop(std::string *why);

// The system tray of the test's X server: a program of its own (trayer, at
// the bottom right of the screen), started and waited for until it owns the
// tray selection, and ended with the object.
class XTray {
public:
    XTray() = default;
    XTray(const XTray &) = delete;
    XTray &operator=(const XTray &) = delete;
    ~XTray();
    // The tray program on the path ("" when there is none).
    static std::string program();
    // Starts it on the desktop's display; false with the reason when it
    // does not come up within 10 s.
    bool start(const XDesktop &desktop, std::string *why);

private:
    pid_t pid_ = 0;
};

// The window manager of the test's X server: openbox with its system-wide
// settings, started and waited for until it manages the screen, and ended
// with the object (the windows it framed go back to the screen unframed).
class XWindowManager {
public:
    XWindowManager() = default;
    XWindowManager(const XWindowManager &) = delete;
    XWindowManager &operator=(const XWindowManager &) = delete;
    ~XWindowManager();
    // The window manager on the path ("" when there is none).
    static std::string program();
    // Starts it on the desktop's display; false with the reason when it
    // does not manage the screen within 10 s.
    bool start(const XDesktop &desktop, std::string *why);

private:
    pid_t pid_ = 0;
    _XDisplay *display_ = nullptr;
};

}  // namespace orvtest
