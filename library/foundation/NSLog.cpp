/*
 * Formats printf-style messages and writes each with one fwrite: NSLog to stderr behind a time,
 * process and thread prefix, say and sayProblem to stdout as given. After the write, the bare text
 * goes to the one watcher shared by the whole process, on the thread that logged it.
 */
#include <kaleon/foundation/NSLog.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>
#include <sys/time.h>
#include <unistd.h>

namespace {

std::atomic<kaleon::LineWatcher> watcher{nullptr};
thread_local bool watching = false;  // a line written by the watcher itself

void tellWatcher(bool problem, const char* text) {
    kaleon::LineWatcher current = watcher.load();
    // Without the per-thread flag, a watcher that logs would be called for its own line again and
    // again; other threads' lines still reach it.
    if (!current || watching) return;
    watching = true;
    current(problem, text);
    watching = false;
}

// The printf-style text of format and args.
std::string formatted(const char* format, std::va_list args) {
    // vsnprintf uses up the list it is given, so measuring runs on a copy and args stays fresh for
    // the second pass.
    std::va_list measure;
    va_copy(measure, args);
    int n = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (n <= 0) return "";
    // One byte more for the terminating zero: "abc" gives n = 3, a buffer of 4, then a resize back
    // to 3.
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(n));
    return text;
}

void sayTo(bool problem, const char* format, std::va_list args) {
    if (!format) return;
    std::string text = formatted(format, args);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    tellWatcher(problem, text.c_str());
}

}  // namespace

// Returns the previous watcher so that the caller can put it back; nullptr turns watching off.
kaleon::LineWatcher kaleon::SetLineWatcher(LineWatcher replacement) { return watcher.exchange(replacement); }

void NSLog(const char* format, ...) {
    if (!format) return;
    timeval now;
    ::gettimeofday(&now, nullptr);
    tm local;
    ::localtime_r(&now.tv_sec, &local);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);

    char prefix[160];
    std::snprintf(prefix, sizeof prefix, "%s.%03ld %s[%d:%ld] ", stamp, static_cast<long>(now.tv_usec / 1000),
                  program_invocation_short_name, static_cast<int>(::getpid()), static_cast<long>(::gettid()));
    std::string line = prefix;

    std::va_list args;
    va_start(args, format);
    std::string text = formatted(format, args);
    va_end(args);
    line += text;
    if (line.back() != '\n') line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);  // one write: lines from several threads stay whole
    tellWatcher(true, text.c_str());
}

void kaleon::say(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    sayTo(false, format, args);
    va_end(args);
}

void kaleon::sayProblem(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    sayTo(true, format, args);
    va_end(args);
}
