// The edit history of the built scene: undo and redo.
//
// Before each edit the builder makes to the scene (a construct made, deleted or installed, a
// behavior attached, an action button, an inspector value, a name, a file loaded) it records the
// scene as it stands, archived the way a save writes it. Undo takes the scene down and puts the
// recorded one back; redo the other way. A snapshot, rather than a list of inverse edits, because
// an action button runs any code a module has: only the archive knows what the scene was before.
//
// Bounded: at most kHistorySteps steps and kHistoryBytes of archives, the oldest dropped first.
// Edits of one kind on one thing in quick succession (a colour dragged, a value typed twice) are
// one step. A module reload clears the history, with a line: the archives name the old classes'
// layout.
#pragma once

#include <cstddef>

namespace builder {

inline constexpr size_t kHistorySteps = 200;
inline constexpr size_t kHistoryBytes = size_t(512) << 20;

// Records the scene before an edit described by what (for the trace). An edit with the same
// non-null key as the one recorded just before, within a second of it, adds no step.
void RecordEdit(const char* what, const void* key = nullptr);
// Undoes the last edit, or redoes the last undone one; false (with nothing changed) when there is
// none.
bool Undo();
bool Redo();
// Forgets every step; why, when given, is said on the message line and standard output.
void ClearHistory(const char* why = nullptr);
size_t UndoSteps();
size_t RedoSteps();
size_t HistoryBytes();

}  // namespace builder
