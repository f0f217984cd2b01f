// A private X server for a test program: Xvfb on a display number it picks itself, stopped (by
// its process id) when the object goes.
#pragma once

#include <cerrno>
#include <fcntl.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>
#include <poll.h>

extern char** environ;

namespace kaleon::test {

// Starts a program found on the PATH with its output to /dev/null, the environment given with
// `display` as DISPLAY when it is not empty. Answers its process id, 0 when it did not start.
// closeInChild is a descriptor of ours the program is not to have, or -1.
inline pid_t spawnQuietly(const char* const argv[], const std::string& display = "", int closeInChild = -1) {
    std::vector<std::string> env;
    if (!display.empty()) env.push_back("DISPLAY=" + display);
    for (char** e = environ; *e; ++e)
        if (display.empty() || std::string(*e).rfind("DISPLAY=", 0) != 0) env.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (closeInChild >= 0) posix_spawn_file_actions_addclose(&actions, closeInChild);
    pid_t pid = 0;
    int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return failed ? 0 : pid;
}

// Ends a process this program started, by its id, and waits for it.
inline void stopProcess(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    pid = 0;
}

class Xvfb {
public:
    // True when an Xvfb program is on the PATH.
    static bool installed() { return onPath("Xvfb"); }

    // True when the program is on the PATH.
    static bool onPath(const char* program) {
        const char* path = std::getenv("PATH");
        std::string dirs = path ? path : "/usr/bin:/bin";
        size_t at = 0;
        while (at <= dirs.size()) {
            size_t end = dirs.find(':', at);
            if (end == std::string::npos) end = dirs.size();
            std::string candidate = dirs.substr(at, end - at) + "/" + program;
            if (access(candidate.c_str(), X_OK) == 0) return true;
            at = end + 1;
        }
        return false;
    }

    // Starts the server and waits until it accepts connections. Answers the display name
    // (":N"), or "" when it did not start.
    std::string start(const char* screen = "1280x1024x24") {
        int fds[2];
        if (pipe(fds) != 0) return "";
        std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp", nullptr};
        pid_ = spawnQuietly(argv, "", fds[0]);
        close(fds[1]);
        if (!pid_) {
            close(fds[0]);
            return "";
        }
        // Xvfb writes its display number to the descriptor once it is ready.
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (poll(&p, 1, 20000) > 0) {
            char c;
            if (read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        close(fds[0]);
        if (number.empty()) {
            stop();
            return "";
        }
        return ":" + number;
    }

    void stop() { stopProcess(pid_); }

    ~Xvfb() { stop(); }

private:
    pid_t pid_ = 0;
};

}  // namespace kaleon::test
