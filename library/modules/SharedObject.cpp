// The module loader: records of loaded module files, counted loads, reload in place, the hooks
// every module runs, and method enumeration by name prefix.
#include <kaleon/modules/SharedObject.h>

#include <kaleon/scene/Construct.h>
#include <kaleon/scene/Environment.h>
#include <kaleon/platform/Frame.h>
#include <kaleon/runtime/Structure.h>
#include <kaleon/foundation/NSBundle.h>
#include <kaleon/foundation/NSLog.h>

#include "events/AbstractionGoingAway.h"
#include "modules/ModuleFile.h"
#include "runtime/ClassNameTaken.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_set>
#include <string>
#include <vector>

SharedObject* SObjects;
char repositorypath[1024];
NSString* RepositoryPath;

using kaleon::say;
using kaleon::sayProblem;

namespace {

constexpr const char* serverLibraryPath = "/usr/local/Kaleon/libKaleonServer.dylib";
constexpr int openMode = RTLD_LAZY | RTLD_GLOBAL;

void setDefaultRepository() {
    NSString* bundle = send(send(kaleon::classOf<NSBundle>(), mainBundle_), bundlePath_);
    std::string path = std::string(kaleon::cString(bundle)) + "/Contents/Resources/";
    SetRepository(path.c_str());
}

// Full path of a module path: absolute paths stay, others go after the repository. False (after
// a line naming caller) when the result does not fit a record's path.
bool resolve(const char* path, char (&full)[SharedObject::pathCapacity], const char* caller) {
    if (!repositorypath[0]) setDefaultRepository();
    const char* base = path[0] == '/' ? "" : repositorypath;
    size_t length = std::strlen(base) + std::strlen(path);
    if (length >= SharedObject::pathCapacity) {
        if (caller)
            sayProblem("%s: the full path of %s is %zu characters long, more than the %zu a module path may have\n", caller,
                path, length, SharedObject::pathCapacity - 1);
        return false;
    }
    size_t baseLength = std::strlen(base);
    std::memcpy(full, base, baseLength);
    std::memcpy(full + baseLength, path, length - baseLength + 1);
    return true;
}

struct Image {
    const link_map* map = nullptr;
    const void* header = nullptr;
    int index = -1;
    std::vector<std::pair<uintptr_t, uintptr_t>> segments;  // loaded address ranges

    bool holds(const void* address) const {
        auto at = reinterpret_cast<uintptr_t>(address);
        for (auto [start, end] : segments)
            if (at >= start && at < end) return true;
        return false;
    }
};

int findImage(dl_phdr_info* info, size_t, void* data) {
    auto* image = static_cast<Image*>(data);
    ++image->index;
    if (info->dlpi_addr != image->map->l_addr || std::strcmp(info->dlpi_name, image->map->l_name) != 0) return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD) continue;
        uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        image->segments.emplace_back(start, start + segment.p_memsz);
        if (segment.p_offset == 0) image->header = reinterpret_cast<const void*>(start);
    }
    return 1;
}

// The image of an open handle among the process's loaded images; no segments when not found.
Image imageOf(void* handle) {
    Image image;
    link_map* map = nullptr;
    if (!handle || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map) return image;
    image.map = map;
    if (dl_iterate_phdr(findImage, &image) == 0) image.index = -1;
    return image;
}

// Records the image of the record's open code and lists the classes registered from it, in
// registration order.
void collectClasses(SharedObject* so) {
    std::free(so->classdata);
    so->classdata = nullptr;
    so->classnum = 0;
    Image image = imageOf(so->thaobject);
    so->mh = image.header;
    so->mhindex = image.index;
    std::vector<Class> found;
    for (Class cls : objc_getClassList())
        if (cls->owner && image.holds(cls->owner)) found.push_back(cls);
    if (found.empty()) return;
    so->classdata = static_cast<Class*>(std::malloc(found.size() * sizeof(Class)));
    std::memcpy(so->classdata, found.data(), found.size() * sizeof(Class));
    so->classnum = static_cast<int>(found.size());
    kaleon::flushCaches();  // what was derived from the classes (the archives' module files) is out of date
}

// False (after a line naming caller) when the file at full path exists but is no module file
// this program can open (kaleon::moduleFileProblem): a directory, a FIFO, a device, a file that
// is too large, not a shared object for this machine, or cut short. A file that cannot be opened
// at all is left to the dynamic loader, which says why.
bool acceptableModuleFile(const char* full, const char* caller) {
    std::string problem = kaleon::moduleFileProblem(full);
    if (problem.empty()) return true;
    sayProblem("ERROR %s refused %s: %s\n", caller, full, problem.c_str());
    return false;
}

// Modules refused while they were opened (by their owner mark, or their hooks for a copy whose
// hooks are another file's), with the reason.
std::map<const void*, std::string>& refusals() {
    static auto* refused = new std::map<const void*, std::string>;
    return *refused;
}

// Why the load hook of the module whose code handle opened refused it; empty when it did not.
std::string refusalOf(void* handle) {
    Image image = imageOf(handle);
    for (const auto& [owner, reason] : refusals())
        if (image.holds(owner)) return reason;
    return "";
}

// Hooks of the modules whose files are open.
std::vector<kaleon::ModuleHooks*>& openModules() {
    static auto* hooks = new std::vector<kaleon::ModuleHooks*>;
    return *hooks;
}

// Whether the code behind handle was refused for its layout (its hooks say so until it closes).
bool refusedForLayout(void* handle) {
    Image image = imageOf(handle);
    for (kaleon::ModuleHooks* h : openModules())
        if (image.holds(h) && h->refused) return true;
    return false;
}

// The file of the image holding address.
const char* fileOf(const void* address) {
    Dl_info info{};
    return dladdr(address, &info) && info.dli_fname ? info.dli_fname : "?";
}

// Closes the record's code. The module's unload hook runs first, outside the dynamic loader:
// the loader defers a close requested while another one runs, and the dependencies the hook
// unloads must be gone before it prints its line.
// At exit the modules' unload hooks run in the reverse order of their loads, after the exit
// handlers registered later: one registered after every load releases the scene (the world and
// the environments modules made) while every module's code is still there; a later one finds
// nothing left to release.
void releaseSceneAtExit() {
    ReleaseWorld();
    ReleaseEnvironments();
}
void releaseWorldFirstAtExit() { std::atexit(releaseSceneAtExit); }

void closeCode(SharedObject* so) {
    void* handle = so->thaobject;
    so->thaobject = nullptr;
    if (!handle) return;
    // Another record of the same file (reached through another path, a link say) keeps the code
    // open and the module loaded.
    for (SharedObject* other = SObjects; other; other = other->next) {
        if (other != so && other->thaobject == handle) {
            dlclose(handle);
            return;
        }
    }
    Image image = imageOf(handle);
    std::vector<kaleon::ModuleHooks*> hooks;
    for (kaleon::ModuleHooks* h : openModules())
        if (image.holds(h)) hooks.push_back(h);
    for (kaleon::ModuleHooks* h : hooks) h->finish();
    dlclose(handle);
}

}  // namespace

KALEON_CLASS(SharedObject) {
    cls.ivar("path", &SharedObject::path)
        .ivar("pathO", &SharedObject::pathO)
        .ivar("name", &SharedObject::name)
        .ivar("thaobject", &SharedObject::thaobject)
        .ivar("mh", &SharedObject::mh)
        .ivar("mhindex", &SharedObject::mhindex)
        .ivar("classdata", &SharedObject::classdata)
        .ivar("classnum", &SharedObject::classnum)
        .ivar("next", &SharedObject::next)
        .method<&SharedObject::initSharedObject>(initSharedObject_)
        .method<&SharedObject::hasClass>(hasClass_)
        .method<&SharedObject::isRepositoryModule>(isRepositoryModule_)
        .method<&SharedObject::ForcedReload>(ForcedReload_)
        .method<&SharedObject::dealloc>(dealloc_)
        .handler<&SharedObject::getNext>("next")
        .handler<&SharedObject::getPath>("path")
        .handler<&SharedObject::getPathO>("pathO")
        .handler<&SharedObject::getClassdata>("classdata")
        .handler<&SharedObject::getClassnum>("classnum");
}

// [SharedObject] -------------------------------------------------------------------------------

SharedObject* SharedObject::initSharedObject(const char* fullPath) {
    const char* problem = nullptr;
    const char* slash = fullPath ? std::strrchr(fullPath, '/') : nullptr;
    const char* fileName = slash ? slash + 1 : fullPath;
    if (!fullPath) problem = "no path";
    else if (std::strlen(fullPath) >= pathCapacity) problem = "the path is longer than 255 characters";
    else if (std::strlen(fileName) >= nameCapacity) problem = "the file name is longer than 127 characters";
    if (problem) {
        sayProblem("SharedObject: cannot make a record for %s: %s\n", fullPath ? fullPath : "(none)", problem);
        sendSuper<SharedObject>(this, dealloc_);  // never listed, nothing to close
        return nullptr;
    }
    std::strcpy(path, fullPath);
    std::strcpy(name, fileName);
    pathO = send(send(kaleon::classOf<NSString>(), alloc_), initWithCString_encoding_, path, NSASCIIStringEncoding);
    thaobject = nullptr;
    mh = nullptr;
    mhindex = -1;
    classdata = nullptr;
    classnum = 0;
    return this;
}

bool SharedObject::hasClass(Class cls) const {
    if (!cls) return false;
    for (int i = 0; i < classnum; ++i)
        if (classdata[i] == cls) return true;
    return false;
}

bool SharedObject::isRepositoryModule() const {
    size_t length = std::strlen(repositorypath);
    return length > 0 && std::strncmp(path, repositorypath, length) == 0;
}

void SharedObject::ForcedReload() {
    if (!path[0] || std::strcmp(path, serverLibraryPath) == 0) return;  // no code of its own
    // Objects waiting in the current pool may be instances of the module's classes: release them
    // while their code is still there.
    if (pool) {
        send(pool, release_);
        pool = kaleon::make<NSAutoreleasePool>();
    }
    closeCode(this);  // runs the unload hook: the classes go, the dependencies are unloaded
    if (acceptableModuleFile(path, "ForcedReload")) {
        thaobject = dlopen(path, openMode);  // runs the load hook again
        if (thaobject && refusedForLayout(thaobject)) {  // its line is out; the classes stay unregistered
            dlclose(thaobject);
            thaobject = nullptr;
        } else if (!thaobject) {
            sayProblem("ERROR ForcedReload dlopen returned 0L on %s\n", path);
            sayProblem("dlerror: %s\n", dlerror());
        } else if (std::string refused = refusalOf(thaobject); !refused.empty()) {
            sayProblem("ERROR ForcedReload refused %s: %s\n", path, refused.c_str());
            closeCode(this);
        }
    }
    if (!thaobject) {
        // The classes listed were unregistered with the old code: list none rather than records
        // that are gone.
        std::free(classdata);
        classdata = nullptr;
        classnum = 0;
        return;
    }
    collectClasses(this);
    releaseWorldFirstAtExit();
}

void SharedObject::dealloc() {
    // Leave the list first: a dependency whose unload hook unloads this module back must not
    // find this record while it is being destroyed.
    SharedObject** link = &SObjects;
    while (*link && *link != this) link = &(*link)->next;
    if (*link) *link = next;
    else
        sayProblem("ERROR SharedObject -dealloc: Tried to remove itself from the linked list SObjects but didn't find "
            "itself\n");
    next = nullptr;
    closeCode(this);
    std::free(classdata);
    classdata = nullptr;
    classnum = 0;
    send(pathO, release_);
    sendSuper<SharedObject>(this, dealloc_);
}

// [Loader functions] ---------------------------------------------------------------------------

const char* kaleon::RepositorySetting() {
    static std::string setting;
    const char* value = std::getenv("KALEON_REPOSITORY");
    // The default is the repository this library was built to install into (KALEON_INSTALL_REPOSITORY,
    // "/usr/local/Kaleon/Repository/" unless the build was configured otherwise).
    setting = value && value[0] ? value : KALEON_INSTALL_REPOSITORY;
    if (setting.back() != '/') setting += '/';
    return setting.c_str();
}

void SetRepository(const char* path) {
    if (!path) return;
    size_t length = std::strlen(path);
    if (length >= sizeof repositorypath) {
        sayProblem("SetRepository: the repository path is %zu characters long, more than the %zu allowed; repository "
            "unchanged: %s\n",
            length, sizeof repositorypath - 1, path);
        return;
    }
    std::memcpy(repositorypath, path, length + 1);
    send(RepositoryPath, release_);
    RepositoryPath =
        send(send(kaleon::classOf<NSString>(), alloc_), initWithCString_encoding_, repositorypath, NSASCIIStringEncoding);
}

NSMutableString* ResolvePath(NSMutableString* path) {
    if (!path) return nullptr;
    if (!repositorypath[0]) setDefaultRepository();
    if (!send(path, isAbsolutePath_)) send(path, insertString_atIndex_, RepositoryPath, NSUInteger{0});
    return path;
}

SharedObject* LoadObject(const char* path) {
    if (!path) {
        sayProblem("LoadObject: no path given\n");
        return nullptr;
    }
    char full[SharedObject::pathCapacity];
    if (!resolve(path, full, "LoadObject")) return nullptr;

    if (SharedObject* loaded = ObjectIsLoaded(full)) {
        send(loaded, retain_);  // a counted load: the code stays as it is
        return loaded;
    }

    auto* so = send(send(kaleon::classOf<SharedObject>(), alloc_), initSharedObject_, full);
    if (!so) return nullptr;
    // Listed before the code opens, so a dependency that loads this module back finds it.
    so->next = SObjects;
    SObjects = so;

    if (!full[0] || std::strcmp(full, serverLibraryPath) == 0) return so;

    if (!acceptableModuleFile(full, "LoadObject")) {
        UnLoadObject(full);
        return nullptr;
    }
    void* handle = dlopen(full, openMode);  // runs the module's load hook
    if (!handle) {
        sayProblem("ERROR LoadObject dlopen returned 0L on %s\n", full);
        sayProblem("dlerror: %s\n", dlerror());
        say("If you are making an application using the Application library paradigm be sure that you are copying "
            "your Repository modules into your application bundle.\n");
        UnLoadObject(full);
        return nullptr;
    }
    if (refusedForLayout(handle)) {  // its line is out; nothing of it was registered
        dlclose(handle);
        UnLoadObject(full);
        return nullptr;
    }
    so->thaobject = handle;
    if (std::string refused = refusalOf(handle); !refused.empty()) {
        sayProblem("ERROR LoadObject refused %s: %s\n", full, refused.c_str());
        UnLoadObject(full);  // closes the file again; its unload hook does nothing
        return nullptr;
    }
    collectClasses(so);
    releaseWorldFirstAtExit();
    return so;
}

void UnLoadObject(const char* path) {
    if (!path) return;
    char full[SharedObject::pathCapacity];
    if (!resolve(path, full, nullptr)) return;
    send(ObjectIsLoaded(full), release_);
}

SharedObject* ObjectIsLoaded(const char* path) {
    if (!path) return nullptr;
    for (SharedObject* so = SObjects; so; so = so->next)
        if (std::strcmp(so->path, path) == 0) return so;
    return nullptr;
}

SharedObject* ObjectWithClass(Class cls) {
    if (!cls) return nullptr;
    for (SharedObject* so = SObjects; so; so = so->next)
        if (send(so, hasClass_, cls)) return so;
    return nullptr;
}

// [Method enumeration] -------------------------------------------------------------------------

IMP ImpForClass(Class cls, SEL sel) {
    if (!cls || !sel) return nullptr;
    for (Method m : cls->methods)
        if (m->name == sel) return m->imp;
    return nullptr;
}

SEL PrefixMethods(const char* prefix, Class cls, SEL previous) {
    if (!prefix || !cls) return nullptr;
    size_t length = std::strlen(prefix);
    Class construct = objc_getClass("Construct");
    // The qualifying selectors in walk order, each once (an override does not list it again).
    std::vector<SEL> listed;
    for (Class c = cls; c && c != construct; c = c->superclass)
        for (Method m : c->methods)
            if (std::strncmp(sel_getName(m->name), prefix, length) == 0 &&
                std::find(listed.begin(), listed.end(), m->name) == listed.end())
                listed.push_back(m->name);
    if (!previous) return listed.empty() ? nullptr : listed.front();
    auto at = std::find(listed.begin(), listed.end(), previous);
    return at == listed.end() || at + 1 == listed.end() ? nullptr : *(at + 1);
}

SEL UpgradeMethods(Class cls, SEL previous) { return PrefixMethods("Upgrade", cls, previous); }

// [Reference walks] ----------------------------------------------------------------------------

namespace {

// Walks the references below start depth first: for each object a construct references (none
// and the capsule markers are not references), in the construct's class first, then each
// superclass, variables in declared order, calls visit(holder, variable, object, depth), then
// walks on into the object when it is a construct held by an owned variable (down and across,
// never up a not-owned link) and not walked before. The walk keeps its own stack, so a list of
// siblings of any length takes no deeper recursion than a short one.
template <class Visit>
void walkReferences(Construct* start, int depth, Visit visit) {
    struct Step {
        Construct* holder;
        int depth;
        std::vector<std::pair<Ivar, id>> references;
        size_t next;
    };
    auto stepInto = [](Construct* c, int depth) {
        Step step{c, depth, {}, 0};
        for (Class cls = object_getClass(c); cls; cls = cls->superclass)
            for (Ivar v : cls->ivars) {
                if (VariableType(v->type.c_str()) != ObjectDataType) continue;
                id object = *reinterpret_cast<id*>(reinterpret_cast<char*>(c) + v->offset);
                if (object && !kaleon::isCapsuleMarker(reinterpret_cast<Construct*>(object))) step.references.emplace_back(v, object);
            }
        return step;
    };
    std::unordered_set<Construct*> walked{start};
    std::vector<Step> stack;
    stack.push_back(stepInto(start, depth));
    while (!stack.empty()) {
        Step& step = stack.back();
        if (step.next == step.references.size()) {
            stack.pop_back();
            continue;
        }
        auto [v, object] = step.references[step.next++];
        int below = step.depth + 1;
        visit(step.holder, v, object, step.depth);
        if (!kaleon::isOwned(v->role) || !send(object, isKindOfClass_, kaleon::classOf<Construct>())) continue;
        auto* c = reinterpret_cast<Construct*>(object);
        if (walked.insert(c).second) stack.push_back(stepInto(c, below));  // step is stale from here
    }
}

}  // namespace

struct ConstructReferences : Construct {
    static void describe(kaleon::ClassBuilder<ConstructReferences>& cls);

    Construct* updateClasses_NewHotness(Class oldClass, Class newClass) {
        if (!oldClass || !newClass) return this;
        walkReferences(this, 0, [&](Construct*, Ivar, id object, int) {
            if (object_getClass(object) == oldClass && object != this) object_setClass(object, newClass);
        });
        return this;
    }

    Construct* referenceAudit(int depth) {
        walkReferences(this, depth, [](Construct* holder, Ivar v, id object, int at) {
            for (int i = 0; i < at; ++i) std::putchar('\t');
            kaleon::say("%lx - %s - %lu\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(holder)),
                        v->name.c_str(), send(object, retainCount_));
        });
        return this;
    }
};

KALEON_CATEGORY(Construct, ConstructReferences) {
    cls.method<&ConstructReferences::updateClasses_NewHotness>(updateClasses_NewHotness_)
        .method<&ConstructReferences::referenceAudit>(referenceAudit_);
}

// [Module hooks] -------------------------------------------------------------------------------

namespace kaleon {

namespace {

// The loaded record whose code holds address; none when none does.
SharedObject* recordHolding(const void* address) {
    for (SharedObject* so = SObjects; so; so = so->next)
        if (so->thaobject && imageOf(so->thaobject).holds(address)) return so;
    return nullptr;
}

// The file a registered class came from: its module's path, else the file that registered it.
std::string fileOfClass(Class cls) {
    if (!cls->owner) return "the library or the program";
    if (SharedObject* so = recordHolding(cls->owner)) return so->path;
    Dl_info info;
    return dladdr(cls->owner, &info) && info.dli_fname ? info.dli_fname : "another file";
}

const void* imageBase(const void* address) {
    Dl_info info;
    return dladdr(address, &info) ? info.dli_fbase : nullptr;
}

// Why a file whose hooks are another file's was refused.
std::string copyRefusal(void (*init)()) {
    SharedObject* first = recordHolding(reinterpret_cast<const void*>(init));
    if (!first) return "its hooks are those of another file already loaded";
    if (first->classnum > 0)
        return std::string("its class ") + class_getName(first->classdata[0]) + " is already registered by " + first->path;
    return std::string("it is another copy of ") + first->path + ", already loaded";
}

}  // namespace

ModuleHooks::ModuleHooks(const char* name, void (*init)(), void (*fini)(), const char* layoutDifference)
    : fini(fini), finished(false), refused(false) {
    openModules().push_back(this);
    if (const char* differing = layoutDifference) {
        refused = finished = true;
        sayProblem("ERROR module %s (%s) was built against another layout of the library's class %s; not loaded\n", name,
            fileOf(this), differing);
        return;
    }
    // The exported hooks of a second copy of a loaded module (another path, another build) bind
    // to the first file's: running them would register, and at its unload unregister, the first
    // file's classes. Such a file runs nothing and is refused.
    if (imageBase(reinterpret_cast<const void*>(init)) != imageBase(this)) {
        finished = true;
        refusals()[this] = copyRefusal(init);
        return;
    }
    init();
}

ModuleHooks::~ModuleHooks() {
    finish();
    std::erase(openModules(), this);
    refusals().erase(this);
}

void ModuleHooks::finish() {
    if (finished) return;
    finished = true;
    fini();
}

void initModule(const char* name, const char* const* dependencies, void (*classes)(ModuleClasses&),
                const void* owner) {
    for (const char* const* dependency = dependencies; *dependency; ++dependency) LoadObject(*dependency);
    // A class whose name another file registered refuses the module whole: what it did register
    // goes again, and the loader closes it with a line.
    std::string taken;
    ClassNameTaken previous = nullptr;
    void* previousContext = nullptr;
    auto hear = [](const char* className, void* first) {
        if (static_cast<std::string*>(first)->empty()) *static_cast<std::string*>(first) = className;
    };
    setClassNameTaken(hear, &taken, &previous, &previousContext);
    ModuleClasses registration(owner);
    classes(registration);
    setClassNameTaken(previous, previousContext);
    if (!taken.empty()) {
        std::vector<Class> all = objc_getClassList();
        for (auto c = all.rbegin(); c != all.rend(); ++c)
            if ((*c)->owner == owner) unregisterClass(*c);
        refusals()[owner] = "its class " + taken + " is already registered by " + fileOfClass(objc_getClass(taken.c_str()));
        return;
    }
    say("init %s\n", name);
}

void finiModule(const char* name, const char* const* dependencies, const void* owner) {
    bool refused = refusals().erase(owner) > 0;  // said nothing when it loaded: says nothing now
    std::vector<Class> all = objc_getClassList();
    for (auto c = all.rbegin(); c != all.rend(); ++c) {
        if ((*c)->owner != owner) continue;
        AbstractionClassGoingAway(*c);  // while the module's code is still there
        unregisterClass(*c);
    }
    for (const char* const* dependency = dependencies; *dependency; ++dependency) UnLoadObject(*dependency);
    if (!refused) say("fini %s\n", name);
}

}  // namespace kaleon
