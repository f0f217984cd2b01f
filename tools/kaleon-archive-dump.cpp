// kaleon-archive-dump: prints a keyed archive (or any CBOR document) as indented JSON.
//
//   kaleon-archive-dump <file> [<file>...]
//
// Relative paths are taken from the current directory; only regular files are read (a FIFO or a
// device is refused with a line, kaleon/foundation/OutsideFile.h).
// Every archive prints as its document (kaleon/foundation/ArchiveDocument.h): objects as maps of
// their keys, references as {"$ref": index}, whatever the version it was stored in, which
// "$version" shows.
// Byte blocks print as {"bytes": "<hex>", "size": n}; a byte block that itself holds a keyed
// archive is printed as that archive instead. A construct-tree file prints as one document with
// its module list first: {"Dependencies": [paths...], "Archive": <the inner archive>}, so two
// saved scenes can be compared as text.
// Exit status: 0 when every file was printed, 1 otherwise (with a line on standard error); 2 for
// no file or an unknown option. --help prints what it takes.
#include <kaleon/foundation/ArchiveDocument.h>
#include <kaleon/foundation/NSData.h>
#include <kaleon/foundation/NSString.h>  // the length message
#include <kaleon/foundation/OutsideFile.h>

#include "../library/foundation/BoundedCborParser.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

using json = nlohmann::ordered_json;  // keys in the order the archive holds them

namespace {

// A file is outside input: nesting deeper than this (an archive nests 5 deep) is refused, since
// the parser below descends one call per container.
constexpr int maxDepth = 512;
// Byte blocks holding archives holding byte blocks ... are printed as archives this deep at most.
constexpr int maxInnerArchives = 16;

using BoundedParser = kaleon::BoundedCborParser<json, maxDepth>;

// Whether no byte or text string of the CBOR bytes is of indefinite length: the parser follows
// such a string's chunks one call per chunk, and chunks that are such strings again could exhaust
// the stack. One pass over the heads, with no nesting; false too when a head runs past the end.
bool definiteStrings(const std::vector<uint8_t>& bytes) {
    for (size_t pos = 0; pos < bytes.size();) {
        uint8_t first = bytes[pos++];
        unsigned major = first >> 5, info = first & 31;
        bool string = major == 2 || major == 3;
        if (info == 31) {
            if (string) return false;
            continue;  // an indefinite list or map, or the break that ends one
        }
        if (info >= 28) return false;
        size_t extra = info < 24 ? 0 : size_t{1} << (info - 24);
        if (bytes.size() - pos < extra) return false;
        uint64_t arg = info < 24 ? info : 0;
        for (size_t i = 0; i < extra; ++i) arg = arg << 8 | bytes[pos + i];
        pos += extra;
        if (string) {
            if (arg > bytes.size() - pos) return false;
            pos += arg;
        }
    }
    return true;
}

// The CBOR document in bytes (the first, unless strict: then nothing may follow it); discarded
// when there is none.
json parseCbor(const std::vector<uint8_t>& bytes, bool strict) {
    json doc;
    BoundedParser parser(doc);
    if (!definiteStrings(bytes) || !json::sax_parse(bytes, &parser, nlohmann::detail::input_format_t::cbor, strict) ||
        doc.is_discarded())
        return json(json::value_t::discarded);
    return doc;
}

// The version an archive of version 2 or later is stored in; 0 for anything else.
uint64_t storedVersion(const std::vector<uint8_t>& bytes) {
    json header = parseCbor(bytes, false);  // the first pairs of such an archive, parsed alone
    if (header.is_object() && header.value("$version", json()).is_number_unsigned()) return header["$version"].get<uint64_t>();
    return 0;
}

json parse(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> document = kaleon::archiveDocument(bytes.data(), bytes.size());
    json doc = parseCbor(document, true);
    if (document != bytes && doc.is_object()) doc["$version"] = storedVersion(bytes);
    return doc;
}

bool isArchive(const json& doc) { return doc.is_object() && doc.contains("$archive") && doc.contains("$objects"); }

json readable(const json& value, int innerArchives = 0) {
    if (value.is_binary()) {
        const auto& bytes = value.get_binary();
        json inner = innerArchives < maxInnerArchives ? parse(bytes) : json(json::value_t::discarded);
        if (!inner.is_discarded() && isArchive(inner)) return readable(inner, innerArchives + 1);
        static const char digits[] = "0123456789abcdef";
        std::string hex;
        hex.reserve(bytes.size() * 2);
        for (uint8_t b : bytes) hex += {digits[b >> 4], digits[b & 15]};
        return json{{"bytes", hex}, {"size", bytes.size()}};
    }
    if (value.is_object()) {
        json out = json::object();
        for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = readable(it.value(), innerArchives);
        return out;
    }
    if (value.is_array()) {
        json out = json::array();
        for (const json& item : value) out.push_back(readable(item, innerArchives));
        return out;
    }
    return value;
}

// The archived object a {"$ref": n} value names; none when value is no such reference.
const json* referenced(const json& doc, const json& value) {
    if (!value.is_object() || !value.contains("$ref") || !value["$ref"].is_number_unsigned()) return nullptr;
    size_t index = value["$ref"].get<size_t>();
    const json& objects = doc["$objects"];
    return index < objects.size() && objects[index].is_object() ? &objects[index] : nullptr;
}

// The elements of the archived list value, each the object it refers to; false when value is no
// list of references.
bool listOf(const json& doc, const json* value, std::vector<const json*>& out) {
    if (!value || !value->contains("objects") || !(*value)["objects"].is_array()) return false;
    for (const json& item : (*value)["objects"]) {
        const json* element = referenced(doc, item);
        if (!element) return false;
        out.push_back(element);
    }
    return true;
}

// A construct-tree file as {"Dependencies": [...], "Archive": inner}; discarded when doc is not one.
json constructTreeFile(const json& doc) {
    json none(json::value_t::discarded);
    if (!isArchive(doc) || !doc["$top"].is_object() || !doc["$top"].contains("Stuff")) return none;
    std::vector<const json*> stuff, dependencies;
    if (!listOf(doc, referenced(doc, doc["$top"]["Stuff"]), stuff) || stuff.size() != 2) return none;
    if (!listOf(doc, stuff[0], dependencies)) return none;
    json paths = json::array();
    for (const json* d : dependencies) {
        if (!d->contains("string") || !(*d)["string"].is_string()) return none;
        paths.push_back((*d)["string"]);
    }
    if (!stuff[1]->contains("bytes") || !(*stuff[1])["bytes"].is_binary()) return none;
    json inner = parse((*stuff[1])["bytes"].get_binary());
    if (inner.is_discarded() || !isArchive(inner)) return none;
    json out = json::object();
    out["Dependencies"] = std::move(paths);
    out["Archive"] = readable(inner);
    return out;
}

const char* const usage = "usage: kaleon-archive-dump <file> [<file>...]\n";

void printHelp() {
    std::printf("%s", usage);
    std::printf(
        "Prints each keyed archive or scene file (or any CBOR document) as indented JSON.\n"
        "  <file>  an archive, a scene file or a CBOR document; a relative path is taken from the\n"
        "          current directory\n"
        "A scene file prints as {\"Dependencies\": [module paths], \"Archive\": <its archive>}.\n"
        "Exit status: 0 when every file was printed; 1 (with a line) otherwise; 2 wrong arguments.\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            printHelp();
            return 0;
        }
        if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "kaleon-archive-dump: unknown option \"%s\"\n%s", argv[i], usage);
            return 2;
        }
        files.push_back(argv[i]);
    }
    if (files.empty()) {
        std::fprintf(stderr, "%skaleon-archive-dump --help says more\n", usage);
        return 2;
    }
    int status = 0;
    for (const char* path : files) {
        kaleon::OutsideFileCheck check;
        NSData* data = kaleon::readOutsideFile(path, kaleon::OutsideFileLimit, &check);
        if (!data) {
            std::fprintf(stderr, "kaleon-archive-dump: cannot read %s: %s\n", path, check.reason.c_str());
            status = 1;
            continue;
        }
        const auto* start = static_cast<const uint8_t*>(send(data, bytes_));
        std::vector<uint8_t> bytes(start, start + send(data, length_));
        send(data, release_);
        json doc = parse(bytes);
        if (doc.is_discarded()) {
            std::fprintf(stderr, "kaleon-archive-dump: %s is not a CBOR document (truncated or corrupt)\n", path);
            status = 1;
            continue;
        }
        json file = constructTreeFile(doc);
        std::string text = (file.is_discarded() ? readable(doc) : file).dump(2, ' ', false, json::error_handler_t::replace);
        std::printf("%s\n", text.c_str());
    }
    return status;
}
