/*
 * Builds a two-level outline of directories and module files, and keeps it in step with the disk
 * and with the loader's record list. The panel's organize pass drives it: a changed directory
 * rebuilds the list, a changed set of records only marks entries again. A click loads a module
 * directly, and the next pass sees the new record. The captions of the nodes are the only store of
 * the names, so paths are put together from them. TheRepository must be set before the list can be
 * filled.
 */
#include "Repository.h"

#include "Builder.h"
#include "ClassTree.h"
#include "ScrollArea.h"
#include "CustomLoader.h"
#include "MessageLine.h"
#include "Recovery.h"

#include "Constructs/Caption/Caption.h"

#include <filesystem>
#include <set>
#include <string>
#include <vector>

Repository* TheRepository = nullptr;
builder::DirectoryWatch* RepositoryWatch = nullptr;

KALEON_MODULE_CLASS(Repository) {  // registered by builder::RegisterBuilderClasses
    cls.method<&Repository::init>(init_).handler<&Repository::click>("click:Abs:Receiver:ER:");
}

KALEON_MODULE_CLASS(RepositoryPanel) { cls.method<&RepositoryPanel::Organize>(Organize_); }

namespace {

Construct* BackgroundOf(Construct* node) { return send(builder::VisualOf(node), BG_); }

// A path as the file system resolves it (links, "..", doubled slashes), so that a module loaded
// under another spelling of its path is still recognised.
std::string resolved(const std::string& path) {
    std::error_code ec;
    // weakly_canonical also takes a path whose last parts do not exist. Without links,
    // "/r//A/../B/m" becomes "/r/B/m"; on an error the path is compared as it was given.
    std::filesystem::path canonical = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : canonical.string();
}

// A snapshot of the loader's linked list in its order; comparing two of them shows that a record
// came or went, with no notice from the loader.
std::vector<SharedObject*> loadedRecords() {
    std::vector<SharedObject*> records;
    for (SharedObject* record = SObjects; record; record = record->next) records.push_back(record);
    return records;
}

std::vector<SharedObject*> markedRecords;  // the records the entries were last marked for

// The names of the module directories whose entries are open.
std::set<std::string> openDirectories() {
    // Names are kept rather than nodes, because Refresh deletes the nodes before it asks which
    // were open.
    std::set<std::string> names;
    for (Construct* dir = TheRepository ? TheRepository->childConstruct : nullptr; dir; dir = dir->siblingConstruct)
        if (!static_cast<Outline*>(dir)->collapsed) names.insert(builder::CaptionText(builder::VisualOf(dir)));
    return names;
}

}  // namespace

const char* RepositoryDirectoryPath() { return kaleon::RepositorySetting(); }

id Repository::init() {
    if (!sendSuper<Repository>(this, init_)) return nullptr;
    Construct* box = builder::Make("TextBox");
    send(box, setminWidth_, 50.0f);
    send(box, setposz_, 1.0f);
    Construct* bg = builder::Make("Lozenge");
    send(bg, setradius_, 3.0f);
    send(bg, setposz_, 0.0f);
    builder::SetCorners(bg, {0, 0, 0, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 0, 0});
    // A background that the box does not accept is released here; the same goes for the box itself
    // below.
    if (!send(box, UpgradeBG_, bg)) send(bg, release_);
    if (!send(this, UpgradeVisual_, box)) send(box, release_);
    // Read back from the node instead of using box, which may just have been released.
    Construct* visual = builder::VisualOf(this);
    builder::SetCaptionText(visual, "Repository");
    send(visual, Organize_);
    return this;
}

void Repository::click(int32_t, Abstraction*, Construct*, EventReceptor* er) {
    // The parent's caption is the directory and this node's the file: "Lists" and "List.dylib"
    // give repositorypath + "Lists/List.dylib". The handler therefore fits file nodes only, and
    // Refresh registers it on no others.
    std::string path = std::string(repositorypath) + builder::CaptionText(builder::VisualOf(parentConstruct)) + "/" +
                       builder::CaptionText(builder::VisualOf(this));
    if (!ObjectIsLoaded(path.c_str())) {
        builder::Trace("load %s", path.c_str());
        SharedObject* module = LoadObject(path.c_str());
        send(BackgroundOf(this), setred_, 1.0f);
        // The test of module comes first in the condition, so a load that gave none enters no
        // classes.
        for (int i = 0; module && i < module->classnum; ++i) enterIntoTree(module->classdata[i]);
    }
    send(er, release_);
}

// Both updates run before the inherited Organize, so that it lays out the current entries. Refresh
// comes first because it also renews markedRecords; the comparison after it then finds nothing new
// and the marking is not done twice.
void RepositoryPanel::Organize() {
    if (RepositoryWatch && RepositoryWatch->Changed()) Refresh();
    if (loadedRecords() != markedRecords) MarkLoadedModules();
    sendSuper<RepositoryPanel>(this, Organize_);
    // Once per frame, as the panel organizes once per frame:
    builder::ShowLibraryProblems();
    builder::TraceLayout();
    builder::KeepRecovery();
    builder::FollowCustomModules();
}

void MarkLoadedModules() {
    // Recorded even when there is no list yet, so the panel's comparison does not keep failing;
    // Refresh marks the entries once they exist.
    markedRecords = loadedRecords();
    if (!TheRepository) return;
    std::set<std::string> loaded;
    // Both sides of the comparison go through resolved: the record paths here and the entry paths
    // below. Resolving only one would miss a module loaded through a link.
    for (SharedObject* record : markedRecords) loaded.insert(resolved(record->path));
    std::string repository = RepositoryDirectoryPath();
    for (Construct* dir = TheRepository->childConstruct; dir; dir = dir->siblingConstruct) {
        std::string directory = repository + builder::CaptionText(builder::VisualOf(dir)) + "/";
        for (Construct* file = dir->childConstruct; file; file = file->siblingConstruct) {
            if (!loaded.count(resolved(directory + builder::CaptionText(builder::VisualOf(file))))) continue;
            send(BackgroundOf(file), setred_, 1.0f);
            RemoveERForCallbackObject(file, file);  // a loaded module takes no click
        }
    }
}

void Refresh() {
    if (!TheRepository) return;
    // Must be read before the children are deleted, as their collapsed flags go with them.
    std::set<std::string> open = openDirectories();
    send(TheRepository, DeleteAllChildren_);
    std::string repository = RepositoryDirectoryPath();
    // The same selector string as in the class registration above; the two must stay equal for a
    // click to reach the handler.
    SEL click = sel_registerName("click:Abs:Receiver:ER:");
    for (const builder::ModuleDirectory& module : builder::ScanRepository(repository)) {
        Construct* node = send(TheRepository, newchild_);
        send(node, StopInput_);
        builder::SetCaptionText(builder::VisualOf(node), module.name.c_str());
        for (const std::string& name : module.files) {
            Construct* file = send(node, newchild_);
            send(file, StopInput_);
            builder::SetCaptionText(builder::VisualOf(file), name.c_str());
            builder::RegisterClicks(file, file, click);
        }
        // Matched by name, so a directory that is new or was renamed starts closed.
        if (open.count(module.name)) send(node, expand_);
        else send(node, collapse_);
    }
    // The new entries carry no marks and all have clicks, so marking has to follow every rebuild,
    // even when the loaded modules are the same as before.
    MarkLoadedModules();
    send(TheRepository, OrganizeAll_);
}

void initRepository() {
    auto* panel = static_cast<RepositoryPanel*>(builder::MakeObject(kaleon::classOf<RepositoryPanel>()));
    if (!panel) return;
    send(panel, posx_posy_posz_, -150.0f, -50.0f, -400.0f);
    send(panel, setradius_, 5.0f);
    builder::SetCorners(panel, {1, 1, 1, 0.6f}, {1, 1, 1, 0.6f}, {0, 0, 1, 0.6f}, {0, 0, 1, 0.6f});
    builder::AttachBehaviors(panel, {"Inflate", "Dragable"});

    TheRepository = static_cast<Repository*>(builder::MakeObject(kaleon::classOf<Repository>()));
    send(TheRepository, setposz_, 1.0f);
    // Needs TheRepository set, since Refresh does nothing without it.
    Refresh();
    builder::MakeScrollArea(panel, TheRepository, 420.0f);  // up to the window's top edge, deeper down
    send(world, AddChild_, static_cast<Construct*>(panel));
    // Until this is set, the panel's Organize skips the poll.
    RepositoryWatch = new builder::DirectoryWatch(RepositoryDirectoryPath());
}
