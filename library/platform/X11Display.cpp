// The X11 display: one top-level window with a GLX context, its bounds changes and close
// requests delivered through the run loop's watch on the X connection.
//
// The window tells the window manager what desktops expect (ICCCM and EWMH): its title in UTF-8
// as well, its class, the process and machine it belongs to, an icon, and static gravity, so that
// a position asked for is where the content area goes, not the frame the manager puts around it.
#include "platform/Display.h"
#include "platform/WindowIcon.h"

#include <kaleon/foundation/Utf8.h>
#include <kaleon/platform/RunLoop.h>

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace kaleon {
void* NativeDisplay();
}

namespace kaleon::platform {
namespace {

::Display* connection;  // for NativeDisplay

// Xlib's own error handler ends the process; ours prints the error, or only records it while a
// caller is checking a request.
bool trapping;
// The code of the last error caught by the trap, 0 when there was none.
int trappedError;

// Xlib calls this while it reads from the connection, which can be long after the faulty request
// was issued. A caller that needs to know about its own request uses ErrorTrap.
int onXError(::Display* dpy, XErrorEvent* e) {
    if (trapping) {
        trappedError = e->error_code;
        return 0;
    }
    char text[256] = "";
    XGetErrorText(dpy, e->error_code, text, sizeof text);
    std::printf("X error: %s (request %d.%d)\n", text, e->request_code, e->minor_code);
    return 0;
}

// Xlib ends the process when the connection breaks; say why first.
int onXIOError(::Display* dpy) {
    std::fprintf(stderr, "X connection to \"%s\" lost; the program ends\n", DisplayString(dpy));
    return 0;
}

// The size hints of a content area asked for by the program: its position is the content's own.
void setNormalHints(::Display* dpy, ::Window w, Rect r) {
    XSizeHints hints{};
    hints.flags = USPosition | USSize | PPosition | PSize | PWinGravity;
    hints.x = r.left;
    hints.y = r.top;
    hints.width = r.right - r.left;
    hints.height = r.bottom - r.top;
    hints.win_gravity = StaticGravity;
    XSetWMNormalHints(dpy, w, &hints);
}

// Catches the errors of the requests made between construction and finish(). The state behind it
// is global, so traps must not overlap: replaceWindow() starts its own only after the one in
// makeWindow() has finished.
struct ErrorTrap {
    ::Display* dpy;
    explicit ErrorTrap(::Display* d) : dpy(d) {
        // Brings in the errors of earlier requests first, so that they are printed and not blamed
        // on the trapped ones.
        XSync(dpy, False);
        trapping = true;
        trappedError = 0;
    }
    int finish() {
        // Requests are buffered and their errors come back later; without this round trip the trap
        // would close before the answer arrived.
        XSync(dpy, False);
        trapping = false;
        return trappedError;
    }
    ~ErrorTrap() {
        if (trapping) finish();
    }
};

class X11Display final : public Display {
public:
    unsigned create(Rect content, std::string& reason) override {
        XSetErrorHandler(&onXError);
        XSetIOErrorHandler(&onXIOError);
        dpy_ = XOpenDisplay(nullptr);
        if (!dpy_) {
            const char* name = XDisplayName(nullptr);
            reason = std::string("x11 display: cannot open display \"") + (name ? name : "") + "\"";
            return 1;
        }
        screen_ = DefaultScreen(dpy_);
        root_ = RootWindow(dpy_, screen_);
        int major = 0, minor = 0;
        if (!glXQueryVersion(dpy_, &major, &minor) || major < 1 || (major == 1 && minor < 3))
            return fail(reason, 2, "x11 display: the server has no GLX 1.3");
        if (!chooseConfigs()) return fail(reason, 3, "x11 display: no double-buffered RGBA visual with a depth buffer");

        context_ = glXCreateNewContext(dpy_, opaqueConfig_, GLX_RGBA_TYPE, nullptr, True);
        if (!context_) return fail(reason, 4, "x11 display: no GLX context");
        shared_ = glXCreateNewContext(dpy_, opaqueConfig_, GLX_RGBA_TYPE, context_, True);

        wmProtocols_ = XInternAtom(dpy_, "WM_PROTOCOLS", False);
        wmDelete_ = XInternAtom(dpy_, "WM_DELETE_WINDOW", False);
        utf8String_ = XInternAtom(dpy_, "UTF8_STRING", False);
        netWmName_ = XInternAtom(dpy_, "_NET_WM_NAME", False);
        netWmIconName_ = XInternAtom(dpy_, "_NET_WM_ICON_NAME", False);
        netWmPid_ = XInternAtom(dpy_, "_NET_WM_PID", False);
        netWmIcon_ = XInternAtom(dpy_, "_NET_WM_ICON", False);
        Colormap map = 0;
        win_ = makeWindow(content, opaqueConfig_, map);
        if (!win_) return fail(reason, 5, "x11 display: the window could not be created");
        colormap_ = map;
        if (!glXMakeCurrent(dpy_, win_, context_)) return fail(reason, 6, "x11 display: the context cannot draw to the window");
        XMapWindow(dpy_, win_);
        XSync(dpy_, False);

        connection = dpy_;
        window = win_;
        context = context_;
        fullScreenContext = shared_;
        RunLoop::main().addWatch(
            ConnectionNumber(dpy_), [this] { handleEvents(); }, [this] { return XPending(dpy_) > 0; });
        return 0;
    }

    Rect contentBounds() override {
        int x = 0, y = 0;
        ::Window child;
        // Window managers usually put the window inside a frame, which makes its own x and y
        // relative to that frame. Translating its corner gives the place on the screen.
        XTranslateCoordinates(dpy_, win_, root_, 0, 0, &x, &y, &child);
        XWindowAttributes a;
        if (!XGetWindowAttributes(dpy_, win_, &a)) return windowrect;
        // Rect takes top and left first: a 640 by 480 window at x 100, y 50 gives 50, 100, 530,
        // 740.
        return Rect{static_cast<int16_t>(y), static_cast<int16_t>(x), static_cast<int16_t>(y + a.height),
                    static_cast<int16_t>(x + a.width)};
    }

    void updateContext() override {}  // GLX follows the window's size at the next swap

    void setContentBounds(Rect b) override {
        int w = b.right - b.left, h = b.bottom - b.top;
        setNormalHints(dpy_, win_, b);
        XMoveResizeWindow(dpy_, win_, b.left, b.top, static_cast<unsigned>(w), static_cast<unsigned>(h));
        XSync(dpy_, False);
        handleEvents();
        // A window manager grants the request a little later: wait a moment for it, so that the
        // program's set-up goes on with the new bounds when it can.
        double until = monotonicSeconds() + 0.25;
        while (std::memcmp(&windowrect, &b, sizeof b) != 0 && monotonicSeconds() < until) {
            pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
            if (!XPending(dpy_) && poll(&p, 1, 20) <= 0) continue;
            handleEvents();
        }
    }

    void swapBuffers() override { glXSwapBuffers(dpy_, win_); }

    void setSwapInterval(long interval) override {
        const char* ext = glXQueryExtensionsString(dpy_, screen_);
        // Tried in order of preference. The EXT call names the window it acts on, while the other
        // two act on the current context.
        if (hasExtension(ext, "GLX_EXT_swap_control")) {
            auto f = reinterpret_cast<PFNGLXSWAPINTERVALEXTPROC>(
                glXGetProcAddress(reinterpret_cast<const GLubyte*>("glXSwapIntervalEXT")));
            if (f) f(dpy_, win_, static_cast<int>(interval));
        } else if (hasExtension(ext, "GLX_MESA_swap_control")) {
            auto f = reinterpret_cast<int (*)(unsigned)>(
                glXGetProcAddress(reinterpret_cast<const GLubyte*>("glXSwapIntervalMESA")));
            if (f) f(static_cast<unsigned>(interval));
        } else if (hasExtension(ext, "GLX_SGI_swap_control") && interval > 0) {
            auto f = reinterpret_cast<int (*)(int)>(
                glXGetProcAddress(reinterpret_cast<const GLubyte*>("glXSwapIntervalSGI")));
            if (f) f(static_cast<int>(interval));
        }
    }

    // A window's visual is fixed when it is created, so changing between opaque and transparent
    // takes a new window. The old one stays until the context has moved over; on failure it is
    // still there to draw to.
    bool replaceWindow(bool opaque) override {
        GLXFBConfig config = opaque ? opaqueConfig_ : argbConfig_;
        if (!config) return false;  // the server has no visual with an alpha channel
        Colormap map = 0;
        ::Window made = makeWindow(contentBounds(), config, map);
        if (!made) return false;
        ErrorTrap trap(dpy_);
        bool current = glXMakeCurrent(dpy_, made, context_);
        // GLX can report a mismatch through its result or as a later X error, so both are checked
        // before the old window is given up.
        if (trap.finish() || !current) {
            glXMakeCurrent(dpy_, win_, context_);
            XDestroyWindow(dpy_, made);
            XFreeColormap(dpy_, map);
            return false;
        }
        XMapWindow(dpy_, made);
        XDestroyWindow(dpy_, win_);
        XFreeColormap(dpy_, colormap_);
        win_ = made;
        colormap_ = map;
        // Other code reads this global, and the old id is no longer valid.
        window = win_;
        XSync(dpy_, False);
        return true;
    }

    // The coordinates are relative to the root window. The result is false when the pointer is on
    // another screen.
    bool pointer(int& x, int& y) override {
        ::Window r, c;
        int wx, wy;
        unsigned mask;
        return XQueryPointer(dpy_, root_, &r, &c, &x, &y, &wx, &wy, &mask);
    }

    DisplayKind kind() const override { return DisplayKind::X11; }

    void namesChanged() override {
        setNames(win_);
        XFlush(dpy_);
    }

private:
    // Undoes whatever create() had finished, skipping what is still null, and hands back the
    // status so that the caller can return it directly. The context is released before its window
    // goes, and the connection is closed last because the other calls need it.
    unsigned fail(std::string& reason, unsigned status, const char* why) {
        reason = why;
        if (context_) glXMakeCurrent(dpy_, None, nullptr);
        if (win_) XDestroyWindow(dpy_, win_);
        if (colormap_) XFreeColormap(dpy_, colormap_);
        if (shared_) glXDestroyContext(dpy_, shared_);
        if (context_) glXDestroyContext(dpy_, context_);
        XCloseDisplay(dpy_);
        dpy_ = nullptr;
        win_ = 0;
        colormap_ = 0;
        shared_ = context_ = nullptr;
        return status;
    }

    // The opaque configuration has the screen's default depth; the transparent one a 32-bit
    // visual with 8 bits of alpha, where the server has one. Each has the samples a pixel that
    // come nearest KALEON_SAMPLES among those the server offers for it (nearerSamples).
    bool chooseConfigs() {
        const int attributes[] = {GLX_X_RENDERABLE, True, GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE,
                                  GLX_RGBA_BIT, GLX_X_VISUAL_TYPE, GLX_TRUE_COLOR, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8,
                                  GLX_BLUE_SIZE, 8, GLX_DOUBLEBUFFER, True, GLX_DEPTH_SIZE, 16, None};
        int wanted = SamplesSetting(), opaqueSamples = 0, argbSamples = 0;
        int count = 0;
        GLXFBConfig* configs = glXChooseFBConfig(dpy_, screen_, attributes, &count);
        for (int i = 0; i < count; ++i) {  // in GLX's order of preference: the first of a kind is kept
            XVisualInfo* vi = glXGetVisualFromFBConfig(dpy_, configs[i]);
            if (!vi) continue;
            int alpha = 0, buffers = 0, samples = 0;
            glXGetFBConfigAttrib(dpy_, configs[i], GLX_ALPHA_SIZE, &alpha);
            glXGetFBConfigAttrib(dpy_, configs[i], GLX_SAMPLE_BUFFERS, &buffers);
            glXGetFBConfigAttrib(dpy_, configs[i], GLX_SAMPLES, &samples);
            if (buffers == 0 || samples < 1) samples = 1;
            if (vi->depth == DefaultDepth(dpy_, screen_) && nearerSamples(samples, opaqueSamples, wanted)) {
                opaqueConfig_ = configs[i];
                opaqueSamples = samples;
            }
            if (vi->depth == 32 && alpha >= 8 && nearerSamples(samples, argbSamples, wanted)) {
                argbConfig_ = configs[i];
                argbSamples = samples;
            }
            XFree(vi);
        }
        if (configs) XFree(configs);
        if (opaqueConfig_) saySamplesGot("x11 display", wanted, opaqueSamples);
        return opaqueConfig_ != nullptr;
    }

    ::Window makeWindow(Rect r, GLXFBConfig config, Colormap& map) {
        XVisualInfo* vi = glXGetVisualFromFBConfig(dpy_, config);
        if (!vi) return 0;
        int w = r.right - r.left, h = r.bottom - r.top;
        ErrorTrap trap(dpy_);
        map = XCreateColormap(dpy_, root_, vi->visual, AllocNone);
        XSetWindowAttributes a{};
        a.colormap = map;
        a.border_pixel = 0;
        a.background_pixmap = None;
        a.event_mask = StructureNotifyMask;
        ::Window made = XCreateWindow(dpy_, root_, r.left, r.top, static_cast<unsigned>(w > 0 ? w : 1),
                                      static_cast<unsigned>(h > 0 ? h : 1), 0, vi->depth, InputOutput, vi->visual,
                                      CWColormap | CWBorderPixel | CWBackPixmap | CWEventMask, &a);
        XFree(vi);
        if (trap.finish() || !made) {
            if (made) XDestroyWindow(dpy_, made);
            XFreeColormap(dpy_, map);
            map = 0;
            return 0;
        }
        setNormalHints(dpy_, made, r);
        setNames(made);
        describeOwner(made);
        Atom protocols[] = {wmDelete_};
        XSetWMProtocols(dpy_, made, protocols, 1);
        return made;
    }

    // The title (WM_NAME in Latin-1, _NET_WM_NAME in UTF-8, the same for the icon's name) and
    // WM_CLASS: the program's name as the instance, the program's class.
    void setNames(::Window w) {
        const WindowNames& names = CurrentWindowNames();
        std::string title = latin1FromUtf8(names.title);
        XStoreName(dpy_, w, title.c_str());
        XSetIconName(dpy_, w, title.c_str());
        for (Atom property : {netWmName_, netWmIconName_})
            XChangeProperty(dpy_, w, property, utf8String_, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(names.title.data()),
                            static_cast<int>(names.title.size()));
        std::string instance = latin1FromUtf8(program_invocation_short_name), wmClass = names.wmClass;
        XClassHint hint{instance.data(), wmClass.data()};
        XSetClassHint(dpy_, w, &hint);
    }

    // Whose window it is (_NET_WM_PID with WM_CLIENT_MACHINE: a process id means something only
    // on its machine), that it takes the keyboard focus, and its icon.
    void describeOwner(::Window w) {
        char host[256] = "";
        if (gethostname(host, sizeof host - 1) == 0 && *host) {
            char* list[] = {host};
            XTextProperty machine;
            if (XStringListToTextProperty(list, 1, &machine)) {
                XSetWMClientMachine(dpy_, w, &machine);
                XFree(machine.value);
            }
        }
        long pid = static_cast<long>(getpid());
        XChangeProperty(dpy_, w, netWmPid_, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
        XWMHints hints{};
        hints.flags = InputHint | StateHint;
        hints.input = True;
        hints.initial_state = NormalState;
        XSetWMHints(dpy_, w, &hints);
        static const std::vector<unsigned long> icon = windowIcon({16, 32, 48});
        // Format 32 properties are passed as longs, whatever their size on the wire.
        XChangeProperty(dpy_, w, netWmIcon_, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(icon.data()), static_cast<int>(icon.size()));
    }

    void handleEvents() {
        // A drag or resize sends many such events. They are gathered into one flag, and the bounds
        // are compared once after the queue is empty.
        bool configured = false;
        while (XPending(dpy_)) {
            XEvent e;
            XNextEvent(dpy_, &e);
            // Late events of a window that replaceWindow() destroyed fail this comparison and are
            // ignored.
            if (e.type == ConfigureNotify && e.xconfigure.window == win_) configured = true;
            else if (e.type == ClientMessage && e.xclient.window == win_ && e.xclient.message_type == wmProtocols_ &&
                     static_cast<Atom>(e.xclient.data.l[0]) == wmDelete_)
                RunLoop::main().quit();
        }
        if (!configured) return;
        Rect now = contentBounds();
        if (std::memcmp(&now, &windowrect, sizeof now) != 0) WindowBoundsChanged(win_);
    }

    ::Display* dpy_ = nullptr;
    int screen_ = 0;
    ::Window root_ = 0, win_ = 0;
    Colormap colormap_ = 0;
    GLXFBConfig opaqueConfig_ = nullptr, argbConfig_ = nullptr;
    GLXContext context_ = nullptr, shared_ = nullptr;
    Atom wmProtocols_ = 0, wmDelete_ = 0;
    Atom utf8String_ = 0, netWmName_ = 0, netWmIconName_ = 0, netWmPid_ = 0, netWmIcon_ = 0;
};

}  // namespace

std::unique_ptr<Display> makeX11Display() { return std::make_unique<X11Display>(); }

}  // namespace kaleon::platform

namespace kaleon {
// Null until a display has been created.
void* NativeDisplay() { return platform::connection; }
}  // namespace kaleon
