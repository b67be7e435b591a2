// The client library against a real corvagentd.
#include "AgentTestUtil.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <ctime>

using namespace agenttest;
using testsupport::Corvagentd;

namespace {

constexpr smiUINT32 kMaxBytesForTest = 61440; // the longest octet string a value may hold

// Starts one agent for the whole suite, and each test opens its own connections to it. Rows and
// values live in that shared agent, so the tests use row numbers of their own (120, 3001 to 3003,
// 77, 556, 640) and filter listings for them. A new test should do the same.
class ClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        agent_ = new Corvagentd;
        ASSERT_TRUE(agent_->start()) << agent_->log();
    }
    static void TearDownTestSuite() {
        delete agent_;
        agent_ = nullptr;
    }
    static Corvagentd *agent_;
};
Corvagentd *ClientTest::agent_ = nullptr;

TEST(ClientLibrary, VersionInfoNeedsNoAgent) {
    CvaVersionInfo info;
    memset(&info, 0, sizeof info);
    // The caller states the size of its record before the call. The library compares it with the
    // size it knows, as the call with 100 below shows.
    info.size = sizeof info;
    ASSERT_EQ(CvaGetVersionInfo(&info), 1u);
    EXPECT_GE(info.major, 1);
    EXPECT_GE(info.build, 1);
    EXPECT_STREQ(info.vendorName, "KESTRIX");
    EXPECT_EQ(info.ianaNumber, 64999);
    EXPECT_STREQ(info.vendorOid, "1.3.6.1.4.1.64999");
    EXPECT_NE(std::string(info.vendorWeb).find(".example"), std::string::npos);
    EXPECT_NE(std::string(info.vendorMail).find("@"), std::string::npos);
    EXPECT_GT(strlen(info.frameworkText), 0u);

    info.size = 100; // a record of another size is not written
    // Success is exactly 1 here. Failure is checked as "not 1", so this test does not promise that
    // it is 0.
    EXPECT_NE(CvaGetVersionInfo(&info), 1u);
    EXPECT_NE(CvaGetVersionInfo(nullptr), 1u);
}

TEST(ClientLibrary, ConnectFailuresExplainThemselves) {
    // Another test in this process may have left the library initialized, so it is shut down
    // first. The result does not matter.
    CvaCleanup();
    EXPECT_EQ(CvaConnect("x", 0, 0, 0), 0u);
    EXPECT_EQ(CvaGetLastError(), CVA_ERR_NOT_INITIALIZED);

    testsupport::TempDir dir;
    std::string path = dir.file("nobody.sock");
    // The environment variable names the agent's socket. It has to be in place before the library
    // is initialized and connects, and nothing listens at this path.
    setenv(CORVAGENT_SOCKET_ENV, path.c_str(), 1);
    ASSERT_NE(CvaInitialize(), 0u);
    EXPECT_EQ(CvaConnect("x", 0, 0, 0), 0u);
    EXPECT_EQ(CvaGetLastError(), CVA_ERR_NO_AGENT);
    EXPECT_EQ(LastErrorText(), "No agent is running at " + path);
    // A later success does not wipe out the last failure.
    CvaVersionInfo info{};
    info.size = sizeof info;
    ASSERT_EQ(CvaGetVersionInfo(&info), 1u);
    EXPECT_EQ(CvaGetLastError(), CVA_ERR_NO_AGENT);
    // A small buffer gets a cut, terminated text.
    char small[8];
    // Eight bytes hold seven characters and the terminator.
    EXPECT_STREQ(CvaGetErrorText(CvaGetLastError(), small, sizeof small), "No agen");
    EXPECT_EQ(CvaConnect(nullptr, 0, 0, 0), 0u);
    EXPECT_EQ(CvaGetLastError(), CVA_ERR_BAD_ARGUMENT);
    EXPECT_EQ(CvaDisconnect(12345), 0u);
    EXPECT_EQ(CvaGetLastError(), CVA_ERR_BAD_HANDLE);
    // One CvaInitialize succeeded above, so one CvaCleanup succeeds and the next has nothing left
    // to close.
    EXPECT_NE(CvaCleanup(), 0u);
    EXPECT_EQ(CvaCleanup(), 0u);
}

TEST(ClientLibrary, EveryErrorCodeHasEnglishText) {
    // The loop relies on the codes having no gaps between CVA_OK and CVA_ERR_INTERNAL. A code
    // added in between without a text fails here, since unknown codes read "Unknown error N". A
    // code added after CVA_ERR_INTERNAL would not be covered.
    for (int code = CVA_OK; code <= CVA_ERR_INTERNAL; ++code) {
        char buf[512];
        std::string text = CvaGetErrorText(code, buf, sizeof buf);
        EXPECT_FALSE(text.empty()) << code;
        EXPECT_EQ(text.find("Unknown"), std::string::npos) << code;
    }
    char buf[512];
    EXPECT_STREQ(CvaGetErrorText(CVA_ERR_NO_SUCH_TABLE_ENTRY, buf, sizeof buf), "No such table entry");
    EXPECT_STREQ(CvaGetErrorText(CVA_ERR_INSTANCE_EXISTS, buf, sizeof buf), "Instance already exists");
    EXPECT_STREQ(CvaGetErrorText(999, buf, sizeof buf), "Unknown error 999");
}

TEST(ClientLibrary, ValuesOverTheLimitsSaySo) {
    // Both arrays are one element longer than the limit, so the lengths in the table describe
    // memory that exists and the limit alone is what the calls break.
    static smiBYTE bytes[kMaxBytesForTest + 1];
    static smiUINT32 subs[129];
    struct Case {
        smiUINT32 syntax, len;
        void *ptr;
        const char *text;
    } cases[] = {
        {SNMP_SYNTAX_OCTETS, kMaxBytesForTest + 1, bytes, "Octet string value too long: 61441 bytes, at most 61440"},
        {SNMP_SYNTAX_OCTETS, 5, nullptr, "Invalid octet string value: no bytes for its length 5"},
        {SNMP_SYNTAX_OID, 129, subs, "OBJECT IDENTIFIER value too long: 129 sub-identifiers, at most 128"},
        {SNMP_SYNTAX_OID, 3, nullptr, "Invalid OBJECT IDENTIFIER value: no sub-identifiers for its length 3"},
    };
    for (const auto &tc : cases) {
        smiVALUE v{};
        v.syntax = tc.syntax;
        // The syntax decides which member of the value is read, so the descriptor has to go into
        // the matching one.
        if (tc.syntax == SNMP_SYNTAX_OID)
            v.value.oid = {tc.len, static_cast<smiUINT32 *>(tc.ptr)};
        else
            v.value.string = {tc.len, static_cast<smiBYTE *>(tc.ptr)};
        // This test opened neither the connection nor the data handle 1. The expected error is
        // about the value, so the library must examine the value before it looks at the handles.
        EXPECT_EQ(CvaSetData(1, 0, 1, &v), 0u);
        EXPECT_EQ(CvaGetLastError(), CVA_ERR_BAD_ARGUMENT);
        EXPECT_EQ(LastErrorText(), tc.text);
    }
}

TEST_F(ClientTest, ClientRecordsDescribeRealProcesses) {
    Client a(*agent_, "QuorraUtility"), b(*agent_, "SecondClient");
    ASSERT_NE(a.agent, 0u) << LastErrorText();
    ASSERT_NE(b.agent, 0u);
    char self[PATH_MAX] = {};
    // readlink writes no terminator. The zeroed buffer and the size less one guarantee that one is
    // there.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);

    CvaClientInfo info;
    memset(&info, 0, sizeof info);
    info.size = sizeof info;
    EXPECT_NE(CvaEnumClients(a.agent, 0, &info), 0u);
    int mine = 0;
    uint32_t now = uint32_t(time(nullptr));
    // Records count from 1, and the first index past the end returns 0, which ends the loop.
    for (uint32_t i = 1; CvaEnumClients(a.agent, i, &info); ++i) {
        // The agent may list clients of other processes too. The two opened above share this
        // process, so both must be found under its id.
        if (info.processId != uint32_t(getpid())) continue;
        ++mine;
        EXPECT_STREQ(info.fileName, self);
        EXPECT_TRUE(std::string(info.name) == "QuorraUtility" || std::string(info.name) == "SecondClient");
        EXPECT_NE(info.handle, 0u);
        // Compared as doubles because the registration may lie a second before now, and an
        // unsigned difference would wrap round to about four billion.
        EXPECT_NEAR(double(info.registrationTime), double(now), 60.0);
        EXPECT_EQ(info.threadId, uint32_t(gettid()));
    }
    EXPECT_EQ(mine, 2);

    // A record size the library does not know is refused, even though the index 1 is valid.
    info.size = 10;
    EXPECT_EQ(CvaEnumClients(a.agent, 1, &info), 0u);
    EXPECT_EQ(CvaGetLastError(), CVA_ERR_BAD_ARGUMENT);
}

TEST_F(ClientTest, ModulesAreListedFromIndexOne) {
    Client c(*agent_);
    char name[127];
    smiINT32 handle = 0;
    ASSERT_NE(CvaEnumModules(c.agent, 0, name, sizeof name, &handle), 0u);
    // The agent was started with one module, so index 1 is that module and index 2 is past the
    // end.
    ASSERT_NE(CvaEnumModules(c.agent, 1, name, sizeof name, &handle), 0u);
    EXPECT_STREQ(name, "KESTRIX-KXBEEP-MIB");
    EXPECT_NE(handle, 0);
    EXPECT_EQ(CvaEnumModules(c.agent, 2, name, sizeof name, &handle), 0u);
    char tiny[4];
    // A name that does not fit is an error here, unlike the error texts, which are cut to the
    // buffer.
    EXPECT_EQ(CvaEnumModules(c.agent, 1, tiny, sizeof tiny, &handle), 0u);
    EXPECT_EQ(CvaGetLastError(), CVA_ERR_BUFFER_TOO_SMALL);
}

TEST_F(ClientTest, InstanceLifecycle) {
    Client c(*agent_);
    ASSERT_NE(c.agent, 0u);
    OidArg entry(kFreqEntry), group(kSpeaker), idx({120}), missing({121}), twoPart({1, 2});

    // The group above the table is not a table entry.
    EXPECT_EQ(CvaFindTableEntry(c.agent, &group), 0u);
    EXPECT_EQ(CvaGetLastError(), CVA_ERR_NO_SUCH_TABLE_ENTRY);
    EXPECT_EQ(LastErrorText(), "No such table entry: 1.3.6.1.4.1.64999.99.1");
    CVA_HANDLE table = CvaFindTableEntry(c.agent, &entry);
    ASSERT_NE(table, 0u);

    CVA_HANDLE inst = 0;
    // The call returns the handle of the table and hands the new instance back through the last
    // argument, so both have to be checked.
    EXPECT_EQ(CvaAddEntryInstance(c.agent, 0, 0, &entry, &idx, &inst), table);
    ASSERT_NE(inst, 0u);
    CVA_HANDLE again = 0;
    EXPECT_EQ(CvaAddEntryInstance(c.agent, 0, 0, &entry, &idx, &again), 0u);
    EXPECT_EQ(CvaGetLastError(), CVA_ERR_INSTANCE_EXISTS);
    EXPECT_EQ(LastErrorText().rfind("Instance already exists", 0), 0u);
    EXPECT_EQ(CvaAddEntryInstance(c.agent, 0, 0, &group, &idx, &again), 0u);
    EXPECT_EQ(CvaGetLastError(), CVA_ERR_NO_SUCH_TABLE_ENTRY);
    EXPECT_EQ(CvaAddEntryInstance(c.agent, 0, 0, &entry, &twoPart, &again), 0u); // index is one integer
    EXPECT_EQ(CvaGetLastError(), CVA_ERR_BAD_ARGUMENT);

    EXPECT_EQ(CvaFindEntryInstance(c.agent, table, &idx), inst);
    EXPECT_EQ(CvaFindEntryInstance(c.agent, table, &missing), 0u);
    EXPECT_EQ(CvaGetLastError(), CVA_ERR_NO_SUCH_INSTANCE);
    // A bad table handle is told apart from a missing row: the index 120 does exist, but the
    // handle does not.
    EXPECT_EQ(CvaFindEntryInstance(c.agent, table + 100, &idx), 0u);
    EXPECT_EQ(CvaGetLastError(), CVA_ERR_BAD_HANDLE);

    EXPECT_NE(CvaSetEntryInstanceState(c.agent, 0, table, inst, CVA_INSTANCE_ENABLED), 0u);
    EXPECT_EQ(CvaSetEntryInstanceState(c.agent, 0, table, inst + 1000, CVA_INSTANCE_ENABLED), 0u);

    CvaEntryInstanceInfo info;
    memset(&info, 0, sizeof info);
    info.size = sizeof info;
    // Index 0 starts the listing that the loop then walks from 1.
    CvaEnumEntryInstances(c.agent, 0, table, &info);
    bool seen = false;
    for (uint32_t i = 1; CvaEnumEntryInstances(c.agent, i, table, &info); ++i) {
        if (info.instanceHandle != inst) continue;
        seen = true;
        // The OIDs come as arrays with separate lengths, so they are cut to length before
        // comparing. Whatever follows in the array is not part of them.
        EXPECT_EQ(Sub(info.entryOid, info.entryOid + info.entryOidLen), kFreqEntry);
        EXPECT_EQ(Sub(info.indexOid, info.indexOid + info.indexOidLen), Sub{120});
        // The four columns of the entry, 1 to 4, of which the index is the first.
        EXPECT_EQ(info.leafCount, 4u);
        EXPECT_EQ(info.state, CVA_INSTANCE_ENABLED);
        EXPECT_NE(info.clientHandle, 0u);
        EXPECT_NEAR(double(info.creationTime), double(time(nullptr)), 60.0);
    }
    EXPECT_TRUE(seen);

    EXPECT_NE(CvaRemoveEntryInstance(c.agent, 0, table, inst), 0u);
    // The handle was valid a moment ago, so a second removal reports a missing instance and not a
    // bad handle.
    EXPECT_EQ(CvaRemoveEntryInstance(c.agent, 0, table, inst), 0u);
    EXPECT_EQ(CvaGetLastError(), CVA_ERR_NO_SUCH_INSTANCE);
    EXPECT_EQ(CvaFindEntryInstance(c.agent, table, &idx), 0u);
}

TEST_F(ClientTest, EnumerationIsAStableListFromIndexOne) {
    Client c(*agent_);
    CVA_HANDLE table = c.table();
    ASSERT_NE(table, 0u);
    for (uint32_t i : {3001u, 3002u, 3003u}) ASSERT_NE(c.addRow(i), 0u) << LastErrorText();
    CvaEntryInstanceInfo info;
    memset(&info, 0, sizeof info);
    info.size = sizeof info;
    // Index 0 fixes the list for the calls that follow, so it has to come before the removal.
    // Taken after it, the first listing would lack 3002.
    ASSERT_NE(CvaEnumEntryInstances(c.agent, 0, table, &info), 0u);
    // A row removed during the listing does not shift it.
    OidArg gone({3002});
    ASSERT_NE(CvaRemoveEntryInstance(c.agent, 0, table, CvaFindEntryInstance(c.agent, table, &gone)), 0u);
    std::vector<uint32_t> listed;
    // The removed row 3002 still appears, because the agent answers from the list fixed above. A
    // caller can therefore get a record whose instance no longer exists.
    for (uint32_t i = 1; CvaEnumEntryInstances(c.agent, i, table, &info); ++i)
        if (info.indexOid[0] >= 3001 && info.indexOid[0] <= 3003) listed.push_back(info.indexOid[0]);
    EXPECT_EQ(listed, (std::vector<uint32_t>{3001, 3002, 3003}));
    // The next listing starts afresh.
    listed.clear();
    // Asking for index 0 again takes a new list, and 3002 is gone from it.
    CvaEnumEntryInstances(c.agent, 0, table, &info);
    for (uint32_t i = 1; CvaEnumEntryInstances(c.agent, i, table, &info); ++i)
        if (info.indexOid[0] >= 3001 && info.indexOid[0] <= 3003) listed.push_back(info.indexOid[0]);
    EXPECT_EQ(listed, (std::vector<uint32_t>{3001, 3003}));
}

struct SyntaxCase {
    uint32_t leaf;
    smiVALUE value;
};

// Stores 32-bit numbers of any syntax through the unsigned member. A negative INTEGER keeps its
// bit pattern: -7 becomes 0xfffffff9, and the comparison after reading back is on the same bits.
smiVALUE Num(uint32_t syntax, uint32_t v) {
    smiVALUE x{};
    x.syntax = syntax;
    x.value.uNumber = v;
    return x;
}

TEST_F(ClientTest, ScalarsRoundTripEverySyntax) {
    Client c(*agent_);
    static smiBYTE text[] = "the speaker";
    static smiBYTE addr[] = {10, 0, 0, 1};
    static smiUINT32 dev[] = {1, 3, 6, 1, 4, 1, 64999, 7};
    smiVALUE octets{}, ip{}, oid{}, c64{};
    octets.syntax = SNMP_SYNTAX_OCTETS;
    // The value points at the array and does not own it. The length 11 leaves out the literal's
    // terminator, which is no part of the octet string.
    octets.value.string = {11, text};
    ip.syntax = SNMP_SYNTAX_IPADDR;
    ip.value.string = {4, addr};
    oid.syntax = SNMP_SYNTAX_OID;
    oid.value.oid = {8, dev};
    c64.syntax = SNMP_SYNTAX_CNTR64;
    // The high and low halves differ, so exchanging them on the way to the agent and back would
    // show.
    c64.value.hNumber = {0x12345678u, 0x9abcdef0u};
    const SyntaxCase cases[] = {
        {1, octets},
        {2, Num(SNMP_SYNTAX_CNTR32, 4000000000u)},
        {3, Num(SNMP_SYNTAX_GAUGE32, 42)},
        {4, Num(SNMP_SYNTAX_INT, uint32_t(-7))},
        {5, Num(SNMP_SYNTAX_TIMETICKS, 360000)},
        {6, ip},
        {7, oid},
        {8, c64},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.leaf);
        Sub object = Cat(kSpeaker, {tc.leaf});
        CVA_HANDLE d = c.data(object); // without .0, as the utility writes it
        ASSERT_NE(d, 0u) << LastErrorText();
        // The object and its instance .0 are the same thing to the agent, so both spellings must
        // give one handle.
        EXPECT_EQ(c.data(Cat(object, {0})), d);
        ASSERT_NE(CvaSetData(c.agent, 0, d, &tc.value), 0u) << LastErrorText();
        smiOID got{};
        smiVALUE v{};
        ASSERT_NE(CvaGetData(c.agent, d, &got, &v), 0u) << LastErrorText();
        // The name comes back as the full instance with .0, although the handle was opened without
        // it.
        EXPECT_EQ(Sub(got.ptr, got.ptr + got.len), Cat(object, {0}));
        EXPECT_EQ(v.syntax, tc.value.syntax);
        // The syntax was compared just above, but that check does not stop the test. The branch
        // follows the syntax that came back, since that is what says which member is filled.
        switch (v.syntax) {
        case SNMP_SYNTAX_OCTETS:
        case SNMP_SYNTAX_IPADDR:
            ASSERT_EQ(v.value.string.len, tc.value.value.string.len);
            EXPECT_EQ(memcmp(v.value.string.ptr, tc.value.value.string.ptr, v.value.string.len), 0);
            break;
        case SNMP_SYNTAX_OID:
            EXPECT_EQ(Sub(v.value.oid.ptr, v.value.oid.ptr + v.value.oid.len), Sub(dev, dev + 8));
            break;
        case SNMP_SYNTAX_CNTR64:
            EXPECT_EQ(v.value.hNumber.hipart, tc.value.value.hNumber.hipart);
            EXPECT_EQ(v.value.hNumber.lopart, tc.value.value.hNumber.lopart);
            break;
        default: EXPECT_EQ(v.value.uNumber, tc.value.value.uNumber);
        }
        // CvaGetData hands out a name and a value that the caller gives back. The call is made for
        // plain numbers as well and must succeed there, so callers need no case of their own for
        // them.
        EXPECT_NE(CvaFreeDescriptor(v.syntax, &v.value), 0u);
        EXPECT_NE(CvaFreeDescriptor(SNMP_SYNTAX_OID, &got), 0u);
        // The pointer is cleared on release, which keeps a stale name from being read later.
        EXPECT_EQ(got.ptr, nullptr);
    }
}

TEST_F(ClientTest, RefusedSetsLeaveTheValue) {
    Client c(*agent_);
    Sub descr = Cat(kSpeaker, {1, 0});
    // A known text goes in first, so that the check after the refused sets can tell whether one of
    // them got through.
    ASSERT_TRUE(c.setText(descr, "kept"));
    CVA_HANDLE d = c.data(descr);

    smiVALUE wrong = Num(SNMP_SYNTAX_INT, 5);
    EXPECT_EQ(CvaSetData(c.agent, 0, d, &wrong), 0u);
    EXPECT_EQ(CvaGetLastError(), CVA_ERR_WRONG_TYPE);
    EXPECT_EQ(LastErrorText(), "Wrong value type for 1.3.6.1.4.1.64999.99.1.1.0: expected OCTET STRING, got INTEGER");

    static smiBYTE three[] = {1, 2, 3};
    smiVALUE shortIp{};
    shortIp.syntax = SNMP_SYNTAX_IPADDR;
    shortIp.value.string = {3, three};
    // The type is right for this object but an address needs four bytes, so the fault lies in the
    // argument and not in the type.
    EXPECT_EQ(CvaSetData(c.agent, 0, c.data(Cat(kSpeaker, {6})), &shortIp), 0u);
    EXPECT_EQ(CvaGetLastError(), CVA_ERR_BAD_ARGUMENT);

    // A syntax that names no known type counts as a wrong type, not as a bad argument.
    smiVALUE bogus = Num(0x99, 1);
    EXPECT_EQ(CvaSetData(c.agent, 0, d, &bogus), 0u);
    EXPECT_EQ(CvaGetLastError(), CVA_ERR_WRONG_TYPE);
    EXPECT_EQ(c.getText(descr), "kept");

    // The agent's own system values and row indexes are not the clients'.
    smiVALUE text{};
    // Length 0 and no pointer make a valid empty string, so the refusal below can only come from
    // the object not being writable.
    text.syntax = SNMP_SYNTAX_OCTETS;
    EXPECT_EQ(CvaSetData(c.agent, 0, c.data({1, 3, 6, 1, 2, 1, 1, 1, 0}), &text), 0u);
    EXPECT_EQ(CvaGetLastError(), CVA_ERR_NOT_WRITABLE);
    ASSERT_NE(c.addRow(77), 0u);
    smiVALUE idx = Num(SNMP_SYNTAX_INT, 78);
    // Column 1 holds the row's index. Changing it to 78 would leave the row's name and its index
    // value in disagreement.
    EXPECT_EQ(CvaSetData(c.agent, 0, c.data(Cat(kFreqEntry, {1, 77})), &idx), 0u);
    EXPECT_EQ(CvaGetLastError(), CVA_ERR_NOT_WRITABLE);
    EXPECT_EQ(c.getNumber(Cat(kFreqEntry, {1, 77})), 77); // the index column shows the index

    EXPECT_EQ(CvaSetData(c.agent, 0, 999999, &text), 0u);
    EXPECT_EQ(CvaGetLastError(), CVA_ERR_BAD_HANDLE);
}

TEST_F(ClientTest, DataHandlesOfMissingThings) {
    Client c(*agent_);
    // No object has this number, which is another error than a column that exists but lacks the
    // row, as with row 555 below.
    EXPECT_EQ(c.data(Cat(kSpeaker, {99})), 0u);
    EXPECT_EQ(CvaGetLastError(), CVA_ERR_NO_SUCH_OBJECT);
    EXPECT_EQ(c.data(Cat(kSpeaker, {4, 1})), 0u); // a scalar has only instance .0
    EXPECT_EQ(c.data(Cat(kFreqEntry, {2, 555})), 0u);
    EXPECT_EQ(CvaGetLastError(), CVA_ERR_NO_SUCH_INSTANCE);

    // A handle whose row went away fails cleanly.
    CVA_HANDLE inst = c.addRow(556);
    ASSERT_NE(inst, 0u);
    // Opened while the row exists. The handle outlives the row, so the agent has to look for the
    // instance again when the handle is used.
    CVA_HANDLE d = c.data(Cat(kFreqEntry, {2, 556}));
    ASSERT_NE(d, 0u);
    ASSERT_NE(CvaRemoveEntryInstance(c.agent, 0, c.table(), inst), 0u);
    // Zeroed beforehand, so the check for a null pointer after the failed call has a defined value
    // to look at.
    smiOID o{};
    smiVALUE v{};
    EXPECT_EQ(CvaGetData(c.agent, d, &o, &v), 0u);
    EXPECT_EQ(CvaGetLastError(), CVA_ERR_NO_SUCH_INSTANCE);
    EXPECT_EQ(o.ptr, nullptr);
}

TEST_F(ClientTest, LeafJOfAnInstanceIsEntryJIndex) {
    Client c(*agent_);
    ASSERT_NE(c.addRow(640), 0u);
    // Column first, then row index: entry.2.640 is leaf 2 of the row whose index is 640.
    ASSERT_TRUE(c.setText(Cat(kFreqEntry, {2, 640}), "A"));
    ASSERT_TRUE(c.setInt(Cat(kFreqEntry, {3, 640}), 440));
    EXPECT_EQ(c.getNumber(Cat(kFreqEntry, {1, 640})), 640);
    EXPECT_EQ(c.getText(Cat(kFreqEntry, {2, 640})), "A");
    EXPECT_EQ(c.getNumber(Cat(kFreqEntry, {3, 640})), 440);
    EXPECT_EQ(c.getNumber(Cat(kFreqEntry, {4, 640})), 0); // neutral start value
}

} // namespace
