/*
 * Holds the program's one window: the globals that describe it, and the display (X11 or headless)
 * that does the work behind them. CreateMainWindow chooses and creates that display; until it has
 * succeeded, calls that need a display or context return early. A size change comes in through
 * WindowBoundsChanged, which re-reads the bounds, makes the context and viewport follow, and only
 * then runs the bounds hooks. Snapshots go the other way: ReadFramePixels fetches the frame,
 * averaging multisampled pixels first where it can, and WriteSnapshot turns the rows over and
 * stores them as PNG.
 */
#include <kaleon/platform/GLinterface.h>

#include "platform/Display.h"

#include <kaleon/foundation/Utf8.h>

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>
#include <malloc.h>
#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

uintptr_t window;
void* context;
void* fullScreenContext;
// These three change together in readBounds; winx and winy are the right - left and bottom - top
// of windowrect.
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
    // A length of 0 means that the bytes at this place do not decode: one '?' is written and one
    // byte skipped, so the loop moves on in either case. The bytes 'a', 0xFF, 'b' become "a?b".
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

// Mesa's software renderer mallocs its binning blocks (about 4 MB a frame at this window's size)
// and frees them after each frame. With glibc's default trim threshold the freed heap top went back
// to the kernel every time and was faulted in again, page by page, the next frame: half the time of
// a frame of the builder's panels. Kept instead, up to a bound.
void keepTheHeapTopAcrossFrames() {
    // 64 << 20 is 64 MiB: free memory at the heap's top stays with the process until it exceeds
    // that.
    constexpr int kKeptHeapTop = 64 << 20;
    mallopt(M_TRIM_THRESHOLD, kKeptHeapTop);
}

// KALEON_DISPLAY decides when it names a known display. Unset, empty or unknown, it leaves the
// choice to DISPLAY, of which an empty value counts as unset.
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

// Leaves file open in either outcome; the caller closes it. The rows belong to the caller too, so
// a jump out of libpng passes over no object here that has a destructor.
bool writePng(FILE* file, int w, int h, png_bytep* rows) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports an error by jumping back to this setjmp, which then answers non-zero, so a
    // failure in any png call below ends in this branch. Both pointers are set before the setjmp
    // and not changed after it, so they still hold after the jump; the destroy call takes null
    // ones.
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

// Framebuffer objects and their blit (OpenGL 3.0, or ARB_framebuffer_object before it), which
// resolve a multisampled window; without them it is read as the driver gives it, with a line.
bool canResolve() {
    // -1 means not asked yet. The first call needs a current context for glGetString; the answer
    // is then kept for the rest of the run, so the line is printed once at most.
    static int known = -1;
    if (known < 0) {
        const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
        const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
        // atoi stops at the dot: "4.6 ..." gives 4 and is enough, while "2.1 ..." gives 2 and
        // leaves it to the extension list. A null list counts as naming nothing.
        known = (version && std::atoi(version) >= 3) ||
                kaleon::platform::hasExtension(extensions, "GL_ARB_framebuffer_object");
        if (!known)
            std::fprintf(stderr, "the frame's samples are read unresolved: OpenGL %s has no framebuffer blit\n",
                         version ? version : "(unknown)");
    }
    return known;
}

// Mesa reads a multisampled window's first sample only: its samples are averaged by a blit into
// a single-sampled framebuffer of the window's size, and read from there as RGB rows.
void readResolved(unsigned char* out) {
    // The draw framebuffer, renderbuffer and scissor state are saved here and put back at the end,
    // so the caller's drawing goes on unchanged. The read binding needs no saving: ReadFramePixels
    // comes here only while it is 0, the window.
    GLint drawBinding = 0, renderbufferBinding = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawBinding);
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &renderbufferBinding);
    GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    GLuint framebuffer = 0, colour = 0;
    glGenRenderbuffers(1, &colour);
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, winx, winy);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    glDisable(GL_SCISSOR_TEST);  // a blit is cut by the scissor box
    // The window is still bound for reading, so it is the source. Both rectangles have the same
    // size because OpenGL resolves samples only without scaling.
    glBlitFramebuffer(0, 0, winx, winy, 0, 0, winx, winy, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // Only now may the read side move to the new framebuffer; bound before the blit, it would have
    // become the source in place of the window.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glReadPixels(0, 0, winx, winy, GL_RGB, GL_UNSIGNED_BYTE, out);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawBinding));
    glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(renderbufferBinding));
    if (scissor) glEnable(GL_SCISSOR_TEST);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteRenderbuffers(1, &colour);
}

// Needs display to be set. With top 60, left 20, bottom 760, right 720 it gives winx = 720 - 20 =
// 700 and winy = 760 - 60 = 700.
void readBounds() {
    windowrect = display->contentBounds();
    winx = windowrect.right - windowrect.left;
    winy = windowrect.bottom - windowrect.top;
}
}  // namespace

namespace kaleon {

const platform::WindowNames& platform::CurrentWindowNames() { return windowNames; }

int SamplesSetting() {
    constexpr long kDefault = 4, kMost = 32;
    const char* setting = std::getenv("KALEON_SAMPLES");
    if (!setting || !*setting) return kDefault;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old error would
    // otherwise spoil a good value.
    errno = 0;
    long samples = std::strtol(setting, &end, 10);
    // strtol alone would take leading blanks and a sign and stop quietly at other characters. The
    // digit test refuses " 4" and "+4", the end test "4x", and errno a number too large for long.
    bool whole = *setting >= '0' && *setting <= '9' && *end == '\0' && errno == 0;
    if (whole && samples >= 1 && samples <= kMost) return static_cast<int>(samples);
    std::fprintf(stderr, "KALEON_SAMPLES: \"%s\" is not a sample count from 1 (no anti-aliasing) to %ld; using %ld\n",
                 setting, kMost, kDefault);
    return kDefault;
}

// The wording follows from how nearerSamples chooses: 8 got for 4 asked is the fewest that
// suffice, 8 got for 16 asked is the most there are.
void platform::saySamplesGot(const char* displayName, int asked, int got) {
    if (got == asked) return;
    if (got <= 1)
        std::fprintf(stderr, "%s: no multisampled frame buffer offered (%d samples asked for); drawing without anti-aliasing\n",
                     displayName, asked);
    else
        std::fprintf(stderr, "%s: %d samples asked for, the driver offers %s %d; drawing with %d\n", displayName, asked,
                     got < asked ? "at most" : "at the fewest", got, got);
}

void SetWindowTitle(const char* title) {
    if (!title || !*title || !isUtf8(title)) {
        std::printf("SetWindowTitle: %s; keeping \"%s\"\n", title && *title ? "the title is not UTF-8" : "no title given",
                    windowNames.title.c_str());
        return;
    }
    windowNames.title = title;
    // Without a display the title just waits in windowNames, where CurrentWindowNames gives it
    // out.
    if (display) display->namesChanged();
}

void SetWindowClass(const char* name) {
    bool printable = name && *name;
    // printable is tested before *c, so a null name is never read. Bytes from 0x80 up fail whether
    // char is signed (negative, below 0x20) or not (above 0x7e).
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

// Does nothing once a display exists. After a failure display is still null, so a later call tries
// again.
void CreateMainWindow() {
    if (display) return;
    DisplayKind kind = chosenKind();
    auto made = kind == DisplayKind::X11 ? platform::makeX11Display() : platform::makeHeadlessDisplay();
    std::string reason;
    // display is not set until create has succeeded, so a WindowBoundsChanged arriving during
    // create returns at once. On failure made destroys the half-built display.
    unsigned status = made->create(initialWindowRect, reason);
    if (status != 0) {
        std::fprintf(stderr, "Can't create window (%u)\n", status);
        if (!reason.empty()) std::fprintf(stderr, "  %s\n", reason.c_str());
        return;
    }
    // Must come before readBounds, which reads through display.
    display = made.release();
    keepTheHeapTopAcrossFrames();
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

// about is the handle the window now has, or 0 to keep the present one. The hooks run last so that
// they find the new winx, winy and viewport.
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

// Three bytes a pixel, rows from the bottom up with no padding; empty when there is no context or
// no area.
std::vector<unsigned char> ReadFramePixels() {
    std::vector<unsigned char> pixels;
    if (!HasContext() || winx <= 0 || winy <= 0) return pixels;
    pixels.resize(static_cast<size_t>(winx) * winy * 3);
    // With OpenGL's default alignment of 4, a row of 701 pixels (2103 bytes) would be padded to
    // 2104 and the read would run past the end of pixels.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    GLint sampleBuffers = 0, readBinding = 0;
    glGetIntegerv(GL_SAMPLE_BUFFERS, &sampleBuffers);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readBinding);
    // Resolving applies only to the window itself; with another framebuffer bound for reading,
    // that one is read directly.
    if (sampleBuffers == 0 || readBinding != 0 || !canResolve()) {
        glReadPixels(0, 0, winx, winy, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }
    readResolved(pixels.data());
    return pixels;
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
    std::vector<unsigned char> pixels = ReadFramePixels();

    FILE* file = std::fopen(path, "wb");
    if (!file) {
        std::printf("WriteSnapshot: %s: %s\n", path, std::strerror(errno));
        return false;
    }
    std::vector<png_bytep> rows(h);
    // PNG wants the top row first, so with 700 rows row 0 points at GL row 699.
    for (int y = 0; y < h; ++y) rows[y] = pixels.data() + static_cast<size_t>(h - 1 - y) * w * 3;  // GL rows go up
    bool ok = writePng(file, w, h, rows.data());
    // Closing writes out what is still buffered, so a full disk may show only here; the file is
    // closed even when writePng failed.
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
    // Turned over before the call, so SurfaceOpaque already gives the new answer while the window
    // is being replaced.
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
    // winx and winy do not change here but when the display reports back through
    // WindowBoundsChanged.
    display->setContentBounds(bounds);
}
