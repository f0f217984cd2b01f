// Never losing work: the title bar names the scene's file and marks unsaved changes, and the
// built scene is kept in a recovery file a few seconds after any change, written as a save
// writes (to a new file renamed over the old one, so a kill mid-write leaves the last good one).
// A builder that starts after one that did not end cleanly puts the recovery file into the save
// panel's path, with a line saying what it is: Load brings the scene back. A clean end removes it.
//
// The file is $XDG_STATE_HOME/kaleon/recovery.kal (XDG_STATE_HOME defaults to ~/.local/state).
#pragma once

#include <string>

namespace builder {

inline constexpr double kRecoveryDelay = 2.0;  // seconds from a change to the file written

std::string RecoveryPath();
// The scene changed (every step of the edit history calls this).
void SceneChanged();
// The scene was saved to or loaded from path: the title names that file, with no mark.
void SceneSaved(const std::string& path);
// Once a frame: writes the recovery file when a change is kRecoveryDelay old. Answers whether it
// wrote one.
bool KeepRecovery();
// At start-up, after the save panel: offers a recovery file left by a run that did not end
// cleanly. Answers whether there was one.
bool OfferRecovery();
// A clean end: the recovery file goes.
void EndRecovery();
// Whether there are changes since the last save or load.
bool UnsavedChanges();

}  // namespace builder
