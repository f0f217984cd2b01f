// The layout table's comparison, for the check every module makes as it loads (kaleon/Module.h).
#include <kaleon/Layouts.h>

#include <cstring>

namespace kaleon {

// The first pass catches library classes that the caller's table lacks or gives another
// fingerprint. Null means that both tables name the same classes with equal fingerprints.
const char* FirstLayoutDifference(const ClassLayout* layouts, size_t count) {
    static constexpr auto library = libraryLayouts();
    auto find = [](const ClassLayout* from, size_t n, const char* name) -> const ClassLayout* {
        for (size_t i = 0; i < n; ++i)
            if (std::strcmp(from[i].name, name) == 0) return &from[i];
        return nullptr;
    };
    for (const ClassLayout& ours : library) {
        const ClassLayout* theirs = find(layouts, count, ours.name);
        if (!theirs || theirs->fingerprint != ours.fingerprint) return ours.name;
    }
    // The first pass can't notice a name that only the caller's table has, so this one searches
    // the other way.
    for (size_t i = 0; i < count; ++i)
        if (!find(library.data(), library.size(), layouts[i].name)) return layouts[i].name;
    return nullptr;
}

}  // namespace kaleon
