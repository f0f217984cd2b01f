// Outside files are read only when they are regular files within the caller's limit: nothing
// blocks on a FIFO, nothing reads a device until memory runs out.
#include "FoundationTest.h"

#include <kaleon/foundation/OutsideFile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

using OutsideFiles = FoundationTest;

namespace {
using Problem = kaleon::OutsideFileProblem;

std::string bytesOf(NSData* data) {
    return data->used ? std::string(reinterpret_cast<const char*>(data->buffer), data->used) : std::string();
}
}  // namespace

TEST_F(OutsideFiles, OnlyRegularFilesWithinTheLimitAreRead) {
    const std::string d = dir();
    std::ofstream(d + "/hundred") << std::string(100, 'x');
    std::ofstream(d + "/more") << std::string(101, 'x');
    ASSERT_EQ(::mkfifo((d + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", (d + "/zero.png").c_str()), 0);
    ASSERT_EQ(::symlink((d + "/hundred").c_str(), (d + "/link").c_str()), 0);
    // A sparse file: large, yet nothing is written.
    int sparse = ::open((d + "/huge").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(sparse, 0);
    ASSERT_EQ(::ftruncate(sparse, off_t{1} << 31), 0);
    ::close(sparse);

    struct Case {
        std::string path;
        uint64_t limit;
        Problem problem;
        std::string reason;  // a part of it
    } cases[] = {
        {d + "/hundred", 100, Problem::None, ""},
        {d + "/link", 100, Problem::None, ""},
        {d + "/more", 100, Problem::TooLarge, "it is 101 bytes long, more than the 100 allowed"},
        {d + "/huge", kaleon::OutsideFileLimit, Problem::TooLarge, "it is 2147483648 bytes long"},
        {d, 100, Problem::NotRegular, "it is a directory"},
        {d + "/fifo", 100, Problem::NotRegular, "it is a FIFO"},
        {"/dev/zero", kaleon::OutsideFileLimit, Problem::NotRegular, "it is a character device"},
        {d + "/zero.png", kaleon::OutsideFileLimit, Problem::NotRegular, "it is a character device"},
        {d + "/absent", 100, Problem::CannotOpen, "No such file or directory"},
        // Files under /proc say they are empty: the limit holds while they are read.
        {"/proc/self/status", 10, Problem::TooLarge, "it grew past the 10 bytes allowed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        kaleon::OutsideFileCheck check;
        int64_t live = kaleon::classOf<NSData>()->liveInstances;
        NSData* data = kaleon::readOutsideFile(c.path.c_str(), c.limit, &check);
        EXPECT_EQ(check.problem, c.problem);
        EXPECT_NE(check.reason.find(c.reason), std::string::npos) << check.reason;
        if (c.problem == Problem::None) {
            ASSERT_NE(data, nullptr);
            EXPECT_EQ(bytesOf(data), std::string(100, 'x'));
            send(data, release_);
        } else {
            EXPECT_EQ(data, nullptr);
            EXPECT_EQ(kaleon::classOf<NSData>()->liveInstances, live);
        }
        // The descriptor form agrees, and what it answers reads (a FIFO would not be opened at all).
        int fd = kaleon::openOutsideFile(c.path.c_str(), c.limit, &check);
        bool sizeKnownOnlyWhenRead = c.path.rfind("/proc/", 0) == 0;
        EXPECT_EQ(fd >= 0, c.problem == Problem::None || sizeKnownOnlyWhenRead);
        if (fd >= 0) {
            char byte;
            EXPECT_EQ(::read(fd, &byte, 1), 1);
            ::close(fd);
        }
    }
    kaleon::OutsideFileCheck check;
    EXPECT_EQ(kaleon::openOutsideFile(nullptr, 100, &check), -1);
    EXPECT_EQ(check.problem, Problem::CannotOpen);
}

TEST_F(OutsideFiles, DataFromFilesGoesThroughTheSameCheck) {
    ASSERT_EQ(::mkfifo((dir() + "/fifo").c_str(), 0600), 0);
    Class cls = kaleon::classOf<NSData>();
    for (std::string path : {dir() + "/fifo", std::string("/dev/zero")})
        EXPECT_EQ(send(cls, dataWithContentsOfFile_, S(path.c_str())), nullptr) << path;
}
