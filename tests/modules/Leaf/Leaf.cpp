// A module without dependencies; LEAF_ANSWER tells its builds apart.
#include "Leaf/Leaf.h"
#include <kaleon/Module.h>

#ifndef LEAF_ANSWER
#define LEAF_ANSWER 1
#endif

int Leaf::answer() { return LEAF_ANSWER; }

KALEON_MODULE_CLASS(Leaf) { cls.ivar("value", &Leaf::value).method<&Leaf::answer>(answer_); }

KALEON_MODULE(Leaf) { module.add<Leaf>(); }
