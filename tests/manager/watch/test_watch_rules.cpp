// Rules of the watch without a window or a socket: counter deltas and
// rates (wraps, Counter64 at the top of its range, an agent restart, the
// first sample), the history bound, the plotted segments, the CSV text and
// how a poll's answer is read.
#include "WatchRequest.h"
#include "WatchSeries.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace mcore;

namespace {

// One past the largest Counter32, so k2to32 - 10 is ten steps before the counter returns to 0.
// kTop64 below is the largest 64-bit value itself, so a wrap from there needs one more step to
// reach 0: from kTop64 - 99 to 100 is 99 + 1 + 100 = 200.
constexpr uint64_t k2to32 = 0x100000000ull;
constexpr uint64_t kTop64 = 0xFFFFFFFFFFFFFFFFull;

// Builds a successful reading directly, without going through ReadingOf. The raw number is not cut
// to the width of the syntax, so callers must keep 32-bit values in range themselves.
WatchReading Value(uint32_t syntax, uint64_t raw) {
    WatchReading r;
    r.Ok = true;
    r.Syntax = syntax;
    r.Raw = raw;
    return r;
}

WatchReading C32(uint64_t raw) { return Value(SNMP_SYNTAX_CNTR32, raw); }
WatchReading C64(uint64_t raw) { return Value(SNMP_SYNTAX_CNTR64, raw); }
WatchReading G32(uint64_t raw) { return Value(SNMP_SYNTAX_GAUGE32, raw); }

} // namespace

// An empty delta means a reset. From 5000 to 4000 a wrap would need 2^32 - 1000 steps, more than
// half the range, so it is refused; from 0x80000000 to 0 it needs exactly half and still counts.
TEST(WatchRate, CounterDeltas) {
    struct Row {
        uint32_t syntax;
        uint64_t before, after;
        bool rate;
        uint64_t delta;
    } rows[] = {
        {SNMP_SYNTAX_CNTR32, 100, 350, true, 250},
        {SNMP_SYNTAX_CNTR32, 7, 7, true, 0},
        {SNMP_SYNTAX_CNTR32, k2to32 - 10, 5, true, 15},              // wrapped at 2^32
        {SNMP_SYNTAX_CNTR32, k2to32 - 1, 0, true, 1},                // the last step of the range
        {SNMP_SYNTAX_CNTR32, 5000, 4000, false, 0},                  // went back: a reset, not a wrap
        {SNMP_SYNTAX_CNTR32, 0x80000000ull, 0, true, 0x80000000ull}, // half the range: still a wrap
        {SNMP_SYNTAX_CNTR32, 0x7FFFFFFFull, 0, false, 0},            // more than half: a reset
        {SNMP_SYNTAX_CNTR64, kTop64 - 99, 100, true, 200},           // wrapped at 2^64
        {SNMP_SYNTAX_CNTR64, kTop64 - 1, kTop64, true, 1},
        {SNMP_SYNTAX_CNTR64, k2to32 - 10, k2to32 + 5, true, 15}, // no wrap at 2^32 for Counter64
        {SNMP_SYNTAX_CNTR64, 1000000, 10, false, 0},             // a reset
    };
    for (const Row &r : rows) {
        const auto d = CounterDelta(r.syntax, r.before, r.after);
        EXPECT_EQ(d.has_value(), r.rate) << r.before << " -> " << r.after;
        // The delta is read only when one exists and one was expected; a mismatch has already been
        // reported by the check above.
        if (d && r.rate) {
            EXPECT_EQ(*d, r.delta) << r.before << " -> " << r.after;
        }
    }
}

// The steps share one history, so each expected rate depends on the rows before it. After the
// restart at 6000 the counter reads 700, and that becomes the new base: 900 a second later gives
// 200/s. At 10000 the base is the 200 taken at 8000, because the error at 9000 leaves it alone:
// (1200 - 200) / 2 s = 500.
TEST(WatchRate, RatesGapsAndValues) {
    // Each step: the time (ms), sysUpTime (0: not asked), the readings of
    // the counter and the gauge; then what the counter's cell holds.
    struct Step {
        int64_t time;
        uint32_t upTime;
        WatchReading counter, gauge;
        bool hasRate;
        double rate;
        const char *why;
    } steps[] = {
        {1000, 100, C32(1000), G32(40), false, 0, "the first sample has no rate"},
        {3000, 300, C32(3000), G32(41), true, 1000, "2000 in 2 s"},
        {4000, 400, C32(k2to32 - 500), G32(42), true, double(k2to32 - 3500), "a large but forward step"},
        {5000, 500, C32(500), G32(43), true, 1000, "wrapped at 2^32"},
        {6000, 50, C32(700), G32(44), false, 0, "sysUpTime went back: a restart, a gap"},
        {7000, 150, C32(900), G32(45), true, 200, "rates again after the restart"},
        {8000, 250, C32(100), G32(46), false, 0, "went back without a restart seen: a gap"},
        {8000, 250, C32(200), G32(46), false, 0, "no time between two samples"},
        {9000, 0, FailedReading("noSuchName"), G32(47), false, 0, "an error is a gap"},
        {10000, 0, C32(1200), G32(48), true, 500, "rate over the time since the last value"},
        {11000, 0, G32(5), G32(49), false, 0, "another syntax: a first sample again"},
    };
    WatchHistory h;
    // The index returned is the position of the series' cell in each row and of its reading in
    // each poll, so the order of these two calls must match {counter, gauge} below.
    ASSERT_EQ(h.AddSeries("ifInOctets.1"), 0u);
    ASSERT_EQ(h.AddSeries("speakerVolume.0"), 1u);
    for (const Step &s : steps) {
        // An up time of 0 is passed as absent, not as a number; otherwise the step from 250 to 0
        // would look like a restart.
        h.AddPoll(s.time, s.upTime ? std::optional<uint32_t>(s.upTime) : std::nullopt, {s.counter, s.gauge});
        const WatchCell &c = h.Rows().back().Cells[0];
        EXPECT_EQ(c.HasRate, s.hasRate) << s.why;
        if (c.HasRate && s.hasRate) {
            EXPECT_NEAR(c.Rate, s.rate, 1e-6) << s.why;
        }
        const WatchCell &g = h.Rows().back().Cells[1];
        // Stops the test here if nothing is plotted, since the next line dereferences the
        // optional.
        ASSERT_TRUE(g.Plotted().has_value()) << s.why;
        EXPECT_EQ(*g.Plotted(), double(s.gauge.Raw)) << s.why; // gauges as values, never rates
        EXPECT_FALSE(g.HasRate);
    }
    EXPECT_FALSE(h.IsCounter(0)); // the last value was a gauge
    EXPECT_FALSE(h.IsCounter(1));

    // Counter64 close to 2^64: exact, no rounding through double on the way.
    WatchHistory big;
    big.AddSeries("speakerPlayedTicks.0");
    // This is 2^64 - 2000, so reaching 2000 takes 4000 steps, in 2 s a rate of 2000. Doubles just
    // below 2^64 lie 2048 apart, so a subtraction done in double would miss that number.
    big.AddPoll(0, std::nullopt, {C64(kTop64 - 1999)});
    big.AddPoll(2000, std::nullopt, {C64(2000)});
    EXPECT_EQ(big.Rows()[0].Cells[0].RawText(), "18446744073709549616");
    ASSERT_TRUE(big.Rows()[1].Cells[0].HasRate);
    EXPECT_DOUBLE_EQ(big.Rows()[1].Cells[0].Rate, 2000.0);
    EXPECT_TRUE(big.IsCounter(0));

    // INTEGER keeps its sign.
    smiVALUE v{};
    v.syntax = SNMP_SYNTAX_INT;
    v.value.sNumber = -42;
    // Goes through ReadingOf rather than the helper above, because the conversion of a signed
    // value is part of what is tested.
    const WatchReading negative = ReadingOf(v);
    WatchHistory ints;
    ints.AddSeries("x");
    ints.AddPoll(0, std::nullopt, {negative});
    EXPECT_EQ(ints.Rows()[0].Cells[0].RawText(), "-42");
    EXPECT_EQ(*ints.Rows()[0].Cells[0].Plotted(), -42.0);
}

TEST(WatchRate, ReadingsOfValues) {
    smiVALUE v{};
    v.syntax = SNMP_SYNTAX_CNTR64;
    // The halves differ so that swapping them would show: hipart moves up by 32 bits and lopart
    // fills the rest, giving 2^64 - 2.
    v.value.hNumber.hipart = 0xFFFFFFFFu;
    v.value.hNumber.lopart = 0xFFFFFFFEu;
    EXPECT_EQ(ReadingOf(v).Raw, kTop64 - 1);
    EXPECT_TRUE(ReadingOf(v).Ok);
    // Cleared before each case, as the value is a union and would otherwise keep bytes of the
    // previous one.
    v = {};
    v.syntax = SNMP_SYNTAX_TIMETICKS;
    // Above 2^31 - 1, so a conversion through a signed 32-bit number would turn it negative.
    v.value.uNumber = 4000000000u;
    EXPECT_EQ(ReadingOf(v).Raw, 4000000000u);
    v = {};
    // The agent reports this in the binding's syntax, not in an error status, so the reading
    // itself has to carry the failure.
    v.syntax = SNMP_SYNTAX_NOSUCHINSTANCE;
    EXPECT_FALSE(ReadingOf(v).Ok);
    EXPECT_EQ(ReadingOf(v).Error, "noSuchInstance");
    v = {};
    v.syntax = SNMP_SYNTAX_OCTETS;
    EXPECT_FALSE(ReadingOf(v).Ok);
    EXPECT_EQ(ReadingOf(v).Error, "not a number (OCTET STRING)");
}

TEST(WatchHistoryBound, OldestDroppedAndRatesGoOn) {
    WatchHistory h(5);
    h.AddSeries("c");
    // Twelve polls, at 0 to 11 s, go into five rows, leaving 7 to 11 s. The row at 7 s keeps its
    // rate although the 6 s row it was worked out from is gone.
    for (int i = 0; i < 12; ++i) h.AddPoll(i * 1000, std::nullopt, {C32(uint64_t(i) * 10)});
    ASSERT_EQ(h.Rows().size(), 5u);
    EXPECT_EQ(h.Rows().front().TimeMs, 7000);
    EXPECT_EQ(h.Rows().back().TimeMs, 11000);
    for (const WatchRow &r : h.Rows()) EXPECT_TRUE(r.Cells[0].HasRate);
    // At the window's default interval of 5 s, 1000 rows hold about 83 minutes.
    EXPECT_EQ(WatchHistory().Capacity(), 1000u);

    // Clear forgets the last values too: the next sample is a first one.
    h.Clear();
    EXPECT_TRUE(h.Rows().empty());
    // Clear drops rows and last values but keeps the series: this poll fills cell 0 without
    // another AddSeries.
    h.AddPoll(20000, std::nullopt, {C32(500)});
    EXPECT_FALSE(h.Rows().back().Cells[0].HasRate);
}

TEST(WatchHistoryBound, SegmentsSeriesAddedLaterAndFailures) {
    WatchHistory h;
    h.AddSeries("c");
    h.AddPoll(0, std::nullopt, {C32(0)});      // first: no rate
    h.AddPoll(1000, std::nullopt, {C32(10)});  // 10/s
    h.AddPoll(2000, std::nullopt, {C32(30)});  // 20/s
    h.AddFailure(3000, "no answer (TIMEOUT)"); // a gap
    h.AddPoll(4000, std::nullopt, {C32(50)});  // 10/s over 2 s
    // Adding a series late also gives the older rows an Empty cell, so that a series index is
    // valid in every row.
    EXPECT_EQ(h.AddSeries("g"), 1u);
    EXPECT_EQ(h.Rows().front().Cells.size(), 2u);
    EXPECT_EQ(h.Rows().front().Cells[1].What, WatchCell::Empty);
    h.AddPoll(5000, std::nullopt, {C32(60), G32(7)});
    // The sample at 0 has no rate and so no point; the failure at 3000 splits the line in two
    // instead of joining 2000 to 4000.
    const auto seg = h.Segments(0);
    ASSERT_EQ(seg.size(), 2u);
    EXPECT_EQ(seg[0], (std::vector<std::pair<int64_t, double>>{{1000, 10.0}, {2000, 20.0}}));
    EXPECT_EQ(seg[1], (std::vector<std::pair<int64_t, double>>{{4000, 10.0}, {5000, 10.0}}));
    EXPECT_EQ(h.Segments(1), (std::vector<std::vector<std::pair<int64_t, double>>>{{{5000, 7.0}}}));
    EXPECT_EQ(h.Rows()[3].Cells[0].Error, "no answer (TIMEOUT)");

    // Later series move down by one, names and cells together, so an index held from before the
    // removal no longer fits.
    h.RemoveSeries(0);
    EXPECT_EQ(h.SeriesCount(), 1u);
    EXPECT_EQ(h.SeriesName(0), "g");
    EXPECT_EQ(h.Rows().back().Cells.size(), 1u);
}

TEST(WatchCsv, TimeThenValueAndRateColumns) {
    WatchHistory h;
    h.AddSeries("ifInOctets.1");
    h.AddSeries("a,\"b\"");
    // The rate in the second row is (600 - 100) / 2.5 s = 200. A first sample's rate and a failed
    // reading become empty fields, which keeps the columns aligned; a name with a comma or quotes
    // is quoted, its quotes doubled.
    h.AddPoll(1765800000000, std::nullopt, {C32(100), G32(3)});
    h.AddPoll(1765800002500, std::nullopt, {C32(600), FailedReading("noSuchInstance")});
    EXPECT_EQ(h.CsvText(), "time,ifInOctets.1,ifInOctets.1 rate/s,\"a,\"\"b\"\"\"\r\n"
                           "2025-12-15T12:00:00.000Z,100,,3\r\n"
                           "2025-12-15T12:00:02.500Z,600,200.000,\r\n");
}

TEST(WatchAnswers, ReadInOrderWithSysUpTimeApart) {
    const std::vector<std::vector<uint32_t>> asked = {{1, 3, 6, 1, 2, 1, 2, 2, 1, 10, 1}, {1, 3, 6, 1, 2, 1, 1, 7, 0}};
    WatchAnswer a;
    a.Names = {SysUpTimeInstance(), asked[0], asked[1]};
    a.Readings = {Value(SNMP_SYNTAX_TIMETICKS, 12345), C32(77), Value(SNMP_SYNTAX_INT, 72)};
    // The flag says that sysUpTime was asked for in front of the instances, so answer binding 0
    // goes to UpTime and binding 1 to Readings[0].
    WatchPollResult r = JudgeWatchAnswer(a, true, asked);
    ASSERT_TRUE(r.UpTime.has_value());
    EXPECT_EQ(*r.UpTime, 12345u);
    ASSERT_EQ(r.Readings.size(), 2u);
    EXPECT_EQ(r.Readings[0].Raw, 77u);
    EXPECT_EQ(r.Readings[1].Raw, 72u);
    EXPECT_TRUE(r.Problem.empty());

    // SNMPv1's noSuchName at binding 3 (the second instance) spoils them all.
    a.ErrorStatus = SNMP_ERROR_NOSUCHNAME;
    // The error index counts from 1 and includes sysUpTime: 3 - 1 - 1 = 1, the index into the
    // asked instances that Faulty holds.
    a.ErrorIndex = 3;
    r = JudgeWatchAnswer(a, true, asked);
    ASSERT_TRUE(r.Faulty.has_value());
    EXPECT_EQ(*r.Faulty, 1u);
    EXPECT_EQ(r.Readings[1].Error, "noSuchName");
    EXPECT_FALSE(r.Readings[0].Ok);
    // Failed stays false because the agent did answer; Faulty names the one instance at fault.
    EXPECT_FALSE(r.Failed);
    EXPECT_EQ(r.Problem, "noSuchName (2)");

    // No answer at all.
    WatchAnswer t;
    t.Error = SNMPAPI_TL_TIMEOUT;
    r = JudgeWatchAnswer(t, true, asked);
    EXPECT_TRUE(r.Failed);
    EXPECT_EQ(r.Problem, "no answer (TIMEOUT)");
    // Even without an answer there is one reading for each instance asked.
    EXPECT_EQ(r.Readings.size(), 2u);

    // A binding for another name than asked is not taken for it.
    WatchAnswer odd;
    odd.Names = {asked[1]};
    odd.Readings = {C32(1)};
    r = JudgeWatchAnswer(odd, false, {asked[0]});
    EXPECT_FALSE(r.Readings[0].Ok);
}

// Blanks around the text and one leading dot are accepted. A lone arc, an empty arc and
// 4294967296, one more than 32 bits hold, are refused.
TEST(WatchInstances, TypedOids) {
    struct Row {
        const char *text;
        bool ok;
        std::vector<uint32_t> oid;
    } rows[] = {
        {"1.3.6.1.2.1.1.3.0", true, {1, 3, 6, 1, 2, 1, 1, 3, 0}},
        {" .1.3.6.1.2.1.1.3.0 ", true, {1, 3, 6, 1, 2, 1, 1, 3, 0}},
        {"1", false, {}},
        {"1.3.", false, {}},
        {"1..3", false, {}},
        {"1.3.4294967296", false, {}},
        {"", false, {}},
        {"noSuchNodeAnywhere.0", false, {}},
    };
    for (const Row &r : rows) {
        std::vector<uint32_t> oid;
        std::string error;
        EXPECT_EQ(ParseInstanceText(r.text, oid, error), r.ok) << r.text;
        // A refused text must leave the OID empty, with no arcs parsed before the fault, and the
        // message is empty exactly when parsing succeeds.
        EXPECT_EQ(oid, r.oid) << r.text;
        EXPECT_EQ(error.empty(), r.ok) << r.text;
    }
}
