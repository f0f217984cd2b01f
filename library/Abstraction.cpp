#include <kaleon/Abstraction.h>

// No abstraction keeps references to constructs yet, so there is nothing to remove.
void CleanAbstractions(id) {}
