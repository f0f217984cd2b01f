// The custom module loader: loads a module file from any path, outside the repository too, and
// lists every module loaded this way. A click on a listed module reloads it while the builder
// runs: the built scene is archived and taken down, the module's code is replaced, the scene is
// decoded again with the new code and the class tree is bound to the new classes. A module from
// outside the repository that loads or reloads goes into the trust list, with its content, so
// that scene files naming it load it later (kaleon/modules/TrustedModules.h).
#pragma once

#include "Constructs/Caption/Caption.h"
#include "Constructs/Panel/Panel.h"

#include <kaleon/foundation/NSArray.h>

#include <chrono>

struct CustomLoader : Panel {
    KALEON_OBJECT(CustomLoader, Panel);

    void dealloc();
    // The listed entry whose text is path exactly; none when there is none or for none.
    Construct* EntryForPath(const char* path);
    // Loads the path of the path box (a relative one from the repository) unless it is listed or
    // loaded already, enters its classes into the class tree and lists it. The status line says
    // what happened; a path that does not load is not listed.
    void load();
};

// One loaded module: a caption holding the module's full path. A click reloads it.
struct CustomEntry : Caption {
    KALEON_OBJECT(CustomEntry, Caption);

    NSMutableArray* waitingScenes;  // scenes frozen by reloads that failed, oldest first (owned)

    id init();
    void dealloc();
    // Freezes the scene, reloads the module's code, restores the scene and rebinds the class tree;
    // the status line says what happened. A module with objects alive outside the built scene (a
    // behavior on the world, ...) is not reloaded, since those objects would be left without code;
    // nor one whose file cannot be read: the scene is restored. When the new code does not load,
    // the frozen scene is kept and restored by the next reload that works, before the scene built
    // meanwhile.
    void reload();
};

KALEON_MESSAGE(EntryForPath_, Construct*(const char*), "EntryForPath:");
KALEON_MESSAGE(reload_, void(), "reload");

namespace builder {
// How long a replaced module file must stay as it is before it is reloaded: a build that writes
// it in steps is not caught half way.
inline constexpr std::chrono::milliseconds kSettleTime{500};
// Once a frame: a listed module whose file was replaced (a rebuild: the linker writes a new file
// and renames it over the old one) is reloaded as a click on its entry does, once the new file
// has settled. A file that is gone leaves the old code; a new file that fails to load is not tried
// again until it changes.
void FollowCustomModules();
}  // namespace builder

extern Construct* CustomTitle;          // "Custom Module Loader"
extern Construct* CustomFilePath;       // the path box (a TextBox)
extern Construct* CustomLoadButton;     // a plain panel with a label
extern Construct* LoadedCustomModules;  // a Hierarchy of CustomEntry, in loading order
extern Construct* CustomStatus;         // the line under the path box: what the last load or reload did
