// Event receptors: the objects that bind an abstraction's events to callbacks.
#pragma once

#include <kaleon/runtime/NSObject.h>

// Releases every registered receptor that names obj (a construct being destroyed). None: nothing.
void CleanEvents(id obj);
