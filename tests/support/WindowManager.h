// A reparenting window manager (openbox) on a private X server, as desktops have one: it frames
// the windows, and places them by their hints. Stopped by its process id when the object goes, so
// declare it after the Xvfb it runs on. Include after gtest (Xlib's macros clash with its names).
#pragma once

#include "support/Xvfb.h"

#include <X11/Xlib.h>

#include <chrono>
#include <string>
#include <thread>

namespace kaleon::test {

class WindowManager {
public:
    static bool installed() { return Xvfb::onPath("openbox"); }

    // Starts it on display and waits until it manages the screen (it owns the selection WM_S0).
    // Answers false when it did not within 20 s.
    bool start(const std::string& display) {
        const char* argv[] = {"openbox", "--sm-disable", nullptr};
        pid_ = spawnQuietly(argv, display);
        if (!pid_) return false;
        ::Display* dpy = XOpenDisplay(display.c_str());
        if (!dpy) return false;
        Atom selection = XInternAtom(dpy, "WM_S0", False);
        bool managing = false;
        for (int i = 0; i < 1000 && !managing; ++i) {
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {  // it ended: nothing to stop later
                pid_ = 0;
                break;
            }
            managing = XGetSelectionOwner(dpy, selection) != 0;
            if (!managing) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        XCloseDisplay(dpy);
        return managing;
    }

    ~WindowManager() { stopProcess(pid_); }

private:
    pid_t pid_ = 0;
};

}  // namespace kaleon::test
