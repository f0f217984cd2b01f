// A module with two dependencies, one of which also depends on the other.
#include <kaleon/Kaleon.h>
#include <kaleon/Module.h>

struct Top : NSObject {
    KALEON_OBJECT(Top, NSObject);
};
struct TopPart : Top {
    KALEON_OBJECT(TopPart, Top);
};

KALEON_MODULE_CLASS(Top) {}
KALEON_MODULE_CLASS(TopPart) {}

KALEON_MODULE(Top, "Mid/Mid.dylib", "Leaf/Leaf.dylib") {
    module.add<Top>();
    module.add<TopPart>();
}
