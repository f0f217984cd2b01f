// Library-internal: who hears that a class could not be registered because its name is taken.
// The module loader listens while a module registers its classes, so that it can refuse the
// module whole; with no listener allocateClassPair prints its own line.
#pragma once

namespace kaleon {

using ClassNameTaken = void (*)(const char* name, void* context);

// Sets the listener (none: the line again); answers the previous one through the arguments.
void setClassNameTaken(ClassNameTaken listener, void* context, ClassNameTaken* previous = nullptr,
                       void** previousContext = nullptr);

}  // namespace kaleon
