#include <kaleon/Events.h>

// No receptors are registered anywhere yet, so there is nothing to release.
void CleanEvents(id) {}
