// The builder's start-up after initKaleon, in the order main runs it (see main.cpp).
#include "Builder.h"
#include "ClassTree.h"
#include "ConstructTree.h"
#include "History.h"
#include "MessageLine.h"
#include "ObjectReferences.h"
#include "Repository.h"
#include "SceneSelection.h"
#include "Shortcuts.h"
#include "Recovery.h"

#include <kaleon/Kaleon.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr const char* kStartupModules[] = {
    "Horizon/Horizon.dylib",   "KaleonPassthrough/KaleonPassthrough.dylib", "Lozenge/Lozenge.dylib",
    "Outline/Outline.dylib",   "Midpoint/Midpoint.dylib",                   "Inflate/Inflate.dylib",
    "Dragable/Dragable.dylib", "Tree/Tree.dylib",                           "ColorPicker/ColorPicker.dylib",
    "Table/Table.dylib",
};

KALEON_MESSAGE(SetSide_Num_, void(NSString*, int), "SetSide:Num:");
KALEON_MESSAGE(PrepHorizon_, void(), "PrepHorizon");

// The sky: the Horizon environment with the repository's sample pictures, turning about the
// vertical axis by 3 degrees a second for as long as the program runs.
void installSky() {
    Environment* sky = SetEnvironmentTypeAttach("Horizon");
    if (!sky) return;
    const char* letters[6] = {"U", "W", "D", "S", "N", "E"};
    for (int side = 0; side < 6; ++side) {
        std::string path = std::string(RepositoryDirectoryPath()) + "Horizon/Sample2/" + letters[side] + ".jpg";
        send(sky, SetSide_Num_, send(kaleon::classOf<NSString>(), stringWithCString_encoding_, path.c_str(),
                                     NSStringEncoding(1)),
             side);
    }
    send(sky, PrepHorizon_);
    SwitchCurrentEnvironment(sky);
    // The turned variable is found by name: the builder knows the module only through the runtime.
    Ivar turn = class_getInstanceVariable(sky->isa, "sphereorientationy");
    if (!turn) return;
    auto* angle = reinterpret_cast<float*>(reinterpret_cast<char*>(sky) + turn->offset);
    send(kaleon::classOf<Timer>(), Object_Data_Destination_Method_Time_Flags_, static_cast<id>(sky), angle, 3.0f,
         linear_.sel, 1.0f, char(TimerLoop));
}

}  // namespace

void SetUpBuilder() {
    builder::WatchLibraryLines();
    SetWindowBounds(Rect{60, 20, 760, 1020});  // top, left, bottom, right: 1000 x 700
    SetVSync(1);
    SetRepository(kaleon::RepositorySetting());
    for (const char* module : kStartupModules) LoadObject(module);  // a failed load is reported and passed over
    send(objc_getClass("KaleonPassthrough"), need_);
    installSky();

    builder::RegisterBuilderClasses();
    initRepository();
    initClassTree();
    initConstructTree();
    initInspector();
    initSavePanel();
    initBehaviorInspector();
    initCustomLoader();
    initMessageLine();
    initSceneSelection();
    builder::OfferRecovery();
    LoadMode = 1;  // scene files may name modules outside the repository: the user opens them on purpose
}

void TearDownBuilder() {
    builder::ReleaseAllKeptReferences();
    builder::ReleaseCopied();
    builder::ClearHistory();
    builder::EndRecovery();  // a clean end
    builder::StopWatchingLibraryLines();
    ReleaseWorld();  // the panels and every built construct, while their modules are still loaded
    TheRepository = nullptr;
    TheClassTree = nullptr;
    TheConstructTree = SelectedConstruct = nullptr;
    TheSelectionMark = nullptr;
    delete RepositoryWatch;
    RepositoryWatch = nullptr;
}
