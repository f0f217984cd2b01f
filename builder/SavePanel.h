// The save panel: a path box and two buttons, "Load" and "Save". Save writes the constructs built
// in the builder, with the names given them in the construct tree, to a construct-tree file;
// Load reads such a file into the scene, adding to what is there. The path starts as
// "$HOME/Kaleon/". Missing directories are made when saving; a failure shows its reason in a
// line under the buttons (and on standard error) and changes nothing in the scene. A file that
// names modules outside the repository which the user has not agreed to run (in this run, or by
// loading them with the custom loader) is not loaded: the line names them, and a second Load of
// the same path agrees.
#pragma once

#include "Constructs/Panel/Panel.h"

#include <kaleon/foundation/NSDictionary.h>

#include <string>

struct ConstructTree;

struct SavePanel : Panel {
    KALEON_OBJECT(SavePanel, Panel);

    // The panel that goes takes its globals with it.
    void dealloc();
    // Fills names (a mutable dictionary) from node's subtree: name text -> construct, depth first,
    // a later node of the same name replacing an earlier one.
    void buildNames_Node(NSMutableDictionary* names, ConstructTree* node);
    void save();
    void load();
};

KALEON_MESSAGE(buildNames_Node_, void(NSMutableDictionary*, ConstructTree*), "buildNames:Node:");
KALEON_MESSAGE(save_, void(), "save");
KALEON_MESSAGE(load_, void(), "load");

extern Construct* SaveTitle;    // "Saved Construct Tree File"
extern Construct* FilePath;     // the path box (a TextBox)
extern Construct* LoadButton;   // plain panels with a label each
extern Construct* SaveButton;
extern Construct* SaveStatus;   // the line under the buttons: what the last save or load did

// The user's default directory for files: HOME (empty when not set) followed by "/Kaleon/".
std::string DefaultFileDirectory();

namespace builder {
// Makes a button of the save panel's and module loader's look at (x, y, 1): a 35 x 15 panel with
// a black label; a click calls callback of target. Added to parent.
Construct* AddPanelButton(Construct* parent, float x, float y, const char* text, id target, SEL callback);
// Makes the panels' title label at (0, 55, 0), added to parent.
Construct* AddPanelTitle(Construct* parent, const char* text);
// Makes a path box at (5, 5, 1) holding DefaultFileDirectory(), added to parent.
Construct* AddPathBox(Construct* parent);
// Makes a panel's status line at (5, 23, 1), in small type, added to parent.
Construct* AddStatusLine(Construct* parent);
// Shows text on a status line: dark red for a failure, which also goes to standard error after
// "<panel>: ", dark green otherwise; traced either way, and the message line shows it after "<panel>: ".
void ShowStatus(Construct* line, const char* panel, bool failed, const std::string& text);
}  // namespace builder
