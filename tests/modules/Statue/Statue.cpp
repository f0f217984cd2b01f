// A construct class deriving from the class of its dependency Plinth.
#include "Plinth/Plinth.h"
#include <kaleon/Module.h>

struct Statue : Plinth {
    KALEON_OBJECT(Statue, Plinth);
    int marble;
};

KALEON_MODULE_CLASS(Statue) { cls.ivar("marble", &Statue::marble); }

KALEON_MODULE(Statue, "Plinth/Plinth.dylib") { module.add<Statue>(); }
