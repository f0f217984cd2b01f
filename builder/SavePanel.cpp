#include "SavePanel.h"

#include "Builder.h"
#include "ClassTree.h"
#include "ConstructTree.h"
#include "History.h"
#include "MessageLine.h"
#include "Recovery.h"

#include <kaleon/archive/SavedFile.h>
#include <kaleon/modules/SharedObject.h>
#include <kaleon/modules/TrustedModules.h>
#include <kaleon/foundation/NSString.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>
#include <unistd.h>

Construct* SaveTitle = nullptr;
Construct* FilePath = nullptr;
Construct* LoadButton = nullptr;
Construct* SaveButton = nullptr;
Construct* SaveStatus = nullptr;

KALEON_MODULE_CLASS(SavePanel) {  // registered by builder::RegisterBuilderClasses
    cls.method<&SavePanel::dealloc>(dealloc_)
        .method<&SavePanel::buildNames_Node>(buildNames_Node_)
        .method<&SavePanel::save>(save_)
        .method<&SavePanel::load>(load_);
}

namespace fs = std::filesystem;

std::string DefaultFileDirectory() {
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/Kaleon/";
}

namespace builder {

Construct* AddPanelTitle(Construct* parent, const char* text) {
    Construct* title = Make("Label");
    send(title, setasciistring_, text);
    send(title, r_g_b_, 0.1f, 0.1f, 0.1f);
    send(title, posx_posy_posz_, 0.0f, 55.0f, 0.0f);
    send(parent, AddChild_, title);
    return title;
}

Construct* AddPathBox(Construct* parent) {
    Construct* box = Make("TextBox");
    send(box, posx_posy_posz_, 5.0f, 5.0f, 1.0f);
    SetCaptionText(box, DefaultFileDirectory().c_str());
    send(parent, AddChild_, box);
    return box;
}

Construct* AddPanelButton(Construct* parent, float x, float y, const char* text, id target, SEL callback) {
    Construct* button = Make("Panel");
    send(button, w_h_, 35.0f, 15.0f);
    send(button, posx_posy_posz_, x, y, 1.0f);
    RegisterClicks(button, target, callback);
    Construct* label = Make("Label");
    send(label, r_g_b_, 0.0f, 0.0f, 0.0f);
    send(label, posx_posy_posz_, 3.0f, 3.0f, 1.0f);
    send(label, setasciistring_, text);
    send(button, AddChild_, label);
    send(parent, AddChild_, button);
    return button;
}

Construct* AddStatusLine(Construct* parent) {
    Construct* line = Make("Label");
    send(line, posx_posy_posz_, 5.0f, 23.0f, 1.0f);
    send(line, scalex_scaley_scalez_, 0.7f, 0.7f, 0.7f);
    send(parent, AddChild_, line);
    return line;
}

void ShowStatus(Construct* line, const char* panel, bool failed, const std::string& text) {
    send(line, setasciistring_, text.c_str());
    if (failed) {
        send(line, r_g_b_, 0.6f, 0.0f, 0.0f);
        std::fprintf(stderr, "%s: %s\n", panel, text.c_str());
    } else {
        send(line, r_g_b_, 0.0f, 0.25f, 0.0f);
    }
    Trace("%s", text.c_str());
    Message(failed, std::string(panel) + ": " + text);
}

}  // namespace builder

namespace {

NSString* string(const std::string& s) {
    return send(kaleon::classOf<NSString>(), stringWithCString_encoding_, s.c_str(), NSStringEncoding(1));
}

// The path the box names, a relative one taken in the repository as loading takes it, so that
// saving and loading the same text reach the same file.
std::string boxPath() {
    std::string typed = builder::CaptionText(FilePath);
    if (typed.empty() || typed[0] == '/') return typed;
    auto* resolved = static_cast<NSMutableString*>(send(string(typed), mutableCopy_));
    ResolvePath(resolved);
    std::string full = kaleon::cString(resolved);
    send(resolved, release_);
    return full;
}

// Shows what a save or load did under the buttons; a failure also goes to standard error.
void report(bool failed, const std::string& line) { builder::ShowStatus(SaveStatus, "SavePanel", failed, line); }

// Why path cannot take a file, after making its missing directories; "" when it can.
std::string unwritable(const std::string& path) {
    if (path.empty()) return "no file name";
    std::error_code ec;
    if (path.back() == '/' || fs::is_directory(path, ec)) return "it is a directory; add a file name";
    fs::path directory = fs::path(path).parent_path();
    if (!directory.empty() && !fs::is_directory(directory, ec)) {
        fs::create_directories(directory, ec);
        if (ec) return "cannot make the directory " + directory.string() + ": " + ec.message();
    }
    return "";
}

// Why writing path failed, as far as can be told from outside.
std::string writeFailure(const std::string& path) {
    fs::path directory = fs::path(path).parent_path();
    if (::access(directory.empty() ? "." : directory.c_str(), W_OK) != 0) return std::strerror(errno);
    return "the file could not be written";
}

// Why path could not be loaded.
std::string readFailure(const std::string& path) {
    if (path.empty()) return "no file name";
    std::error_code ec;
    if (!fs::exists(path, ec)) return ec ? ec.message() : "no such file";
    if (fs::is_directory(path, ec)) return "it is a directory";
    if (::access(path.c_str(), R_OK) != 0) return std::strerror(errno);
    return "it is not a construct-tree file, or it is damaged";
}

// The loaded module of a dependency path as the file holds it: that path, or for a module of a
// repository the same module in the current one (where loading took it from).
SharedObject* loadedModule(NSString* dependency) {
    if (SharedObject* module = ObjectIsLoaded(kaleon::cString(dependency))) return module;
    NSString* relative = isRepositoryPath(dependency) ? JustModule(dependency) : nullptr;
    return relative ? ObjectIsLoaded((std::string(repositorypath) + kaleon::cString(relative)).c_str()) : nullptr;
}

// The file whose modules from outside the repository the line under the buttons named last: a
// second Load of it is the user's consent to run them.
std::string awaitingConsent;

// True when the modules path names outside the repository may run: it names none, the user
// agreed to each before (in this run, or by loading it by hand), or this Load repeats the one
// whose line named them. Otherwise the line names them and asks for a second Load.
bool outsideModulesAgreed(const std::string& path) {
    std::vector<std::string> unagreed;
    for (const std::string& module : kaleon::outsideModules(string(path)))
        if (!kaleon::moduleConsented(module)) unagreed.push_back(module);
    if (unagreed.empty() || awaitingConsent == path) {
        for (const std::string& module : unagreed) kaleon::consentToModule(module);
        awaitingConsent.clear();
        return true;
    }
    awaitingConsent = path;
    std::string names;
    for (const std::string& module : unagreed) names += (names.empty() ? "" : ", ") + module;
    report(true, path + " runs code from outside the repository: " + names + "; Load again to run it");
    return false;
}

}  // namespace

void SavePanel::dealloc() {
    if (TheSavePanel == this) TheSavePanel = SaveTitle = FilePath = LoadButton = SaveButton = SaveStatus = nullptr;
    sendSuper<SavePanel>(this, dealloc_);
}

void SavePanel::buildNames_Node(NSMutableDictionary* names, ConstructTree* node) { BuildNames(names, node); }

void SavePanel::save() {
    std::string path = boxPath();
    if (std::string why = unwritable(path); !why.empty()) return report(true, "cannot save " + path + ": " + why);
    NSMutableArray* list = SceneList();
    int built = static_cast<int>(send(list, count_)) - 1;
    bool saved = send(kaleon::classOf<SavedFile>(), Save_Path_, static_cast<NSArray*>(list), string(path));
    send(list, release_);
    if (!saved) return report(true, "cannot save " + path + ": " + writeFailure(path));
    builder::SceneSaved(path);
    report(false, "saved " + std::to_string(built) + " construct" + (built == 1 ? "" : "s") + " to " + path);
}

void SavePanel::load() {
    std::string path = boxPath();
    if (!path.empty() && !outsideModulesAgreed(path)) return;
    SavedFile* file = path.empty() ? nullptr : send(kaleon::alloc<SavedFile>(), initLoad_, string(path));
    if (!file) return report(true, "cannot load " + path + ": " + readFailure(path));
    NSArray* objects = file->ObjectArray;
    int before = send(TheConstructTree, ChildCount_);
    builder::RecordEdit("load");
    AddBuiltTrees(objects, file->NameIndex);
    int added = send(TheConstructTree, ChildCount_) - before;
    // The classes of the modules the file brought, in the class tree (entering one again adds
    // nothing).
    for (NSUInteger i = 0; i < send(file->Dependencies, count_); ++i)
        if (SharedObject* module = loadedModule(static_cast<NSString*>(send(file->Dependencies, objectAtIndex_, i))))
            for (int k = 0; k < module->classnum; ++k) enterIntoTree(module->classdata[k]);
    NSUInteger missing = send(file->MissingClasses, count_);
    std::string line = "loaded " + std::to_string(added) + " construct" + (added == 1 ? "" : "s") + " from " + path;
    if (missing) line += "; classes not available: " + std::to_string(missing);
    send(file, release_);
    if (before == 0) builder::SceneSaved(path);  // the scene is the file's alone
    report(missing != 0, line);
}

void initSavePanel() {
    auto* panel = static_cast<SavePanel*>(builder::MakeObject(kaleon::classOf<SavePanel>()));
    if (!panel) return;
    TheSavePanel = panel;
    send(panel, posx_posy_posz_, -480.0f, -300.0f, -350.0f);
    for (int corner : {0, 1}) send(panel, setcolor_r_g_b_, corner, 0.3f, 0.6f, 0.6f);
    for (int corner : {2, 3}) send(panel, setcolor_r_g_b_a_, corner, 0.1f, 0.6f, 0.1f, 0.25f);
    builder::AttachBehaviors(panel, {"Inflate", "Dragable"});
    SaveTitle = builder::AddPanelTitle(panel, "Saved Construct Tree File");
    FilePath = builder::AddPathBox(panel);
    LoadButton = builder::AddPanelButton(panel, 5.0f, 35.0f, "Load", panel, load_.sel);
    SaveButton = builder::AddPanelButton(panel, 45.0f, 35.0f, "Save", panel, save_.sel);
    // The last save or load, in a smaller line between the path box and the buttons.
    SaveStatus = builder::AddStatusLine(panel);
    send(world, AddChild_, static_cast<Construct*>(panel));
}
