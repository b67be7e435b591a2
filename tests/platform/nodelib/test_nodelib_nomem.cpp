// libnodelib when memory runs out: every call fails cleanly with
// TMX_ERROR_NO_MEMORY, no exception reaches the caller, and the library works
// again once memory is back. The program's operator new is replaced, so the
// library's allocations fail from the chosen one on.
#include "nodelib.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {

std::atomic<long> g_allocationsLeft{-1}; // -1: no limit

// Allocations fail from the n-th on while alive.
class OutOfMemoryAfter {
public:
    explicit OutOfMemoryAfter(long n) { g_allocationsLeft = n; }
    ~OutOfMemoryAfter() { g_allocationsLeft = -1; }
};

} // namespace

void *operator new(std::size_t size) {
    for (long left = g_allocationsLeft.load(); left >= 0; left = g_allocationsLeft.load()) {
        if (left == 0) throw std::bad_alloc();
        if (g_allocationsLeft.compare_exchange_weak(left, left - 1)) break;
    }
    if (void *p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// The form that returns null: the standard library's temporary buffers
// (std::stable_sort) take their memory through it and give it back through
// the plain operator delete below, so it too must come from malloc.
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}
// The pair of the operator new above, which takes its memory from malloc.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

size_t CountNodes() {
    size_t count = 0;
    for (TMX_NODE n = TmxMapStrToNode(nullptr); n; n = nodelib::NextInPreOrder(n)) ++count;
    return count;
}

// 0, 1, 2, ... then growing steps: the early allocations of a call are the
// varied ones, the later ones mostly repeat the same work.
long NextPoint(long k) { return k < 64 ? k + 1 : k + k / 8; }

} // namespace

TEST(NodeLibOutOfMemory, LoadFailsCleanlyAtEveryPoint) {
    unsetenv("MIBDIRS");
    nodelib::UnloadAll();
    ASSERT_TRUE(TmxLoadModule("RFC1213-MIB"));
    const size_t nodes = CountNodes();
    const TMX_NODE sysDescr = TmxMapStrToNode("sysDescr");
    ASSERT_NE(sysDescr, 0u);
    nodelib::UnloadAll();

    long k = 0;
    for (;; k = NextPoint(k)) {
        smiUINT32 ok;
        {
            OutOfMemoryAfter limit(k);
            ok = TmxLoadModule("RFC1213-MIB");
        }
        if (ok) break;
        ASSERT_EQ(TmxGetLastError(), static_cast<smiUINT32>(TMX_ERROR_NO_MEMORY)) << "failing from allocation " << k;
        ASSERT_TRUE(nodelib::LoadedModules().empty()) << k;
        ASSERT_EQ(TmxMapStrToNode(nullptr), 0u) << k;
    }
    EXPECT_GT(k, 0);
    EXPECT_EQ(TmxGetLastError(), static_cast<smiUINT32>(TMX_ERROR_NONE));
    EXPECT_EQ(CountNodes(), nodes);
    nodelib::UnloadAll();
}

TEST(NodeLibOutOfMemory, LookUpsFailCleanlyAndRecover) {
    unsetenv("MIBDIRS");
    nodelib::UnloadAll();
    ASSERT_TRUE(TmxLoadModule("RFC1213-MIB"));
    // The first look-up after a load builds the tree: the most allocations.
    long k = 0;
    for (;; k = NextPoint(k)) {
        TMX_NODE n;
        {
            OutOfMemoryAfter limit(k);
            n = TmxMapStrToNode("sysDescr");
        }
        if (n) break;
        ASSERT_EQ(TmxGetLastError(), static_cast<smiUINT32>(TMX_ERROR_NO_MEMORY)) << k;
    }
    EXPECT_GT(k, 0);
    const size_t nodes = CountNodes();
    nodelib::UnloadAll();
    ASSERT_TRUE(TmxLoadModule("RFC1213-MIB"));
    EXPECT_EQ(CountNodes(), nodes);

    const TMX_NODE sysDescr = TmxMapStrToNode("sysDescr");
    ASSERT_NE(sysDescr, 0u);

    // No memory at all: a look-up in a built tree needs none; a load fails.
    {
        OutOfMemoryAfter none(0);
        smiUINT32 ids[] = {1, 3, 6, 1, 2, 1, 1, 1};
        smiOID oid{8, ids};
        EXPECT_EQ(TmxMapOidToNode(&oid), sysDescr);
        EXPECT_EQ(TmxLoadModule("SNMPv2-MIB"), 0u);
        EXPECT_EQ(TmxGetLastError(), static_cast<smiUINT32>(TMX_ERROR_NO_MEMORY));
    }
    EXPECT_EQ(nodelib::LoadedModules().size(), 3u); // RFC1213-MIB and its two imports
    nodelib::UnloadAll();
}
