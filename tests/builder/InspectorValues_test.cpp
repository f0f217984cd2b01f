// Whatever a user types into the construct inspector: every value written into every variable of
// every widget of the repository, the way the inspector writes it. The widget then lays itself out,
// measures and draws, and the builder's frame goes on.
#include "BuilderFixture.h"

#include <Inspector.h>

#include "Constructs/TextBox/TextBox.h"

#include <GL/gl.h>

#include <string>
#include <vector>

namespace {

const char* const kWidgets[] = {"Caption", "ColorPicker", "Hierarchy", "Label",     "Lozenge", "Outline",
                                "Panel",   "PolyModel",   "Pushbutton", "Table",    "TextBox", "Tree"};

// Counts, sizes and indices at and past their ends, and floats that are no numbers.
const char* const kHostile[] = {"nan",   "-nan",        "inf",        "-inf",        "-1",   "-2147483648", "2147483647",
                                "1e30",  "-1e30",       "65535",      "4294967295",  "1e-45", "0",           "1",
                                "abc",   "%s%s%n",      "99999999999999999999999"};

// The editable value cells of the inspector's rows, with each row's name.
std::vector<std::pair<std::string, Construct*>> editableRows() {
    std::vector<std::pair<std::string, Construct*>> out;
    Construct* table = static_cast<Inspector*>(TheInspector)->Variables;
    for (int r = 0; Construct* name = send(table, col_row_, 0, r); ++r) {
        Construct* value = send(table, col_row_, 4, r);
        if (send(value, isKindOfClass_, objc_getClass("TextBox"))) out.emplace_back(send(name, asciistring_), value);
    }
    return out;
}

// What a frame does with one construct: organize, measure, draw and pick.
void exercise(Construct* c) {
    send(c, OrganizeAll_);
    send(c, Width_);
    send(c, Height_);
    send(c, Depth_);
    glPushMatrix();
    send(c, DrawAll_, kaleon::RenderPass);
    send(c, DrawAll_, kaleon::PickPass);
    glPopMatrix();
}

TEST_F(BuilderPanels, EveryWidgetSurvivesEveryValueTypedIntoTheInspector) {
    for (const char* widget : kWidgets) {
        std::string path = std::string(widget) + "/" + widget + ".dylib";
        ASSERT_NE(LoadObject(path.c_str()), nullptr) << path;
        SelectConstruct(world);
        ConstructTree* node = make(widget);
        ASSERT_NE(node, nullptr) << widget;
        SelectConstruct(node->theConstruct);
        std::vector<std::string> names;
        for (const auto& row : editableRows()) names.push_back(row.first);
        // One construct takes every value in turn, so each value meets whatever the ones before
        // left; whole frames are drawn once all are in.
        for (const std::string& variable : names) {
            SCOPED_TRACE(std::string(widget) + " " + variable);
            // A C++ exception out of a message (a vector sized by a count, say) is a fault the
            // runtime only contains: it says so in a line.
            testing::internal::CaptureStdout();
            for (const char* value : kHostile) {
                Construct* box = nullptr;
                for (const auto& row : editableRows())
                    if (row.first == variable) box = row.second;
                if (!box) break;  // checked below, once the output is taken back
                edit(box, value);
                exercise(node->theConstruct);
            }
            std::string printed = testing::internal::GetCapturedStdout();
            EXPECT_EQ(printed.find("stopped by an exception"), std::string::npos) << printed.substr(0, 2000);
            bool shown = false;
            for (const auto& row : editableRows()) shown = shown || row.first == variable;
            ASSERT_TRUE(shown) << "the row stays while its construct is selected";
        }
        frames(2);
        key(0x4C);  // Delete: the construct goes, as a user would take it away
        EXPECT_EQ(SelectedConstruct, TheConstructTree) << widget;
        frames(1);
    }
}

}  // namespace
