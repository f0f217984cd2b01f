// The frame's globals and the slots through which the library's layers join start-up, the
// frame and a window bounds change (run by initKaleon and RunFrame, kaleon/KaleonMain.h).
//
// Sections:
//   [Globals]        pool, ThreadLock, OSCursor
//   [Hooks]          the slots, filled by each layer in its own source file
#pragma once

#include <kaleon/foundation/NSRecursiveLock.h>
#include <kaleon/runtime/NSAutoreleasePool.h>

#include <cstdint>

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
    BoundsChangeFrame,        // the frame drawn at once (RunFrame, filled by the start-up)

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

}  // namespace kaleon

// Registers a module's function into a hook slot when the library loads:
//   KALEON_HOOK(InitWorld, InitWorld);
#define KALEON_HOOK(slot, function) \
    static ::kaleon::HookRegistration KALEON_PP_CAT(kaleonHook_, slot){::kaleon::Hook::slot, function}
