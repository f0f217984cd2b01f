/*
 * Lets a mouse press in the scene select a built construct and draws a yellow outline around the
 * selected one. One invisible-to-picking mark does both: its receptor brings presses to pressed,
 * which asks BuiltConstructAt for the construct under the cursor and hands it to SelectConstruct,
 * and its Draw reads SelectedConstruct each time. Picking draws the world once more in OpenGL's
 * selection manner, with temporary numbers in eventFlag to tell the hits apart. initSceneSelection
 * needs the world to exist.
 */
#include "SceneSelection.h"

#include "Builder.h"
#include "ConstructTree.h"

#include <GL/gl.h>

#include <unordered_map>
#include <vector>

SelectionMark* TheSelectionMark = nullptr;

KALEON_MODULE_CLASS(SelectionMark) {  // registered by builder::RegisterBuilderClasses
    cls.method<&SelectionMark::init>(init_)
        .method<&SelectionMark::Draw>(Draw_)
        .handler<&SelectionMark::pressed>("pressed:Abs:Receiver:ER:");
}

namespace {

// In words, not hits: a hit record with one name takes 4 words, so at most 256 such records fit.
constexpr int kPickWords = 1024;

// The built constructs: every construct under the nodes of the construct tree's top level.
std::vector<Construct*> builtConstructs() {
    std::vector<Construct*> out, pending;
    for (Construct* n = TheConstructTree ? TheConstructTree->childConstruct : nullptr; n; n = n->siblingConstruct)
        if (send(n, isKindOfClass_, kaleon::classOf<ConstructTree>())) pending.push_back(static_cast<ConstructTree*>(n)->theConstruct);
    // An explicit stack instead of recursion. Tree nodes that hold no construct put a null on it,
    // which is dropped here; the order of the result does not matter, as each construct gets its
    // own number.
    while (!pending.empty()) {
        Construct* c = pending.back();
        pending.pop_back();
        if (!c) continue;
        out.push_back(c);
        for (Construct* k = c->childConstruct; k; k = k->siblingConstruct) pending.push_back(k);
    }
    return out;
}

// Separates the roots the user built from the builder's own panels; a construct without a tree
// node counts as not built.
bool isTopLevelBuilt(Construct* root) {
    return root && ConstructToTree(root) && ConstructToTree(root)->parentConstruct == TheConstructTree;
}

}  // namespace

id SelectionMark::init() {
    if (!sendSuper<SelectionMark>(this, init_)) return nullptr;
    organizationFlag = 1 << 20;  // the last root: drawn over the scene and the panels
    return this;
}

void SelectionMark::Draw(int pass) {
    Construct* c = SelectedConstruct ? SelectedConstruct->theConstruct : nullptr;
    // The pass test keeps the outline out of picking, where it would otherwise lie over the
    // construct it surrounds.
    if (pass != kaleon::RenderPass || !c || c == world || !c->rootConstruct) return;
    float w = send(c, Width_), h = send(c, Height_);
    // A scale of 0 is taken as 1, since the corners below are divided by it.
    float sx = c->scalex != 0 ? c->scalex : 1, sy = c->scaley != 0 ? c->scaley : 1;
    // Saves the enables, colour and line width changed below, so that glPopAttrib leaves later
    // drawing as it was.
    glPushAttrib(GL_ENABLE_BIT | GL_CURRENT_BIT | GL_LINE_BIT);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_LIGHTING);
    glPushMatrix();
    glLoadIdentity();
    RecurseTrans(c, c);  // c's frame in the world
    glColor4f(1.0f, 0.85f, 0.0f, 1.0f);
    glLineWidth(2.0f);
    const float pad = 2.0f;
    glBegin(GL_LINE_LOOP);
    // Dividing by the scale keeps the margin at 2 units whatever the scale of c: with w = 100 and
    // sx = 2, x runs from -1 to 51, which scales to -2 to 102.
    glVertex3f(-pad / sx, -pad / sy, 0);
    glVertex3f((w + pad) / sx, -pad / sy, 0);
    glVertex3f((w + pad) / sx, (h + pad) / sy, 0);
    glVertex3f(-pad / sx, (h + pad) / sy, 0);
    glEnd();
    glPopMatrix();
    glPopAttrib();
}

void SelectionMark::pressed(int32_t, Abstraction*, Construct*, EventReceptor*) {
    // A null answer, for empty space or a panel, leaves the selection as it is.
    if (Construct* c = BuiltConstructAt(float(OSCursor.h), float(OSCursor.v))) {
        if (!SelectedConstruct || SelectedConstruct->theConstruct != c) {
            builder::Trace("select %s in the scene", class_getName(c->isa));
            SelectConstruct(c);
        }
    }
}

Construct* BuiltConstructAt(float x, float y) {
    if (!kaleon::HasContext() || !world) return nullptr;
    // Names: each built construct its own; each other root of the world (the builder's panels)
    // one for the whole panel, drawn as its own face.
    std::vector<Construct*> built = builtConstructs();
    std::unordered_map<int32_t, Construct*> named;
    // Starts at 1 because 0 means no name: the flags are set back to 0 afterwards, and hits named
    // 0 are ignored. With 3 built constructs, the panels are numbered from 4.
    int32_t next = 1;
    for (Construct* c : built) {
        c->eventFlag = next;
        named[next++] = c;
    }
    std::vector<Construct*> panels;
    for (RootWrapper* r = world->roots; r; r = r->next)
        if (r->theConstruct && r->theConstruct != TheSelectionMark && !isTopLevelBuilt(r->theConstruct)) {
            panels.push_back(r->theConstruct);
            r->theConstruct->eventFlag = next;
            named[next++] = nullptr;  // a panel: the click is its own
        }
    unsigned int buffer[kPickWords];
    Selection(x, y, 1, 1, buffer, kPickWords);
    for (RootWrapper* r = world->roots; r; r = r->next) {
        // An invisible root is not drawn for picking, so it cannot take the click from what lies
        // behind it.
        if (!r->theConstruct || r->theConstruct->visible == 0.0f) continue;
        glPushMatrix();
        send(r->theConstruct, DrawAll_, kaleon::PickPass);
        glPopMatrix();
    }
    int hits = SelectionCleanup();
    // The numbers must stay in place until the drawing is done, and both lists are cleared so that
    // none is left in eventFlag.
    for (Construct* c : built) c->eventFlag = 0;
    for (Construct* p : panels) p->eventFlag = 0;

    Construct* nearest = nullptr;
    bool found = false;
    unsigned int best = 0;
    size_t at = 0;
    // The index walks records of varying length, so the header is checked against the buffer
    // before it is read and the names after it. A negative count of hits runs no round and the
    // answer is null.
    for (int i = 0; i < hits && at + 3 <= kPickWords; ++i) {
        unsigned int count = buffer[at], zmin = buffer[at + 1];
        if (at + 3 + count > kPickWords) break;
        // A record is the name count, nearest depth, farthest depth, then the names from outermost
        // to innermost. With count 2 the name read is at offset 4, the innermost, and the next
        // record starts at offset 5.
        int32_t name = count ? static_cast<int32_t>(buffer[at + 2 + count]) : 0;
        at += 3 + count;
        auto entry = named.find(name);
        if (name == 0 || entry == named.end()) continue;
        // found is needed beside nearest because a panel is stored as null: testing nearest alone
        // would let a construct behind the panel replace it. At equal depth the earlier hit stays.
        if (!found || zmin < best) {
            best = zmin;
            nearest = entry->second;
            found = true;
        }
    }
    return nearest;
}

void initSceneSelection() {
    TheSelectionMark = static_cast<SelectionMark*>(builder::MakeObject(kaleon::classOf<SelectionMark>()));
    if (!TheSelectionMark) return;
    send(world, AddChild_, static_cast<Construct*>(TheSelectionMark));
    // Every press of button 1 of every mouse, wherever it is: the mark's receptor asks for no pick.
    Class pass = objc_getClass("KaleonPassthrough");
    // Without the class or its need, the mark still outlines the selection, but presses in the
    // scene do not reach it.
    if (!pass || !send(pass, GetNeed_)) return;
    EventReceptor* press = send(kaleon::classOf<EventReceptor>(), Object_EventType_EvalType_ResultType_CallbackObject_Callback_Flags_,
                                static_cast<Construct*>(TheSelectionMark), kaleon::PassMouseButtonPressed(1),
                                kaleon::NoEvaluationType, kaleon::EveryHitResult, static_cast<id>(TheSelectionMark),
                                sel_registerName("pressed:Abs:Receiver:ER:"), int8_t(0));
    send(pass, EventReceptorOnAllOfDeviceType_Device_, press, kaleon::MouseDevice);
}
