/*
 * Checks NSData and NSMutableData against real files and against plain byte strings. Writes go
 * through both the atomic and the direct route and are read back independently with a stream as
 * well as through NSData. Failed writes and reads must leave no stray file and no live instance.
 * The last test covers growth, truncation, self-appending and copies of data in memory.
 */
#include "FoundationTest.h"

#include <cstring>
#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

using Data = FoundationTest;

namespace {
// Binary and unformatted, so NUL bytes and white space survive. A file that cannot be opened gives
// an empty string.
std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
// Passes the size explicitly, so bytes after an embedded NUL are kept.
NSData* dataFrom(const std::string& s) {
    return send(kaleon::classOf<NSData>(), dataWithBytes_length_, s.data(), s.size());
}
}  // namespace

TEST_F(Data, WrittenAndReadBack) {
    // The length is needed: 4 + 1 + 4 + 1 = 10 bytes, where a plain C string would end after
    // "head".
    std::string bytes("head\0tail\xff", 10);
    for (bool atomically : {true, false}) {
        std::string path = dir() + (atomically ? "/atomic.bin" : "/plain.bin");
        NSString* p = S(path.c_str());
        // The longer contents go in first, so a write that failed to replace or truncate them
        // would leave a visible tail.
        ASSERT_TRUE(send(dataFrom("old contents, longer than the new ones"), writeToFile_atomically_, p, atomically));
        ASSERT_TRUE(send(dataFrom(bytes), writeToFile_atomically_, p, atomically));
        EXPECT_EQ(contents(path), bytes);
        NSData* back = send(kaleon::classOf<NSData>(), dataWithContentsOfFile_, p);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(send(back, length_), bytes.size());
        EXPECT_EQ(std::memcmp(send(back, bytes_), bytes.data(), bytes.size()), 0);
    }
    // Nothing but the two files: no temporary file stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 2);
}

TEST_F(Data, AtomicWriteKeepsTheFilesPermissions) {
    std::string path = dir() + "/private";
    ASSERT_TRUE(send(dataFrom("1"), writeToFile_atomically_, S(path.c_str()), true));
    // An atomic write puts a new file in place of the old one, and that file would have its own
    // mode unless the old 0640 is carried over.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(send(dataFrom("2"), writeToFile_atomically_, S(path.c_str()), true));
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(contents(path), "2");
}

TEST_F(Data, FailedWritesAnswerFalseAndLeaveNothing) {
    // A directory cannot be replaced by a file: the temporary file is removed again.
    fs::create_directory(dir() + "/target");
    fs::path kept = dir() + "/target/kept";
    std::ofstream(kept) << "kept";
    // The target is a non-empty directory, so the final replacement fails after the data has been
    // prepared. Both the directory's contents and the entry count of its parent must be as before.
    EXPECT_FALSE(send(dataFrom("x"), writeToFile_atomically_, S((dir() + "/target").c_str()), true));
    EXPECT_EQ(contents(kept), "kept");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 1);
    // No such directory.
    EXPECT_FALSE(send(dataFrom("x"), writeToFile_atomically_, S((dir() + "/missing/f").c_str()), true));
    EXPECT_FALSE(send(dataFrom("x"), writeToFile_atomically_, S((dir() + "/missing/f").c_str()), false));
    EXPECT_FALSE(send(dataFrom("x"), writeToFile_atomically_, nullptr, true));
}

TEST_F(Data, UnreadableFilesGiveNone) {
    Class cls = kaleon::classOf<NSData>();
    int64_t live = cls->liveInstances;
    // A directory is among the paths because it exists, yet has no bytes to read.
    for (std::string path : {dir() + "/absent", dir(), std::string()})
        EXPECT_EQ(send(cls, dataWithContentsOfFile_, S(path.c_str())), nullptr) << path;
    EXPECT_EQ(send(cls, dataWithContentsOfFile_, nullptr), nullptr);
    EXPECT_EQ(cls->liveInstances, live);  // refused instances are freed
    // A file that reports no size is still read to its end.
    NSData* status = send(cls, dataWithContentsOfFile_, S("/proc/self/status"));
    // Files under /proc report size 0, so a reader that trusted the reported size would return
    // empty data.
    ASSERT_NE(status, nullptr);
    EXPECT_GT(send(status, length_), 100u);
}

TEST_F(Data, GrowableData) {
    auto* d = static_cast<NSMutableData*>(send(kaleon::classOf<NSMutableData>(), data_));
    EXPECT_EQ(send(d, length_), 0u);
    send(d, appendBytes_length_, "abc", 3);
    send(d, appendBytes_length_, nullptr, 5);
    send(d, setLength_, 6);  // zero-filled
    EXPECT_EQ(std::string(static_cast<const char*>(send(d, bytes_)), 6), std::string("abc\0\0\0", 6));
    // Leaves "ab", which the loop doubles ten times. Each append reads from the buffer it may have
    // to move, so the source must survive the reallocation.
    send(d, setLength_, 2);
    // Appending its own bytes, while the buffer grows.
    for (int i = 0; i < 10; ++i) send(d, appendBytes_length_, send(d, bytes_), send(d, length_));
    // 2 bytes doubled ten times are 2048, so the last pair starts at 2046.
    ASSERT_EQ(send(d, length_), 2u << 10);
    // Fetched again after the growth, as a pointer taken earlier may refer to the old buffer.
    const char* b = static_cast<const char*>(send(d, bytes_));
    EXPECT_EQ(std::string(b, 4), "abab");
    EXPECT_EQ(std::string(b + 2046, 2), "ab");

    NSData* init = send(kaleon::alloc<NSData>(), initWithBytes_length_, "xyz", 3);
    EXPECT_TRUE(send(init, isEqualToData_, dataFrom("xyz")));
    EXPECT_FALSE(send(init, isEqualToData_, dataFrom("xy")));
    // The mutable copy has its own storage: it grows to 6 bytes while init stays at 3. Both
    // objects are owned here and need their own release.
    auto* m = static_cast<NSMutableData*>(send(init, mutableCopy_));
    send(m, appendData_, init);
    EXPECT_TRUE(send(m, isEqualToData_, dataFrom("xyzxyz")));
    EXPECT_EQ(send(init, length_), 3u);
    send(m, release_);
    send(init, release_);
}
