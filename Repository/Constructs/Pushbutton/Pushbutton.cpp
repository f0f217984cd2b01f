/*
 * Carries a mouse press through to the button's callback and keeps panel, face and labels sized to
 * one another. The receptors registered by init and initWithCoder lead to click, which adds a
 * receptor for the release; that one ends in clickup or clickupnot. Movement goes through
 * SetStatus, whose timers on posz report to depressed and risen, so a full press takes status
 * through 1, 3, 2 and back to 0. Organize measures the content and feeds the results to clamps
 * holding addresses of fields inside the panel and the face, which is why UpgradeBG and
 * UpgradeVisual make new clamps with each new part.
 */
#include "Pushbutton.h"

#include <kaleon/events/Events.h>
#include <kaleon/Module.h>

#include <GL/gl.h>

#include <algorithm>
#include <cstdio>

namespace {

// The widget and abstraction classes live in their own modules: found by name, so reloaded ones
// still count.
bool isA(id object, const char* className) { return send(object, isKindOfClass_, objc_getClass(className)); }

// The clamp is handed the address of a field inside owner, so it belongs to that one part and
// cannot be carried over to a replacement.
Clamp* clampOn(id owner, float* field, float initial) {
    return static_cast<Clamp*>(send(kaleon::alloc<Clamp>(), init_Data_InitialValue_, owner, field, initial));
}

void releaseClamp(Clamp*& clamp) {
    send(clamp, release_);
    clamp = nullptr;
}

// Decapsulation has to come before the release, because an encapsulated construct refuses to be
// destroyed. The pointer is taken by reference to clear the button's own field, and the template
// lets it bind to both Panel* and Construct* fields.
template <class Part>
void dropPart(Pushbutton* button, Part*& part) {
    if (!part) return;
    send(button, Decapsulate_, static_cast<Construct*>(part));
    send(part, release_);
    part = nullptr;
}

float width(Construct* c) { return send(c, Width_); }
float height(Construct* c) { return send(c, Height_); }

// The receptors of a button (evaluation 1, result 0, flags 0) on every mouse: the press, and the
// pointer entering and leaving (one event per axis for the pass-through).
void registerReceptors(Pushbutton* b) {
    SEL click = click_Abs_Receiver_ER_.sel, hover = hover_.sel, nothover = nothover_.sel;
    Class receptor = kaleon::classOf<EventReceptor>();
    // Each call makes a new receptor, so the cursor and the pass-through get their own, and none
    // is made for a device that is absent or not needed.
    auto press = [&] {
        return send(receptor, Object_EventType_EvalType_ResultType_CallbackObject_Callback_Flags_,
                    static_cast<Construct*>(b), int32_t(0), kaleon::PointerPickEvaluation, kaleon::NearestResult,
                    static_cast<id>(b), click, int8_t(0));
    };
    auto moved = [&](int32_t event) {
        return send(receptor,
                    Object_EventType_EvalType_ResultType_CallbackObject_Callback_CallbackObjectNot_CallbackNot_Flags_,
                    static_cast<Construct*>(b), event, kaleon::PointerPickEvaluation, kaleon::NearestResult,
                    static_cast<id>(b), hover, static_cast<id>(b), nothover, int8_t(0));
    };
    // Looked up by name at run time: when neither class is there and needed, the button is left
    // without receptors and does not react to the mouse.
    Class cursor = objc_getClass("KaleonCursor");
    if (cursor && send(cursor, GetNeed_)) {
        send(cursor, EventReceptorOnAllOfDeviceType_Device_, press(), kaleon::MouseDevice);
        send(cursor, EventReceptorOnAllOfDeviceType_Device_, moved(kaleon::CursorMoved), kaleon::MouseDevice);
    }
    Class pass = objc_getClass("KaleonPassthrough");
    if (pass && send(pass, GetNeed_)) {
        send(pass, EventReceptorOnAllOfDeviceType_Device_, press(), kaleon::MouseDevice);
        send(pass, EventReceptorOnAllOfDeviceType_Device_, moved(kaleon::PassMouseX), kaleon::MouseDevice);
        send(pass, EventReceptorOnAllOfDeviceType_Device_, moved(kaleon::PassMouseY), kaleon::MouseDevice);
    }
}

// Whether object answers selector taking at most one argument (a callback read back from a file).
bool answersWithOneArgument(id object, SEL selector) {
    // The callback is performed with exactly one object, so a method expecting more would read
    // arguments nobody passed. One that takes none passes the test too, while click, with its
    // four, would not.
    if (!object || !selector) return false;
    Method m = class_getInstanceMethod(object->isa, selector);
    return m && m->argumentCount <= 1;
}

}  // namespace

// ownsCallbackObject stays out of the archive because initWithCoder decides anew who owns the
// object it read. Callback gets no key of its own in encodeWithCoder and comes back with the
// scalars.
KALEON_MODULE_CLASS(Pushbutton) {
    cls.ivar("xinset", &Pushbutton::xinset)
        .ivar("yinset", &Pushbutton::yinset)
        .ivar("alignment", &Pushbutton::alignment)
        .ivar("Visual", &Pushbutton::Visual)
        .ivar("BG", &Pushbutton::BG)
        .ivar("CallbackObject", &Pushbutton::CallbackObject)
        .ivar("Callback", &Pushbutton::Callback)
        .ivar("ownsCallbackObject", &Pushbutton::ownsCallbackObject, kaleon::VariableRole::NotArchived)
        .ivar("BGwClamp", &Pushbutton::BGwClamp)
        .ivar("BGhClamp", &Pushbutton::BGhClamp)
        .ivar("VisualposxClamp", &Pushbutton::VisualposxClamp)
        .ivar("VisualposyClamp", &Pushbutton::VisualposyClamp)
        .ivar("fadedirection", &Pushbutton::fadedirection)
        .ivar("status", &Pushbutton::status)
        .ivar("poszorg", &Pushbutton::poszorg)
        .method<&Pushbutton::init>(init_)
        .method<&Pushbutton::dealloc>(dealloc_)
        .method<&Pushbutton::Organize>(Organize_)
        .method<&Pushbutton::Draw>(Draw_)
        .method<&Pushbutton::Width>(Width_)
        .method<&Pushbutton::Height>(Height_)
        .method<&Pushbutton::AddChild>(AddChild_)
        .method<&Pushbutton::UpgradeVisual>(UpgradeVisual_)
        .method<&Pushbutton::UpgradeBG>(UpgradeBG_)
        .method<&Pushbutton::getVisual>(Visual_)
        .method<&Pushbutton::getBG>(BG_)
        .method<&Pushbutton::SetStatus>(SetStatus_)
        .method<&Pushbutton::depressed>(depressed_)
        .method<&Pushbutton::risen>(risen_)
        .method<&Pushbutton::click>(click_Abs_Receiver_ER_)
        .method<&Pushbutton::clickup>(clickup_Abs_Receiver_ER_)
        .method<&Pushbutton::clickupnot>(clickupnot_Abs_Receiver_ER_)
        .method<&Pushbutton::hover>(hover_)
        .method<&Pushbutton::nothover>(nothover_)
        .method<&Pushbutton::getCallbackObject>(CallbackObject_)
        .method<&Pushbutton::getCallback>(Callback_)
        .method<&Pushbutton::setCallbackObject>(setCallbackObject_)
        .method<&Pushbutton::setCallback>(setCallback_)
        .method<&Pushbutton::encodeWithCoder>(encodeWithCoder_)
        .method<&Pushbutton::initWithCoder>(initWithCoder_);
}

// [SECTION] Creation and destruction ---------------------------------------------------------

id Pushbutton::init() {
    if (!sendSuper<Pushbutton>(this, init_)) return nullptr;
    xinset = 3.0f;
    yinset = 2.0f;
    alignment = 1;
    Visual = nullptr;
    BG = nullptr;
    CallbackObject = nullptr;
    Callback = nullptr;
    ownsCallbackObject = false;
    BGwClamp = BGhClamp = VisualposxClamp = VisualposyClamp = nullptr;
    fadedirection = 0;
    status = 0;
    poszorg = 0;
    auto* panel = static_cast<Construct*>(send(objc_getClass("Panel"), new_));
    // UpgradeBG takes over the reference from new only when it answers true; otherwise it is still
    // ours to release.
    if (!send(this, UpgradeBG_, panel)) send(panel, release_);
    registerReceptors(this);
    return this;
}

// The unhooking comes before any teardown, so that a refused destruction leaves the button whole
// and usable.
void Pushbutton::dealloc() {
    if (!send(this, UnhookSelf_)) return;  // encapsulated: refused, as every construct refuses
    dropPart(this, Visual);
    dropPart(this, BG);
    releaseClamp(BGwClamp);
    releaseClamp(BGhClamp);
    releaseClamp(VisualposxClamp);
    releaseClamp(VisualposyClamp);
    if (ownsCallbackObject) send(CallbackObject, release_);
    CallbackObject = nullptr;
    sendSuper<Pushbutton>(this, dealloc_);
}

// An object set here is not retained: the caller keeps it alive for as long as the button may send
// to it, or sets another. Only an object that initWithCoder retained is released on being
// replaced.
void Pushbutton::setCallbackObject(id object) {
    if (ownsCallbackObject) send(CallbackObject, release_);
    ownsCallbackObject = false;
    CallbackObject = object;
}

// [SECTION] Parts and children ---------------------------------------------------------------

Construct* Pushbutton::AddChild(Construct* c) {
    if (!isA(c, "Label")) return nullptr;
    return sendSuper<Pushbutton>(this, AddChild_, c);
}

// On true the button owns the caller's reference; on false the caller still has it. A refusal by
// the class test leaves the old visual in place, but one by Encapsulate comes after the old visual
// was dropped and leaves none.
bool Pushbutton::UpgradeVisual(Construct* visual) {
    if (!send(visual, isKindOfClass_, kaleon::classOf<Construct>())) return false;
    // Without this, setting the same visual again would release the very construct about to be
    // encapsulated.
    if (visual == Visual) return true;
    releaseClamp(VisualposxClamp);
    releaseClamp(VisualposyClamp);
    dropPart(this, Visual);
    Visual = send(this, Encapsulate_, visual);
    if (!Visual) return false;
    // The insets are where centring puts a face that alone sets the panel's size: with xinset 3
    // and a face 40 wide the panel is 46, and 23 - 20 = 3.
    VisualposxClamp = clampOn(Visual, &Visual->posx, xinset);
    VisualposyClamp = clampOn(Visual, &Visual->posy, yinset);
    return true;
}

// Same ownership rules as UpgradeVisual. Labels are not counted in the first size, only the insets
// and the visual: without a visual the panel starts at 2 * 3 = 6 by 2 * 2 = 4, until Organize
// feeds the full measure.
bool Pushbutton::UpgradeBG(Construct* panel) {
    if (!isA(panel, "Panel")) return false;
    if (panel == BG) return true;
    releaseClamp(BGwClamp);
    releaseClamp(BGhClamp);
    dropPart(this, BG);
    BG = static_cast<Panel*>(send(this, Encapsulate_, panel));
    if (!BG) return false;
    BGwClamp = clampOn(BG, &BG->width, 2 * xinset + (Visual ? width(Visual) : 0));
    BGhClamp = clampOn(BG, &BG->height, 2 * yinset + (Visual ? height(Visual) : 0));
    return true;
}

// [SECTION] Layout and drawing ---------------------------------------------------------------

void Pushbutton::Organize() {
    sendSuper<Pushbutton>(this, Organize_);
    float widest = Visual ? width(Visual) : 0, stack = 0;
    for (Construct* c = childConstruct; c; c = c->siblingConstruct) {
        widest = std::max(widest, width(c));
        stack += height(c);
    }
    // Labels lie over the face, not beside it, so the larger of the two counts and not their sum.
    // A face of 20 x 15 with labels 30 and 10 wide, each 10 high, asks for 6 + 30 = 36 by 4 + 20 =
    // 24.
    send(BGwClamp, Feed_, 2 * xinset + widest);
    if (Visual) {
        send(Visual, Organize_);
        send(BGhClamp, Feed_, 2 * yinset + std::max(stack, height(Visual)));
        send(VisualposxClamp, Feed_, width(BG) * 0.5f - width(Visual) * 0.5f);
        send(VisualposyClamp, Feed_, height(BG) * 0.5f - height(Visual) * 0.5f);
    } else {
        send(BGhClamp, Feed_, 2 * yinset + stack);
    }

    // The labels as one block, stacked downwards in child order and centred on the panel.
    float w = width(BG), h = height(BG), above = 0;
    // posy is a label's lower edge, hence its own height is added to above first. On a panel 40
    // high, two labels of 10 give stack 20: the first lands at 20 + 10 - 10 = 20, the second at
    // 10, and the block spans 10 to 30.
    for (Construct* c = childConstruct; c; c = c->siblingConstruct) {
        float cw = width(c);
        above += height(c);
        c->posy = h * 0.5f + stack * 0.5f - above;
        // The block is as wide as the widest label or the face. With w 50, widest 30 and a label
        // of 20, posx becomes 10, 15 or 20 for alignment 0, 1 or 2.
        if (alignment == 0) c->posx = w * 0.5f - widest * 0.5f;
        else if (alignment == 1) c->posx = w * 0.5f - cw * 0.5f;
        else if (alignment == 2) c->posx = w * 0.5f - widest * 0.5f + (widest - cw);  // flush with the block's right
    }
}

void Pushbutton::Draw(int pass) {
    // The cast gives both list entries one type, which the braced list needs. The panel is drawn
    // before the face, and the matrix is saved around each so that one part's transform does not
    // reach the next.
    for (Construct* part : {static_cast<Construct*>(BG), Visual}) {
        if (!part) continue;
        glPushMatrix();
        kaleon::applyLocalTransform(part);
        send(part, Draw_, pass);
        glPopMatrix();
    }
}

// Labels and face count only through the panel, so a change in them shows here after the next
// Organize, not at once.
float Pushbutton::Width() { return width(BG) * scalex; }
float Pushbutton::Height() { return height(BG) * scaley; }

// [SECTION] Pressing and hovering ------------------------------------------------------------

void Pushbutton::SetStatus(int value) {
    // Only value 1 records the resting depth, and value 2 returns to it: from posz 5 the button
    // sinks to 4 and comes back to 5. Values 3 and 0 just store the state, being sent when a timer
    // has ended.
    Class timer = kaleon::classOf<Timer>();
    if (value == 1) {
        poszorg = posz;
        send(timer, Object_Data_Destination_Method_Time_CallbackObject_Callback_Flags_, static_cast<id>(this), &posz,
             posz - 1.0f, linear_.sel, 0.1f, static_cast<id>(this), depressed_.sel, char(TimerReplace));
    } else if (value == 2) {
        send(timer, Object_Data_Destination_Method_Time_CallbackObject_Callback_Flags_, static_cast<id>(this), &posz,
             poszorg, linear_.sel, 0.01f, static_cast<id>(this), risen_.sel, char(TimerReplace));
    }
    status = value;
}

void Pushbutton::depressed() { send(this, SetStatus_, 3); }
void Pushbutton::risen() { send(this, SetStatus_, 0); }

// The release receptor goes to the same abstraction that reported the press. It serves once:
// clickup or clickupnot, whichever is called, releases the receptor it is handed.
void Pushbutton::click(int32_t, Abstraction* abs, Construct*, EventReceptor*) {
    if (isA(abs, "KaleonCursor") || isA(abs, "KaleonPassthrough")) {
        EventReceptor* release =
            send(kaleon::classOf<EventReceptor>(),
                 Object_EventType_EvalType_ResultType_CallbackObject_Callback_CallbackObjectNot_CallbackNot_Flags_,
                 static_cast<Construct*>(this), int32_t(1), kaleon::PointerPickEvaluation, kaleon::NearestResult,
                 static_cast<id>(this), clickup_Abs_Receiver_ER_.sel, static_cast<id>(this),
                 clickupnot_Abs_Receiver_ER_.sel, int8_t(0));
        send(abs, AddEventReceptor_, release);
    }
    // A press during the rise must not start a new sinking, or poszorg would take a depth in
    // mid-travel, say 4.5 instead of 5, as the resting place. Its release still sends the
    // callback.
    if (status == 0) send(this, SetStatus_, 1);
}

void Pushbutton::clickup(int32_t, Abstraction*, Construct*, EventReceptor* er) {
    // The action may destroy this very button (a "Close" button): it stays until this call is done.
    send(this, retain_);
    // The action runs before the rise starts; with no callback or no object the button only
    // springs back.
    if (Callback && CallbackObject) send(CallbackObject, performSelector_withObject_, Callback, static_cast<id>(this));
    send(er, release_);
    send(this, SetStatus_, 2);
    // Has to stay last, since it may destroy the button.
    send(this, release_);
}

void Pushbutton::clickupnot(int32_t, Abstraction*, Construct*, EventReceptor* er) {
    send(er, release_);
    send(this, SetStatus_, 2);
}

namespace {
// The highlight's address goes to the timer, one per label; the class is tested before the cast
// because other constructs have no such field.
void fadeLabels(Pushbutton* b, float to) {
    Class timer = kaleon::classOf<Timer>();
    for (Construct* c = b->childConstruct; c; c = c->siblingConstruct) {
        if (!isA(c, "Label")) continue;
        auto* label = static_cast<Label*>(c);
        send(timer, Object_Data_Destination_Method_Time_Flags_, static_cast<id>(label), &label->highlight, to,
             linear_.sel, 0.25f, char(TimerReplace));
    }
}
}  // namespace

// fadedirection is set as the fade starts, so repeated reports, such as those from the two
// pass-through axes, do not restart it. A label added while the pointer is over the button keeps
// its highlight until the next change.
void Pushbutton::hover() {
    if (fadedirection == 1) return;
    fadeLabels(this, 1.0f);
    fadedirection = 1;
}

void Pushbutton::nothover() {
    if (fadedirection == -1) return;
    fadeLabels(this, 0.0f);
    fadedirection = -1;
}

// [SECTION] Archiving ------------------------------------------------------------------------

void Pushbutton::encodeWithCoder(NSCoder* coder) {
    sendSuper<Pushbutton>(this, encodeWithCoder_, coder);
    send(this, encodeScalarsWithCoder_Class_, coder, kaleon::classOf<Pushbutton>());
    send(coder, encodeObject_forKey_, static_cast<id>(BG), kaleon::str("BG"));
    send(coder, encodeObject_forKey_, static_cast<id>(Visual), kaleon::str("Visual"));
    send(coder, encodeObject_forKey_, CallbackObject, kaleon::str("CallbackObject"));
}


id Pushbutton::initWithCoder(NSCoder* coder) {
    // The scalars come first because UpgradeBG and UpgradeVisual compute with xinset and yinset.
    send(this, initScalarsWithCoder_Class_, coder, kaleon::classOf<Pushbutton>());
    Construct* panel = kaleon::freeDecodedPart(this, coder, "BG", "Panel");
    Construct* visual = kaleon::freeDecodedPart(this, coder, "Visual", nullptr, {panel});
    // The two Upgrade methods release whatever these fields hold, so they must be empty before the
    // decoded parts are put in.
    BG = nullptr;
    Visual = nullptr;
    CallbackObject = nullptr;
    ownsCallbackObject = false;
    BGwClamp = BGhClamp = VisualposxClamp = VisualposyClamp = nullptr;
    if (panel && !send(this, UpgradeBG_, panel)) send(panel, release_);
    if (visual && !send(this, UpgradeVisual_, visual)) send(visual, release_);
    id target = send(coder, decodeObjectForKey_, kaleon::str("CallbackObject"));
    if (!sendSuper<Pushbutton>(this, initWithCoder_, coder)) return nullptr;

    // A callback is kept only when its object answers it with the button as its one argument.
    if ((target || Callback) && !answersWithOneArgument(target, Callback)) {
        std::printf("Pushbutton: the callback %s read back is not answered by a %s with one argument; left out\n",
                    Callback ? sel_getName(Callback) : "(none)", target ? class_getName(target->isa) : "nil");
        target = nullptr;
        Callback = nullptr;
    }
    // The unarchiver lets go of what nobody keeps: an object outside the button's tree is retained.
    // The button itself and its ancestors own it already (a retain would keep the tree forever).
    bool owner = send(target, isKindOfClass_, kaleon::classOf<Construct>()) &&
                 kaleon::decodedAncestor(static_cast<Construct*>(target), this);
    CallbackObject = owner ? target : send(target, retain_);
    // Tells dealloc and setCallbackObject to give back the retain above; stays false for an
    // ancestor and when there is no target.
    ownsCallbackObject = target && !owner;
    // Follows the last early return, so a failed decoding leaves no receptor that names this
    // button.
    registerReceptors(this);
    return this;
}

// The modules listed are those of the classes looked up by name above; keep the list in step with
// the names given to objc_getClass and isA.
KALEON_MODULE(Pushbutton, "Panel/Panel.dylib", "Label/Label.dylib", "KaleonPassthrough/KaleonPassthrough.dylib",
              "KaleonCursor/KaleonCursor.dylib") {
    module.add<Pushbutton>();
}
