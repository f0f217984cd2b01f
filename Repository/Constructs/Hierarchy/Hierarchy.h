// Hierarchy: stacks its children in a column or a row, under or beside an optional header
// construct (its visual), and keeps them in place every frame through one pair of clamps per child.
// An interactive hierarchy (intype 1) lets the user reorder it by dragging: while a construct held
// by an abstraction (its primary selection) hovers over it, a Placeholder opens a gap where the
// construct would land, and releasing button 1 drops the construct into that gap.
//
// Placeholder: an invisible child that holds room, growing to a construct's size or shrinking to
// nothing over a quarter of a second; a closing placeholder releases itself when it is done. A
// placeholder whose construct is destroyed forgets it and closes.
#pragma once

#include <kaleon/events/Abstraction.h>
#include <kaleon/scene/Construct.h>
#include <kaleon/archive/StructureArchive.h>
#include <kaleon/animation/Timing.h>
#include <kaleon/animation/ValueInteraction.h>
#include <kaleon/messages/Drawing.h>
#include <kaleon/messages/Parts.h>

struct Placeholder;

struct Hierarchy : Construct {
    KALEON_OBJECT(Hierarchy, Construct);

    int type;           // 0 column aligned by alignment, 1 row, 2 indented column; others lay out nothing
    int alignment;      // type 0: 0 left, 1 centred, 2 right (others as 0)
    int vistype;        // 1: children with visible 0 take room too
    int intype;         // 1: interactive (drag in and out, placeholders)
    float spacing;      // gap after the visual and after each child, 1
    float indentation;  // type 2: every child's x, 5
    float MaxSize;      // type 0: when not 0, the largest height reached by scaling
    Construct* Visual;  // the header, owned (encapsulated)
    ValueInteractor* VerticalClamps;    // one Clamp per child on its posy, in child order (owned)
    ValueInteractor* HorizontalClamps;  // the same on posx

    id init();
    void dealloc();
    void Organize();
    void Draw(int pass);
    float Height();
    float Width();
    float UnscaledHeight();
    float UnscaledWidth();
    float WidestChild();
    float HighestChild();
    float WidestVisibleChild();
    float HighestVisibleChild();
    Construct* getVisual() { return Visual; }
    bool UpgradeVisual(Construct* visual);
    Construct* AddChild(Construct* c);
    void RemovedChild_Index(Construct* c, int index);
    Placeholder* PlaceholderForConstruct(Construct* c);
    void childSwap(int32_t value, Abstraction* abs, Construct* receiver);
    void childHover(int32_t value, Abstraction* abs, Construct* receiver);
    void encodeWithCoder(NSCoder* coder);  // the construct, the scalars, then "Visual"
    id initWithCoder(NSCoder* coder);

    // Whether c takes room in the layout.
    bool counts(const Construct* c) const { return c->visible != 0.0f || vistype == 1; }
};

struct Placeholder : Construct {
    KALEON_OBJECT(Placeholder, Construct);

    Construct* realConstruct;  // the construct whose room it keeps; not owned (none once it goes)
    float w, h, d;             // current extent
    Timer* wTimer;             // the running timers on w, h, d; none once they end (not owned)
    Timer* hTimer;
    Timer* dTimer;
    float space;  // the spacing it was given
    int status;   // 0 new, 1 opening for a construct, 2 closing to die

    void Draw(int) {}
    float Width() { return w; }
    float Height() { return h; }
    float Depth() { return d; }
    void SetReal_Spacing_Axis(Construct* c, float spacing, char axis);
    void SetRealFull_Spacing(Construct* c, float spacing);
    void reduceToKill();
    void reduced();                   // the closing timer ended: the placeholder releases itself
    void timerEnded(Timer* finished);  // an opening timer ended: its handle is cleared
    void encodeWithCoder(NSCoder* coder);  // the construct and the scalars: no timers, no construct
    id initWithCoder(NSCoder* coder);      // a decoded placeholder closes
};

// UpgradeVisual:, Visual: kaleon/messages/Parts.h; UnscaledHeight, UnscaledWidth:
// kaleon/messages/Drawing.h.
KALEON_MESSAGE(WidestChild_, float(), "WidestChild");
KALEON_MESSAGE(HighestChild_, float(), "HighestChild");
KALEON_MESSAGE(WidestVisibleChild_, float(), "WidestVisibleChild");
KALEON_MESSAGE(HighestVisibleChild_, float(), "HighestVisibleChild");
KALEON_MESSAGE(PlaceholderForConstruct_, Placeholder*(Construct*), "PlaceholderForConstruct:");
KALEON_MESSAGE(SetReal_Spacing_Axis_, void(Construct*, float, char), "SetReal:Spacing:Axis:");
KALEON_MESSAGE(SetRealFull_Spacing_, void(Construct*, float), "SetRealFull:Spacing:");
KALEON_MESSAGE(reduceToKill_, void(), "reduceToKill");
KALEON_MESSAGE(reduced_, void(), "reduced");
