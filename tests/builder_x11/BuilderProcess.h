// KaleonBuilder driven from outside on a private X server: the program as a child process whose
// trace lines the test reads, the window's pixels read from the X server, and pictures of it.
#pragma once

#include "support/Pictures.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <array>
#include <csignal>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kaleon::test {

// The builder as a child process whose standard output the test reads line by line.
class BuilderProcess {
public:
    bool start(const std::vector<std::string>& environment) {
        int fds[2];
        if (pipe(fds) != 0) return false;
        std::vector<std::string> env = environment;
        // The recovery file goes to the test's own directory unless the test names one: a clean
        // end removes it, and the user's must stay.
        bool stateGiven = false;
        for (const std::string& mine : environment) stateGiven |= mine.rfind("XDG_STATE_HOME=", 0) == 0;
        if (!stateGiven) env.push_back("XDG_STATE_HOME=" + testing::TempDir() + "kaleon-state-" + std::to_string(getpid()));
        for (char** e = environ; *e; ++e) {
            std::string var = *e;
            std::string name = var.substr(0, var.find('='));
            bool replaced = false;
            for (const std::string& mine : environment) replaced |= mine.rfind(name + "=", 0) == 0;
            if (!replaced) env.push_back(var);
        }
        std::vector<char*> envp;
        for (std::string& s : env) envp.push_back(s.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        const char* argv[] = {KALEON_BUILDER, nullptr};
        int failed = posix_spawn(&pid_, KALEON_BUILDER, &actions, nullptr, const_cast<char**>(argv), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out_ = fds[0];
        if (failed) pid_ = 0;
        return !failed;
    }

    // Reads until a line containing text has come (after the lines already looked at when
    // fromStart is false); answers that line. Gives up when the builder ends or after a cap that
    // only a hung builder reaches.
    std::optional<std::string> waitFor(const std::string& text) {
        for (;;) {
            while (looked_ < lines_.size()) {
                const std::string& line = lines_[looked_++];
                if (line.find(text) != std::string::npos) return line;
            }
            if (!readMore()) return std::nullopt;
        }
    }

    // The last position printed for what ("at X,Y what"), reading what has come so far.
    std::optional<std::pair<int, int>> position(const std::string& what) {
        while (readMore(0)) {}
        auto at = shown_.find(what);
        if (at == shown_.end()) return std::nullopt;
        return at->second;
    }

    // Everything shown now with its position, reading what has come so far.
    const std::map<std::string, std::pair<int, int>>& shown() {
        while (readMore(0)) {}
        return shown_;
    }

    // Whether the process is still running (it has not ended, nor been stopped).
    bool running() {
        if (pid_ <= 0) return false;
        int status;
        return waitpid(pid_, &status, WNOHANG) == 0 || (ended_ = status, false);
    }

    pid_t pid() const { return pid_; }

    std::string output() const {
        std::string all;
        for (const std::string& l : lines_) all += l + "\n";
        return all;
    }

    // Sends SIGTERM and waits for the end; answers the wait status (-1 when not running). What
    // the builder printed until then is read first.
    int stop() {
        if (pid_ <= 0) return -1;
        if (ended_ == -1) kill(pid_, SIGTERM);
        while (readMore()) {}
        int status = ended_;
        if (ended_ == -1 && waitpid(pid_, &status, WNOHANG) == 0) {  // still there after its output went quiet: hung
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        pid_ = 0;
        close(out_);
        return status;
    }
    ~BuilderProcess() { stop(); }

private:
    bool readMore(int timeoutMs = 60000) {
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return false;
        char buf[4096];
        ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0) return false;
        partial_.append(buf, static_cast<size_t>(n));
        for (size_t nl; (nl = partial_.find('\n')) != std::string::npos;) {
            lines_.push_back(partial_.substr(0, nl));
            partial_.erase(0, nl + 1);
            note(lines_.back());
        }
        return true;
    }

    // Keeps the positions up to date: "at X,Y what" and "gone what".
    void note(const std::string& line) {
        int x, y, n = 0;
        if (std::sscanf(line.c_str(), "KaleonBuilder: at %d,%d %n", &x, &y, &n) == 2 && n > 0)
            shown_[line.substr(static_cast<size_t>(n))] = {x, y};
        else if (line.rfind("KaleonBuilder: gone ", 0) == 0)
            shown_.erase(line.substr(20));
    }

    pid_t pid_ = 0;
    int ended_ = -1;  // the wait status, once running() saw the end
    int out_ = -1;
    std::string partial_;
    std::vector<std::string> lines_;
    std::map<std::string, std::pair<int, int>> shown_;
    size_t looked_ = 0;
};

// The builder's window content as RGB pixels, rows from the top, read from the X server.
struct Shot {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    std::array<int, 3> at(int x, int y) const {
        const unsigned char* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        return {p[0], p[1], p[2]};
    }
    // How many pixels of the box of half side r around (x, y) satisfy f.
    template <class F>
    int count(int x, int y, int r, F f) const {
        int n = 0;
        for (int j = y - r; j <= y + r; ++j)
            for (int i = x - r; i <= x + r; ++i)
                if (i >= 0 && j >= 0 && i < width && j < height && f(at(i, j))) ++n;
        return n;
    }
};

inline Shot capture(const std::string& display, unsigned long window) {
    Shot shot;
    Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy) return shot;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(dpy, window, &attributes)) {
        XImage* image = XGetImage(dpy, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
        if (image) {
            shot.width = attributes.width;
            shot.height = attributes.height;
            for (int y = 0; y < shot.height; ++y)
                for (int x = 0; x < shot.width; ++x) {
                    unsigned long p = XGetPixel(image, x, y);
                    shot.rgb.insert(shot.rgb.end(), {static_cast<unsigned char>((p & image->red_mask) >> 16),
                                                     static_cast<unsigned char>((p & image->green_mask) >> 8),
                                                     static_cast<unsigned char>(p & image->blue_mask)});
                }
            XDestroyImage(image);
        }
    }
    XCloseDisplay(dpy);
    return shot;
}

// A PNG of a shot, pixel for pixel (the README's pictures are the window's real size).
inline void savePng(const Shot& shot, const std::string& path) {
    std::vector<kaleon::test::RGBA> pixels;
    pixels.reserve(static_cast<size_t>(shot.width) * shot.height);
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x) {
            auto p = shot.at(x, y);
            pixels.push_back({p[0], p[1], p[2], 255});
        }
    kaleon::test::writeFile(path, kaleon::test::encodePNG(shot.width, shot.height, pixels, PNG_COLOR_TYPE_RGB, 8, false));
}

inline std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    return out;
}

// A caption's lozenge: black to blue, opaque.

}  // namespace kaleon::test
