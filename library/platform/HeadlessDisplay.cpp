// The headless display: an EGL context of Mesa's on an off-screen pbuffer of the window's size,
// multisampled as KALEON_SAMPLES asks, no X server needed. A size change makes a new pbuffer; the context and its objects stay.
#include "platform/Display.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace kaleon::platform {
namespace {

// bounds_ is the size asked for, surfaceWidth_ and surfaceHeight_ the size the present pbuffer was
// made for. A resize stores bounds_ and calls WindowBoundsChanged, which comes back through
// contentBounds and updateContext, and there makeSurface brings the two together.
class HeadlessDisplay final : public Display {
public:
    ~HeadlessDisplay() override {
        if (dpy_ == EGL_NO_DISPLAY) return;
        // EGL puts off destroying a surface or context that is current, so they are let go first.
        eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (surface_ != EGL_NO_SURFACE) eglDestroySurface(dpy_, surface_);
        if (shared_ != EGL_NO_CONTEXT) eglDestroyContext(dpy_, shared_);
        if (context_ != EGL_NO_CONTEXT) eglDestroyContext(dpy_, context_);
        eglTerminate(dpy_);
    }

    unsigned create(Rect content, std::string& reason) override {
        bounds_ = content;
        // The pointer starts in the middle: for left 20, right 720, top 60, bottom 760 at (370,
        // 410).
        pointerX_ = (content.left + content.right) / 2;
        pointerY_ = (content.top + content.bottom) / 2;

        // Asked without a display, EGL lists its client extensions, or answers null where it
        // cannot; hasExtension takes null as an empty list.
        const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
        auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (getPlatformDisplay && hasExtension(client, "EGL_MESA_platform_surfaceless"))
            dpy_ = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (dpy_ == EGL_NO_DISPLAY) dpy_ = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        if (dpy_ == EGL_NO_DISPLAY || !eglInitialize(dpy_, nullptr, nullptr))
            return fail(reason, 1, "headless display: no EGL display (Mesa's EGL is needed)");
        // EGL creates OpenGL ES contexts unless told otherwise, so this must precede
        // eglCreateContext.
        if (!eglBindAPI(EGL_OPENGL_API)) return fail(reason, 2, "headless display: EGL offers no desktop OpenGL");

        if (!chooseConfig(SamplesSetting()))
            return fail(reason, 3, "headless display: no RGBA pbuffer configuration with a depth buffer");
        context_ = eglCreateContext(dpy_, config_, EGL_NO_CONTEXT, nullptr);  // compatibility profile
        if (context_ == EGL_NO_CONTEXT) return fail(reason, 4, "headless display: no OpenGL context");
        // Shares its objects with context_. It may fail without failing create: fullScreenContext
        // is then null.
        shared_ = eglCreateContext(dpy_, config_, context_, nullptr);
        if (!makeSurface(content)) return fail(reason, 5, "headless display: no pbuffer surface");

        window = 1;
        context = context_;
        fullScreenContext = shared_ == EGL_NO_CONTEXT ? nullptr : shared_;
        return 0;
    }

    Rect contentBounds() override { return bounds_; }

    void updateContext() override {
        // A move without a change of size keeps the surface and its pixels.
        if (width(bounds_) != surfaceWidth_ || height(bounds_) != surfaceHeight_) makeSurface(bounds_);
    }

    void setContentBounds(Rect bounds) override {
        // Stored first, because WindowBoundsChanged reads the bounds back from here.
        bounds_ = bounds;
        WindowBoundsChanged(window);
    }

    void swapBuffers() override { eglSwapBuffers(dpy_, surface_); }
    void setSwapInterval(long interval) override { eglSwapInterval(dpy_, static_cast<EGLint>(interval)); }
    bool replaceWindow(bool) override { return true; }  // an off-screen surface has no opacity to change

    bool pointer(int& x, int& y) override {
        x = pointerX_;
        y = pointerY_;
        return true;
    }
    void setPointer(int x, int y) override {
        pointerX_ = x;
        pointerY_ = y;
    }
    DisplayKind kind() const override { return DisplayKind::Headless; }

private:
    static int width(Rect r) { return r.right - r.left; }
    static int height(Rect r) { return r.bottom - r.top; }

    // Undoes a partly done create and resets the handles, so the destructor that follows finds no
    // display and does nothing. No surface needs freeing: makeSurface keeps none when it fails.
    unsigned fail(std::string& reason, unsigned status, const char* why) {
        reason = why;
        if (dpy_ != EGL_NO_DISPLAY) {
            if (shared_ != EGL_NO_CONTEXT) eglDestroyContext(dpy_, shared_);
            if (context_ != EGL_NO_CONTEXT) eglDestroyContext(dpy_, context_);
            eglTerminate(dpy_);
        }
        dpy_ = EGL_NO_DISPLAY;
        shared_ = context_ = EGL_NO_CONTEXT;
        return status;
    }

    // The RGBA pbuffer configuration with a depth buffer whose samples a pixel come nearest the
    // `wanted` ones (nearerSamples).
    bool chooseConfig(int wanted) {
        // The sizes are minimums, so a 24-bit depth buffer qualifies as well.
        const EGLint attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                     EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                                     EGL_DEPTH_SIZE, 16, EGL_NONE};
        EGLint count = 0;
        // The first call only counts the matches; the second fills the array sized from that
        // count.
        if (!eglChooseConfig(dpy_, attributes, nullptr, 0, &count) || count < 1) return false;
        std::vector<EGLConfig> configs(static_cast<size_t>(count));
        eglChooseConfig(dpy_, attributes, configs.data(), count, &count);
        int got = 0;
        for (EGLint i = 0; i < count; ++i) {  // in EGL's order of preference: the first of a count is kept
            EGLint buffers = 0, samples = 0;
            eglGetConfigAttrib(dpy_, configs[i], EGL_SAMPLE_BUFFERS, &buffers);
            eglGetConfigAttrib(dpy_, configs[i], EGL_SAMPLES, &samples);
            // A configuration without multisampling may report 0 samples, but nearerSamples takes
            // 0 as nothing kept yet, so it counts as 1.
            if (buffers == 0 || samples < 1) samples = 1;
            // With 4 wanted and 1, 8, 4 offered in that order, 1 is kept first, 8 replaces it as
            // enough, and 4 replaces 8 as fewer but still enough.
            if (!nearerSamples(samples, got, wanted)) continue;
            got = samples;
            config_ = configs[i];
        }
        saySamplesGot("headless display", wanted, got);
        return got > 0;
    }

    // A pbuffer of the content size (at least 1 x 1), made current in place of the old one.
    bool makeSurface(Rect r) {
        EGLint w = width(r) > 0 ? width(r) : 1, h = height(r) > 0 ? height(r) : 1;
        const EGLint size[] = {EGL_WIDTH, w, EGL_HEIGHT, h, EGL_NONE};
        EGLSurface made = eglCreatePbufferSurface(dpy_, config_, size);
        if (made == EGL_NO_SURFACE) {
            std::printf("headless display: no %d x %d surface (EGL error 0x%x); keeping the old one\n", w, h,
                        eglGetError());
            return false;
        }
        // The old surface is destroyed only after the new one is current; on failure surface_ and
        // the recorded size stay as they were, so the next updateContext tries again.
        if (!eglMakeCurrent(dpy_, made, made, context_)) {
            eglDestroySurface(dpy_, made);
            return false;
        }
        if (surface_ != EGL_NO_SURFACE) eglDestroySurface(dpy_, surface_);
        surface_ = made;
        // The size before the rise to 1 x 1 is recorded, since updateContext compares it with
        // bounds_; otherwise an empty rectangle would get a new surface at every call.
        surfaceWidth_ = width(r);
        surfaceHeight_ = height(r);
        return true;
    }

    EGLDisplay dpy_ = EGL_NO_DISPLAY;
    EGLConfig config_ = nullptr;
    EGLContext context_ = EGL_NO_CONTEXT, shared_ = EGL_NO_CONTEXT;
    EGLSurface surface_ = EGL_NO_SURFACE;
    int surfaceWidth_ = 0, surfaceHeight_ = 0;
    Rect bounds_{};
    int pointerX_ = 0, pointerY_ = 0;
};

}  // namespace

std::unique_ptr<Display> makeHeadlessDisplay() { return std::make_unique<HeadlessDisplay>(); }

}  // namespace kaleon::platform
