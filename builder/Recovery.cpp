/*
 * Holds one shared state of the scene against its file. An edit sets two marks, one for the title
 * bar and one for the recovery file; a save or load clears the first and a recovery write the
 * second. Edits only note the time, and the writing waits for KeepRecovery, which is polled.
 * OfferRecovery needs the save panel's path box to exist, and EndRecovery drops both the file and
 * the state.
 */
#include "Recovery.h"

#include "Builder.h"
#include "ConstructTree.h"
#include "SavePanel.h"

#include <kaleon/archive/SavedFile.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace builder {

namespace {

namespace fs = std::filesystem;

struct State {
    bool unsaved = false;          // changes since the last save or load
    bool recoveryDue = false;      // changes since the recovery file was last written
    TimeStamp changedAt{};         // the first change the recovery file does not hold yet
    std::string file;              // the scene's file, from the last save or load
};
State state;

// "scene.kal - KaleonBuilder", "*scene.kal - KaleonBuilder" with unsaved changes; the program's
// name alone for a new scene with none.
void showTitle() {
    if (state.file.empty() && !state.unsaved) return kaleon::SetWindowTitle("KaleonBuilder");
    std::string name = state.file.empty() ? "new scene" : fs::path(state.file).filename().string();
    std::string title = (state.unsaved ? "*" : "") + name + " - KaleonBuilder";
    kaleon::SetWindowTitle(title.c_str());
}

// The microsecond part may be negative and still adds up: from 10.9 s to 12.1 s is 2 - 0.8 = 1.2.
double secondsSince(TimeStamp t) {
    TimeStamp now = WallClock();
    return double(now.tv_sec - t.tv_sec) + double(now.tv_usec - t.tv_usec) / 1e6;
}

}  // namespace

std::string RecoveryPath() {
    const char* state = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    // Only an absolute XDG_STATE_HOME counts; an unset, empty or relative one falls back to HOME.
    std::string directory = state && *state == '/' ? std::string(state) : std::string(home ? home : "") + "/.local/state";
    return directory + "/kaleon/recovery.kal";
}

void SceneChanged() {
    // Later changes do not move the time, so steady editing cannot put the write off: changes at
    // 0, 1 and 1.9 s are written at about 2 s.
    if (!state.recoveryDue) state.changedAt = WallClock();
    state.recoveryDue = true;
    if (!state.unsaved) {
        state.unsaved = true;
        showTitle();
    }
}

// Leaves recoveryDue alone, so a change made just before a save still reaches the recovery file.
void SceneSaved(const std::string& path) {
    state.file = path;
    state.unsaved = false;
    showTitle();
}

bool UnsavedChanges() { return state.unsaved; }

bool KeepRecovery() {
    if (!state.recoveryDue || secondsSince(state.changedAt) < kRecoveryDelay || !TheConstructTree) return false;
    // Cleared before the write, so a failed write is not repeated every frame but waits for the
    // next change.
    state.recoveryDue = false;
    std::string path = RecoveryPath();
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    NSMutableArray* list = SceneList();
    NSString* where = send(kaleon::classOf<NSString>(), stringWithCString_encoding_, path.c_str(), NSStringEncoding(1));
    bool written = send(kaleon::classOf<SavedFile>(), Save_Path_, static_cast<NSArray*>(list), where);
    send(list, release_);
    if (!written) std::fprintf(stderr, "KaleonBuilder: the recovery file %s cannot be written; the last one written stays\n", path.c_str());
    else Trace("recovery written to %s", path.c_str());
    return written;
}

bool OfferRecovery() {
    std::string path = RecoveryPath();
    std::error_code ec;
    showTitle();
    if (!fs::is_regular_file(path, ec) || !FilePath) return false;
    SetCaptionText(FilePath, path.c_str());
    ShowStatus(SaveStatus, "SavePanel", false, "the scene of a run that did not end cleanly: Load brings it back");
    Trace("recovery offered: %s", path.c_str());
    return true;
}

void EndRecovery() {
    std::error_code ec;
    fs::remove(RecoveryPath(), ec);
    // With recoveryDue reset, a later KeepRecovery writes nothing until the scene changes again.
    state = {};
}

}  // namespace builder
