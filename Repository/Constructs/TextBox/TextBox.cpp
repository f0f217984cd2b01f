// [SECTION] Registration
// [SECTION] Life cycle
// [SECTION] Layout and drawing
// [SECTION] Input
// [SECTION] Editing
// [SECTION] Archiving
#include "TextBox.h"

#include <kaleon/events/Abstraction.h>
#include <kaleon/platform/GLinterface.h>
#include <kaleon/scene/Geometry.h>
#include <kaleon/Module.h>
#include <kaleon/text/StringFonts.h>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The one box that has the keyboard; none.
TextBox* keyboardOwner;

constexpr float kFontUnits = 12.0f;   // a label's font draws this many units per em
constexpr int32_t kBlinkMs = 500;     // the caret is shown, then hidden, this long each
constexpr float kDefaultMaxWidth = 240.0f;

// Keys of the keyboard page.
enum : int32_t {
    kReturn = 0x28, kEscape = 0x29, kBackspace = 0x2A, kTab = 0x2B, kDelete = 0x4C, kHome = 0x4A,
    kEnd = 0x4D, kRight = 0x4F, kLeft = 0x50, kKeypadEnter = 0x58,
};

Class classNamed(const char* name) { return objc_getClass(name); }

bool isA(id o, const char* className) {
    Class c = classNamed(className);
    return o && c && send(o, isKindOfClass_, c);
}

// A modifier flag of a pass-through abstraction, read by name: the box does not depend on its layout.
bool flag(Abstraction* abs, const char* name) {
    void* at = nullptr;
    if (!abs || !object_getInstanceVariable(abs, name, &at) || !at) return false;
    return *static_cast<bool*>(at);
}

EventReceptor* receptor(TextBox* box, int32_t event, int32_t eval, int32_t result, const char* callback) {
    return send(kaleon::classOf<EventReceptor>(), Object_EventType_EvalType_ResultType_CallbackObject_Callback_Flags_,
                static_cast<Construct*>(box), event, eval, result, static_cast<id>(box), sel_registerName(callback),
                int8_t(0));
}

void releaseReceptor(EventReceptor*& er) {
    send(er, release_);
    er = nullptr;
}

// UTF-8 boundaries: a continuation byte is 10xxxxxx.
bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
int32_t previousBoundary(const std::string& s, int32_t at) {
    if (at <= 0) return 0;
    --at;
    while (at > 0 && continuation(s[size_t(at)])) --at;
    return at;
}
int32_t nextBoundary(const std::string& s, int32_t at) {
    if (at >= int32_t(s.size())) return int32_t(s.size());
    ++at;
    while (at < int32_t(s.size()) && continuation(s[size_t(at)])) ++at;
    return at;
}

// The characters of well-formed UTF-8 text; false for anything else.
bool decode(const std::string& s, std::vector<uint32_t>& out) {
    for (size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        int n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        if (!n || i + size_t(n) > s.size()) return false;
        uint32_t c = n == 1 ? b : b & (0x7F >> n);
        for (int k = 1; k < n; ++k) {
            auto x = static_cast<unsigned char>(s[i + size_t(k)]);
            if ((x & 0xC0) != 0x80) return false;
            c = c << 6 | (x & 0x3F);
        }
        const uint32_t lowest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < lowest[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        out.push_back(c);
        i += size_t(n);
    }
    return true;
}

std::string encode(uint32_t c) {
    std::string s;
    if (c < 0x80) {
        s += char(c);
    } else if (c < 0x800) {
        s += char(0xC0 | c >> 6), s += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += char(0xE0 | c >> 12), s += char(0x80 | (c >> 6 & 0x3F)), s += char(0x80 | (c & 0x3F));
    } else {
        s += char(0xF0 | c >> 18), s += char(0x80 | (c >> 12 & 0x3F)), s += char(0x80 | (c >> 6 & 0x3F));
        s += char(0x80 | (c & 0x3F));
    }
    return s;
}

// Right Alt (AltGr) with a key, as the US international layout has it: {plain, with shift}.
uint32_t altGrCharacter(int32_t usage, bool shift) {
    struct Entry { int32_t usage; uint32_t plain, shifted; };
    static const Entry table[] = {
        {0x14, 0xE4, 0xC4}, {0x1A, 0xE5, 0xC5}, {0x08, 0xE9, 0xC9}, {0x15, 0xAE, 0xAE}, {0x17, 0xFE, 0xDE},
        {0x1C, 0xFC, 0xDC}, {0x18, 0xFA, 0xDA}, {0x0C, 0xED, 0xCD}, {0x12, 0xF3, 0xD3}, {0x13, 0xF6, 0xD6},
        {0x04, 0xE1, 0xC1}, {0x16, 0xDF, 0xA7}, {0x07, 0xF0, 0xD0}, {0x0F, 0xF8, 0xD8}, {0x1D, 0xE6, 0xC6},
        {0x06, 0xA9, 0xA2}, {0x11, 0xF1, 0xD1}, {0x10, 0xB5, 0xB5}, {0x36, 0xE7, 0xC7}, {0x38, 0xBF, 0xBF},
        {0x1E, 0xA1, 0xB9}, {0x1F, 0xB2, 0xB2}, {0x20, 0xB3, 0xB3}, {0x21, 0xA4, 0xA3}, {0x22, 0x20AC, 0x20AC},
        {0x33, 0xB6, 0xB0},
    };
    for (const Entry& e : table)
        if (e.usage == usage) return shift ? e.shifted : e.plain;
    return 0;
}

int64_t milliseconds(TimeStamp t) { return int64_t(t.tv_sec) * 1000 + t.tv_usec / 1000; }

std::string textOf(Label* label) {
    const char* s = send(label, asciistring_);
    return s ? s : "";
}

// The callback of a box read back from an archive is kept only when the object answers the
// selector and the selector takes the four arguments of a receptor callback.
bool answersCallback(id object, SEL selector) {
    if (!object || !selector) return false;
    const char* name = sel_getName(selector);
    if (std::count(name, name + std::strlen(name), ':') != 4) return false;
    Method m = class_getInstanceMethod(object_getClass(object), selector);
    return m && m->argumentCount <= 4;
}

}  // namespace

// [SECTION] Registration ---------------------------------------------------------------------

KALEON_MODULE_CLASS(TextBox) {
    cls.classMethod<&TextBox::EditingBox>(EditingBox_)
        .ivar("CallbackObject", &TextBox::CallbackObject)
        .ivar("Callback", &TextBox::Callback)
        .ivar("maxWidth", &TextBox::maxWidth)
        .ivar("inputStopped", &TextBox::inputStopped)
        // An edit in progress and the references of its receptors belong to the box it began in:
        // never archived nor copied.
        .ivar("ownsCallbackObject", &TextBox::ownsCallbackObject, kaleon::VariableRole::NotArchived)
        .ivar("editing", &TextBox::editing, kaleon::VariableRole::NotArchived)
        .ivar("caret", &TextBox::caret)
        .ivar("scroll", &TextBox::scroll)
        .ivar("blinkFrom", &TextBox::blinkFrom)
        .ivar("before", &TextBox::before, kaleon::VariableRole::NotArchived)
        .ivar("keys", &TextBox::keys, kaleon::VariableRole::NotArchived)
        .ivar("elsewhere", &TextBox::elsewhere, kaleon::VariableRole::NotArchived)
        .method<&TextBox::init>(init_)
        .method<&TextBox::dealloc>(dealloc_)
        .method<&TextBox::Organize>(Organize_)
        .method<&TextBox::Draw>(Draw_)
        .method<&TextBox::UpdateRootConstruct>(UpdateRootConstruct_)
        .method<&TextBox::StopInput>(StopInput_)
        .method<&TextBox::encodeWithCoder>(encodeWithCoder_)
        .method<&TextBox::initWithCoder>(initWithCoder_)
        .method<&TextBox::BeginEdit>(BeginEdit_)
        .method<&TextBox::EndEdit>(EndEdit_)
        .method<&TextBox::CancelEdit>(CancelEdit_)
        .method<&TextBox::InsertText>(InsertText_)
        .method<&TextBox::getCallbackObject>(CallbackObject_)
        .method<&TextBox::getCallback>(Callback_)
        .method<&TextBox::setCallbackObject>(setCallbackObject_)
        .method<&TextBox::setCallback>(setCallback_)
        .method<&TextBox::isEditing>(isEditing_)
        .method<&TextBox::getCaret>(caret_)
        .method<&TextBox::getmaxWidth>(maxWidth_)
        .method<&TextBox::setmaxWidth>(setmaxWidth_)
        .handler<&TextBox::click>("click:Abs:Receiver:ER:")
        .handler<&TextBox::key>("key:Abs:Receiver:ER:")
        .handler<&TextBox::clickElsewhere>("clickElsewhere:Abs:Receiver:ER:");
}

// [SECTION] Life cycle -----------------------------------------------------------------------

id TextBox::init() {
    if (!sendSuper<TextBox>(this, init_)) return nullptr;
    maxWidth = kDefaultMaxWidth;
    registerClicks();
    return this;
}

// A click receptor with each abstraction class in use: the cursor on every device, the
// pass-through on every mouse.
void TextBox::registerClicks() {
    if (inputStopped) return;
    if (Class cursor = classNamed("KaleonCursor"); cursor && send(cursor, GetNeed_))
        send(cursor, EventReceptorOnAll_, receptor(this, kaleon::CursorButtonPressed(1), kaleon::PointerPickEvaluation,
                                                   kaleon::NearestResult, "click:Abs:Receiver:ER:"));
    if (Class pass = classNamed("KaleonPassthrough"); pass && send(pass, GetNeed_))
        send(pass, EventReceptorOnAllOfDeviceType_Device_,
             receptor(this, kaleon::PassMouseButtonPressed(1), kaleon::PointerPickEvaluation, kaleon::NearestResult,
                      "click:Abs:Receiver:ER:"),
             kaleon::MouseDevice);
}

void TextBox::dealloc() {
    // No callback from a box that is going: the edit is dropped.
    if (editing) finishEdit(false, 0, nullptr, nullptr);
    if (ownsCallbackObject) send(CallbackObject, release_);
    CallbackObject = nullptr;
    sendSuper<TextBox>(this, dealloc_);
}

void TextBox::UpdateRootConstruct(Construct* root) {
    sendSuper<TextBox>(this, UpdateRootConstruct_, root);
    if (!root && editing) send(this, CancelEdit_);  // out of the scene: the keyboard goes back
}

void TextBox::StopInput() {
    send(this, CancelEdit_);
    inputStopped = true;
    RemoveERForCallbackObject(this, this);
}

void TextBox::setCallbackObject(id o) {
    if (ownsCallbackObject) send(CallbackObject, release_);
    ownsCallbackObject = false;
    CallbackObject = o;
}

// [SECTION] Layout and drawing ---------------------------------------------------------------

float TextBox::advanceTo(int32_t offset) {
    if (!Text) return 0;
    std::string text = textOf(Text).substr(0, size_t(std::max(offset, 0)));
    return send(Text->font, Advance_, text.c_str()) * (Text->size / kFontUnits);
}

// The character boundary nearest to x, in the text's own units from its origin.
int32_t TextBox::offsetAt(float x) {
    std::string text = textOf(Text);
    int32_t best = 0;
    float bestDistance = std::abs(x);
    for (int32_t at = nextBoundary(text, 0); at <= int32_t(text.size()) && at > 0; at = nextBoundary(text, at)) {
        float d = std::abs(advanceTo(at) - x);
        if (d < bestDistance) best = at, bestDistance = d;
        if (at == int32_t(text.size())) break;
    }
    return best;
}

void TextBox::Organize() {
    if (!Text) {
        sendSuper<Caption>(this, Organize_);
        return;
    }
    send(Text, Organize_);
    float textWidth = Text->bbox[3] - Text->bbox[0];
    float width = std::max(minWidth, 2 * xinset + textWidth);
    if (maxWidth > 0) width = std::min(width, std::max(maxWidth, minWidth));
    float room = width - 2 * xinset;
    caret = std::clamp(caret, 0, int32_t(textOf(Text).size()));
    if (!editing || textWidth <= room) {
        scroll = 0;
    } else {  // keep the caret in view, and no empty room after the text's end
        float at = advanceTo(caret) - Text->bbox[0];
        if (at - scroll > room) scroll = at - room;
        if (at - scroll < 0) scroll = at;
        scroll = std::clamp(scroll, 0.0f, textWidth - room);
    }
    send(BGwClamp, Feed_, width);
    send(BGhClamp, Feed_, 2 * yinset + Text->size);
    send(TextposxClamp, Feed_, xinset - Text->bbox[0] - scroll);
    send(TextposyClamp, Feed_, yinset);
    sendSuper<Caption>(this, Organize_);  // Construct's: the behaviors act
}

void TextBox::Draw(int pass) {
    send(BG, EncapsulatedDraw_, pass);
    float width = BG ? BG->width : 0, height = BG ? BG->height : 0;
    // The text is cut at the inner margins: long text never shows outside the box.
    glPushAttrib(GL_ENABLE_BIT | GL_TRANSFORM_BIT | GL_CURRENT_BIT | GL_LINE_BIT);
    const double left[] = {1, 0, 0, -0.5 * xinset}, right[] = {-1, 0, 0, width - 0.5 * xinset};
    glClipPlane(GL_CLIP_PLANE4, left);
    glClipPlane(GL_CLIP_PLANE5, right);
    glEnable(GL_CLIP_PLANE4);
    glEnable(GL_CLIP_PLANE5);
    glPolygonOffset(1.0f, 1.0f);
    send(Text, EncapsulatedDraw_, pass);
    bool render = pass == kaleon::RenderPass;
    if (editing && render && Text) {
        glColor3f(Text->red, Text->green, Text->blue);
        if ((milliseconds(WallClock()) - milliseconds(blinkFrom)) / kBlinkMs % 2 == 0) {
            float x = Text->posx + advanceTo(caret);
            glRectf(x, 0.5f * yinset, x + 1.0f, height - 0.5f * yinset);
        }
        glDisable(GL_CLIP_PLANE4);
        glDisable(GL_CLIP_PLANE5);
        glLineWidth(1.0f);  // the frame of the box that has the keyboard
        glBegin(GL_LINE_LOOP);
        glVertex2f(0.5f, 0.5f);
        glVertex2f(width - 0.5f, 0.5f);
        glVertex2f(width - 0.5f, height - 0.5f);
        glVertex2f(0.5f, height - 0.5f);
        glEnd();
    }
    glPolygonOffset(0, 0);
    glPopAttrib();
}

// [SECTION] Input ----------------------------------------------------------------------------

void TextBox::click(int32_t, Abstraction* abs, Construct*, EventReceptor*) {
    if (inputStopped) return;
    send(this, BeginEdit_);
    if (!editing || !Text) return;
    // The caret goes to the character boundary under the pointer.
    float x = float(OSCursor.h), y = float(OSCursor.v), z = 0;
    if (isA(abs, "KaleonCursor")) {
        void* at = nullptr;
        if (object_getInstanceVariable(abs, "x", &at) && at) x = float(*static_cast<int32_t*>(at));
        if (object_getInstanceVariable(abs, "y", &at) && at) y = float(*static_cast<int32_t*>(at));
    }
    if (!kaleon::HasContext()) return;
    ScreenToConstruct(this, &x, &y, &z);
    caret = offsetAt(x - Text->posx);
    blinkFrom = WallClock();
}

void TextBox::clickElsewhere(int32_t value, Abstraction* abs, Construct*, EventReceptor* er) {
    finishEdit(true, value, abs, er);
}

void TextBox::key(int32_t usage, Abstraction* abs, Construct*, EventReceptor* er) {
    if (!usage || !editing || !Text) return;  // 0: a key went up
    if (!rootConstruct) {
        send(this, CancelEdit_);
        return;
    }
    bool shift = flag(abs, "lshift") || flag(abs, "rshift");
    bool control = flag(abs, "lcontrol") || flag(abs, "rcontrol");
    std::string text = textOf(Text);
    caret = std::clamp(caret, 0, int32_t(text.size()));
    blinkFrom = WallClock();
    switch (usage) {
    case kReturn:
    case kKeypadEnter:
        finishEdit(true, usage, abs, er);
        return;
    case kEscape:
        finishEdit(false, usage, abs, er);
        return;
    case kBackspace:
        if (caret > 0) {
            int32_t from = previousBoundary(text, caret);
            replaceText(text.erase(size_t(from), size_t(caret - from)));
            caret = from;
        }
        return;
    case kDelete:
        if (caret < int32_t(text.size())) replaceText(text.erase(size_t(caret), size_t(nextBoundary(text, caret) - caret)));
        return;
    case kLeft: caret = previousBoundary(text, caret); return;
    case kRight: caret = nextBoundary(text, caret); return;
    case kHome: caret = 0; return;
    case kEnd: caret = int32_t(text.size()); return;
    case kTab: return;
    default: break;
    }
    if (control) return;
    uint32_t c = flag(abs, "ralt") ? altGrCharacter(usage, shift) : uint32_t(KeyEventToChar(usage, shift ? 1 : 0));
    if (c) InsertText(encode(c).c_str());
}

// [SECTION] Editing --------------------------------------------------------------------------

void TextBox::BeginEdit() {
    if (editing || inputStopped || !Text) return;
    if (keyboardOwner && keyboardOwner != this) send(keyboardOwner, EndEdit_);
    keyboardOwner = this;
    editing = true;
    before = static_cast<NSMutableString*>(send(Text->text, mutableCopy_));
    caret = int32_t(textOf(Text).size());
    blinkFrom = WallClock();
    // Every keyboard's key events, and a click anywhere but on the box.
    if (Class pass = classNamed("KaleonPassthrough")) {
        keys = receptor(this, kaleon::PassKey, kaleon::NoEvaluationType, kaleon::NearestResult, "key:Abs:Receiver:ER:");
        send(pass, EventReceptorOnAllOfDeviceType_Device_, keys, kaleon::KeyboardDevice);
        if (send(pass, GetNeed_)) {
            elsewhere[1] = receptor(this, kaleon::PassMouseButtonPressed(1), kaleon::PointerPickEvaluation,
                                    kaleon::OutsideResult, "clickElsewhere:Abs:Receiver:ER:");
            send(pass, EventReceptorOnAllOfDeviceType_Device_, elsewhere[1], kaleon::MouseDevice);
        }
    }
    if (Class cursor = classNamed("KaleonCursor"); cursor && send(cursor, GetNeed_)) {
        elsewhere[0] = receptor(this, kaleon::CursorButtonPressed(1), kaleon::PointerPickEvaluation,
                                kaleon::OutsideResult, "clickElsewhere:Abs:Receiver:ER:");
        send(cursor, EventReceptorOnAll_, elsewhere[0]);
    }
}

Construct* TextBox::EditingBox(Class) { return keyboardOwner; }

void TextBox::EndEdit() { finishEdit(true, 0, nullptr, nullptr); }
void TextBox::CancelEdit() { finishEdit(false, 0, nullptr, nullptr); }

// Ends the edit: the receptors of the edit go, the text is kept (or put back), and a kept text
// that differs from the one of before goes to the callback with the event that ended the edit.
void TextBox::finishEdit(bool keep, int32_t value, Abstraction* abs, EventReceptor* er) {
    if (!editing) return;
    editing = false;
    if (keyboardOwner == this) keyboardOwner = nullptr;
    std::string old = before ? kaleon::cString(before) : "";
    send(before, release_);
    before = nullptr;
    if (!keep) replaceText(old);
    scroll = 0;
    // The receptors outlive the callback, which may be handed the one that ended the edit.
    EventReceptor* ended[] = {keys, elsewhere[0], elsewhere[1]};
    keys = elsewhere[0] = elsewhere[1] = nullptr;
    bool changed = keep && textOf(Text) != old;
    if (changed && CallbackObject && Callback) {
        send(this, retain_);  // the callback may release the box
        objc_msgSendv(CallbackObject, Callback, {Value(value), Value(abs), Value(static_cast<Construct*>(this)), Value(er)});
        for (EventReceptor*& r : ended) releaseReceptor(r);
        send(this, release_);
        return;
    }
    for (EventReceptor*& r : ended) releaseReceptor(r);
}

void TextBox::replaceText(const std::string& text) { send(Text, setasciistring_, text.c_str()); }

bool TextBox::InsertText(const char* text) {
    if (!editing || !Text || !text) return false;
    std::vector<uint32_t> characters;
    if (!decode(text, characters)) return false;
    for (uint32_t c : characters) {
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) return false;
        if (c > 0x7E && !send(Text->font, HasGlyph_, c)) return false;
    }
    std::string current = textOf(Text);
    caret = std::clamp(caret, 0, int32_t(current.size()));
    current.insert(size_t(caret), text);
    caret += int32_t(std::strlen(text));
    replaceText(current);
    blinkFrom = WallClock();
    return true;
}

// [SECTION] Archiving ------------------------------------------------------------------------

// After the caption: the callback (a copy shares its target, a file holds the object itself), the
// width limit and whether input was stopped. An edit in progress is not archived.
void TextBox::encodeWithCoder(NSCoder* coder) {
    sendSuper<TextBox>(this, encodeWithCoder_, coder);
    const char* name = Callback ? sel_getName(Callback) : "";
    send(coder, encodeBytes_length_forKey_, reinterpret_cast<const uint8_t*>(name), NSUInteger(std::strlen(name) + 1),
         kaleon::str("Callback"));
    if (CurrentArchiveType == 0) send(coder, encodeInt64_forKey_, int64_t(reinterpret_cast<intptr_t>(CallbackObject)),
                                      kaleon::str("CallbackObjectInMemory"));
    else send(coder, encodeObject_forKey_, CallbackObject, kaleon::str("CallbackObject"));
    send(coder, encodeFloat_forKey_, maxWidth, kaleon::str("maxWidth"));
    send(coder, encodeBool_forKey_, inputStopped, kaleon::str("inputStopped"));
}

id TextBox::initWithCoder(NSCoder* coder) {
    if (!sendSuper<TextBox>(this, initWithCoder_, coder)) return nullptr;
    maxWidth = send(coder, containsValueForKey_, kaleon::str("maxWidth"))
                   ? send(coder, decodeFloatForKey_, kaleon::str("maxWidth"))
                   : kDefaultMaxWidth;
    inputStopped = send(coder, decodeBoolForKey_, kaleon::str("inputStopped"));
    editing = ownsCallbackObject = false;
    before = nullptr;
    keys = elsewhere[0] = elsewhere[1] = nullptr;
    caret = 0;
    scroll = 0;

    NSUInteger length = 0;
    const uint8_t* bytes = send(coder, decodeBytesForKey_returnedLength_, kaleon::str("Callback"), &length);
    std::string name = bytes ? std::string(reinterpret_cast<const char*>(bytes), strnlen(reinterpret_cast<const char*>(bytes), length)) : "";
    SEL selector = name.empty() ? nullptr : sel_registerName(name.c_str());
    id object = nullptr;
    bool owned = false;
    if (send(coder, containsValueForKey_, kaleon::str("CallbackObjectInMemory"))) {
        if (CurrentArchiveType == 0)  // a copy being made: the original's target is alive
            object = reinterpret_cast<id>(intptr_t(send(coder, decodeInt64ForKey_, kaleon::str("CallbackObjectInMemory"))));
    } else {
        object = send(coder, decodeObjectForKey_, kaleon::str("CallbackObject"));
        owned = true;
    }
    CallbackObject = nullptr;
    Callback = nullptr;
    if (!object && CurrentArchiveType == 0) {
        Callback = selector;  // a copy of a box with a selector and no target yet
    } else if ((object || selector) && !answersCallback(object, selector)) {
        std::printf("TextBox: the archived callback %s of %s is not one it answers with four arguments; none kept\n",
                    selector ? sel_getName(selector) : "(none)", object ? class_getName(object_getClass(object)) : "none");
    } else if (object) {
        // The unarchiver lets go of what nobody keeps: an object outside the box's tree is
        // retained. The box and its ancestors are owned already (a retain would keep the tree
        // forever).
        owned = owned && !(send(object, isKindOfClass_, kaleon::classOf<Construct>()) &&
                           kaleon::decodedAncestor(static_cast<Construct*>(object), this));
        CallbackObject = owned ? send(object, retain_) : object;
        ownsCallbackObject = owned;
        Callback = selector;
    }
    registerClicks();
    return this;
}

KALEON_MODULE(TextBox, "Caption/Caption.dylib", "KaleonPassthrough/KaleonPassthrough.dylib",
              "KaleonCursor/KaleonCursor.dylib") {
    module.add<TextBox>();
}
