// [SECTION] Value controls
// [SECTION] The picker
// [SECTION] Archiving
#include "ColorPicker.h"

#include "../TextBox/TextBox.h"  // the callback messages

#include <kaleon/events/Abstraction.h>
#include <kaleon/platform/GLinterface.h>
#include <kaleon/scene/Geometry.h>
#include <kaleon/Module.h>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr float kGap = 3.0f;     // between the swatch, the sliders and the edges
constexpr float kSwatch = 24.0f; // the swatch's side until the owner sets it

bool isA(id o, const char* className) {
    Class c = objc_getClass(className);
    return o && c && send(o, isKindOfClass_, c);
}

EventReceptor* receptor(Construct* receiver, int32_t event, int32_t eval, int32_t priority, id target,
                        const char* callback) {
    return send(kaleon::classOf<EventReceptor>(),
                Object_EventType_EvalType_ResultType_CallbackObject_Callback_Priority_Flags_, receiver, event, eval,
                kaleon::NearestResult, target, sel_registerName(callback), priority, int8_t(0));
}

// A press receptor for button 1 with each abstraction class in use: the cursor on every device,
// the pass-through on every mouse.
void registerPresses(Construct* receiver, id target, const char* callback) {
    if (Class cursor = objc_getClass("KaleonCursor"); cursor && send(cursor, GetNeed_))
        send(cursor, EventReceptorOnAll_,
             receptor(receiver, kaleon::CursorButtonPressed(1), kaleon::PointerPickEvaluation, 0, target, callback));
    if (Class pass = objc_getClass("KaleonPassthrough"); pass && send(pass, GetNeed_))
        send(pass, EventReceptorOnAllOfDeviceType_Device_,
             receptor(receiver, kaleon::PassMouseButtonPressed(1), kaleon::PointerPickEvaluation, 0, target, callback),
             kaleon::MouseDevice);
}

int32_t intVariable(id o, const char* name) {
    void* at = nullptr;
    return o && object_getInstanceVariable(o, name, &at) && at ? *static_cast<int32_t*>(at) : 0;
}

// A callback read back from an archive: kept only when the object answers the one-argument selector.
bool answersCallback(id object, SEL selector) {
    if (!object || !selector) return false;
    const char* name = sel_getName(selector);
    if (std::count(name, name + std::strlen(name), ':') != 1) return false;
    Method m = class_getInstanceMethod(object_getClass(object), selector);
    return m && m->argumentCount <= 1;
}

}  // namespace

// [SECTION] Value controls -------------------------------------------------------------------

KALEON_MODULE_CLASS(ColorSlider) {
    cls.ivar("value", &ColorSlider::value)
        .ivar("length", &ColorSlider::length)
        .ivar("thickness", &ColorSlider::thickness)
        .ivar("red", &ColorSlider::red)
        .ivar("green", &ColorSlider::green)
        .ivar("blue", &ColorSlider::blue)
        .ivar("picker", &ColorSlider::picker)
        // A drag in progress belongs to the slider it began on: never archived nor copied.
        .ivar("dragging", &ColorSlider::dragging, kaleon::VariableRole::NotArchived)
        .ivar("followsSystemPointer", &ColorSlider::followsSystemPointer, kaleon::VariableRole::NotArchived)
        .ivar("drag", &ColorSlider::drag, kaleon::VariableRole::NotArchived)
        .method<&ColorSlider::init>(init_)
        .method<&ColorSlider::dealloc>(dealloc_)
        .method<&ColorSlider::Draw>(Draw_)
        .method<&ColorSlider::Organize>(Organize_)
        .method<&ColorSlider::Width>(Width_)
        .method<&ColorSlider::Height>(Height_)
        .method<&ColorSlider::Value>(Value_)
        .method<&ColorSlider::setValue>(setValue_)
        .method<&ColorSlider::encodeWithCoder>(encodeWithCoder_)
        .method<&ColorSlider::initWithCoder>(initWithCoder_)
        .handler<&ColorSlider::press>("press:Abs:Receiver:ER:")
        .handler<&ColorSlider::move>("move:Abs:Receiver:ER:")
        .handler<&ColorSlider::up>("up:Abs:Receiver:ER:");
}

id ColorSlider::init() {
    if (!sendSuper<ColorSlider>(this, init_)) return nullptr;
    length = 100.0f;
    thickness = 8.0f;
    red = green = blue = 1.0f;
    registerPress();
    return this;
}

void ColorSlider::registerPress() { registerPresses(this, this, "press:Abs:Receiver:ER:"); }

void ColorSlider::dealloc() {
    endDrag();
    sendSuper<ColorSlider>(this, dealloc_);
}

void ColorSlider::setValue(float v) { value = std::clamp(v, 0.0f, 1.0f); }

void ColorSlider::Draw(int pass) {
    if (pass == kaleon::PickPass) {  // the whole track, a little taller than drawn
        glRectf(0, -2, length, thickness + 2);
        return;
    }
    glBegin(GL_QUADS);  // from none of the channel to all of it
    glColor4f(0, 0, 0, 1);
    glVertex2f(0, 0);
    glColor4f(red, green, blue, 1);
    glVertex2f(length, 0);
    glVertex2f(length, thickness);
    glColor4f(0, 0, 0, 1);
    glVertex2f(0, thickness);
    glEnd();
    float x = value * length;
    glPolygonOffset(-1.0f, -1.0f);  // the bar in front of the track
    glColor4f(1, 1, 1, 1);
    glRectf(x - 1.0f, -2.0f, x + 1.0f, thickness + 2.0f);
    glPolygonOffset(0, 0);
}

void ColorSlider::Organize() {
    // The system pointer is sampled once a frame: a drag through the pass-through catches up here.
    send(this, retain_);  // a callback may release the slider
    if (dragging && followsSystemPointer) follow(float(OSCursor.h), float(OSCursor.v));
    sendSuper<ColorSlider>(this, Organize_);
    send(this, release_);
}

void ColorSlider::follow(float x, float y) {
    if (!kaleon::HasContext() || length <= 0) return;
    float z = 0;
    ScreenToConstruct(this, &x, &y, &z);
    float v = std::clamp(x / length, 0.0f, 1.0f);
    if (v == value) return;
    value = v;
    send(picker, SliderChanged_, this);
}

void ColorSlider::press(int32_t, Abstraction* abs, Construct*, EventReceptor*) {
    if (dragging) return;
    bool cursor = isA(abs, "KaleonCursor");
    if (!cursor && !isA(abs, "KaleonPassthrough")) return;
    dragging = true;
    followsSystemPointer = !cursor;
    // Motion and the release, from the abstraction that pressed only.
    drag[0] = receptor(this, cursor ? kaleon::CursorMoved : kaleon::PassMouseX, kaleon::NoEvaluationType, 0, this,
                       "move:Abs:Receiver:ER:");
    drag[1] = receptor(this, cursor ? kaleon::CursorButtonReleased(1) : kaleon::PassMouseButtonReleased(1),
                       kaleon::NoEvaluationType, 0, this, "up:Abs:Receiver:ER:");
    send(abs, AddEventReceptor_, drag[0]);
    send(abs, AddEventReceptor_, drag[1]);
    move(0, abs);
}

void ColorSlider::move(int32_t, Abstraction* abs) {
    if (!dragging) return;
    if (isA(abs, "KaleonCursor")) follow(float(intVariable(abs, "x")), float(intVariable(abs, "y")));
    else follow(float(OSCursor.h), float(OSCursor.v));
}

void ColorSlider::up(int32_t, Abstraction*) { endDrag(); }

void ColorSlider::endDrag() {
    dragging = false;
    for (EventReceptor*& r : drag) {
        send(r, release_);
        r = nullptr;
    }
}

// The plain values only: the picker and a drag in progress belong to this run.
void ColorSlider::encodeWithCoder(NSCoder* coder) {
    sendSuper<ColorSlider>(this, encodeWithCoder_, coder);
    for (auto [key, v] : {std::pair{"value", value}, std::pair{"length", length}, std::pair{"thickness", thickness},
                          std::pair{"red", red}, std::pair{"green", green}, std::pair{"blue", blue}})
        send(coder, encodeFloat_forKey_, v, kaleon::str(key));
}

id ColorSlider::initWithCoder(NSCoder* coder) {
    if (!sendSuper<ColorSlider>(this, initWithCoder_, coder)) return nullptr;
    for (auto [key, v] : {std::pair{"value", &value}, std::pair{"length", &length}, std::pair{"thickness", &thickness},
                          std::pair{"red", &red}, std::pair{"green", &green}, std::pair{"blue", &blue}})
        *v = send(coder, decodeFloatForKey_, kaleon::str(key));
    value = std::clamp(value, 0.0f, 1.0f);
    picker = nullptr;
    dragging = followsSystemPointer = false;
    drag[0] = drag[1] = nullptr;
    registerPress();
    return this;
}

// [SECTION] The picker -----------------------------------------------------------------------

KALEON_MODULE_CLASS(ColorPicker) {
    cls.ivar("Red", &ColorPicker::Red)
        .ivar("Green", &ColorPicker::Green)
        .ivar("Blue", &ColorPicker::Blue)
        .ivar("Alpha", &ColorPicker::Alpha)
        .ivar("swatchWidth", &ColorPicker::swatchWidth)
        .ivar("swatchHeight", &ColorPicker::swatchHeight)
        .ivar("CallbackObject", &ColorPicker::CallbackObject)
        .ivar("Callback", &ColorPicker::Callback)
        .ivar("Swatch", &ColorPicker::Swatch)
        .ivar("BG", &ColorPicker::BG)
        .ivar("color", &ColorPicker::color)
        .ivar("bound", &ColorPicker::bound)
        .ivar("shrunk", &ColorPicker::shrunk)
        .ivar("ownsCallbackObject", &ColorPicker::ownsCallbackObject)
        .method<&ColorPicker::init>(init_)
        .method<&ColorPicker::dealloc>(dealloc_)
        .method<&ColorPicker::Organize>(Organize_)
        .method<&ColorPicker::Draw>(Draw_)
        .method<&ColorPicker::Width>(Width_)
        .method<&ColorPicker::Height>(Height_)
        .method<&ColorPicker::valcolorv>(valcolorv_)
        .method<&ColorPicker::makeshrunk>(makeshrunk_)
        .method<&ColorPicker::shrink>(shrink_)
        .method<&ColorPicker::expand>(expand_)
        .method<&ColorPicker::isShrunk>(isShrunk_)
        .method<&ColorPicker::SliderChanged>(SliderChanged_)
        .method<&ColorPicker::getCallbackObject>(CallbackObject_)
        .method<&ColorPicker::getCallback>(Callback_)
        .method<&ColorPicker::setCallbackObject>(setCallbackObject_)
        .method<&ColorPicker::setCallback>(setCallback_)
        .method<&ColorPicker::encodeWithCoder>(encodeWithCoder_)
        .method<&ColorPicker::initWithCoder>(initWithCoder_)
        .handler<&ColorPicker::swatchClick>("swatchClick:Abs:Receiver:ER:");
}

namespace {
template <class Part>
void dropPart(ColorPicker* picker, Part*& part) {
    if (!part) return;
    send(picker, Decapsulate_, static_cast<Construct*>(part));
    send(part, release_);
    part = nullptr;
}

Panel* newPanel() { return static_cast<Panel*>(send(objc_getClass("Panel"), new_)); }
}  // namespace

void ColorPicker::install(ColorSlider*& field, ColorSlider* slider, float r, float g, float b) {
    dropPart(this, field);
    if (!slider) slider = kaleon::make<ColorSlider>();
    field = static_cast<ColorSlider*>(send(this, Encapsulate_, static_cast<Construct*>(slider)));
    if (!field) {
        send(slider, release_);
        return;
    }
    field->red = r, field->green = g, field->blue = b;
    field->picker = this;
}

id ColorPicker::init() {
    if (!sendSuper<ColorPicker>(this, init_)) return nullptr;
    swatchWidth = swatchHeight = kSwatch;
    color[0] = color[1] = color[2] = color[3] = 1.0f;
    install(Red, nullptr, 1, 0, 0);
    install(Green, nullptr, 0, 1, 0);
    install(Blue, nullptr, 0, 0, 1);
    install(Alpha, nullptr, 1, 1, 1);
    BG = static_cast<Panel*>(send(this, Encapsulate_, static_cast<Construct*>(newPanel())));
    send(BG, r_g_b_a_, 0.2f, 0.2f, 0.2f, 0.9f);
    Swatch = static_cast<Panel*>(send(this, Encapsulate_, static_cast<Construct*>(newPanel())));
    registerSwatch();
    show(color);
    return this;
}

void ColorPicker::registerSwatch() { registerPresses(Swatch, this, "swatchClick:Abs:Receiver:ER:"); }

void ColorPicker::dealloc() {
    for (ColorSlider** s : {&Red, &Green, &Blue, &Alpha}) dropPart(this, *s);
    dropPart(this, Swatch);
    dropPart(this, BG);
    if (ownsCallbackObject) send(CallbackObject, release_);
    CallbackObject = nullptr;
    sendSuper<ColorPicker>(this, dealloc_);
}

void ColorPicker::setCallbackObject(id o) {
    if (ownsCallbackObject) send(CallbackObject, release_);
    ownsCallbackObject = false;
    CallbackObject = o;
}

// Shows a colour: the sliders and the swatch, nothing written, nothing called.
void ColorPicker::show(const float* rgba) {
    for (int i = 0; i < 4; ++i) color[i] = std::clamp(rgba[i], 0.0f, 1.0f);
    ColorSlider* sliders[] = {Red, Green, Blue, Alpha};
    for (int i = 0; i < 4; ++i) send(sliders[i], setValue_, color[i]);
    send(Swatch, r_g_b_a_, color[0], color[1], color[2], color[3]);
}

void ColorPicker::valcolorv(float* rgba) {
    bound = rgba;
    if (rgba) show(rgba);
}

void ColorPicker::SliderChanged(ColorSlider*) {
    float rgba[4] = {send(Red, Value_), send(Green, Value_), send(Blue, Value_), send(Alpha, Value_)};
    show(rgba);
    if (bound) std::memcpy(bound, color, sizeof color);
    if (CallbackObject && Callback) send(CallbackObject, performSelector_withObject_, Callback, static_cast<id>(this));
}

void ColorPicker::makeshrunk() { shrunk = true; }
void ColorPicker::shrink() { shrunk = true; }
void ColorPicker::expand() { shrunk = false; }

void ColorPicker::swatchClick(int32_t, Abstraction*, Construct*, EventReceptor*) { shrunk = !shrunk; }

// The swatch at the left, the four sliders to its right from the top down (red first), all on a
// background panel; the compact form is the swatch alone.
void ColorPicker::Organize() {
    send(Swatch, w_h_, swatchWidth, swatchHeight);
    ColorSlider* sliders[] = {Red, Green, Blue, Alpha};
    for (ColorSlider* s : sliders) send(s, Organize_);  // parts are not reached by the organize walk
    float rows = 0;
    for (ColorSlider* s : sliders) rows += (s ? s->thickness : 0) + kGap;
    float height = std::max(swatchHeight, rows - kGap) + 2 * kGap;
    if (shrunk) {
        send(Swatch, posx_posy_posz_, 0.0f, 0.0f, 0.0f);
    } else {
        send(Swatch, posx_posy_posz_, kGap, height - kGap - swatchHeight, 0.5f);
        float y = height - kGap, widest = 0;
        for (ColorSlider* s : sliders) {
            if (!s) continue;
            y -= s->thickness;
            send(s, posx_posy_posz_, 2 * kGap + swatchWidth, y, 0.5f);
            y -= kGap;
            widest = std::max(widest, s->length);
        }
        send(BG, w_h_, 3 * kGap + swatchWidth + widest, height);
    }
    sendSuper<ColorPicker>(this, Organize_);
}

namespace {
// A checkerboard under the swatch: a colour with little alpha shows as such. Its cells are 4
// units wide, wider on a swatch so large it would take more than kMostCells a side (the size
// may come from a file or an inspector); a swatch of no size, or of a size that is not a number,
// has none.
void checkerboard(float w, float h) {
    if (!(w > 0 && h > 0 && std::isfinite(w) && std::isfinite(h))) return;
    constexpr float kMostCells = 64;
    const float cell = std::max({4.0f, w / kMostCells, h / kMostCells});
    const int columns = int(std::ceil(w / cell)), rows = int(std::ceil(h / cell));
    glBegin(GL_QUADS);
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column) {
            float grey = (row + column) % 2 ? 0.8f : 0.5f;
            glColor4f(grey, grey, grey, 1);
            float x = column * cell, y = row * cell;
            float x1 = std::min(x + cell, w), y1 = std::min(y + cell, h);
            glVertex2f(x, y), glVertex2f(x1, y), glVertex2f(x1, y1), glVertex2f(x, y1);
        }
    glEnd();
}
}  // namespace

void ColorPicker::Draw(int pass) {
    if (!shrunk) send(BG, EncapsulatedDraw_, pass);
    if (pass == kaleon::RenderPass && Swatch) {
        glPushMatrix();
        glTranslatef(Swatch->posx, Swatch->posy, Swatch->posz - 0.25f);
        checkerboard(swatchWidth, swatchHeight);
        glPopMatrix();
    }
    send(Swatch, EncapsulatedFullDraw_, pass);
    if (shrunk) return;
    for (ColorSlider* s : {Red, Green, Blue, Alpha}) send(s, EncapsulatedFullDraw_, pass);
}

float ColorPicker::Width() {
    return (shrunk ? swatchWidth : send(BG, Width_)) * scalex;
}
float ColorPicker::Height() {
    return (shrunk ? swatchHeight : send(BG, Height_)) * scaley;
}

// [SECTION] Archiving ------------------------------------------------------------------------

// After the construct: the sizes, the colour shown, the form, the callback (a copy shares its
// target, a file holds the object itself) and the parts. The bound floats are not archived.
void ColorPicker::encodeWithCoder(NSCoder* coder) {
    sendSuper<ColorPicker>(this, encodeWithCoder_, coder);
    send(coder, encodeFloat_forKey_, swatchWidth, kaleon::str("swatchWidth"));
    send(coder, encodeFloat_forKey_, swatchHeight, kaleon::str("swatchHeight"));
    send(coder, encodeBytes_length_forKey_, reinterpret_cast<const uint8_t*>(color), NSUInteger(sizeof color),
         kaleon::str("color"));
    send(coder, encodeBool_forKey_, shrunk, kaleon::str("shrunk"));
    const char* name = Callback ? sel_getName(Callback) : "";
    send(coder, encodeBytes_length_forKey_, reinterpret_cast<const uint8_t*>(name), NSUInteger(std::strlen(name) + 1),
         kaleon::str("Callback"));
    if (CurrentArchiveType == 0)
        send(coder, encodeInt64_forKey_, int64_t(reinterpret_cast<intptr_t>(CallbackObject)),
             kaleon::str("CallbackObjectInMemory"));
    else send(coder, encodeObject_forKey_, CallbackObject, kaleon::str("CallbackObject"));
    const std::pair<Construct*, const char*> parts[] = {{Red, "Red"}, {Green, "Green"}, {Blue, "Blue"},
                                                        {Alpha, "Alpha"}, {Swatch, "Swatch"}, {BG, "BG"}};
    for (auto [part, key] : parts) send(coder, encodeObject_forKey_, part, kaleon::str(key));
}

id ColorPicker::initWithCoder(NSCoder* coder) {
    swatchWidth = send(coder, decodeFloatForKey_, kaleon::str("swatchWidth"));
    swatchHeight = send(coder, decodeFloatForKey_, kaleon::str("swatchHeight"));
    NSUInteger length = 0;
    const uint8_t* bytes = send(coder, decodeBytesForKey_returnedLength_, kaleon::str("color"), &length);
    float rgba[4] = {1, 1, 1, 1};
    if (bytes && length == sizeof rgba) std::memcpy(rgba, bytes, sizeof rgba);
    shrunk = send(coder, decodeBoolForKey_, kaleon::str("shrunk"));
    bound = nullptr;
    Red = Green = Blue = Alpha = nullptr;
    Swatch = BG = nullptr;
    CallbackObject = nullptr;
    Callback = nullptr;
    ownsCallbackObject = false;

    // The parts name this picker as their owner; they are installed afresh. A part of the wrong
    // kind is dropped and a new one made.
    std::vector<const Construct*> taken;  // a part archived under two keys is installed once
    auto decoded = [&](const char* key, const char* className) -> Construct* {
        Construct* part = kaleon::freeDecodedPart(this, coder, key, className, taken);
        taken.push_back(part);
        return part;
    };
    const float channels[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
    const char* keys[] = {"Red", "Green", "Blue", "Alpha"};
    ColorSlider** fields[] = {&Red, &Green, &Blue, &Alpha};
    for (int i = 0; i < 4; ++i)
        install(*fields[i], static_cast<ColorSlider*>(decoded(keys[i], "ColorSlider")), channels[i][0], channels[i][1],
                channels[i][2]);
    for (auto [field, key] : {std::pair{&Swatch, "Swatch"}, std::pair{&BG, "BG"}}) {
        Construct* part = decoded(key, "Panel");
        if (!part) part = newPanel();
        *field = static_cast<Panel*>(send(this, Encapsulate_, part));
        if (!*field) send(part, release_);
    }

    bytes = send(coder, decodeBytesForKey_returnedLength_, kaleon::str("Callback"), &length);
    std::string name = bytes ? std::string(reinterpret_cast<const char*>(bytes),
                                           strnlen(reinterpret_cast<const char*>(bytes), length))
                             : "";
    SEL selector = name.empty() ? nullptr : sel_registerName(name.c_str());
    id object = nullptr;
    bool owned = false;
    if (send(coder, containsValueForKey_, kaleon::str("CallbackObjectInMemory"))) {
        if (CurrentArchiveType == 0)  // a copy being made: the original's target is alive
            object = reinterpret_cast<id>(
                intptr_t(send(coder, decodeInt64ForKey_, kaleon::str("CallbackObjectInMemory"))));
    } else {
        object = send(coder, decodeObjectForKey_, kaleon::str("CallbackObject"));
        owned = true;
    }
    if (!object && CurrentArchiveType == 0) {
        Callback = selector;
    } else if ((object || selector) && !answersCallback(object, selector)) {
        std::printf("ColorPicker: the archived callback %s of %s is not one it answers with one argument; none kept\n",
                    selector ? sel_getName(selector) : "(none)",
                    object ? class_getName(object_getClass(object)) : "none");
    } else if (object) {
        CallbackObject = object;  // retained below once the picker's own links are read
        Callback = selector;
    }
    if (!sendSuper<ColorPicker>(this, initWithCoder_, coder)) return nullptr;
    // The unarchiver lets go of what nobody keeps: an object outside the picker's tree is
    // retained. The picker and its ancestors are owned already (a retain would keep the tree
    // forever).
    if (CallbackObject && owned &&
        !(send(CallbackObject, isKindOfClass_, kaleon::classOf<Construct>()) &&
          kaleon::decodedAncestor(static_cast<Construct*>(CallbackObject), this))) {
        send(CallbackObject, retain_);
        ownsCallbackObject = true;
    }
    show(rgba);
    registerSwatch();
    return this;
}

KALEON_MODULE(ColorPicker, "Panel/Panel.dylib", "TextBox/TextBox.dylib", "KaleonPassthrough/KaleonPassthrough.dylib",
              "KaleonCursor/KaleonCursor.dylib") {
    module.add<ColorSlider>();
    module.add<ColorPicker>();
}
