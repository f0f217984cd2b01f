// TextBox: a Caption whose text the user edits. A click in it (through the pass-through and cursor
// abstractions) gives it the keyboard: a blinking caret shows where text goes; typed characters,
// Backspace, Delete, Left, Right, Home and End edit. Return, or a click anywhere else, ends the
// edit and sends the callback when the text changed; Escape puts back the text of before the
// edit. Right Alt (AltGr) types the accented letters of the US international layout, in UTF-8,
// when the font has them. Text longer than the box scrolls inside it and is never drawn outside.
//
// A selection, drawn as a highlight behind the text, runs from `anchor` to the caret: Shift with
// Left, Right, Home or End extends it (Control moves by words), a drag with button 1 makes it,
// a double click selects a word, a triple click or Control+A the whole text. Typing, pasting,
// Backspace and Delete replace it; Control+Backspace and Control+Delete delete a word.
// Control+C, Control+X and Control+V copy, cut and paste through the CLIPBOARD; what the user
// selects goes to the PRIMARY selection, which a middle click pastes where it points
// (kaleon/platform/Clipboard.h).
//
// One box edits at a time. A box that is destroyed, removed from the scene or told StopInput
// while editing gives the keyboard back and keeps the text of before the edit.
//
// An encloser must draw the box with EncapsulatedFullDraw: for the box to be clickable under its
// own pick name.
#pragma once

#include "../Caption/Caption.h"

#include <kaleon/events/Events.h>
#include <kaleon/animation/Timing.h>
#include <kaleon/messages/Callbacks.h>
#include <kaleon/platform/Clipboard.h>

#include <algorithm>
#include <string>

struct Abstraction;

struct TextBox : Caption {
    KALEON_OBJECT(TextBox, Caption);

    // Called as the receptor callbacks are (value, abstraction, receiver, receptor), with the box
    // as receiver, when an edit changed the text; not owned (see ownsCallbackObject).
    id CallbackObject;
    SEL Callback;
    float maxWidth;       // the box never grows wider (0: no limit); longer text scrolls. 240
    bool inputStopped;    // StopInput was sent: the box shows text and takes no clicks
    bool ownsCallbackObject;  // the callback object came out of an archive: the box holds it
    bool editing;         // the box has the keyboard
    int32_t caret;        // byte offset of the caret in the text (UTF-8)
    float scroll;         // how far the text is moved left to keep the caret in view
    TimeStamp blinkFrom;  // the caret is shown for half a second from here, then hidden, and so on
    NSMutableString* before;  // the text when the edit began; owned, none when not editing
    EventReceptor* keys;      // the keyboard while editing; owned
    EventReceptor* elsewhere[2];  // clicks outside the box while editing (cursor, pass-through); owned
    // The selection and the mouse, for this run only (none of them archived nor copied):
    int32_t anchor;       // byte offset of the selection's other end; the caret's own: no selection
    bool selecting;       // button 1 went down in the box and is still down: the pointer moves the caret
    bool followsSystemPointer;  // that drag is a pass-through's, led by the system pointer
    int32_t clicks;       // presses in a row, each soon after and near the one before (2: a word)
    TimeStamp lastPress;  // when the last of them came
    float lastPressX;     // and where, in the text's units
    EventReceptor* drag[2];  // the motion and the release of the drag; owned

    id init();
    void dealloc();
    void Organize();
    void Draw(int pass);
    void UpdateRootConstruct(Construct* root);
    void StopInput();
    void encodeWithCoder(NSCoder* coder);
    id initWithCoder(NSCoder* coder);

    // Receptor callbacks.
    void click(int32_t value, Abstraction* abs, Construct* receiver, EventReceptor* er);
    void key(int32_t usage, Abstraction* abs, Construct* receiver, EventReceptor* er);
    void clickElsewhere(int32_t value, Abstraction* abs, Construct* receiver, EventReceptor* er);
    void middleClick(int32_t value, Abstraction* abs, Construct* receiver, EventReceptor* er);
    void dragMove(int32_t value, Abstraction* abs);
    void dragEnd(int32_t value, Abstraction* abs);

    // Editing, also for programs: BeginEdit takes the keyboard (from any other box first);
    // EndEdit gives it back, sending the callback when the text changed; CancelEdit gives it back
    // with the text of before. Both do nothing when the box is not editing.
    static Construct* EditingBox(Class self);  // the box that has the keyboard, or none
    void BeginEdit();
    void EndEdit();
    void CancelEdit();
    // Inserts UTF-8 text at the caret, in place of the selection, while editing; text with a
    // character the font cannot draw or a control character, or that would make the box's text
    // longer than MaxTextBytes, is refused (false).
    bool InsertText(const char* text);
    static constexpr size_t MaxTextBytes = 16384;
    // Selects the whole text while editing (the PRIMARY selection gets it).
    void SelectAll();
    // The selection's ends as byte offsets, the start first; equal when nothing is selected.
    int32_t selectionStart() { return std::min(anchor, caret); }
    int32_t selectionEnd() { return std::max(anchor, caret); }

    id getCallbackObject() { return CallbackObject; }
    SEL getCallback() { return Callback; }
    void setCallbackObject(id o);
    void setCallback(SEL s) { Callback = s; }
    bool isEditing() { return editing; }
    int32_t getCaret() { return caret; }
    float getmaxWidth() { return maxWidth; }
    void setmaxWidth(float v) { maxWidth = v; }

    // Helpers.
    void registerClicks();
    void finishEdit(bool keep, int32_t value, Abstraction* abs, EventReceptor* er);
    void replaceText(const std::string& text);
    float advanceTo(int32_t offset);
    int32_t offsetAt(float x);
    bool pointerInText(Abstraction* abs, float& x);
    void moveCaret(int32_t to, bool extend);
    void replaceSelection(const std::string& with);
    std::string selectedText();
    void offerPrimary();
    void copySelection();
    void paste(kaleon::Selection from);
    void startDrag(Abstraction* abs);
    void endDrag();
};

KALEON_MESSAGE(BeginEdit_, void(), "BeginEdit");
KALEON_MESSAGE(EndEdit_, void(), "EndEdit");
KALEON_MESSAGE(CancelEdit_, void(), "CancelEdit");
KALEON_MESSAGE(InsertText_, bool(const char*), "InsertText:");
KALEON_MESSAGE(isEditing_, bool(), "isEditing");
KALEON_MESSAGE(caret_, int32_t(), "caret");
KALEON_MESSAGE(maxWidth_, float(), "maxWidth");
KALEON_MESSAGE(setmaxWidth_, void(float), "setmaxWidth:");
KALEON_MESSAGE(SelectAll_, void(), "SelectAll");
KALEON_MESSAGE(selectionStart_, int32_t(), "selectionStart");
KALEON_MESSAGE(selectionEnd_, int32_t(), "selectionEnd");
// CallbackObject, Callback, setCallbackObject:, setCallback:, StopInput: kaleon/messages/Callbacks.h.
