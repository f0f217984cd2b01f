// Selecting in the scene: a click on a built construct in the 3D view selects it (its node too,
// opened to and scrolled into view), through the library's picking; a click on one of the
// builder's own panels is the panel's. The selected construct is marked in the scene by a yellow
// frame around its extent, drawn over everything and never archived.
#pragma once

#include <kaleon/Kaleon.h>

struct Abstraction;

// The mark: a root of the world of its own, drawn last, following the selected construct.
struct SelectionMark : Construct {
    KALEON_OBJECT(SelectionMark, Construct);

    id init();
    void Draw(int pass);
    // Button 1 pressed anywhere (every press of every mouse): picks the scene under the pointer.
    void pressed(int32_t value, Abstraction* abs, Construct* receiver, EventReceptor* er);
};

// The built construct drawn nearest under the screen point (x, y) (from the window's centre, y
// up), the owner for a part; none when the nearest thing there is one of the builder's panels, or
// nothing.
Construct* BuiltConstructAt(float x, float y);
// Builds the mark and its click receptor; once, after the panels.
void initSceneSelection();
extern SelectionMark* TheSelectionMark;  // none before initSceneSelection
