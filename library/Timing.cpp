/*
 * Supplies a CleanTimers that ignores its object and does nothing.
 */
#include <kaleon/Timing.h>

void CleanTimers(id) {}
