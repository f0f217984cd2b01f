// Private to the library: what GLinterface needs from a display (X11 or headless).
#pragma once

#include <kaleon/platform/GLinterface.h>

#include <cstring>
#include <memory>
#include <string>

namespace kaleon::platform {

class Display {
public:
    virtual ~Display() = default;

    // Creates the window with content area `content` and both contexts, makes `context` current,
    // and stores the handles in window, context and fullScreenContext. Answers 0, or a status
    // and a reason when no window could be made (then nothing is left behind).
    virtual unsigned create(Rect content, std::string& reason) = 0;
    // The window's content area in screen coordinates.
    virtual Rect contentBounds() = 0;
    // Makes the context follow the window's current size.
    virtual void updateContext() = 0;
    // Asks for a new content area; the display reports the change through WindowBoundsChanged.
    virtual void setContentBounds(Rect bounds) = 0;
    virtual void swapBuffers() = 0;
    virtual void setSwapInterval(long interval) = 0;
    // Replaces the window by an opaque (true) or transparent (false) one of the same content
    // area and moves the context to it. Answers false, leaving everything as it was, on failure.
    virtual bool replaceWindow(bool opaque) = 0;
    virtual bool pointer(int& x, int& y) = 0;
    virtual void setPointer(int x, int y) {}
    // The window's title or class changed (WindowNames()): a window that exists takes them.
    virtual void namesChanged() {}
    virtual DisplayKind kind() const = 0;
};

// Whether the space-separated extension list names exactly `name`.
inline bool hasExtension(const char* list, const char* name) {
    if (!list) return false;
    size_t n = std::strlen(name);
    for (const char* p = list; (p = std::strstr(p, name)); p += n)
        if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
    return false;
}

// Whether a frame-buffer configuration of `samples` a pixel (1: not multisampled) comes nearer
// the `wanted` ones than one of `kept` (0: none kept yet): the fewest of at least as many, else
// the most of fewer.
inline bool nearerSamples(int samples, int kept, int wanted) {
    if (kept == 0) return true;
    bool enough = samples >= wanted, keptEnough = kept >= wanted;
    if (enough != keptEnough) return enough;
    return enough ? samples < kept : samples > kept;
}

// Prints what a display got when it did not get the samples a pixel it asked for (got 1: none,
// no anti-aliasing); nothing when it did.
void saySamplesGot(const char* displayName, int asked, int got);

// The names a window gets from the program (SetWindowTitle, SetWindowClass).
struct WindowNames {
    std::string title;    // UTF-8
    std::string wmClass;  // printable ASCII
};
const WindowNames& CurrentWindowNames();

std::unique_ptr<Display> makeX11Display();
std::unique_ptr<Display> makeHeadlessDisplay();

}  // namespace kaleon::platform
