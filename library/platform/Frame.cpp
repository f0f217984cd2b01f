// The frame's globals and the hook slots.
#include <kaleon/platform/Frame.h>

#include <kaleon/platform/RunLoop.h>

NSAutoreleasePool* pool;
NSRecursiveLock* ThreadLock;
Point OSCursor;

namespace kaleon {
namespace {

HookFunction hooks[static_cast<int>(Hook::Count)];  // zero before any registration runs

// ThreadLock exists as soon as the library is loaded; its class is registered here first, since
// the order in which the library's files set themselves up is not fixed.
struct CreateThreadLock {
    CreateThreadLock() {
        registerClassTree<NSRecursiveLock>();
        ThreadLock = make<NSRecursiveLock>();
    }
} createThreadLock;

}  // namespace

HookFunction SetHook(Hook slot, HookFunction function) {
    int i = static_cast<int>(slot);
    if (i < 0 || i >= static_cast<int>(Hook::Count)) return nullptr;
    HookFunction old = hooks[i];
    hooks[i] = function;
    return old;
}

void RunHook(Hook slot) {
    int i = static_cast<int>(slot);
    if (i >= 0 && i < static_cast<int>(Hook::Count) && hooks[i]) hooks[i]();
}

void QuitKaleon() { RunLoop::main().quit(); }

}  // namespace kaleon
