// A module built against a copy of the library's headers whose Construct has one variable more
// (see CMakeLists.txt): the loader refuses it. It depends on Leaf, which must not load either.
#include <kaleon/Kaleon.h>
#include <kaleon/Module.h>

struct Skewed : Construct {
    KALEON_OBJECT(Skewed, Construct);
    float weight;
};

KALEON_MODULE_CLASS(Skewed) { cls.ivar("weight", &Skewed::weight); }

KALEON_MODULE(Skewed, "Leaf/Leaf.dylib") { module.add<Skewed>(); }
