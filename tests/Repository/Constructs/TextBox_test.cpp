// The TextBox module edited with a virtual mouse and keyboard through the pass-through
// abstraction, drawn headless and read back.
#include "../../../Repository/Constructs/TextBox/TextBox.h"
#include "WidgetInput.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Receives the boxes' callbacks: the value, the receiver and its text at the time of the call.
struct EditListener : NSObject {
    KALEON_OBJECT(EditListener, NSObject);
    struct Call {
        int32_t value;
        Construct* receiver;
        std::string text;
    };
    static inline std::vector<Call> calls;
    void edited(int32_t value, Abstraction*, Construct* receiver) {
        calls.push_back({value, receiver, send(send(static_cast<TextBox*>(receiver), Text_), asciistring_)});
    }
    void other(int32_t) {}
    // Archived with the boxes that call it: nothing of its own to keep.
    void encode(NSCoder*) {}
    id decode(NSCoder*) { return this; }
};

}  // namespace

KALEON_CLASS(EditListener) {
    cls.handler<&EditListener::edited>("edited:Abs:Receiver:ER:")
        .handler<&EditListener::other>("other:")
        .handler<&EditListener::encode>("encodeWithCoder:")
        .handler<&EditListener::decode>("initWithCoder:");
}

namespace {

enum : int32_t {
    Return = 0x28, Escape = 0x29, Backspace = 0x2A, Delete = 0x4C, Home = 0x4A, End = 0x4D, Right = 0x4F,
    Left = 0x50, LeftShift = 0xE1, RightAlt = 0xE6, KeyE = 0x08, KeyX = 0x1B, LeftControl = 0xE0, KeyA = 0x04,
    KeyC = 0x06, KeyV = 0x19, KeyQ = 0x14,
};

// Modifiers held around a key.
enum Held { Plain = 0, Shift = 1, Control = 2, ControlShift = 3 };
struct Press {
    Held held;
    int32_t key;
};

class TextBoxes : public kaleon::test::WidgetInput {
protected:
    static void SetUpTestSuite() { startWith({"TextBox/TextBox.dylib"}); }
    void SetUp() override {
        EditListener::calls.clear();
        listener = kaleon::make<EditListener>();
    }
    void TearDown() override {
        WidgetInput::TearDown();
        send(listener, release_);
    }
    // A box with text at (x, y), in the world, listened to.
    TextBox* box(const char* text, float x = -100, float y = 0) {
        auto* b = static_cast<TextBox*>(send(objc_getClass("TextBox"), new_));
        send(send(b, Text_), setasciistring_, text);
        send(b, setCallbackObject_, static_cast<id>(listener));
        send(b, setCallback_, sel_registerName("edited:Abs:Receiver:ER:"));
        show(b, x, y);
        RunFrame();  // organized: the box has its size
        return b;
    }
    // A click at the right end of the box: the caret goes after the text.
    static void clickIn(TextBox* b) {
        click(int(350 + b->posx + b->BG->width - 2), int(350 + b->posy + b->BG->height / 2));
    }
    static std::string text(TextBox* b) { return send(send(b, Text_), asciistring_); }
    static void pressKey(Press p) {
        if (p.held & Control) keyboard->post(keyCookie(LeftControl), 1);
        if (p.held & Shift) keyboard->post(keyCookie(LeftShift), 1);
        type(p.key);
        if (p.held & Shift) keyboard->post(keyCookie(LeftShift), 0);
        if (p.held & Control) keyboard->post(keyCookie(LeftControl), 0);
    }
    // Window x of the boundary before character n of a box of equal characters.
    static int xOfCharacter(TextBox* b, int n, int of) {
        float start = 350 + b->posx + b->Text->posx;
        return int(start + n * (b->Text->bbox[3] - b->Text->bbox[0]) / float(of) + 0.5f);
    }
    static int middle(TextBox* b) { return int(350 + b->posy + b->BG->height / 2); }
    static void middleClick(int x, int y) {
        pointerTo(x, y);
        mouse->post(kMiddleButton, 1);
        mouse->post(kMiddleButton, 0);
    }

    EditListener* listener = nullptr;
};

TEST_F(TextBoxes, EditingKeysChangeTheTextAndReturnCallsBackOnce) {
    TextBox* b = box("abc");
    typeText("z");  // no keyboard yet
    EXPECT_EQ(text(b), "abc");
    clickIn(b);
    ASSERT_TRUE(send(b, isEditing_));
    // Each step and the text and caret (a byte offset) after it.
    struct Step {
        std::vector<int32_t> keys;
        int32_t modifier;
        const char* text;
        int32_t caret;
    };
    const Step steps[] = {
        {{End}, 0, "abc", 3},
        {{0x07}, 0, "abcd", 4},                  // d
        {{Plain, Home}, 0, "abcd", 0},
        {{KeyX}, LeftShift, "Xabcd", 1},         // shifted: a capital
        {{Right, Delete}, 0, "Xacd", 2},
        {{End, Backspace}, 0, "Xac", 3},
        {{Left, 0x1E}, 0, "Xa1c", 3},            // 1
        {{KeyE}, RightAlt, "Xa1\xC3\xA9" "c", 5},  // AltGr e: e acute, two bytes in UTF-8
        {{Left}, 0, "Xa1\xC3\xA9" "c", 3},       // over the whole character
        {{Delete}, 0, "Xa1c", 3},
        {{Home, Left, Backspace}, 0, "Xa1c", 0},  // nothing before the start
    };
    for (const Step& s : steps) {
        for (int32_t k : s.keys) type(k, s.modifier);
        EXPECT_EQ(text(b), s.text);
        EXPECT_EQ(send(b, caret_), s.caret) << s.text;
    }
    EXPECT_TRUE(EditListener::calls.empty());
    type(Return);
    EXPECT_FALSE(send(b, isEditing_));
    ASSERT_EQ(EditListener::calls.size(), 1u);
    EXPECT_EQ(EditListener::calls[0].receiver, b);
    EXPECT_EQ(EditListener::calls[0].text, "Xa1c");
    EXPECT_EQ(EditListener::calls[0].value, Return);
    typeText("q");  // the keyboard went back
    type(Return);
    EXPECT_EQ(text(b), "Xa1c");
    EXPECT_EQ(EditListener::calls.size(), 1u);
}

TEST_F(TextBoxes, EscapeRestoresAndAnUnchangedTextCallsNothing) {
    TextBox* b = box("keep");
    clickIn(b);
    typeText("xy");
    EXPECT_EQ(text(b), "keepxy");
    type(Escape);
    EXPECT_FALSE(send(b, isEditing_));
    EXPECT_EQ(text(b), "keep");
    clickIn(b);
    typeText("s");
    type(Backspace);  // the same text again
    type(Return);
    EXPECT_TRUE(EditListener::calls.empty());
}

TEST_F(TextBoxes, AClickElsewhereEndsTheEditAndAnotherBoxTakesTheKeyboard) {
    TextBox* first = box("one", -200, 100);
    TextBox* second = box("two", 50, 100);
    clickIn(first);
    typeText("a");
    click(350, 100);  // on nothing
    EXPECT_FALSE(send(first, isEditing_));
    ASSERT_EQ(EditListener::calls.size(), 1u);
    EXPECT_EQ(EditListener::calls[0].text, "onea");

    clickIn(first);
    typeText("b");
    clickIn(second);  // the second box takes the keyboard, the first one's edit ends
    EXPECT_FALSE(send(first, isEditing_));
    EXPECT_TRUE(send(second, isEditing_));
    typeText("c");
    type(Return);
    EXPECT_EQ(text(first), "oneab");
    EXPECT_EQ(text(second), "twoc");
    ASSERT_EQ(EditListener::calls.size(), 3u);
    EXPECT_EQ(EditListener::calls[1].receiver, first);
    EXPECT_EQ(EditListener::calls[2].receiver, second);
}

TEST_F(TextBoxes, AClickPutsTheCaretAtTheNearestCharacter) {
    TextBox* b = box("mmmmmmmm");
    float start = 350 + b->posx + b->Text->posx;
    float per = (b->Text->bbox[3] - b->Text->bbox[0]) / 8;
    click(int(start + 2 * per + 1), int(350 + b->posy + b->BG->height / 2));
    EXPECT_EQ(send(b, caret_), 2);
    click(int(start + 6 * per - 1), int(350 + b->posy + b->BG->height / 2));
    EXPECT_EQ(send(b, caret_), 6);
}

TEST_F(TextBoxes, TheCaretShowsWhereTextGoesAndOnlyWhileEditing) {
    TextBox* b = box("");
    send(send(b, BG_), r_g_b_a_, 0.0f, 0.0f, 0.0f, 1.0f);
    send(b, setminWidth_, 60.0f);
    RunFrame();
    auto caretColumn = [&] {  // window columns of the box holding lit pixels at mid height
        std::vector<int> lit;
        int y = int(350 + b->posy + b->BG->height / 2);
        for (int x = int(350 + b->posx) + 2; x < int(350 + b->posx + b->BG->width) - 2; ++x)
            if (pixel(x, y)[0] > 128) lit.push_back(x);
        return lit;
    };
    kaleon::test::drawAndReadFrame();
    EXPECT_TRUE(caretColumn().empty());
    clickIn(b);
    kaleon::test::drawAndReadFrame();  // right after a click the caret is shown
    std::vector<int> lit = caretColumn();
    ASSERT_FALSE(lit.empty());
    EXPECT_LE(lit.back() - lit.front(), 2);
    EXPECT_NEAR(lit.front(), 350 + b->posx + b->xinset, 2);
    type(Return);
    kaleon::test::drawAndReadFrame();
    EXPECT_TRUE(caretColumn().empty());
}

TEST_F(TextBoxes, LongTextScrollsInsideTheBox) {
    TextBox* b = box("", -100, 0);
    send(b, setmaxWidth_, 100.0f);
    clickIn(b);
    typeText("the quick brown fox jumps over the lazy dog");
    RunFrame();
    EXPECT_FLOAT_EQ(b->BG->width, 100.0f);
    EXPECT_GT(b->scroll, 0.0f);  // the end of the text, where the caret is, is in view
    kaleon::test::drawAndReadFrame();
    int left = int(350 + b->posx), right = int(350 + b->posx + b->BG->width);
    int lit = 0, outside = 0;
    for (int y = 340; y < 370; ++y) {
        for (int x = left; x < right; ++x) lit += pixel(x, y)[1] > 128;
        for (int x = 0; x < left; ++x) outside += pixel(x, y) != Colour{0, 0, 0};
        for (int x = right; x < 700; ++x) outside += pixel(x, y) != Colour{0, 0, 0};
    }
    EXPECT_GT(lit, 30);
    EXPECT_EQ(outside, 0);
    type(Home);
    RunFrame();
    EXPECT_EQ(b->scroll, 0.0f);
}

TEST_F(TextBoxes, CharactersTheFontCannotDrawAreRefused) {
    TextBox* b = box("");
    clickIn(b);
    StringFont* font = send(b, Text_)->font;
    ASSERT_TRUE(send(font, HasGlyph_, uint32_t(0xE9)));
    ASSERT_FALSE(send(font, HasGlyph_, uint32_t(0x6F22)));  // a CJK ideograph: not in the test font
    EXPECT_TRUE(send(b, InsertText_, "\xC3\xA9"));
    EXPECT_FALSE(send(b, InsertText_, "\xE6\xBC\xA2"));
    EXPECT_FALSE(send(b, InsertText_, "\xC3"));  // not UTF-8
    EXPECT_FALSE(send(b, InsertText_, "a\tb"));
    EXPECT_EQ(text(b), "\xC3\xA9");
}

TEST_F(TextBoxes, ABoxDestroyedOrRemovedWhileEditingGivesTheKeyboardBack) {
    TextBox* gone = box("gone");
    clickIn(gone);
    typeText("x");
    send(gone, release_);  // released by its parent, the world
    typeText("y");
    type(Return);

    TextBox* removed = box("removed");
    clickIn(removed);
    typeText("x");
    send(removed, retain_);
    send(removed, UnhookSelf_);
    EXPECT_FALSE(send(removed, isEditing_));
    EXPECT_EQ(text(removed), "removed");
    typeText("y");
    send(removed, release_);

    TextBox* next = box("next");
    clickIn(next);
    typeText("z");
    type(Return);
    EXPECT_EQ(text(next), "nextz");
    ASSERT_EQ(EditListener::calls.size(), 1u);
}

// A plain-value copy made in the middle of an edit: the edit and its receptors stay the
// original's, and the copy going leaves them alone.
TEST_F(TextBoxes, AScalarCopyMadeWhileEditingTakesNoPartInTheEdit) {
    TextBox* b = box("abc");
    clickIn(b);
    ASSERT_TRUE(send(b, isEditing_));
    auto* copy = static_cast<TextBox*>(ScalarCopy(b));
    ASSERT_NE(copy, nullptr);
    EXPECT_FALSE(send(copy, isEditing_));
    EXPECT_EQ(copy->keys, nullptr);
    EXPECT_EQ(copy->elsewhere[0], nullptr);
    EXPECT_EQ(copy->elsewhere[1], nullptr);
    EXPECT_EQ(copy->before, nullptr);
    EXPECT_EQ(copy->maxWidth, b->maxWidth);
    send(copy, release_);
    typeText("d");  // the original still has the keyboard
    type(Return);
    EXPECT_EQ(text(b), "abcd");
    EXPECT_FALSE(send(b, isEditing_));
}

TEST_F(TextBoxes, StopInputLeavesTheBoxUneditable) {
    TextBox* b = box("fixed");
    send(b, StopInput_);
    clickIn(b);
    EXPECT_FALSE(send(b, isEditing_));
}

TEST_F(TextBoxes, CopiesAndArchivesAreCompleteAndKeepOnlyACallbackThatAnswers) {
    NSAutoreleasePool* pool = kaleon::make<NSAutoreleasePool>();
    TextBox* b = box("filled");
    send(b, setmaxWidth_, 120.0f);
    auto* copy = static_cast<TextBox*>(Copy(b));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(text(copy), "filled");
    EXPECT_EQ(copy->maxWidth, 120.0f);
    EXPECT_EQ(copy->CallbackObject, static_cast<id>(listener));  // a copy calls the same target
    EXPECT_EQ(copy->Callback, sel_registerName("edited:Abs:Receiver:ER:"));
    EXPECT_NE(copy->Text, b->Text);
    send(send(copy, Text_), setasciistring_, "changed");
    EXPECT_EQ(text(b), "filled");
    // The copy takes clicks and edits on its own.
    show(copy, -100, -150);
    RunFrame();
    clickIn(copy);
    EXPECT_TRUE(send(copy, isEditing_));
    EXPECT_FALSE(send(b, isEditing_));
    typeText("x");
    type(Return);
    ASSERT_EQ(EditListener::calls.size(), 1u);
    EXPECT_EQ(EditListener::calls[0].receiver, copy);

    // Through an archive (as in a file): the target is archived with the box, and kept only when
    // it answers the selector with four arguments.
    struct Case {
        const char* selector;
        bool kept;
    };
    for (Case c : {Case{"edited:Abs:Receiver:ER:", true}, Case{"other:", false}, Case{"missing:Abs:Receiver:ER:", false}}) {
        send(b, setCallback_, sel_registerName(c.selector));
        auto* data = static_cast<NSMutableData*>(send(kaleon::classOf<NSMutableData>(), data_));
        auto* archiver = send(kaleon::alloc<NSKeyedArchiver>(), initForWritingWithMutableData_, data);
        send(archiver, encodeObject_forKey_, static_cast<id>(b), kaleon::str("root"));
        send(archiver, finishEncoding_);
        send(archiver, release_);
        auto* unarchiver = send(kaleon::alloc<NSKeyedUnarchiver>(), initForReadingWithData_, static_cast<NSData*>(data));
        testing::internal::CaptureStdout();
        auto* read = static_cast<TextBox*>(send(send(unarchiver, decodeObjectForKey_, kaleon::str("root")), retain_));
        std::string lines = testing::internal::GetCapturedStdout();
        send(unarchiver, finishDecoding_);
        send(unarchiver, release_);
        ASSERT_NE(read, nullptr) << c.selector;
        EXPECT_EQ(text(read), "filled");
        if (c.kept) {
            EXPECT_EQ(lines, "");
            ASSERT_NE(read->CallbackObject, nullptr);
            EXPECT_NE(read->CallbackObject, static_cast<id>(listener));  // its own, read from the archive
            EXPECT_TRUE(send(read->CallbackObject, isKindOfClass_, kaleon::classOf<EditListener>()));
            EXPECT_EQ(read->Callback, sel_registerName(c.selector));
        } else {
            EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
            EXPECT_EQ(read->CallbackObject, nullptr);
            EXPECT_EQ(read->Callback, nullptr);
        }
        show(read, 100, -200);
        send(world, OrganizeAll_);
        kaleon::test::drawAndReadFrame();
        send(read, release_);
    }
    send(pool, release_);
}

// [Selection and the clipboard] ----------------------------------------------------------------

// Each case: a box being edited with the caret after its text, keys, and the text and selection
// (anchor, caret as byte offsets) they leave.
TEST_F(TextBoxes, SelectionKeysLeaveTheTextAndSelectionOfTheTable) {
    struct Case {
        const char* start;
        std::vector<Press> keys;
        const char* text;
        int32_t anchor, caret;
    };
    const Case cases[] = {
        {"one two", {{Shift, Left}, {Shift, Left}, {Shift, Left}}, "one two", 7, 4},
        {"one two", {{Shift, Home}}, "one two", 7, 0},
        {"one two", {{Shift, Home}, {Plain, KeyQ}}, "q", 1, 1},  // typing replaces the selection
        {"one two", {{Plain, Home}, {Shift, End}, {Plain, Backspace}}, "", 0, 0},
        {"one two", {{Plain, Home}, {Shift, Right}, {Shift, Right}, {Plain, Delete}}, "e two", 0, 0},
        {"one two", {{Shift, Left}, {Shift, Left}, {Plain, Left}}, "one two", 5, 5},  // to the selection's start
        {"one two", {{Plain, Home}, {Shift, Right}, {Plain, Right}}, "one two", 1, 1},       // to its end
        {"one two", {{Shift, Left}, {Shift, Right}}, "one two", 7, 7},               // nothing selected again
        {"/home/me/Kaleon/", {{Control, Backspace}}, "/home/me/", 9, 9},
        {"one two", {{Control, Backspace}, {Control, Backspace}, {Control, Backspace}}, "", 0, 0},
        {"one two", {{Plain, Home}, {Control, Delete}}, " two", 0, 0},
        {"one two", {{Control, Left}}, "one two", 4, 4},
        {"one two", {{Control, Left}, {Control, Left}, {ControlShift, Right}}, "one two", 0, 3},
        {"one two", {{Shift, Left}, {Control, Backspace}}, "one tw", 6, 6},  // a selection goes first
        {"one two", {{Control, KeyA}}, "one two", 0, 7},
        {"one two", {{Control, KeyA}, {Plain, KeyQ}}, "q", 1, 1},
        {"one two", {{Control, KeyQ}}, "one two", 7, 7},  // Control with a letter types nothing
        {"caf\xC3\xA9", {{Shift, Left}}, "caf\xC3\xA9", 5, 3},  // a whole character
        {"caf\xC3\xA9", {{Shift, Left}, {Plain, KeyE, }}, "cafe", 4, 4},
    };
    for (const Case& c : cases) {
        TextBox* b = box(c.start);
        clickIn(b);
        ASSERT_TRUE(send(b, isEditing_)) << c.start;
        for (Press p : c.keys) pressKey(p);
        EXPECT_EQ(text(b), c.text) << c.start << " -> " << c.text;
        EXPECT_EQ(b->anchor, c.anchor) << c.start << " -> " << c.text;
        EXPECT_EQ(send(b, caret_), c.caret) << c.start << " -> " << c.text;
        EXPECT_EQ(send(b, selectionStart_), std::min(c.anchor, c.caret));
        type(Escape);  // the text of before is back, the selection gone
        EXPECT_EQ(text(b), c.start);
        EXPECT_EQ(send(b, selectionStart_), send(b, selectionEnd_));
        send(b, release_);
    }
    EXPECT_TRUE(EditListener::calls.empty());
}

TEST_F(TextBoxes, CopyCutAndPasteGoThroughTheClipboardAndSelectingOffersThePrimary) {
    TextBox* b = box("alpha beta");
    clickIn(b);
    pressKey({Control, KeyA});
    EXPECT_EQ(kaleon::SelectionText(kaleon::Selection::Primary).text, "alpha beta");
    pressKey({Control, KeyC});
    EXPECT_EQ(kaleon::SelectionText(kaleon::Selection::Clipboard).text, "alpha beta");
    pressKey({Plain, End});
    pressKey({Control, KeyV});
    EXPECT_EQ(text(b), "alpha betaalpha beta");
    for (int i = 0; i < 4; ++i) pressKey({Shift, Left});
    EXPECT_EQ(kaleon::SelectionText(kaleon::Selection::Primary).text, "beta");
    pressKey({Control, KeyX});
    EXPECT_EQ(text(b), "alpha betaalpha ");
    EXPECT_EQ(kaleon::SelectionText(kaleon::Selection::Clipboard).text, "beta");
    pressKey({Control, KeyC});  // nothing selected: the clipboard keeps what it had
    EXPECT_EQ(kaleon::SelectionText(kaleon::Selection::Clipboard).text, "beta");
    pressKey({Plain, Home});
    pressKey({Shift, Right});
    pressKey({Control, KeyV});  // in place of the selected "a"
    EXPECT_EQ(text(b), "betalpha betaalpha ");
    EXPECT_EQ(send(b, caret_), 4);
    type(Return);
    ASSERT_EQ(EditListener::calls.size(), 1u);
    EXPECT_EQ(EditListener::calls[0].text, "betalpha betaalpha ");
}

// What another program put on the clipboard is any bytes: each paste gives a text or a line.
TEST_F(TextBoxes, PastedBytesBecomeOneLineOrAreRefusedWithALine) {
    std::string path = "/";
    while (path.size() < 4000) path += "directory-" + std::to_string(path.size()) + "/";
    struct Case {
        std::string clipboard;
        std::string text;  // after the box's "x"
        const char* line;
    };
    const Case cases[] = {
        {"/tmp/scene.kal\n", "x/tmp/scene.kal", ""},  // a path copied with its line break
        {"a\tb\r\nc\rd\n\n", "xa b c d", ""},
        {path, "x" + path, ""},
        {"\xFF\xFE", "x", "TextBox: nothing pasted: the text of the CLIPBOARD is not UTF-8 text\n"},
        {std::string("a\0b", 3), "x", "TextBox: nothing pasted: the text of the CLIPBOARD holds control characters\n"},
        {"\xE6\xBC\xA2", "x", "TextBox: nothing pasted: the text of the CLIPBOARD has characters the box's font cannot draw\n"},
        {std::string(1 << 20, 'a'), "x",
         "TextBox: nothing pasted: 1048576 bytes from the CLIPBOARD would make the text longer than the 16384 bytes a "
         "box holds\n"},
    };
    for (const Case& c : cases) {
        TextBox* b = box("x");
        clickIn(b);
        ASSERT_TRUE(kaleon::SetSelectionText(kaleon::Selection::Clipboard, c.clipboard));
        testing::internal::CaptureStdout();
        pressKey({Control, KeyV});
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        EXPECT_EQ(text(b), c.text);
        EXPECT_EQ(send(b, caret_), int32_t(c.text.size()));
        RunFrame();  // long text scrolls to the caret
        if (c.text.size() > 100) EXPECT_GT(b->scroll, 0.0f);
        send(b, release_);
    }
}

TEST_F(TextBoxes, ADragSelectsADoubleClickAWordAndATripleClickAll) {
    TextBox* b = box("mmmmmmmm");
    clickIn(b);
    press(xOfCharacter(b, 2, 8), middle(b));  // button 1 down at the boundary after two characters
    pointerTo(xOfCharacter(b, 6, 8), middle(b));
    EXPECT_EQ(send(b, selectionStart_), 2);
    EXPECT_EQ(send(b, selectionEnd_), 6);
    release();
    pointerTo(xOfCharacter(b, 7, 8), middle(b));  // the button is up: nothing follows
    EXPECT_EQ(send(b, selectionEnd_), 6);
    EXPECT_EQ(kaleon::SelectionText(kaleon::Selection::Primary).text, "mmmm");
    type(Return);
    send(b, release_);

    TextBox* words = box("one two three");
    float start = 350 + words->posx + words->Text->posx;
    int inTwo = int(start + send(words->Text->font, Advance_, "one t") * words->Text->size / 12.0f + 1);  // inside "two"
    click(inTwo, middle(words));  // takes the keyboard
    type(End);                    // a key between presses: the next one counts from one
    click(inTwo, middle(words));
    EXPECT_EQ(send(words, selectionStart_), send(words, selectionEnd_));
    click(inTwo, middle(words));
    EXPECT_EQ(send(words, selectionStart_), 4);
    EXPECT_EQ(send(words, selectionEnd_), 7);
    EXPECT_EQ(kaleon::SelectionText(kaleon::Selection::Primary).text, "two");
    click(inTwo, middle(words));
    EXPECT_EQ(send(words, selectionStart_), 0);
    EXPECT_EQ(send(words, selectionEnd_), 13);
    typeText("z");
    EXPECT_EQ(text(words), "z");
}

TEST_F(TextBoxes, AMiddleClickPastesThePrimaryWhereItPoints) {
    TextBox* from = box("source", -200, 100);
    TextBox* to = box("mmmm", 50, 100);
    clickIn(from);
    pressKey({Shift, Left});
    pressKey({Shift, Left});  // "ce" selected: the PRIMARY has it
    middleClick(xOfCharacter(to, 2, 4), middle(to));
    EXPECT_FALSE(send(from, isEditing_));  // the other box took the keyboard, the first one's text stays
    EXPECT_EQ(text(from), "source");
    ASSERT_TRUE(send(to, isEditing_));
    EXPECT_EQ(text(to), "mmcemm");
    EXPECT_EQ(send(to, caret_), 4);
    type(Return);
    ASSERT_EQ(EditListener::calls.size(), 1u);
    EXPECT_EQ(EditListener::calls[0].text, "mmcemm");
}

TEST_F(TextBoxes, TheSelectionIsHighlightedBehindItsCharactersOnly) {
    TextBox* b = box("mmmmmmmm");
    send(send(b, BG_), r_g_b_a_, 0.0f, 0.0f, 0.0f, 1.0f);
    clickIn(b);
    pressKey({Plain, Home});
    for (int i = 0; i < 3; ++i) pressKey({Shift, Right});  // the first three characters
    kaleon::test::drawAndReadFrame();
    auto highlighted = [](Colour c) { return c[2] > 120 && c[0] < 110; };
    int y = middle(b), inside = 0, outside = 0, text = 0;
    for (int x = xOfCharacter(b, 0, 8) + 2; x < xOfCharacter(b, 3, 8) - 2; ++x) {
        inside += highlighted(pixel(x, y));
        for (int row = int(350 + b->posy + b->yinset) + 1; row < y; ++row)
            text += pixel(x, row)[1] > 128;  // the letters are still drawn over it
    }
    for (int x = xOfCharacter(b, 4, 8); x < xOfCharacter(b, 8, 8); ++x) outside += highlighted(pixel(x, y));
    EXPECT_GT(inside, 5);
    EXPECT_GT(text, 2);
    EXPECT_EQ(outside, 0);
    type(Return);
    kaleon::test::drawAndReadFrame();
    inside = 0;
    for (int x = xOfCharacter(b, 0, 8) + 2; x < xOfCharacter(b, 3, 8) - 2; ++x) inside += highlighted(pixel(x, y));
    EXPECT_EQ(inside, 0);  // the selection ends with the edit
}

}  // namespace
