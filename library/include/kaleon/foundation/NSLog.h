// NSLog: one diagnostic line to standard error; kaleon::say: the library's lines to standard output.
#pragma once

// Writes a time stamp, the program's name and process id, then the printf-style message, as one
// line: "2026-12-13 19:17:52.123 KaleonBuilder[4242:4242] message". A missing final newline is
// added. A none format prints nothing.
void NSLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

namespace kaleon {
// Writes the printf-style message to standard output and flushes it at once, so that the line
// stands in order with other processes' output and is out before anything that may follow.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
}  // namespace kaleon
