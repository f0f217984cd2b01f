// Everything libKaleon exports: include this one header.
#pragma once

#include <kaleon/runtime/Runtime.h>
#include <kaleon/runtime/NSObject.h>
#include <kaleon/runtime/NSAutoreleasePool.h>
#include <kaleon/foundation/NSString.h>
#include <kaleon/foundation/NSArray.h>
#include <kaleon/foundation/NSDictionary.h>
#include <kaleon/foundation/NSData.h>
#include <kaleon/foundation/NSBundle.h>
#include <kaleon/foundation/NSBitmapImageRep.h>
#include <kaleon/foundation/NSLog.h>
#include <kaleon/foundation/NSRecursiveLock.h>
#include <kaleon/platform/RunLoop.h>
#include <kaleon/KaleonMain.h>
#include <kaleon/GLinterface.h>
#include <kaleon/Behavior.h>
#include <kaleon/Timing.h>
#include <kaleon/Construct.h>
#include <kaleon/Geometry.h>
#include <kaleon/Environment.h>
#include <kaleon/Events.h>
#include <kaleon/Abstraction.h>
#include <kaleon/Structure.h>
#include <kaleon/ValueInteraction.h>
#include <kaleon/SharedObject.h>
#include <kaleon/StringFonts.h>
