// Archives of module constructs edited as an attacker would (links that loop, constructs that are
// their own parents, indices far past the end): the modules' decoders run before the decoded
// trees are checked, so each must walk only what it has checked. Every edited archive is refused
// or repaired, with a line, at once, and leaves no object behind.
#include "library/archive/ArchiveTest.h"

#include "../../../Repository/Constructs/ColorPicker/ColorPicker.h"
#include "../../../Repository/Constructs/Table/Table.h"
#include "../../../Repository/Constructs/TextBox/TextBox.h"
#include "support/Frame.h"

#include <chrono>
#include <cstring>
#include <map>

using json = nlohmann::json;

namespace {

// A construct that answers the callbacks of the text box (four arguments) and the colour picker
// (one): a widget's callback object may be one of the widget's own ancestors.
struct Listening : Construct {
    KALEON_OBJECT(Listening, Construct);
    void edited(int32_t, Abstraction*, Construct*, EventReceptor*) {}
    void changed(Construct*) {}
};

}  // namespace

KALEON_CLASS(Listening) {
    cls.handler<&Listening::edited>("edited:Abs:Receiver:ER:").handler<&Listening::changed>("changed:");
}

namespace {

class CraftedArchives : public ArchiveTest {
protected:
    static void SetUpTestSuite() {
        kaleon::test::startHeadless();
        SetRepository(KALEON_BUILD_REPOSITORY);
        captured([] {
            for (const char* module : {"Pushbutton/Pushbutton.dylib", "Hierarchy/Hierarchy.dylib", "Table/Table.dylib",
                                       "TextBox/TextBox.dylib", "ColorPicker/ColorPicker.dylib"})
                ASSERT_NE(LoadObject(module), nullptr) << module;
        });
    }
    static Construct* make(const char* className, float mark) {
        auto* c = static_cast<Construct*>(send(objc_getClass(className), new_));
        c->posx = mark;
        return c;
    }

    // Where each construct of a written archive is, by its mark (posx) among those of class
    // className or Construct.
    static std::map<float, size_t> marked(const json& doc, const char* className) {
        std::map<float, size_t> at;
        const json& objects = doc["$objects"];
        for (size_t i = 0; i < objects.size(); ++i)
            if (objects[i].is_object() && (objects[i]["$class"] == className || objects[i]["$class"] == "Construct") &&
                objects[i].contains("posx"))
                at[objects[i]["posx"].get<float>()] = i;
        return at;
    }

    struct Case {
        const char* name;
        std::function<void(json&)> edit;
        const char* says;  // a piece of the line the decoding prints
        bool refused;      // else decoded, repaired
    };

    // Decodes each edited copy of written: refused (none) or decoded into a sound tree, with a
    // line, within a second, and every object gone again afterwards.
    void decodeEach(const json& written, const std::vector<Case>& cases,
                    const std::function<void(Construct*, const Case&)>& check = nullptr) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            int64_t before = liveObjects();
            json doc = written;
            c.edit(doc);
            Construct* back = nullptr;
            auto start = std::chrono::steady_clock::now();
            std::string out = captured([&] { back = static_cast<Construct*>(unarchiveRoot(dataOf(doc))); });
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
            EXPECT_NE(out.find(c.says), std::string::npos) << out;
            if (c.refused) {
                EXPECT_EQ(back, nullptr) << out;
                EXPECT_NE(out.find("the archive is refused: "), std::string::npos) << out;
            } else {
                ASSERT_NE(back, nullptr) << out;
                if (check) check(back, c);
                send(back, release_);
            }
            EXPECT_EQ(liveObjects(), before) << "objects left behind";
        }
    }
};

json ref(size_t at) { return {{"$ref", at}}; }

// A Pushbutton walks up its parents to see whether its callback object is one of them.
TEST_F(CraftedArchives, PushbuttonParentsThatLoop) {
    Construct* top = make("Construct", 1);
    Construct* button = make("Pushbutton", 2);
    send(top, AddChild_, button);
    // A callback object outside the tree: the walk up finds it nowhere.
    auto* listener = static_cast<Construct*>(send(kaleon::classOf<Listening>(), new_));
    send(button, setCallbackObject_, static_cast<id>(listener));
    send(button, setCallback_, sel_registerName("changed:"));
    const json written = document(archiveRoot(top));
    send(top, release_);
    send(listener, release_);
    std::map<float, size_t> at = marked(written, "Pushbutton");
    ASSERT_EQ(at.size(), 2u);
    const size_t T = at[1], B = at[2];
    auto entry = [](json& d, size_t i) -> json& { return d["$objects"][i]; };
    decodeEach(written,
               {
                   {"a button that is its own parent", [&](json& d) { entry(d, B)["parentConstruct"] = ref(B); },
                    "", false},
                   {"a top whose parent is the button", [&](json& d) { entry(d, T)["parentConstruct"] = ref(B); },
                    "", false},
               },
               [&](Construct* back, const Case&) {
                   EXPECT_EQ(back->parentConstruct, nullptr) << "parent links are rebuilt";
                   EXPECT_EQ(back->childConstruct->parentConstruct, back);
               });
}

// A Hierarchy gives each child two clamps, walking its children as they came back.
TEST_F(CraftedArchives, HierarchyChildrenThatLoop) {
    Construct* list = make("Hierarchy", 1);
    for (float mark : {2.0f, 3.0f, 4.0f}) send(list, AddChild_, make("Construct", mark));
    const json written = document(archiveRoot(list));
    send(list, release_);
    std::map<float, size_t> at = marked(written, "Hierarchy");
    ASSERT_EQ(at.size(), 4u);
    auto entry = [](json& d, size_t i) -> json& { return d["$objects"][i]; };
    decodeEach(written, {
                            {"a child that is its own sibling", [&](json& d) { entry(d, at[2])["siblingConstruct"] = ref(at[2]); },
                             "listed twice among children", true},
                            {"the last child's sibling the first", [&](json& d) { entry(d, at[4])["siblingConstruct"] = ref(at[2]); },
                             "listed twice among children", true},
                            {"the hierarchy its own first child", [&](json& d) { entry(d, at[1])["childConstruct"] = ref(at[1]); },
                             "the archive is refused", true},
                            {"a child whose child is the hierarchy", [&](json& d) { entry(d, at[3])["childConstruct"] = ref(at[1]); },
                             "the archive is refused", true},
                        });
}

// A Table puts its children into cells by index into its child list.
TEST_F(CraftedArchives, TableIndicesPastTheEndAndChildrenThatLoop) {
    auto* table = static_cast<Table*>(make("Table", 1));
    send(table, resizecol_resizerow_, 3, 1);
    for (int col = 0; col < 3; ++col) send(table, AddChild_col_, make("Construct", 2.0f + col), col);
    const json written = document(archiveRoot(table));
    send(table, release_);
    std::map<float, size_t> at = marked(written, "Table");
    ASSERT_EQ(at.size(), 4u);
    auto entry = [](json& d, size_t i) -> json& { return d["$objects"][i]; };
    auto cells = [&](std::vector<int32_t> indices) {
        return [&, indices](json& d) {
            std::vector<uint8_t> bytes(indices.size() * sizeof(int32_t));
            std::memcpy(bytes.data(), indices.data(), bytes.size());
            entry(d, at[1])["cells"] = json::binary(bytes);
        };
    };
    const int32_t huge = 0x7fffffff;
    auto loop = [&](json& d) { entry(d, at[4])["siblingConstruct"] = ref(at[2]); };
    decodeEach(written,
               {
                   {"an index far past the end", cells({0, huge, 2}), "1 cells name no child", false},
                   {"a negative index other than empty", cells({-7, 1, 2}), "", false},
                   {"one child in two cells", cells({0, 0, 2}), "1 cells name no child", false},
                   {"a looped child list and a huge index",
                    [&](json& d) {
                        loop(d);
                        cells({huge, huge - 1, 1})(d);
                    },
                    "listed twice among children", true},
                   {"a looped child list", loop, "listed twice among children", true},
               },
               [&](Construct* back, const Case& c) {
                   auto* t = static_cast<Table*>(back);
                   ASSERT_EQ(t->gridColumns, 3);
                   std::string name = c.name;
                   int empty = name == "a negative index other than empty" ? 0 : 1;
                   EXPECT_EQ(send(t, col_row_, empty, 0), nullptr) << "the cell that named no child stays empty";
                   EXPECT_EQ(send(t, col_row_, 2, 0)->posx, 4.0f);
               });
}

// A text box or colour picker whose callback object is one of its ancestors: the ancestor owns
// the widget, so a reference from the widget would keep the whole tree alive.
TEST_F(CraftedArchives, WidgetsWhoseCallbackObjectIsAnAncestorKeepNoReferenceToIt) {
    struct Widget {
        const char* className;
        const char* callback;
    } widgets[] = {{"TextBox", "edited:Abs:Receiver:ER:"}, {"ColorPicker", "changed:"}};
    for (const Widget& w : widgets) {
        SCOPED_TRACE(w.className);
        int64_t before = liveObjects();
        auto* top = static_cast<Construct*>(send(kaleon::classOf<Listening>(), new_));
        Construct* middle = make("Construct", 2);
        Construct* widget = make(w.className, 3);
        send(top, AddChild_, middle);
        send(middle, AddChild_, widget);
        send(widget, setCallbackObject_, static_cast<id>(top));
        send(widget, setCallback_, sel_registerName(w.callback));
        NSData* data = archiveRoot(top);
        send(top, release_);
        ASSERT_EQ(liveObjects(), before);

        auto* back = static_cast<Construct*>(unarchiveRoot(data));
        ASSERT_NE(back, nullptr);
        Construct* read = back->childConstruct->childConstruct;
        ASSERT_TRUE(send(read, isKindOfClass_, objc_getClass(w.className)));
        EXPECT_EQ(send(read, CallbackObject_), static_cast<id>(back)) << "the callback still goes to the ancestor";
        send(back, release_);
        EXPECT_EQ(liveObjects(), before) << "the loaded tree stays alive";
    }
}

}  // namespace
