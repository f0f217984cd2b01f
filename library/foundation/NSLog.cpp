/*
 * Writes diagnostics to stderr with a time and process prefix, and plain output to stdout. NSLog
 * builds the whole line in one string before writing it, while kaleon::say formats straight to
 * stdout with neither prefix nor added newline.
 */
#include <kaleon/foundation/NSLog.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>
#include <sys/time.h>
#include <unistd.h>

void NSLog(const char* format, ...) {
    if (!format) return;
    timeval now;
    ::gettimeofday(&now, nullptr);
    tm local;
    ::localtime_r(&now.tv_sec, &local);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);

    char prefix[160];
    // Microseconds are cut to milliseconds and zero-padded: 45678 becomes 45 and prints as .045.
    std::snprintf(prefix, sizeof prefix, "%s.%03ld %s[%d:%ld] ", stamp, static_cast<long>(now.tv_usec / 1000),
                  program_invocation_short_name, static_cast<int>(::getpid()), static_cast<long>(::gettid()));
    std::string line = prefix;

    std::va_list args;
    va_start(args, format);
    std::va_list measure;
    // The measuring pass consumes the list it reads, so it gets a copy and args stays fresh for
    // the real pass.
    va_copy(measure, args);
    int n = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (n > 0) {
        size_t at = line.size();
        // vsnprintf also writes a terminating NUL, so one extra byte is made for it and cut off
        // again afterwards.
        line.resize(at + static_cast<size_t>(n) + 1);
        std::vsnprintf(line.data() + at, static_cast<size_t>(n) + 1, format, args);
        line.resize(at + static_cast<size_t>(n));
    }
    va_end(args);
    if (line.empty() || line.back() != '\n') line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);  // one write: lines from several threads stay whole
}

void kaleon::say(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}
