// A module defining a construct class; Statue derives from it.
#include "Plinth/Plinth.h"
#include <kaleon/Module.h>

KALEON_MODULE_CLASS(Plinth) { cls.ivar("height", &Plinth::height); }

KALEON_MODULE(Plinth) { module.add<Plinth>(); }
