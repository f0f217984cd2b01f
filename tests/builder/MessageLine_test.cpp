// The message line: what the builder and the library tell the user, shown along the window's
// bottom edge as well as printed.
#include "BuilderFixture.h"

#include <MessageLine.h>
#include <ObjectReferences.h>
#include <VariableRows.h>

#include "Constructs/Label/Label.h"

#include <regex>
#include <thread>

namespace {

// The newest message without its time; "" when there is none.
std::string newest() {
    std::vector<std::string> texts = builder::MessageTexts();
    if (texts.empty()) return "";
    std::smatch m;
    std::regex stamped(R"(^\d\d:\d\d:\d\d (.*)$)");
    return std::regex_match(texts.back(), m, stamped) ? m[1].str() : "unstamped: " + texts.back();
}

// Whether the newest message's label, the bottom one, is in the failures' dark red.
bool newestIsRed() {
    auto* label = static_cast<Label*>(TheMessageLine ? TheMessageLine->childConstruct : nullptr);
    for (int i = 0; label && i < builder::kMessageLines - 1; ++i) label = static_cast<Label*>(label->siblingConstruct);
    return label && label->red > 0.5f && label->green == 0.0f;
}

TEST_F(BuilderPanels, AFailedLoadFromTheRepositoryShowsTheLibrarysLinesInRed) {
    click(static_cast<Outline*>(entry("Extra"))->control);
    std::string printed = click(entry("Extra", "Extra.dylib.old"));
    std::string refused = "ERROR LoadObject refused " + repository() + "Extra/Extra.dylib.old: it is 12 bytes long, too short";
    EXPECT_NE(printed.find(refused), std::string::npos) << "still printed: " << printed;
    EXPECT_EQ(newest().rfind(refused.substr(0, 60), 0), 0u) << newest();
    EXPECT_TRUE(newestIsRed());
}

TEST_F(BuilderPanels, AValueTheInspectorRefusesShowsWhyInRed) {
    ConstructTree* node = make("Label");
    ASSERT_NE(node, nullptr);
    Construct* label = node->theConstruct;
    Ivar font = class_getInstanceVariable(label->isa, "font");
    ASSERT_NE(font, nullptr);
    builder::RowSlot slot;
    ASSERT_TRUE(builder::FindRowSlot(label, "font", static_cast<long>(font->offset), slot));
    EXPECT_EQ(builder::WriteObjectReference(label, label, slot, "0x10"), "no live object of the scene has that address");
    EXPECT_EQ(newest(), "refused \"0x10\": no live object of the scene has that address");
    EXPECT_TRUE(newestIsRed());

    builder::Message(false, "reloaded");
    EXPECT_EQ(newest(), "reloaded");
    EXPECT_FALSE(newestIsRed()) << "only failures are red";
}

// The last few messages stay, oldest first; a library line from another thread shows at the next
// frame, after the messages that came before it.
TEST_F(BuilderPanels, TheLineKeepsTheLastFewMessagesInTheOrderTheyCame) {
    for (int i = 0; i < builder::kMessageLines + 2; ++i) builder::Message(false, "message " + std::to_string(i));
    std::thread([] { kaleon::sayProblem("from a thread\nits second line\n"); }).join();
    kaleon::say("init Something\n");  // printed only: no problem
    frames();
    std::vector<std::string> texts = builder::MessageTexts();
    ASSERT_EQ(texts.size(), size_t(builder::kMessageLines));
    std::vector<std::string> expected = {"message " + std::to_string(builder::kMessageLines + 1), "from a thread",
                                         "its second line"};
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(texts[i].substr(9), expected[i]);
}

// Outside text of any kind shows as plain ASCII within the line's length.
TEST_F(BuilderPanels, AnyTextShowsAsPrintableASCIIWithinTheLine) {
    struct Case {
        std::string text, shown;
    } cases[] = {
        {"", ""},
        {"tab\tnew\nline\x7f", "tab new line "},
        {"d\xC3\xA9" "cor \xE6\xA5\xBD" "!", "d?cor ?!"},
        {"\x80\x80 \xFF", "?? ?"},               // bytes that start no character
        {std::string("a\0b", 3), "a b"},
        {std::string(500, 'x'), std::string(builder::kMessageLength - 3, 'x') + "..."},
        {std::string(builder::kMessageLength, 'y'), std::string(builder::kMessageLength, 'y')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        builder::Message(true, c.text);
        EXPECT_EQ(newest(), c.shown);
        frames();
    }
}

}  // namespace
