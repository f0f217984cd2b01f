// The Modules slot of the construct clean-up: the functions the loaded modules added.
#include <kaleon/scene/ConstructGoingAway.h>

#include <cstdio>

namespace {

// A plain array: modules take their functions away from their static destructors, which may run
// at exit after this file's statics would have been destroyed.
constexpr int Most = 32;
kaleon::ConstructGoingAwayFunction functions[Most];
int count;

bool listed(kaleon::ConstructGoingAwayFunction function) {
    for (int i = 0; i < count; ++i)
        if (functions[i] == function) return true;
    return false;
}

void runModules(id c) {
    // As the list was when c started going; a function taken away meanwhile (its module unloaded
    // by another) is not called.
    kaleon::ConstructGoingAwayFunction each[Most];
    int n = count;
    for (int i = 0; i < n; ++i) each[i] = functions[i];
    for (int i = 0; i < n; ++i)
        if (listed(each[i])) each[i](c);
}

}  // namespace

KALEON_CONSTRUCT_GOING_AWAY(Modules, runModules);

bool kaleon::AddModuleConstructGoingAway(ConstructGoingAwayFunction function) {
    if (!function) return false;
    if (listed(function)) return true;
    if (count == Most) {
        std::printf("AddModuleConstructGoingAway: refused, the list holds %d functions already.\n", Most);
        return false;
    }
    functions[count++] = function;
    return true;
}

void kaleon::RemoveModuleConstructGoingAway(ConstructGoingAwayFunction function) {
    for (int i = 0; i < count; ++i) {
        if (functions[i] != function) continue;
        for (int j = i + 1; j < count; ++j) functions[j - 1] = functions[j];
        --count;
        return;
    }
}
