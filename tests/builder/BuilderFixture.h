// The builder set up headless on a temporary repository holding the project's modules (each
// module directory a link to the build's), with a mouse and a keyboard from the virtual input
// backend. The panels are global: one builder per test program, one test case per process.
#pragma once

#include <Builder.h>
#include <ClassTree.h>
#include <ConstructTree.h>
#include <Repository.h>

#include <kaleon/Kaleon.h>
#include <kaleon/platform/InputDevices.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

class BuilderPanels : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void TearDown() override;

    // The temporary repository, ending in "/".
    static std::string repository();
    // The temporary XDG_CONFIG_HOME, where the trust list goes.
    static std::string configuration();
    // The repository entry of a module directory, or of a file in it; none when not listed.
    static Construct* entry(const std::string& directory, const std::string& file = "");
    // The names the list shows: "Dir[file;file;]" per directory.
    static std::string listed();
    // The class tree's node of a class by name; none when absent.
    static ClassTree* classNode(const char* name);
    // Whether a receptor of an abstraction in use names c as its receiver.
    static bool clickable(Construct* c);
    // A click of mouse button 1 at the centre of c on the screen, the way a user makes it, with
    // the frames before and after; answers what was printed meanwhile.
    static std::string click(Construct* c);
    // Button 1 pressed at the centre of from and released over to, at height (0 bottom, 1 top) of
    // it, with frames between; answers what was printed meanwhile.
    static std::string drag(Construct* from, Construct* to, float height = 0.5f);
    // The wheel turned by notches (positive: away from the user) with the pointer at the centre
    // of over, a frame after each notch; answers what was printed meanwhile.
    static std::string wheel(Construct* over, int notches);
    // A new construct of the class of that name under the selected node, made by a click on its
    // class in the class tree (entered first when it is not there); answers its node.
    static ConstructTree* make(const char* className);
    // A key press (HID keyboard usage) from the keyboard.
    static void key(uint32_t usage);
    // Keys pressed in order and released in reverse (Control 0xE0, Shift 0xE1, then a key).
    static void chord(std::initializer_list<uint32_t> usages);
    // The user's edit of a text box: the box takes the keyboard, its text becomes text, Return.
    static void edit(Construct* box, const char* text);
    // Frames drawn, with everything they print captured; answers that output.
    static std::string frames(int n = 1);

    // The construct tree's button and behavior lists are Hierarchy widgets: the tests of them
    // need a start-up module to have brought Hierarchy in.
    static bool hierarchyLoaded() { return objc_getClass("Hierarchy") != nullptr; }

    static inline std::string startOutput;
    static inline kaleon::VirtualInput* devices;
    static inline kaleon::InputDevice* mouse;
    static inline kaleon::InputDevice* keyboard;
};
