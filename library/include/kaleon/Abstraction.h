// Abstractions: interpreters of input devices as numbered events.
#pragma once

#include <kaleon/runtime/NSObject.h>

// Removes obj (a construct being destroyed) from every abstraction's selection. None: nothing.
void CleanAbstractions(id obj);
