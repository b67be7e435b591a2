// Reading the leafs of listed instances, as quorra -t does: the library
// fetches whole rows in one exchange and still hands out true values.
#include "AgentTestUtil.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <map>

using namespace agenttest;
using testsupport::Corvagentd;

// Every request of the library goes out in one send(): this count is the
// number of exchanges with the agent.
static std::atomic<long> g_sends{0};

extern "C" ssize_t send(int fd, const void *buf, size_t n, int flags) {
    using Send = ssize_t (*)(int, const void *, size_t, int);
    static Send real = reinterpret_cast<Send>(dlsym(RTLD_NEXT, "send"));
    ++g_sends;
    return real(fd, buf, n, flags);
}

namespace {

struct Leaf {
    Sub oid;
    smiUINT32 syntax = 0;
    int64_t number = -1;
    std::string text;
};

// One leaf through the framework's calls, as a client reads it.
Leaf ReadLeaf(CVA_HANDLE agent, const Sub &oid) {
    Leaf out;
    OidArg o(oid);
    CVA_HANDLE d = CvaGetDataHandle(agent, 0, &o);
    smiOID got{};
    smiVALUE v{};
    if (!d || !CvaGetData(agent, d, &got, &v)) return out;
    out.oid.assign(got.ptr, got.ptr + got.len);
    out.syntax = v.syntax;
    if (v.syntax == SNMP_SYNTAX_OCTETS)
        out.text.assign(reinterpret_cast<const char *>(v.value.string.ptr), v.value.string.len);
    else
        out.number = v.value.sNumber;
    CvaFreeDescriptor(v.syntax, &v.value);
    CvaFreeDescriptor(SNMP_SYNTAX_OID, &got);
    return out;
}

// Lists the table and reads every leaf of every instance, as quorra -t.
std::map<uint32_t, std::vector<Leaf>> ListWithLeafs(const Client &c) {
    std::map<uint32_t, std::vector<Leaf>> rows;
    CvaEntryInstanceInfo info{};
    info.size = sizeof info;
    for (smiUINT32 i = 1; CvaEnumEntryInstances(c.agent, i, c.table(), &info); ++i) {
        Sub entry(info.entryOid, info.entryOid + info.entryOidLen);
        Sub index(info.indexOid, info.indexOid + info.indexOidLen);
        for (uint32_t j = 1; j <= info.leafCount; ++j)
            rows[index.at(0)].push_back(ReadLeaf(c.agent, Cat(Cat(entry, {j}), index)));
    }
    return rows;
}

class RowsTest : public ::testing::Test {
protected:
    static constexpr uint32_t kRows = 60;
    void SetUp() override {
        ASSERT_TRUE(agent.start()) << agent.log();
        Client c(agent);
        for (uint32_t k = 1; k <= kRows; ++k) {
            ASSERT_NE(c.addRow(1000 + k), 0u) << LastErrorText();
            ASSERT_TRUE(c.setText(Cat(kFreqEntry, {2, 1000 + k}), "row " + std::to_string(k)));
            ASSERT_TRUE(c.setInt(Cat(kFreqEntry, {3, 1000 + k}), int32_t(100 + k)));
        }
    }
    Corvagentd agent;
};

TEST_F(RowsTest, ListedLeafsComeInOneExchangePerBatchOfRows) {
    Client c(agent);
    const CVA_HANDLE table = c.table(); // before counting: looked up once per listing
    ASSERT_NE(table, 0u);
    g_sends = 0;
    auto rows = ListWithLeafs(c);
    const long sends = g_sends;
    ASSERT_EQ(rows.size(), size_t(kRows));
    for (uint32_t k = 1; k <= kRows; ++k) {
        const auto &leafs = rows[1000 + k];
        ASSERT_GE(leafs.size(), 3u);
        EXPECT_EQ(leafs[0].oid, Cat(kFreqEntry, {1, 1000 + k}));
        EXPECT_EQ(leafs[0].number, int64_t(1000 + k));
        EXPECT_EQ(leafs[1].text, "row " + std::to_string(k));
        EXPECT_EQ(leafs[2].number, int64_t(100 + k));
    }
    // Per row: the listing's request; the leafs of all rows together: one
    // exchange (they were two per leaf). The table lookups count too.
    EXPECT_LE(sends, long(2 * kRows + 5)) << "exchanges for " << kRows << " rows";
}

TEST_F(RowsTest, ASnapshotNeverHidesAChange) {
    Client c(agent);
    CvaEntryInstanceInfo info{};
    info.size = sizeof info;
    ASSERT_NE(CvaEnumEntryInstances(c.agent, 1, c.table(), &info), 0u);
    const Sub hertz1 = Cat(kFreqEntry, {3, 1001}), hertz2 = Cat(kFreqEntry, {3, 1002});
    EXPECT_EQ(ReadLeaf(c.agent, hertz1).number, 101); // fetches the rows from 1001 on

    // Changed through SNMP after the snapshot: a leaf read a second time
    // comes from the agent.
    auto r = Snmp(agent, "snmpset", "v2c", "private", {Dotted(hertz1), "i", "555"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadLeaf(c.agent, hertz1).number, 555);

    // Changed through this library: no snapshot taken before stands.
    ASSERT_NE(CvaEnumEntryInstances(c.agent, 2, c.table(), &info), 0u);
    ASSERT_TRUE(c.setInt(hertz2, 777));
    EXPECT_EQ(ReadLeaf(c.agent, hertz2).number, 777);

    // A removed row's leaf fails as before.
    ASSERT_NE(CvaEnumEntryInstances(c.agent, 3, c.table(), &info), 0u);
    OidArg index({1003});
    CVA_HANDLE inst = CvaFindEntryInstance(c.agent, c.table(), &index);
    ASSERT_NE(inst, 0u);
    ASSERT_NE(CvaRemoveEntryInstance(c.agent, 0, c.table(), inst), 0u);
    EXPECT_EQ(ReadLeaf(c.agent, Cat(kFreqEntry, {3, 1003})).syntax, 0u);
    EXPECT_EQ(CvaGetLastError(), CVA_ERR_NO_SUCH_INSTANCE);
}

} // namespace
