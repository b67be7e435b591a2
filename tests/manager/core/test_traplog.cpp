// The trap log's rules: the bound, the filter, the CSV, the names of
// notifications through the loaded modules and the record of a message.
#include "TrapLog.h"
#include "VarBindText.h"
#include "nodelib.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"

using namespace mcore;

namespace {

// Everything but the name and the bindings is fixed, so that the tests can spell out whole rows,
// filters and CSV lines literally; a change here has to be repeated in those texts.
TrapRecord Record(std::string name, std::vector<std::string> bindings = {}) {
    TrapRecord r;
    r.Time = "2026-12-15 12:00:00.000";
    r.Source = "127.0.0.1:40000";
    r.Version = "v2c";
    r.Type = "trap";
    r.Secret = kHiddenSecret;
    r.Name = std::move(name);
    r.Bindings = std::move(bindings);
    return r;
}

// A binding list that owns its storage.
struct Bindings {
    // The OIDs in list point into the heap buffers of these inner vectors. Growth of the outer
    // vector moves the inner ones and leaves their buffers in place, but a copy of the struct
    // would still point into the original's storage.
    std::vector<std::vector<smiUINT32>> ids;
    std::vector<AnswerBinding> list;
    void AddOid(std::vector<smiUINT32> name, std::vector<smiUINT32> value) {
        // Each call adds two vectors, so 16 is room for eight bindings.
        ids.reserve(16);
        ids.push_back(std::move(name));
        ids.push_back(std::move(value));
        AnswerBinding b;
        // The name went in before the value and so stands second from the end. The pointer is
        // taken from the stored vector, since the parameters are gone when the call returns.
        b.Name = {smiUINT32(ids[ids.size() - 2].size()), ids[ids.size() - 2].data()};
        b.Value.syntax = SNMP_SYNTAX_OID;
        b.Value.value.oid = {smiUINT32(ids.back().size()), ids.back().data()};
        list.push_back(b);
    }
};

// This is snmpTrapOID.0, the binding whose value says which notification was sent.
const std::vector<smiUINT32> kTrapOid0 = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};

// Passes the trap's OID as the value of a list with a single binding, the least that TrapName
// needs to find a name.
std::string NameOf(std::vector<smiUINT32> trap) {
    Bindings b;
    b.AddOid(kTrapOid0, std::move(trap));
    return TrapName(b.list);
}

class TrapLogTest : public ::testing::Test {
protected:
    // Loaded modules are state of the process. Unloading before and after keeps one test's modules
    // from changing the names another test expects, even when a failed ASSERT leaves the test
    // early.
    void SetUp() override { nodelib::UnloadAll(); }
    void TearDown() override { nodelib::UnloadAll(); }
};

} // namespace

// The log keeps the newest N, oldest first, and finds records by number
// only while they are kept.
TEST_F(TrapLogTest, KeepsTheNewestRecords) {
    // The pairs cover a log that is not full (3, 2), exactly full (3, 3), and overrun once or
    // several times (3, 5 and 4, 9).
    struct Case {
        size_t capacity, added;
    } cases[] = {{1, 1}, {3, 2}, {3, 3}, {3, 5}, {1000, 5000}, {4, 9}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.capacity) + " " + std::to_string(c.added));
        TrapLog log(c.capacity);
        // Numbers start at 1 and Add returns the one it gave, so record i is named after its own
        // number and can be recognised later.
        for (size_t i = 1; i <= c.added; ++i) EXPECT_EQ(log.Add(Record("t" + std::to_string(i))), i);
        // With capacity 3 and 5 added, 3 are kept and 2 dropped; the first kept number is 5 - 3 +
        // 1 = 3, and positions 0 to 2 hold t3, t4 and t5.
        const size_t kept = std::min(c.capacity, c.added);
        ASSERT_EQ(log.Size(), kept);
        EXPECT_EQ(log.Dropped(), c.added - kept);
        EXPECT_EQ(log.FirstSeq(), c.added - kept + 1);
        for (size_t i = 0; i < kept; ++i) {
            const size_t seq = c.added - kept + 1 + i;
            EXPECT_EQ(log.At(i).Seq, seq);
            EXPECT_EQ(log.At(i).Name, "t" + std::to_string(seq));
            ASSERT_NE(log.Find(seq), nullptr);
            EXPECT_EQ(log.Find(seq)->Seq, seq);
        }
        // The numbers on either side of the kept range must give a null pointer. For (3, 5) these
        // are 2, already dropped, and 6, not yet given.
        EXPECT_EQ(log.Find(log.FirstSeq() - 1), nullptr);
        EXPECT_EQ(log.Find(log.NextSeq()), nullptr);
    }
    // Clearing forgets everything; the numbers go on.
    TrapLog log(2);
    log.Add(Record("a"));
    log.Add(Record("b"));
    log.Add(Record("c"));
    log.Clear();
    EXPECT_EQ(log.Size(), 0u);
    // An empty log has no first record, and the two numbers meet to say so.
    EXPECT_EQ(log.FirstSeq(), log.NextSeq());
    // Three records were added before the clearing, one of them already pushed out by the capacity
    // of 2, so the next number is 4.
    EXPECT_EQ(log.Add(Record("d")), 4u);
    EXPECT_EQ(log.At(0).Name, "d");
}

TEST_F(TrapLogTest, FilterIsAPartOfTheRowInAnyCase) {
    const TrapRecord r = Record("linkDown", {"ifIndex.2 **** (int, int32) 2", "sysName.0 **** (octets) Core, A"});
    // The filter is searched for in the cells joined by tabs, which is why "trap\t********"
    // matches across two columns. The last row fails because the separator "; " stands between
    // bindings and does not follow the final one.
    struct Case {
        const char *filter;
        bool match;
    } cases[] = {
        {"", true},        {"linkdown", true},        {"LINKDOWN", true},  {"127.0.0.1:40000", true},
        {"v2c", true},     {"ifIndex.2 ****", true},  {"core, a", true},   {"trap\t********", true},
        {"linkUp", false}, {"(int, int32) 3", false}, {"12:00:01", false}, {"sysName.0 **** (octets) Core, A; ", false},
    };
    for (const Case &c : cases) EXPECT_EQ(TrapMatches(r, c.filter), c.match) << c.filter;
    // Columns count from 0 in the order of the CSV header: 4 is the community, shown as the
    // placeholder, and 6 the bindings, joined into one line.
    EXPECT_EQ(TrapCell(r, 6), "ifIndex.2 **** (int, int32) 2; sysName.0 **** (octets) Core, A");
    EXPECT_EQ(TrapCell(r, 4), "********");
}

TEST_F(TrapLogTest, CsvFollowsRfc4180) {
    // A comma, a quote, a line feed or a carriage return puts the field in quotes, and a quote
    // inside is doubled. A semicolon needs none, and an empty text stays empty rather than
    // becoming a pair of quotes.
    struct Case {
        const char *text, *field;
    } cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\r", "\"cr\r\""},
        {"semi; colon", "semi; colon"},
    };
    for (const Case &c : cases) EXPECT_EQ(CsvField(c.text), c.field) << c.text;

    // Capacity 2 pushes the first of the three records out, so it must not turn up in the output
    // either.
    TrapLog log(2);
    log.Add(Record("dropped"));
    log.Add(Record("coldStart", {"sysUpTime.0 **** (timeticks) 0 days 00h:00m:01s.00th"}));
    // The byte E9 is an e with an acute accent in Latin-1; the output has it as C3 A9, its UTF-8
    // form.
    log.Add(Record("linkUp", {"ifDescr.1 **** (octets) eth0, \"up\"", "sysName.0 **** (octets) caf\xE9"}));
    std::ostringstream all;
    WriteTrapCsv(log, "", all);
    // Rows end with CR LF. Several bindings become lines of one field, also parted by CR LF, which
    // forces the quotes; TrapCell joins the same bindings with "; " instead.
    EXPECT_EQ(all.str(), "Time,Source,Version,Type,Community,Trap,Bindings\r\n"
                         "2026-12-15 12:00:00.000,127.0.0.1:40000,v2c,trap,********,coldStart,"
                         "sysUpTime.0 **** (timeticks) 0 days 00h:00m:01s.00th\r\n"
                         "2026-12-15 12:00:00.000,127.0.0.1:40000,v2c,trap,********,linkUp,"
                         "\"ifDescr.1 **** (octets) eth0, \"\"up\"\"\r\nsysName.0 **** (octets) caf\xC3\xA9\"\r\n");
    std::ostringstream some;
    // The filter works as in TrapMatches, without regard to case, and the header line is written
    // whatever it lets through.
    WriteTrapCsv(log, "COLD", some);
    EXPECT_EQ(some.str(), "Time,Source,Version,Type,Community,Trap,Bindings\r\n"
                          "2026-12-15 12:00:00.000,127.0.0.1:40000,v2c,trap,********,coldStart,"
                          "sysUpTime.0 **** (timeticks) 0 days 00h:00m:01s.00th\r\n");
}

// Names come from the modules where they know the notification; the generic
// traps have their standard names without them.
TEST_F(TrapLogTest, NotificationNamesThroughTheModules) {
    testsupport::TempDir dir;
    // A module of our own with an SNMPv1 trap of an enterprise.
    testsupport::WriteFile(dir.file("KX-TEST-TRAP-MIB.txt"), R"(KX-TEST-TRAP-MIB DEFINITIONS ::= BEGIN
IMPORTS enterprises FROM RFC1155-SMI
        TRAP-TYPE FROM RFC-1215;
kxTestEnterprise OBJECT IDENTIFIER ::= { enterprises 99998 }
kxTestAlarm TRAP-TYPE
    ENTERPRISE kxTestEnterprise
    DESCRIPTION "Sent by the tests."
    ::= 7
END
)");
    const char *old = std::getenv("MIBDIRS");
    // The text is copied because setenv may invalidate what getenv returned. From here on the old
    // pointer just tells whether the variable was set.
    const std::string saved = old ? old : "";
    setenv("MIBDIRS", dir.path().c_str(), 1);

    // The SNMPv1 trap 7 of enterprise 99998 is written as the enterprise's OID, then 0, then 7,
    // and that is how kxTestAlarm is found. An OID no module defines gets the name of its longest
    // known prefix, with the rest in numbers.
    struct Case {
        std::vector<smiUINT32> trap;
        const char *bare, *loaded;
    } cases[] = {
        {{1, 3, 6, 1, 6, 3, 1, 1, 5, 1}, "coldStart", "coldStart"},
        {{1, 3, 6, 1, 6, 3, 1, 1, 5, 3}, "linkDown", "linkDown"},
        {{1, 3, 6, 1, 6, 3, 1, 1, 5, 7}, "1.3.6.1.6.3.1.1.5.7", "snmpTraps.7"},
        {{1, 3, 6, 1, 4, 1, 99998, 0, 7}, "1.3.6.1.4.1.99998.0.7", "kxTestAlarm"},
        {{1, 3, 6, 1, 4, 1, 99999, 0, 1}, "1.3.6.1.4.1.99999.0.1", "enterprises.99999.0.1"},
        {{1, 3, 6, 1, 4, 1, 60000, 0, 1, 1, 0}, "1.3.6.1.4.1.60000.0.1.1.0", "enterprises.60000.0.1.1.0"},
    };
    // The bare names have to be checked before the modules are loaded, since loading changes the
    // answers for the same OIDs.
    for (const Case &c : cases) EXPECT_EQ(NameOf(c.trap), c.bare);
    ASSERT_TRUE(TmxLoadModule("RFC1213-MIB"));
    ASSERT_TRUE(TmxLoadModule("SNMPv2-MIB"));
    ASSERT_TRUE(TmxLoadModule("IF-MIB"));
    ASSERT_TRUE(TmxLoadModule("KX-TEST-TRAP-MIB"));
    for (const Case &c : cases) EXPECT_EQ(NameOf(c.trap), c.loaded);

    // No snmpTrapOID.0, or one that is no OID: no name.
    Bindings none;
    // The value is an OID, but it belongs to sysObjectID.0, so it must not be taken for the trap's
    // name.
    none.AddOid({1, 3, 6, 1, 2, 1, 1, 2, 0}, {1, 3, 6, 1, 4, 1, 1});
    EXPECT_EQ(TrapName(none.list), "");
    EXPECT_EQ(TrapName({}), "");

    // An unset variable is not the same as an empty one, so it is removed again if it was not
    // there before.
    if (old)
        setenv("MIBDIRS", saved.c_str(), 1);
    else
        unsetenv("MIBDIRS");
}

TEST_F(TrapLogTest, RecordOfAMessage) {
    ASSERT_TRUE(TmxLoadModule("SNMPv2-MIB"));
    Bindings b;
    b.AddOid({1, 3, 6, 1, 2, 1, 1, 2, 0}, {1, 3, 6, 1, 4, 1, 8072});
    // The trap's OID comes second here, so it has to be found by its name and not by its place in
    // the list.
    b.AddOid(kTrapOid0, {1, 3, 6, 1, 6, 3, 1, 1, 5, 2});
    struct Case {
        // The bindings stay the same for the three cases, so version and type can come from the
        // PDU type alone.
        int pdu;
        const char *version, *type;
    } cases[] = {{SNMP_PDU_V1TRAP, "v1", "trap"}, {SNMP_PDU_TRAP, "v2c", "trap"}, {SNMP_PDU_INFORM, "v2c", "inform"}};
    for (const Case &c : cases) {
        const TrapRecord r = MakeTrapRecord(c.pdu, "10.0.0.9:1620", b.list, std::chrono::system_clock::now());
        EXPECT_EQ(r.Version, c.version);
        EXPECT_EQ(r.Type, c.type);
        EXPECT_EQ(r.Source, "10.0.0.9:1620");
        // MakeTrapRecord is given no community, so the record can hold no more than the
        // placeholder.
        EXPECT_EQ(r.Secret, kHiddenSecret);
        EXPECT_EQ(r.Name, "warmStart");
        ASSERT_EQ(r.Bindings.size(), 2u);
        EXPECT_EQ(r.Bindings[0], "sysObjectID.0 **** (oid) enterprises.8072");
        EXPECT_EQ(r.Bindings[1], "snmpTrapOID.0 **** (oid) warmStart");
        // The time is that of the running clock, so its form is checked and not its value: 10
        // characters of date, a blank and 12 of time make 23.
        ASSERT_EQ(r.Time.size(), 23u);
        EXPECT_EQ(r.Time[10], ' ');
    }
    // An IPv6 address goes into brackets, zone included, because its own colons would otherwise
    // run into the one before the port.
    EXPECT_EQ(SourceText("127.0.0.1", 162), "127.0.0.1:162");
    EXPECT_EQ(SourceText("::1", 40000), "[::1]:40000");
    EXPECT_EQ(SourceText("fe80::1%eth0", 5), "[fe80::1%eth0]:5");
}

// A record keeps at most kMaxBindingText characters of binding lines, so
// that a flood of large traps stays bounded; what is cut says so.
TEST_F(TrapLogTest, LargeTrapsAreCut) {
    std::vector<smiUINT32> name = {1, 3, 6, 1, 2, 1, 1, 5, 0}; // 1.3.6.1.2.1.1.5.0 without modules
    // These 32 characters count towards the limit as well, so the sizes below subtract them to
    // land exactly on it.
    const std::string prefix = "1.3.6.1.2.1.1.5.0 **** (octets) ";
    // A line that reaches the limit exactly stays whole, and one character more cuts it and adds
    // "...". After 3000 characters of x and their prefix, the second line gets what is left. With
    // 10 characters left, or none, the next binding is not cut but counted in the closing note,
    // which says "binding" for one.
    struct Case {
        std::vector<size_t> sizes; // of each binding's string value
        std::vector<std::string> expected;
    } cases[] = {
        {{10, 20}, {prefix + std::string(10, 'x'), prefix + std::string(20, 'x')}},
        {{kMaxBindingText - prefix.size()}, {prefix + std::string(kMaxBindingText - prefix.size(), 'x')}},
        {{kMaxBindingText - prefix.size() + 1}, {prefix + std::string(kMaxBindingText - prefix.size(), 'x') + "..."}},
        {{3000, 3000, 5, 5},
         {prefix + std::string(3000, 'x'),
          (prefix + std::string(3000, 'x')).substr(0, kMaxBindingText - 3000 - prefix.size()) + "...",
          "(2 more bindings not kept)"}},
        {{kMaxBindingText - prefix.size() - 10, 50, 1},
         {prefix + std::string(kMaxBindingText - prefix.size() - 10, 'x'), "(2 more bindings not kept)"}},
        {{kMaxBindingText - prefix.size(), 1},
         {prefix + std::string(kMaxBindingText - prefix.size(), 'x'), "(1 more binding not kept)"}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> texts;
        // The bindings point into these strings. Without the reserve, growth would move the
        // strings, and a short one such as 5 characters, which may be stored inside the string
        // object itself, would leave its pointer dangling.
        texts.reserve(c.sizes.size());
        std::vector<AnswerBinding> list;
        for (size_t n : c.sizes) {
            texts.push_back(std::string(n, 'x'));
            AnswerBinding b;
            b.Name = {smiUINT32(name.size()), name.data()};
            b.Value.syntax = SNMP_SYNTAX_OCTETS;
            b.Value.value.string = {smiUINT32(n), reinterpret_cast<smiBYTE *>(texts.back().data())};
            list.push_back(b);
        }
        const TrapRecord r = MakeTrapRecord(SNMP_PDU_TRAP, "127.0.0.1:1", list, std::chrono::system_clock::now());
        EXPECT_EQ(r.Bindings, c.expected);
        size_t total = 0;
        for (const std::string &b : r.Bindings) total += b.size();
        // The limit covers the kept text; "..." and the closing note come on top. Here they are at
        // most 3 + 26 characters, within the 40 allowed.
        EXPECT_LE(total, kMaxBindingText + 40);
    }
}
