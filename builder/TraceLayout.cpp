// Where the panels' clickable things are on the screen, printed while tracing so that a person or
// a test driving the builder from outside (xdotool) can find them.
#include "Builder.h"
#include "ClassTree.h"
#include "ConstructTree.h"
#include "Repository.h"

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace {

bool shown(Construct* c) {
    for (Construct* at = c; at && !kaleon::isCapsuleMarker(at); at = at->parentConstruct)
        if (at->visible == 0.0f) return false;
    return c != nullptr;
}

// The centre of c on the screen, in pixels from the window's top left corner.
bool where(Construct* c, int& x, int& y) {
    if (!shown(c)) return false;
    float h = 0, v = 0, z = 0;
    Projected2DContentCenter(c, &h, &v, &z);
    if (!std::isfinite(h) || !std::isfinite(v)) return false;
    x = static_cast<int>(std::lround(winx / 2.0f + h));
    y = static_cast<int>(std::lround(winy / 2.0f - v));
    return true;
}

std::vector<Construct*> children(Construct* c) {
    std::vector<Construct*> out;
    for (Construct* k = c ? c->childConstruct : nullptr; k; k = k->siblingConstruct) out.push_back(k);
    return out;
}

}  // namespace

namespace builder {

void TraceLayout() {
    if (!Tracing()) return;
    static std::map<std::string, std::pair<int, int>> printed;
    std::map<std::string, std::pair<int, int>> now;
    auto note = [&](const std::string& what, Construct* c) {
        int x, y;
        if (where(c, x, y)) now[what] = {x, y};
    };
    for (Construct* dir : children(TheRepository)) {
        std::string name = CaptionText(VisualOf(dir));
        note("repository " + name, VisualOf(dir));
        note("repository " + name + " control", static_cast<Outline*>(dir)->control);
        for (Construct* file : children(dir)) note("repository " + name + "/" + CaptionText(VisualOf(file)), VisualOf(file));
    }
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
        for (Construct* k : children(node)) pending.push_back(k);
    }
    static std::pair<int, int> pointer{-1, -1};
    std::pair<int, int> sampled{winx / 2 + OSCursor.h, winy / 2 - OSCursor.v};
    if (sampled != pointer) Trace("pointer at %d,%d", sampled.first, sampled.second);
    pointer = sampled;
    for (const auto& [what, at] : now) {
        auto before = printed.find(what);
        if (before == printed.end() || before->second != at) Trace("at %d,%d %s", at.first, at.second, what.c_str());
    }
    for (const auto& [what, at] : printed)
        if (!now.count(what)) Trace("gone %s", what.c_str());
    printed = std::move(now);
}

}  // namespace builder
