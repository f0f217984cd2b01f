// Text of a widget as a zero-terminated ASCII string (labels, and what shows a label's text).
// The font's own messages (Render:, BBox...) are in kaleon/StringFonts.h.
#pragma once

#include <kaleon/runtime/Runtime.h>

// Replaces the text.
KALEON_MESSAGE(setasciistring_, void(const char*), "setasciistring:");
// The text; an empty string when there is none.
KALEON_MESSAGE(asciistring_, const char*(), "asciistring");
