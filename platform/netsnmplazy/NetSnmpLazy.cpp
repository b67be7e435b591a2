#include "NetSnmpLazy.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace kxnetsnmp {
namespace {

std::once_flag g_once;
std::atomic<bool> g_opened{false};
std::atomic<void (*)()> g_hook{nullptr};
// Set while the hook runs: its own calls must not wait for the opening they
// are part of.
thread_local bool t_opening = false;

[[noreturn]] void Fail(const char *what) {
    std::fprintf(stderr, "cannot use %s: %s\n", KX_NETSNMP_SONAME, what ? what : "unknown error");
    std::abort();
}

void Open() {
    // Global, as if linked: a definition that comes first in the process
    // (a program's own, say) is the one used, as the dynamic linker would.
    // Never closed: the pointers handed out stay valid.
    if (!dlopen(KX_NETSNMP_SONAME, RTLD_NOW | RTLD_GLOBAL)) Fail(dlerror());
    if (auto hook = g_hook.load()) {
        t_opening = true;
        hook();
        t_opening = false;
    }
    g_opened = true;
}

} // namespace

void *Symbol(const char *name) {
    if (!t_opening) std::call_once(g_once, Open);
    dlerror();
    void *p = dlsym(RTLD_DEFAULT, name);
    if (!p) Fail(dlerror());
    return p;
}

bool Opened() { return g_opened.load(std::memory_order_acquire); }

void SetOnLoad(void (*hook)()) { g_hook = hook; }

} // namespace kxnetsnmp
