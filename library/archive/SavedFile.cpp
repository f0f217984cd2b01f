// Construct-tree files: saving trees with their module list, loading them back, the loaded files.
//
// [SECTION] Globals and repository paths
// [SECTION] Saving
// [SECTION] Loading
// [SECTION] Names, copies, destruction
#include <kaleon/archive/SavedFile.h>

#include <kaleon/modules/SharedObject.h>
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
        for (NSUInteger i = 0; i < objects->used; ++i)
            if (auto* c = asKind<Construct>(objects->items[i])) tops.push_back(c);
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
        say("Save:Path: no path given; nothing written\n");
        return false;
    }
    const char* name = kaleon::cString(target);
    if (!asKind<NSArray>(objects) || objects->used == 0 || !asKind<NSDictionary>(objects->items[0])) {
        say("Save:Path: %s: the list to save must begin with a dictionary of names; nothing written\n", name);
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
        say("Save:Path: %s not saved: its trees cannot be archived whole; a file already there is left as it was\n", name);
        return false;
    }
    auto* stuff = kaleon::make<NSMutableArray>();
    auto* dependencies = static_cast<NSArray*>(send(depGlobal, mutableCopy_));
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
    if (!written) say("Save:Path: %s not saved; a file already there is left as it was\n", name);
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

}  // namespace

SavedFile* SavedFile::initLoad(NSString* given) {
    if (!sendSuper<SavedFile>(this, init_)) return nullptr;
    NSKeyedUnarchiver* outer = nullptr;
    NSKeyedUnarchiver* inner = nullptr;
    int archiveType = CurrentArchiveType;
    // A failure: one line naming the file, then everything this loading did is undone.
    auto fail = [&](const char* what, const std::string& detail = "") -> SavedFile* {
        say("initLoad: %s %s%s\n", given ? kaleon::cString(path) : "(no path)", what, detail.c_str());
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

    kaleon::OutsideFileCheck check;
    NSData* bytes = kaleon::readOutsideFile(kaleon::cString(path), kaleon::OutsideFileLimit, &check);
    if (!bytes) return fail("cannot be read: ", check.reason);
    outer = openArchive(bytes);
    send(bytes, release_);
    if (!outer) return fail("is not a construct-tree file: ", "it is not a keyed archive (truncated or corrupt)");
    auto* stuff = asKind<NSArray>(kaleon::decodeObject(outer, "Stuff"));
    auto* dependencies = stuff && stuff->used == 2 ? asKind<NSArray>(stuff->items[0]) : nullptr;
    auto* archive = stuff && stuff->used == 2 ? asKind<NSData>(stuff->items[1]) : nullptr;
    if (!dependencies || !archive)
        return fail("is not a construct-tree file: ", "it holds no \"Stuff\" list of a module list and an archive");
    Dependencies = static_cast<NSArray*>(send(dependencies, retain_));

    // Modules first, so that decoding finds every class by name.
    for (NSUInteger i = 0; i < Dependencies->used; ++i) {
        auto* dependency = asKind<NSString>(Dependencies->items[i]);
        if (!dependency) continue;
        const char* stored = kaleon::cString(dependency);
        SharedObject* module = nullptr;
        if (NSString* relative = JustModule(dependency)) {
            module = LoadObject(kaleon::cString(relative));
        } else if (LoadMode) {
            module = LoadObject(stored);
        } else {
            say("initLoad: %s: the module %s lies outside the repository and is not loaded (LoadMode is 0)\n",
                kaleon::cString(path), stored);
            continue;
        }
        if (module) send(Loaded, addObject_, module->pathO);
        else say("initLoad: %s: the module %s could not be loaded; objects of its classes read as none\n",
                 kaleon::cString(path), stored);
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
        say("initLoad: %s: objects of classes that are not available read as none: %s\n", kaleon::cString(path),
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
