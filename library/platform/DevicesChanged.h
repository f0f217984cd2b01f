// Devices came or went: a backend calls DevicesChanged so that the layers above follow at once
// (the device objects rescan, Input.cpp), without the device layer knowing them. The layers add
// their functions with AddDevicesChangedHook; they are called in the order added.
#pragma once

namespace kaleon {
using DevicesChangedHook = void (*)();
void AddDevicesChangedHook(DevicesChangedHook hook);
void DevicesChanged();
}  // namespace kaleon
