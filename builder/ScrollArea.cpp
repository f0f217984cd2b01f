#include "ScrollArea.h"

#include "Builder.h"

#include <GL/gl.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

KALEON_MODULE_CLASS(ScrollArea) {  // registered by builder::RegisterBuilderClasses
    cls.ivar("maxHeight", &ScrollArea::maxHeight)
        .ivar("offset", &ScrollArea::offset)
        .ivar("shownHeight", &ScrollArea::shownHeight)
        .ivar("revealing", &ScrollArea::revealing)
        .ivar("leftOut", &ScrollArea::leftOut)
        .method<&ScrollArea::init>(init_)
        .method<&ScrollArea::dealloc>(dealloc_)
        .method<&ScrollArea::Organize>(Organize_)
        .method<&ScrollArea::DrawAll>(DrawAll_)
        .method<&ScrollArea::Width>(Width_)
        .method<&ScrollArea::Height>(Height_)
        .method<&ScrollArea::ScrollBy>(ScrollBy_)
        .handler<&ScrollArea::wheel>("wheel:Abs:Receiver:ER:");
}

namespace {

// Every area alive, for ForgetReveal: a construct that goes has often left its area already.
std::vector<ScrollArea*>& areas() {
    static auto* all = new std::vector<ScrollArea*>;  // lives as long as the process
    return *all;
}

// The tree nodes each area left out of its last walk, sorted by address: made again every frame,
// looked up by every node.
using LeftOut = std::vector<const Construct*>;
std::unordered_map<const ScrollArea*, LeftOut>& leftOutOf() {
    static auto* all = new std::unordered_map<const ScrollArea*, LeftOut>;  // lives as long as the process
    return *all;
}

constexpr float kWheelStep = 40.0f;  // a wheel notch, in the area's units (pixels at the panels' depth)

// c's lowest point and height in the coordinates of ancestor (rotations left out: nothing the
// builder's panels hold is turned); false when ancestor is not one of c's ancestors.
bool extentIn(Construct* c, Construct* ancestor, float& bottom, float& height) {
    bottom = 0;
    height = send(c, Height_);
    for (Construct* at = c; at && at != ancestor; at = at->parentConstruct) {
        if (!at->parentConstruct) return false;
        bottom = at->posy + at->parentConstruct->scaley * bottom;
        height *= at->parentConstruct->scaley;
    }
    return c != nullptr;
}

// Tree nodes of the content that lie wholly outside the shown band, hidden for one walk: a node of
// thousands of children would otherwise draw (and pick) them all for the clip planes to throw
// away. A node whose branch from its parent's face crosses the band stays, so that the branch is
// drawn; its own children, inside its band, are looked at the same way. Put back when it goes.
class OutOfBand {
public:
    OutOfBand(Construct* content, float shownHeight)
        : tree_(objc_getClass("Tree")), low_(-1.0f), high_(shownHeight + 1.0f) {
        if (!content || !tree_ || !send(content, isKindOfClass_, tree_)) return;
        look(content, content->posy, content->scaley, content->posy + send(content, Height_) / 2);
    }
    ~OutOfBand() {
        for (auto [c, visible] : hidden_) c->visible = visible;
    }
    int count() const { return static_cast<int>(hidden_.size()); }
    void listInto(LeftOut& nodes) const {
        nodes.clear();
        for (auto [c, visible] : hidden_) nodes.push_back(c);
        std::sort(nodes.begin(), nodes.end());
    }
    OutOfBand(const OutOfBand&) = delete;
    OutOfBand& operator=(const OutOfBand&) = delete;

private:
    bool meets(float a, float b) const { return std::max(a, b) >= low_ && std::min(a, b) <= high_; }

    // node's frame starts at height bottom of the area, scale area units to one of its own; its
    // face's middle lies at faceMiddle.
    void look(Construct* node, float bottom, float scale, float faceMiddle) {
        for (Construct* k = node->childConstruct; k; k = k->siblingConstruct) {
            if (k->visible == 0.0f || !send(k, isKindOfClass_, tree_)) continue;
            float kBottom = bottom + scale * k->posy, kTop = kBottom + scale * send(k, Height_);
            float kMiddle = (kBottom + kTop) / 2;
            if (meets(kBottom, kTop) || meets(faceMiddle, kMiddle)) {
                look(k, kBottom, scale * k->scaley, kMiddle);
            } else {
                hidden_.emplace_back(k, k->visible);
                k->visible = 0.0f;
            }
        }
    }

    Class tree_;
    float low_, high_;
    std::vector<std::pair<Construct*, float>> hidden_;
};

}  // namespace

id ScrollArea::init() {
    if (!sendSuper<ScrollArea>(this, init_)) return nullptr;
    maxHeight = 300.0f;
    offset = 0;
    shownHeight = 0;
    revealing = nullptr;
    leftOut = 0;
    areas().push_back(this);
    return this;
}

void ScrollArea::dealloc() {
    std::erase(areas(), this);
    leftOutOf().erase(this);
    sendSuper<ScrollArea>(this, dealloc_);
}

float ScrollArea::Width() { return send(childConstruct, Width_) * scalex; }

void ScrollArea::Organize() {
    Construct* content = childConstruct;
    float contentHeight = send(content, Height_);
    shownHeight = std::min(contentHeight, maxHeight);
    if (content && revealing) {
        float bottom, height;
        // In the content's units, from its top: the revealed construct's top and bottom.
        if (revealing != content && extentIn(revealing, content, bottom, height)) {
            float fromTop = contentHeight - (bottom + height);
            if (fromTop < offset) offset = fromTop;
            else if (fromTop + height > offset + shownHeight) offset = fromTop + height - shownHeight;
        }
        revealing = nullptr;
    }
    offset = std::clamp(offset, 0.0f, std::max(0.0f, contentHeight - shownHeight));
    if (content) {
        content->posx = 0;
        content->posy = shownHeight + offset - contentHeight;
    }
    sendSuper<ScrollArea>(this, Organize_);
}

void ScrollArea::DrawAll(int pass) {
    kaleon::applyLocalTransform(this);
    // The shown band, 0 <= y <= shownHeight, cut in the area's own units; the text boxes inside use
    // planes 4 and 5.
    glPushAttrib(GL_ENABLE_BIT | GL_TRANSFORM_BIT);
    const double above[] = {0, 1, 0, 0}, below[] = {0, -1, 0, shownHeight};
    glClipPlane(GL_CLIP_PLANE0, above);
    glClipPlane(GL_CLIP_PLANE1, below);
    glEnable(GL_CLIP_PLANE0);
    glEnable(GL_CLIP_PLANE1);
    OutOfBand outside(childConstruct, shownHeight);
    leftOut = outside.count();
    outside.listInto(leftOutOf()[this]);
    for (Construct* c = childConstruct; c; c = c->siblingConstruct) {
        if (c->visible == 0.0f) continue;
        glPushMatrix();
        send(c, DrawAll_, pass);
        glPopMatrix();
    }
    glPopAttrib();
}

void ScrollArea::ScrollBy(float dy) {
    offset += dy;  // kept in range by the next Organize
}

void ScrollArea::wheel(int32_t value, Abstraction*, Construct*, EventReceptor*) {
    // The wheel turned away from the user (positive) shows what is further up.
    send(this, ScrollBy_, value > 0 ? -kWheelStep : kWheelStep);
}

bool ScrollArea::Shows(Construct* c) {
    float bottom, height;
    if (!extentIn(c, this, bottom, height)) return false;
    float middle = bottom + height / 2;
    return middle >= 0 && middle <= shownHeight;
}

namespace builder {

ScrollArea* MakeScrollArea(Construct* panel, Construct* content, float maxHeight) {
    if (!content) return nullptr;
    auto* area = static_cast<ScrollArea*>(MakeObject(kaleon::classOf<ScrollArea>()));
    if (!area) return nullptr;
    area->maxHeight = maxHeight;
    area->posx = content->posx;
    area->posy = content->posy;
    area->posz = content->posz;
    content->posz = 0;
    send(area, AddChild_, content);
    send(panel, AddChild_, static_cast<Construct*>(area));  // the panel's now
    RegisterWheel(panel, area, sel_registerName("wheel:Abs:Receiver:ER:"));
    return area;
}

ScrollArea* ScrollAreaOf(Construct* c) {
    for (Construct* at = c; at; at = at->parentConstruct)
        if (send(at, isKindOfClass_, kaleon::classOf<ScrollArea>())) return static_cast<ScrollArea*>(at);
    return nullptr;
}

void Reveal(Construct* c) {
    if (ScrollArea* area = ScrollAreaOf(c); area && area != c) area->revealing = c;
}

bool ScrolledOut(Construct* c) {
    ScrollArea* area = ScrollAreaOf(c);
    return area && area != c && !area->Shows(c);
}

void ForgetReveal(Construct* c) {
    for (ScrollArea* area : areas())
        if (area->revealing == c) area->revealing = nullptr;
}

bool LeftOutOfLastWalk(const Construct* node) {
    for (const auto& [area, nodes] : leftOutOf())
        if (std::binary_search(nodes.begin(), nodes.end(), node)) return true;
    return false;
}

void ForgetLeftOut(const Construct* node) {
    // Thousands of nodes may go at once: each (and the copies of it an earlier one left) is
    // overwritten by its neighbour's address rather than erased, which keeps the order, and the
    // lookups, without moving the rest.
    for (auto& [area, nodes] : leftOutOf()) {
        auto [from, to] = std::equal_range(nodes.begin(), nodes.end(), node);
        if (from == to) continue;
        if (from != nodes.begin()) std::fill(from, to, *(from - 1));
        else if (to != nodes.end()) std::fill(from, to, *to);
        else nodes.clear();
    }
}

}  // namespace builder
