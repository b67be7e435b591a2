/*
 * Receives SNMP notifications and keeps the latest of them as text records that can be filtered
 * and exported. A TrapListener owns the session: Start opens and registers it, Take turns a
 * received message into a record through MakeTrapRecord, and Stop undoes Start. TrapLog stores
 * records in a ring of fixed capacity and numbers them in order of arrival, so a row can still be
 * found by number after older ones have been overwritten. WriteTrapCsv applies the same filter
 * test that TrapMatches offers to others. SNMPv3 acceptance and refusal counts are kept by the
 * library, apart from the listener.
 */
#include "TrapLog.h"

#include <ctime>

#include "AgentSession.h"
#include "VarBindText.h"
#include "nodelib.h"

namespace mcore {

namespace {

// The order must match the headings in TrapColumns, since both are addressed by the same column
// number. kColumnCount has to stay last, as it bounds the loops.
enum Column { kTime, kSource, kVersion, kType, kSecret, kName, kBindings, kColumnCount };

const std::vector<smiUINT32> kSnmpTrapOid0 = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};
// snmpTraps: the generic traps are its children 1 to 6.
const std::vector<smiUINT32> kSnmpTraps = {1, 3, 6, 1, 6, 3, 1, 1, 5};
// Indexed by the trap's last sub-identifier minus 1, so the order is fixed by the numbering.
constexpr const char *kGenericNames[] = {"coldStart",      "warmStart", "linkDown", "linkUp", "authenticationFailure",
                                         "egpNeighborLoss"};

// True when oid has exactly len sub-identifiers and they equal the first len of ids. A null
// pointer or a list shorter than len gives false.
bool Equal(const smiOID &oid, const std::vector<smiUINT32> &ids, smiUINT32 len) {
    if (!oid.ptr || oid.len != len || ids.size() < len) return false;
    for (smiUINT32 i = 0; i < len; ++i)
        if (oid.ptr[i] != ids[i]) return false;
    return true;
}

// Folds ASCII letters only, whatever the locale; accented Latin-1 letters match just in their own
// case.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// The pane's texts are Latin-1 bytes; the file gets them in UTF-8.
void AppendUtf8(std::string &out, std::string_view latin1) {
    for (const char ch : latin1) {
        // Without the unsigned cast, bytes from 0x80 up could be negative and pass as ASCII. 0xE9
        // becomes the two bytes 0xC3 0xA9.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        }
    }
}

std::string LocalTime(std::chrono::system_clock::time_point when) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    const std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    localtime_r(&secs, &tm);
    char text[80];
    // tm_year counts from 1900 and tm_mon from 0, hence the additions.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, int(ms % 1000));
    return text;
}

} // namespace

const std::vector<std::string> &TrapColumns() {
    static const std::vector<std::string> columns = {"Time",      "Source", "Version", "Type",
                                                     "Community", "Trap",   "Bindings"};
    return columns;
}

// Bindings are joined with "; " into one line here, while WriteTrapCsv puts them on separate
// lines. A column number out of range gives an empty text.
std::string TrapCell(const TrapRecord &r, int column) {
    switch (column) {
    case kTime: return r.Time;
    case kSource: return r.Source;
    case kVersion: return r.Version;
    case kType: return r.Type;
    case kSecret: return r.Secret;
    case kName: return r.Name;
    case kBindings: {
        std::string all;
        for (const std::string &b : r.Bindings) {
            if (!all.empty()) all += "; ";
            all += b;
        }
        return all;
    }
    default: return {};
    }
}

std::string TrapRowText(const TrapRecord &r) {
    std::string row;
    for (int c = 0; c < kColumnCount; ++c) {
        if (c) row += '\t';
        row += TrapCell(r, c);
    }
    return row;
}

// Finds the filter anywhere in the tab-joined row, ignoring ASCII case, so each column is
// searched, headings excluded. An empty filter matches every record.
bool TrapMatches(const TrapRecord &r, std::string_view filter) {
    if (filter.empty()) return true;
    const std::string row = TrapRowText(r);
    if (filter.size() > row.size()) return false;
    for (size_t at = 0; at + filter.size() <= row.size(); ++at) {
        size_t k = 0;
        while (k < filter.size() && Lower(row[at + k]) == Lower(filter[k])) ++k;
        if (k == filter.size()) return true;
    }
    return false;
}

// A capacity of 0 becomes 1, because the ring's index arithmetic divides by it.
TrapLog::TrapLog(size_t capacity) : FCapacity(capacity ? capacity : 1) {}

// Index 0 is the oldest record, and i must be below the number kept. Until the ring is full the
// vector is in order of arrival; after that FHead marks the oldest. With capacity 3 and FHead 1,
// At(0) is slot 1 and At(2) is slot 0.
const TrapRecord &TrapLog::At(size_t i) const {
    if (FRows.size() < FCapacity) return FRows[i];
    return FRows[(FHead + i) % FCapacity];
}

// Numbers run without gaps, so the distance from the first kept one is the index for At. Null
// means the record was overwritten or cleared, or has not come yet.
const TrapRecord *TrapLog::Find(uint64_t seq) const {
    if (seq < FirstSeq() || seq >= FNextSeq) return nullptr;
    return &At(static_cast<size_t>(seq - FirstSeq()));
}

// Returns the number given to the record. Once full, each new record replaces the oldest: with
// capacity 3, the fourth goes into slot 0, and FHead moves to 1.
uint64_t TrapLog::Add(TrapRecord r) {
    r.Seq = FNextSeq++;
    if (FRows.size() < FCapacity) {
        // Grows as traps come; the whole ring is not paid for up front.
        FRows.push_back(std::move(r));
    } else {
        FRows[FHead] = std::move(r);
        FHead = (FHead + 1) % FCapacity;
        ++FDropped;
    }
    return FNextSeq - 1;
}

// FNextSeq is left as it is, so a number from before the clearing never comes to mean a newer
// record.
void TrapLog::Clear() {
    FRows.clear();
    FRows.shrink_to_fit();
    FHead = 0;
    FDropped = 0;
}

std::string CsvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

// Writes the headings, then the matching records from oldest to newest. The headings appear even
// if nothing matches.
void WriteTrapCsv(const TrapLog &log, std::string_view filter, std::ostream &out) {
    std::string line;
    for (size_t c = 0; c < TrapColumns().size(); ++c) {
        if (c) line += ',';
        line += CsvField(TrapColumns()[c]);
    }
    line += "\r\n";
    out << line;
    for (size_t i = 0; i < log.Size(); ++i) {
        const TrapRecord &r = log.At(i);
        if (!TrapMatches(r, filter)) continue;
        line.clear();
        for (int c = 0; c < kColumnCount; ++c) {
            std::string cell;
            if (c == kBindings) {
                for (const std::string &b : r.Bindings) {
                    // A line break within the cell makes CsvField quote it, so the bindings remain
                    // one field.
                    if (!cell.empty()) cell += "\r\n";
                    cell += b;
                }
            } else {
                cell = TrapCell(r, c);
            }
            if (c) line += ',';
            // Quoting comes first, on the Latin-1 bytes; the conversion leaves commas and quotes
            // alone, since they are ASCII.
            AppendUtf8(line, CsvField(cell));
        }
        line += "\r\n";
        out << line;
    }
}

// Names the trap by the value of the first snmpTrapOID.0 binding that holds an OID. Without such a
// binding, or with an empty value, the name is empty.
std::string TrapName(const std::vector<AnswerBinding> &bindings) {
    for (const AnswerBinding &b : bindings) {
        if (!Equal(b.Name, kSnmpTrapOid0, smiUINT32(kSnmpTrapOid0.size())) || b.Value.syntax != SNMP_SYNTAX_OID)
            continue;
        const smiOID &trap = b.Value.value.oid;
        if (!trap.ptr || trap.len == 0) return {};
        if (TmxMapOidToNode(&trap) != 0) return varbind::MibRendering(trap);
        // The generic traps have fixed names even where no loaded module
        // defines snmpTraps (RFC1213-MIB alone does not).
        const smiUINT32 n = smiUINT32(kSnmpTraps.size());
        // Matches snmpTraps plus exactly one sub-identifier from 1 to 6. For 1.3.6.1.6.3.1.1.5.3
        // the last one is 3, which picks entry 2, "linkDown".
        if (trap.len == n + 1 && Equal({n, trap.ptr}, kSnmpTraps, n) && trap.ptr[n] >= 1 && trap.ptr[n] <= 6)
            return kGenericNames[trap.ptr[n] - 1];
        return varbind::MibRendering(trap);
    }
    return {};
}

std::string SourceText(std::string_view address, unsigned port) {
    std::string text(address);
    // A colon means an IPv6 address; the brackets keep its colons apart from the one before the
    // port.
    if (text.find(':') != std::string::npos) text = "[" + text + "]";
    return text + ":" + std::to_string(port);
}

TrapRecord MakeTrapRecord(int pduType, std::string source, const std::vector<AnswerBinding> &bindings,
                          std::chrono::system_clock::time_point when, unsigned version) {
    TrapRecord r;
    r.Time = LocalTime(when);
    r.Source = std::move(source);
    // Version 0 stands for "not told": the PDU type then decides, a v1 trap PDU giving "v1" and
    // any other type "v2c".
    if (version == KXSNMP_VERSION_3)
        r.Version = "v3";
    else
        r.Version = (version == KXSNMP_VERSION_1 || (version == 0 && pduType == SNMP_PDU_V1TRAP)) ? "v1" : "v2c";
    r.Type = pduType == SNMP_PDU_INFORM ? "inform" : "trap";
    r.Secret = kHiddenSecret;
    r.Name = TrapName(bindings);
    size_t used = 0;
    for (size_t i = 0; i < bindings.size(); ++i) {
        std::string line = varbind::FormatVarBindLine(bindings[i].Name, bindings[i].Value);
        // Cannot wrap, because a line is added to used only if it fits in the room left.
        const size_t room = kMaxBindingText - used;
        if (line.size() > room) {
            // Counts this binding and all after it. If the third of five does not fit, a room of
            // 40 keeps its first 40 characters and notes 2 more; a room of 10 keeps none of it and
            // notes 3.
            size_t rest = bindings.size() - i;
            // A line cut to almost nothing would say less than the note.
            if (room >= 32) {
                line.resize(room);
                line += "...";
                r.Bindings.push_back(std::move(line));
                --rest;
            }
            if (rest)
                r.Bindings.push_back("(" + std::to_string(rest) + (rest == 1 ? " more binding" : " more bindings") +
                                     " not kept)");
            break;
        }
        used += line.size();
        r.Bindings.push_back(std::move(line));
    }
    return r;
}

// Calling it while already listening changes nothing and returns true. On failure problem holds
// the reason and no session is left, so a later call can try again.
bool TrapListener::Start(const KxSnmpSink *sink, smiUINT32 message, std::string &problem) {
    problem.clear();
    if (FSession) return true;
    FSession = SnmpOpen(sink, message);
    if (FSession == 0) {
        char text[512] = {};
        KxSnmpLastErrorText(0, sizeof text, text);
        problem = std::string("Cannot listen for traps: ") + (*text ? text : "no session could be opened");
        return false;
    }
    if (!SnmpRegister(FSession, 0, 0, 0, nullptr, SNMPAPI_ON)) {
        char text[512] = {};
        KxSnmpLastErrorText(FSession, sizeof text, text);
        problem = *text ? std::string(text)
                        : "Cannot receive traps: the trap port cannot be opened (error " +
                              std::to_string(SnmpGetLastError(FSession)) + ")";
        // The error text and code above are read from this session, so closing has to wait until
        // then.
        SnmpClose(FSession);
        FSession = 0;
        return false;
    }
    return true;
}

void TrapListener::Stop() {
    if (!FSession) return;
    SnmpRegister(FSession, 0, 0, 0, nullptr, SNMPAPI_OFF);
    SnmpClose(FSession);
    FSession = 0;
}

// False leaves out unchanged: not listening, a nonzero wParam, a receive error, or a PDU that is
// no notification.
bool TrapListener::Take(uint32_t wParam, TrapRecord &out) {
    if (!FSession || wParam != 0) return false;
    ReceivedAnswer in;
    in.Receive(FSession, wParam, 0);
    const smiINT type = in.View.PduType;
    if (in.View.Error != 0) return false;
    if (type != SNMP_PDU_V1TRAP && type != SNMP_PDU_TRAP && type != SNMP_PDU_INFORM) return false;
    char address[80] = {};
    SnmpEntityToStr(in.Sender(), sizeof address, address);
    // The user of an SNMPv3 message stays unread, like the community.
    const smiUINT32 version = KxSnmpGetEntityVersion(in.Sender()) == KXSNMP_VERSION_3 ? KXSNMP_VERSION_3 : 0;
    out = MakeTrapRecord(type, SourceText(address, KxSnmpGetEntityPort(in.Sender())), in.Bindings,
                         std::chrono::system_clock::now(), version);
    return true;
}

// An empty result means success. An empty user name clears the accepted users, and that counts as
// success too.
std::string AcceptV3TrapUser(const ProtocolSettings &p) {
    if (p.User.empty()) {
        KxSnmpSetTrapUsers(nullptr, 0);
        return {};
    }
    const KxSnmpUsm usm = UsmOf(p);
    if (KxSnmpSetTrapUsers(&usm, 1)) return {};
    char text[512] = {};
    // Read before the next library call, which could replace the last error.
    KxSnmpLastErrorText(0, sizeof text, text);
    // The user given before must not stay accepted in its place.
    KxSnmpSetTrapUsers(nullptr, 0);
    return std::string("SNMPv3 traps are not accepted: ") + (*text ? text : "the v3 user settings cannot be used");
}

std::string V3RefusalText() {
    KxSnmpTrapStats st{};
    if (!KxSnmpGetTrapStats(&st)) return {};
    // Widening the first counter makes the whole sum 64-bit, so the counters cannot overflow when
    // added.
    const uint64_t refused = uint64_t(st.unknownUser) + st.wrongDigest + st.decryptionError + st.unsupportedLevel +
                             st.notInTimeWindow + st.other;
    if (refused == 0) return {};
    // The page hides SNMPv3 user names as it hides communities.
    std::string last = st.lastRefusal;
    if (const size_t user = last.find(" (user "); user != std::string::npos) last.resize(user);
    return "SNMPv3: " + std::to_string(refused) + " refused, the last: " + last;
}

} // namespace mcore
