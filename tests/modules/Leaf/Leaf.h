/*
 * Declares a one-field class and the answer_ message that Mid overrides.
 */
#pragma once
#include <kaleon/Kaleon.h>

struct Leaf : NSObject {
    KALEON_OBJECT(Leaf, NSObject);
    int value;
    int answer();
};
KALEON_MESSAGE(answer_, int(), "answer");
