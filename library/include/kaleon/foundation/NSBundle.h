// Bundles: a directory holding a program's resources.
//
// On Linux the main bundle's path is the directory holding the running program (the directory of
// /proc/self/exe), unless the setting KALEON_BUNDLE names another directory. Resources are files
// under <bundlePath>/Contents/Resources/, the layout the module repository's default follows:
//   pathForResource:"U" ofType:"jpg" inDirectory:"Skies/Blue"
//     -> <bundlePath>/Contents/Resources/Skies/Blue/U.jpg
#pragma once

#include <kaleon/foundation/NSString.h>

struct NSBundle : NSObject {
    KALEON_OBJECT(NSBundle, NSObject);

    NSString* path;  // the bundle directory, without a trailing "/"

    // The program's bundle; it lives for the whole run. Its path follows KALEON_BUNDLE when that
    // setting changes.
    static NSBundle* mainBundle(Class self);
    static NSBundle* bundleWithPath(Class self, NSString* path);  // autoreleased; none for none

    NSBundle* initWithPath(NSString* path);  // none path: releases the receiver, answers none
    void dealloc();

    NSString* bundlePath() const;
    NSString* resourcePath() const;  // <bundlePath>/Contents/Resources, autoreleased
    // The full path of an existing file <resourcePath>/<directory>/<name>.<type>, autoreleased;
    // none when there is no such file or name is none. A none or empty type adds no extension; a
    // none directory looks directly in the resource directory.
    NSString* pathForResource_ofType_inDirectory(NSString* name, NSString* type, NSString* directory) const;
};

KALEON_MESSAGE(mainBundle_, NSBundle*(), "mainBundle");
KALEON_MESSAGE(bundleWithPath_, NSBundle*(NSString*), "bundleWithPath:");
KALEON_MESSAGE(initWithPath_, NSBundle*(NSString*), "initWithPath:");
KALEON_MESSAGE(bundlePath_, NSString*(), "bundlePath");
KALEON_MESSAGE(resourcePath_, NSString*(), "resourcePath");
KALEON_MESSAGE(pathForResource_ofType_inDirectory_, NSString*(NSString*, NSString*, NSString*),
               "pathForResource:ofType:inDirectory:");
