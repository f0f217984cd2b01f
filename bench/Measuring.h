// What the benchmarks share: one piece of work timed on three clocks, medians, and the modules'
// load lines kept off the output.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

// Milliseconds of one piece of work: wall time, the calling thread's processor time, and the
// whole process's (every thread, Mesa's rasterizer threads too).
struct Times {
    double wall, thread, process;
};

inline double clockMs(clockid_t clock) {
    timespec t;
    clock_gettime(clock, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

template <class Work>
Times timed(Work&& work) {
    double p0 = clockMs(CLOCK_PROCESS_CPUTIME_ID), t0 = clockMs(CLOCK_THREAD_CPUTIME_ID);
    auto w0 = std::chrono::steady_clock::now();
    work();
    return {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - w0).count(),
            clockMs(CLOCK_THREAD_CPUTIME_ID) - t0, clockMs(CLOCK_PROCESS_CPUTIME_ID) - p0};
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The modules' hooks print a line per load and unload; while one of these lives, standard
// output goes nowhere.
struct Quiet {
    int saved;
    Quiet() {
        std::fflush(stdout);
        saved = dup(1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~Quiet() {
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;
};

// A state directory (XDG_STATE_HOME) of this run's while one of these lives, removed with it: a
// builder started by a benchmark keeps its recovery file there, never in the user's own.
class PrivateStateHome {
public:
    explicit PrivateStateHome(const char* name) : dir_(std::string("/tmp/") + name + "-XXXXXX") {
        if (!mkdtemp(dir_.data())) {
            std::perror("a private state directory");
            dir_.clear();
            return;
        }
        setenv("XDG_STATE_HOME", dir_.c_str(), 1);
    }
    ~PrivateStateHome() {
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    bool made() const { return !dir_.empty(); }
    PrivateStateHome(const PrivateStateHome&) = delete;
    PrivateStateHome& operator=(const PrivateStateHome&) = delete;

private:
    std::string dir_;
};

}  // namespace bench
