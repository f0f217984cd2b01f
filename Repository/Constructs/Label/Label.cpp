/*
 * Draws a line of text scaled from the font's 12-unit em to the chosen size. Setting the text,
 * size or colour just stores values; Organize then measures the text and Draw renders it, both
 * reading the string through asciistring. Width and the pick rectangle come from the measured box,
 * so they are current after Organize, not right after a change of text.
 */
#include "Label.h"


#include <kaleon/Module.h>

#include <GL/gl.h>

namespace {
// The font draws 12 units per em.
constexpr float kFontUnits = 12.0f;

StringFont* startupFont() { return fontLoaded(kaleon::StartupFontPath().c_str()); }
}  // namespace

KALEON_MODULE_CLASS(Label) {
    cls.ivar("text", &Label::text)
        .ivar("size", &Label::size)
        .ivar("highlight", &Label::highlight)
        .ivar("bbox", &Label::bbox)
        .ivar("red", &Label::red)
        .ivar("green", &Label::green)
        .ivar("blue", &Label::blue)
        .ivar("font", &Label::font, kaleon::VariableRole::NotOwned)  // fonts live for the program
        .method<&Label::init>(init_)
        .method<&Label::dealloc>(dealloc_)
        .method<&Label::Draw>(Draw_)
        .method<&Label::Organize>(Organize_)
        .method<&Label::setasciistring>(setasciistring_)
        .method<&Label::asciistring>(asciistring_)
        .method<&Label::r_g_b>(r_g_b_)
        .method<&Label::Width>(Width_)
        .method<&Label::Height>(Height_);
}

id Label::init() {
    if (!sendSuper<Label>(this, init_)) return nullptr;
    text = static_cast<NSMutableString*>(send(kaleon::alloc<NSMutableString>(), init_));
    size = 12;
    red = green = blue = 1;
    font = startupFont();
    return this;
}

void Label::dealloc() {
    send(text, release_);
    sendSuper<Label>(this, dealloc_);
}

void Label::setasciistring(const char* string) {
    // Null text becomes the empty string. setString copies the characters, so the temporary can be
    // released at once.
    NSString* replacement =
        send(kaleon::alloc<NSString>(), initWithCString_encoding_, string ? string : "", NSASCIIStringEncoding);
    send(text, setString_, replacement);
    send(replacement, release_);
}

const char* Label::asciistring() {
    // An empty C string stands in for null, so the font calls get a real pointer.
    const char* s = send(text, cStringUsingEncoding_, NSASCIIStringEncoding);
    return s ? s : "";
}

void Label::r_g_b(float r, float g, float b) {
    red = r;
    green = g;
    blue = b;
}

void Label::Organize() {
    // Size 24 gives 24 / 12 = 2, so a font box 30 units wide becomes 60 in the label's units.
    float scale = size / kFontUnits;
    float box[6] = {0, 0, 0, 0, 0, 0};
    send(font, BBox_llx_lly_llz_urx_ury_urz_, asciistring(), &box[0], &box[1], &box[2], &box[3], &box[4], &box[5]);
    for (int i = 0; i < 6; ++i) bbox[i] = box[i] * scale;
    sendSuper<Label>(this, Organize_);  // the behaviors act
}

void Label::Draw(int pass) {
    if (pass == kaleon::PickPass) {  // the text's box is what a pick hits
        // No scaling here: bbox was already multiplied by the scale in Organize.
        glRectf(bbox[0], bbox[1], bbox[3], bbox[4]);
        return;
    }
    // Clamped so the blend stays between the colour and white; red 0.2 with h 0.5 gives 0.2 + 0.8
    // * 0.5 = 0.6.
    float h = highlight < 0 ? 0 : highlight > 1 ? 1 : highlight;
    glColor3f(red + (1 - red) * h, green + (1 - green) * h, blue + (1 - blue) * h);
    glPushMatrix();
    float scale = size / kFontUnits;
    glScalef(scale, scale, scale);
    send(font, Render_, asciistring());
    glPopMatrix();
}

KALEON_MODULE(Label) { module.add<Label>(); }
