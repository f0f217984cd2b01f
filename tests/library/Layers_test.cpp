// The include direction between the library's layers: every include line of library/ reaches only
// its own layer and the layers below it, as library/CMakeLists.txt lists them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Each layer with every layer it may include, itself among them, from entries "layer below..."
// joined with "|".
std::map<std::string, std::set<std::string>> allowedLayers(const std::string& entries) {
    // Holds just the layers each entry names; the second half follows them down, so "runtime|scene
    // runtime|events scene" lets events reach runtime through scene.
    std::map<std::string, std::vector<std::string>> below;
    std::stringstream list(entries);
    for (std::string entry; std::getline(list, entry, '|');) {
        std::stringstream words(entry);
        std::string layer, under;
        words >> layer;
        // Indexing creates the entry even when no lower layer follows, so "runtime" standing alone
        // still counts as a layer.
        auto& lower = below[layer];
        while (words >> under) lower.push_back(under);
    }
    std::map<std::string, std::set<std::string>> allowed;
    for (const auto& [layer, _] : below) {
        std::vector<std::string> pending{layer};
        auto& reach = allowed[layer];
        while (!pending.empty()) {
            std::string next = pending.back();
            pending.pop_back();
            // A layer already reached is not expanded again, which ends the walk even if entries
            // name each other in a circle. The starting layer goes in first, which is how it comes
            // to be in its own set.
            if (!reach.insert(next).second) continue;
            for (const std::string& under : below[next]) pending.push_back(under);
        }
    }
    return allowed;
}

// The layer a file of the library belongs to, from its path under library/: the first folder
// (under include/kaleon/ for a public header), "root" for a file outside every folder.
std::string layerOf(const fs::path& relative) {
    std::vector<std::string> parts;
    for (const auto& part : relative) parts.push_back(part.string());
    // include/kaleon/scene/Construct.h has four parts, so counting starts at the third and gives
    // "scene"; include/kaleon/Kaleon.h leaves one part after the prefix and gives "root".
    size_t first = parts.size() > 2 && parts[0] == "include" && parts[1] == "kaleon" ? 2 : 0;
    return parts.size() - first > 1 ? parts[first] : "root";
}

// The lines of the library that include a header of a layer their own may not reach, as
// "file:line: ..." messages; a file in a folder that is no layer is named too.
std::vector<std::string> violations(const fs::path& library, const std::string& layers) {
    auto allowed = allowedLayers(layers);
    // Group 1 is the opening delimiter and group 2 the name. Blanks may stand around the #, but a
    // line that begins with // does not match.
    const std::regex includeLine(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(library)) {
        const fs::path& file = entry.path();
        if (!entry.is_regular_file() || (file.extension() != ".h" && file.extension() != ".cpp")) continue;
        fs::path relative = fs::relative(file, library);
        std::string layer = layerOf(relative);
        // Tested with count, since indexing would add the unknown folder as a layer. Such a file
        // gets one message and its includes are not read.
        if (!allowed.count(layer)) {
            found.push_back(relative.string() + ": its folder \"" + layer + "\" is no layer of the library");
            continue;
        }
        std::ifstream in(file);
        int number = 0;
        for (std::string line; std::getline(in, line);) {
            // Counted before any continue, so blank and ordinary lines keep the number equal to
            // the line in the file.
            ++number;
            std::smatch m;
            if (!std::regex_search(line, m, includeLine)) continue;
            std::string name = m[2];
            fs::path target;
            if (m[1] == "<") {
                if (name.rfind("kaleon/", 0) != 0) continue;  // another project's header
                target = library / "include" / name;
            } else if (fs::exists(file.parent_path() / name)) {
                // A quoted name is tried beside the including file first, then from the library's
                // root: from scene/Construct.cpp, "Local.h" is scene/Local.h, while
                // "events/Upkeep.h" falls through to the root.
                target = file.parent_path() / name;
            } else {
                target = library / name;
            }
            // Both sides are resolved alike, so "..", or a symbolic link in the library's own
            // path, cannot change the layer found. The weak form also accepts a target that does
            // not exist.
            fs::path targetRelative = fs::relative(fs::weakly_canonical(target), fs::weakly_canonical(library));
            // The empty test must come first, as an empty path has no first part to read.
            if (targetRelative.empty() || *targetRelative.begin() == "..") continue;  // outside the library
            std::string reached = layerOf(targetRelative);
            if (!allowed[layer].count(reached))
                found.push_back(relative.string() + ":" + std::to_string(number) + ": " + layer + " includes " +
                                std::string(m[1]) + name + (m[1] == "<" ? ">" : "\"") + " of the layer " + reached +
                                ", above it");
        }
    }
    return found;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    return all;
}

void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // violations reads it.
    std::ofstream(file) << text;
}

}  // namespace

TEST(Layers, EveryIncludeOfTheLibraryGoesDownOrAcross) {
    std::vector<std::string> found = violations(KALEON_LIBRARY_DIR, KALEON_LAYERS);
    EXPECT_TRUE(found.empty()) << joined(found);
}

TEST(Layers, AnIncludeUpwardOrAFolderOfNoLayerIsNamedWithItsLine) {
    fs::path library = fs::path(::testing::TempDir()) / "kaleon-layers" / "library";
    // Files left by an interrupted run would add messages of their own.
    fs::remove_all(library.parent_path());
    write(library / "include/kaleon/scene/Construct.h", "#include <kaleon/runtime/Runtime.h>\n#include <vector>\n");
    write(library / "include/kaleon/events/Events.h", "#pragma once\n");
    write(library / "include/kaleon/Kaleon.h", "#include <kaleon/events/Events.h>\n");
    write(library / "runtime/Runtime.cpp", "#include <kaleon/runtime/Runtime.h>\n");
    write(library / "scene/Construct.cpp",
          "#include <kaleon/scene/Construct.h>\n#include \"Local.h\"\n\n  #  include <kaleon/events/Events.h>\n"
          "#include \"events/Upkeep.h\"\n#include <kaleon/Kaleon.h>\n");
    write(library / "scene/Local.h", "#include \"runtime/Private.h\"\n");
    write(library / "runtime/Private.h", "#pragma once\n");
    // Allowed, since events lies above scene; with no events/scene folder the name is found from
    // the root.
    write(library / "events/Upkeep.h", "#include \"scene/Local.h\"\n");
    write(library / "stray/Loose.cpp", "\n");

    std::vector<std::string> found = violations(library, "runtime|scene runtime|events scene|root events");
    // Directory iteration has no fixed order, so the messages are compared as a set.
    std::set<std::string> lines(found.begin(), found.end());
    EXPECT_EQ(lines, (std::set<std::string>{
                         "scene/Construct.cpp:4: scene includes <kaleon/events/Events.h> of the layer events, above it",
                         "scene/Construct.cpp:5: scene includes \"events/Upkeep.h\" of the layer events, above it",
                         "scene/Construct.cpp:6: scene includes <kaleon/Kaleon.h> of the layer root, above it",
                         "stray/Loose.cpp: its folder \"stray\" is no layer of the library",
                     }))
        << joined(found);
    // Reached after a mismatch too, because EXPECT_EQ lets the test go on.
    fs::remove_all(library.parent_path());
}
