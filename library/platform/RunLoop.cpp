/*
 * Waits in one ppoll call for watched descriptors, the next due timer or a request to quit, then
 * runs the callbacks on the thread that called it. run() repeats runOnce() until quit() sets a
 * flag and writes to an eventfd that is polled along with the watches. Each pass works on copies
 * of the timer and watch lists, whose entries are shared with the live lists, so a removal during
 * the pass shows through the entry's removed flag.
 */
#include <kaleon/platform/RunLoop.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace kaleon {

double monotonicSeconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

namespace {
struct Timer {
    int id;
    double next, interval;
    RunLoop::Callback fire;
    bool removed = false;
};
struct Watch {
    int id, fd;
    RunLoop::Callback onReadable;
    RunLoop::Pending pending;
    bool removed = false;
};
}  // namespace

// Timers and watches draw their ids from the same counter, which starts at 1, so a caller can keep
// 0 for "none".
struct RunLoop::State {
    std::vector<std::shared_ptr<Timer>> timers;
    std::vector<std::shared_ptr<Watch>> watches;
    int nextId = 1;
    int wake = -1;  // eventfd that quit() writes to, so that a waiting loop wakes up
    std::atomic<bool> quitRequested{false};
    bool running = false;
};

RunLoop& RunLoop::main() {
    // Never deleted, so code that runs while the process exits can still remove its watches.
    static RunLoop* loop = new RunLoop;  // lives as long as the process
    return *loop;
}

RunLoop::RunLoop() : state_(new State) { state_->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

RunLoop::~RunLoop() {
    if (state_->wake >= 0) close(state_->wake);
    delete state_;
}

int RunLoop::addTimer(double first, double interval, Callback fire) {
    auto t = std::make_shared<Timer>();
    t->id = state_->nextId++;
    // A negative delay counts as 0, which makes the timer due in the next pass.
    t->next = monotonicSeconds() + (first > 0 ? first : 0);
    t->interval = interval;
    t->fire = std::move(fire);
    state_->timers.push_back(t);
    return t->id;
}

void RunLoop::removeTimer(int timer) {
    auto& v = state_->timers;
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i]->id == timer) {
            v[i]->removed = true;
            v.erase(v.begin() + static_cast<ptrdiff_t>(i));
            return;
        }
}

// The descriptor stays the caller's: removing the watch does not close it. pending may be empty;
// otherwise it tells of input already read into a buffer, which ppoll cannot see.
int RunLoop::addWatch(int fd, Callback onReadable, Pending pending) {
    auto w = std::make_shared<Watch>();
    w->id = state_->nextId++;
    w->fd = fd;
    w->onReadable = std::move(onReadable);
    w->pending = std::move(pending);
    state_->watches.push_back(w);
    return w->id;
}

void RunLoop::removeWatch(int watch) {
    auto& v = state_->watches;
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i]->id == watch) {
            v[i]->removed = true;
            v.erase(v.begin() + static_cast<ptrdiff_t>(i));
            return;
        }
}

void RunLoop::quit() {
    // Set before the write, so that the loop finds the flag once it wakes.
    state_->quitRequested = true;
    if (state_->wake >= 0) {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(state_->wake, &one, sizeof one);
    }
}

bool RunLoop::running() const { return state_->running; }

void RunLoop::run() {
    if (state_->running) {
        std::printf("RunLoop: already running; nested run refused\n");
        return;
    }
    state_->running = true;
    while (!state_->quitRequested) runOnce(3600.0);
    // Cleared only here, so a quit() that comes before run() makes that run return without a pass.
    state_->quitRequested = false;
    state_->running = false;
}

void RunLoop::runOnce(double timeout) {
    // Copies, so that callbacks may add and remove timers and watches freely.
    auto watches = state_->watches;
    auto timers = state_->timers;

    double now = monotonicSeconds();
    double wait = timeout < 0 ? 0 : timeout;
    for (auto& t : timers) wait = std::min(wait, std::max(0.0, t->next - now));
    std::vector<bool> pending(watches.size(), false);
    for (size_t i = 0; i < watches.size(); ++i)
        if (watches[i]->pending && watches[i]->pending()) {
            pending[i] = true;
            wait = 0;
        }

    std::vector<pollfd> fds;
    fds.reserve(watches.size() + 1);
    for (auto& w : watches) fds.push_back({w->fd, POLLIN, 0});
    if (state_->wake >= 0) fds.push_back({state_->wake, POLLIN, 0});
    timespec ts;
    // Splits the seconds: 1.25 becomes 1 s and 250000000 ns.
    ts.tv_sec = static_cast<time_t>(wait);
    ts.tv_nsec = static_cast<long>((wait - static_cast<double>(ts.tv_sec)) * 1e9);
    int ready = ppoll(fds.data(), fds.size(), &ts, nullptr);
    if (ready < 0 && errno != EINTR) std::perror("RunLoop: poll");

    // The wake descriptor was added last, so fds[i] matches watches[i] below. Reading resets its
    // counter; otherwise every later wait would end at once.
    if (state_->wake >= 0 && ready > 0 && fds.back().revents) {
        uint64_t n;
        [[maybe_unused]] ssize_t r = read(state_->wake, &n, sizeof n);
    }
    for (size_t i = 0; i < watches.size(); ++i) {
        if (state_->quitRequested) return;
        if (ready > 0 && (fds[i].revents & POLLNVAL)) {
            std::printf("RunLoop: descriptor %d is not open; its watch is removed\n", watches[i]->fd);
            removeWatch(watches[i]->id);
            continue;
        }
        bool readable = ready > 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR));
        if ((readable || pending[i]) && !watches[i]->removed) watches[i]->onReadable();
    }
    now = monotonicSeconds();
    for (auto& t : timers) {
        // Timers not reached keep their due time and fire in a later pass.
        if (state_->quitRequested) return;
        if (t->removed || t->next > now) continue;
        if (t->interval > 0) {
            t->next += t->interval;
            // With an interval of 0.5 and a due time of 10.0, firing at 10.1 sets 10.5, but firing
            // at 11.2 sets 11.7 instead of making up the missed turns.
            if (t->next <= now) t->next = now + t->interval;  // late: fire once, keep the rhythm
        } else {
            // Taken out before it fires; the copied list keeps the callback alive while it runs.
            removeTimer(t->id);
        }
        t->fire();
    }
}

}  // namespace kaleon
