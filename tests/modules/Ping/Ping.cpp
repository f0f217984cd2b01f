// One of two modules that load each other.
#include <kaleon/Kaleon.h>
#include <kaleon/Module.h>

KALEON_MODULE(Ping, "Pong/Pong.dylib") {}
