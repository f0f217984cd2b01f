/*
 * Gives the panels their common tools for working with module classes through the runtime: making
 * objects by name, hooking up pointer events, setting captions and colours, and attaching
 * behaviors. A class that is not loaded comes out of Make as null, and since a message to none
 * does nothing, the calls that follow on it have no effect. RegisterBuilderClasses must have run
 * before a panel makes one of the builder's own classes. Trace output is decided once from the
 * environment.
 */
#include "Builder.h"

#include "BehaviorEntry.h"
#include "BehaviorInspector.h"
#include "ClassTree.h"
#include "CustomLoader.h"
#include "ConstructTree.h"
#include "Inspector.h"
#include "SavePanel.h"
#include "Repository.h"
#include "SceneSelection.h"
#include "ScrollArea.h"

#include "Constructs/Caption/Caption.h"
#include "Constructs/Label/Label.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace builder {

// The caller owns the result. Code that offers it to a parent and is refused has to release it, as
// AttachBehaviors does.
id MakeObject(Class cls) { return cls ? send(send(cls, alloc_), init_) : nullptr; }

Construct* Make(const char* className) { return static_cast<Construct*>(MakeObject(objc_getClass(className))); }

namespace {

// Receptors on receiver for eventType of both pointer abstractions (picked at the pointer),
// calling callback of target on resultType: one with KaleonCursor on every device and one with
// KaleonPassthrough on every mouse, each only while that abstraction class is in use.
void registerPointerReceptors(Construct* receiver, id target, SEL callback, int32_t eventType, int32_t resultType) {
    if (!receiver) return;
    // Each abstraction class gets a receptor of its own. The result is null when the class is not
    // loaded or GetNeed_ answers zero, and the registration for that class is then skipped.
    auto make = [&](Class abstraction) -> EventReceptor* {
        if (!abstraction || !send(abstraction, GetNeed_)) return nullptr;
        return send(kaleon::classOf<EventReceptor>(), Object_EventType_EvalType_ResultType_CallbackObject_Callback_Flags_,
                    receiver, eventType, kaleon::PointerPickEvaluation, resultType, target, callback, int8_t(0));
    };
    Class cursor = objc_getClass("KaleonCursor");
    if (EventReceptor* er = make(cursor)) send(cursor, EventReceptorOnAll_, er);
    Class pass = objc_getClass("KaleonPassthrough");
    if (EventReceptor* er = make(pass)) send(pass, EventReceptorOnAllOfDeviceType_Device_, er, kaleon::MouseDevice);
}

}  // namespace

void RegisterClicks(Construct* receiver, id target, SEL callback) {
    registerPointerReceptors(receiver, target, callback, kaleon::CursorButtonPressed(1), kaleon::NearestResult);
}

void RegisterWheel(Construct* receiver, id target, SEL callback) {
    // registerPointerReceptors hands a single eventType to both receptors, so the wheel works only
    // if both abstractions give it the same number.
    static_assert(kaleon::CursorWheel == kaleon::PassMouseWheel, "one event number for both abstractions");
    registerPointerReceptors(receiver, target, callback, kaleon::CursorWheel, kaleon::EveryHitResult);
}

void SetCaptionText(Construct* caption, const char* text) { send(send(caption, Text_), setasciistring_, text); }

const char* CaptionText(Construct* caption) {
    const char* text = send(send(caption, Text_), asciistring_);
    return text ? text : "";
}

void SetCorners(Construct* panel, GLcolor c0, GLcolor c1, GLcolor c2, GLcolor c3) {
    const GLcolor all[4] = {c0, c1, c2, c3};
    for (int i = 0; i < 4; ++i) send(panel, setcolor_r_g_b_a_, i, all[i].r, all[i].g, all[i].b, all[i].a);
}

void AttachBehaviors(Construct* c, std::initializer_list<const char*> classNames) {
    for (const char* name : classNames) {
        auto* behavior = static_cast<Behavior*>(MakeObject(objc_getClass(name)));
        // A behavior the construct accepts is no longer ours to release; a refused one is.
        if (behavior && !send(c, AddBehavior_, behavior)) send(behavior, release_);
    }
}

Construct* VisualOf(Construct* node) { return send(node, Visual_); }

bool RegisterBuilderClasses() {
    bool all = true;
    auto add = [&](Class (*registration)(void*), const char* name) {
        // Makes repeated calls harmless to classes already registered. A class that failed earlier
        // is not found by name, so a later call tries it again. A failure only clears the answer
        // and does not stop the remaining registrations.
        if (objc_getClass(name)) return;  // registered by an earlier call
        if (!registration(nullptr)) all = false;
    };
    add(&kaleon::registerClass<ScrollArea>, "ScrollArea");
    add(&kaleon::registerClass<SelectionMark>, "SelectionMark");
    add(&kaleon::registerClass<Repository>, "Repository");
    add(&kaleon::registerClass<RepositoryPanel>, "RepositoryPanel");
    add(&kaleon::registerClass<ClassTree>, "ClassTree");
    add(&kaleon::registerClass<ConstructTree>, "ConstructTree");
    add(&kaleon::registerClass<BehaviorEntry>, "BehaviorEntry");
    add(&kaleon::registerClass<Inspector>, "Inspector");
    add(&kaleon::registerClass<BehaviorInspector>, "BehaviorInspector");
    add(&kaleon::registerClass<SavePanel>, "SavePanel");
    add(&kaleon::registerClass<CustomLoader>, "CustomLoader");
    add(&kaleon::registerClass<CustomEntry>, "CustomEntry");
    return all;
}

bool Tracing() {
    // Evaluated on the first call and kept, so changing the variable later has no effect. Unset,
    // empty or starting with '0' means off: "1" and "yes" turn tracing on, "0" and "01" do not.
    static const bool on = [] {
        const char* v = std::getenv("KALEON_BUILDER_TRACE");
        return v && *v && *v != '0';
    }();
    return on;
}

void Trace(const char* format, ...) {
    if (!Tracing()) return;
    std::printf("KaleonBuilder: ");
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::printf("\n");
    // Output to a pipe or file is normally held in a buffer; flushing lets a reader see each line
    // as it happens.
    std::fflush(stdout);
}

}  // namespace builder

id TheInspector = nullptr;
id TheSavePanel = nullptr;
// Typed as a plain id, so SelectBehavior can send it SetInspector_ without knowing the inspector's
// class. BehaviorInspector's dealloc sets it back to null.
id TheBehaviorInspector = nullptr;
id TheCustomLoader = nullptr;
