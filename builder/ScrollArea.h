// A scroll area: a window onto one construct (its content, the area's only child) that may grow
// taller than the room a panel has. The area is as wide as the content and at most maxHeight
// high; what lies outside is cut off (drawn and picked alike), and the wheel over the panel the
// area stands on scrolls it. The builder's construct tree, class tree and repository panels each
// stand in one.
//
// Layout, in the area's own units: the area spans (0, 0) to (Width, Height); the content's top
// shows at the area's top when offset is 0, and offset more is scrolled out above.
#pragma once

#include <kaleon/Kaleon.h>

struct Abstraction;

struct ScrollArea : Construct {
    KALEON_OBJECT(ScrollArea, Construct);

    float maxHeight;        // the tallest the area shows
    float offset;           // how far the content is scrolled up, from 0 to its height past the area's
    float shownHeight;      // the area's height as of the last Organize
    Construct* revealing;   // a construct of the content to bring into view at the next Organize (not owned)
    int leftOut;            // tree nodes wholly outside the shown band, left out of the last walk

    id init();
    void dealloc();
    // Puts the content in line with offset (kept in range), first scrolling to revealing if set.
    void Organize();
    void DrawAll(int pass);
    float Width();
    float Height() { return shownHeight * scaley; }
    // Scrolls by dy (positive: the content moves up, showing what is further down).
    void ScrollBy(float dy);
    // The wheel's callback: one notch scrolls one step.
    void wheel(int32_t value, Abstraction* abs, Construct* receiver, EventReceptor* er);
    // Whether the centre of c (a construct under the content) lies in the shown part.
    bool Shows(Construct* c);
};

KALEON_MESSAGE(ScrollBy_, void(float), "ScrollBy:");

namespace builder {

// Puts content into a new scroll area of at most maxHeight, which becomes a child of panel in its
// place, with the wheel over panel scrolling it. Answers the area (the panel's), or none when
// content is none.
ScrollArea* MakeScrollArea(Construct* panel, Construct* content, float maxHeight);
// The scroll area c stands in, if any.
ScrollArea* ScrollAreaOf(Construct* c);
// Scrolls the area c stands in so that c comes into view at its next Organize. Nothing for none,
// or for a construct in no area.
void Reveal(Construct* c);
// Whether c is scrolled out of view of the area it stands in (false outside any area).
bool ScrolledOut(Construct* c);
// A construct that goes is revealed no more (called for every construct that goes away).
void ForgetReveal(Construct* c);
// Whether the tree node lay wholly outside the band of its area at the area's last walk, and was
// left out of it: its widgets need no layout until it shows again.
bool LeftOutOfLastWalk(const Construct* node);
// A node that goes is left out no more (called as it goes).
void ForgetLeftOut(const Construct* node);

}  // namespace builder
