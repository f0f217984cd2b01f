// The custom module loader: loads a module file from any path, outside the repository too, and
// lists every module loaded this way. A click on a listed module reloads it while the builder
// runs: the built scene is archived and taken down, the module's code is replaced, the scene is
// decoded again with the new code and the class tree is bound to the new classes.
#pragma once

#include "Constructs/Caption/Caption.h"
#include "Constructs/Panel/Panel.h"

struct CustomLoader : Panel {
    KALEON_OBJECT(CustomLoader, Panel);

    void dealloc();
    // The listed entry whose text is path exactly; none when there is none or for none.
    Construct* EntryForPath(const char* path);
    // Loads the path of the path box (a relative one from the repository) unless it is listed or
    // loaded already, enters its classes into the class tree and lists it (a path that does not
    // load is listed too: it can be reloaded once the file is there).
    void load();
};

// One loaded module: a caption holding the module's full path. A click reloads it.
struct CustomEntry : Caption {
    KALEON_OBJECT(CustomEntry, Caption);

    id init();
    // Freezes the scene, reloads the module's code, restores the scene and rebinds the class tree.
    // A module with objects alive outside the built scene (a behavior on the world, ...) is not
    // reloaded, since those objects would be left without code; the scene is restored and a line
    // says so.
    void reload();
};

KALEON_MESSAGE(EntryForPath_, Construct*(const char*), "EntryForPath:");
KALEON_MESSAGE(reload_, void(), "reload");

extern Construct* CustomTitle;          // "Custom Module Loader"
extern Construct* CustomFilePath;       // the path box (a TextBox)
extern Construct* CustomLoadButton;     // a plain panel with a label
extern Construct* LoadedCustomModules;  // a Hierarchy of CustomEntry, in loading order
