// What the events layer does for the layers that outlive abstractions: a module unloading one of
// its classes (finiModule, SharedObject.cpp) and a receiver going away (CleanEvents, Events.cpp);
// and for a device that comes (Input.cpp).
#pragma once

#include <kaleon/runtime/Runtime.h>

struct Hinterface;

namespace kaleon {

// For an abstraction class that is about to be unregistered, while its code is still loaded:
// its instances (and those of its subclasses) leave their devices and are released, and its
// need record goes, so that no record points at the class once it is gone. Receptors hooked to
// the class stay findable by the clean-up that releases receptors with their receivers; the
// emptied record is freed once none is left. Does nothing for none or another class.
void AbstractionClassGoingAway(Class cls);

// Releases the receptors naming obj (as receiver or callback object) that were handed to the
// abstractions and lost every place there without their creator taking them back: a class
// message found no device for them, or the abstractions holding them were destroyed with their
// devices. Receptors still placed are released through their tables; none does nothing.
void ReleaseOrphanedReceptors(id obj);

// A new device, before it joins the device list: the receptors hooked for its kind of device
// (EventReceptorOnAllOfDeviceType:) go to an instance of their class on it, made when it has none.
void GiveTypeHookedReceptors(Hinterface* device);

}  // namespace kaleon
