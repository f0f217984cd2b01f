// What the layers above the construct tree do for a construct that is being destroyed, without
// the tree knowing them: Construct's dealloc runs the slots in this order, after the construct's
// behaviors are deleted and before its children are released. Its timers are killed
// (CleanTimers, Timing.cpp), the receptors that name it are released (CleanEvents, Events.cpp),
// it leaves every selection (CleanAbstractions, Abstraction.cpp), and last the program drops what
// it keeps on it (the builder's nodes and inspectors). Each fills its own slot in its own source
// file:
//   KALEON_CONSTRUCT_GOING_AWAY(Timers, CleanTimers);
// an empty slot does nothing.
#pragma once

#include <kaleon/runtime/Runtime.h>

struct Construct;

namespace kaleon {

enum class ConstructGoingAway : int { Timers, Receptors, Selections, Program, Count };
using ConstructGoingAwayFunction = void (*)(id);

// Fills a slot; a null function empties it. Answers the function it held.
ConstructGoingAwayFunction SetConstructGoingAway(ConstructGoingAway slot, ConstructGoingAwayFunction function);
// Runs the filled slots for c, in order (Construct's dealloc).
void RunConstructGoingAway(Construct* c);

struct ConstructGoingAwayRegistration {
    ConstructGoingAwayRegistration(ConstructGoingAway slot, ConstructGoingAwayFunction function) {
        SetConstructGoingAway(slot, function);
    }
};

}  // namespace kaleon

#define KALEON_CONSTRUCT_GOING_AWAY(slot, function)                                         \
    static ::kaleon::ConstructGoingAwayRegistration KALEON_PP_CAT(kaleonGoingAway_, slot){ \
        ::kaleon::ConstructGoingAway::slot, function}
