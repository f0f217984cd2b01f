// Shared by the archive tests: a pool around every test, archiving to bytes and back, captured
// output.
#pragma once

#include <kaleon/Kaleon.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override { pool_ = kaleon::make<NSAutoreleasePool>(); }
    void TearDown() override { send(pool_, release_); }

public:
    static NSString* S(const char* text) {
        return send(kaleon::classOf<NSString>(), stringWithCString_encoding_, text, NSASCIIStringEncoding);
    }
    static std::string text(NSString* s) { return s ? kaleon::cString(s) : "<none>"; }

    // An archive (autoreleased data) written by fill with a fresh archiver.
    static NSMutableData* archive(const std::function<void(NSKeyedArchiver*)>& fill) {
        auto* data = static_cast<NSMutableData*>(send(kaleon::classOf<NSMutableData>(), data_));
        auto* archiver = send(kaleon::alloc<NSKeyedArchiver>(), initForWritingWithMutableData_, data);
        fill(archiver);
        send(archiver, finishEncoding_);
        send(archiver, release_);
        return data;
    }
    // An archive holding object under "root".
    static NSMutableData* archiveRoot(id object) {
        return archive([&](NSKeyedArchiver* a) { send(a, encodeObject_forKey_, object, S("root")); });
    }
    // The object under "root" of data, retained for the caller (none when it cannot be read).
    static id unarchiveRoot(NSData* data) {
        auto* u = send(kaleon::alloc<NSKeyedUnarchiver>(), initForReadingWithData_, data);
        id root = send(send(u, decodeObjectForKey_, S("root")), retain_);
        send(u, finishDecoding_);
        send(u, release_);
        return root;
    }

    static std::string captured(const std::function<void()>& run) {
        testing::internal::CaptureStdout();
        run();
        return testing::internal::GetCapturedStdout();
    }

private:
    NSAutoreleasePool* pool_ = nullptr;
};
