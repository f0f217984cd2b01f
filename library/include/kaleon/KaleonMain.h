// Start-up and the frame loop: initKaleon, StartKaleon, RunFrame.
//
// The globals and hook slots these run are in kaleon/platform/Frame.h.
#pragma once

#include <kaleon/platform/Frame.h>

// Runs the start-up hook of every library module, in the order of kaleon::Hook, inside an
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

namespace kaleon {

// The snapshot setting: with KALEON_SNAPSHOT=path the frame drawn by the run loop's n-th frame
// timer firing (KALEON_SNAPSHOT_FRAMES=n, 3 by default) is written to path as a PNG and the loop
// ends. Answers the path once that snapshot has been written, none before or when it failed.
const char* WrittenSnapshot();

}  // namespace kaleon
