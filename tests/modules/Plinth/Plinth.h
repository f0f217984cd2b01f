#pragma once
#include <kaleon/Kaleon.h>

// A construct class of a module, for the archive's module list.
struct Plinth : Construct {
    KALEON_OBJECT(Plinth, Construct);
    float height;
};
