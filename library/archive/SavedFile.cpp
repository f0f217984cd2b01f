// Construct-tree files: saving trees with their module list, loading them back, the loaded files.
//
// [SECTION] Globals and repository paths
// [SECTION] Saving
// [SECTION] Loading
// [SECTION] Names, copies, destruction
#include <kaleon/archive/SavedFile.h>

#include <kaleon/modules/SharedObject.h>
#include <kaleon/modules/TrustedModules.h>
#include <kaleon/archive/StructureArchive.h>
#include <kaleon/foundation/NSData.h>
#include <kaleon/foundation/NSLog.h>
#include <kaleon/foundation/NSKeyedArchiver.h>
#include <kaleon/foundation/OutsideFile.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

// [SECTION] Globals and repository paths --------------------------------------------------------

SavedFile* ConstructTreeFiles;
char LoadMode;

KALEON_CLASS(SavedFile) {
    cls.ivar("path", &SavedFile::path)
        .ivar("Dependencies", &SavedFile::Dependencies)
        .ivar("NameIndex", &SavedFile::NameIndex)
        .ivar("ObjectArray", &SavedFile::ObjectArray)
        .ivar("next", &SavedFile::next)
        .ivar("Loaded", &SavedFile::Loaded)
        .ivar("MissingClasses", &SavedFile::MissingClasses)
        .classMethod<&SavedFile::Save_Path>(Save_Path_)
        .method<&SavedFile::initLoad>(initLoad_)
        .method<&SavedFile::ObjectForName>(ObjectForName_)
        .method<&SavedFile::CopyOfObjectForName>(CopyOfObjectForName_)
        .method<&SavedFile::getDependencies>(Dependencies_)
        .method<&SavedFile::getNameIndex>(NameIndex_)
        .method<&SavedFile::getObjectArray>(ObjectArray_)
        .method<&SavedFile::getMissingClasses>(MissingClasses_)
        .handler<&SavedFile::getNext>("next")
        .method<&SavedFile::dealloc>(dealloc_);
}

using kaleon::say;
using kaleon::sayProblem;

namespace {

// The part of text after prefix when text begins with it; none otherwise.
const char* after(const char* text, const char* prefix) {
    size_t n = std::strlen(prefix);
    return n && std::strncmp(text, prefix, n) == 0 ? text + n : nullptr;
}

// The rest of path after the repository it lies in; none when it lies in none.
const char* relativeToRepository(NSString* path) {
    if (!path) return nullptr;
    const char* text = kaleon::cString(path);
    if (const char* rest = after(text, repositorypath)) return rest;
    return after(text, DefaultRepositoryPath);
}

template <class T>
T* asKind(id object) {
    return object && send(object, isKindOfClass_, kaleon::classOf<T>()) ? static_cast<T*>(object) : nullptr;
}

// Where a dependency of a file lies on this machine. The stored text decides nothing by itself:
// "<repository>/../../tmp/x.so" begins with the repository and a link in it may lead anywhere, so
// the file is judged by its canonical path.
struct ModulePlace {
    std::string canonical;  // "" when there is no such file
    std::string relative;   // inside the repository: the path relative to it
    bool inside() const { return !relative.empty(); }
};

ModulePlace placeOf(NSString* dependency) {
    ModulePlace place;
    std::string stored = kaleon::cString(dependency);
    const char* rest = relativeToRepository(dependency);
    place.canonical = kaleon::canonicalPath(rest ? (std::string(repositorypath) + rest).c_str() : stored.c_str());
    if (!kaleon::insideRepository(place.canonical)) return place;
    if (rest) {
        place.relative = rest;  // as the repository names it, so that it is the record the builder's list loads
    } else {
        std::string repository = kaleon::canonicalPath(repositorypath);
        place.relative = place.canonical.substr(repository.size() + (repository.back() == '/' ? 0 : 1));
    }
    return place;
}

// The dependency as a file stores it: a module of the repository under the default repository's
// prefix, which every reader takes for its own repository, so that the file opens with any
// repository; others as they are.
NSString* portable(NSString* loaded) {
    ModulePlace place = placeOf(loaded);
    if (!place.inside()) return loaded;
    std::string path = std::string(DefaultRepositoryPath) + place.relative;
    return send(kaleon::classOf<NSString>(), stringWithCString_encoding_, path.c_str(), NSASCIIStringEncoding);
}

}  // namespace

bool isRepositoryPath(NSString* path) { return relativeToRepository(path) != nullptr; }

NSString* JustModule(NSString* path) {
    const char* rest = relativeToRepository(path);
    return rest ? send(kaleon::classOf<NSString>(), stringWithCString_encoding_, rest, NSASCIIStringEncoding) : nullptr;
}

// [SECTION] Saving ------------------------------------------------------------------------------

namespace {

// The links Save:Path: cuts while archiving, so that the trees are stored alone: each top-level
// construct's parent, sibling and root, and the roots inside its subtree that lie outside every
// stored tree (a subtree saved from a bigger tree names that tree's root). Put back on destruction.
class CutLinks {
public:
    explicit CutLinks(NSArray* objects) {
        std::vector<Construct*> tops;
        for (NSUInteger i = 0; i < objects->used; ++i)  // each once: a second cut would save the cut links
            if (auto* c = asKind<Construct>(objects->items[i]); c && std::find(tops.begin(), tops.end(), c) == tops.end())
                tops.push_back(c);
        for (Construct* c : tops) {
            saved_.push_back({c, c->parentConstruct, c->siblingConstruct, c->rootConstruct});
            c->parentConstruct = c->siblingConstruct = c->rootConstruct = nullptr;
        }
        for (Construct* c : tops)
            for (Construct* d : kaleon::descendants(c)) {
                Construct* root = d->rootConstruct;
                if (!root || kaleon::isCapsuleMarker(root) || std::find(tops.begin(), tops.end(), root) != tops.end())
                    continue;
                roots_.emplace_back(d, root);
                d->rootConstruct = nullptr;
            }
    }
    ~CutLinks() {
        for (auto [d, root] : roots_) d->rootConstruct = root;
        for (const Links& l : saved_) {
            l.c->parentConstruct = l.parent;
            l.c->siblingConstruct = l.sibling;
            l.c->rootConstruct = l.root;
        }
    }
    CutLinks(const CutLinks&) = delete;
    CutLinks& operator=(const CutLinks&) = delete;

private:
    struct Links {
        Construct *c, *parent, *sibling, *root;
    };
    std::vector<Links> saved_;
    std::vector<std::pair<Construct*, Construct*>> roots_;
};

// A new keyed archive (owned) holding value under key; none when it cannot be written whole.
NSMutableData* archived(id value, const char* key) {
    auto* data = kaleon::make<NSMutableData>();
    auto* archiver = send(kaleon::alloc<NSKeyedArchiver>(), initForWritingWithMutableData_, data);
    kaleon::encodeObject(archiver, value, key);
    bool whole = !kaleon::archiveFailed(archiver);
    send(archiver, finishEncoding_);
    send(archiver, release_);
    if (whole) return data;
    send(data, release_);
    return nullptr;
}

}  // namespace

bool SavedFile::Save_Path(Class, NSArray* objects, NSString* target) {
    if (!target) {
        sayProblem("Save:Path: no path given; nothing written\n");
        return false;
    }
    const char* name = kaleon::cString(target);
    if (!asKind<NSArray>(objects) || objects->used == 0 || !asKind<NSDictionary>(objects->items[0])) {
        sayProblem("Save:Path: %s: the list to save must begin with a dictionary of names; nothing written\n", name);
        return false;
    }
    send(depGlobal, removeAllObjects_);
    NSMutableData* inner;
    {
        CutLinks cut(objects);
        int archiveType = CurrentArchiveType;
        CurrentArchiveType = 1;
        inner = archived(objects, "Base");  // fills depGlobal with the archived classes' modules
        CurrentArchiveType = archiveType;
    }
    if (!inner) {
        send(depGlobal, removeAllObjects_);
        sayProblem("Save:Path: %s not saved: its trees cannot be archived whole; a file already there is left as it was\n", name);
        return false;
    }
    auto* stuff = kaleon::make<NSMutableArray>();
    auto* dependencies = kaleon::make<NSMutableArray>();
    for (NSUInteger i = 0; i < depGlobal->used; ++i)
        send(dependencies, addObject_, static_cast<id>(portable(static_cast<NSString*>(depGlobal->items[i]))));
    send(stuff, addObject_, dependencies);
    send(stuff, addObject_, inner);
    send(dependencies, release_);
    send(inner, release_);
    NSMutableData* outer = archived(stuff, "Stuff");
    send(stuff, release_);
    send(depGlobal, removeAllObjects_);

    // Written beside the target and renamed over it once complete and on disk.
    bool written = send(outer, writeToFile_atomically_, target, true);
    send(outer, release_);
    if (!written) sayProblem("Save:Path: %s not saved; a file already there is left as it was\n", name);
    return written;
}

// [SECTION] Loading -----------------------------------------------------------------------------

namespace {

// An unarchiver over data (owned), or none.
NSKeyedUnarchiver* openArchive(NSData* data) {
    return send(kaleon::alloc<NSKeyedUnarchiver>(), initForReadingWithData_, data);
}

void finish(NSKeyedUnarchiver* u) {
    send(u, finishDecoding_);
    send(u, release_);
}

SharedObject* loaded(SharedObject* module, NSString* dependency, const char* file) {
    if (!module)
        sayProblem("initLoad: %s: the module %s could not be loaded; objects of its classes read as none\n", file,
            kaleon::cString(dependency));
    return module;
}

// The module of a dependency, loaded; none after a line naming the file when it is not there, or
// lies outside the repository and may not run.
SharedObject* loadDependency(NSString* dependency, const char* file) {
    const char* stored = kaleon::cString(dependency);
    ModulePlace place = placeOf(dependency);
    if (place.canonical.empty()) return loaded(nullptr, dependency, file);  // no such file
    if (place.inside()) return loaded(LoadObject(place.relative.c_str()), dependency, file);
    std::string resolved = place.canonical == stored ? "" : " (it is " + place.canonical + ")";
    if (!LoadMode) {
        sayProblem("initLoad: %s: the module %s%s lies outside the repository and is not loaded (LoadMode is 0)\n", file,
            stored, resolved.c_str());
        return nullptr;
    }
    if (!kaleon::moduleConsented(place.canonical)) {
        sayProblem("initLoad: %s: the module %s%s lies outside the repository and is not loaded: it runs only once the user "
            "agrees to it\n", file, stored, resolved.c_str());
        return nullptr;
    }
    // The very file agreed to, whatever links change meanwhile.
    return loaded(LoadObject(place.canonical.c_str()), dependency, file);
}

// The "Stuff" list of the keyed archive at path: its module list and inner archive; false after
// what when it is not such an archive. The list and data belong to outer (owned by the caller).
bool readStuff(const char* path, NSKeyedUnarchiver*& outer, NSArray*& dependencies, NSData*& archive, std::string& what) {
    kaleon::OutsideFileCheck check;
    NSData* bytes = kaleon::readOutsideFile(path, kaleon::OutsideFileLimit, &check);
    if (!bytes) {
        what = "cannot be read: " + check.reason;
        return false;
    }
    outer = openArchive(bytes);
    send(bytes, release_);
    if (!outer) {
        what = "is not a construct-tree file: it is not a keyed archive (truncated or corrupt)";
        return false;
    }
    auto* stuff = asKind<NSArray>(kaleon::decodeObject(outer, "Stuff"));
    dependencies = stuff && stuff->used == 2 ? asKind<NSArray>(stuff->items[0]) : nullptr;
    archive = stuff && stuff->used == 2 ? asKind<NSData>(stuff->items[1]) : nullptr;
    if (dependencies && archive) return true;
    what = "is not a construct-tree file: it holds no \"Stuff\" list of a module list and an archive";
    return false;
}

}  // namespace

SavedFile* SavedFile::initLoad(NSString* given) {
    if (!sendSuper<SavedFile>(this, init_)) return nullptr;
    NSKeyedUnarchiver* outer = nullptr;
    NSKeyedUnarchiver* inner = nullptr;
    int archiveType = CurrentArchiveType;
    // A failure: one line naming the file, then everything this loading did is undone.
    auto fail = [&](const char* what, const std::string& detail = "") -> SavedFile* {
        sayProblem("initLoad: %s %s%s\n", given ? kaleon::cString(path) : "(no path)", what, detail.c_str());
        CurrentArchiveType = archiveType;
        send(ObjectArray, release_);
        send(NameIndex, release_);
        ObjectArray = nullptr;
        NameIndex = nullptr;
        if (inner) finish(inner);
        if (outer) finish(outer);
        for (NSUInteger i = 0; Loaded && i < Loaded->used; ++i)
            UnLoadObject(kaleon::cString(static_cast<NSString*>(Loaded->items[i])));
        send(Loaded, release_);
        send(Dependencies, release_);
        send(MissingClasses, release_);
        send(path, release_);
        sendSuper<SavedFile>(this, dealloc_);  // never listed: no line for leaving the list
        return nullptr;
    };
    if (!given) return fail("cannot be read:", " no path given");
    path = static_cast<NSMutableString*>(send(given, mutableCopy_));
    ResolvePath(path);
    Loaded = kaleon::make<NSMutableArray>();
    MissingClasses = kaleon::make<NSMutableArray>();

    NSArray* dependencies = nullptr;
    NSData* archive = nullptr;
    std::string problem;
    if (!readStuff(kaleon::cString(path), outer, dependencies, archive, problem)) return fail(problem.c_str());
    Dependencies = static_cast<NSArray*>(send(dependencies, retain_));

    // Modules first, so that decoding finds every class by name.
    for (NSUInteger i = 0; i < Dependencies->used; ++i) {
        auto* dependency = asKind<NSString>(Dependencies->items[i]);
        if (!dependency) continue;
        if (SharedObject* module = loadDependency(dependency, kaleon::cString(path)))
            send(Loaded, addObject_, module->pathO);
    }

    CurrentArchiveType = 1;
    inner = openArchive(archive);
    if (!inner) return fail("is not a construct-tree file: ", "its inner archive is truncated or corrupt");
    auto* base = asKind<NSArray>(kaleon::decodeObject(inner, "Base"));
    if (kaleon::archiveFailed(inner))  // unsound trees or too deep: said in the line before
        return fail("is not a construct-tree file: ", "its trees cannot be read whole");
    if (!base || base->used == 0 || !asKind<NSDictionary>(base->items[0]))
        return fail("is not a construct-tree file: ", "its inner archive holds no \"Base\" list led by a name index");
    CurrentArchiveType = archiveType;
    ObjectArray = static_cast<NSArray*>(send(base, retain_));
    NameIndex = static_cast<NSDictionary*>(send(base->items[0], retain_));

    std::string missing;
    for (const std::string& name : kaleon::missingClasses(inner)) {
        send(MissingClasses, addObject_, send(kaleon::classOf<NSString>(), stringWithCString_encoding_, name.c_str(), NSASCIIStringEncoding));
        missing += (missing.empty() ? "" : ", ") + name;
    }
    if (!missing.empty())
        sayProblem("initLoad: %s: objects of classes that are not available read as none: %s\n", kaleon::cString(path),
            missing.c_str());

    // The trees hang nowhere until the caller attaches them.
    for (NSUInteger i = 1; i < ObjectArray->used; ++i)
        if (auto* c = asKind<Construct>(ObjectArray->items[i])) send(c, UnhookSelf_);
    finish(inner);
    next = ConstructTreeFiles;
    ConstructTreeFiles = this;
    finish(outer);
    return this;
}

std::vector<std::string> kaleon::outsideModules(NSString* given) {
    std::vector<std::string> outside;
    if (!given) return outside;
    auto* path = static_cast<NSMutableString*>(send(given, mutableCopy_));
    ResolvePath(path);
    NSKeyedUnarchiver* outer = nullptr;
    NSArray* dependencies = nullptr;
    NSData* archive = nullptr;
    std::string problem;
    if (readStuff(kaleon::cString(path), outer, dependencies, archive, problem))
        for (NSUInteger i = 0; i < dependencies->used; ++i)
            if (auto* dependency = asKind<NSString>(dependencies->items[i])) {
                ModulePlace place = placeOf(dependency);
                if (!place.canonical.empty() && !place.inside() &&
                    std::find(outside.begin(), outside.end(), place.canonical) == outside.end())
                    outside.push_back(place.canonical);
            }
    if (outer) finish(outer);
    send(path, release_);
    return outside;
}

// [SECTION] Names, copies, destruction --------------------------------------------------------

id SavedFile::ObjectForName(NSString* name) { return name ? send(NameIndex, objectForKey_, name) : nullptr; }

Construct* SavedFile::CopyOfObjectForName(NSString* name) {
    auto* c = asKind<Construct>(ObjectForName(name));
    return c ? Copy(c) : nullptr;
}

void SavedFile::dealloc() {
    SavedFile** link = &ConstructTreeFiles;
    while (*link && *link != this) link = &(*link)->next;
    if (*link) *link = next;
    else say("poooooopey\n");
    next = nullptr;

    // The trees go before their modules do: their classes' code must still be there.
    send(path, release_);
    send(Dependencies, release_);
    send(NameIndex, release_);
    send(ObjectArray, release_);
    send(MissingClasses, release_);
    send(depGlobal, removeAllObjects_);
    // Only what this file's loading loaded, by the paths it was loaded with: a module found in
    // another repository than the one written down, or one never loaded, is not unloaded.
    if (!LoadMode)
        for (NSUInteger i = 0; Loaded && i < Loaded->used; ++i)
            UnLoadObject(kaleon::cString(static_cast<NSString*>(Loaded->items[i])));
    send(Loaded, release_);
    sendSuper<SavedFile>(this, dealloc_);
}
