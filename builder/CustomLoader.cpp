#include "CustomLoader.h"

#include "BehaviorEntry.h"
#include "Builder.h"
#include "ClassTree.h"
#include "ConstructTree.h"
#include "SavePanel.h"
#include "History.h"
#include "Shortcuts.h"

#include <kaleon/modules/SharedObject.h>
#include <kaleon/modules/TrustedModules.h>
#include <kaleon/runtime/NSAutoreleasePool.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <vector>

Construct* CustomTitle = nullptr;
Construct* CustomFilePath = nullptr;
Construct* CustomLoadButton = nullptr;
Construct* LoadedCustomModules = nullptr;
Construct* CustomStatus = nullptr;

KALEON_MODULE_CLASS(CustomLoader) {  // registered by builder::RegisterBuilderClasses
    cls.method<&CustomLoader::dealloc>(dealloc_)
        .method<&CustomLoader::EntryForPath>(EntryForPath_)
        .method<&CustomLoader::load>(load_);
}

KALEON_MODULE_CLASS(CustomEntry) {
    cls.method<&CustomEntry::init>(init_).method<&CustomEntry::dealloc>(dealloc_).method<&CustomEntry::reload>(reload_);
}

void CustomLoader::dealloc() {
    if (TheCustomLoader == this) TheCustomLoader = CustomTitle = CustomFilePath = CustomLoadButton = LoadedCustomModules = CustomStatus = nullptr;
    sendSuper<CustomLoader>(this, dealloc_);
}

Construct* CustomLoader::EntryForPath(const char* path) {
    if (!path) return nullptr;
    for (Construct* c = LoadedCustomModules ? LoadedCustomModules->childConstruct : nullptr; c; c = c->siblingConstruct)
        if (send(c, isKindOfClass_, kaleon::classOf<CustomEntry>()) && std::string(builder::CaptionText(c)) == path) return c;
    return nullptr;
}

namespace {
void report(bool failed, const std::string& line) { builder::ShowStatus(CustomStatus, "CustomLoader", failed, line); }

// What a module file was when its entry last loaded it, and what it has been since it last
// changed: a rebuild that replaced the file shows as another file at the same path.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    bool operator==(const FileIdentity& o) const {
        return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec;
    }
};

bool identify(const std::string& path, FileIdentity& out) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    out = {st.st_dev, st.st_ino, st.st_size, st.st_mtim};
    return true;
}

struct Followed {
    FileIdentity loaded;  // the file the module's code came from
    FileIdentity seen;    // the file as last seen, and since when
    std::chrono::steady_clock::time_point seenSince;
};

std::unordered_map<const CustomEntry*, Followed>& followed() {
    static auto* entries = new std::unordered_map<const CustomEntry*, Followed>;  // lives as long as the process
    return *entries;
}

void follow(const CustomEntry* entry, const std::string& path) {
    Followed f;
    if (identify(path, f.loaded)) f.seen = f.loaded;
    f.seenSince = std::chrono::steady_clock::now();
    followed()[entry] = f;
}

// A module the user loads by hand from outside the repository may run again when a scene file
// names it (kaleon/modules/TrustedModules.h).
void trustHandLoaded(const std::string& path) {
    std::string canonical = kaleon::canonicalPath(path.c_str());
    if (!canonical.empty() && !kaleon::insideRepository(canonical)) kaleon::trustModule(canonical);
}
}  // namespace

void CustomLoader::load() {
    std::string path = builder::CaptionText(CustomFilePath);
    if (path.empty()) return;
    // Listed and looked up by the full path, which is what the loader records.
    if (path[0] != '/') path = repositorypath + path;
    if (send(this, EntryForPath_, path.c_str())) return report(false, path + " is listed already: a click on it reloads it");
    if (ObjectIsLoaded(path.c_str())) return report(false, path + " is loaded already");
    builder::Trace("load custom %s", path.c_str());
    SharedObject* module = LoadObject(path.c_str());
    if (!module) return report(true, "not loaded: " + path + " (the lines above say why)");
    for (int i = 0; i < module->classnum; ++i) enterIntoTree(module->classdata[i]);
    trustHandLoaded(path);
    Construct* entry = builder::Make("CustomEntry");
    builder::SetCaptionText(entry, path.c_str());
    send(LoadedCustomModules, AddChild_, entry);
    follow(static_cast<CustomEntry*>(entry), path);
    report(false, "loaded " + path);
}

id CustomEntry::init() {
    if (!sendSuper<CustomEntry>(this, init_)) return nullptr;
    if (CustomTitle) CustomTitle->posy += 25.0f;  // the title stays above the list, which grows upwards
    send(BG, r_g_b_, 0.6f, 0.6f, 0.9f);
    builder::RegisterClicks(this, this, reload_.sel);
    return this;
}

namespace {

// How many objects of the module's classes are alive.
int64_t liveInstances(SharedObject* module) {
    int64_t live = 0;
    for (int i = 0; module && i < module->classnum; ++i) live += module->classdata[i] ? module->classdata[i]->liveInstances : 0;
    return live;
}

}  // namespace

void CustomEntry::dealloc() {
    followed().erase(this);
    send(waitingScenes, release_);
    sendSuper<CustomEntry>(this, dealloc_);
}

void CustomEntry::reload() {
    std::string path = builder::CaptionText(this);
    SharedObject* module = ObjectIsLoaded(path.c_str());
    if (!module) return report(true, "not reloaded: " + path + " is no longer loaded");
    follow(this, path);  // the file tried now: whatever comes of it, it is not tried again until it changes
    // A file that is gone or unreadable would leave the module without code: the old code stays.
    if (access(path.c_str(), R_OK) != 0) return report(true, "not reloaded: " + path + " cannot be read; the module is as it was");
    builder::Trace("reload %s", path.c_str());
    builder::ClearHistory("a module was reloaded, and the steps recorded name its old classes");
    builder::ReleaseCopied();  // it may be of the module's classes
    SelectBehavior(nullptr);  // its behavior goes with the scene; the new one is another object
    NSMutableData* data = FreezeAndDumpTree();
    send(pool, release_);  // what the scene's release left waiting goes while its code is there
    pool = kaleon::make<NSAutoreleasePool>();
    if (int64_t live = liveInstances(module)) {
        RestoreTree(data);
        send(data, release_);
        std::printf("reload %s: %lld objects of its classes are alive outside the built scene; not reloaded\n",
                    path.c_str(), static_cast<long long>(live));
        return report(true, "not reloaded: objects of its classes are alive outside the built scene");
    }
    send(module, ForcedReload_);
    if (!module->thaobject) {
        // The scene's objects of this module would decode as nothing: it waits, whole, for a
        // reload that works.
        if (!waitingScenes) waitingScenes = kaleon::make<NSMutableArray>();
        send(waitingScenes, addObject_, static_cast<id>(data));
        send(data, release_);
        send(TheClassTree, RehookClasses_);
        return report(true, "reload failed: the scene is kept and comes back with the next reload that works");
    }
    trustHandLoaded(path);  // the new content is the user's too
    // Scenes kept by reloads that failed come back first, in order, then the one just frozen.
    for (NSUInteger i = 0; waitingScenes && i < send(waitingScenes, count_); ++i)
        RestoreTree(static_cast<NSData*>(send(waitingScenes, objectAtIndex_, i)));
    NSUInteger waited = waitingScenes ? send(waitingScenes, count_) : 0;
    send(waitingScenes, release_);
    waitingScenes = nullptr;
    RestoreTree(data);
    send(data, release_);
    send(TheClassTree, RehookClasses_);
    for (int i = 0; i < module->classnum; ++i) enterIntoTree(module->classdata[i]);  // what the new build adds
    builder::Trace("reloaded %s", path.c_str());
    report(false, waited ? "reloaded " + path + ", with the scene kept since the failed reload" : "reloaded " + path);
}

namespace builder {

void FollowCustomModules() {
    auto now = std::chrono::steady_clock::now();
    std::vector<CustomEntry*> due;
    for (auto& [entry, f] : followed()) {
        FileIdentity current;
        if (!identify(builder::CaptionText(const_cast<CustomEntry*>(entry)), current)) continue;  // gone: the old code stays
        if (!(current == f.seen)) {
            f.seen = current;
            f.seenSince = now;
        } else if (!(current == f.loaded) && now - f.seenSince >= kSettleTime) {
            due.push_back(const_cast<CustomEntry*>(entry));
        }
    }
    for (CustomEntry* entry : due) {
        if (!followed().count(entry)) continue;  // a reload before it took this one with it
        builder::Trace("module file replaced: %s", builder::CaptionText(entry));
        send(entry, reload_);
    }
}

}  // namespace builder

void initCustomLoader() {
    auto* panel = static_cast<CustomLoader*>(builder::MakeObject(kaleon::classOf<CustomLoader>()));
    if (!panel) return;
    TheCustomLoader = panel;
    send(panel, posx_posy_posz_, -300.0f, -300.0f, -350.0f);
    for (int corner : {0, 1}) send(panel, setcolor_r_g_b_, corner, 0.3f, 0.6f, 0.6f);
    for (int corner : {2, 3}) send(panel, setcolor_r_g_b_a_, corner, 0.6f, 0.1f, 0.1f, 0.25f);
    builder::AttachBehaviors(panel, {"Inflate", "Dragable"});
    CustomTitle = builder::AddPanelTitle(panel, "Custom Module Loader");
    CustomFilePath = builder::AddPathBox(panel);
    CustomLoadButton = builder::AddPanelButton(panel, 5.0f, 35.0f, "Load", panel, load_.sel);
    CustomStatus = builder::AddStatusLine(panel);
    LoadedCustomModules = builder::Make("Hierarchy");
    send(LoadedCustomModules, posx_posy_posz_, 5.0f, 55.0f, 1.0f);
    send(panel, AddChild_, LoadedCustomModules);
    send(world, AddChild_, static_cast<Construct*>(panel));
}
