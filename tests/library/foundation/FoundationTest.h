// Shared by the Foundation tests: a pool around every test, strings from literals, temp folders.
#pragma once

#include <kaleon/Kaleon.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

class FoundationTest : public ::testing::Test {
protected:
    void SetUp() override { pool_ = kaleon::make<NSAutoreleasePool>(); }
    void TearDown() override {
        send(pool_, release_);
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    // A fresh directory, removed after the test.
    const std::string& dir() {
        if (dir_.empty()) {
            char templ[] = "/tmp/kaleon-foundation-XXXXXX";
            dir_ = ::mkdtemp(templ);
        }
        return dir_;
    }

public:
    // Autoreleased strings: they live until the end of the test.
    static NSString* S(const char* text) {
        return send(kaleon::classOf<NSString>(), stringWithCString_encoding_, text, NSASCIIStringEncoding);
    }
    static NSMutableString* M(const char* text) {
        return static_cast<NSMutableString*>(
            send(kaleon::classOf<NSMutableString>(), stringWithCString_encoding_, text, NSASCIIStringEncoding));
    }
    static std::string text(NSString* s) { return s ? send(s, cStringUsingEncoding_, NSASCIIStringEncoding) : "<none>"; }

private:
    NSAutoreleasePool* pool_ = nullptr;
    std::string dir_;
};
