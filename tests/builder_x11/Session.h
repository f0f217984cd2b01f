// A user at KaleonBuilder's window on a private X server: clicks, drags, keys and typing through
// xdotool, each placed by the builder's trace of where things are, and the window's pixels.
#pragma once

#include "BuilderProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace kaleon::test {

class Session {
public:
    Session(BuilderProcess& builder, std::string display, unsigned long window)
        : builder_(builder), display_(std::move(display)), window_(std::to_string(window)), wid_(window) {}

    std::pair<int, int> where(const std::string& what) {
        auto at = builder_.position(what);
        EXPECT_TRUE(at) << "no position for " << what << "\n" << builder_.output();
        return at ? *at : std::pair<int, int>{-1, -1};
    }

    bool waitFor(const std::string& line) {
        bool seen = builder_.waitFor(line).has_value();
        EXPECT_TRUE(seen) << "never printed: " << line << "\n" << builder_.output();
        return seen;
    }

    // As a user clicks: the pointer goes there, and button 1 once the builder has seen it there.
    // The place is read once the frames after what was printed so far have laid the panels out.
    void click(const std::string& what) {
        settle();
        auto at = where(what);
        xdotool("mousemove --window " + window_ + " " + std::to_string(at.first) + " " + std::to_string(at.second));
        waitFor("pointer at " + std::to_string(at.first) + "," + std::to_string(at.second));
        xdotool("click 1");
    }

    // Clicks a text box, empties it, types text and presses Return.
    void type(const std::string& box, const std::string& text) {
        click(box);
        xdotool("key End");
        std::string erase = "key --delay 5";
        for (int i = 0; i < 80; ++i) erase += " BackSpace";
        xdotool(erase);
        xdotool("type --delay 20 -- '" + text + "'");
        xdotool("key Return");
    }

    void key(const std::string& name) { xdotool("key " + name); }

    // The window once the frames after everything printed so far are on the screen: the pointer
    // moves aside twice and the capture comes once a later frame has seen it.
    Shot settled() {
        settle();
        return capture(display_, wid_);
    }

    void settle() {
        for (int x : {4, 5}) {
            xdotool("mousemove --window " + window_ + " " + std::to_string(x) + " 4");
            waitFor("pointer at " + std::to_string(x) + ",4");
        }
    }

    // A press of button 1 at from, a move to to in steps and the release there.
    void drag(std::pair<int, int> from, std::pair<int, int> to) {
        settle();
        moveTo(from);
        xdotool("mousedown 1");
        std::pair<int, int> at = from;
        for (int i = 1; i <= 4; ++i) {
            std::pair<int, int> next{from.first + (to.first - from.first) * i / 4, from.second + (to.second - from.second) * i / 4};
            if (next != at) moveTo(next);  // the builder prints the pointer only when it moved
            at = next;
        }
        xdotool("mouseup 1");
    }

    // Any xdotool command line on the builder's display.
    void xdotool(const std::string& args) {
        EXPECT_EQ(std::system(("DISPLAY=" + display_ + " xdotool " + args).c_str()), 0) << args;
    }

private:
    void moveTo(std::pair<int, int> at) {
        xdotool("mousemove --window " + window_ + " " + std::to_string(at.first) + " " + std::to_string(at.second));
        waitFor("pointer at " + std::to_string(at.first) + "," + std::to_string(at.second));
    }

    BuilderProcess& builder_;
    std::string display_, window_;
    unsigned long wid_;
};

// Starts the builder traced on display with the build's repository and HOME at home, plus the
// settings in more (which win), and waits for its class tree and its window (found by class: the
// title follows the scene). Answers the window, or 0 when the builder did not come up.
inline unsigned long startTracedBuilder(BuilderProcess& builder, const std::string& display, const std::string& home,
                                        std::vector<std::string> more = {}) {
    std::vector<std::string> environment = std::move(more);
    for (std::string setting : {"DISPLAY=" + display, std::string("KALEON_DISPLAY=x11"), std::string("KALEON_BUILDER_TRACE=1"),
                                "HOME=" + home, std::string("KALEON_REPOSITORY=" KALEON_BUILD_REPOSITORY),
                                std::string("KALEON_SNAPSHOT=")}) {
        std::string name = setting.substr(0, setting.find('=') + 1);
        bool given = false;
        for (const std::string& mine : environment) given |= mine.rfind(name, 0) == 0;
        if (!given) environment.push_back(setting);
    }
    if (!builder.start(environment) || !builder.waitFor("class Lozenge")) return 0;
    std::string window = run("DISPLAY=" + display + " xdotool search --sync --class KaleonBuilder | head -1");
    return window.empty() ? 0 : std::stoul(window);
}

}  // namespace kaleon::test
