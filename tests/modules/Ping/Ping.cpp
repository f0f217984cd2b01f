// One of two modules that load each other.
#include <kaleon/Kaleon.h>

KALEON_MODULE(Ping, "Pong/Pong.dylib") {}
