// The window and its OpenGL context: the content-size globals, vertical sync, the switch between
// an opaque and a transparent window, and snapshots of the frame.
//
// Two displays: "x11" (Xlib + GLX, a real window) and "headless" (EGL on Mesa, an off-screen
// surface of the window's size). KALEON_DISPLAY chooses; without it "x11" when DISPLAY is set,
// else "headless".
#pragma once

#include <kaleon/platform/Frame.h>

#include <cstdint>
#include <vector>

// A rectangle in pixels, y down: top, left, bottom, right.
struct Rect {
    int16_t top, left, bottom, right;
};
KALEON_STRUCT(Rect, top, left, bottom, right);

// The main window: the X window id, 1 for the headless surface, 0 when there is none.
extern uintptr_t window;
// The window's rendering context (a GLXContext or an EGLContext); none when it could not be made.
extern void* context;
// A second context sharing its objects (textures, display lists) with `context`; none where
// the display cannot give one. The library does not use it otherwise.
extern void* fullScreenContext;
// The window's content area in screen coordinates (origin at the screen's top left, y down).
extern Rect windowrect;
// The content width and height in pixels; 700 each before the window exists.
extern int32_t winx, winy;

// Sets the swap interval of `context`: 1 waits for the vertical retrace at every swap, 0 does
// not. Does nothing without a context or where the display offers no swap control.
void SetVSync(long interval);

// Switches between the opaque window and a transparent one (an ARGB visual) of the same content
// area; the context moves to the new window. Where the new window cannot be made, prints
// "failed to create the window" and keeps the current one.
void SwapSurfaceOpacity();

// Asks for the window's content area to be `bounds` (screen coordinates). The change arrives
// like any other bounds change: globals, viewport, environment, system event, then one frame
// drawn at once; when the display grants it at once (always headless, on X without a window
// manager) that has happened when this returns. Empty or inverted bounds are refused with a line.
void SetWindowBounds(Rect bounds);

namespace kaleon {

enum class DisplayKind { None, X11, Headless };
// The display in use; None before initKaleon or when none could be opened.
DisplayKind CurrentDisplayKind();
// True while `context` exists (frames draw).
bool HasContext();

// Window creation and GL state, called by the start-up display hook.
void CreateMainWindow();
void SetupGLState();

// The handler of a bounds change of `about` (the window the event concerns): reads the content
// bounds into windowrect, winx and winy, makes the context follow the new size, sets the viewport,
// runs the environment and system-event hooks, then draws one frame.
void WindowBoundsChanged(uintptr_t about);

// Swaps the buffers of the current context; does nothing without one.
void SwapBuffers();

// The pointer in screen coordinates; false (and nothing stored) without a display. On the
// headless display the pointer is wherever SetHeadlessPointer put it (the centre of the initial
// window at first).
bool GlobalPointer(int& x, int& y);
void SetHeadlessPointer(int x, int y);

// The colour buffer being drawn (call it after drawing, before the swap) as RGB bytes of winx x
// winy pixels, rows from the bottom as OpenGL has them; a multisampled buffer is resolved first,
// each pixel the average of its samples. Empty without a context or when the window has no area.
std::vector<unsigned char> ReadFramePixels();

// Writes the colour buffer being drawn (call it after drawing, before the swap) as an RGB PNG of
// winx x winy pixels, top row first; a multisampled buffer is read resolved, each pixel the
// average of its samples. Answers false, after a line naming the path and the reason,
// when there is no context or the file cannot be written.
bool WriteSnapshot(const char* path);

// The samples a pixel of the window is drawn with (multisampled anti-aliasing): the setting
// KALEON_SAMPLES, a whole number from 1 (no anti-aliasing) to 32; 4 when it is unset or empty,
// and 4 after a line for any other value. A display that cannot give that many takes the most it
// offers below it, or draws without anti-aliasing, with a line.
int SamplesSetting();

// True while the window is the opaque one (the start state).
bool SurfaceOpaque();

// What desktops show and group the window by: its title (_NET_WM_NAME, UTF-8; the program's file
// name by default) and the class of its WM_CLASS ("Kaleon" by default; KaleonBuilder sets
// "KaleonBuilder"). Call them before initKaleon, so that the window manager has them when the
// window appears; a window that exists takes them at once. A title of none, "" or text that is not
// UTF-8, or a class of none, "" or anything but printable ASCII, is refused with a line.
void SetWindowTitle(const char* title);
void SetWindowClass(const char* name);

// The X connection (an Xlib Display*) of the x11 display, for the input devices; none otherwise.
void* NativeDisplay();

}  // namespace kaleon
