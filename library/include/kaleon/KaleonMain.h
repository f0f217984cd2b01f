// Start-up and the frame loop: initKaleon, StartKaleon, RunFrame, and the globals they own.
//
// Sections:
//   [Entry points]   initKaleon, StartKaleon, RunFrame
//   [Globals]        pool, ThreadLock, OSCursor
//   [Hooks]          the slots through which the library's modules join start-up and the frame
#pragma once

#include <kaleon/foundation/NSRecursiveLock.h>
#include <kaleon/runtime/NSAutoreleasePool.h>

#include <cstdint>

// [Entry points] ------------------------------------------------------------------------------

// Runs the start-up hook of every library module, in the order of kaleon::Hook below, inside an
// autorelease pool; leaves a fresh pool in `pool` for the program's own set-up. Call it once,
// before any other library function, on the thread that will run StartKaleon.
void initKaleon();

// Releases the pool in `pool`, then runs the library's run loop (frames at 60 a second, window
// and device events between them) until the window is closed or kaleon::QuitKaleon is called.
void StartKaleon();

// Draws one frame: a new pool in `pool`; the pointer into OSCursor; under ThreadLock the
// timers, the organize pass, the current environment's Clear, Projection and Draw, the world's
// render pass and the abstractions' overlays; then the buffer swap and the release of whatever
// pool `pool` holds. `pool` then holds again the pool it held before the frame. Without a
// rendering context the drawing steps and the swap are left out.
void RunFrame();

// [Globals] -----------------------------------------------------------------------------------

// A point in pixels: vertical first, then horizontal.
struct Point {
    int16_t v, h;
};
KALEON_STRUCT(Point, v, h);

// The pool current for the work in progress. Code may release it during a frame and store a
// fresh pool in its place: the frame releases the replacement at its end, and nothing twice.
extern NSAutoreleasePool* pool;
// Held by RunFrame around the scene work; exported for code on other threads that changes the
// scene. Recursive; exists as soon as the library is loaded.
extern NSRecursiveLock* ThreadLock;
// The pointer sampled at the start of the current frame, in pixels from the centre of the
// window's content area, right and up positive; not clamped to the window.
extern Point OSCursor;

// [Hooks] -------------------------------------------------------------------------------------

namespace kaleon {

// The slots through which the library's modules take part in start-up, in the frame and in a
// window bounds change. Each slot holds one function, registered by the module that owns it
// (KALEON_HOOK below); an empty slot does nothing.
enum class Hook : int {
    // Start-up, run by initKaleon in this order.
    InitModuleLoader,
    InitWorld,         // creates the world
    InitTimers,        // frame time stamps, empty timer list
    InitAbstractions,  // the system abstraction
    InitEventReceptors,
    InitInput,         // device list, device re-scan timer
    InitDisplay,       // window, contexts, GL state, frame timer (filled by the library itself)
    InitFonts,
    InitEnvironments,  // the default environment, made current

    // The frame, run by RunFrame in this order (under ThreadLock).
    IncrementTimers,
    OrganizeWorld,          // OrganizeAll of the world
    EnvironmentClear,       // Clear of the current environment
    EnvironmentProjection,  // Projection of the current environment (projection matrix selected, identity)
    EnvironmentDraw,        // Draw of the current environment (model-view matrix selected, identity)
    DrawWorld,              // DrawAll: 0 of the world (inside a pushed matrix)
    DrawAbstractions,       // Draw of every abstraction of every device (inside a pushed matrix)

    // A window bounds change, after the globals and the viewport are set, before its frame.
    EnvironmentBoundsChange,  // BoundsChange of the current environment
    SystemBoundsEvent,        // system event 0 dispatched and its callbacks performed

    Count
};

// Fills a slot; a null function empties it. Answers the function it held.
using HookFunction = void (*)();
HookFunction SetHook(Hook slot, HookFunction function);
// Runs a slot's function, if any.
void RunHook(Hook slot);

struct HookRegistration {
    HookRegistration(Hook slot, HookFunction function) { SetHook(slot, function); }
};

// Ends StartKaleon's run loop after the callback in progress (also before it runs).
void QuitKaleon();

// The snapshot setting: with KALEON_SNAPSHOT=path the frame drawn by the run loop's n-th frame
// timer firing (KALEON_SNAPSHOT_FRAMES=n, 3 by default) is written to path as a PNG and the loop
// ends. Answers the path once that snapshot has been written, none before or when it failed.
const char* WrittenSnapshot();

}  // namespace kaleon

// Registers a module's function into a hook slot when the library loads:
//   KALEON_HOOK(InitWorld, InitWorld);
#define KALEON_HOOK(slot, function) \
    static ::kaleon::HookRegistration KALEON_PP_CAT(kaleonHook_, slot){::kaleon::Hook::slot, function}
