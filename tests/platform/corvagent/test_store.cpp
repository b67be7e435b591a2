// The object store's journal records: replaying what it wrote while changing,
// or what it dumps for a compaction, gives back the same state.
#include "modules.h"
#include "store.h"

#include "corvagent.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using cva::Oid;

// The byte count before the bytes keeps the fields apart even when the bytes hold a colon: a
// string "ten" ends in ":0:3:ten", an empty one in ":0:0:".
std::string Describe(const cva::Value &v) {
    std::ostringstream s;
    s << v.syntax << ":" << v.num << ":" << v.bytes.size() << ":" << v.bytes;
    return s.str();
}

// Every scalar and every row (enabled or not) with handle, state and values.
std::string Snapshot(cva::Store &store) {
    std::ostringstream s;
    // The walk starts before the first object and feeds each OID found back in as the next start,
    // until getNext() finds nothing further.
    Oid oid = {0};
    Oid next;
    cva::Target t;
    while (store.getNext(oid, false, next, t)) {
        // Cells are left out of this walk because the loop over the tables below writes each row
        // whole, whatever its state.
        if (t.scalar && t.scalar->special == cva::Special::None)
            s << cva::OidText(next) << "=" << Describe(store.read(t)) << "\n";
        // Needed for skipped objects too, or the same one would be found again without end.
        oid = next;
    }
    for (const auto &tb : store.tables())
        for (const auto &[index, row] : tb->rows) {
            // Handle, client and ctime are part of the comparison, so a replay has to bring back
            // the row's identity as well as its values.
            s << cva::OidText(tb->oid) << "/" << cva::OidText(index) << " h" << row.handle << " s" << row.state << " c"
              << row.client << " t" << row.ctime;
            for (const auto &v : row.values) s << " " << Describe(v);
            s << "\n";
        }
    return s.str();
}

// Stores to be compared must hold the same objects, because records name them by OID. A failed
// ASSERT here returns from this function only, not from the test that called it.
void Build(cva::Store &store) {
    cva::AddSystemGroup(store, {"descr", "contact", "name", "location"});
    std::string error;
    ASSERT_TRUE(cva::AddModule(store, "KESTRIX-KXBEEP-MIB", error)) << error;
}

TEST(Store, JournalAndCompactionRecordsRebuildTheSameState) {
    cva::Store live;
    Build(live);
    std::vector<std::string> journal;
    // Hooked up after Build(), so the list holds only records of the changes made below.
    live.journal = [&](const std::string &r) { journal.push_back(r); };

    const Oid entry = {1, 3, 6, 1, 4, 1, 64999, 99, 1, 9, 1};
    cva::Table *table = nullptr;
    cva::Row *row = nullptr;
    cva::Failure f;
    // Entry 0 is not used for a row and stays 0.
    uint32_t handles[4] = {};
    for (uint32_t i = 1; i <= 3; ++i) {
        ASSERT_TRUE(live.addInstance(entry, {i * 10}, 7, table, row, f)) << f.text;
        handles[i] = row->handle;
    }
    ASSERT_TRUE(live.setState(table->handle, handles[1], CVA_INSTANCE_ENABLED, f));
    ASSERT_TRUE(live.setState(table->handle, handles[2], CVA_INSTANCE_ENABLED, f));
    // Row 30 is added and then removed: history that the journal keeps but a dump of the present
    // state has no need of.
    ASSERT_TRUE(live.removeInstance(table->handle, handles[3], f));

    // Takes the steps of a live change in order: find the object, check the value, and only then
    // write it. A failed ASSERT leaves the lambda, not the test, so that change would simply be
    // missing.
    auto set = [&](const Oid &oid, cva::Value v) {
        cva::Target t;
        ASSERT_TRUE(live.resolveData(oid, t, f)) << f.text;
        ASSERT_TRUE(live.checkValue(t, v, f, oid)) << f.text;
        live.write(t, v, oid);
    };
    // 1ull << 40 has its low 32 bits all zero, so a record that cut numbers to 32 bits would give
    // back 0 and the snapshots would differ.
    cva::Value text{SNMP_SYNTAX_OCTETS, 0, "ten"}, hertz{SNMP_SYNTAX_INT, 440, ""}, control{SNMP_SYNTAX_INT, 3, ""},
        contact{SNMP_SYNTAX_OCTETS, 0, "ops"}, device{SNMP_SYNTAX_OID, 0, ""}, big{SNMP_SYNTAX_CNTR64, 1ull << 40, ""};
    device.setObjectId({1, 3, 6, 1, 4, 1, 64999, 5});
    set({1, 3, 6, 1, 4, 1, 64999, 99, 1, 9, 1, 2, 10}, text);
    set({1, 3, 6, 1, 4, 1, 64999, 99, 1, 9, 1, 3, 20}, hertz);
    set({1, 3, 6, 1, 4, 1, 64999, 99, 1, 4}, control);
    set({1, 3, 6, 1, 2, 1, 1, 4, 0}, contact);
    set({1, 3, 6, 1, 4, 1, 64999, 99, 1, 7, 0}, device);
    set({1, 3, 6, 1, 4, 1, 64999, 99, 1, 8, 0}, big);
    set({1, 3, 6, 1, 4, 1, 64999, 99, 1, 9, 1, 2, 10}, cva::NeutralValue(SNMP_SYNTAX_OCTETS)); // back to empty

    const std::string expected = Snapshot(live);
    // Makes sure the snapshot really shows the second row in its changed state; otherwise two
    // snapshots that both lack it would still compare equal.
    EXPECT_NE(expected.find("h" + std::to_string(handles[2]) + " s8"), std::string::npos) << expected;

    cva::Store fromJournal;
    Build(fromJournal);
    // The order matters: state and cell records refer to rows that earlier records add.
    for (const auto &r : journal) EXPECT_TRUE(fromJournal.replay(r));
    EXPECT_EQ(Snapshot(fromJournal), expected);

    std::vector<std::string> dumped;
    live.dump([&](const std::string &r) { dumped.push_back(r); });
    // The dump must be shorter than the history, in which row 30 came and went and the text of row
    // 10 was set twice.
    EXPECT_LT(dumped.size(), journal.size());
    cva::Store fromDump;
    Build(fromDump);
    for (const auto &r : dumped) EXPECT_TRUE(fromDump.replay(r));
    EXPECT_EQ(Snapshot(fromDump), expected);

    // New rows after a reload get handles of their own.
    ASSERT_TRUE(fromDump.addInstance(entry, {99}, 7, table, row, f));
    // Entry 0 is compared as well, so the new handle must also differ from 0.
    for (uint32_t h : handles) EXPECT_NE(row->handle, h);
}

TEST(Store, RecordsOfUnknownObjectsAreNotApplied) {
    cva::Store store;
    cva::AddSystemGroup(store, {"d", "c", "n", "l"});
    cva::Store full;
    Build(full);
    std::vector<std::string> records;
    full.journal = [&](const std::string &r) { records.push_back(r); };
    cva::Table *t = nullptr;
    cva::Row *row = nullptr;
    cva::Failure f;
    ASSERT_TRUE(full.addInstance({1, 3, 6, 1, 4, 1, 64999, 99, 1, 9, 1}, {5}, 1, t, row, f));
    // Without the module, the row's record has nowhere to go: the caller keeps it.
    EXPECT_FALSE(store.replay(records.at(0)));
    // The hex escape stops at "g", which is no hex digit: the record is one byte of value 9 and
    // seven letters, 8 bytes in all.
    EXPECT_FALSE(store.replay(std::string("\x09garbage", 8)));
    EXPECT_FALSE(store.replay(""));
}

// Records read back get the checks of a live change: what the module does
// not allow now is kept aside (not served), what this agent never writes is
// damage.
TEST(Store, RecordsReadBackGetTheChecksOfALiveChange) {
    using R = cva::Store::Replayed;
    // Writes the record by hand, so that any index can be tried without going through
    // addInstance(). The four numbers after the index are the same each time, so the outcome
    // depends on the index alone.
    const Oid entry = {1, 3, 6, 1, 4, 1, 64999, 99, 1, 9, 1}, volume = {1, 3, 6, 1, 4, 1, 64999, 99, 1, 3, 0};
    auto add = [&](const Oid &index) {
        cva::Writer w;
        w.u8(cva::RecAdd);
        w.oid(entry);
        w.oid(index);
        for (uint32_t v : {77u, 1u, 0u, 0u}) w.u32(v);
        return w.data();
    };
    // The extra text goes behind a complete record, which makes the case with trailing bytes.
    auto set = [](const Oid &oid, cva::Value v, const std::string &extra = "") {
        cva::Writer w;
        w.u8(cva::RecSet);
        w.oid(oid);
        w.value(v);
        return w.data() + extra;
    };
    // The overlong index has 120 parts, which would fit by itself; behind the 11 parts of the
    // entry's OID it makes at least 131, more than the 128 an SNMP OID may have.
    struct Case {
        const char *name;
        std::string record;
        R expected;
    } cases[] = {
        {"row in the index range", add({5}), R::Applied},
        {"row with index 0", add({0}), R::Aside},
        {"row with index 4294967295", add({4294967295u}), R::Aside},
        {"row with two index parts", add({5, 6}), R::Aside},
        {"row with an index too long for an OID", add(Oid(120, 1)), R::Malformed},
        {"value in range", set(volume, {SNMP_SYNTAX_GAUGE32, 40, ""}), R::Applied},
        {"value out of range", set(volume, {SNMP_SYNTAX_GAUGE32, 101, ""}), R::Aside},
        {"string longer than its SIZE",
         set({1, 3, 6, 1, 4, 1, 64999, 99, 1, 1, 0}, {SNMP_SYNTAX_OCTETS, 0, std::string(256, 'x')}), R::Aside},
        {"value of the agent's own object", set({1, 3, 6, 1, 2, 1, 1, 1, 0}, {SNMP_SYNTAX_OCTETS, 0, "x"}), R::Aside},
        {"trailing bytes", set(volume, {SNMP_SYNTAX_GAUGE32, 40, ""}, "z"), R::Malformed},
        {"empty", "", R::Malformed},
        {"unknown type", std::string("\x09garbage", 8), R::Malformed},
    };
    // One store takes the cases in turn, so later records meet the row and the value that earlier
    // ones left; the checks after the loop depend on this.
    cva::Store store;
    Build(store);
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        // Compared as int because an enum class does not convert by itself, and numbers are
        // readable in a failure message.
        EXPECT_EQ(int(store.load(tc.record)), int(tc.expected));
    }
    // Only what was applied is served.
    cva::Target t;
    cva::Failure f;
    ASSERT_TRUE(store.resolveData(volume, t, f));
    // The record with 101 was loaded after the one with 40, so 40 shows that a record put aside
    // does not overwrite the value.
    EXPECT_EQ(store.read(t).num, 40u);
    const cva::Table *table = store.findTable(entry);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->rows.size(), 1u);
    EXPECT_EQ(table->rows.count({5}), 1u);
}

} // namespace
