// ColorPicker: an editor of one colour (four floats r, g, b, a). Four value controls (red, green,
// blue, alpha) that the user drags with button 1 of the pointer, and a swatch that shows the
// colour over a checkerboard, so that its alpha shows too. The compact form shows the swatch
// alone; a click on the swatch opens the full form, another one closes it.
//
// valcolorv: binds the four floats the picker edits: every change the user makes is written
// there and sent to the callback (a one-argument selector, passed the picker); showing a colour
// writes nothing and calls nothing.
//
// ColorSlider: a value control from 0 to 1, a track in its channel's colour with a bar at the
// value; pressing it sets the value under the pointer, dragging follows the pointer.
#pragma once

#include "../Panel/Panel.h"

#include <kaleon/events/Events.h>
#include <kaleon/archive/StructureArchive.h>
#include <kaleon/messages/Callbacks.h>
#include <kaleon/messages/Color.h>
#include <kaleon/messages/Drawing.h>
#include <kaleon/messages/Layout.h>

struct Abstraction;
struct ColorPicker;

struct ColorSlider : Construct {
    KALEON_OBJECT(ColorSlider, Construct);

    float value;                 // 0 to 1
    float length, thickness;     // the track, in the slider's units: 100 by 8
    float red, green, blue;      // the colour of the full value
    ColorPicker* picker;         // told of every change the user makes; not owned
    bool dragging;               // button 1 went down on the slider and is not up yet
    bool followsSystemPointer;   // the drag came through the pass-through: the pointer is OSCursor
    EventReceptor* drag[2];      // move and release receptors of a drag; owned

    id init();
    void dealloc();
    void Draw(int pass);
    void Organize();
    float Width() { return length * scalex; }
    float Height() { return thickness * scaley; }
    float Value() { return value; }
    void setValue(float v);  // shows a value: no callback
    void encodeWithCoder(NSCoder* coder);
    id initWithCoder(NSCoder* coder);

    void press(int32_t value, Abstraction* abs, Construct* receiver, EventReceptor* er);
    void move(int32_t value, Abstraction* abs);
    void up(int32_t value, Abstraction* abs);
    void registerPress();
    void endDrag();
    void follow(float windowX, float windowY);  // the value under a window-centred point
};

struct ColorPicker : Construct {
    KALEON_OBJECT(ColorPicker, Construct);

    ColorSlider* Red;    // the four value controls; owned (encapsulated)
    ColorSlider* Green;
    ColorSlider* Blue;
    ColorSlider* Alpha;
    float swatchWidth;   // the swatch, 24 by 24 until set
    float swatchHeight;
    id CallbackObject;   // called with the picker after each change the user makes; not owned
    SEL Callback;        // one argument
    Panel* Swatch;       // owned (encapsulated)
    Panel* BG;           // behind the full form; owned (encapsulated)
    float color[4];      // the colour shown
    float* bound;        // the four floats the picker edits (valcolorv:); not owned, not archived
    bool shrunk;         // the compact form
    bool ownsCallbackObject;  // the callback object came out of an archive: the picker holds it

    id init();
    void dealloc();
    void Organize();
    void Draw(int pass);
    float Width();
    float Height();
    void valcolorv(float* rgba);
    void makeshrunk();
    void shrink();
    void expand();
    void swatchClick(int32_t value, Abstraction* abs, Construct* receiver, EventReceptor* er);
    void SliderChanged(ColorSlider* slider);
    void encodeWithCoder(NSCoder* coder);
    id initWithCoder(NSCoder* coder);

    id getCallbackObject() { return CallbackObject; }
    SEL getCallback() { return Callback; }
    void setCallbackObject(id o);
    void setCallback(SEL s) { Callback = s; }
    bool isShrunk() { return shrunk; }

    void install(ColorSlider*& field, ColorSlider* slider, float r, float g, float b);
    void registerSwatch();
    void show(const float* rgba);
};

KALEON_MESSAGE(setValue_, void(float), "setValue:");
KALEON_MESSAGE(SliderChanged_, void(ColorSlider*), "SliderChanged:");
KALEON_MESSAGE(isShrunk_, bool(), "isShrunk");
// makeshrunk, shrink: kaleon/messages/Drawing.h; expand: kaleon/messages/Layout.h; valcolorv:,
// kaleon/messages/Color.h; Value: kaleon/messages/Callbacks.h.
