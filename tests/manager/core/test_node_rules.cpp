// Rules of the browser commands without a window or a socket: what Find
// matches, how a typed value is checked for Set, what a reply to a single
// request writes, and the node facts the details area shows.
#include "NodeFacts.h"
#include "NodeRequest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace mcore;

namespace {

// Eight sub-identifiers, so a query of seven can match as a prefix while one of nine cannot.
const std::vector<uint32_t> kIfTable = {1, 3, 6, 1, 2, 1, 2, 2};

} // namespace

// By plain string rules an empty query is part of every name and a prefix of every OID; the last
// row pins that Find treats it as matching nothing.
TEST(NodeFind, NamesAndOidPrefixes) {
    struct Row {
        const char *query;
        const char *name;
        std::vector<uint32_t> oid;
        bool match;
    } rows[] = {
        {"iftab", "ifTable", kIfTable, true}, // part of a name, any case
        {"Table", "ifTable", kIfTable, true},
        {"ifEntry", "ifTable", kIfTable, false},
        {"1.3.6.1.2.1.2", "ifTable", kIfTable, true},      // OID prefix
        {".1.3.6.1.2.1.2.2", "ifTable", kIfTable, true},   // the whole OID, leading dot
        {"1.3.6.1.2.1.2.2.1", "ifTable", kIfTable, false}, // longer than the node's
        {"1.3.6.1.2.1.2.20", "ifTable", kIfTable, false},  // by sub-identifier, not by text
        {"1.3.6.1.2.1.2.", "x", kIfTable, false},          // not dotted: a name part
        {"", "ifTable", kIfTable, false},
    };
    for (const Row &r : rows) EXPECT_EQ(FindMatches(r.query, r.name, r.oid), r.match) << r.query << " / " << r.name;
}

// ParseTypedValue first reads the text by the rules of the syntax, then holds it against the
// ranges, sizes or named numbers of the node. With empty facts only the limits of the syntax
// itself remain.
TEST(SetValue, CheckedAgainstTheSyntax) {
    NodeFacts plain;
    NodeFacts ranged;
    // Both ends of a pair are allowed, and a single value is a pair with equal ends. So 10 and 20
    // pass, while 11 falls into the gap and the error prints the pairs as 1..10 | 20.
    ranged.ranges = {{1, 10}, {20, 20}};
    NodeFacts sized;
    sized.ranges = {{0, 4}};
    // With this flag the same pairs bound the number of octets instead of the value: abcd has 4
    // and passes, abcde has 5 and is refused.
    sized.rangesAreSizes = true;
    NodeFacts named;
    // Named numbers form a closed set. Either the name or its number is accepted, but 7 is refused
    // although no range forbids it.
    named.namedNumbers = {{"up", 1}, {"down", 2}, {"testing", 3}};
    // Several rows sit one past a limit: 2147483648 is 2^31, one above the largest INTEGER, and
    // 4294967296 is 2^32, one above what TimeTicks or a single sub-identifier can hold.
    struct Row {
        uint32_t syntax;
        const char *text;
        // Points at the facts built above, which have to stay alive until the loop is done.
        const NodeFacts *facts;
        bool ok;
        const char *error; // part of the error text
    } rows[] = {
        {SNMP_SYNTAX_INT, "-5", &plain, true, ""},
        {SNMP_SYNTAX_INT, "2147483648", &plain, false, "outside"},
        {SNMP_SYNTAX_INT, "12x", &plain, false, "not an integer"},
        {SNMP_SYNTAX_INT, "", &plain, false, "not an integer"},
        {SNMP_SYNTAX_INT, "10", &ranged, true, ""},
        {SNMP_SYNTAX_INT, "20", &ranged, true, ""},
        {SNMP_SYNTAX_INT, "11", &ranged, false, "outside 1..10 | 20"},
        {SNMP_SYNTAX_INT, "down", &named, true, ""},
        {SNMP_SYNTAX_INT, "3", &named, true, ""},
        {SNMP_SYNTAX_INT, "7", &named, false, "none of the named numbers"},
        {SNMP_SYNTAX_GAUGE32, "4294967295", &plain, true, ""},
        {SNMP_SYNTAX_GAUGE32, "-1", &plain, false, "0..4294967295"},
        {SNMP_SYNTAX_TIMETICKS, "4294967296", &plain, false, "0..4294967295"},
        {SNMP_SYNTAX_OCTETS, "abcd", &sized, true, ""},
        {SNMP_SYNTAX_OCTETS, "abcde", &sized, false, "sizes 0..4"},
        {SNMP_SYNTAX_IPADDR, "10.0.0.255", &plain, true, ""},
        {SNMP_SYNTAX_IPADDR, "10.0.0.256", &plain, false, "IPv4"},
        {SNMP_SYNTAX_IPADDR, "10.0.0", &plain, false, "IPv4"},
        {SNMP_SYNTAX_IPADDR, "10.0.0.1.", &plain, false, "IPv4"},
        {SNMP_SYNTAX_IPADDR, "1.2.3.4x", &plain, false, "IPv4"},
        {SNMP_SYNTAX_OID, "1.3.6.1.4.1.99", &plain, true, ""},
        {SNMP_SYNTAX_OID, ".1.3.6", &plain, true, ""},
        {SNMP_SYNTAX_OID, "1..3", &plain, false, "dotted"},
        {SNMP_SYNTAX_OID, "1.3.", &plain, false, "dotted"},
        {SNMP_SYNTAX_OID, "1.4294967296", &plain, false, "dotted"},
        {SNMP_SYNTAX_OID, "sysName", &plain, false, "dotted"},
        {SNMP_SYNTAX_CNTR64, "1", &plain, false, "cannot be set"},
    };
    for (const Row &r : rows) {
        // Fresh for each row, so that error text left by one refusal cannot satisfy the check of
        // the next.
        TypedValue v;
        std::string error;
        EXPECT_EQ(ParseTypedValue(r.syntax, r.text, *r.facts, v, error), r.ok) << r.text << ": " << error;
        // Searching for an empty string finds it at position 0, so accepted rows pass here
        // whatever error holds. The text is really tested for the refused rows alone.
        EXPECT_NE(error.find(r.error), std::string::npos) << r.text << ": " << error;
    }
}

// One v goes through four parses of different syntaxes, so each result is checked before the next
// call overwrites it.
TEST(SetValue, EncodedValues) {
    TypedValue v;
    std::string error;
    NodeFacts named;
    named.namedNumbers = {{"up", 1}, {"down", 2}};
    ASSERT_TRUE(ParseTypedValue(SNMP_SYNTAX_INT, "down", named, v, error));
    EXPECT_EQ(v.Value.syntax, uint32_t(SNMP_SYNTAX_INT));
    // The name has been turned into its number, stored in the signed member that INTEGER uses.
    EXPECT_EQ(v.Value.value.sNumber, 2);
    ASSERT_TRUE(ParseTypedValue(SNMP_SYNTAX_IPADDR, "192.168.0.7", {}, v, error));
    // An ASSERT rather than an EXPECT, because the next check reads four bytes through the pointer
    // whatever the length is.
    ASSERT_EQ(v.Value.value.string.len, 4u);
    EXPECT_EQ(std::vector<smiBYTE>(v.Value.value.string.ptr, v.Value.value.string.ptr + 4),
              (std::vector<smiBYTE>{192, 168, 0, 7}));
    ASSERT_TRUE(ParseTypedValue(SNMP_SYNTAX_OID, "1.3.6.1", {}, v, error));
    EXPECT_EQ(std::vector<smiUINT32>(v.Value.value.oid.ptr, v.Value.value.oid.ptr + v.Value.value.oid.len),
              (std::vector<smiUINT32>{1, 3, 6, 1}));
    ASSERT_TRUE(ParseTypedValue(SNMP_SYNTAX_OCTETS, "", {}, v, error));
    // Empty text is a proper octet string of length 0, whereas the same text is refused for an
    // INTEGER.
    EXPECT_EQ(v.Value.value.string.len, 0u);
}

// JudgeReply turns an answer into a list of actions: bindings to show and lines of text. The cases
// go from a good reply through errors the agent reports in ErrorStatus to failures of the request
// itself in Error.
TEST(SingleReply, LinesOfAReply) {
    smiUINT32 ids[] = {1, 3, 6, 1, 2, 1, 1, 5, 0};
    AnswerBinding b;
    // The length has to equal the number of entries in ids, here the nine of sysName.0.
    b.Name = {9, ids};
    b.Value.syntax = SNMP_SYNTAX_NULL;
    std::vector<AnswerBinding> one{b};

    Answer ok;
    ok.Bindings = one;
    Step s = JudgeReply(ok, 0);
    ASSERT_EQ(s.Actions.size(), 1u);
    EXPECT_EQ(s.Actions[0].What, StepAction::Binding);

    Answer refused;
    refused.Bindings = one;
    refused.ErrorStatus = SNMP_ERROR_READONLY;
    // The second argument supplies the position in the text: 1 gives "at binding 1", while the 0
    // in the next case leaves that part out.
    s = JudgeReply(refused, 1);
    // The binding of a refused request still counts as an action, so the error line is the second
    // one. The reply after this has no bindings, and there the error stands alone at index 0.
    ASSERT_EQ(s.Actions.size(), 2u);
    EXPECT_EQ(s.Actions[1].Text, "SNMP error: readOnly (4) at binding 1");

    Answer v2;
    v2.ErrorStatus = 17;
    s = JudgeReply(v2, 0);
    ASSERT_EQ(s.Actions.size(), 1u);
    EXPECT_EQ(s.Actions[0].Text, "SNMP error: notWritable (17)");

    Answer timeout;
    timeout.Error = SNMPAPI_TL_TIMEOUT;
    s = JudgeReply(timeout, 0);
    ASSERT_EQ(s.Actions.size(), 1u);
    EXPECT_EQ(s.Actions[0].Text, "TIMEOUT");

    // An SNMPv3 failure is named as the contact names it.
    Answer usm;
    usm.Error = KXSNMP_ERR_USM_DECRYPTION_ERROR;
    s = JudgeReply(usm, 0);
    ASSERT_EQ(s.Actions.size(), 1u);
    EXPECT_EQ(s.Actions[0].Text, UsmFailureText(KXSNMP_ERR_USM_DECRYPTION_ERROR));
    // Extra detail is appended after a colon; left unset, as in the check before, it adds nothing.
    usm.ErrorText = "why";
    EXPECT_EQ(JudgeReply(usm, 0).Actions[0].Text, UsmFailureText(KXSNMP_ERR_USM_DECRYPTION_ERROR) + ": why");

    Answer other;
    other.Error = SNMPAPI_OTHER_ERROR;
    // Codes without a wording of their own are shown by number, so the user still has something to
    // go by.
    EXPECT_EQ(JudgeReply(other, 0).Actions[0].Text,
              "SNMP request failed: error " + std::to_string(SNMPAPI_OTHER_ERROR));

    EXPECT_EQ(ErrorStatusText(2), "noSuchName");
    EXPECT_EQ(ErrorStatusText(18), "inconsistentName");
    // SNMP defines error statuses 0 to 18. Values on either side, which a faulty agent could send,
    // come back as plain numbers instead of being looked up as names.
    EXPECT_EQ(ErrorStatusText(19), "19");
    EXPECT_EQ(ErrorStatusText(-1), "-1");
}

TEST(NodeFactsTest, FromTheLoadedModules) {
    // The names below can be resolved only once the module is loaded, so the test stops here if
    // that fails.
    ASSERT_TRUE(TmxLoadModule("RFC1213-MIB"));
    struct Row {
        const char *name;
        const char *oid;
        const char *kind;
        const char *syntax;
        // Tables and their entries are not-accessible, while a plain node such as system has no
        // access at all and shows an empty text.
        const char *access;
        const char *indexes;
    } rows[] = {
        {"sysUpTime", "1.3.6.1.2.1.1.3", "scalar", "TimeTicks", "read-only", ""},
        {"sysContact", "1.3.6.1.2.1.1.4", "scalar", "DisplayString (SIZE (0..255))", "read-write", ""},
        {"ifAdminStatus", "1.3.6.1.2.1.2.2.1.7", "column", "INTEGER { up(1), down(2), testing(3) }", "read-write", ""},
        {"ifTable", "1.3.6.1.2.1.2.2", "table", "", "not-accessible", ""},
        {"ifEntry", "1.3.6.1.2.1.2.2.1", "table entry", "", "not-accessible", "ifIndex"},
        {"ifInOctets", "1.3.6.1.2.1.2.2.1.10", "column", "Counter32", "read-only", ""},
        {"system", "1.3.6.1.2.1.1", "node", "", "", ""},
    };
    for (const Row &r : rows) {
        NodeFacts f;
        // Stops the test on failure, since the checks that follow would be reading facts that were
        // never filled in.
        ASSERT_TRUE(ReadNodeFacts(TmxMapStrToNode(r.name), f)) << r.name;
        EXPECT_EQ(DottedOid(f.oid), r.oid);
        EXPECT_EQ(KindText(f.kind), r.kind) << r.name;
        EXPECT_EQ(SyntaxText(f), r.syntax) << r.name;
        EXPECT_EQ(f.access, r.access) << r.name;
        std::string indexes;
        // Joined without a separator, which is enough while no row has more than one index.
        for (const std::string &i : f.indexes) indexes += i;
        EXPECT_EQ(indexes, r.indexes) << r.name;
        EXPECT_EQ(f.module, "RFC1213-MIB") << r.name;
        const std::string details = DetailsText(f);
        // Looks for a part of the text only, so other lines of the details can change without
        // touching this test.
        EXPECT_NE(details.find(std::string("OID: ") + r.oid), std::string::npos) << details;
        EXPECT_NE(ShortDetailsText(f).find(r.oid), std::string::npos);
    }
    NodeFacts none;
    // Node 0 stands for no node, as when a name is not found, and has to be reported as false.
    EXPECT_FALSE(ReadNodeFacts(0, none));

    // Facts built by hand reach SyntaxText without any module. With no syntax name set, the base
    // type is printed in front of the named numbers.
    NodeFacts shaped;
    shaped.baseType = "INTEGER";
    shaped.namedNumbers = {{"up", 1}, {"down", 2}};
    EXPECT_EQ(SyntaxText(shaped), "INTEGER { up(1), down(2) }");
    shaped.namedNumbers.clear();
    shaped.ranges = {{0, 255}};
    shaped.rangesAreSizes = true;
    // baseType is still INTEGER at this point, so the result also shows that a syntax name takes
    // precedence over the base type.
    shaped.syntax = "DisplayString";
    EXPECT_EQ(SyntaxText(shaped), "DisplayString (SIZE (0..255))");
}
