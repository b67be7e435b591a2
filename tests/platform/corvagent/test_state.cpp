// The agent's state file against damage, growth over many runs and crashes
// in the middle of a compaction, through a real corvagentd.
#include "AgentTestUtil.h"
#include "journal.h"
#include "store.h"
#include "wire.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

using namespace agenttest;
using testsupport::Corvagentd;

namespace {

const Sub kDescr = Cat(kSpeaker, {1, 0});

// A missing file counts as 0 bytes, so a loop that waits for the file to shrink ends on that as
// well.
size_t FileSize(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? size_t(st.st_size) : 0;
}

size_t Count(const std::string &text, const std::string &what) {
    size_t n = 0;
    // The search resumes one character after each hit, so overlapping matches would be counted
    // too.
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// Every row of the tone table (enabled or not) by index, with its state.
std::map<uint32_t, uint32_t> Rows(const Client &c) {
    std::map<uint32_t, uint32_t> rows;
    CvaEntryInstanceInfo info;
    memset(&info, 0, sizeof info);
    info.size = sizeof info;
    CVA_HANDLE t = c.table();
    // Call 0 adds nothing to the map; rows are taken from index 1 on, until a call fails. The size
    // field has to be set before the first call.
    if (!CvaEnumEntryInstances(c.agent, 0, t, &info)) return rows;
    for (uint32_t i = 1; CvaEnumEntryInstances(c.agent, i, t, &info); ++i) rows[info.indexOid[0]] = info.state;
    return rows;
}

// Appends history to the stopped agent's state file: many changes of
// speakerDescr, the last of which sets `last`.
void AddHistory(const std::string &statePath, size_t bytes, const std::string &last) {
    // Opens the journal directly, in this process, with a callback that ignores the records
    // already there. A failed ASSERT leaves only this helper, and the calling test goes on.
    cva::Journal j;
    size_t dropped = 0;
    std::string err;
    ASSERT_TRUE(j.open(
        statePath, [](const std::string &) {}, err, dropped))
        << err;
    auto set = [&](const std::string &text) {
        cva::Writer w;
        w.u8(cva::RecSet);
        w.oid(kDescr);
        w.value(cva::Value{SNMP_SYNTAX_OCTETS, 0, text});
        j.append(w.data());
    };
    // The size is checked after each flushed batch of 1000 records, so the file grows by at least
    // `bytes` and overshoots by less than one batch.
    for (size_t start = j.size(); j.size() < start + bytes;) {
        for (int i = 0; i < 1000; ++i) set("an older description of the speaker, number " + std::to_string(i));
        ASSERT_TRUE(j.flush(err)) << err;
    }
    set(last);
    ASSERT_TRUE(j.flush(err)) << err;
}

TEST(AgentState, DamageInTheMiddleOfTheStateFileLosesOnlyTheDamagedRecord) {
    Corvagentd agent;
    ASSERT_TRUE(agent.start()) << agent.log();
    {
        Client c(agent);
        for (uint32_t i = 1; i <= 40; ++i) ASSERT_NE(c.addRow(i), 0u) << LastErrorText();
    }
    ASSERT_TRUE(agent.stop());
    std::string bytes = testsupport::ReadFile(agent.statePath);
    // Flips a single bit about halfway through, so there are intact records on both sides of the
    // damage.
    bytes[bytes.size() / 2] ^= 0x04;
    testsupport::WriteFile(agent.statePath, bytes);

    ASSERT_TRUE(agent.restart()) << agent.log();
    std::string log = agent.log();
    EXPECT_NE(log.find("is damaged"), std::string::npos) << log;
    EXPECT_NE(log.find("at offset "), std::string::npos) << log;
    std::vector<std::string> copies;
    for (const auto &e : std::filesystem::directory_iterator(agent.dir.path()))
        if (e.path().filename().string().rfind("state.journal.damaged-", 0) == 0) copies.push_back(e.path());
    ASSERT_EQ(copies.size(), 1u);
    // The copy has to match the damaged bytes exactly, so it must be taken before the repair
    // touches the file.
    EXPECT_EQ(testsupport::ReadFile(copies[0]), bytes);
    {
        // One record is lost: a row, or the switch that enabled it. Every
        // row written after the damage is back, enabled.
        Client c(agent);
        auto rows = Rows(c);
        // If the record that made a row is lost, 39 rows remain, all enabled. If the one that
        // enabled it is lost, all 40 remain with one disabled. Either way 39 are enabled.
        EXPECT_GE(rows.size(), 39u);
        size_t enabled = 0;
        for (const auto &[index, state] : rows) enabled += state == CVA_INSTANCE_ENABLED;
        EXPECT_EQ(enabled, 39u);
        for (uint32_t i = 30; i <= 40; ++i) EXPECT_EQ(rows[i], uint32_t(CVA_INSTANCE_ENABLED)) << i;
        ASSERT_NE(c.addRow(41), 0u);
    }
    // Repaired: the next start finds nothing wrong, and keeps the change since.
    ASSERT_TRUE(agent.stop());
    ASSERT_TRUE(agent.restart()) << agent.log();
    // The log still holds the message from the previous start, so a count of 1 means this start
    // added none.
    EXPECT_EQ(Count(agent.log(), "is damaged"), 1u) << agent.log();
    Client c(agent);
    EXPECT_EQ(Rows(c).count(41), 1u);
}

TEST(AgentState, StateFileMostlyHistoryIsCompactedAtStart) {
    Corvagentd agent;
    ASSERT_TRUE(agent.start()) << agent.log();
    {
        Client c(agent);
        ASSERT_NE(c.addRow(5), 0u);
        ASSERT_TRUE(c.setText(Cat(kFreqEntry, {2, 5}), "five"));
    }
    ASSERT_TRUE(agent.stop());
    // 5 MiB of superseded values against one row and two texts, so nearly the whole file can go.
    // The 4096-byte limit below shows that it did.
    AddHistory(agent.statePath, 5u << 20, "the newest description");
    ASSERT_GT(FileSize(agent.statePath), 5u << 20);

    ASSERT_TRUE(agent.restart()) << agent.log();
    EXPECT_LT(FileSize(agent.statePath), 4096u);
    EXPECT_NE(agent.log().find("compacted"), std::string::npos) << agent.log();
    Client c(agent);
    EXPECT_EQ(c.getText(kDescr), "the newest description");
    EXPECT_EQ(c.getText(Cat(kFreqEntry, {2, 5})), "five");
    EXPECT_EQ(Rows(c), (std::map<uint32_t, uint32_t>{{5, CVA_INSTANCE_ENABLED}}));
}

TEST(AgentState, KillNineDuringCompactionLosesNothing) {
    Corvagentd agent;
    ASSERT_TRUE(agent.start()) << agent.log();
    std::map<uint32_t, std::string> expected;
    std::string descr = "round 0";
    {
        Client c(agent);
        ASSERT_NE(c.addRow(1), 0u);
        ASSERT_TRUE(c.setText(Cat(kFreqEntry, {2, 1}), "one"));
        expected[1] = "one";
    }
    agent.kill9();

    // How long a start takes until the compaction has replaced the file.
    AddHistory(agent.statePath, 5u << 20, descr);
    auto t0 = std::chrono::steady_clock::now();
    // Starts the process directly instead of through agent.restart(), so that the file can be
    // watched while the start is still under way.
    agent.proc = testsupport::Process();
    ASSERT_TRUE(agent.proc.start(agent.command(), agent.logPath));
    // 1 MiB lies between the two sizes: the history is over 5 MiB and the compacted file far
    // smaller. Dropping below it shows that the new file is in place.
    while (FileSize(agent.statePath) > (1u << 20) && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    auto full = std::chrono::steady_clock::now() - t0;
    ASSERT_LT(FileSize(agent.statePath), 1u << 20) << agent.log();
    agent.kill9();

    constexpr int kRounds = 12;
    int before = 0; // rounds killed before the compacted file replaced the old one
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The history ends with the description already in force, so the file grows while the
        // expected state stays the same.
        AddHistory(agent.statePath, 5u << 20, descr);
        agent.proc = testsupport::Process();
        ASSERT_TRUE(agent.proc.start(agent.command(), agent.logPath));
        // Spreads the kills evenly over the measured time: round 1 kills at once, round 7 after
        // 6/11 of it, and round 12 after all of it.
        std::this_thread::sleep_for(full * (round - 1) / (kRounds - 1));
        agent.kill9();
        before += FileSize(agent.statePath) > (1u << 20);

        // This start runs to the end on whatever the killed one left behind, and has to find every
        // change acknowledged in earlier rounds.
        ASSERT_TRUE(agent.restart()) << agent.log();
        Client c(agent);
        EXPECT_EQ(c.getText(kDescr), descr);
        auto rows = Rows(c);
        ASSERT_EQ(rows.size(), expected.size());
        for (const auto &[index, text] : expected) EXPECT_EQ(c.getText(Cat(kFreqEntry, {2, index})), text) << index;
        // An acknowledged change, then a crash right away.
        descr = "round " + std::to_string(round);
        ASSERT_TRUE(c.setText(kDescr, descr));
        uint32_t index = uint32_t(100 + round);
        ASSERT_NE(c.addRow(index), 0u);
        ASSERT_TRUE(c.setText(Cat(kFreqEntry, {2, index}), "row " + std::to_string(round)));
        expected[index] = "row " + std::to_string(round);
        agent.kill9();
    }
    // Recorded and not asserted, because how many kills land before the replacement depends on the
    // machine's timing.
    RecordProperty("killed_before_rename", before);
    // The log spans all the rounds, so no interrupted compaction may have left a file that a later
    // start takes for damaged.
    EXPECT_EQ(agent.log().find("is damaged"), std::string::npos) << agent.log();
}

} // namespace
