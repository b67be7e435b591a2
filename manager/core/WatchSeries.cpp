/*
 * Keeps a bounded history of polled values and derives counter rates, plot segments and CSV text
 * from it. ReadingOf reduces an SNMP value to a 64-bit number or a failure; AddPoll takes such
 * readings in series order, compares counters with the last good reading of their series and
 * stores a row, which Segments and CsvText read later. Series and row cells share one index, so
 * adding or removing a series changes the stored rows as well. ParseInstanceText stands apart and
 * turns typed text into an OID.
 */
#include "WatchSeries.h"

#include <cctype>
#include <cstdio>
#include <ctime>

#include "NodeFacts.h"
#include "nodelib.h"

namespace mcore {

namespace {

// Quotes a field that holds a comma, quote or line break, and doubles the quotes inside: a"b
// becomes "a""b".
std::string CsvField(const std::string &text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + '"';
}

std::string IsoTime(int64_t ms) {
    // Rounds down, also before 1970: -1 ms gives second -1 and 999 ms. Plain division would give
    // second 0 and a negative millisecond part.
    const time_t seconds = time_t(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    const int millis = int(ms - int64_t(seconds) * 1000);
    struct tm t = {};
    gmtime_r(&seconds, &t);
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec, millis);
    return text;
}

std::string RateText(double rate) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", rate);
    return text;
}

// Sub-identifiers after `i` ("1.2.3", each 0..2^32-1); false for anything else.
bool ReadDotted(const std::string &text, size_t i, std::vector<uint32_t> &out) {
    if (i >= text.size()) return false;
    while (i < text.size()) {
        uint64_t v = 0;
        const size_t start = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            v = v * 10 + uint64_t(text[i++] - '0');
            // Checked after each digit, so v cannot overflow its 64 bits however many digits are
            // typed.
            if (v > 0xFFFFFFFFull) return false;
        }
        if (i == start) return false;
        out.push_back(uint32_t(v));
        if (i == text.size()) break;
        // Refuses other characters and a dot at the end; two dots in a row fail above, where no
        // digit is found.
        if (text[i] != '.' || i + 1 == text.size()) return false;
        ++i;
    }
    return true;
}

} // namespace

WatchReading FailedReading(std::string why) {
    WatchReading r;
    r.Error = std::move(why);
    return r;
}

// Accepts numeric syntaxes and turns the rest, the v2 exceptions included, into a failure with its
// reason. Ok is set at the very end, after every failing case has returned.
WatchReading ReadingOf(const smiVALUE &v) {
    WatchReading r;
    r.Syntax = v.syntax;
    switch (v.syntax) {
    // Sign-extended into the unsigned field: -1 is kept as 2^64 - 1. RawText and Plotted cast it
    // back, guided by Syntax.
    case SNMP_SYNTAX_INT: r.Raw = uint64_t(int64_t(v.value.sNumber)); break;
    case SNMP_SYNTAX_CNTR32:
    case SNMP_SYNTAX_GAUGE32:
    case SNMP_SYNTAX_TIMETICKS:
    case SNMP_SYNTAX_UINT32: r.Raw = v.value.uNumber; break;
    case SNMP_SYNTAX_CNTR64: r.Raw = (uint64_t(v.value.hNumber.hipart) << 32) | v.value.hNumber.lopart; break;
    case SNMP_SYNTAX_NOSUCHOBJECT: return FailedReading("noSuchObject");
    case SNMP_SYNTAX_NOSUCHINSTANCE: return FailedReading("noSuchInstance");
    case SNMP_SYNTAX_ENDOFMIBVIEW: return FailedReading("endOfMibView");
    default: {
        const std::string type = BaseTypeText(v.syntax);
        return FailedReading("not a number (" + (type.empty() ? "syntax " + std::to_string(v.syntax) : type) + ")");
    }
    }
    r.Ok = true;
    return r;
}

bool IsCounterSyntax(uint32_t syntax) { return syntax == SNMP_SYNTAX_CNTR32 || syntax == SNMP_SYNTAX_CNTR64; }

// Tells a wrap from a reset by the size of the step. A Counter32 going from 4294967290 to 5 gives
// 11; from 1000 to 10 it would give 4294966306, more than half the range, so there is no delta. A
// counter that did not fall is accepted with a step of any size. Counter64 follows the same rule
// with 2^63.
std::optional<uint64_t> CounterDelta(uint32_t syntax, uint64_t before, uint64_t after) {
    if (syntax == SNMP_SYNTAX_CNTR32) {
        const uint32_t delta = uint32_t(after) - uint32_t(before); // modulo 2^32
        if (after < before && delta > 0x80000000u) return std::nullopt;
        return delta;
    }
    const uint64_t delta = after - before; // modulo 2^64
    if (after < before && delta > (uint64_t(1) << 63)) return std::nullopt;
    return delta;
}

std::string WatchCell::RawText() const {
    if (What != Number) return {};
    if (Syntax == SNMP_SYNTAX_INT) return std::to_string(int64_t(Raw));
    return std::to_string(Raw);
}

// A counter is plotted by its rate, not its value, so its first reading has no point.
std::optional<double> WatchCell::Plotted() const {
    if (What != Number) return std::nullopt;
    if (IsCounterSyntax(Syntax)) return HasRate ? std::optional<double>(Rate) : std::nullopt;
    if (Syntax == SNMP_SYNTAX_INT) return double(int64_t(Raw));
    return double(Raw);
}

// A capacity of 0 becomes 1, otherwise Push would drop each row it had just added.
WatchHistory::WatchHistory(size_t capacity) : FCapacity(capacity ? capacity : 1) {}

// Rows already stored get a default cell for the new series, which keeps cell and series indexes
// aligned.
size_t WatchHistory::AddSeries(std::string name) {
    Series s;
    s.Name = std::move(name);
    FSeries.push_back(std::move(s));
    for (WatchRow &row : FRows) row.Cells.resize(FSeries.size());
    return FSeries.size() - 1;
}

// Later series move down by one, so indexes handed out by AddSeries for them are no longer valid.
// An index out of range is ignored.
void WatchHistory::RemoveSeries(size_t index) {
    if (index >= FSeries.size()) return;
    FSeries.erase(FSeries.begin() + ptrdiff_t(index));
    for (WatchRow &row : FRows)
        if (index < row.Cells.size()) row.Cells.erase(row.Cells.begin() + ptrdiff_t(index));
}

void WatchHistory::Push(WatchRow row) {
    FRows.push_back(std::move(row));
    while (FRows.size() > FCapacity) FRows.pop_front();
}

void WatchHistory::AddPoll(int64_t timeMs, std::optional<uint32_t> upTime, const std::vector<WatchReading> &readings) {
    // An uptime lower than the last one known means the agent restarted, and no rate is computed
    // across that. A poll without an uptime keeps the last known one for the next comparison.
    const bool restarted = upTime && FLastUpTime && *upTime < *FLastUpTime;
    if (upTime) FLastUpTime = upTime;
    WatchRow row;
    row.TimeMs = timeMs;
    row.Cells.resize(FSeries.size());
    for (size_t i = 0; i < FSeries.size(); ++i) {
        WatchCell &cell = row.Cells[i];
        Series &s = FSeries[i];
        if (i >= readings.size()) {
            cell.What = WatchCell::Failed;
            cell.Error = "not read";
            continue;
        }
        const WatchReading &r = readings[i];
        if (!r.Ok) {
            cell.What = WatchCell::Failed;
            cell.Error = r.Error;
            // The last good reading stays as it is, so the next rate averages over the gap: 100 at
            // 0 ms, a failure at 1000 ms and 300 at 2000 ms give 100 per second.
            continue;
        }
        cell.What = WatchCell::Number;
        cell.Syntax = r.Syntax;
        cell.Raw = r.Raw;
        if (IsCounterSyntax(r.Syntax)) {
            // Stays set until Clear, even if the syntax changes later; CsvText adds a rate column
            // for such a series.
            s.EverCounter = true;
            // A rate needs a value of the same counter before, from this
            // run of the agent, and some time between the two.
            if (s.HasLast && s.LastSyntax == r.Syntax && !restarted && timeMs > s.LastTimeMs) {
                if (const std::optional<uint64_t> delta = CounterDelta(r.Syntax, s.LastRaw, r.Raw)) {
                    cell.HasRate = true;
                    // Per second from milliseconds: 500 more in 2000 ms is 250. The check that
                    // time has advanced rules out a division by zero.
                    cell.Rate = double(*delta) * 1000.0 / double(timeMs - s.LastTimeMs);
                }
            }
        }
        // Must come after the rate, which needs the previous values. Kept for other syntaxes too,
        // so that a series that changes type gets no rate across the change.
        s.HasLast = true;
        s.LastSyntax = r.Syntax;
        s.LastRaw = r.Raw;
        s.LastTimeMs = timeMs;
    }
    Push(std::move(row));
}

// Stores a row of failures for a poll that brought nothing. The last readings and uptime are not
// touched, so rates resume from them.
void WatchHistory::AddFailure(int64_t timeMs, const std::string &why) {
    WatchRow row;
    row.TimeMs = timeMs;
    row.Cells.resize(FSeries.size());
    for (WatchCell &cell : row.Cells) {
        cell.What = WatchCell::Failed;
        cell.Error = why;
    }
    Push(std::move(row));
}

// Drops the rows but keeps the series and their names. With HasLast false, the old value and time
// are not used, and the next counter reading starts afresh without a rate.
void WatchHistory::Clear() {
    FRows.clear();
    FLastUpTime.reset();
    for (Series &s : FSeries) {
        s.HasLast = false;
        s.LastSyntax = 0;
        s.EverCounter = false;
    }
}

// Splits a series into runs of consecutive plotted rows, so that a line is not drawn across a gap:
// 5, 6, failure, 7 gives two segments, the second with one point.
std::vector<std::vector<std::pair<int64_t, double>>> WatchHistory::Segments(size_t index) const {
    std::vector<std::vector<std::pair<int64_t, double>>> out;
    bool open = false;
    for (const WatchRow &row : FRows) {
        const std::optional<double> v = index < row.Cells.size() ? row.Cells[index].Plotted() : std::nullopt;
        if (!v) {
            open = false;
            continue;
        }
        if (!open) out.emplace_back();
        open = true;
        out.back().emplace_back(row.TimeMs, *v);
    }
    return out;
}

std::string WatchHistory::CsvText() const {
    std::string out = "time";
    for (const Series &s : FSeries) {
        out += ',' + CsvField(s.Name);
        if (s.EverCounter) out += ',' + CsvField(s.Name + " rate/s");
    }
    out += "\r\n";
    for (const WatchRow &row : FRows) {
        out += IsoTime(row.TimeMs);
        for (size_t i = 0; i < FSeries.size(); ++i) {
            const WatchCell *cell = i < row.Cells.size() ? &row.Cells[i] : nullptr;
            out += ',';
            if (cell) out += cell->RawText();
            // The same flag decides the header, so every row has as many fields as the titles.
            // Rows without a rate, such as the first, get an empty field.
            if (FSeries[i].EverCounter) {
                out += ',';
                if (cell && cell->HasRate) out += RateText(cell->Rate);
            }
        }
        out += "\r\n";
    }
    return out;
}

// On failure oid is left empty and error says why; on success error is not touched.
bool ParseInstanceText(const std::string &typed, std::vector<uint32_t> &oid, std::string &error) {
    oid.clear();
    size_t b = 0, e = typed.size();
    while (b < e && std::isspace(static_cast<unsigned char>(typed[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(typed[e - 1]))) --e;
    const std::string text = typed.substr(b, e - b);
    if (text.empty()) {
        error = "type an instance: a dotted OID or a node name with its instance (ifInOctets.1)";
        return false;
    }
    // A leading dot is allowed, as in ".1.3.6"; a single number is not enough for an OID.
    if (std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.') {
        if (!ReadDotted(text, text[0] == '.' ? 1 : 0, oid) || oid.size() < 2 || oid.size() > MAXOBJIDSIZE) {
            oid.clear();
            error = "'" + text + "' is not a dotted object identifier";
            return false;
        }
        return true;
    }
    // A name, then the instance's sub-identifiers.
    const size_t dot = text.find('.');
    // Without a dot, find gives npos and the whole text is the name; the node's own OID is then
    // the result.
    const std::string name = text.substr(0, dot);
    nodelib::NodeInfo info;
    if (!nodelib::GetNodeInfo(TmxMapStrToNode(name.c_str()), info) || info.oid.empty()) {
        error = "no MIB node is named '" + name + "'";
        return false;
    }
    oid = info.oid;
    // ReadDotted appends, so the node's OID has to be in place first: "ifInOctets.1" becomes that
    // OID followed by 1.
    if (dot != std::string::npos && !ReadDotted(text, dot + 1, oid)) {
        oid.clear();
        error = "'" + text.substr(dot + 1) + "' is not an instance (dotted numbers)";
        return false;
    }
    // Checked last, since the node's OID and the typed instance count together.
    if (oid.size() > MAXOBJIDSIZE) {
        oid.clear();
        error = "'" + text + "' is too long for an object identifier";
        return false;
    }
    return true;
}

} // namespace mcore
