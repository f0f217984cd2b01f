// Timers: animate any float variable of an object along a curve, stepped once per frame.
#pragma once

#include <kaleon/runtime/NSObject.h>

// Kills every timer whose target or callback object is obj (a construct being destroyed).
void CleanTimers(id obj);
