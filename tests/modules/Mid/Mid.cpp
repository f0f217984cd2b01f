// A module whose class derives from the class of its dependency.
#include "Leaf/Leaf.h"
#include <kaleon/Module.h>

struct Mid : Leaf {
    KALEON_OBJECT(Mid, Leaf);
    int answer() { return sendSuper<Mid>(this, answer_) + 10; }
};

KALEON_MODULE_CLASS(Mid) { cls.method<&Mid::answer>(answer_); }

KALEON_MODULE(Mid, "Leaf/Leaf.dylib") { module.add<Mid>(); }
