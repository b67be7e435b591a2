// The history of a watch: instances polled together, one row per poll,
// counters turned into rates per second. Qt-free, so the rate rules (wraps,
// restarts, the first sample) and the history bound are tested as a table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kxsmi.h"

namespace mcore {

// One value as a poll read it: a number of some syntax, or why there is none.
struct WatchReading {
    bool Ok = false;
    uint32_t Syntax = 0; // SNMP_SYNTAX_* of the value
    uint64_t Raw = 0;    // unsigned values and Counter64; INTEGER as its two's complement
    std::string Error;   // when not Ok: "noSuchInstance", "not a number (OCTET STRING)", ...
};

// The reading of a received value. Only numbers can be plotted: another
// syntax gives an error reading that names it.
WatchReading ReadingOf(const smiVALUE &value);
WatchReading FailedReading(std::string why);

// True for Counter32 and Counter64: plotted as rates per second.
bool IsCounterSyntax(uint32_t syntax);

// One series in one poll.
struct WatchCell {
    enum State : uint8_t {
        Empty,  // not watched at the time (added later)
        Number, // Raw holds the value
        Failed, // Error says why there is none
    };
    State What = Empty;
    uint32_t Syntax = 0;
    uint64_t Raw = 0;
    bool HasRate = false; // counters only, from the second sample on and not across a restart
    double Rate = 0;      // per second
    std::string Error;

    // The number as text: signed for INTEGER, unsigned otherwise.
    std::string RawText() const;
    // What the plot shows: the rate of a counter, the value of anything
    // else; nullopt where there is nothing to show (a gap in the line).
    std::optional<double> Plotted() const;
};

struct WatchRow {
    int64_t TimeMs = 0; // milliseconds since 1970 (UTC)
    std::vector<WatchCell> Cells;
};

class WatchHistory {
public:
    static constexpr size_t kDefaultCapacity = 1000;
    explicit WatchHistory(size_t capacity = kDefaultCapacity);

    // A new series at the end; earlier rows have no value for it.
    size_t AddSeries(std::string name);
    void RemoveSeries(size_t index);
    size_t SeriesCount() const { return FSeries.size(); }
    const std::string &SeriesName(size_t index) const { return FSeries[index].Name; }
    // Whether the series' last value was a counter (its rate is plotted).
    bool IsCounter(size_t index) const { return IsCounterSyntax(FSeries[index].LastSyntax); }

    // One answered poll: one reading per series, in order, and the agent's
    // sysUpTime when it was asked along. When sysUpTime went back the agent
    // restarted: no counter gets a rate from the values before.
    void AddPoll(int64_t timeMs, std::optional<uint32_t> upTime, const std::vector<WatchReading> &readings);
    // A poll that got no answer: every series gets the error. The next
    // answer's rates are taken over the whole time since the last value.
    void AddFailure(int64_t timeMs, const std::string &why);
    // Forgets every row and every last value: the next poll is a first sample.
    void Clear();

    const std::deque<WatchRow> &Rows() const { return FRows; }
    size_t Capacity() const { return FCapacity; }

    // The plotted points of a series (time ms, value), split where a value
    // or rate is missing; oldest first.
    std::vector<std::vector<std::pair<int64_t, double>>> Segments(size_t index) const;

    // CSV: "time" (ISO 8601, UTC, milliseconds), then per series its name
    // (the raw value), and for a counter also "<name> rate/s". Missing
    // values are empty cells. Lines end with CRLF as RFC 4180 asks.
    std::string CsvText() const;

private:
    struct Series {
        std::string Name;
        bool HasLast = false;
        uint32_t LastSyntax = 0;
        uint64_t LastRaw = 0;
        int64_t LastTimeMs = 0;
        bool EverCounter = false;
    };
    void Push(WatchRow row);
    size_t FCapacity;
    std::vector<Series> FSeries;
    std::deque<WatchRow> FRows;
    std::optional<uint32_t> FLastUpTime;
};

// The counter's increase from `before` to `after`, wrapped at 2^32
// (Counter32) or 2^64 (Counter64); nullopt when the counter went back by
// less than half its range (the step forward would be more than half of
// it), which is a reset (an agent restart), not a wrap.
std::optional<uint64_t> CounterDelta(uint32_t syntax, uint64_t before, uint64_t after);

// Reads a watched instance typed by the user: a dotted OID ("1.3.6.1.2.1.1.3.0",
// a leading dot allowed) or a node name with the instance after it
// ("ifInOctets.1", "sysUpTime.0"), as result lines name them. false with
// `error` set for anything else.
bool ParseInstanceText(const std::string &text, std::vector<uint32_t> &oid, std::string &error);

} // namespace mcore
