// kxmib's snmptranslate-like options against snmptranslate itself, on our
// mibs/ and the modules net-snmp installs: each row runs both programs with
// the same modules and compares what they print.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

// One comparison: the same question put to both programs, each in its own command-line form. The
// two lists have to be changed together, or the row compares answers to different questions.
struct Row {
    // Becomes the last part of the test's name, so it has to be unique and made of letters, digits
    // or underscores.
    const char *name;
    std::vector<std::string> kxmib;        // after "kxmib"
    std::vector<std::string> snmptranslate; // after "snmptranslate"
    // Set for the searches, where the set of matches counts and not the sequence in which a
    // program lists them.
    bool anyOrder = false;                  // the same lines, in any order
};

// The search path of both: our modules, then net-snmp's own (UCD-SNMP-MIB,
// NET-SNMP-*), which import ours.
std::string Folders() { return testsupport::SourceDir() + "/mibs:/usr/share/snmp/mibs"; }

// A static inside a function is built on the first call, so the table is ready when the test
// registration below asks for it during static initialization, and the returned reference stays
// valid.
const std::vector<Row> &Rows() {
    // The index rows rest on how SMI encodes an index. A string of variable length carries its
    // length first: after the vacmGroupName column, 3.7.118.51.103.114.111.117.112 is the integer
    // 3, then length 7 and the octets of "v3group". An IMPLIED string has no length, so 97.98.99
    // alone is 'abc'. An address takes four numbers, so 10.0.0.1.22.10.0.0.2.3333 splits into
    // address, port, address, port. IndexTooShortStaysNumbers announces 7 octets but gives two,
    // and IndexTooLongStaysNumbers has one number more than ifDescr's single index.
    static const std::vector<Row> rows = {
        // Output forms, both directions.
        {"NumericFromName", {"-m", "IF-MIB", "-On", "translate", "IF-MIB::ifDescr.3"},
         {"-m", "IF-MIB", "-On", "IF-MIB::ifDescr.3"}},
        {"FullFromName", {"-m", "IF-MIB", "-Of", "translate", "IF-MIB::ifHCInOctets.7"},
         {"-m", "IF-MIB", "-Of", "IF-MIB::ifHCInOctets.7"}},
        {"ShortFromOid", {"-m", "IF-MIB", "-Os", "translate", ".1.3.6.1.2.1.2.2.1.2.3"},
         {"-m", "IF-MIB", "-Os", ".1.3.6.1.2.1.2.2.1.2.3"}},
        {"QualifiedFromOid", {"-m", "IF-MIB", "-OS", "translate", "1.3.6.1.2.1.31.1.1.1.6.2"},
         {"-m", "IF-MIB", "-OS", ".1.3.6.1.2.1.31.1.1.1.6.2"}},
        {"FullFromOidPastTheTree", {"-m", "IF-MIB", "-Of", "translate", ".1.3.6.1.4.1.99991.7"},
         {"-m", "IF-MIB", "-Of", ".1.3.6.1.4.1.99991.7"}},
        {"NumericWithRandomAccess", {"-m", "UCD-SNMP-MIB", "-IR", "-On", "translate", "memTotalReal.0"},
         {"-m", "UCD-SNMP-MIB", "-IR", "-On", "memTotalReal.0"}},
        // Instance indexes, decoded and read back.
        {"StringIndexToName",
         {"-m", "SNMP-VIEW-BASED-ACM-MIB", "-OS", "translate", ".1.3.6.1.6.3.16.1.2.1.3.3.7.118.51.103.114.111.117.112"},
         {"-m", "SNMP-VIEW-BASED-ACM-MIB", "-OS", ".1.3.6.1.6.3.16.1.2.1.3.3.7.118.51.103.114.111.117.112"}},
        {"StringIndexFromName",
         {"-m", "SNMP-VIEW-BASED-ACM-MIB", "-On", "translate", "SNMP-VIEW-BASED-ACM-MIB::vacmGroupName.3.\"v3group\""},
         {"-m", "SNMP-VIEW-BASED-ACM-MIB", "-On", "SNMP-VIEW-BASED-ACM-MIB::vacmGroupName.3.\"v3group\""}},
        {"ImpliedIndexToName", {"-m", "SNMP-TARGET-MIB", "-OS", "translate", ".1.3.6.1.6.3.12.1.2.1.2.97.98.99"},
         {"-m", "SNMP-TARGET-MIB", "-OS", ".1.3.6.1.6.3.12.1.2.1.2.97.98.99"}},
        {"ImpliedIndexFromName",
         {"-m", "SNMP-TARGET-MIB", "-On", "translate", "SNMP-TARGET-MIB::snmpTargetAddrTDomain.'abc'"},
         {"-m", "SNMP-TARGET-MIB", "-On", "SNMP-TARGET-MIB::snmpTargetAddrTDomain.'abc'"}},
        {"StringAndOidIndexToName",
         {"-m", "SNMP-VIEW-BASED-ACM-MIB", "-Os", "translate", ".1.3.6.1.6.3.16.1.5.2.1.6.3.97.108.108.3.1.3.6"},
         {"-m", "SNMP-VIEW-BASED-ACM-MIB", "-Os", ".1.3.6.1.6.3.16.1.5.2.1.6.3.97.108.108.3.1.3.6"}},
        {"AddressIndexToName", {"-m", "IP-MIB", "-OS", "translate", ".1.3.6.1.2.1.4.20.1.1.10.0.0.1"},
         {"-m", "IP-MIB", "-OS", ".1.3.6.1.2.1.4.20.1.1.10.0.0.1"}},
        {"AddressIndexFromName", {"-m", "IP-MIB", "-On", "translate", "IP-MIB::ipAdEntAddr.10.0.0.1"},
         {"-m", "IP-MIB", "-On", "IP-MIB::ipAdEntAddr.10.0.0.1"}},
        {"SeveralIndexesToName", {"-m", "TCP-MIB", "-Os", "translate", ".1.3.6.1.2.1.6.13.1.1.10.0.0.1.22.10.0.0.2.3333"},
         {"-m", "TCP-MIB", "-Os", ".1.3.6.1.2.1.6.13.1.1.10.0.0.1.22.10.0.0.2.3333"}},
        {"IndexTooLongStaysNumbers", {"-m", "IF-MIB", "-Os", "translate", ".1.3.6.1.2.1.2.2.1.2.3.4"},
         {"-m", "IF-MIB", "-Os", ".1.3.6.1.2.1.2.2.1.2.3.4"}},
        {"IndexTooShortStaysNumbers",
         {"-m", "SNMP-VIEW-BASED-ACM-MIB", "-Os", "translate", ".1.3.6.1.6.3.16.1.2.1.3.3.7.118.51"},
         {"-m", "SNMP-VIEW-BASED-ACM-MIB", "-Os", ".1.3.6.1.6.3.16.1.2.1.3.3.7.118.51"}},
        {"InstalledModuleStringIndex",
         {"-m", "NET-SNMP-EXTEND-MIB", "-OS", "translate", ".1.3.6.1.4.1.8072.1.3.2.3.1.1.4.100.105.115.107"},
         {"-m", "NET-SNMP-EXTEND-MIB", "-OS", ".1.3.6.1.4.1.8072.1.3.2.3.1.1.4.100.105.115.107"}},
        // Best match (-Ib) and search (-TB).
        {"BestMatchEarliest", {"-m", "IF-MIB", "-Ib", "-OS", "translate", "InOct"},
         {"-m", "IF-MIB", "-Ib", "-OS", "InOct"}},
        {"BestMatchNumeric", {"-m", "UCD-SNMP-MIB", "-Ib", "-On", "translate", "rawnice"},
         {"-m", "UCD-SNMP-MIB", "-Ib", "-On", "rawnice"}},
        {"Search", {"-m", "IF-MIB", "search", "^ifIn.*s$"}, {"-m", "IF-MIB", "-TB", "^ifIn.*s$"}, true},
        {"SearchIgnoresCase", {"-m", "UCD-SNMP-MIB", "search", "MEMTOTAL"}, {"-m", "UCD-SNMP-MIB", "-TB", "MEMTOTAL"}, true},
        {"SearchNumeric", {"-m", "HOST-RESOURCES-MIB", "-On", "search", "^hrStorage[A-Z]"},
         {"-m", "HOST-RESOURCES-MIB", "-On", "-TB", "^hrStorage[A-Z]"}, true},
        // The tree drawn with types and access.
        {"TreeTable", {"-m", "IF-MIB", "tree", "-p", "IF-MIB::ifTable"}, {"-m", "IF-MIB", "-Tp", "IF-MIB::ifTable"}},
        {"TreeNotificationsAndGroups", {"-m", "SNMPv2-MIB", "tree", "-p", "SNMPv2-MIB::snmpMIB"},
         {"-m", "SNMPv2-MIB", "-Tp", "SNMPv2-MIB::snmpMIB"}},
        {"TreeReadCreateAndImplied", {"-m", "SNMP-TARGET-MIB", "tree", "-p", "SNMP-TARGET-MIB::snmpTargetMIB"},
         {"-m", "SNMP-TARGET-MIB", "-Tp", "SNMP-TARGET-MIB::snmpTargetMIB"}},
        {"TreeEmptyBranches", {"-m", "HOST-RESOURCES-MIB", "tree", "-p", "HOST-RESOURCES-MIB::host"},
         {"-m", "HOST-RESOURCES-MIB", "-Tp", "HOST-RESOURCES-MIB::host"}},
        {"TreeSeveralIndexes", {"-m", "DISMAN-EVENT-MIB", "tree", "-p", "DISMAN-EVENT-MIB::dismanEventMIB"},
         {"-m", "DISMAN-EVENT-MIB", "-Tp", "DISMAN-EVENT-MIB::dismanEventMIB"}},
        {"TreeInstalledModule", {"-m", "NET-SNMP-AGENT-MIB", "tree", "-p", "NET-SNMP-AGENT-MIB::netSnmpAgentMIB"},
         {"-m", "NET-SNMP-AGENT-MIB", "-Tp", "NET-SNMP-AGENT-MIB::netSnmpAgentMIB"}},
        {"TreeInstalledTables", {"-m", "UCD-SNMP-MIB", "tree", "-p", "UCD-SNMP-MIB::prTable"},
         {"-m", "UCD-SNMP-MIB", "-Tp", "UCD-SNMP-MIB::prTable"}},
    };
    return rows;
}

// Splits the output so that a mismatch is reported line by line. A missing newline at the very end
// makes no difference, while blank lines in between are kept.
std::vector<std::string> Lines(const std::string &text, bool sorted) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Sorting both sides alike ignores order but keeps duplicates, so a line printed twice by one
    // program and once by the other still fails.
    if (sorted) std::sort(lines.begin(), lines.end());
    return lines;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in Row's namespace. Without
// it a failing test would show the row as raw bytes.
void PrintTo(const Row &row, std::ostream *os) { *os << row.name; }

// Carries the Row parameter and needs no set-up of its own; each test makes its own folder and
// environment.
class Against : public ::testing::TestWithParam<Row> {};

// Runs both programs in the same environment and takes snmptranslate's output as the expected
// answer, so no expected text is stored here and the result follows the installed net-snmp and its
// modules.
TEST_P(Against, Snmptranslate) {
    const Row &row = GetParam();
    // "command -v" fails when the tool is not on PATH. The row is then skipped, because there is
    // nothing to compare with.
    if (testsupport::RunCommand({"sh", "-c", "command -v snmptranslate"}).exitCode != 0)
        GTEST_SKIP() << "snmptranslate is not installed";
    // Neither program may read the user's or the machine's configuration.
    testsupport::TempDir home;
    // One list serves both runs, so a difference in output comes from the programs and not from
    // their search path or locale. The empty folder stands in for the home, configuration and
    // persistent folders alike.
    const std::vector<std::string> env = {"HOME=" + home.path(), "SNMPCONFPATH=" + home.path(),
                                          "SNMP_PERSISTENT_DIR=" + home.path(), "MIBDIRS=" + Folders(), "LC_ALL=C"};
    std::vector<std::string> ours = {testsupport::BinDir() + "/kxmib"};
    ours.insert(ours.end(), row.kxmib.begin(), row.kxmib.end());
    std::vector<std::string> theirs = {"snmptranslate"};
    theirs.insert(theirs.end(), row.snmptranslate.begin(), row.snmptranslate.end());
    const auto a = testsupport::RunCommand(ours, env);
    const auto b = testsupport::RunCommand(theirs, env);
    // The reference is checked first, and with ASSERT: if snmptranslate fails or prints nothing,
    // the row itself is unusable, and two empty outputs would otherwise pass as equal.
    ASSERT_EQ(b.exitCode, 0) << b.err;
    ASSERT_FALSE(b.out.empty());
    EXPECT_EQ(a.exitCode, 0) << a.err;
    // kxmib has to stay silent on stderr even when its answer is right. What snmptranslate writes
    // there is only shown if it fails.
    EXPECT_EQ(a.err, "");
    EXPECT_EQ(Lines(a.out, row.anyOrder), Lines(b.out, row.anyOrder));
}

// The last argument names each test after its row, in place of GoogleTest's running number, so one
// row can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Rows, Against, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row> &info) { return std::string(info.param.name); });

} // namespace
