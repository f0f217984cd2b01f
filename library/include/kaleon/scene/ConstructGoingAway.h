// What the layers above the construct tree do for a construct that is being destroyed, without
// the tree knowing them: Construct's dealloc runs the slots in this order, after the construct's
// behaviors are deleted and before its children are released. Its timers are killed
// (CleanTimers, Timing.cpp), the receptors that name it are released (CleanEvents, Events.cpp),
// it leaves every selection (CleanAbstractions, Abstraction.cpp), and last the program drops what
// it keeps on it (the builder's nodes and inspectors). Each fills its own slot in its own source
// file:
//   KALEON_CONSTRUCT_GOING_AWAY(Timers, CleanTimers);
// an empty slot does nothing. Modules, of which any number may keep constructs they do not own,
// share the Modules slot (before Program's): each adds its function for as long as its code is
// loaded, with KALEON_MODULE_CONSTRUCT_GOING_AWAY(function) in one of its source files.
#pragma once

#include <kaleon/runtime/Runtime.h>

struct Construct;

namespace kaleon {

enum class ConstructGoingAway : int { Timers, Receptors, Selections, Modules, Program, Count };
using ConstructGoingAwayFunction = void (*)(id);

// Fills a slot; a null function empties it. Answers the function it held.
ConstructGoingAwayFunction SetConstructGoingAway(ConstructGoingAway slot, ConstructGoingAwayFunction function);
// Runs the filled slots for c, in order (Construct's dealloc).
void RunConstructGoingAway(Construct* c);

// The modules' functions, run in the Modules slot in the order added. Adding one already there,
// or more than the list holds (32), adds nothing (the latter with a line); answers whether it is
// there. Removing one that is not there does nothing.
bool AddModuleConstructGoingAway(ConstructGoingAwayFunction function);
void RemoveModuleConstructGoingAway(ConstructGoingAwayFunction function);

struct ConstructGoingAwayRegistration {
    ConstructGoingAwayRegistration(ConstructGoingAway slot, ConstructGoingAwayFunction function) {
        SetConstructGoingAway(slot, function);
    }
};

// A module's function, added when its file is opened and taken away when it is closed (a static
// of the module: its destructor runs before the code goes).
struct ModuleConstructGoingAwayRegistration {
    explicit ModuleConstructGoingAwayRegistration(ConstructGoingAwayFunction function) : function_(function) {
        AddModuleConstructGoingAway(function);
    }
    ~ModuleConstructGoingAwayRegistration() { RemoveModuleConstructGoingAway(function_); }
    ModuleConstructGoingAwayRegistration(const ModuleConstructGoingAwayRegistration&) = delete;
    ModuleConstructGoingAwayRegistration& operator=(const ModuleConstructGoingAwayRegistration&) = delete;

private:
    ConstructGoingAwayFunction function_;
};

}  // namespace kaleon

#define KALEON_CONSTRUCT_GOING_AWAY(slot, function)                                         \
    static ::kaleon::ConstructGoingAwayRegistration KALEON_PP_CAT(kaleonGoingAway_, slot){ \
        ::kaleon::ConstructGoingAway::slot, function}

#define KALEON_MODULE_CONSTRUCT_GOING_AWAY(function)                                              \
    static ::kaleon::ModuleConstructGoingAwayRegistration KALEON_PP_CAT(kaleonModuleGoingAway_, __LINE__){ \
        function}
