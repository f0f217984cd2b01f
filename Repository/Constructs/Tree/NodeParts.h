// Helpers shared by the node widgets (Tree, Outline): owned parts held by encapsulation, and the
// click receptors and the drawing of their controls.
#pragma once

#include "../Caption/Caption.h"

#include <kaleon/events/Abstraction.h>
#include <kaleon/scene/Construct.h>
#include <kaleon/events/Events.h>
#include <kaleon/events/Input.h>
#include <kaleon/foundation/NSKeyedArchiver.h>

#include <GL/gl.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>

namespace kaleon::node {

// Whether c is of the class of that name (a class of another module, found by name so that a
// reloaded one still counts); any construct when kind is none.
inline bool isA(Construct* c, const char* kind) {
    return c && (!kind || send(c, isKindOfClass_, objc_getClass(kind)));
}

// Decapsulates and releases the part held in field, if any.
template <class Part>
void dropPart(Construct* owner, Part*& field) {
    if (!field) return;
    send(owner, Decapsulate_, static_cast<Construct*>(field));
    send(field, release_);
    field = nullptr;
}

// Installs part in field, taking the caller's reference: refuses (false, nothing changed) a part
// of another kind or one that is already somewhere; otherwise the old part goes.
template <class Part>
bool installPart(Construct* owner, Part*& field, Construct* part, const char* kind) {
    if (!isA(part, kind) || part == field || !send(part, EncapsulateReady_)) return false;
    dropPart(owner, field);
    field = static_cast<Part*>(send(owner, Encapsulate_, part));
    return field != nullptr;
}

// Click receptors (button 1 pressed, picked at the pointer) on receiver calling sel of target, one
// for each abstraction class that is loaded and in use: KaleonCursor on every device, and
// KaleonPassthrough on every mouse. Each is the caller's (one reference), or none.
inline void registerClicks(Construct* receiver, id target, SEL sel, EventReceptor*& cursor, EventReceptor*& pass) {
    auto make = [&](const char* abstraction) -> EventReceptor* {
        Class cls = objc_getClass(abstraction);
        if (!receiver || !cls || !send(cls, GetNeed_)) return nullptr;
        return send(kaleon::classOf<EventReceptor>(), Object_EventType_EvalType_ResultType_CallbackObject_Callback_Flags_,
                    receiver, int32_t(0), kaleon::PointerPickEvaluation, kaleon::NearestResult, target, sel, int8_t(0));
    };
    if ((cursor = make("KaleonCursor"))) send(objc_getClass("KaleonCursor"), EventReceptorOnAll_, cursor);
    if ((pass = make("KaleonPassthrough")))
        send(objc_getClass("KaleonPassthrough"), EventReceptorOnAllOfDeviceType_Device_, pass, kaleon::MouseDevice);
}

// The look of the open/close controls: a small dark caption showing sign, or none without the
// Caption class.
inline Construct* makeSign(const char* sign) {
    auto* control = static_cast<Caption*>(send(objc_getClass("Caption"), new_));
    if (!control) return nullptr;
    control->xinset = 3.0f;
    control->yinset = 1.0f;
    control->minWidth = 16.0f;  // "+" and "-" in boxes of one size
    // A large sign shown small: its strokes stay wider than a pixel, so none drops out.
    if (control->Text) control->Text->size = 20;
    send(control->Text, setasciistring_, sign);
    send(control->BG, r_g_b_, 0.15f, 0.15f, 0.35f);
    send(control, scalex_scaley_scalez_, 0.65f, 0.65f, 0.65f);
    return control;
}

// Organizes a control; a caption's sign is centred in its box.
inline void organizeSign(Construct* control) {
    send(control, OrganizeAll_);
    if (!isA(control, "Caption")) return;
    auto* caption = static_cast<Caption*>(control);
    if (!caption->Text) return;
    float text = caption->Text->bbox[3] - caption->Text->bbox[0];
    float inset = std::max(1.0f, (caption->minWidth - text) / 2);
    if (inset == caption->xinset) return;
    caption->xinset = inset;
    send(control, OrganizeAll_);
}

// Draws a control with its own position and scale; in a pick pass under its pick name, used once.
inline void drawControl(Construct* control, int pass) {
    if (!control || control->visible == 0.0f) return;
    glPushMatrix();
    if (pass == kaleon::PickPass) {
        glLoadName(static_cast<GLuint>(control->eventFlag));
        control->eventFlag = 0;
    }
    glTranslatef(control->posx, control->posy, control->posz);
    glScalef(control->scalex, control->scaley, control->scalez);
    send(control, Draw_, pass);
    glPopMatrix();
}

inline void releaseReceptor(EventReceptor*& er) {
    send(er, release_);
    er = nullptr;
}

}  // namespace kaleon::node
