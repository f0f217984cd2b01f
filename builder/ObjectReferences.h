// Object references typed in by the user: the behavior inspector edits object variables as text
// (an address, as the inspector shows it). A reference is stored only when it names an object
// that is alive and may be held there, so that no edit ever leaves a variable naming an object
// that does not exist.
#pragma once

#include "VariableRows.h"

#include <string>

namespace builder {

// Whether object can be reached from the world through object variables: every construct of the
// scene, its parts, behaviors and what they hold. Such an object is alive.
bool ReachableFromWorld(id object);

// Stores the object that text names ("0x..." or hex digits, as the inspector shows addresses)
// into the object variable of slot, which belongs to holder. Answers "" when stored, otherwise
// why not, and then nothing changed: text that is no address, an address that names no object
// reachable from the world, an object of a class the variable is not declared for, an object that
// is no construct, or one whose chain through the same variable comes back to holder (a cycle,
// which list walks never leave). Only constructs are stored: a construct that leaves the scene
// stays a whole object, so whatever goes on sending it messages harms nothing. The construct
// stored is retained, so the variable never outlives it. A variable the holder owns takes that
// reference (and the holder's release of what it held before); for one it does not own, the
// builder keeps the reference for as long as keeper lives (the construct that carries the holder:
// itself, or a behavior's construct), and gives back the one it kept for what was held before.
std::string WriteObjectReference(id holder, Construct* keeper, const RowSlot& slot, const char* text);

// Gives back the references kept for the variables of holder and of its behaviors: it is going
// away (called from the builder's clean-up of a construct that goes away).
void ReleaseReferencesKeptFor(Construct* holder);
// Gives back every reference kept, before the scene is released at the end: one that made a
// cycle (a behavior naming its own construct) would keep the scene alive.
void ReleaseAllKeptReferences();

}  // namespace builder
