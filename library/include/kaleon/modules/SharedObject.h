// The module loader: module files kept in the repository, counted loads, reload in place,
// moving objects to a replacement class, and enumerating a class's methods by name prefix.
//
// A module is a code file <Repository>/<Name>/<Name>.dylib built with kaleon_module() (CMake).
// Its source ends with one KALEON_MODULE block naming its dependencies and registering its
// classes:
//
//   KALEON_MODULE(Caption, "Panel/Panel.dylib", "Label/Label.dylib") {
//       module.add<Caption>();
//   }
//
// Opening the file runs its load hook initKaleonModule<Name>: it loads the dependencies in the
// order given, registers the classes and prints "init <Name>". Closing it runs
// finiKaleonModule<Name>: it unregisters the classes, unloads the dependencies in the same order
// and prints "fini <Name>".
#pragma once

#include <kaleon/scene/Construct.h>
#include <kaleon/foundation/NSString.h>
#include <kaleon/runtime/NSObject.h>

// One record per loaded module file. The record's reference count is the module's load count;
// its destruction closes the code.
struct SharedObject : NSObject {
    KALEON_OBJECT(SharedObject, NSObject);

    static constexpr size_t pathCapacity = 256;  // 255 characters and the terminating zero
    static constexpr size_t nameCapacity = 128;

    char path[pathCapacity];  // full path of the module file
    NSString* pathO;          // the same path as a string object (owned)
    char name[nameCapacity];  // the part of the path after its last "/"
    void* thaobject;          // the dynamic loader's handle; none while the code is not open
    const void* mh;           // the opened image's ELF header
    int mhindex;              // the image's position in the process's list of loaded images
    Class* classdata;         // the classes the module defines, in registration order (owned)
    int classnum;             // how many classdata holds
    SharedObject* next;       // next record of SObjects

    // Copies path (at most 255 characters) and sets name from it. Answers none (after a line) for
    // none, a longer path or a name longer than 127 characters; the record is then released.
    SharedObject* initSharedObject(const char* path);
    bool hasClass(Class cls) const;   // false for none
    bool isRepositoryModule() const;  // path begins with repositorypath (false while that is empty)
    // Closes the code and opens the same file again, so that the module's classes are registered
    // anew from what the file now holds. Prints two lines when the file cannot be opened again;
    // the record then stays, with no code and no classes.
    void ForcedReload();
    SharedObject* getNext() const { return next; }
    const char* getPath() const { return path; }
    NSString* getPathO() const { return pathO; }
    Class* getClassdata() const { return classdata; }
    int getClassnum() const { return classnum; }
    void dealloc();
};

KALEON_MESSAGE(initSharedObject_, SharedObject*(const char*), "initSharedObject:");
KALEON_MESSAGE(hasClass_, bool(Class), "hasClass:");
KALEON_MESSAGE(isRepositoryModule_, bool(), "isRepositoryModule");
KALEON_MESSAGE(ForcedReload_, void(), "ForcedReload");
// The accessors answer by name ("next", "path", "pathO", "classdata", "classnum"); C++ callers
// read the variables.

// Construct's messages for module reloads.
// Moves the objects a construct references, and those the constructs below and beside it
// reference, from the old class to the new one; the receiver keeps its class. Parent and root
// links are looked at but not followed. Nothing for a none class.
KALEON_MESSAGE(updateClasses_NewHotness_, Construct*(Class, Class), "updateClasses:NewHotness:");
// Prints the references of the same walk, one line each: depth tabs, then the holding construct's
// address in hexadecimal, the variable's name and the referenced object's retain count.
KALEON_MESSAGE(referenceAudit_, Construct*(int), "referenceAudit:");

// Loaded module records, the most recently loaded first.
extern SharedObject* SObjects;
// The repository directory, ending in "/"; empty until set (the first load sets the default:
// the main bundle's path followed by "/Contents/Resources/").
extern char repositorypath[1024];
// The same directory as a string object; none until set.
extern NSString* RepositoryPath;

namespace kaleon {
// The builder's repository: the setting KALEON_REPOSITORY (a "/" added when it lacks one), by
// default "/usr/local/Kaleon/Repository/".
const char* RepositorySetting();
}  // namespace kaleon

// Sets the repository directory. Nothing for none; a path longer than 1023 characters is refused
// with a line and the repository stays as it was.
void SetRepository(const char* path);
// Loads the module file at path (absolute, or relative to the repository), or counts another
// load of it. Answers its record, or none (after three lines) when the file cannot be opened,
// or none (after a line) for none or a path that does not fit.
SharedObject* LoadObject(const char* path);
// Releases one load of the module at path (resolved as LoadObject does); nothing when it is not
// loaded or path is none.
void UnLoadObject(const char* path);
// The record whose path is exactly path (no resolution); none when none is, or for none.
SharedObject* ObjectIsLoaded(const char* path);
// The first record whose module defines cls; none when none does, or for none.
SharedObject* ObjectWithClass(Class cls);
// Puts the repository in front of path unless it is absolute; answers path (none for none).
NSMutableString* ResolvePath(NSMutableString* path);
// The implementation of sel in cls's own method list (inherited methods are not looked at);
// none when absent or for none.
IMP ImpForClass(Class cls, SEL sel);
// Enumerates the methods declared below Construct whose names begin with "Upgrade": with no
// previous selector the first, otherwise the one after previous; none at the end. The walk goes
// through cls's own methods in their order, then its superclass's, and stops at Construct; a
// selector is listed once even when a subclass overrides it.
SEL UpgradeMethods(Class cls, SEL previous);
// The same for names beginning with prefix; none for a none prefix or class.
SEL PrefixMethods(const char* prefix, Class cls, SEL previous);

// [Module hooks] -------------------------------------------------------------------------------

namespace kaleon {

// Registration of a module's classes inside its KALEON_MODULE block.
class ModuleClasses {
public:
    explicit ModuleClasses(const void* owner) : owner_(owner) {}
    // Registers T (its superclass must already be registered: a dependency's class, say).
    template <class T>
    Class add() {
        return registerClass<T>(const_cast<void*>(owner_));
    }

private:
    const void* owner_;
};

// The body of every module's load hook: loads the dependencies (a list ending in none), registers
// the classes with owner, prints "init <name>". When another file has registered one of the
// classes, the module is refused: what it registered goes again, nothing is printed, and the
// loader closes it with a line naming the class and that file.
void initModule(const char* name, const char* const* dependencies, void (*classes)(ModuleClasses&), const void* owner);
// The body of every module's unload hook: unregisters the classes registered with owner (the
// latest first), unloads the dependencies in their order, prints "fini <name>" (not for a
// refused module).
void finiModule(const char* name, const char* const* dependencies, const void* owner);

// Runs a module's hooks: the load hook when its file is opened, the unload hook once, when the
// loader is about to close the file (so that the dependencies it unloads close at once, before
// it prints), or else when the file is closed.
//
// A module built against another layout of the library's classes (layoutDifference names the
// first class that differs, kaleon/Module.h) is refused before its load hook runs: one line naming
// the module and that class; its dependencies are not loaded, nothing is registered, and the loader
// closes the file again.
struct ModuleHooks {
    void (*fini)();
    bool finished;
    bool refused;  // built against another layout: never initialised
    ModuleHooks(const char* name, void (*init)(), void (*fini)(), const char* layoutDifference);
    ~ModuleHooks();
    void finish();
};

}  // namespace kaleon
