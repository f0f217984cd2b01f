// The message line along the window's bottom edge: the last few things the builder and the
// library had to tell the user (loads that failed, reloads, refusals, a cleared edit history),
// the newest at the bottom, each after the time it came, a failure in dark red and anything else
// in dark green. What the library says reaches it through kaleon::SetLineWatcher: its problem
// lines (sayProblem, NSLog) are shown, its other lines only printed.
#pragma once

#include <kaleon/Kaleon.h>

#include <string>
#include <vector>

namespace builder {

constexpr int kMessageLines = 3;        // the messages shown at once
constexpr size_t kMessageLength = 140;  // the characters a message shows, "..." ending a longer one

// Shows text as the newest message, after the library's problem lines that came before it. Prints
// nothing: each caller prints its line as before. Before the line is built the messages wait, and
// it shows the last of them when it is.
void Message(bool failed, const std::string& text);
// Shows the library's problem lines written since the last call, from any thread; once a frame.
void ShowLibraryProblems();
// The messages shown, oldest first, as drawn ("12:04:33 text").
std::vector<std::string> MessageTexts();
// The text as the line draws it: each control character a space, each character outside ASCII
// (or byte that starts none) a "?", at most limit characters, the last three "..." when cut.
std::string Printable(const std::string& text, size_t limit);

// Starts watching the library's lines (from the start of the builder's start-up, so the start-up
// loads that fail are seen) and stops again.
void WatchLibraryLines();
void StopWatchingLibraryLines();

}  // namespace builder

extern Construct* TheMessageLine;  // the panel of the line; none before initMessageLine
// Builds the line on the world, showing what waited; after the builder's classes are registered.
void initMessageLine();
