// The selections without an X server: kept inside the program, each on its own.
#include <gtest/gtest.h>

#include <kaleon/platform/Clipboard.h>
#include <support/Frame.h>

namespace {

using kaleon::Selection;

TEST(HeadlessClipboard, EachSelectionKeepsItsOwnBytesAndRefusesTooMany) {
    kaleon::test::startHeadless();
    ASSERT_EQ(kaleon::CurrentDisplayKind(), kaleon::DisplayKind::Headless);
    // This loop has to run before the first SetSelectionText: a selection nothing was put in
    // answers with found false and a reason that names it.
    for (Selection s : {Selection::Clipboard, Selection::Primary}) {
        kaleon::SelectionContent empty = kaleon::SelectionText(s);
        EXPECT_FALSE(empty.found);
        EXPECT_EQ(empty.reason, std::string("the ") + kaleon::SelectionName(s) + " is empty");
        EXPECT_FALSE(kaleon::OwnsSelection(s));
    }
    // The length is given because the constructor would otherwise stop at the zero byte and keep
    // one byte instead of seven.
    const std::string bytes("\xFF\0path\n", 7);  // not UTF-8, a zero byte: given back as they are
    ASSERT_TRUE(kaleon::SetSelectionText(Selection::Clipboard, bytes));
    ASSERT_TRUE(kaleon::SetSelectionText(Selection::Primary, "selected"));
    EXPECT_TRUE(kaleon::OwnsSelection(Selection::Clipboard));
    EXPECT_EQ(kaleon::SelectionText(Selection::Clipboard).text, bytes);
    EXPECT_EQ(kaleon::SelectionText(Selection::Primary).text, "selected");

    testing::internal::CaptureStdout();
    // One byte over the limit, 16777216 + 1 = 16777217, is refused whole rather than cut, and the
    // text set before stays.
    EXPECT_FALSE(kaleon::SetSelectionText(Selection::Primary, std::string(kaleon::MaxSelectionBytes + 1, 'x')));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "SetSelectionText: the text has 16777217 bytes, more than the 16777216 a selection takes; the PRIMARY is "
              "as it was\n");
    EXPECT_EQ(kaleon::SelectionText(Selection::Primary).text, "selected");
    ASSERT_TRUE(kaleon::SetSelectionText(Selection::Primary, ""));  // empty text is text
    // The found flag, not the length of the text, tells a selection set to empty text from one
    // that was never set.
    EXPECT_TRUE(kaleon::SelectionText(Selection::Primary).found);
    EXPECT_EQ(kaleon::SelectionText(Selection::Primary).text, "");
}

}  // namespace
