// Window control on an X server through Xlib.
//
// Top-level windows are the window manager's client list when it provides
// one, else the client windows below the root (those with WM_STATE) and, with
// no window manager at all, the root's ordinary children. Every request runs
// under an error trap, so a window that vanishes between two requests makes
// the operation fail instead of ending the program; a lost connection to the
// server turns the backend into one that finds no window.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <string>
#include <utility>

#include "core/windows/qzWindows.h"

namespace korvane {

namespace {

// Set by RecordError for the requests of the current ErrorTrap. The program
// drives its windows from one thread, and traps do not nest.
int g_trappedError = 0;

int RecordError(Display*, XErrorEvent* error) {
    g_trappedError = error->error_code;
    return 0;
}

// Routes the X errors of the requests issued during its life to RecordError.
class ErrorTrap {
  public:
    explicit ErrorTrap(Display* display) : display_(display) {
        g_trappedError = 0;
        previous_ = XSetErrorHandler(RecordError);
    }
    ~ErrorTrap() {
        XSync(display_, False);
        XSetErrorHandler(previous_);
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Waits until the server has answered every request so far, then tells
    // whether one of them failed.
    bool Failed() {
        XSync(display_, False);
        return g_trappedError != 0;
    }

  private:
    Display* display_;
    XErrorHandler previous_;
};

// The displays of the live X11 backends. A broken connection to one of them
// must not end the program, which Xlib's default I/O error handler does; the
// connections of other code keep the handler they had.
std::vector<Display*> g_ownDisplays;
XIOErrorHandler g_previousIOHandler = nullptr;

int OnIOError(Display* display) {
    if (std::find(g_ownDisplays.begin(), g_ownDisplays.end(), display) != g_ownDisplays.end()) {
        return 0;  // the display's exit handler then marks the backend lost
    }
    return g_previousIOHandler != nullptr ? g_previousIOHandler(display) : 0;
}

void AdoptDisplay(Display* display) {
    if (g_ownDisplays.empty()) {
        g_previousIOHandler = XSetIOErrorHandler(OnIOError);
    }
    g_ownDisplays.push_back(display);
}

void ReleaseDisplay(Display* display) {
    g_ownDisplays.erase(std::remove(g_ownDisplays.begin(), g_ownDisplays.end(), display),
                        g_ownDisplays.end());
    if (g_ownDisplays.empty()) {
        XSetIOErrorHandler(g_previousIOHandler);
        g_previousIOHandler = nullptr;
    }
}

// ICCCM window state values of WM_STATE.
constexpr long kIconicState = 3;
// EWMH source indication: a pager or task bar acting for the user.
constexpr long kSourcePager = 2;

class X11WindowBackend final : public WindowBackend {
  public:
    X11WindowBackend(Display* display, std::string name)
        : display_(display), name_(std::move(name)) {
        AdoptDisplay(display_);
        XSetIOErrorExitHandler(display_, &X11WindowBackend::ConnectionLost, this);
        screen_ = DefaultScreen(display_);
        root_ = RootWindow(display_, screen_);
        netClientList_ = Intern("_NET_CLIENT_LIST");
        netWmName_ = Intern("_NET_WM_NAME");
        netWmPid_ = Intern("_NET_WM_PID");
        netActiveWindow_ = Intern("_NET_ACTIVE_WINDOW");
        netCloseWindow_ = Intern("_NET_CLOSE_WINDOW");
        wmState_ = Intern("WM_STATE");
        wmDeleteWindow_ = Intern("WM_DELETE_WINDOW");
        wmProtocols_ = Intern("WM_PROTOCOLS");
        wmSelection_ = Intern(("WM_S" + std::to_string(screen_)).c_str());
    }

    ~X11WindowBackend() override {
        XCloseDisplay(display_);
        ReleaseDisplay(display_);
    }

    std::string Name() const override { return "X11 " + name_; }

    std::vector<WindowHandle> TopWindows() override {
        std::vector<WindowHandle> windows;
        if (lost_) {
            return windows;
        }
        ErrorTrap trap(display_);
        if (auto clients = Longs(root_, netClientList_, XA_WINDOW)) {
            for (unsigned long client : *clients) {
                windows.push_back(static_cast<WindowHandle>(client));
            }
            return windows;
        }
        const bool managed = WindowManagerRuns();
        for (Window child : Children(root_)) {
            if (Window client = ClientBelow(child)) {
                windows.push_back(static_cast<WindowHandle>(client));
            } else if (!managed && !IsOverrideRedirect(child)) {
                windows.push_back(static_cast<WindowHandle>(child));
            }
        }
        return windows;
    }

    std::optional<std::string> Title(WindowHandle window) override {
        if (lost_ || window == 0) {
            return std::nullopt;
        }
        ErrorTrap trap(display_);
        std::optional<std::string> title = Text(window, netWmName_);
        if (!title || title->empty()) {
            title = Text(window, XA_WM_NAME);
        }
        if (trap.Failed()) {
            return std::nullopt;
        }
        return title;
    }

    WindowOwner Owner(WindowHandle window) override {
        if (lost_ || window == 0) {
            return {};
        }
        ErrorTrap trap(display_);
        auto pid = Longs(window, netWmPid_, XA_CARDINAL);
        if (!pid || pid->empty() || trap.Failed()) {
            return {};
        }
        const auto id = static_cast<std::uint32_t>(pid->front());
        return {id, id};
    }

    bool IsIconic(WindowHandle window) override {
        if (lost_ || window == 0) {
            return false;
        }
        ErrorTrap trap(display_);
        auto state = Longs(window, wmState_, wmState_);
        return state && !state->empty() && static_cast<long>(state->front()) == kIconicState &&
               !trap.Failed();
    }

    bool IsWindow(WindowHandle window) override {
        if (lost_ || window == 0) {
            return false;
        }
        ErrorTrap trap(display_);
        XWindowAttributes attributes;
        const Status status = XGetWindowAttributes(display_, window, &attributes);
        return !trap.Failed() && status != 0;
    }

    bool Minimize(WindowHandle window) override {
        if (lost_ || window == 0) {
            return false;
        }
        ErrorTrap trap(display_);
        // The request goes to the root window, so it cannot tell that the
        // window has gone; asking for its attributes can.
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display_, window, &attributes) == 0 || trap.Failed()) {
            return false;
        }
        const Status status = XIconifyWindow(display_, window, screen_);
        return !trap.Failed() && status != 0;
    }

    bool Restore(WindowHandle window) override { return Activate(window); }

    bool BringToFront(WindowHandle window) override { return Activate(window); }

    bool Close(WindowHandle window) override {
        if (lost_ || window == 0) {
            return false;
        }
        ErrorTrap trap(display_);
        if (TakesProtocol(window, wmDeleteWindow_)) {
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = window;
            event.xclient.message_type = wmProtocols_;
            event.xclient.format = 32;
            event.xclient.data.l[0] = static_cast<long>(wmDeleteWindow_);
            event.xclient.data.l[1] = CurrentTime;
            XSendEvent(display_, window, False, NoEventMask, &event);
        } else {
            SendToRoot(window, netCloseWindow_, CurrentTime, kSourcePager);
        }
        return !trap.Failed();
    }

  private:
    static void ConnectionLost(Display*, void* self) {
        static_cast<X11WindowBackend*>(self)->lost_ = true;
    }

    Atom Intern(const char* name) { return XInternAtom(display_, name, False); }

    // Maps the window and asks the window manager to activate it, which also
    // brings it back from the minimised state; without a window manager the
    // window is raised directly.
    bool Activate(WindowHandle window) {
        if (lost_ || window == 0) {
            return false;
        }
        ErrorTrap trap(display_);
        XMapWindow(display_, window);
        if (WindowManagerRuns()) {
            SendToRoot(window, netActiveWindow_, kSourcePager, CurrentTime);
        } else {
            XRaiseWindow(display_, window);
        }
        return !trap.Failed();
    }

    // A window manager holds the screen's WM_Sn selection (ICCCM).
    bool WindowManagerRuns() { return XGetSelectionOwner(display_, wmSelection_) != None; }

    void SendToRoot(Window window, Atom message, long first, long second) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = message;
        event.xclient.format = 32;
        event.xclient.data.l[0] = first;
        event.xclient.data.l[1] = second;
        XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &event);
    }

    // A 32-bit list property of the given type; nothing when the window does
    // not have it.
    std::optional<std::vector<unsigned long>> Longs(Window window, Atom property, Atom type) {
        Atom actualType = None;
        int actualFormat = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        const int status =
            XGetWindowProperty(display_, window, property, 0, kMaxListLongs, False, type,
                               &actualType, &actualFormat, &count, &remaining, &data);
        std::optional<std::vector<unsigned long>> values;
        if (status == Success && actualType == type && actualFormat == 32) {
            // Xlib hands 32-bit items over as longs.
            const auto* items = reinterpret_cast<const unsigned long*>(data);
            values.emplace(items, items + count);
        }
        if (data != nullptr) {
            XFree(data);
        }
        return values;
    }

    // The first kMaxTitleBytes bytes of an 8-bit text property of any type.
    std::optional<std::string> Text(Window window, Atom property) {
        Atom actualType = None;
        int actualFormat = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        constexpr long kTitleLongs = (kMaxTitleBytes + 3) / 4;
        const int status =
            XGetWindowProperty(display_, window, property, 0, kTitleLongs, False, AnyPropertyType,
                               &actualType, &actualFormat, &count, &remaining, &data);
        std::optional<std::string> text;
        if (status == Success && actualType != None && actualFormat == 8) {
            text.emplace(reinterpret_cast<const char*>(data),
                         std::min<unsigned long>(count, kMaxTitleBytes));
        }
        if (data != nullptr) {
            XFree(data);
        }
        return text;
    }

    // The children of a window, bottom of the stack first.
    std::vector<Window> Children(Window window) {
        Window rootReturn = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        std::vector<Window> result;
        if (XQueryTree(display_, window, &rootReturn, &parent, &children, &count) != 0) {
            result.assign(children, children + count);
        }
        if (children != nullptr) {
            XFree(children);
        }
        return result;
    }

    // The window itself or its first descendant that carries WM_STATE; 0
    // when none does.
    Window ClientBelow(Window window, int depth = 0) {
        if (Longs(window, wmState_, wmState_)) {
            return window;
        }
        if (depth >= kMaxFrameDepth) {
            return 0;
        }
        for (Window child : Children(window)) {
            if (Window client = ClientBelow(child, depth + 1)) {
                return client;
            }
        }
        return 0;
    }

    bool IsOverrideRedirect(Window window) {
        XWindowAttributes attributes;
        return XGetWindowAttributes(display_, window, &attributes) == 0 ||
               attributes.override_redirect;
    }

    bool TakesProtocol(Window window, Atom protocol) {
        Atom* protocols = nullptr;
        int count = 0;
        bool found = false;
        if (XGetWMProtocols(display_, window, &protocols, &count) != 0) {
            found = std::find(protocols, protocols + count, protocol) != protocols + count;
        }
        if (protocols != nullptr) {
            XFree(protocols);
        }
        return found;
    }

    // Bounds of a property read and of the search below a frame window.
    static constexpr long kMaxListLongs = 1L << 20;
    static constexpr int kMaxFrameDepth = 8;

    Display* display_;
    std::string name_;
    bool lost_ = false;
    int screen_ = 0;
    Window root_ = None;
    Atom netClientList_ = None;
    Atom netWmName_ = None;
    Atom netWmPid_ = None;
    Atom netActiveWindow_ = None;
    Atom netCloseWindow_ = None;
    Atom wmState_ = None;
    Atom wmDeleteWindow_ = None;
    Atom wmProtocols_ = None;
    Atom wmSelection_ = None;
};

}  // namespace

std::unique_ptr<WindowBackend> MakeX11WindowBackend(const char* displayName) {
    Display* display = XOpenDisplay(displayName);
    if (display == nullptr) {
        return nullptr;
    }
    return std::make_unique<X11WindowBackend>(display, DisplayString(display));
}

}  // namespace korvane
