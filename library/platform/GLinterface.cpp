#include <kaleon/platform/GLinterface.h>

#include "platform/Display.h"

#include <kaleon/foundation/Utf8.h>

#include <GL/gl.h>
#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

uintptr_t window;
void* context;
void* fullScreenContext;
Rect windowrect;
int32_t winx = 700;
int32_t winy = 700;

namespace {
kaleon::platform::Display* display;  // lives to process exit, like the window and its contexts
bool surfaceOpaque = true;
Rect initialWindowRect{60, 20, 760, 720};  // top, left, bottom, right: 700 x 700
// The title starts as the program's file name; one that is not UTF-8 has its stray bytes as '?'.
kaleon::platform::WindowNames windowNames{[] {
    std::string name = program_invocation_short_name;
    const auto* s = reinterpret_cast<const unsigned char*>(name.c_str());
    std::string title;
    for (size_t at = 0; at < name.size();) {
        char32_t c;
        int length = kaleon::decodeUtf8(s + at, &c);
        if (length) title.append(name, at, static_cast<size_t>(length));
        else title += '?';
        at += length ? static_cast<size_t>(length) : 1;
    }
    return title;
}(), "Kaleon"};
long swapInterval;
bool swapIntervalSet;  // SetVSync was called: a new window gets the same interval

kaleon::DisplayKind chosenKind() {
    const char* setting = std::getenv("KALEON_DISPLAY");
    if (setting && *setting) {
        if (!std::strcmp(setting, "x11")) return kaleon::DisplayKind::X11;
        if (!std::strcmp(setting, "headless")) return kaleon::DisplayKind::Headless;
        std::fprintf(stderr, "KALEON_DISPLAY: unknown display \"%s\" (x11 or headless); using %s\n", setting,
                     std::getenv("DISPLAY") ? "x11" : "headless");
    }
    const char* x = std::getenv("DISPLAY");
    return x && *x ? kaleon::DisplayKind::X11 : kaleon::DisplayKind::Headless;
}

bool writePng(FILE* file, int w, int h, png_bytep* rows) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

void readBounds() {
    windowrect = display->contentBounds();
    winx = windowrect.right - windowrect.left;
    winy = windowrect.bottom - windowrect.top;
}
}  // namespace

namespace kaleon {

const platform::WindowNames& platform::CurrentWindowNames() { return windowNames; }

void SetWindowTitle(const char* title) {
    if (!title || !*title || !isUtf8(title)) {
        std::printf("SetWindowTitle: %s; keeping \"%s\"\n", title && *title ? "the title is not UTF-8" : "no title given",
                    windowNames.title.c_str());
        return;
    }
    windowNames.title = title;
    if (display) display->namesChanged();
}

void SetWindowClass(const char* name) {
    bool printable = name && *name;
    for (const char* c = name; printable && *c; ++c) printable = *c >= 0x20 && *c < 0x7f;
    if (!printable) {
        std::printf("SetWindowClass: %s; keeping \"%s\"\n", name && *name ? "the class is not printable ASCII" : "no class given",
                    windowNames.wmClass.c_str());
        return;
    }
    windowNames.wmClass = name;
    if (display) display->namesChanged();
}

DisplayKind CurrentDisplayKind() { return display ? display->kind() : DisplayKind::None; }
bool HasContext() { return display && context; }
bool SurfaceOpaque() { return surfaceOpaque; }

void CreateMainWindow() {
    if (display) return;
    DisplayKind kind = chosenKind();
    auto made = kind == DisplayKind::X11 ? platform::makeX11Display() : platform::makeHeadlessDisplay();
    std::string reason;
    unsigned status = made->create(initialWindowRect, reason);
    if (status != 0) {
        std::fprintf(stderr, "Can't create window (%u)\n", status);
        if (!reason.empty()) std::fprintf(stderr, "  %s\n", reason.c_str());
        return;
    }
    display = made.release();
    readBounds();
    display->updateContext();
    glViewport(0, 0, winx, winy);
}

void SetupGLState() {
    if (!HasContext()) return;
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_DEPTH_TEST);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_BLEND);
    glDisable(GL_ALPHA_TEST);
    glShadeModel(GL_SMOOTH);
    glClearColor(0, 0, 0, 0);
}

void WindowBoundsChanged(uintptr_t about) {
    if (!display) return;
    if (about) window = about;
    readBounds();
    display->updateContext();
    if (context) glViewport(0, 0, winx, winy);
    RunHook(Hook::EnvironmentBoundsChange);
    RunHook(Hook::SystemBoundsEvent);
    RunHook(Hook::BoundsChangeFrame);
}

void SwapBuffers() {
    if (HasContext()) display->swapBuffers();
}

bool GlobalPointer(int& x, int& y) { return display && display->pointer(x, y); }

void SetHeadlessPointer(int x, int y) {
    if (display) display->setPointer(x, y);
}

bool WriteSnapshot(const char* path) {
    if (!path || !*path) {
        std::printf("WriteSnapshot: no path given\n");
        return false;
    }
    if (!HasContext()) {
        std::printf("WriteSnapshot: %s: no rendering context to read\n", path);
        return false;
    }
    int w = winx > 0 ? winx : 0, h = winy > 0 ? winy : 0;
    if (w == 0 || h == 0) {
        std::printf("WriteSnapshot: %s: the window has no area\n", path);
        return false;
    }
    std::vector<unsigned char> pixels(static_cast<size_t>(w) * h * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());

    FILE* file = std::fopen(path, "wb");
    if (!file) {
        std::printf("WriteSnapshot: %s: %s\n", path, std::strerror(errno));
        return false;
    }
    std::vector<png_bytep> rows(h);
    for (int y = 0; y < h; ++y) rows[y] = pixels.data() + static_cast<size_t>(h - 1 - y) * w * 3;  // GL rows go up
    bool ok = writePng(file, w, h, rows.data());
    if (std::fclose(file) != 0) ok = false;
    if (!ok) std::printf("WriteSnapshot: %s: could not write the PNG file\n", path);
    return ok;
}

}  // namespace kaleon

void SetVSync(long interval) {
    swapInterval = interval;
    swapIntervalSet = true;
    if (kaleon::HasContext()) display->setSwapInterval(interval);
}

void SwapSurfaceOpacity() {
    if (!display) {
        std::printf("failed to create the window\n");
        return;
    }
    initialWindowRect = display->contentBounds();
    surfaceOpaque = !surfaceOpaque;
    if (!display->replaceWindow(surfaceOpaque)) {
        surfaceOpaque = !surfaceOpaque;  // the window did not change, so neither does its opacity
        std::printf("failed to create the window\n");
        return;
    }
    if (context && swapIntervalSet) display->setSwapInterval(swapInterval);
}

void SetWindowBounds(Rect bounds) {
    if (bounds.right <= bounds.left || bounds.bottom <= bounds.top) {
        std::printf("SetWindowBounds: empty bounds (top %d, left %d, bottom %d, right %d) refused\n", bounds.top,
                    bounds.left, bounds.bottom, bounds.right);
        return;
    }
    if (!display) return;
    display->setContentBounds(bounds);
}
