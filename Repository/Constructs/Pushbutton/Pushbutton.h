// Pushbutton: a clickable button. A background Panel sized around an optional face construct (its
// visual, centred) and any number of Label children (stacked downwards, centred as a block). A
// button 1 press on it sinks it back by one unit; the release springs it forward and, when the
// pointer is still over the button, sends its callback with the button as the one argument. Its
// labels' highlight fades in while the pointer is over it and out when it leaves.
#pragma once

#include "../Label/Label.h"
#include "../Panel/Panel.h"

#include <kaleon/events/Abstraction.h>
#include <kaleon/archive/StructureArchive.h>
#include <kaleon/animation/Timing.h>
#include <kaleon/animation/ValueInteraction.h>
#include <kaleon/messages/Callbacks.h>
#include <kaleon/messages/Parts.h>

struct Pushbutton : Construct {
    KALEON_OBJECT(Pushbutton, Construct);

    float xinset;        // margin between the panel's edge and the content, 3
    float yinset;        // 2
    int alignment;       // labels: 0 left of the block, 1 centred, 2 right of the block; others stay
    Construct* Visual;   // the face, centred on the panel; owned (encapsulated)
    Panel* BG;           // the background; owned (encapsulated)
    id CallbackObject;   // sent Callback with the button when released over it; not retained
    SEL Callback;
    bool ownsCallbackObject;  // the callback object came out of an archive: the button holds it
    Clamp* BGwClamp;     // on the panel's width and height
    Clamp* BGhClamp;
    Clamp* VisualposxClamp;  // on the visual's posx and posy
    Clamp* VisualposyClamp;
    int fadedirection;   // 1 after the labels faded in, -1 after they faded out
    int status;          // 0 up, 1 sinking, 3 down, 2 rising
    float poszorg;       // posz when the press began

    id init();
    void dealloc();
    void Organize();
    void Draw(int pass);
    float Width();
    float Height();
    Construct* AddChild(Construct* c);  // Labels only; anything else is refused (none)
    bool UpgradeVisual(Construct* visual);
    bool UpgradeBG(Construct* panel);
    void SetStatus(int value);
    void depressed();  // the sinking timer ended: down
    void risen();      // the rising timer ended: up
    void click(int32_t value, Abstraction* abs, Construct* receiver, EventReceptor* er);
    void clickup(int32_t value, Abstraction* abs, Construct* receiver, EventReceptor* er);
    void clickupnot(int32_t value, Abstraction* abs, Construct* receiver, EventReceptor* er);
    void hover();
    void nothover();
    Construct* getVisual() { return Visual; }
    Panel* getBG() { return BG; }
    id getCallbackObject() { return CallbackObject; }
    SEL getCallback() { return Callback; }
    void setCallbackObject(id object);
    void setCallback(SEL selector) { Callback = selector; }
    void encodeWithCoder(NSCoder* coder);  // the construct, the scalars, "BG", "Visual", "CallbackObject"
    id initWithCoder(NSCoder* coder);
};

// UpgradeVisual:, UpgradeBG:, Visual, BG: kaleon/messages/Parts.h; CallbackObject, Callback,
// setCallbackObject:, setCallback:, click:Abs:Receiver:ER:: kaleon/messages/Callbacks.h.

KALEON_MESSAGE(SetStatus_, void(int), "SetStatus:");
KALEON_MESSAGE(depressed_, void(), "depressed");
KALEON_MESSAGE(risen_, void(), "risen");
KALEON_MESSAGE(hover_, void(), "hover");
KALEON_MESSAGE(nothover_, void(), "nothover");
KALEON_MESSAGE(clickup_Abs_Receiver_ER_, void(int32_t, Abstraction*, Construct*, EventReceptor*),
               "clickup:Abs:Receiver:ER:");
KALEON_MESSAGE(clickupnot_Abs_Receiver_ER_, void(int32_t, Abstraction*, Construct*, EventReceptor*),
               "clickupnot:Abs:Receiver:ER:");
