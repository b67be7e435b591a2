// The state journal on its own: replay, repair of a damaged tail, compaction
// and the lock against a second agent.
#include "journal.h"
#include "wire.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <functional>
#include <set>

namespace {

// Opens the journal and returns the replayed records in file order. A failed open can look like an
// empty journal here, so a test that cares must pass error, which is set to an empty string on
// success.
std::vector<std::string> Open(cva::Journal &j, const std::string &path, size_t *dropped = nullptr,
                              std::string *error = nullptr) {
    std::vector<std::string> seen;
    std::string err;
    size_t d = 0;
    bool ok = j.open(
        path, [&](const std::string &r) { seen.push_back(r); }, err, d);
    if (dropped) *dropped = d;
    if (error) *error = ok ? "" : err;
    return seen;
}

TEST(Journal, RecordsComeBackInOrder) {
    testsupport::TempDir dir;
    std::string path = dir.file("state");
    {
        cva::Journal j;
        EXPECT_TRUE(Open(j, path).empty());
        std::string err;
        j.append("one");
        j.append(std::string(100000, 'x'));
        // An empty record is valid and must come back as a record of its own, not be taken for the
        // end of the data.
        j.append("");
        ASSERT_TRUE(j.flush(err)) << err;
        // The journal is destroyed without another flush, and the record must be absent
        // afterwards: only flush makes appended records lasting.
        j.append("never flushed");
    }
    cva::Journal j;
    EXPECT_EQ(Open(j, path), (std::vector<std::string>{"one", std::string(100000, 'x'), ""}));
}

TEST(Journal, DamagedTailIsCutAndLaterRecordsSurvive) {
    struct Case {
        const char *name;
        std::string tail;
    };
    // The sizes are explicit because the tails contain zero bytes. The "ab" stands in a literal of
    // its own because a and b are hex digits and would otherwise be read as part of the escape
    // before them.
    const Case cases[] = {
        {"half a header", std::string("\x05\x00", 2)},
        {"payload cut short", std::string("\x05\x00\x00\x00\x00\x00\x00\x00"
                                          "ab",
                                          10)},
        {"checksum wrong", std::string("\x02\x00\x00\x00\x01\x02\x03\x04"
                                       "ab",
                                       10)},
        {"absurd length", std::string("\xff\xff\xff\xff\x00\x00\x00\x00", 8)},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        testsupport::TempDir dir;
        std::string path = dir.file("state"), err;
        {
            cva::Journal j;
            Open(j, path);
            j.append("kept");
            ASSERT_TRUE(j.flush(err));
        }
        // The temporary stream is destroyed at the end of the statement, so the tail is in the
        // file before the journal is opened again.
        std::ofstream(path, std::ios::app | std::ios::binary) << tc.tail;
        size_t dropped = 0;
        {
            cva::Journal j;
            // This open both reports the tail and removes it. If the bytes stayed, "next" would be
            // written behind them and the third open would not report 0 dropped bytes.
            EXPECT_EQ(Open(j, path, &dropped), std::vector<std::string>{"kept"});
            EXPECT_EQ(dropped, tc.tail.size());
            j.append("next");
            ASSERT_TRUE(j.flush(err));
        }
        cva::Journal j;
        EXPECT_EQ(Open(j, path, &dropped), (std::vector<std::string>{"kept", "next"}));
        EXPECT_EQ(dropped, 0u);
    }
}

TEST(Journal, CompactionRewritesTheFileFromTheLiveState) {
    testsupport::TempDir dir;
    std::string path = dir.file("state"), err;
    {
        cva::Journal j;
        Open(j, path);
        for (int i = 0; i < 1000; ++i) j.append("change " + std::to_string(i));
        ASSERT_TRUE(j.flush(err));
        size_t before = j.size();
        // The callback hands over the complete live state, and whatever it does not pass to out is
        // gone from the file: the 1000 changes give way to two records.
        ASSERT_TRUE(j.compact(
            [](const auto &out) {
                out("live A");
                out("live B");
            },
            err))
            << err;
        EXPECT_LT(j.size(), before);
        // An append after compaction must land in the new file, behind the live records, and not
        // in the one it replaced.
        j.append("after");
        ASSERT_TRUE(j.flush(err));
    }
    cva::Journal j;
    EXPECT_EQ(Open(j, path), (std::vector<std::string>{"live A", "live B", "after"}));
    EXPECT_FALSE(std::ifstream(path + ".tmp").good());
}

TEST(Journal, RefusesSecondOwnerAndForeignFiles) {
    testsupport::TempDir dir;
    std::string path = dir.file("state"), error;
    cva::Journal first, second;
    Open(first, path);
    // The first journal must still be open here, since it is the one that holds the file.
    Open(second, path, nullptr, &error);
    EXPECT_NE(error.find("in use by another agent"), std::string::npos) << error;

    std::string foreign = dir.file("notes.txt");
    testsupport::WriteFile(foreign, "shopping list\n");
    cva::Journal third;
    // A file that does not look like a journal is refused and left alone. A journal with one
    // flipped byte in its magic is repaired instead, as the damage cases further down show.
    Open(third, foreign, nullptr, &error);
    EXPECT_NE(error.find("is not a corvagentd state file"), std::string::npos) << error;
    EXPECT_EQ(testsupport::ReadFile(foreign), "shopping list\n"); // left as it was
}

} // namespace

namespace {

// A journal of 40 records of 100 bytes each, in the current format or in the
// first one (length, CRC-32 of the payload, payload), which the agent wrote
// until the format got a marker.
std::string Payload(int i) {
    // Padding brings each payload to exactly 100 bytes, which the offsets in MakeJournal rely on.
    // Payload(7) is "record 7 " (9 bytes) followed by 91 times 'h'.
    std::string p = "record " + std::to_string(i) + " ";
    return p + std::string(100 - p.size(), char('a' + i % 26));
}

struct Layout {
    std::string bytes;
    std::vector<size_t> offsets; // where each record starts
};

Layout MakeJournal(bool firstFormat, int count = 40) {
    Layout l;
    if (!firstFormat) {
        testsupport::TempDir dir;
        std::string path = dir.file("state"), err;
        {
            cva::Journal j;
            Open(j, path);
            for (int i = 0; i < count; ++i) j.append(Payload(i));
            EXPECT_TRUE(j.flush(err)) << err;
        }
        l.bytes = testsupport::ReadFile(path);
        // The file magic takes 8 bytes and each record 112, that is 12 bytes of header and 100 of
        // payload. Record 20 thus starts at 8 + 20 * 112 = 2248.
        for (int i = 0; i < count; ++i) l.offsets.push_back(8 + size_t(i) * 112);
        return l;
    }
    // The journal writes only the current format, so the first one is put together by hand. Its
    // header has 8 bytes, which makes a record 108 bytes long and puts record 20 at 2168.
    l.bytes = "CVAJRNL1";
    for (int i = 0; i < count; ++i) {
        l.offsets.push_back(l.bytes.size());
        std::string p = Payload(i);
        cva::Writer w;
        w.u32(uint32_t(p.size()));
        w.u32(cva::Crc32(p.data(), p.size()));
        l.bytes += w.data() + p;
    }
    return l;
}

struct DamageCase {
    const char *name;
    // Only the bytes are changed. The offsets keep describing the undamaged layout, even after a
    // case has inserted or cut something.
    std::function<void(Layout &)> damage;
    std::set<int> lost;   // records that do not come back
    bool torn = false;    // an unfinished write: cut without keeping a copy
    bool refuse7 = false; // the caller refuses record 7 although it verifies
};

std::vector<std::string> Expected(const std::set<int> &lost, int count = 40) {
    std::vector<std::string> v;
    for (int i = 0; i < count; ++i)
        if (!lost.count(i)) v.push_back(Payload(i));
    return v;
}

TEST(Journal, DamageLosesOnlyWhatDoesNotVerify) {
    // Offset 4 is the low byte of the length in the current format: 100 becomes 116, so the record
    // seems to reach into the next one, and record 21 must be found all the same. In the first
    // format offset 4 falls into the checksum, and again only that record is lost.
    auto flip = [](size_t record, size_t at) { return [=](Layout &l) { l.bytes[l.offsets[record] + at] ^= 0x10; }; };
    // The zero run covers bytes 5 to 304 counted from the start of record 15. It ends inside
    // record 17 in both formats, as record 18 starts at 336 or 324, so exactly three records are
    // lost. Inserted zeros or text cost no record but still count as damage. A shortened last
    // record is torn, whereas a complete last record with a wrong byte is damaged.
    const DamageCase cases[] = {
        {"flipped byte in a middle record's payload", flip(20, 40), {20}},
        {"flipped byte in a middle record's length", flip(20, 4), {20}},
        {"flipped high bit of a middle record's length", [](Layout &l) { l.bytes[l.offsets[20] + 7] ^= 0x80; }, {20}},
        {"flipped byte in the first record", flip(0, 30), {0}},
        {"zero run over records 15 to 17",
         [](Layout &l) { std::fill_n(l.bytes.begin() + long(l.offsets[15]) + 5, 300, '\0'); },
         {15, 16, 17}},
        {"128 KiB of zeros between two records",
         [](Layout &l) { l.bytes.insert(l.offsets[21], std::string(131072, '\0')); },
         {}},
        {"128 KiB of zeros at the end", [](Layout &l) { l.bytes += std::string(131072, '\0'); }, {}},
        {"garbage between two records",
         [](Layout &l) { l.bytes.insert(l.offsets[30], "no record at all, just some text"); },
         {}},
        {"flipped byte in the last record", flip(39, 50), {39}},
        {"last record cut short", [](Layout &l) { l.bytes.resize(l.bytes.size() - 30); }, {39}, true},
        {"last record's header cut short", [](Layout &l) { l.bytes.resize(l.offsets[39] + 5); }, {39}, true},
        {"a record that verifies but is refused", [](Layout &) {}, {7}, false, true},
        {"flipped byte in the file's magic", [](Layout &l) { l.bytes[3] ^= 0x01; }, {}},
    };
    for (bool firstFormat : {false, true}) {
        for (const auto &tc : cases) {
            SCOPED_TRACE(std::string(tc.name) + (firstFormat ? " (first format)" : ""));
            testsupport::TempDir dir;
            std::string path = dir.file("state"), err;
            Layout l = MakeJournal(firstFormat);
            tc.damage(l);
            testsupport::WriteFile(path, l.bytes);
            cva::JournalLoad load;
            std::vector<std::string> seen;
            {
                cva::Journal j;
                ASSERT_TRUE(j.open(
                    path,
                    [&](const std::string &r) {
                        // Returning false refuses the record. It then counts as damaged although
                        // its checksum is right, and is missing from load.records.
                        if (tc.refuse7 && r == Payload(7)) return false;
                        seen.push_back(r);
                        return true;
                    },
                    err, load))
                    << err;
                EXPECT_EQ(seen, Expected(tc.lost));
                EXPECT_EQ(load.records, seen.size());
                EXPECT_EQ(load.converted, firstFormat);
                j.append("after");
                ASSERT_TRUE(j.flush(err)) << err;
            }
            // Damage is recognised by comparing with a freshly made journal, which works because
            // MakeJournal gives the same bytes each time. The refused record has to be named
            // separately, since that case leaves the file unchanged.
            bool damaged = !tc.torn && (tc.refuse7 || l.bytes != MakeJournal(firstFormat).bytes);
            EXPECT_EQ(load.torn != 0, tc.torn);
            EXPECT_EQ(!load.damaged.empty(), damaged);
            if (damaged) {
                // The file as it was is kept beside the repaired one.
                EXPECT_EQ(load.copy.rfind(path + ".damaged-", 0), 0u) << load.copy;
                EXPECT_EQ(testsupport::ReadFile(load.copy), l.bytes);
            } else {
                EXPECT_TRUE(load.copy.empty());
            }
            // Repaired for good: the next open finds nothing wrong and loses nothing.
            cva::Journal again;
            // Starting at 1 shows that open really writes the 0 expected below.
            size_t dropped = 1;
            auto all = Expected(tc.lost);
            all.push_back("after");
            EXPECT_EQ(Open(again, path, &dropped), all);
            EXPECT_EQ(dropped, 0u);
            // The repaired or converted file carries the magic of the current format, also when it
            // began in the first one or its magic was damaged.
            EXPECT_EQ(testsupport::ReadFile(path).substr(0, 8), "CVAJRNL2");
        }
    }
}

TEST(Journal, DamageIsLocatedInTheLoad) {
    testsupport::TempDir dir;
    std::string path = dir.file("state"), err;
    Layout l = MakeJournal(false);
    l.bytes[l.offsets[12] + 50] ^= 1;
    l.bytes[l.offsets[30] + 50] ^= 1;
    testsupport::WriteFile(path, l.bytes);
    cva::Journal j;
    cva::JournalLoad load;
    ASSERT_TRUE(j.open(
        path, [](const std::string &) { return true; }, err, load))
        << err;
    ASSERT_EQ(load.damaged.size(), 2u);
    // Offsets count from the start of the file, magic included: record 12 is at 8 + 12 * 112 =
    // 1352. The intact records between the two places keep them from being reported as one.
    EXPECT_EQ(load.damaged[0].offset, l.offsets[12]);
    EXPECT_EQ(load.damaged[0].length, 112u);
    EXPECT_EQ(load.damaged[1].offset, l.offsets[30]);
    EXPECT_EQ(load.records, 38u);
}

TEST(Journal, DamageThatCannotBeRepairedStaysAndNothingIsLost) {
    testsupport::TempDir dir;
    std::string path = dir.file("state"), err;
    Layout l = MakeJournal(false);
    l.bytes[l.offsets[10] + 50] ^= 1;
    testsupport::WriteFile(path, l.bytes);
    // The rewrite goes through path.tmp, which can not be created now.
    ASSERT_EQ(mkdir((path + ".tmp").c_str(), 0700), 0);
    std::vector<std::string> seen;
    auto take = [&](const std::string &r) {
        seen.push_back(r);
        return true;
    };
    // The first run appends "after" behind the damage that is still there. The second must report
    // the same damage at the same offset and also read the new record.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        seen.clear();
        cva::Journal j;
        cva::JournalLoad load;
        ASSERT_TRUE(j.open(path, take, err, load)) << err;
        EXPECT_FALSE(load.unrepaired.empty());
        ASSERT_EQ(load.damaged.size(), 1u);
        EXPECT_EQ(load.damaged[0].offset, l.offsets[10]);
        auto expected = Expected({10});
        if (run) expected.push_back("after");
        EXPECT_EQ(seen, expected);
        if (!run) {
            j.append("after");
            ASSERT_TRUE(j.flush(err)) << err;
        }
    }
    ASSERT_EQ(rmdir((path + ".tmp").c_str()), 0);
    {
        cva::Journal j;
        cva::JournalLoad load;
        seen.clear();
        ASSERT_TRUE(j.open(path, take, err, load)) << err;
        EXPECT_TRUE(load.unrepaired.empty());
        // 39 of the original records and "after" make 40. With the directory gone, this open can
        // do the repair, so the one after it drops nothing.
        EXPECT_EQ(seen.size(), 40u);
    }
    cva::Journal again;
    size_t dropped = 1;
    EXPECT_EQ(Open(again, path, &dropped).size(), 40u);
    EXPECT_EQ(dropped, 0u);
}

TEST(Journal, FileMostlyHistoryWantsCompactionRightAfterOpen) {
    testsupport::TempDir dir;
    std::string path = dir.file("state"), err;
    {
        cva::Journal j;
        Open(j, path);
        for (int i = 0; i < 50000; ++i) j.append(Payload(i));
        ASSERT_TRUE(j.flush(err)) << err;
    }
    cva::Journal j;
    Open(j, path);
    // The callback passes the live records as compact would get them, here one of the 50000 in the
    // file, so nearly all of it is history.
    j.measureLive([](const auto &out) { out(Payload(49999)); });
    EXPECT_TRUE(j.wantsCompaction());
    j.measureLive([](const auto &out) {
        for (int i = 0; i < 30000; ++i) out(Payload(i));
    });
    // With 30000 of 50000 records live, rewriting would save less than half of the file, and
    // compaction is not wanted.
    EXPECT_FALSE(j.wantsCompaction());
}

} // namespace
