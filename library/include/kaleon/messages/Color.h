// Colour messages: answered by panels (per corner), labels (the text colour) and colour pickers.
#pragma once

#include <kaleon/runtime/Runtime.h>

// Every colour of the receiver (a panel: all four corners); r:g:b: leaves alpha as it is.
KALEON_MESSAGE(r_g_b_a_, void(float, float, float, float), "r:g:b:a:");
KALEON_MESSAGE(r_g_b_, void(float, float, float), "r:g:b:");
// One corner of a panel, 0 lower left, 1 lower right, 2 upper right, 3 upper left.
KALEON_MESSAGE(setcolor_r_g_b_a_, void(int, float, float, float, float), "setcolor:r:g:b:a:");
KALEON_MESSAGE(setcolor_r_g_b_, void(int, float, float, float), "setcolor:r:g:b:");
KALEON_MESSAGE(setred_, void(float), "setred:");
// A colour picker shows the colour at this address: four floats r, g, b, a.
KALEON_MESSAGE(valcolorv_, void(float*), "valcolorv:");
