// Where the panels' clickable things are on the screen, printed while tracing so that a person or
// a test driving the builder from outside (xdotool) can find them.
#include "Builder.h"
#include "ClassTree.h"
#include "BehaviorInspector.h"
#include "ConstructTree.h"
#include "CustomLoader.h"
#include "Inspector.h"
#include "SavePanel.h"
#include "VariableRows.h"
#include "Repository.h"
#include "ScrollArea.h"

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace {

// A hidden ancestor hides c as well. The walk ends at a capsule marker, so neither the marker's
// own visible nor anything above it counts.
bool shown(Construct* c) {
    for (Construct* at = c; at && !kaleon::isCapsuleMarker(at); at = at->parentConstruct)
        if (at->visible == 0.0f) return false;
    return c != nullptr;
}

// The centre of c on the screen, in pixels from the window's top left corner; false when it is
// hidden or scrolled out of its panel.
bool where(Construct* c, int& x, int& y) {
    if (!shown(c) || builder::ScrolledOut(c)) return false;
    float h = 0, v = 0, z = 0;
    Projected2DContentCenter(c, &h, &v, &z);
    // The projection can yield infinity or NaN, which lround cannot turn into a usable pixel.
    if (!std::isfinite(h) || !std::isfinite(v)) return false;
    // The projection counts from the window's centre with y up, the screen from the top left with
    // y down: in a 1000 x 700 window, h = -200 and v = 100 give (300, 250).
    x = static_cast<int>(std::lround(winx / 2.0f + h));
    y = static_cast<int>(std::lround(winy / 2.0f - v));
    return true;
}

// None gives an empty list, so a loop over the children of an absent panel simply does nothing.
std::vector<Construct*> children(Construct* c) {
    std::vector<Construct*> out;
    for (Construct* k = c ? c->childConstruct : nullptr; k; k = k->siblingConstruct) out.push_back(k);
    return out;
}

}  // namespace

namespace builder {

// Gathers the position of everything visible into now, then compares it with printed, which keeps
// the last call's positions, so that a layout at rest prints nothing. Entries are keyed by their
// text: things with the same text share one entry, and the last one noted wins.
void TraceLayout() {
    if (!Tracing()) return;
    static std::map<std::string, std::pair<int, int>> printed;
    std::map<std::string, std::pair<int, int>> now;
    auto note = [&](const std::string& what, Construct* c) {
        int x, y;
        // What is hidden or scrolled out gets no entry, which is what makes it "gone" in the
        // comparison at the end.
        if (where(c, x, y)) now[what] = {x, y};
    };
    for (Construct* dir : children(TheRepository)) {
        std::string name = CaptionText(VisualOf(dir));
        note("repository " + name, VisualOf(dir));
        note("repository " + name + " control", static_cast<Outline*>(dir)->control);
        for (Construct* file : children(dir)) note("repository " + name + "/" + CaptionText(VisualOf(file)), VisualOf(file));
    }
    // A stack instead of recursion. The last child is popped first, so of two visible leaf
    // siblings with the same caption the first is noted last and keeps the entry. The root may be
    // none, hence the test after popping.
    std::vector<Construct*> pending{TheClassTree};
    while (!pending.empty()) {
        Construct* node = pending.back();
        pending.pop_back();
        if (!node) continue;
        note("class " + std::string(CaptionText(VisualOf(node))), VisualOf(node));
        for (Construct* k : children(node)) pending.push_back(k);
    }
    pending = {TheConstructTree};
    while (!pending.empty()) {
        auto* node = static_cast<ConstructTree*>(pending.back());
        pending.pop_back();
        if (!node) continue;
        note("construct " + std::string(CaptionText(node->theClass)), node->theClass);
        for (Construct* entry : children(node->Behavs)) note("behavior " + std::string(CaptionText(entry)), entry);
        // Where the built construct itself is drawn ("scene <Class>").
        if (node != TheConstructTree) note("scene " + std::string(class_getName(node->theConstruct->isa)), node->theConstruct);
        for (Construct* k : children(node)) pending.push_back(k);
    }
    // The inspectors' value cells ("inspector <row>", "behavior value <row>"), a colour picker's
    // controls while it is open ("... <row> red", green, blue, alpha).
    auto noteValue = [&](const std::string& what, Construct* cell) {
        note(what, cell);
        const void* shrunk = send(cell, isKindOfClass_, objc_getClass("ColorPicker")) ? StructureVarMem(cell, "shrunk") : nullptr;
        // Only an open colour picker goes on from here; any other cell, or a picker without a
        // shrunk variable, has just its centre noted.
        if (!shrunk || *static_cast<const bool*>(shrunk)) return;
        const char* controls[] = {"Red", "Green", "Blue", "Alpha"};
        const char* names[] = {"red", "green", "blue", "alpha"};
        for (int i = 0; i < 4; ++i) {
            auto* control = static_cast<Construct*>(StructureVarid(cell, controls[i]));
            note(what + " " + names[i], control);
            // Near the low end of the control's track, where a press sets the value close to 0.
            const void* length = StructureVarMem(control, "length");
            const void* thickness = StructureVarMem(control, "thickness");
            // In the control's own units: a length of 100 and a thickness of 10 give the point (5,
            // 5). A variable that is not found counts as 0.
            float x = length ? 0.05f * *static_cast<const float*>(length) : 0, y = thickness ? 0.5f * *static_cast<const float*>(thickness) : 0, z = 0;
            int px, py;
            // The comma matters: the call replaces x and y with the projected point before
            // isfinite tests them, and it runs only for a control that is shown.
            if (shown(control) && (Projected2DContextPoint(control, &x, &y, &z), std::isfinite(x) && std::isfinite(y))) {
                px = static_cast<int>(std::lround(winx / 2.0f + x));
                py = static_cast<int>(std::lround(winy / 2.0f - y));
                now[what + " " + names[i] + " low"] = {px, py};
            }
        }
    };
    // Column 0 holds the row's name and column 4 its value cell. The loop has no row count: it
    // ends at the first row for which the table answers no name.
    if (auto* inspector = static_cast<Inspector*>(TheInspector))
        for (int row = 0; Construct* name = send(inspector->Variables, col_row_, 0, row); ++row)
            noteValue("inspector " + LabelText(name), send(inspector->Variables, col_row_, 4, row));
    // Here names and values stand in two separate columns, matched by the same row index.
    if (auto* inspector = static_cast<BehaviorInspector*>(TheBehaviorInspector))
        for (int row = 0; Construct* name = send(inspector->BVarName, IndexChild_, row); ++row)
            noteValue("behavior value " + LabelText(name), send(inspector->BVarValue, IndexChild_, row));
    note("save path", FilePath);
    note("save Load", LoadButton);
    note("save Save", SaveButton);
    note("custom path", CustomFilePath);
    note("custom Load", CustomLoadButton);
    for (Construct* entry : children(LoadedCustomModules)) note("custom " + std::string(CaptionText(entry)), entry);
    // Starts at a position outside the window, so that the first call reports the pointer too;
    // after that only a move is printed.
    static std::pair<int, int> pointer{-1, -1};
    std::pair<int, int> sampled{winx / 2 + OSCursor.h, winy / 2 - OSCursor.v};
    if (sampled != pointer) Trace("pointer at %d,%d", sampled.first, sampled.second);
    pointer = sampled;
    // Prints what is new or has moved: an entry at the same pixel as last time stays silent.
    for (const auto& [what, at] : now) {
        auto before = printed.find(what);
        if (before == printed.end() || before->second != at) Trace("at %d,%d %s", at.first, at.second, what.c_str());
    }
    // Needs both maps, so it must run before printed is replaced below. Something that disappears
    // is reported once, since the next call no longer finds it in printed.
    for (const auto& [what, at] : printed)
        if (!now.count(what)) Trace("gone %s", what.c_str());
    printed = std::move(now);
}

}  // namespace builder
