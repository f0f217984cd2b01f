// [SECTION] Registration
// [SECTION] Life cycle
// [SECTION] Layout and drawing
// [SECTION] Input
// [SECTION] Editing
// [SECTION] Archiving
#include "TextBox.h"

#include <kaleon/events/Abstraction.h>
#include <kaleon/foundation/Utf8.h>
#include <kaleon/platform/GLinterface.h>
#include <kaleon/scene/Geometry.h>
#include <kaleon/Module.h>
#include <kaleon/text/StringFonts.h>

#include <GL/gl.h>

#include <algorithm>
#include <cctype>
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
constexpr int64_t kMultipleClickMs = 400;  // a press this soon after the one before, and
constexpr float kMultipleClickReach = 4;   // this near it (the text's units), counts as one more
constexpr float kHighlight[] = {0.22f, 0.36f, 0.78f};

// Keys of the keyboard page.
enum : int32_t {
    kReturn = 0x28, kEscape = 0x29, kBackspace = 0x2A, kTab = 0x2B, kDelete = 0x4C, kHome = 0x4A,
    kEnd = 0x4D, kRight = 0x4F, kLeft = 0x50, kKeypadEnter = 0x58,
    kA = 0x04, kC = 0x06, kV = 0x19, kX = 0x1B,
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

// Words, for double clicks and Control with Left, Right, Backspace and Delete: letters, digits,
// '_' and every character beyond ASCII (each of whose bytes is >= 0x80, so bytes will do).
bool wordByte(char c) {
    auto b = static_cast<unsigned char>(c);
    return b >= 0x80 || std::isalnum(b) || b == '_';
}
// Back over what is not a word, then over a word.
int32_t wordStartBefore(const std::string& s, int32_t at) {
    while (at > 0 && !wordByte(s[size_t(at - 1)])) --at;
    while (at > 0 && wordByte(s[size_t(at - 1)])) --at;
    return at;
}
int32_t wordEndAfter(const std::string& s, int32_t at) {
    auto n = int32_t(s.size());
    while (at < n && !wordByte(s[size_t(at)])) ++at;
    while (at < n && wordByte(s[size_t(at)])) ++at;
    return at;
}
// The run of word bytes, of spaces or of other characters around at.
std::pair<int32_t, int32_t> runAround(const std::string& s, int32_t at) {
    auto n = int32_t(s.size());
    if (n == 0) return {0, 0};
    int32_t probe = at < n ? at : n - 1;
    auto kind = [&](int32_t i) { return wordByte(s[size_t(i)]) ? 1 : s[size_t(i)] == ' ' ? 0 : 2; };
    int k = kind(probe);
    int32_t from = probe, to = probe + 1;
    while (from > 0 && kind(from - 1) == k) --from;
    while (to < n && kind(to) == k) ++to;
    if (k == 2) from = probe, to = probe + 1;  // one character of the others (all ASCII)
    return {from, to};
}

// Text from a selection as one line of the box: a last line break dropped, other line breaks and
// tabs as spaces. False, with why, for bytes that are not UTF-8 or hold other control characters.
bool asOneLine(const std::string& pasted, std::string& line, std::string& why) {
    if (!kaleon::isUtf8(std::string_view(pasted))) {
        why = "is not UTF-8 text";
        return false;
    }
    std::string_view in = pasted;
    while (!in.empty() && (in.back() == '\n' || in.back() == '\r')) in.remove_suffix(1);
    line.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        auto c = static_cast<unsigned char>(in[i]);
        if (c == '\r' && i + 1 < in.size() && in[i + 1] == '\n') continue;  // CR LF: one break
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
        if (c < 0x20 || c == 0x7F) {
            why = "holds control characters";
            return false;
        }
        line += char(c);
    }
    return true;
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
        .ivar("anchor", &TextBox::anchor, kaleon::VariableRole::NotArchived)
        .ivar("selecting", &TextBox::selecting, kaleon::VariableRole::NotArchived)
        .ivar("followsSystemPointer", &TextBox::followsSystemPointer, kaleon::VariableRole::NotArchived)
        .ivar("clicks", &TextBox::clicks, kaleon::VariableRole::NotArchived)
        .ivar("lastPress", &TextBox::lastPress, kaleon::VariableRole::NotArchived)
        .ivar("lastPressX", &TextBox::lastPressX, kaleon::VariableRole::NotArchived)
        .ivar("drag", &TextBox::drag, kaleon::VariableRole::NotArchived)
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
        .method<&TextBox::SelectAll>(SelectAll_)
        .method<&TextBox::selectionStart>(selectionStart_)
        .method<&TextBox::selectionEnd>(selectionEnd_)
        .handler<&TextBox::click>("click:Abs:Receiver:ER:")
        .handler<&TextBox::key>("key:Abs:Receiver:ER:")
        .handler<&TextBox::clickElsewhere>("clickElsewhere:Abs:Receiver:ER:")
        .handler<&TextBox::middleClick>("middleClick:Abs:Receiver:ER:")
        .handler<&TextBox::dragMove>("dragMove:Abs:")
        .handler<&TextBox::dragEnd>("dragEnd:Abs:");
}

// [SECTION] Life cycle -----------------------------------------------------------------------

id TextBox::init() {
    if (!sendSuper<TextBox>(this, init_)) return nullptr;
    maxWidth = kDefaultMaxWidth;
    registerClicks();
    return this;
}

// Receptors of button 1 (edit) and the middle button (paste) with each abstraction class in use:
// the cursor on every device, the pass-through on every mouse.
void TextBox::registerClicks() {
    if (inputStopped) return;
    const std::pair<int, const char*> buttons[] = {{1, "click:Abs:Receiver:ER:"}, {3, "middleClick:Abs:Receiver:ER:"}};
    for (auto [button, handler] : buttons) {
        if (Class cursor = classNamed("KaleonCursor"); cursor && send(cursor, GetNeed_))
            send(cursor, EventReceptorOnAll_, receptor(this, kaleon::CursorButtonPressed(button), kaleon::PointerPickEvaluation,
                                                       kaleon::NearestResult, handler));
        if (Class pass = classNamed("KaleonPassthrough"); pass && send(pass, GetNeed_))
            send(pass, EventReceptorOnAllOfDeviceType_Device_,
                 receptor(this, kaleon::PassMouseButtonPressed(button), kaleon::PointerPickEvaluation,
                          kaleon::NearestResult, handler),
                 kaleon::MouseDevice);
    }
}

void TextBox::dealloc() {
    // No callback from a box that is going: the edit is dropped.
    if (editing) finishEdit(false, 0, nullptr, nullptr);
    endDrag();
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

// The character boundary nearest to x, in the text's own units from its origin. Advances grow with
// the offset, so a search over the boundaries finds it (long pasted text stays quick to click).
int32_t TextBox::offsetAt(float x) {
    std::string text = textOf(Text);
    std::vector<int32_t> boundaries{0};
    for (int32_t at = 0; at < int32_t(text.size());) boundaries.push_back(at = nextBoundary(text, at));
    size_t low = 0, high = boundaries.size() - 1;  // advance(low) <= x, or low is the first
    while (low < high) {
        size_t middle = (low + high + 1) / 2;
        if (advanceTo(boundaries[middle]) <= x) low = middle;
        else high = middle - 1;
    }
    if (low + 1 < boundaries.size() &&
        std::abs(advanceTo(boundaries[low + 1]) - x) < std::abs(advanceTo(boundaries[low]) - x))
        ++low;
    return boundaries[low];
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
    anchor = std::clamp(anchor, 0, int32_t(textOf(Text).size()));
    // The system pointer is sampled once a frame: a drag through the pass-through catches up here.
    if (selecting && followsSystemPointer) dragMove(0, nullptr);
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
    bool render = pass == kaleon::RenderPass;
    if (editing && render && Text && anchor != caret) {
        // The selection over the background in colour only: the text is tested against the
        // background's depth as before, so it is drawn over the highlight.
        glColor3f(kHighlight[0], kHighlight[1], kHighlight[2]);
        glDepthMask(GL_FALSE);
        glRectf(Text->posx + advanceTo(selectionStart()), 0.5f * yinset, Text->posx + advanceTo(selectionEnd()),
                height - 0.5f * yinset);
        glDepthMask(GL_TRUE);
    }
    glPolygonOffset(1.0f, 1.0f);
    send(Text, EncapsulatedDraw_, pass);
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

// Where the abstraction points, in the text's units from its origin; false without a context.
bool TextBox::pointerInText(Abstraction* abs, float& textX) {
    float x = float(OSCursor.h), y = float(OSCursor.v), z = 0;
    if (isA(abs, "KaleonCursor")) {
        void* at = nullptr;
        if (object_getInstanceVariable(abs, "x", &at) && at) x = float(*static_cast<int32_t*>(at));
        if (object_getInstanceVariable(abs, "y", &at) && at) y = float(*static_cast<int32_t*>(at));
    }
    if (!kaleon::HasContext() || !Text) return false;
    ScreenToConstruct(this, &x, &y, &z);
    textX = x - Text->posx;
    return true;
}

// Button 1 in the box: the keyboard, the caret under the pointer and a drag that selects; a
// second press soon after selects a word, a third the whole text.
void TextBox::click(int32_t, Abstraction* abs, Construct*, EventReceptor*) {
    if (inputStopped) return;
    send(this, BeginEdit_);
    float x = 0;
    if (!editing || !pointerInText(abs, x)) return;
    TimeStamp now = WallClock();
    bool again = clicks > 0 && milliseconds(now) - milliseconds(lastPress) <= kMultipleClickMs &&
                 std::abs(x - lastPressX) <= kMultipleClickReach;
    clicks = again ? clicks % 3 + 1 : 1;
    lastPress = now;
    lastPressX = x;
    blinkFrom = now;
    int32_t at = offsetAt(x);
    if (clicks == 2) {
        auto [from, to] = runAround(textOf(Text), at);
        anchor = from;
        caret = to;
        offerPrimary();
    } else if (clicks == 3) {
        SelectAll();
    } else {
        caret = anchor = at;
        startDrag(abs);
    }
}

void TextBox::clickElsewhere(int32_t value, Abstraction* abs, Construct*, EventReceptor* er) {
    finishEdit(true, value, abs, er);
}

// The middle button pastes the PRIMARY selection where it points, as X programs do.
void TextBox::middleClick(int32_t, Abstraction* abs, Construct*, EventReceptor*) {
    if (inputStopped) return;
    send(this, BeginEdit_);
    float x = 0;
    if (!editing || !pointerInText(abs, x)) return;
    caret = anchor = offsetAt(x);
    clicks = 0;
    paste(kaleon::Selection::Primary);
}

// Motion and the release of button 1, from the abstraction that pressed it only.
void TextBox::startDrag(Abstraction* abs) {
    bool cursor = isA(abs, "KaleonCursor");
    if (selecting || (!cursor && !isA(abs, "KaleonPassthrough"))) return;
    selecting = true;
    followsSystemPointer = !cursor;
    drag[0] = receptor(this, cursor ? kaleon::CursorMoved : kaleon::PassMouseX, kaleon::NoEvaluationType,
                       kaleon::NearestResult, "dragMove:Abs:");
    drag[1] = receptor(this, cursor ? kaleon::CursorButtonReleased(1) : kaleon::PassMouseButtonReleased(1),
                       kaleon::NoEvaluationType, kaleon::NearestResult, "dragEnd:Abs:");
    send(abs, AddEventReceptor_, drag[0]);
    send(abs, AddEventReceptor_, drag[1]);
}

void TextBox::dragMove(int32_t, Abstraction* abs) {
    float x = 0;
    if (!selecting || !editing || !pointerInText(abs, x)) return;
    int32_t at = offsetAt(x);
    if (at != caret) blinkFrom = WallClock();
    caret = at;
}

void TextBox::dragEnd(int32_t, Abstraction*) {
    endDrag();
    offerPrimary();
}

void TextBox::endDrag() {
    selecting = false;
    for (EventReceptor*& r : drag) releaseReceptor(r);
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
    auto end = int32_t(text.size());
    caret = std::clamp(caret, 0, end);
    anchor = std::clamp(anchor, 0, end);
    blinkFrom = WallClock();
    clicks = 0;  // a press after a key starts a new count
    bool selection = anchor != caret;
    switch (usage) {
    case kReturn:
    case kKeypadEnter:
        finishEdit(true, usage, abs, er);
        return;
    case kEscape:
        finishEdit(false, usage, abs, er);
        return;
    case kBackspace:
        if (!selection) anchor = control ? wordStartBefore(text, caret) : previousBoundary(text, caret);
        replaceSelection("");
        return;
    case kDelete:
        if (!selection) anchor = control ? wordEndAfter(text, caret) : nextBoundary(text, caret);
        replaceSelection("");
        return;
    case kLeft:
        moveCaret(control ? wordStartBefore(text, caret) : selection && !shift ? selectionStart() : previousBoundary(text, caret),
                  shift);
        return;
    case kRight:
        moveCaret(control ? wordEndAfter(text, caret) : selection && !shift ? selectionEnd() : nextBoundary(text, caret), shift);
        return;
    case kHome: moveCaret(0, shift); return;
    case kEnd: moveCaret(end, shift); return;
    case kTab: return;
    default: break;
    }
    if (control) {
        switch (usage) {
        case kA: SelectAll(); break;
        case kC: copySelection(); break;
        case kX:
            copySelection();
            replaceSelection("");
            break;
        case kV: paste(kaleon::Selection::Clipboard); break;
        default: break;
        }
        return;
    }
    uint32_t c = flag(abs, "ralt") ? altGrCharacter(usage, shift) : uint32_t(KeyEventToChar(usage, shift ? 1 : 0));
    std::string typed;
    if (c) kaleon::appendUtf8(typed, c);
    if (c) InsertText(typed.c_str());
}

// [SECTION] Editing --------------------------------------------------------------------------

void TextBox::BeginEdit() {
    if (editing || inputStopped || !Text) return;
    if (keyboardOwner && keyboardOwner != this) send(keyboardOwner, EndEdit_);
    keyboardOwner = this;
    editing = true;
    before = static_cast<NSMutableString*>(send(Text->text, mutableCopy_));
    caret = anchor = int32_t(textOf(Text).size());
    clicks = 0;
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
    endDrag();
    std::string old = before ? kaleon::cString(before) : "";
    send(before, release_);
    before = nullptr;
    if (!keep) replaceText(old);
    scroll = 0;
    anchor = caret;  // the selection goes with the edit; the PRIMARY keeps its text
    clicks = 0;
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

// The caret to `to`; the anchor stays where it was when extending, else comes along.
void TextBox::moveCaret(int32_t to, bool extend) {
    caret = to;
    if (!extend) anchor = caret;
    else offerPrimary();
}

// The selected text (or none) gives way to `with`; the caret goes after it.
void TextBox::replaceSelection(const std::string& with) {
    std::string text = textOf(Text);
    auto from = size_t(selectionStart()), to = size_t(selectionEnd());
    if (from == to && with.empty()) return;
    text.replace(from, to - from, with);
    caret = anchor = int32_t(from + with.size());
    replaceText(text);
}

std::string TextBox::selectedText() {
    std::string text = textOf(Text);
    auto from = size_t(std::clamp(selectionStart(), 0, int32_t(text.size())));
    auto to = size_t(std::clamp(selectionEnd(), 0, int32_t(text.size())));
    return text.substr(from, to - from);
}

void TextBox::SelectAll() {
    if (!editing || !Text) return;
    anchor = 0;
    caret = int32_t(textOf(Text).size());
    offerPrimary();
}

// What the user selected is the PRIMARY selection, for a middle click anywhere on the desktop.
void TextBox::offerPrimary() {
    if (anchor != caret) kaleon::SetSelectionText(kaleon::Selection::Primary, selectedText());
}

void TextBox::copySelection() {
    if (anchor != caret) kaleon::SetSelectionText(kaleon::Selection::Clipboard, selectedText());
}

// The selection's text, as one line, in place of the box's selection; a line says why when
// nothing could be pasted.
void TextBox::paste(kaleon::Selection from) {
    kaleon::SelectionContent content = kaleon::SelectionText(from);
    std::string line, why;
    if (!content.found) {
        std::printf("TextBox: nothing pasted: %s\n", content.reason.c_str());
        return;
    }
    if (!asOneLine(content.text, line, why)) {
        std::printf("TextBox: nothing pasted: the text of the %s %s\n", kaleon::SelectionName(from), why.c_str());
        return;
    }
    size_t kept = textOf(Text).size() - size_t(selectionEnd() - selectionStart());
    if (kept + line.size() > MaxTextBytes) {
        std::printf("TextBox: nothing pasted: %zu bytes from the %s would make the text longer than the %zu bytes a box "
                    "holds\n",
                    line.size(), kaleon::SelectionName(from), MaxTextBytes);
        return;
    }
    if (!InsertText(line.c_str()))
        std::printf("TextBox: nothing pasted: the text of the %s has characters the box's font cannot draw\n",
                    kaleon::SelectionName(from));
}

bool TextBox::InsertText(const char* text) {
    if (!editing || !Text || !text) return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    for (size_t at = 0; bytes[at];) {
        char32_t c;
        int length = kaleon::decodeUtf8(bytes + at, &c);
        if (!length) return false;  // not UTF-8
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) return false;
        if (c > 0x7E && !send(Text->font, HasGlyph_, uint32_t(c))) return false;
        at += size_t(length);
    }
    std::string current = textOf(Text);
    caret = std::clamp(caret, 0, int32_t(current.size()));
    anchor = std::clamp(anchor, 0, int32_t(current.size()));
    if (current.size() - size_t(selectionEnd() - selectionStart()) + std::strlen(text) > MaxTextBytes) return false;
    replaceSelection(text);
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
    caret = anchor = clicks = 0;
    scroll = 0;
    selecting = followsSystemPointer = false;
    drag[0] = drag[1] = nullptr;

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
