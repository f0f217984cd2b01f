#include "Hierarchy.h"

#include <kaleon/events/Events.h>
#include <kaleon/platform/GLinterface.h>
#include <kaleon/scene/ConstructGoingAway.h>
#include <kaleon/scene/Geometry.h>
#include <kaleon/Module.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

bool isPlaceholder(Construct* c) { return send(c, isKindOfClass_, kaleon::classOf<Placeholder>()); }

bool isPlaceholderFor(Construct* c, Construct* s) {
    return isPlaceholder(c) && static_cast<Placeholder*>(c)->realConstruct == s;
}

// The clamp's data space is the child and its data is a field inside that child, so the clamp has
// to leave its list before the child is destroyed. The caller gets the reference and hands it to a
// list.
ValueInteractor* clampOn(Construct* c, float* field) {
    return send(kaleon::alloc<Clamp>(), init_Data_, static_cast<id>(c), field);
}

// Puts clamp into the list right after the clamp whose data space is after; at the head for none,
// at the end when no clamp has that data space.
void insertClamp(ValueInteractor*& head, ValueInteractor* clamp, Construct* after) {
    // at points to the link to rewrite, either head itself or some clamp's next, so one splice
    // serves every position. With the list A, B and after = A, the new clamp C gives A, C, B.
    ValueInteractor** at = &head;
    if (after) {
        ValueInteractor* k = head;
        while (k && k->dataspace != static_cast<id>(after)) k = k->next;
        if (k) {
            at = &k->next;
        } else {
            while (*at) at = &(*at)->next;
        }
    }
    clamp->next = *at;
    *at = clamp;
}

// Unlinks and releases the clamp of c; false when the list holds none.
bool dropClamp(ValueInteractor*& head, Construct* c) {
    for (ValueInteractor** at = &head; *at; at = &(*at)->next) {
        if ((*at)->dataspace != static_cast<id>(c)) continue;
        ValueInteractor* clamp = *at;
        *at = clamp->next;
        // The clamp is cut off from the rest of the list before its release, since the remaining
        // clamps still belong to the hierarchy.
        clamp->next = nullptr;
        send(clamp, release_);
        return true;
    }
    return false;
}

Construct* clampChild(ValueInteractor* k) { return static_cast<Construct*>(k->dataspace); }

float height(Construct* c) { return send(c, Height_); }
float width(Construct* c) { return send(c, Width_); }

// Whether c is x or one of x's ancestors (owners included).
bool isSelfOrAncestor(const Construct* c, const Construct* x) {
    // The walk begins at x itself, so a construct counts as its own ancestor here; over relies on
    // that to refuse dropping a hierarchy into itself.
    for (; x; x = x->parentConstruct)
        if (x == c) return true;
    return false;
}

// The receptors of a hierarchy (evaluation 0, result 0, flags 0): one reference each, the
// hierarchy's; its destruction releases them (CleanEvents).
void registerReceptors(Hierarchy* h) {
    // These strings must match the handler names given in the class registration below, because
    // the callbacks are found by selector and a mismatch shows up only at run time.
    SEL swap = sel_registerName("childSwap:Abs:Rec:"), hover = sel_registerName("childHover:Abs:Rec:");
    auto receptor = [h](int32_t event, SEL callback) {
        return send(kaleon::classOf<EventReceptor>(), Object_EventType_EvalType_ResultType_CallbackObject_Callback_Flags_,
                    static_cast<Construct*>(h), event, kaleon::NoEvaluationType, kaleon::NearestResult,
                    static_cast<id>(h), callback, int8_t(0));
    };
    // The classes are looked up by name and asked whether they are needed, so a hierarchy can be
    // made when either way of pointing is absent; it then simply gets no events from that one.
    Class cursor = objc_getClass("KaleonCursor");
    if (cursor && send(cursor, GetNeed_)) {
        send(cursor, EventReceptorOnAll_, receptor(kaleon::CursorButtonReleased(1), swap));
        send(cursor, EventReceptorOnAll_, receptor(kaleon::CursorMoved, hover));
    }
    Class pass = objc_getClass("KaleonPassthrough");
    if (pass && send(pass, GetNeed_)) {
        send(pass, EventReceptorOnAllOfDeviceType_Device_, receptor(kaleon::PassMouseButtonReleased(1), swap),
             kaleon::MouseDevice);
        // The pass-through reports X and Y as separate events, so both lead to the hover handler;
        // with one alone, a purely vertical or purely horizontal move would go unnoticed.
        send(pass, EventReceptorOnAllOfDeviceType_Device_, receptor(kaleon::PassMouseX, hover), kaleon::MouseDevice);
        send(pass, EventReceptorOnAllOfDeviceType_Device_, receptor(kaleon::PassMouseY, hover), kaleon::MouseDevice);
    }
}

// Makes a placeholder for s next to c (after it in child order, or before it), closing the one
// s had, unless the neighbour on that side already is s's placeholder.
void openPlaceholder(Hierarchy* h, Construct* c, Construct* s, bool after, char axis) {
    int k = send(h, ChildIndex_, c);
    // When s's gap is already on the wanted side, it is kept. Without this test, each pointer move
    // over the same half of c would close the gap and start a new one from nothing.
    if (isPlaceholderFor(send(h, IndexChild_, after ? k + 1 : k - 1), s)) return;
    // reduceToKill clears the old gap's realConstruct, so from here PlaceholderForConstruct no
    // longer finds it, and s has one open gap at a time even while the old one is still shrinking.
    send(send(h, PlaceholderForConstruct_, s), reduceToKill_);
    Placeholder* p = kaleon::make<Placeholder>();
    send(p, SetReal_Spacing_Axis_, s, h->spacing, axis);
    if (after) send(h, AddChild_InfrontOf_, static_cast<Construct*>(p), c);
    else send(h, AddChild_Behind_, static_cast<Construct*>(p), c);
}

}  // namespace

KALEON_MODULE_CLASS(Hierarchy) {
    cls.ivar("type", &Hierarchy::type)
        .ivar("alignment", &Hierarchy::alignment)
        .ivar("vistype", &Hierarchy::vistype)
        .ivar("intype", &Hierarchy::intype)
        .ivar("spacing", &Hierarchy::spacing)
        .ivar("indentation", &Hierarchy::indentation)
        .ivar("MaxSize", &Hierarchy::MaxSize)
        .ivar("Visual", &Hierarchy::Visual)
        .ivar("VerticalClamps", &Hierarchy::VerticalClamps)
        .ivar("HorizontalClamps", &Hierarchy::HorizontalClamps)
        .method<&Hierarchy::init>(init_)
        .method<&Hierarchy::dealloc>(dealloc_)
        .method<&Hierarchy::Organize>(Organize_)
        .method<&Hierarchy::Draw>(Draw_)
        .method<&Hierarchy::Height>(Height_)
        .method<&Hierarchy::Width>(Width_)
        .method<&Hierarchy::UnscaledHeight>(UnscaledHeight_)
        .method<&Hierarchy::UnscaledWidth>(UnscaledWidth_)
        .method<&Hierarchy::WidestChild>(WidestChild_)
        .method<&Hierarchy::HighestChild>(HighestChild_)
        .method<&Hierarchy::WidestVisibleChild>(WidestVisibleChild_)
        .method<&Hierarchy::HighestVisibleChild>(HighestVisibleChild_)
        .method<&Hierarchy::getVisual>(Visual_)
        .method<&Hierarchy::UpgradeVisual>(UpgradeVisual_)
        .method<&Hierarchy::AddChild>(AddChild_)
        .method<&Hierarchy::RemovedChild_Index>(RemovedChild_Index_)
        .method<&Hierarchy::PlaceholderForConstruct>(PlaceholderForConstruct_)
        .handler<&Hierarchy::childSwap>("childSwap:Abs:Rec:")
        .handler<&Hierarchy::childHover>("childHover:Abs:Rec:")
        .method<&Hierarchy::encodeWithCoder>(encodeWithCoder_)
        .method<&Hierarchy::initWithCoder>(initWithCoder_);
}

// [SECTION] Creation and destruction ---------------------------------------------------------

id Hierarchy::init() {
    if (!sendSuper<Hierarchy>(this, init_)) return nullptr;
    type = 2;
    alignment = 0;
    vistype = 0;
    intype = 0;
    spacing = 1.0f;
    indentation = 5.0f;
    MaxSize = 0;
    Visual = nullptr;
    VerticalClamps = HorizontalClamps = nullptr;
    // The receptors are registered whatever intype is; held turns their events away while intype
    // is not 1, so a program can switch dragging on later by setting the field.
    registerReceptors(this);
    return this;
}

void Hierarchy::dealloc() {
    // A refusal leaves the hierarchy whole: nothing has been released yet, and the superclass
    // dealloc is not reached.
    if (!send(this, UnhookSelf_)) return;  // encapsulated: refused, as every construct refuses
    intype = 0;                            // the children leave without opening gaps
    if (Visual) {
        send(this, Decapsulate_, Visual);
        send(Visual, release_);
        Visual = nullptr;
    }
    // The children go before the clamp lists, because RemovedChild_Index looks up a leaving
    // child's clamps in those lists. The chain releases then take whatever clamps are left.
    send(this, DeleteAllChildren_);
    send(VerticalClamps, chainrelease_);
    send(HorizontalClamps, chainrelease_);
    VerticalClamps = HorizontalClamps = nullptr;
    sendSuper<Hierarchy>(this, dealloc_);
}

// [SECTION] Children and their clamps --------------------------------------------------------

Construct* Hierarchy::AddChild(Construct* c) {
    Construct* r = sendSuper<Hierarchy>(this, AddChild_, c);
    if (!r) return nullptr;
    // The superclass answers null for a refusal, the hierarchy itself when the child has no
    // sibling before it, or else the sibling it now follows. That answer places the clamps, so
    // list order stays child order, which Organize and childHover depend on.
    Construct* after = r == this ? nullptr : r;
    insertClamp(VerticalClamps, clampOn(c, &c->posy), after);
    insertClamp(HorizontalClamps, clampOn(c, &c->posx), after);
    return r;
}

void Hierarchy::RemovedChild_Index(Construct* c, int index) {
    RemoveERForCallbackObject(c, this);
    // Both lists are visited even if the first lacks the child. The clamps go before any gap is
    // added, since they point into the child that is leaving.
    for (ValueInteractor** list : {&VerticalClamps, &HorizontalClamps})
        if (!dropClamp(*list, c) && *list) std::printf("poopoo, not in here\n");
    // Placeholders are exempt: otherwise a gap that closes and is removed would leave another gap
    // behind it, without end.
    if (intype == 1 && !isPlaceholder(c)) {
        Placeholder* gap = kaleon::make<Placeholder>();
        send(gap, SetRealFull_Spacing_, c, spacing);
        // Where c was, even among siblings of equal organizationFlag: before the one that followed it.
        if (Construct* following = send(this, IndexChild_, index))
            send(this, AddChild_Behind_, static_cast<Construct*>(gap), following);
        else
            send(this, AddChild_OrgFlag_, static_cast<Construct*>(gap), c->organizationFlag);
    }
    sendSuper<Hierarchy>(this, RemovedChild_Index_, c, index);
}

Placeholder* Hierarchy::PlaceholderForConstruct(Construct* c) {
    // Closing placeholders have a null realConstruct, so without this test a null argument would
    // match one of them.
    if (!c) return nullptr;
    for (Construct* x = childConstruct; x; x = x->siblingConstruct)
        if (isPlaceholderFor(x, c)) return static_cast<Placeholder*>(x);
    return nullptr;
}

// Returns true when the hierarchy has taken over the caller's reference or already shows this
// visual. On false the reference stays with the caller, as initWithCoder shows by releasing it.
bool Hierarchy::UpgradeVisual(Construct* visual) {
    // Setting the current visual again must stop here, because the code below would release it
    // before encapsulating it once more.
    if (visual && visual == Visual) return true;
    // The kind is checked before the old visual is given up, so an object of the wrong kind
    // changes nothing.
    if (visual && !send(visual, isKindOfClass_, kaleon::classOf<Construct>())) return false;
    if (Visual) {
        send(this, Decapsulate_, Visual);
        send(Visual, release_);
        Visual = nullptr;
    }
    Visual = send(this, Encapsulate_, visual);
    return Visual != nullptr;
}

// [SECTION] Measures -------------------------------------------------------------------------

float Hierarchy::UnscaledHeight() {
    // The visual adds no spacing of its own; the gap after it comes out of the one spacing each
    // child adds. With a visual of 20, children of 10 and 30 and spacing 1, a column is 20 + 11 +
    // 31 = 62 high.
    float visual = Visual ? height(Visual) : 0;
    if (type == 1) {
        float most = visual;
        for (Construct* c = childConstruct; c; c = c->siblingConstruct)
            if (counts(c)) most = std::max(most, height(c));
        return most;
    }
    if (type != 0 && type != 2) return 0;
    float sum = visual;
    for (Construct* c = childConstruct; c; c = c->siblingConstruct)
        if (counts(c)) sum += height(c) + (isPlaceholder(c) ? 0 : spacing);
    return sum;
}

float Hierarchy::UnscaledWidth() {
    float visual = Visual ? width(Visual) : 0;
    if (type == 1) {
        // In a row, widths add up as heights do in a column: a visual of 20 and children of 10 and
        // 30 with spacing 1 make 62.
        float sum = visual;
        for (Construct* c = childConstruct; c; c = c->siblingConstruct)
            if (counts(c)) sum += width(c) + spacing;
        return sum;
    }
    if (type != 0 && type != 2) return 0;
    // The indent widens the children but not the visual: with indentation 5, a child of 40 needs
    // 45, so a visual of 50 still decides the width.
    float indent = type == 2 ? indentation : 0;
    float most = visual;
    for (Construct* c = childConstruct; c; c = c->siblingConstruct)
        if (counts(c)) most = std::max(most, width(c) + indent);
    return most;
}

// The scale is applied once, here. The unscaled measures sum the children's own Height and Width,
// which for a nested hierarchy already include that hierarchy's scale.
float Hierarchy::Height() { return send(this, UnscaledHeight_) * scaley; }
float Hierarchy::Width() { return send(this, UnscaledWidth_) * scalex; }

namespace {
template <class Measure>
float largest(Construct* parent, bool visibleOnly, Measure measure) {
    // The first measure replaces the initial 0 instead of competing with it, so negative extents
    // are compared among themselves; 0 is returned only when no child qualifies or the largest
    // measure is 0.
    bool any = false;
    float most = 0;
    for (Construct* c = parent->childConstruct; c; c = c->siblingConstruct) {
        // This looks at visible alone and not at counts, so vistype 1 does not bring hidden
        // children into the visible measures.
        if (visibleOnly && c->visible == 0.0f) continue;
        float m = measure(c);
        most = any ? std::max(most, m) : m;
        any = true;
    }
    return most;
}
}  // namespace

float Hierarchy::WidestChild() { return largest(this, false, width); }
float Hierarchy::HighestChild() { return largest(this, false, height); }
float Hierarchy::WidestVisibleChild() { return largest(this, true, width); }
float Hierarchy::HighestVisibleChild() { return largest(this, true, height); }

// [SECTION] Layout and drawing ---------------------------------------------------------------

void Hierarchy::Organize() {
    sendSuper<Hierarchy>(this, Organize_);
    // The visual is organised before it is measured, so the positions below use its size for this
    // pass.
    send(Visual, Organize_);
    if (type == 1) {
        float x = 0;
        if (Visual) {
            Visual->posx = 0;
            x = width(Visual) + spacing;
        }
        for (ValueInteractor* k = HorizontalClamps; k; k = k->next) {
            // A hidden child is fed a position too but does not advance x, so the next child gets
            // the same one. With a visual of 20, children of 10 and 30 and spacing 1, the feeds
            // are 21 and 32, and the row ends at 62.
            send(k, Feed_, x);
            if (counts(clampChild(k))) x += width(clampChild(k)) + spacing;
        }
        return;
    }
    if (type != 0 && type != 2) return;

    // y starts at the top edge and moves down, each child being placed by its lower edge. In the
    // indented column of 62 (visual 20, children 10 and 30, spacing 1) the visual goes to 42 and
    // the children to 31 and 0.
    float y = send(this, UnscaledHeight_);
    if (Visual) {
        Visual->posy = y - height(Visual);
        y = Visual->posy - spacing;
    }
    for (ValueInteractor* k = VerticalClamps; k; k = k->next) {
        Construct* c = clampChild(k);
        // A hidden child is fed the place it would have if shown, while y stays put, so the
        // children after it do not move.
        if (!counts(c)) {
            send(k, Feed_, y - height(c));
            continue;
        }
        y -= height(c);
        send(k, Feed_, y);
        if (type == 2 || !isPlaceholder(c)) y -= spacing;
    }
    if (type == 2) {
        for (ValueInteractor* k = HorizontalClamps; k; k = k->next) send(k, Feed_, indentation);
        return;
    }

    // Children are placed in the hierarchy's own, unscaled units.
    float across = send(this, UnscaledWidth_);
    for (ValueInteractor* k = HorizontalClamps; k; k = k->next) {
        float w = width(clampChild(k));
        // With across 100 and a child 40 wide, centred gives 50 - 20 = 30 and right gives 60. The
        // visual's posx is not touched here.
        send(k, Feed_, alignment == 1 ? across / 2 - w / 2 : alignment == 2 ? across - w : 0.0f);
    }
    if (MaxSize != 0) {
        float unscaled = send(this, UnscaledHeight_);
        float s = 1.0f;
        // The test on the unscaled height keeps the scale steady: at 200 unscaled and MaxSize 50,
        // s is 0.25 and Height becomes exactly 50, so on the next pass the scaled height alone
        // would no longer call for scaling. The test above 0 keeps an empty column from dividing
        // by zero.
        if (unscaled > 0 && (MaxSize < send(this, Height_) || unscaled > MaxSize)) s = MaxSize / unscaled;
        // A non-zero MaxSize takes over all three scales, replacing any set from outside; with
        // MaxSize 0 they are left as they are.
        scalex = scaley = scalez = s;
    }
}

void Hierarchy::Draw(int pass) { send(Visual, EncapsulatedFullDraw_, pass); }

// [SECTION] Dragging in and out --------------------------------------------------------------

namespace {

// The construct abs holds (its primary selection) when h is interactive and can adopt it; none
// when there is nothing to do.
Construct* held(Hierarchy* h, Abstraction* abs) {
    // The class is checked before selected is read, because the cast in the handler's signature
    // proves nothing about the object that arrives with the event.
    if (h->intype != 1 || !send(abs, isKindOfClass_, kaleon::classOf<Abstraction>())) return nullptr;
    // The context is required because the callers go on to project points through the current
    // view.
    if (!abs->selected || !kaleon::HasContext()) return nullptr;
    return abs->selected->dasel;
}

// The centre of s's content as a point of h's plane; false when it lies outside h's extent, or
// when h cannot take s (s is encapsulated, or h itself or one of its ancestors).
bool over(Hierarchy* h, Construct* s, float* px, float* py) {
    // Taking in itself or an ancestor would make the construct tree loop, and an encapsulated
    // construct belongs to its owner.
    if (send(s, isEncapsulated_) || isSelfOrAncestor(s, h)) return false;
    float z = 0;
    Projected2DContentCenter(s, px, py, &z);
    ScreenToConstruct(h, px, py, &z);
    // The point is now in h's own units, so it is compared with the unscaled extent. A hierarchy
    // 200 wide at scale 0.5 looks 100 wide, yet a local x of 150 is inside it.
    return *px >= 0 && *px <= send(h, UnscaledWidth_) && *py >= 0 && *py <= send(h, UnscaledHeight_);
}

}  // namespace

void Hierarchy::childHover(int32_t, Abstraction* abs, Construct*) {
    Construct* s = held(this, abs);
    if (!s) return;
    float px = 0, py = 0;
    if (!over(this, s, &px, &py)) {
        // Moving off the hierarchy closes the gap, so a release outside finds no place waiting for
        // s.
        send(PlaceholderForConstruct(s), reduceToKill_);
        return;
    }
    if (type == 0 || type == 2) {
        // The walk repeats the column's slots from the top. When there are no children it finds no
        // slot, and no gap opens.
        float y = send(this, UnscaledHeight_);
        if (Visual) y -= height(Visual) + spacing;
        for (ValueInteractor* k = VerticalClamps; k; k = k->next) {
            Construct* c = clampChild(k);
            if (counts(c)) y -= height(c) + (isPlaceholder(c) ? 0 : spacing);
            // y is now the bottom of c's slot, gap included, and the first slot whose bottom lies
            // below the point is the one hit. A hidden child leaves y unchanged, so it is never
            // hit.
            if (!(py > y)) continue;
            if (isPlaceholder(c)) {
                // Over its own gap s has nothing to change; opening another beside it would make
                // the layout jump under the pointer.
                if (static_cast<Placeholder*>(c)->realConstruct == s) return;
                continue;
            }
            // The lower half of c (and the gap below it) opens a gap after c, the upper half one before.
            openPlaceholder(this, c, s, py - y - spacing < height(c) / 2, 'y');
            return;
        }
    } else if (type == 1) {
        float x = Visual ? width(Visual) + spacing : 0;
        for (ValueInteractor* k = HorizontalClamps; k; k = k->next) {
            Construct* c = clampChild(k);
            // The slot's left edge is kept before x moves past it. For a first child 10 wide with
            // spacing 1 the slot runs from 0 to 11; px 7 is in its right half, so the gap goes
            // after it.
            float left = x;
            if (counts(c)) x += width(c) + spacing;
            if (!(px < x)) continue;
            if (isPlaceholder(c)) {
                if (static_cast<Placeholder*>(c)->realConstruct == s) return;
                continue;
            }
            // The right half of c (and the gap after it) opens a gap after c, the left half one before.
            openPlaceholder(this, c, s, px - left >= width(c) / 2, 'x');
            return;
        }
    }
}

void Hierarchy::childSwap(int32_t, Abstraction* abs, Construct*) {
    Construct* s = held(this, abs);
    if (!s) return;
    float px = 0, py = 0;
    bool inside = over(this, s, &px, &py);
    Placeholder* gap = PlaceholderForConstruct(s);
    if (!inside) {
        send(gap, reduceToKill_);
        return;
    }
    if (!gap) return;
    // The flag is read before the release, which may destroy the gap; it is what gives s the gap's
    // place among the children.
    int flag = gap->organizationFlag;
    send(gap, release_);
    // The layout sets no z, so the depth s had while it was carried would otherwise stay with it.
    s->posz = 0;
    send(this, AddChild_OrgFlag_, s, flag);
}

// [SECTION] Archiving ------------------------------------------------------------------------

void Hierarchy::encodeWithCoder(NSCoder* coder) {
    sendSuper<Hierarchy>(this, encodeWithCoder_, coder);
    // Clamps and receptors are not written here; initWithCoder makes new ones.
    send(this, encodeScalarsWithCoder_Class_, coder, kaleon::classOf<Hierarchy>());
    send(coder, encodeObject_forKey_, static_cast<id>(Visual), kaleon::str("Visual"));
}

id Hierarchy::initWithCoder(NSCoder* coder) {
    send(this, initScalarsWithCoder_Class_, coder, kaleon::classOf<Hierarchy>());
    Visual = nullptr;
    VerticalClamps = HorizontalClamps = nullptr;
    if (Construct* visual = kaleon::freeDecodedPart(this, coder, "Visual", nullptr))  // installed afresh
        if (!send(this, UpgradeVisual_, visual)) send(visual, release_);
    if (!sendSuper<Hierarchy>(this, initWithCoder_, coder)) return nullptr;
    // The children came back as a list: each gets its clamps, in child order (once, however the
    // archive links them: the checks after decoding refuse a looped list), appended at the lists'
    // ends.
    ValueInteractor** verticalEnd = &VerticalClamps;
    ValueInteractor** horizontalEnd = &HorizontalClamps;
    for (Construct* c : kaleon::decodedChildren(this)) {
        *verticalEnd = clampOn(c, &c->posy);
        verticalEnd = &(*verticalEnd)->next;
        *horizontalEnd = clampOn(c, &c->posx);
        horizontalEnd = &(*horizontalEnd)->next;
    }
    registerReceptors(this);
    return this;
}

// [SECTION] Placeholder ----------------------------------------------------------------------

KALEON_MODULE_CLASS(Placeholder) {
    cls.ivar("realConstruct", &Placeholder::realConstruct)
        .ivar("w", &Placeholder::w)
        .ivar("h", &Placeholder::h)
        .ivar("d", &Placeholder::d)
        .ivar("wTimer", &Placeholder::wTimer)
        .ivar("hTimer", &Placeholder::hTimer)
        .ivar("dTimer", &Placeholder::dTimer)
        .ivar("space", &Placeholder::space)
        .ivar("status", &Placeholder::status)
        .method<&Placeholder::Draw>(Draw_)
        .method<&Placeholder::Width>(Width_)
        .method<&Placeholder::Height>(Height_)
        .method<&Placeholder::Depth>(Depth_)
        .method<&Placeholder::SetReal_Spacing_Axis>(SetReal_Spacing_Axis_)
        .method<&Placeholder::SetRealFull_Spacing>(SetRealFull_Spacing_)
        .method<&Placeholder::reduceToKill>(reduceToKill_)
        .method<&Placeholder::reduced>(reduced_)
        .handler<&Placeholder::timerEnded>("timerEnded:")
        .method<&Placeholder::encodeWithCoder>(encodeWithCoder_)
        .method<&Placeholder::initWithCoder>(initWithCoder_);
}

namespace {

// The placeholders keeping room for a construct (realConstruct set), which they do not own.
std::vector<Placeholder*> keepingRoom;

void keepRoom(Placeholder* p) {
    if (std::find(keepingRoom.begin(), keepingRoom.end(), p) == keepingRoom.end()) keepingRoom.push_back(p);
}

void stopKeepingRoom(Placeholder* p) { keepingRoom.erase(std::remove(keepingRoom.begin(), keepingRoom.end(), p), keepingRoom.end()); }

// A construct going away: the gaps kept for it forget it and close as any gap closes; a
// placeholder going away leaves the list.
void constructGoingAway(id c) {
    if (keepingRoom.empty()) return;
    std::vector<Placeholder*> closing;
    for (Placeholder* p : keepingRoom)
        if (p->realConstruct == c) closing.push_back(p);
    for (Placeholder* p : closing) send(p, reduceToKill_);
    stopKeepingRoom(static_cast<Placeholder*>(c));
}

// After keepingRoom: taken away at unload before the list goes.
KALEON_MODULE_CONSTRUCT_GOING_AWAY(constructGoingAway);

// A quarter-second linear run of field to destination that replaces any timer running on it.
Timer* run(Placeholder* p, float* field, float destination, const char* completion) {
    return send(kaleon::classOf<Timer>(), Object_Data_Destination_Method_Time_CallbackObject_Callback_Flags_,
                static_cast<id>(p), field, destination, linear_.sel, 0.25f, static_cast<id>(p),
                sel_registerName(completion), char(TimerReplace));
}
}  // namespace

void Placeholder::SetReal_Spacing_Axis(Construct* c, float spacing, char axis) {
    space = spacing;
    realConstruct = c;
    if (c) keepRoom(this);
    else stopKeepingRoom(this);
    float cw = send(c, Width_), ch = send(c, Height_);
    wTimer = run(this, &w, axis == 'x' ? cw : cw + spacing, "timerEnded:");
    hTimer = run(this, &h, axis == 'x' ? ch + spacing : ch, "timerEnded:");
    dTimer = run(this, &d, send(c, Depth_), "timerEnded:");
    status = 1;
}

void Placeholder::SetRealFull_Spacing(Construct* c, float spacing) {
    space = spacing;
    // The extents are set at once and only then run down, so the gap begins at the size of the
    // child that left and the siblings close in gradually.
    w = send(c, Width_) + spacing;
    h = send(c, Height_) + spacing;
    d = send(c, Depth_) + spacing;
    send(this, reduceToKill_);
}

void Placeholder::reduceToKill() {
    wTimer = run(this, &w, 0.0f, "timerEnded:");
    hTimer = run(this, &h, 0.0f, "timerEnded:");
    dTimer = run(this, &d, 0.0f, "reduced");
    realConstruct = nullptr;
    stopKeepingRoom(this);
    status = 2;
}

void Placeholder::reduced() {
    // The handle is cleared first, since the object may be gone once release returns.
    dTimer = nullptr;
    send(this, release_);
}

void Placeholder::timerEnded(Timer* finished) {
    // Handles are compared one by one, so a timer that has since been replaced matches none and
    // the newer handle stays.
    for (Timer** t : {&wTimer, &hTimer, &dTimer})
        if (*t == finished) *t = nullptr;
}

void Placeholder::encodeWithCoder(NSCoder* coder) {
    sendSuper<Placeholder>(this, encodeWithCoder_, coder);
    send(this, encodeScalarsWithCoder_Class_, coder, kaleon::classOf<Placeholder>());
}

id Placeholder::initWithCoder(NSCoder* coder) {
    send(this, initScalarsWithCoder_Class_, coder, kaleon::classOf<Placeholder>());
    // A decoded gap stands for no construct, so PlaceholderForConstruct cannot find it and a new
    // drag opens its own.
    realConstruct = nullptr;
    wTimer = hTimer = dTimer = nullptr;
    if (!sendSuper<Placeholder>(this, initWithCoder_, coder)) return nullptr;
    // The drag it served is over: a gap read back inside a hierarchy closes; one on its own stays
    // as it is, owned by whoever decoded it.
    if (parentConstruct) send(this, reduceToKill_);
    else status = 0;
    return this;
}

KALEON_MODULE(Hierarchy, "KaleonPassthrough/KaleonPassthrough.dylib", "KaleonCursor/KaleonCursor.dylib") {
    module.add<Hierarchy>();
    module.add<Placeholder>();
}
