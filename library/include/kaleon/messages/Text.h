// Text of a widget as a zero-terminated ASCII string (labels, and what shows a label's text).
// The font's own messages (Render:, BBox...) are in kaleon/text/StringFonts.h.
#pragma once

#include <kaleon/runtime/Runtime.h>

// Replaces the text.
KALEON_MESSAGE(setasciistring_, void(const char*), "setasciistring:");
// The text; an empty string when there is none.
KALEON_MESSAGE(asciistring_, const char*(), "asciistring");

struct Construct;
// Class message of TextBox: the text box that has the keyboard while the user edits it; none when
// no box is being edited. Keyboard shortcuts of other constructs leave the keys alone meanwhile.
KALEON_MESSAGE(EditingBox_, Construct*(), "EditingBox");
