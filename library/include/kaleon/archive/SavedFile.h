// Construct-tree files: trees of constructs, a table of names for some of them and the list of
// module files their classes need, written to disk and loaded again.
//
// A file is a keyed archive (kaleon/foundation/NSKeyedArchiver.h) with one key:
//   "Stuff"  a list of two: [0] the dependency list (module file paths as they were loaded, each
//            once, the module of an object's most derived class first), [1] byte data holding a
//            second keyed archive whose one key is
//   "Base"   a list: [0] a dictionary from names to constructs of the trees (the name index),
//            [1...] the top-level constructs, each with its whole subtree.
// `build/tools/kaleon-archive-dump file` prints one as JSON, the dependency list first.
//
// Loading loads the dependencies first, so every class is found by name. A dependency inside a
// repository (the current one, or the default "/usr/local/Kaleon/Repository/") is loaded from the
// current repository by its path relative to it, so a file written with one repository location
// loads with another. Saving writes a module of the repository under the default repository's
// prefix, so that the file opens with any repository (files that name the current repository as
// it was, written before, read as well). Whether a module lies in the repository is judged by its
// canonical path ("..", symbolic links resolved); one outside is loaded only when LoadMode is set
// and the user has agreed to that very file (kaleon/modules/TrustedModules.h), else it is left out
// with a line.
#pragma once

#include <kaleon/scene/Construct.h>
#include <kaleon/foundation/NSArray.h>
#include <kaleon/foundation/NSDictionary.h>
#include <kaleon/foundation/NSString.h>

#include <string>
#include <vector>

// A loaded construct-tree file: owns its path, both lists and the name index, and through the
// object list the decoded trees. Lives in ConstructTreeFiles from initLoad: to its last release.
struct SavedFile : NSObject {
    KALEON_OBJECT(SavedFile, NSObject);

    NSMutableString* path;     // the file's full path (a relative one resolved against the repository)
    NSArray* Dependencies;     // the dependency list read from the file
    NSDictionary* NameIndex;   // names to constructs of the trees ("Base" element 0)
    NSArray* ObjectArray;      // the whole "Base" list: the name index, then the top-level constructs
    SavedFile* next;           // next loaded file
    // Kept beside the variables above (which keep their order):
    NSMutableArray* Loaded;          // the module paths this file's loading loaded, as loaded (owned)
    NSMutableArray* MissingClasses;  // names of classes the trees named that were not available (owned)

    // Class message "Save:Path:" (list, path): writes list (element 0 a dictionary from names to
    // constructs, then the top-level constructs to store) to path. The file is written beside
    // path and renamed over it once complete, so an old file at path stays whole when writing
    // fails. The constructs keep their links. False (after a line naming the file) when list is
    // none or not such a list, or the file cannot be written.
    static bool Save_Path(Class self, NSArray* objects, NSString* path);

    // Reads the file at path (relative paths resolved against the repository), loading its
    // modules first. Answers the receiver, now first in ConstructTreeFiles, or none (after one
    // line naming the file and what was wrong) for none, a missing or unreadable file, or one that
    // is not a construct-tree file (truncated, corrupt, foreign); the modules it loaded are
    // unloaded again then. A dependency that cannot be loaded gives a line and the rest loads;
    // objects of classes that are not available read as none, their names go into MissingClasses
    // and one line lists them.
    SavedFile* initLoad(NSString* path);
    // The object the name index holds under name; none when absent or for none.
    id ObjectForName(NSString* name);
    // A new copy (owned by the caller) of the construct under name, with its whole subtree;
    // none when absent, not a construct, or for none.
    Construct* CopyOfObjectForName(NSString* name);
    NSArray* getDependencies() { return Dependencies; }
    NSDictionary* getNameIndex() { return NameIndex; }
    NSArray* getObjectArray() { return ObjectArray; }
    SavedFile* getNext() { return next; }
    NSArray* getMissingClasses() { return MissingClasses; }
    // Leaves ConstructTreeFiles (the line "poooooopey" when it was not there), releases the trees
    // and lists, then, when LoadMode is 0, unloads the modules its loading loaded.
    void dealloc();
};

KALEON_MESSAGE(Save_Path_, bool(NSArray*, NSString*), "Save:Path:");
KALEON_MESSAGE(initLoad_, SavedFile*(NSString*), "initLoad:");
KALEON_MESSAGE(ObjectForName_, id(NSString*), "ObjectForName:");
KALEON_MESSAGE(CopyOfObjectForName_, Construct*(NSString*), "CopyOfObjectForName:");
KALEON_MESSAGE(Dependencies_, NSArray*(), "Dependencies");
KALEON_MESSAGE(NameIndex_, NSDictionary*(), "NameIndex");
KALEON_MESSAGE(ObjectArray_, NSArray*(), "ObjectArray");
KALEON_MESSAGE(MissingClasses_, NSArray*(), "MissingClasses");
// "next" of SavedFile answers by name (as SharedObject's does); C++ callers read the variable.

// Loaded files, the most recently loaded first.
extern SavedFile* ConstructTreeFiles;
// 0 at start-up; the builder sets 1. When set, dependencies outside the repository that the user
// agreed to are loaded too, and destroying a file object unloads nothing.
extern char LoadMode;

// The fixed default repository, also recognised in files written elsewhere.
inline constexpr const char* DefaultRepositoryPath = "/usr/local/Kaleon/Repository/";

namespace kaleon {
// The modules the construct-tree file at path (relative paths taken in the repository) names
// outside the repository, by canonical path, each once, in the file's order; modules not found
// on this machine are left out. Empty for none or a file that cannot be read.
std::vector<std::string> outsideModules(NSString* path);
}  // namespace kaleon

// True when path begins with repositorypath (when that is set) or with DefaultRepositoryPath;
// false for none.
bool isRepositoryPath(NSString* path);
// The path relative to the repository: the rest after repositorypath when path begins with it,
// else the rest after DefaultRepositoryPath when it begins with that; none otherwise or for
// none. Autoreleased.
NSString* JustModule(NSString* path);
