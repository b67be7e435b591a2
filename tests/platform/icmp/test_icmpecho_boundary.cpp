// No exception crosses the library's C boundary: this program's operator new
// fails on request, inside the library's calls, and each call must turn that
// into its failure value and an error code, leaving nothing half done.
#include "icmpecho.h"

#include "NetNamespace.h"

#include <arpa/inet.h>
#include <dirent.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

namespace {

// Allocations of this thread left before one fails (0: none fails), and how.
thread_local int tAllocationsLeft = 0;
thread_local bool tFailWithBadAlloc = true;

void FailAllocation(int which, bool badAlloc) {
    tAllocationsLeft = which;
    tFailWithBadAlloc = badAlloc;
}

int OpenFds() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

} // namespace

void *operator new(std::size_t size) {
    if (tAllocationsLeft > 0 && --tAllocationsLeft == 0) {
        if (tFailWithBadAlloc) throw std::bad_alloc();
        throw std::runtime_error("not an allocation failure");
    }
    if (void *p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// The pair above and below is malloc underneath; the compiler cannot see that.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using icmptest::NetNamespace;

TEST(IcmpBoundary, FaultsBecomeErrorCodes) {
    NetNamespace ns;
    if (!ns.ok()) GTEST_SKIP() << ns.why();
    ICMP_HANDLE h = ICMP_INVALID_HANDLE;
    ns.inside([&] { h = IcmpCreateFile(); });
    ASSERT_NE(h, ICMP_INVALID_HANDLE);
    const std::string payload(32, 'k');
    const uint32_t loopback = inet_addr("127.0.0.1");
    alignas(ICMP_ECHO_REPLY) unsigned char buf[1500];

    struct Outcome {
        bool failed = false; // the call gave its failure value
        uint32_t error = 0;
    };
    // Creating runs inside the namespace, on a thread of its own, which
    // keeps its own error code.
    auto create = [&](int which, bool badAlloc) {
        Outcome o;
        ns.inside([&] {
            FailAllocation(which, badAlloc);
            o.failed = IcmpCreateFile() == ICMP_INVALID_HANDLE;
            o.error = IcmpLastError();
            tAllocationsLeft = 0;
        });
        return o;
    };
    auto onThisThread = [](bool badAlloc, const std::function<bool()> &call) {
        FailAllocation(1, badAlloc);
        Outcome o;
        o.failed = call();
        o.error = IcmpLastError();
        tAllocationsLeft = 0;
        return o;
    };
    struct Call {
        const char *name;
        std::function<Outcome(bool badAlloc)> run;
    } calls[] = {
        {"create, first allocation", [&](bool badAlloc) { return create(1, badAlloc); }},
        {"create, once the socket is open", [&](bool badAlloc) { return create(2, badAlloc); }},
        {"blocking echo",
         [&](bool badAlloc) {
             return onThisThread(badAlloc, [&] {
                 return IcmpSendEcho(h, loopback, payload.data(), 32, nullptr, buf, sizeof buf, 1000) == 0;
             });
         }},
        {"asynchronous echo",
         [&](bool badAlloc) {
             return onThisThread(
                 badAlloc, [&] { return IcmpSendEchoAsync(h, loopback, payload.data(), 32, nullptr, 1000) == 0; });
         }},
    };
    for (bool badAlloc : {true, false}) {
        const uint32_t want = badAlloc ? IP_NO_RESOURCES : IP_GENERAL_FAILURE;
        for (const Call &c : calls) {
            const int fdsBefore = OpenFds();
            Outcome o = c.run(badAlloc);
            EXPECT_TRUE(o.failed) << c.name;
            EXPECT_EQ(o.error, want) << c.name;
            EXPECT_EQ(OpenFds(), fdsBefore) << c.name << ": nothing may stay open";
            // The handle is as good as before: no echo is left marked in flight.
            EXPECT_EQ(IcmpSendEcho(h, loopback, payload.data(), 32, nullptr, buf, sizeof buf, 2000), 1u) << c.name;
        }
    }
    IcmpCloseHandle(h);
}

} // namespace
