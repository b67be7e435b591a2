// libcorvagent when memory runs out: a replacement operator new in this test
// program fails on demand, and no exception may leave the library.
#include "AgentTestUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

namespace {

// Allocations on this thread until one fails; negative: none fails.
thread_local long t_failIn = -1;

void FailAfter(long allocations) { t_failIn = allocations; }
void Disarm() { t_failIn = -1; }

} // namespace

void *operator new(std::size_t n) {
    if (t_failIn >= 0 && t_failIn-- == 0) throw std::bad_alloc();
    if (void *p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }

using namespace agenttest;

namespace {

constexpr long kTries = 2000;

// Runs call with the n-th allocation failing, for n = 0, 1, ... until it
// succeeds. Every failure must be CVA_ERR_OUT_OF_MEMORY, and after each one
// check() must find the connection either in step or reported lost.
template <class Call, class Check>
long FailEachAllocation(Call &&call, Check &&check) {
    for (long n = 0; n < kTries; ++n) {
        FailAfter(n);
        bool ok = call();
        int error = CvaGetLastError();
        Disarm();
        if (ok) return n;
        EXPECT_EQ(error, CVA_ERR_OUT_OF_MEMORY) << "allocation " << n;
        check();
    }
    ADD_FAILURE() << "still failing after " << kTries << " allocations";
    return kTries;
}

TEST(ClientOutOfMemory, EveryFailedAllocationIsReportedAndTheConnectionStaysInStep) {
    testsupport::Corvagentd agent;
    ASSERT_TRUE(agent.start()) << agent.log();
    agent.useInThisProcess();
    ASSERT_NE(CvaInitialize(), 0u);

    CVA_HANDLE conn = 0;
    long failures = FailEachAllocation([&] { return (conn = CvaConnect("alloc", 0, 0, 0)) != 0; }, [] {});
    EXPECT_GT(failures, 0) << "no allocation was made to fail";
    ASSERT_NE(conn, 0u) << LastErrorText();

    OidArg entry(kFreqEntry);
    const CVA_HANDLE table = CvaFindTableEntry(conn, &entry);
    ASSERT_NE(table, 0u) << LastErrorText();
    // A reply left unread by a failed call would answer this one: another
    // operation, so it would show as a wrong reply rather than pass.
    auto inStepOrLost = [&] {
        char name[128];
        if (CvaEnumModules(conn, 1, name, sizeof name, nullptr)) {
            EXPECT_STREQ(name, "KESTRIX-KXBEEP-MIB");
            return;
        }
        ASSERT_EQ(CvaGetLastError(), CVA_ERR_CONNECTION_LOST) << LastErrorText();
        CvaDisconnect(conn);
        conn = CvaConnect("alloc", 0, 0, 0);
        ASSERT_NE(conn, 0u) << LastErrorText();
    };
    CVA_HANDLE found = 0;
    failures = FailEachAllocation([&] { return (found = CvaFindTableEntry(conn, &entry)) != 0; }, inStepOrLost);
    EXPECT_GT(failures, 0);
    EXPECT_EQ(found, table);

    CvaClientInfo info{};
    info.size = sizeof info;
    failures = FailEachAllocation([&] { return CvaEnumClients(conn, 0, &info) != 0; }, inStepOrLost);
    EXPECT_GT(failures, 0);
    EXPECT_STREQ(info.name, "alloc");

    // The error texts need no memory when the caller gives a buffer; a
    // text that needs memory and has none is "Out of memory".
    EXPECT_EQ(CvaConnect(nullptr, 0, 0, 0), 0u);
    const std::string detail = LastErrorText();
    ASSERT_GT(detail.size(), 20u) << "a text longer than a string holds without allocating";
    char buf[512];
    FailAfter(0);
    const char *copied = CvaGetErrorText(CvaGetLastError(), buf, sizeof buf);
    const char *generic = CvaGetErrorText(CVA_ERR_NOT_INITIALIZED, nullptr, 0);
    const char *held = CvaGetErrorText(CvaGetLastError(), nullptr, 0);
    Disarm();
    EXPECT_EQ(copied, detail);
    EXPECT_STREQ(generic, "The agent framework is not initialized (CvaInitialize was not called)");
    EXPECT_STREQ(held, "Out of memory");
    CvaCleanup();
}

} // namespace
