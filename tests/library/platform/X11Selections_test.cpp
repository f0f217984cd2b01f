// The X selections against other programs on a private Xvfb: xclip puts text there and reads it
// back, and a client of the test's own owns a selection without ever answering.
#include <gtest/gtest.h>  // before Xlib, whose macros (None, Bool) gtest's names collide with

#include "platform/X11Selections.h"

#include <kaleon/platform/RunLoop.h>
#include <support/Files.h>
#include <support/Xvfb.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using kaleon::MaxSelectionBytes;
using kaleon::RunLoop;
using kaleon::Selection;
using kaleon::platform::X11Selections;

namespace {

namespace fs = std::filesystem;

// Bytes a text box would never make: not UTF-8, zero bytes, a line break.
std::string hostileBytes() { return std::string("a\0b\xFF\xC3(\n\xE2\x82\xAC", 10); }
// n bytes of varied text, not a repetition a wrong offset would hide.
std::string bulk(size_t n) {
    std::string s;
    s.reserve(n);
    // Each number is followed by a space, or by a slash when it is a multiple of 7, so the text
    // runs 0/1 2 3 4 5 6 7/8 and on.
    for (size_t i = 0; s.size() < n; ++i) s += std::to_string(i) + (i % 7 ? ' ' : '/');
    // The last number can run past n, so the end is cut: bulk(3) builds "0/1 " and keeps "0/1".
    s.resize(n);
    return s;
}

// The server and the observer's connection are shared by the whole suite, while each test gets its
// own X11Selections, scratch directory and list of xclip processes. A null observer is the one
// sign that the suite cannot run, and SetUp turns it into a skip.
class X11SelectionsTest : public ::testing::Test {
protected:
    static inline kaleon::test::Xvfb* server;
    static inline std::string display;
    static inline ::Display* observer;  // another client, to see who owns what

    static void SetUpTestSuite() {
        if (!kaleon::test::Xvfb::installed() || !kaleon::test::Xvfb::onPath("xclip")) return;
        server = new kaleon::test::Xvfb;
        display = server->start();
        // An empty display name or a failed connection leaves observer null too, so a server that
        // did not start skips the tests just as a missing program does.
        if (!display.empty()) observer = XOpenDisplay(display.c_str());
    }
    static void TearDownTestSuite() {
        // Closed while the server still runs, because Xlib's default I/O error handler ends the
        // process when a connection breaks.
        if (observer) XCloseDisplay(observer);
        delete server;  // stops it by its process id
    }

    void SetUp() override {
        // Skipping returns from SetUp at once with scratch still empty. TearDown runs all the
        // same, which is why it checks scratch before removing anything.
        if (!observer) GTEST_SKIP() << "no Xvfb or xclip";
        std::string reason;
        ASSERT_TRUE(selections.open(display.c_str(), reason)) << reason;
        // The process id keeps two test programs running at the same time out of each other's
        // files.
        scratch = fs::temp_directory_path() / ("kaleon-selections-" + std::to_string(getpid()));
        fs::create_directories(scratch);
    }
    void TearDown() override {
        // The owners go before the directory that holds their input files.
        for (pid_t& pid : owners) kaleon::test::stopProcess(pid);
        if (!scratch.empty()) fs::remove_all(scratch);
    }

    // False makes the server create an atom it does not know yet. Atoms belong to the server, not
    // to a connection, so the value also holds for other clients such as the silent one below.
    static Atom atom(const char* name) { return XInternAtom(observer, name, False); }
    static ::Window ownerOf(const char* selection) { return XGetSelectionOwner(observer, atom(selection)); }

    // What `xclip -o` prints for the selection and target, while our run loop answers it.
    std::string xclipOut(const char* selection, const char* target) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        std::string env = "DISPLAY=" + display;
        // The child sees DISPLAY and nothing else of this process's environment. The array points
        // into env, which has to outlive the spawn.
        char* envp[] = {env.data(), nullptr};
        const char* argv[] = {"xclip", "-o", "-selection", selection, "-target", target, nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        pid_t pid = 0;
        EXPECT_EQ(posix_spawnp(&pid, "xclip", &actions, nullptr, const_cast<char**>(argv), envp), 0);
        posix_spawn_file_actions_destroy(&actions);
        // While this process held a write end open, read would never report the end of the output,
        // and the loop would run until its time limit.
        close(fds[1]);
        // A blocking read would stop this thread, and this thread's run loop is what answers
        // xclip, so both sides would wait for each other.
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        std::string out;
        // A stalled transfer leaves the loop after 30 s with the part that arrived, and the
        // caller's comparison then fails.
        double until = kaleon::monotonicSeconds() + 30;
        for (bool open = true; open && kaleon::monotonicSeconds() < until;) {
            // Answering and reading take turns: a short turn of the run loop serves xclip's
            // requests, then whatever it has printed is drained from the pipe.
            RunLoop::main().runOnce(0.005);
            char buf[65536];
            for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
                if (n < 0) break;  // nothing more yet
                out.append(buf, size_t(n));
            }
            pollfd p{fds[0], POLLIN, 0};
            open = !(poll(&p, 1, 0) > 0 && (p.revents & POLLHUP) && read(fds[0], buf, 1) == 0);
        }
        close(fds[0]);
        kaleon::test::stopProcess(pid);
        return out;
    }

    // xclip owns the selection with these bytes until it loses it or the test ends.
    void xclipIn(const char* selection, const std::string& bytes) {
        // Numbered by the owners so far (in-0, in-1), so a later call in the same test does not
        // overwrite the file given to an earlier xclip.
        fs::path file = scratch / ("in-" + std::to_string(owners.size()));
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before xclip opens it.
        std::ofstream(file, std::ios::binary) << bytes;
        std::string path = file.string();
        // With -quiet xclip stays in the foreground, so the process id recorded below is that of
        // the owner itself and TearDown can stop it.
        const char* argv[] = {"xclip", "-quiet", "-i", "-selection", selection, "-target", "UTF8_STRING", path.c_str(), nullptr};
        ::Window before = ownerOf(selection == std::string("primary") ? "PRIMARY" : "CLIPBOARD");
        owners.push_back(kaleon::test::spawnQuietly(argv, display));
        ASSERT_NE(owners.back(), 0);
        double until = kaleon::monotonicSeconds() + 10;
        // Waits for the owner window to change, whoever had it before. Without this a request
        // could still reach the previous owner and return its text.
        while (ownerOf(selection == std::string("primary") ? "PRIMARY" : "CLIPBOARD") == before &&
               kaleon::monotonicSeconds() < until)
            usleep(10000);
    }

    X11Selections selections;
    fs::path scratch;
    std::vector<pid_t> owners;
};

TEST_F(X11SelectionsTest, OtherProgramsReadOurTextInEachTypeTheyAskFor) {
    std::string reason;
    ASSERT_TRUE(selections.own(Selection::Clipboard, "caf\xC3\xA9 \xE6\xBC\xA2", reason)) << reason;
    ASSERT_TRUE(selections.own(Selection::Primary, "selected", reason)) << reason;
    EXPECT_TRUE(selections.owns(Selection::Clipboard));
    struct Case {
        const char *selection, *target, *expected;
    };
    // The clipboard text is 9 bytes of UTF-8. As Latin-1 it is 6: the two bytes of the accented
    // letter become E9, and the three bytes of the last character become a single question mark,
    // one per character and not per byte.
    const Case cases[] = {
        {"clipboard", "UTF8_STRING", "caf\xC3\xA9 \xE6\xBC\xA2"},
        {"clipboard", "text/plain;charset=utf-8", "caf\xC3\xA9 \xE6\xBC\xA2"},
        {"clipboard", "STRING", "caf\xE9 ?"},  // Latin-1: what it cannot hold becomes '?'
        {"primary", "UTF8_STRING", "selected"},
    };
    for (const Case& c : cases) EXPECT_EQ(xclipOut(c.selection, c.target), c.expected) << c.selection << " " << c.target;
    std::string targets = xclipOut("clipboard", "TARGETS");
    for (const char* t : {"TARGETS", "UTF8_STRING", "STRING", "TIMESTAMP"}) EXPECT_NE(targets.find(t), std::string::npos) << targets;
    EXPECT_EQ(xclipOut("clipboard", "image/png"), "");  // refused
}

TEST_F(X11SelectionsTest, AnyBytesAndLargeTextsGoBothWaysWhole) {
    std::string reason;
    for (const std::string& bytes : {hostileBytes(), bulk(3 << 20)}) {  // 3 MB: in parts (INCR)
        // In the second round xclip still holds the clipboard from the first, so own() has to take
        // it back from another client.
        ASSERT_TRUE(selections.own(Selection::Clipboard, bytes, reason)) << reason;
        std::string read = xclipOut("clipboard", "UTF8_STRING");
        EXPECT_EQ(read.size(), bytes.size());
        // Compared as a bool, so a mismatch does not print two strings of 3 MB.
        EXPECT_TRUE(read == bytes);

        xclipIn("clipboard", bytes);
        EXPECT_FALSE(selections.owns(Selection::Clipboard));  // xclip took it
        kaleon::SelectionContent got = selections.request(Selection::Clipboard, 5.0);
        ASSERT_TRUE(got.found) << got.reason;
        EXPECT_EQ(got.text.size(), bytes.size());
        EXPECT_TRUE(got.text == bytes);
    }
}

TEST_F(X11SelectionsTest, NoOwnerOrASilentOneGivesAReasonInBoundedTime) {
    kaleon::SelectionContent none = selections.request(Selection::Primary, 1.0);
    // A selection nobody owns is told apart from an owner that stays silent: the reason speaks of
    // emptiness, not of time.
    EXPECT_FALSE(none.found);
    EXPECT_NE(none.reason.find("empty"), std::string::npos) << none.reason;

    // An owner that never reads its events.
    ::Display* silent = XOpenDisplay(display.c_str());
    ::Window w = XCreateSimpleWindow(silent, DefaultRootWindow(silent), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(silent, atom("CLIPBOARD"), w, CurrentTime);
    // Waits until the server has handled the ownership. Otherwise it could still sit in this
    // connection's buffer when the request below goes out on another one.
    XSync(silent, False);
    double start = kaleon::monotonicSeconds();
    kaleon::SelectionContent got = selections.request(Selection::Clipboard, 0.3);
    double took = kaleon::monotonicSeconds() - start;
    EXPECT_FALSE(got.found);
    EXPECT_NE(got.reason.find("did not answer within 0.3 s"), std::string::npos) << got.reason;
    // The whole 0.3 s must be given to the owner; the upper bound leaves 1.2 s of slack for a slow
    // machine.
    EXPECT_GE(took, 0.3);
    EXPECT_LT(took, 1.5);
    XCloseDisplay(silent);  // its selection goes with it
    EXPECT_FALSE(selections.request(Selection::Clipboard, 1.0).found);
}

TEST_F(X11SelectionsTest, TextOverTheLimitIsRefusedBothWaysAndTheNextTransferWorks) {
    X11Selections small(64 * 1024);
    std::string reason;
    ASSERT_TRUE(small.open(display.c_str(), reason)) << reason;
    // 65537 bytes, one more than the limit of 65536.
    EXPECT_FALSE(small.own(Selection::Clipboard, bulk(64 * 1024 + 1), reason));
    EXPECT_NE(reason.find("65537 bytes"), std::string::npos) << reason;
    EXPECT_FALSE(small.owns(Selection::Clipboard));

    for (size_t size : {size_t(200 * 1024), size_t(1 << 20)}) {  // one property, and in parts
        xclipIn("clipboard", bulk(size));
        kaleon::SelectionContent got = small.request(Selection::Clipboard, 5.0);
        EXPECT_FALSE(got.found) << size;
        EXPECT_NE(got.reason.find("more than the 65536 bytes"), std::string::npos) << got.reason;
    }
    // The same object has just turned down two transfers, so anything left over from them would
    // show up in these five bytes.
    xclipIn("clipboard", "after");
    kaleon::SelectionContent after = small.request(Selection::Clipboard, 5.0);
    ASSERT_TRUE(after.found) << after.reason;
    EXPECT_EQ(after.text, "after");
}

}  // namespace
