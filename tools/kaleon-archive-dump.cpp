// kaleon-archive-dump: prints a keyed archive (or any CBOR document) as indented JSON.
//
//   kaleon-archive-dump file [file...]
//
// Byte blocks print as {"bytes": "<hex>", "size": n}; a byte block that itself holds a keyed
// archive (the inner archive of a construct-tree file) is printed as that archive instead.
// Exit status: 0 when every file was printed, 1 otherwise (with a line on standard error).
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using json = nlohmann::json;

namespace {

json parse(const std::vector<uint8_t>& bytes) {
    try {
        return json::from_cbor(bytes, true, false);
    } catch (const std::exception&) {
        return json(json::value_t::discarded);
    }
}

bool isArchive(const json& doc) { return doc.is_object() && doc.contains("$archive") && doc.contains("$objects"); }

json readable(const json& value) {
    if (value.is_binary()) {
        const auto& bytes = value.get_binary();
        json inner = parse(bytes);
        if (!inner.is_discarded() && isArchive(inner)) return readable(inner);
        static const char digits[] = "0123456789abcdef";
        std::string hex;
        hex.reserve(bytes.size() * 2);
        for (uint8_t b : bytes) hex += {digits[b >> 4], digits[b & 15]};
        return json{{"bytes", hex}, {"size", bytes.size()}};
    }
    if (value.is_object()) {
        json out = json::object();
        for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = readable(it.value());
        return out;
    }
    if (value.is_array()) {
        json out = json::array();
        for (const json& item : value) out.push_back(readable(item));
        return out;
    }
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: kaleon-archive-dump file [file...]\n");
        return 1;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "kaleon-archive-dump: cannot open %s\n", argv[i]);
            status = 1;
            continue;
        }
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        json doc = parse(bytes);
        if (doc.is_discarded()) {
            std::fprintf(stderr, "kaleon-archive-dump: %s is not a CBOR document (truncated or corrupt)\n", argv[i]);
            status = 1;
            continue;
        }
        std::string text = readable(doc).dump(2, ' ', false, json::error_handler_t::replace);
        std::printf("%s\n", text.c_str());
    }
    return status;
}
