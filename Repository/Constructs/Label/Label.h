// Label: one line of text drawn with the start-up font, size units high, from the label's origin
// along +x. Organize keeps its bounding box up to date.
#pragma once

#include <kaleon/scene/Construct.h>
#include <kaleon/text/StringFonts.h>
#include <kaleon/foundation/NSString.h>
#include <kaleon/messages/Color.h>
#include <kaleon/messages/Text.h>

struct Label : Construct {
    KALEON_OBJECT(Label, Construct);

    NSMutableString* text;  // owned
    unsigned char size;     // text height in the label's units
    float highlight;        // 0 to 1: the colour's blend towards white
    float bbox[6];          // lower x, y, z, upper x, y, z of the text, in the label's units
    float red, green, blue;
    StringFont* font;       // not owned: fonts live for the program

    id init();
    void dealloc();
    void Draw(int pass);
    void Organize();
    void setasciistring(const char* string);
    const char* asciistring();
    void r_g_b(float r, float g, float b);
    float Width() { return bbox[3] - bbox[0]; }
    float Height() { return static_cast<float>(size); }
};

