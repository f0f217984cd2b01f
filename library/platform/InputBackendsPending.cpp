// Machine backends not built yet on this platform: no devices from them.
#include <kaleon/platform/InputDevices.h>

namespace kaleon {
std::unique_ptr<InputBackend> MakeXInputBackend(const char*) { return nullptr; }
std::unique_ptr<InputBackend> MakeEvdevBackend(const char*) { return nullptr; }
}  // namespace kaleon
