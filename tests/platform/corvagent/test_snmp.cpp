// Real managers (net-snmp's tools) against rows and values that the client
// library made, and the other way round.
#include "AgentTestUtil.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace agenttest;
using testsupport::Corvagentd;

namespace {

// The bindings a tool printed, without its end-of-walk notes.
std::vector<std::string> Lines(const std::string &s) {
    // Keeps the order of the tool's output, since the walks are compared with lists in which the
    // order matters. The notes are dropped because SNMPv1 and SNMPv2c end a walk with different
    // ones.
    std::vector<std::string> out;
    std::istringstream in(s);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line != "End of MIB" && line.find("No more variables left") == std::string::npos)
            out.push_back(line);
    return out;
}

// Each test gets a new agent process and one library client connected to it, so values can be set
// on one side and read on the other. No rows or values are carried from test to test.
class SnmpTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT in SetUp keeps the test body from running, so the tests can use client
        // without checking it again.
        ASSERT_TRUE(agent.start()) << agent.log();
        client = std::make_unique<Client>(agent);
        ASSERT_NE(client->agent, 0u);
    }
    // The client is let go while the agent still runs; the agent itself ends later, with the
    // fixture's members.
    void TearDown() override { client.reset(); }
    Corvagentd agent;
    std::unique_ptr<Client> client;
    // Dotted OID of the row entry without a leading dot. The tools print one under -On, which is
    // why expected texts put "." in front.
    const std::string table = kFreqEntryText;
};

// Follows rows from the library to the managers through Get, GetNext and GetBulk, then removes one
// and looks again.
TEST_F(SnmpTest, ManagersSeeTheRowsTheLibraryMade) {
    ASSERT_NE(client->addRow(5), 0u);
    ASSERT_NE(client->addRow(10), 0u);
    ASSERT_NE(client->addRow(20, /*enable=*/false), 0u); // not enabled: not served
    ASSERT_TRUE(client->setText(Cat(kFreqEntry, {2, 5}), "low"));
    ASSERT_TRUE(client->setInt(Cat(kFreqEntry, {3, 10}), 880));

    auto get = Snmp(agent, "snmpget", "v2c", "public", {table + ".2.5", table + ".3.10"});
    ASSERT_EQ(get.exitCode, 0) << get.err;
    EXPECT_EQ(get.out, "." + table + ".2.5 = STRING: \"low\"\n." + table + ".3.10 = INTEGER: 880\n");

    // Order of a table on the wire: column first, then row index as a number, so 2.10 comes before
    // 3.5 and row 5 before row 10. Two enabled rows times three readable columns make six lines.
    // An empty string is printed as "" without its type.
    const std::vector<std::string> expected = {
        "." + table + ".2.5 = STRING: \"low\"", "." + table + ".2.10 = \"\"",      "." + table + ".3.5 = INTEGER: 0",
        "." + table + ".3.10 = INTEGER: 880",   "." + table + ".4.5 = INTEGER: 0", "." + table + ".4.10 = INTEGER: 0",
    };
    auto walk = Snmp(agent, "snmpwalk", "v1", "public", {"1.3.6.1.4.1.64999.99.1.9"});
    ASSERT_EQ(walk.exitCode, 0) << walk.err;
    EXPECT_EQ(Lines(walk.out), expected);
    // Three repetitions do not hold the six values, so the walk has to carry on from the last OID
    // of an answer, here from the end of one column into the next.
    auto bulk = Snmp(agent, "snmpbulkwalk", "v2c", "public", {"-Cr3", "1.3.6.1.4.1.64999.99.1.9"});
    ASSERT_EQ(bulk.exitCode, 0) << bulk.err;
    EXPECT_EQ(Lines(bulk.out), expected);

    // A removed row is gone for the managers too.
    OidArg five({5});
    // The removal takes the handle that the lookup by index returns, and both calls use 0 for
    // failure. A lookup that found nothing would hand a 0 to the removal.
    ASSERT_NE(CvaRemoveEntryInstance(client->agent, 0, client->table(),
                                     CvaFindEntryInstance(client->agent, client->table(), &five)),
              0u);
    auto after = Snmp(agent, "snmpget", "v2c", "public", {table + ".2.5"});
    // The column is still known from the module and just the row is missing, hence noSuchInstance
    // and not noSuchObject.
    EXPECT_EQ(after.out, "." + table + ".2.5 = No Such Instance currently exists at this OID\n");
}

// Counts what the agent serves as a whole. An object added to the agent or to the module changes
// the sum below, and its part of the sum must be changed with it.
TEST_F(SnmpTest, WholeAgentWalksInOrderWithBothVersions) {
    ASSERT_NE(client->addRow(1), 0u);
    auto v1 = Snmp(agent, "snmpwalk", "v1", "public", {"1.3"});
    auto v2 = Snmp(agent, "snmpbulkwalk", "v2c", "public", {"1.3"});
    ASSERT_EQ(v1.exitCode, 0);
    ASSERT_EQ(v2.exitCode, 0);
    auto l1 = Lines(v1.out), l2 = Lines(v2.out);
    // System group (7), sysORLastChange and sysORTable (three columns, a row for
    // SNMPv2-MIB and one for the module), the snmp group (8), snmpSetSerialNo,
    // eight speaker scalars, three readable columns of one row; SNMPv1 cannot
    // carry the Counter64 scalar.
    EXPECT_EQ(l2.size(), 7u + 1u + 6u + 8u + 1u + 8u + 3u) << v2.out;
    // The sum is 34 for SNMPv2c and 33 for SNMPv1. The one difference is the Counter64, which the
    // next two checks confirm by name.
    EXPECT_EQ(l1.size(), l2.size() - 1) << v1.out;
    EXPECT_EQ(v2.out.find("Counter64") != std::string::npos, true);
    EXPECT_EQ(v1.out.find("Counter64"), std::string::npos);
    EXPECT_EQ(l2.front().rfind(".1.3.6.1.2.1.1.1.0 = STRING: \"Corvane SNMP Agent", 0), 0u);
}

TEST_F(SnmpTest, SnmpSetChangesWhatTheLibraryReads) {
    ASSERT_NE(client->addRow(7), 0u);
    auto set = Snmp(agent, "snmpset", "v2c", "private",
                    {table + ".3.7", "i", "440", "1.3.6.1.4.1.64999.99.1.4.0", "i", "3", "1.3.6.1.4.1.64999.99.1.6.0",
                     "a", "192.0.2.9"});
    ASSERT_EQ(set.exitCode, 0) << set.err;
    EXPECT_EQ(client->getNumber(Cat(kFreqEntry, {3, 7})), 440);
    EXPECT_EQ(client->getNumber(Cat(kSpeaker, {4})), 3);
    auto v1 = Snmp(agent, "snmpset", "v1", "private", {"1.3.6.1.2.1.1.6.0", "s", "Lab 2"});
    ASSERT_EQ(v1.exitCode, 0) << v1.err;
    // sysLocation belongs to the system group and not to the loaded module, yet the library must
    // see the new text as well.
    EXPECT_EQ(client->getText({1, 3, 6, 1, 2, 1, 1, 6}), "Lab 2");
    auto get = Snmp(agent, "snmpget", "v2c", "public", {"1.3.6.1.4.1.64999.99.1.6.0"});
    EXPECT_EQ(get.out, ".1.3.6.1.4.1.64999.99.1.6.0 = IpAddress: 192.0.2.9\n");
}

// One set that must fail. The reason is looked for as a part of the tool's error output, not
// compared whole.
struct RefusedSet {
    const char *name;
    std::string version, community, oid, type, value, reason;
};

// A set is taken as a whole or not at all, whatever the reason and version of the refusal.
TEST_F(SnmpTest, RefusedSetsKeepTheStoredValue) {
    ASSERT_NE(client->addRow(3), 0u);
    ASSERT_TRUE(client->setInt(Cat(kSpeaker, {4}), 2));
    const std::string control = "1.3.6.1.4.1.64999.99.1.4.0";
    // The same refusal has different names by version: noAccess becomes noSuchName in SNMPv1 and
    // wrongType becomes badValue. Row 99 gives noCreation because its column could be written but
    // the row does not exist, while an unknown object and the table's index give notWritable.
    const RefusedSet cases[] = {
        {"read community, v2c", "v2c", "public", control, "i", "1", "noAccess"},
        {"read community, v1", "v1", "public", control, "i", "1", "noSuchName"},
        {"wrong type, v2c", "v2c", "private", control, "s", "x", "wrongType"},
        {"wrong type, v1", "v1", "private", control, "s", "x", "(badValue)"},
        {"read-only object", "v2c", "private", "1.3.6.1.4.1.64999.99.1.2.0", "u", "9", "notWritable"},
        {"agent's own value", "v2c", "private", "1.3.6.1.2.1.1.1.0", "s", "x", "notWritable"},
        {"no such row", "v2c", "private", table + ".3.99", "i", "1", "noCreation"},
        {"no such object", "v2c", "private", "1.3.6.1.4.1.64999.99.1.77.0", "i", "1", "notWritable"},
        {"not-accessible index", "v2c", "private", table + ".1.3", "i", "4", "notWritable"},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        // The good binding first: a refused binding stops the whole request.
        auto r = Snmp(agent, "snmpset", tc.version, tc.community,
                      {table + ".2.3", "s", "changed", tc.oid, tc.type, tc.value});
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(r.err.find(tc.reason), std::string::npos) << r.err;
    }
    // Still the 2 set through the library before the loop, which none of the cases tried to write.
    EXPECT_EQ(client->getNumber(Cat(kSpeaker, {4})), 2);
    // The first binding of each request was valid, so "changed" here would mean that a refused
    // request had been stored in part.
    EXPECT_EQ(client->getText(Cat(kFreqEntry, {2, 3})), "");
}

TEST_F(SnmpTest, WrongCommunityGetsNoAnswerAndIsNotLogged) {
    // No retries and half a second of waiting: the agent stays silent on an unknown community, so
    // the tool can do nothing but run into its timeout.
    auto r = testsupport::RunCommand(
        {"snmpget", "-v2c", "-c", "guess-me", "-t", "0.5", "-r", "0", "-On", agent.target(), "1.3.6.1.2.1.1.5.0"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("Timeout"), std::string::npos) << r.err;
    std::string log = agent.log();
    EXPECT_NE(log.find("unknown community"), std::string::npos) << log;
    // The log tells of the refusal but must not quote the community that was tried, nor the two
    // that are valid.
    for (const char *secret : {"guess-me", "public", "private"}) EXPECT_EQ(log.find(secret), std::string::npos);
}

TEST_F(SnmpTest, GetExceptionsByVersion) {
    // SNMPv2c answers per binding: 77.0 is no known object, 4.1 is a known scalar with an instance
    // other than 0, and 4.0 is there. Two failures do not spoil the third value.
    auto v2 = Snmp(agent, "snmpget", "v2c", "public",
                   {"1.3.6.1.4.1.64999.99.1.77.0", "1.3.6.1.4.1.64999.99.1.4.1", "1.3.6.1.4.1.64999.99.1.4.0"});
    EXPECT_EQ(v2.out, ".1.3.6.1.4.1.64999.99.1.77.0 = No Such Object available on this agent at this OID\n"
                      ".1.3.6.1.4.1.64999.99.1.4.1 = No Such Instance currently exists at this OID\n"
                      ".1.3.6.1.4.1.64999.99.1.4.0 = INTEGER: 0\n");
    // SNMPv1 has no exceptions for single bindings, so one of them fails the request, and the
    // error has to point at 8.0 and not at the valid 4.0 before it.
    auto v1 = Snmp(agent, "snmpget", "v1", "public", {"1.3.6.1.4.1.64999.99.1.4.0", "1.3.6.1.4.1.64999.99.1.8.0"});
    EXPECT_NE(v1.err.find("noSuchName"), std::string::npos) << v1.out << v1.err;
    EXPECT_NE(v1.err.find("1.3.6.1.4.1.64999.99.1.8.0"), std::string::npos) << v1.err;
}

TEST_F(SnmpTest, BulkHonoursNonRepeaters) {
    // One non-repeater gives one value and the other OID is repeated twice: 1 + 2 * 1 = 3 lines.
    // GetBulk answers with what follows the OID asked for, so 1.4 gives 1.4.0, and 6 gives 6.0 and
    // then 7.0.
    auto r =
        Snmp(agent, "snmpbulkget", "v2c", "public", {"-Cn1", "-Cr2", "1.3.6.1.2.1.1.4", "1.3.6.1.4.1.64999.99.1.6"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[0].rfind(".1.3.6.1.2.1.1.4.0 =", 0), 0u);
    EXPECT_EQ(lines[1].rfind(".1.3.6.1.4.1.64999.99.1.6.0 =", 0), 0u);
    EXPECT_EQ(lines[2].rfind(".1.3.6.1.4.1.64999.99.1.7.0 =", 0), 0u);
}

// An OID value the protocol cannot carry (first arc above 2) is an error on
// the wire, never another OID: the manager gets genErr at that binding, and
// the agent goes on answering.
TEST_F(SnmpTest, UnencodableOidValueIsGenErrNotAnotherOid) {
    // The first arc is 5, and BER packs the first two arcs into one number that has room just for
    // 0 to 2. The array must outlive v, which holds a pointer to it with the length 3.
    static smiUINT32 bad[] = {5, 7, 1};
    smiVALUE v{};
    v.syntax = SNMP_SYNTAX_OID;
    v.value.oid = {3, bad};
    CVA_HANDLE d = client->data(Cat(kSpeaker, {7, 0}));
    ASSERT_NE(d, 0u) << LastErrorText();
    // The library takes the value without complaint; the fault shows when the agent has to encode
    // it for a manager.
    ASSERT_NE(CvaSetData(client->agent, 0, d, &v), 0u) << LastErrorText();

    // The valid sysContact comes first, so an error that always blamed the first binding would be
    // noticed by the check for 7.0.
    auto get = Snmp(agent, "snmpget", "v2c", "public", {"1.3.6.1.2.1.1.4.0", "1.3.6.1.4.1.64999.99.1.7.0"});
    EXPECT_NE(get.exitCode, 0);
    EXPECT_NE(get.err.find("genError"), std::string::npos) << get.out << get.err;
    EXPECT_NE(get.err.find("1.3.6.1.4.1.64999.99.1.7.0"), std::string::npos) << get.err;
    auto next = Snmp(agent, "snmpgetnext", "v1", "public", {"1.3.6.1.2.1.1.4"});
    EXPECT_EQ(next.exitCode, 0) << next.err;
}

} // namespace

namespace {

struct LimitCase {
    const char *version;
    std::string oid, type, value;
    const char *reason; // net-snmp's name of the error status, or "" when the set must work
};

// Ranges, sizes and index ranges come from the module: speakerVolume is
// Gauge32 (0..100), speakerFreqHertz (37..32767), speakerFreqDuration
// (0..60000), speakerDescr and sysContact SIZE (0..255), speakerFreqIndex
// (1..2147483647).
TEST_F(SnmpTest, ValuesOutsideTheModulesLimitsAreRefused) {
    ASSERT_NE(client->addRow(7), 0u);
    const std::string volume = Dotted(Cat(kSpeaker, {3, 0})), descr = Dotted(Cat(kSpeaker, {1, 0}));
    const std::string hertz7 = table + ".3.7", duration7 = table + ".4.7";
    // Order matters here: the refused values come before the accepted edges, and the checks after
    // the loop expect the last accepted value of each object. A case appended later for the same
    // object changes them. Rows 0 and 4294967295 lie outside the index range 1 to 2147483647, so
    // they can never be created.
    const LimitCase cases[] = {
        {"v2c", volume, "u", "101", "wrongValue"},
        {"v1", volume, "u", "101", "(badValue)"},
        {"v2c", volume, "u", "4294967295", "wrongValue"},
        {"v2c", hertz7, "i", "5", "wrongValue"},
        {"v2c", hertz7, "i", "-440", "wrongValue"},
        {"v2c", hertz7, "i", "32768", "wrongValue"},
        {"v2c", duration7, "i", "60001", "wrongValue"},
        {"v2c", descr, "s", std::string(256, 'd'), "wrongLength"},
        {"v1", descr, "s", std::string(256, 'd'), "(badValue)"},
        {"v2c", "1.3.6.1.2.1.1.4.0", "s", std::string(300, 'c'), "wrongLength"},
        {"v2c", table + ".3.0", "i", "440", "noCreation"},
        {"v2c", table + ".3.4294967295", "i", "440", "noCreation"},
        // The edges themselves are fine.
        {"v2c", volume, "u", "100", ""},
        {"v2c", hertz7, "i", "37", ""},
        {"v1", hertz7, "i", "32767", ""},
        {"v2c", descr, "s", std::string(255, 'd'), ""},
    };
    for (const auto &tc : cases) {
        // Some values are 256 characters and longer, so the trace shows the first 20.
        SCOPED_TRACE(std::string(tc.version) + " " + tc.oid + " " + tc.type + " " + tc.value.substr(0, 20));
        auto set = Snmp(agent, "snmpset", tc.version, "private", {tc.oid, tc.type, tc.value});
        if (!*tc.reason) {
            EXPECT_EQ(set.exitCode, 0) << set.err;
            continue;
        }
        EXPECT_NE(set.exitCode, 0);
        EXPECT_NE((set.out + set.err).find(std::string("Reason: ") + tc.reason), std::string::npos)
            << set.out << set.err;
    }
    // Nothing refused was taken.
    EXPECT_EQ(client->getNumber(Cat(kSpeaker, {3, 0})), 100);
    EXPECT_EQ(client->getNumber(Cat(kFreqEntry, {3, 7})), 32767);
    // The duration was tried with 60001 and nothing else, so it must still have the 0 it had when
    // the row was made.
    EXPECT_EQ(client->getNumber(Cat(kFreqEntry, {4, 7})), 0);
    EXPECT_EQ(client->getText(Cat(kSpeaker, {1, 0})), std::string(255, 'd'));
}

// Starts its own agent because it needs SNMPv2-MIB loaded as a module beside the speaker's.
TEST(SnmpLimits, EnumeratedIntegersTakeOnlyTheirNamedNumbers) {
    Corvagentd agent;
    ASSERT_TRUE(agent.start({"KESTRIX-KXBEEP-MIB", "SNMPv2-MIB"})) << agent.log();
    const std::string authTraps = "1.3.6.1.2.1.11.30.0"; // snmpEnableAuthenTraps: enabled(1), disabled(2)
    EXPECT_EQ(Snmp(agent, "snmpset", "v2c", "private", {authTraps, "i", "2"}).exitCode, 0);
    // 2 was stored first. The values tried next lie just below the named numbers, just above them,
    // and below zero, and the final read must still give 2.
    for (const char *bad : {"0", "3", "-1"}) {
        SCOPED_TRACE(bad);
        auto set = Snmp(agent, "snmpset", "v2c", "private", {authTraps, "i", bad});
        EXPECT_NE(set.err.find("Reason: wrongValue"), std::string::npos) << set.out << set.err;
    }
    EXPECT_EQ(Snmp(agent, "snmpget", "v2c", "public", {authTraps}).out, "." + authTraps + " = INTEGER: 2\n");
}

} // namespace
