#include "History.h"

#include "Builder.h"
#include "ConstructTree.h"
#include "MessageLine.h"
#include "Recovery.h"

#include <kaleon/foundation/NSData.h>

#include <chrono>
#include <cstdio>
#include <deque>

namespace builder {

namespace {

using Clock = std::chrono::steady_clock;

// Each step is the scene archived as it was before an edit (undo) or before an undo (redo), the
// newest at the back. Owned.
std::deque<NSMutableData*>& undoSteps() {
    static auto* steps = new std::deque<NSMutableData*>;  // lives as long as the process
    return *steps;
}
std::deque<NSMutableData*>& redoSteps() {
    static auto* steps = new std::deque<NSMutableData*>;
    return *steps;
}

struct LastEdit {
    const void* key = nullptr;
    Clock::time_point at;
};
LastEdit lastEdit;

size_t bytesOf(const std::deque<NSMutableData*>& steps) {
    size_t bytes = 0;
    for (NSMutableData* step : steps) bytes += step->length();
    return bytes;
}

void drop(std::deque<NSMutableData*>& steps) {
    for (NSMutableData* step : steps) send(step, release_);
    steps.clear();
}

// The oldest undo steps go first while the history holds more than its bounds allow.
void bound() {
    std::deque<NSMutableData*>& undo = undoSteps();
    size_t bytes = HistoryBytes();
    while (!undo.empty() && (undo.size() + redoSteps().size() > kHistorySteps || bytes > kHistoryBytes)) {
        bytes -= undo.front()->length();
        send(undo.front(), release_);
        undo.pop_front();
    }
}

// Archives the scene onto into, then puts the newest step of from in its place.
bool step(std::deque<NSMutableData*>& from, std::deque<NSMutableData*>& into, const char* what) {
    if (from.empty()) return false;
    NSMutableData* wanted = from.back();
    from.pop_back();
    NSMutableData* now = ArchiveScene();
    if (!ReplaceScene(wanted)) {  // never expected of our own archive: the scene as it was stays
        std::printf("KaleonBuilder: %s failed, the scene is left as it was\n", what);
        from.push_back(wanted);
        send(now, release_);
        return false;
    }
    send(wanted, release_);
    into.push_back(now);
    lastEdit = {};
    SceneChanged();
    Trace("%s (%zu to undo, %zu to redo)", what, undoSteps().size(), redoSteps().size());
    return true;
}

}  // namespace

void RecordEdit(const char* what, const void* key) {
    Clock::time_point now = Clock::now();
    bool sameEdit = key && key == lastEdit.key && now - lastEdit.at < std::chrono::seconds(1);
    lastEdit = {key, now};
    if (sameEdit) return;
    drop(redoSteps());
    undoSteps().push_back(ArchiveScene());
    bound();
    SceneChanged();
    Trace("record %s", what);
}

bool Undo() { return step(undoSteps(), redoSteps(), "undo"); }

bool Redo() { return step(redoSteps(), undoSteps(), "redo"); }

void ClearHistory(const char* why) {
    if (why && (!undoSteps().empty() || !redoSteps().empty())) {
        std::printf("KaleonBuilder: the edit history is cleared: %s\n", why);
        Message(false, std::string("the edit history is cleared: ") + why);
    }
    drop(undoSteps());
    drop(redoSteps());
    lastEdit = {};
}

size_t UndoSteps() { return undoSteps().size(); }
size_t RedoSteps() { return redoSteps().size(); }
size_t HistoryBytes() { return bytesOf(undoSteps()) + bytesOf(redoSteps()); }

}  // namespace builder
