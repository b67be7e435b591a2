// The table view's rules without a window or a socket: which columns and
// indexes a table has, the index texts of instance suffixes, the requests
// of a walk by columns and where the answers' bindings go (holes, columns
// that end at different times, SNMPv1's noSuchName, GetBulk repetitions,
// failures), and the CSV text.
#include "TableFetch.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "nodelib.h"

using namespace mcore;

namespace {

using Oid = std::vector<uint32_t>;

Oid Cat(Oid a, const Oid &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Oid kRcvStatus = {1, 3, 6, 1, 2, 1, 31, 1, 4, 1, 2};
const Oid kRcvType = {1, 3, 6, 1, 2, 1, 31, 1, 4, 1, 3};
const Oid kIfTableLastChange = {1, 3, 6, 1, 2, 1, 31, 1, 5, 0};
const Oid kMac = {6, 0, 1, 2, 3, 4, 5};

class TableRules : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (const char *m : {"RFC1213-MIB", "IF-MIB", "SNMP-COMMUNITY-MIB", "SNMP-VIEW-BASED-ACM-MIB", "IPV6-MIB"})
            ASSERT_TRUE(TmxLoadModule(m)) << m;
    }
    static TableLayout Layout(const char *node) {
        TableLayout layout;
        std::string error;
        EXPECT_TRUE(ReadTableLayout(TmxMapStrToNode(node), layout, error)) << node << ": " << error;
        return layout;
    }
};

// Answers built in the test; the storage lives as long as the object.
struct FakeAnswer {
    std::deque<std::vector<smiUINT32>> names;
    std::vector<AnswerBinding> bindings;
    Answer answer;

    FakeAnswer &Int(const Oid &name, int32_t v) {
        AnswerBinding b;
        b.Value.syntax = SNMP_SYNTAX_INT;
        b.Value.value.sNumber = v;
        return Add(name, b);
    }
    FakeAnswer &End(const Oid &name) {
        AnswerBinding b;
        b.Value.syntax = SNMP_SYNTAX_ENDOFMIBVIEW;
        return Add(name, b);
    }
    FakeAnswer &Add(const Oid &name, AnswerBinding b) {
        names.emplace_back(name.begin(), name.end());
        b.Name = {smiUINT32(names.back().size()), names.back().data()};
        bindings.push_back(b);
        answer.Bindings = bindings;
        return *this;
    }
};

} // namespace

TEST_F(TableRules, LayoutFromTheMib) {
    struct Row {
        const char *node;
        std::vector<std::string> indexes;
        size_t columns;
        const char *firstColumn;
        bool impliedLast;
    } rows[] = {
        // The index column of the table is shown as an index, not twice.
        {"ifTable", {"ifIndex"}, 21, "ifDescr", false},
        {"ifEntry", {"ifIndex"}, 21, "ifDescr", false},
        // AUGMENTS: the index of the entry it augments, not a column here.
        {"ifXTable", {"ifIndex"}, 19, "ifName", false},
        // An index of another table, and a string index.
        {"ifRcvAddressTable", {"ifIndex", "ifRcvAddressAddress"}, 2, "ifRcvAddressStatus", false},
        // Not-accessible index columns.
        {"ifStackTable", {"ifStackHigherLayer", "ifStackLowerLayer"}, 1, "ifStackStatus", false},
        {"tcpConnTable",
         {"tcpConnLocalAddress", "tcpConnLocalPort", "tcpConnRemAddress", "tcpConnRemPort"},
         1,
         "tcpConnState",
         false},
        {"snmpCommunityTable", {"snmpCommunityIndex"}, 7, "snmpCommunityName", true},
    };
    for (const Row &r : rows) {
        const TableLayout l = Layout(r.node);
        std::vector<std::string> names;
        for (const TableIndex &i : l.indexes) names.push_back(i.name);
        EXPECT_EQ(names, r.indexes) << r.node;
        ASSERT_EQ(l.columns.size(), r.columns) << r.node;
        EXPECT_EQ(l.columns[0].name, r.firstColumn) << r.node;
        EXPECT_EQ(l.fetched.size(), l.columns.size()) << r.node;
        EXPECT_EQ(!l.indexes.empty() && l.indexes.back().implied, r.impliedLast) << r.node;
        EXPECT_EQ(l.Header().size(), l.indexes.size() + l.columns.size()) << r.node;
    }
    EXPECT_EQ(Layout("ifTable").table, "ifTable");
    EXPECT_EQ(Layout("ifEntry").table, "ifTable");

    struct Bad {
        const char *node;
        const char *error;
    } bad[] = {
        {"sysDescr", "sysDescr is not a table (scalar)"},
        {"system", "system is not a table (node)"},
        {"ifDescr", "ifDescr is not a table (column)"},
        {"noSuchNodeAnywhere", "unknown MIB node"},
    };
    for (const Bad &b : bad) {
        TableLayout l;
        std::string error;
        EXPECT_FALSE(ReadTableLayout(TmxMapStrToNode(b.node), l, error)) << b.node;
        EXPECT_EQ(error, b.error);
    }
}

TEST_F(TableRules, IndexTextsFromTheSuffix) {
    struct Row {
        const char *table;
        Oid suffix;
        std::vector<std::string> texts;
    } rows[] = {
        {"ifTable", {5}, {"5"}},
        {"ifRcvAddressTable", Cat({3}, kMac), {"3", "00.01.02.03.04.05 (hex)"}},
        {"ifRcvAddressTable", {2, 3, 97, 98, 99}, {"2", "abc"}},
        {"ifRcvAddressTable", {2, 0}, {"2", " (zero-length)"}},
        {"tcpConnTable", {127, 0, 0, 1, 22, 10, 0, 0, 2, 5555}, {"127.0.0.1", "22", "10.0.0.2", "5555"}},
        // IMPLIED: the string runs to the end, without a length.
        {"snmpCommunityTable", {116, 49}, {"t1"}},
        // A string, then an OID (by name), each with its length.
        {"vacmViewTreeFamilyTable", {3, 97, 108, 108, 3, 1, 3, 6}, {"all", "dod"}},
        // A fixed size (Ipv6Address, 16 bytes) has no length sub-identifier.
        {"ipv6AddrTable",
         {2, 254, 128, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
         {"2", "FE.80.00.00.00.00.00.00.00.00.00.00.00.00.00.01 (hex)"}},
        // Suffixes that do not fit the indexes are shown whole.
        {"ifTable", {1, 2}, {"1.2"}},
        {"ifRcvAddressTable", {3, 9, 1}, {"3.9.1", ""}},
        {"ifRcvAddressTable", {3, 1, 300}, {"3.1.300", ""}},
        {"tcpConnTable", {127, 0, 0}, {"127.0.0", "", "", ""}},
    };
    for (const Row &r : rows) EXPECT_EQ(IndexTexts(Layout(r.table), r.suffix), r.texts) << r.table;
}

// SNMPv1: GetNext of every column still going; one column ends before the
// other, the other leaves a hole, and noSuchName ends the last one.
TEST_F(TableRules, GetNextByColumnsWithHoles) {
    const TableLayout l = Layout("ifRcvAddressTable");
    TableWalk walk(l, false, 20);
    std::string error;

    TableRequest r = walk.Next();
    EXPECT_EQ(r.PduType, SNMP_PDU_GETNEXT);
    EXPECT_EQ(r.Names, (std::vector<Oid>{kRcvStatus, kRcvType}));
    FakeAnswer a1;
    a1.Int(Cat(Cat(kRcvStatus, {1}), kMac), 1).Int(Cat(Cat(kRcvType, {1}), kMac), 2);
    EXPECT_EQ(walk.Take(a1.answer, 0, error), TableWalk::Outcome::More);

    r = walk.Next();
    EXPECT_EQ(r.Names, (std::vector<Oid>{Cat(Cat(kRcvStatus, {1}), kMac), Cat(Cat(kRcvType, {1}), kMac)}));
    FakeAnswer a2;
    a2.Int(Cat(Cat(kRcvStatus, {3}), kMac), 1).Int(kIfTableLastChange, 0); // ifRcvAddressType left its column
    EXPECT_EQ(walk.Take(a2.answer, 0, error), TableWalk::Outcome::More);

    r = walk.Next();
    EXPECT_EQ(r.Names, (std::vector<Oid>{Cat(Cat(kRcvStatus, {3}), kMac)}));
    FakeAnswer a3;
    a3.Int(Cat(Cat(kRcvStatus, {3}), kMac), 0);
    a3.answer.ErrorStatus = SNMP_ERROR_NOSUCHNAME;
    EXPECT_EQ(walk.Take(a3.answer, 1, error), TableWalk::Outcome::Done);
    EXPECT_TRUE(walk.Finished());

    EXPECT_EQ(TableCsv(l, walk.Rows()), "ifIndex,ifRcvAddressAddress,ifRcvAddressStatus,ifRcvAddressType\r\n"
                                        "1,00.01.02.03.04.05 (hex),1,2\r\n"
                                        "3,00.01.02.03.04.05 (hex),1,\r\n");
}

// SNMPv2c/v3: GetBulk answers hold the columns repetition after repetition;
// a row seen only in the second column still gets a row, and what follows a
// column's end in the same answer is not taken.
TEST_F(TableRules, GetBulkRepetitions) {
    const TableLayout l = Layout("ifRcvAddressTable");
    TableWalk walk(l, true, 3);
    std::string error;
    TableRequest r = walk.Next();
    EXPECT_EQ(r.PduType, SNMP_PDU_GETBULK);
    EXPECT_EQ(r.MaxRepetitions, 3);

    FakeAnswer a;
    a.Int(Cat(kRcvStatus, {1, 1, 7}), 1)
        .Int(Cat(kRcvType, {1, 1, 7}), 2)
        .Int(Cat(kRcvStatus, {2, 1, 7}), 1)
        .Int(Cat(kRcvType, {4, 1, 7}), 3) // a row without status
        .Int(Cat(kRcvType, {1, 1, 7}), 9) // the status column's third: past its column
        .End(Cat(kRcvType, {4, 1, 7}));
    a.answer.Bulk = true;
    EXPECT_EQ(walk.Take(a.answer, 0, error), TableWalk::Outcome::Done) << error;
    const std::vector<TableWalk::Row> rows = walk.Rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].suffix, (Oid{1, 1, 7}));
    EXPECT_EQ(rows[2].suffix, (Oid{4, 1, 7}));
    EXPECT_FALSE(rows[2].cells[0].has_value());
    EXPECT_EQ(*rows[2].cells[1], "3");
    EXPECT_FALSE(rows[1].cells[1].has_value());

    // tooBig: the same request again with fewer repetitions.
    TableWalk big(l, true, 20);
    big.Next();
    FakeAnswer tooBig;
    tooBig.answer.ErrorStatus = SNMP_ERROR_TOOBIG;
    EXPECT_EQ(big.Take(tooBig.answer, 0, error), TableWalk::Outcome::More);
    r = big.Next();
    EXPECT_EQ(r.MaxRepetitions, 10);
    EXPECT_EQ(r.Names, (std::vector<Oid>{kRcvStatus, kRcvType}));
}

TEST_F(TableRules, WalkFailuresEndIt) {
    const TableLayout l = Layout("ifTable");
    struct Row {
        const char *what;
        uint32_t error;
        smiINT status;
        int32_t errorIndex;
        bool noBindings;
        const char *text;
    } rows[] = {
        {"time-out", SNMPAPI_TL_TIMEOUT, 0, 0, true, "no answer (time-out)"},
        {"genErr", 0, SNMP_ERROR_GENERR, 2, true, "SNMP error: genErr (5) at binding 2"},
        {"tooBig to GetNext", 0, SNMP_ERROR_TOOBIG, 0, true, "SNMP error: tooBig (1)"},
        {"noSuchName naming nothing", 0, SNMP_ERROR_NOSUCHNAME, 0, true,
         "SNMP error: noSuchName (2) without the binding it refers to"},
        {"an empty answer", 0, 0, 0, true, "the agent's answer moved no column on"},
    };
    for (const Row &r : rows) {
        TableWalk walk(l, false, 1);
        walk.Next();
        FakeAnswer a;
        a.answer.Error = r.error;
        a.answer.ErrorStatus = r.status;
        std::string error;
        EXPECT_EQ(walk.Take(a.answer, r.errorIndex, error), TableWalk::Outcome::Failed) << r.what;
        EXPECT_EQ(error, r.text) << r.what;
    }

    // An agent that answers a name not after the one asked ends that column
    // instead of asking for ever.
    const TableLayout rcv = Layout("ifRcvAddressTable");
    TableWalk walk(rcv, false, 1);
    walk.Next();
    FakeAnswer first;
    first.Int(Cat(kRcvStatus, {5, 0}), 1).Int(Cat(kRcvType, {5, 0}), 1);
    std::string error;
    ASSERT_EQ(walk.Take(first.answer, 0, error), TableWalk::Outcome::More);
    walk.Next();
    FakeAnswer again;
    again.Int(Cat(kRcvStatus, {5, 0}), 1).Int(Cat(kRcvType, {2, 0}), 1);
    EXPECT_EQ(walk.Take(again.answer, 0, error), TableWalk::Outcome::Done);
    EXPECT_EQ(walk.RowCount(), 1u);
}

TEST(TableCsv, Rfc4180Quoting) {
    struct Row {
        const char *in;
        const char *out;
    } rows[] = {
        {"plain", "plain"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\r", "\"cr\r\""},
        {" (zero-length)", "\" (zero-length)\""},
        {"00.1A (hex)", "00.1A (hex)"},
    };
    for (const Row &r : rows) EXPECT_EQ(CsvField(r.in), r.out) << r.in;
    EXPECT_EQ(CsvLine({"a", "b,c", ""}), "a,\"b,c\",\r\n");
}
