// NSLog: one diagnostic line to standard error; kaleon::say: the library's lines to standard output;
// kaleon::SetLineWatcher: a program's look at every one of those lines besides.
#pragma once

// Writes a time stamp, the program's name and process id, then the printf-style message, as one
// line: "2026-12-13 19:17:52.123 KaleonBuilder[4242:4242] message". A missing final newline is
// added. A none format prints nothing.
void NSLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

namespace kaleon {
// Writes the printf-style message to standard output and flushes it at once, so that the line
// stands in order with other processes' output and is out before anything that may follow.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same for a line about something that did not happen as asked: a failure, a refusal.
void sayProblem(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Gets the text of each say (problem false), sayProblem or NSLog (problem true) after it is
// written, without NSLog's stamp, from whichever thread wrote it; lines the watcher itself writes
// do not come back to it. A none watcher watches nothing.
using LineWatcher = void (*)(bool problem, const char* text);
// Sets the watcher; answers the one it replaces.
LineWatcher SetLineWatcher(LineWatcher watcher);
}  // namespace kaleon
