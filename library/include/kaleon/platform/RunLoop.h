// The run loop of the library's thread: repeating timers on the monotonic clock and watches on
// file descriptors, every callback called on the thread that runs the loop.
#pragma once

#include <functional>

namespace kaleon {

class RunLoop {
public:
    using Callback = std::function<void()>;
    using Pending = std::function<bool()>;

    // The loop of the program: the one StartKaleon runs and the library installs its timers on.
    static RunLoop& main();

    RunLoop();
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // A repeating timer: first called `first` seconds from now, then every `interval` seconds
    // (an interval of 0 or less fires once). Missed firings are not caught up: a late timer fires
    // once and keeps its rhythm from then. Answers an id for removeTimer.
    int addTimer(double first, double interval, Callback fire);
    void removeTimer(int timer);  // does nothing for an unknown id; safe from inside a callback

    // Calls onReadable whenever fd can be read (or is closed). `pending`, when given, is asked
    // before the loop waits: a connection that buffers input (Xlib) answers true while it still
    // holds unread events, and onReadable is then called without waiting.
    int addWatch(int fd, Callback onReadable, Pending pending = nullptr);
    void removeWatch(int watch);  // does nothing for an unknown id; safe from inside a callback

    // Runs until quit() is called; answers at once when quit() was called before. Nested runs
    // are refused (answers at once after printing a line).
    void run();
    // Makes run() return after the callback in progress. May be called from any thread.
    void quit();
    bool running() const;

    // One pass: calls what is due or readable, waiting at most `timeout` seconds for it.
    void runOnce(double timeout);

private:
    struct State;
    State* state_;
};

// Seconds on the monotonic clock.
double monotonicSeconds();

}  // namespace kaleon
