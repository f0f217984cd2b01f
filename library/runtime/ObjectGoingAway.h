// Library-internal: a notice for objects that others name without retaining them (the callback
// targets of event receptors). A watched object's last dealloc runs the notice with its address,
// after its own dealloc methods and before its storage is freed, so holders can drop it.
#pragma once

#include <kaleon/runtime/Runtime.h>

namespace kaleon {

using GoingAwayNotice = void (*)(id);

// The events layer sets it once; none runs nothing.
void setGoingAwayNotice(GoingAwayNotice notice);
// Marks obj for the notice; nil and classes (never freed) are left alone.
void watchGoingAway(id obj);

}  // namespace kaleon
