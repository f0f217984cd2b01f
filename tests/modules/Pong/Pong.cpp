// One of two modules that load each other.
#include <kaleon/Kaleon.h>

KALEON_MODULE(Pong, "Ping/Ping.dylib") {}
