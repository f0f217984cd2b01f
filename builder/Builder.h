// What the builder's panels share: making module objects by class name, the click receptors every
// clickable construct of the builder carries, caption texts, the registration of the builder's
// own classes and its trace lines.
//
// The builder reaches modules only through the runtime: classes by name, messages by selector. It
// includes a module's header only for the layout of a class it subclasses.
#pragma once

#include <kaleon/Kaleon.h>

#include "Constructs/Lozenge/Lozenge.h"  // the panels' look: a Lozenge's radius is its own message

#include <initializer_list>

namespace builder {

// A new instance (alloc, init) of the class of that name; none when no loaded module defines it
// or its init fails.
Construct* Make(const char* className);
id MakeObject(Class cls);

// The builder's click receptors on receiver (button 1 pressed, picked at the pointer, nearest hit)
// calling callback of target: one with KaleonCursor on every device and one with
// KaleonPassthrough on every mouse, each only while that abstraction class is in use. The
// receptors belong to the registration: destroying receiver releases them, and a callback may
// release the one that called it. Nothing for a none receiver.
void RegisterClicks(Construct* receiver, id target, SEL callback);
// The same for the wheel turned with the pointer anywhere over receiver, in front of it or not
// (every hit): callback gets the wheel's value, positive when turned away from the user.
void RegisterWheel(Construct* receiver, id target, SEL callback);

// The text of a caption (a Caption or TextBox): its Text label's string. Setting does nothing for
// none; reading gives "" for none.
void SetCaptionText(Construct* caption, const char* text);
const char* CaptionText(Construct* caption);

// Sets the four corner colours of a panel (corner 0 lower left, then counter-clockwise).
void SetCorners(Construct* panel, GLcolor c0, GLcolor c1, GLcolor c2, GLcolor c3);

// Attaches a fresh behavior of each named class to c, in the order given; a class that is not
// loaded, or a behavior c refuses, is left out.
void AttachBehaviors(Construct* c, std::initializer_list<const char*> classNames);

// The visual of a Tree or Outline node; none for none.
Construct* VisualOf(Construct* node);

// Registers the builder's own classes, whose superclasses come from modules (Outline, Tree,
// Lozenge, Caption): call after the start-up loads. Answers false, after a line per class, when a
// superclass is missing; the classes that could be registered stay.
bool RegisterBuilderClasses();

// Trace lines for tests and the curious: when the setting KALEON_BUILDER_TRACE is set, the
// builder prints one line per thing it does for the user, "KaleonBuilder: <what>".
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool Tracing();
// While tracing: one line for each clickable thing of the panels that showed up or moved since
// the last call, "at <x>,<y> <what>" (pixels from the window's top left corner; <what> is
// "repository <Dir>", "repository <Dir> control", "repository <Dir>/<file>", "class <Name>" or
// "construct <Class>"), and "gone <what>" for one no longer shown; and "pointer at <x>,<y>" when
// the pointer the frame sampled moved. Called once per frame.
void TraceLayout();

}  // namespace builder

// The builder's start-up after initKaleon: the window, the repository, the start-up modules, the
// sky and the panels, in that order (StartUp.cpp).
void SetUpBuilder();
// Releases everything the builder made, before the program ends: the modules' code goes at exit,
// so what they made must go first.
void TearDownBuilder();

// Start-up steps of the panels after the construct tree, each called by main in its place in the
// start-up order (each in its panel's file). A panel not built yet leaves its global none
// (messages to it do nothing).
void initInspector();
void initSavePanel();
void initBehaviorInspector();
void initCustomLoader();
extern id TheInspector;         // the construct inspector (Inspector.h); none before initInspector
extern id TheSavePanel;         // the save panel (SavePanel.h); none before initSavePanel
extern id TheBehaviorInspector; // the behavior inspector (BehaviorInspector.h); none before initBehaviorInspector
extern id TheCustomLoader;      // the custom module loader (CustomLoader.h); none before initCustomLoader

KALEON_MESSAGE(SetInspector_, void(), "SetInspector");
