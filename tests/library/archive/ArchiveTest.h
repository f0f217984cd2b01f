// Shared by the archive tests: a pool around every test, archiving to bytes and back, captured
// output.
#pragma once

#include <kaleon/Kaleon.h>
#include <kaleon/foundation/ArchiveDocument.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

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

    // Live constructs, behaviors and value interactors (strings and data of the test's pool excluded).
    static int64_t liveObjects() {
        int64_t n = 0;
        for (Class c : objc_getClassList())
            for (Class k = c; k; k = k->superclass)
                if (k == kaleon::classOf<Construct>() || k == kaleon::classOf<Behavior>() ||
                    k == kaleon::classOf<ValueInteractor>()) {
                    n += c->liveInstances;
                    break;
                }
        return n;
    }

    // An archive's document, and data holding a (possibly edited) one.
    static nlohmann::json document(NSData* data) {
        auto* p = static_cast<const uint8_t*>(send(data, bytes_));
        return nlohmann::json::from_cbor(kaleon::archiveDocument(p, send(data, length_)));
    }
    static NSData* dataOf(const nlohmann::json& doc) {
        std::vector<uint8_t> bytes = nlohmann::json::to_cbor(doc);
        return send(kaleon::classOf<NSData>(), dataWithBytes_length_, bytes.data(), bytes.size());
    }
    // The entry of $objects that the top key "root" refers to.
    static nlohmann::json rootEntry(NSData* data) {
        nlohmann::json doc = document(data);
        return doc["$objects"][doc["$top"]["root"]["$ref"].get<size_t>()];
    }

    static std::vector<Construct*> children(Construct* c) {
        std::vector<Construct*> out;
        for (Construct* k = c->childConstruct; k; k = k->siblingConstruct) out.push_back(k);
        return out;
    }

    static std::string captured(const std::function<void()>& run) {
        testing::internal::CaptureStdout();
        run();
        return testing::internal::GetCapturedStdout();
    }

private:
    NSAutoreleasePool* pool_ = nullptr;
};
