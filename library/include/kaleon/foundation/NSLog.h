// NSLog: one diagnostic line to standard error.
#pragma once

// Writes a time stamp, the program's name and process id, then the printf-style message, as one
// line: "2026-12-13 19:17:52.123 KaleonBuilder[4242:4242] message". A missing final newline is
// added. A none format prints nothing.
void NSLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
