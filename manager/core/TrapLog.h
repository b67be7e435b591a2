// The trap log: every trap and inform received while listening, kept as
// text rows in a bounded log (the newest N), with the filter and the CSV
// export of the Traps page, and the listener that receives them. Qt-free so
// that its rules are tested without a window.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "Protocol.h"
#include "SessionStep.h"
#include "kxwsnmp.h"

namespace mcore {

// What the community (or SNMPv3 user) column shows: the secret is never
// kept, so it cannot be shown by mistake.
inline constexpr const char *kHiddenSecret = "********";

// One received trap or inform, as text. Texts are the bytes the results
// pane shows (Latin-1).
struct TrapRecord {
    uint64_t Seq = 0;                  // numbered by the log, from 1
    std::string Time;                  // local time, "2026-12-15 12:34:56.789"
    std::string Source;                // "127.0.0.1:40000", "[::1]:40000"
    std::string Version;               // "v1", "v2c", "v3"
    std::string Type;                  // "trap" or "inform"
    std::string Secret;                // kHiddenSecret
    std::string Name;                  // the notification's name through the loaded modules
    std::vector<std::string> Bindings; // result lines, one per binding
};

// Column titles, in the order of the row texts and of the CSV.
const std::vector<std::string> &TrapColumns();
// The text of column `column` of a record (the bindings joined by "; ").
std::string TrapCell(const TrapRecord &r, int column);
// Every column of the row in one text, for the filter.
std::string TrapRowText(const TrapRecord &r);
// True when filter is empty or a part of the row text, in any case.
bool TrapMatches(const TrapRecord &r, std::string_view filter);

// The newest `capacity` records; adding to a full log drops the oldest.
// Adding and dropping cost O(1): a ring over one allocation.
class TrapLog {
public:
    explicit TrapLog(size_t capacity);
    size_t Capacity() const { return FCapacity; }
    size_t Size() const { return FRows.size() < FCapacity ? FRows.size() : FCapacity; }
    // Oldest first: At(0) is the oldest kept, At(Size() - 1) the newest.
    const TrapRecord &At(size_t i) const;
    // The sequence number the next record gets, and that of the oldest kept
    // (equal to NextSeq() when empty).
    uint64_t NextSeq() const { return FNextSeq; }
    uint64_t FirstSeq() const { return FNextSeq - Size(); }
    // The record numbered seq, or nullptr when it was dropped or not yet
    // added.
    const TrapRecord *Find(uint64_t seq) const;
    // Numbers the record and keeps it; returns its number.
    uint64_t Add(TrapRecord r);
    // Forgets every record (numbering goes on).
    void Clear();
    // Records dropped for room since the start or the last Clear.
    uint64_t Dropped() const { return FDropped; }

private:
    size_t FCapacity;
    std::vector<TrapRecord> FRows;
    size_t FHead = 0; // index of the oldest once the ring is full
    uint64_t FNextSeq = 1;
    uint64_t FDropped = 0;
};

// RFC 4180: the field quoted (quotes doubled) when it holds a comma, a
// quote, a CR or an LF; as it is otherwise.
std::string CsvField(std::string_view text);
// A header line of the column titles, then one line per record that matches
// the filter, oldest first; lines end in CRLF, the bindings of a record are
// one field with a CRLF between them. Texts are written in UTF-8.
void WriteTrapCsv(const TrapLog &log, std::string_view filter, std::ostream &out);

// The notification's name from the bindings of a trap in SNMPv2 form (an
// SNMPv1 trap arrives in that form too): the value of snmpTrapOID.0 named
// through the loaded modules. A value no module names exactly is, for the
// six generic traps, their standard name (coldStart ...), otherwise the
// name of its longest known prefix with the rest in dotted form. Empty when
// there is no snmpTrapOID.0.
std::string TrapName(const std::vector<AnswerBinding> &bindings);
// How many characters of binding lines one record keeps: a flood of large
// traps then costs at most the log's N times this. A trap with more is cut
// there ("..." ends the line cut, a last line says how many bindings were
// not kept).
inline constexpr size_t kMaxBindingText = 4096;
// The record of a received message of PDU type pduType (V1TRAP, TRAP or
// INFORM), from `source` (address and port), received at `when`.
// version is the message's KXSNMP_VERSION_*; 0 takes it from the PDU type
// (v1 for an SNMPv1 trap, v2c otherwise).
TrapRecord MakeTrapRecord(int pduType, std::string source, const std::vector<AnswerBinding> &bindings,
                          std::chrono::system_clock::time_point when, unsigned version = 0);

// The SNMPv3 user whose traps and informs the library takes: the one of the
// Options page's "SNMP protocol" group (no user name: none). Empty when
// done, else one line saying why that user's notifications are not taken
// (no passphrase in it); no user is accepted then.
std::string AcceptV3TrapUser(const ProtocolSettings &settings);
// One line about the SNMPv3 notifications the library refused ("SNMPv3:
// 2 refused, the last: ..."); empty when none was.
std::string V3RefusalText();
// "127.0.0.1:162", "[::1]:162".
std::string SourceText(std::string_view address, unsigned port);

// A session of its own that receives every trap and inform arriving at the
// trap port, whether or not an agent is contacted (the library answers the
// informs).
class TrapListener {
public:
    TrapListener() = default;
    TrapListener(const TrapListener &) = delete;
    TrapListener &operator=(const TrapListener &) = delete;
    ~TrapListener() { Stop(); }

    // Opens the session and registers for every trap. false with `problem`
    // saying why (in one line) when the trap port cannot be had; nothing is
    // then left open.
    bool Start(const KxSnmpSink *sink, smiUINT32 message, std::string &problem);
    void Stop();
    bool Listening() const { return FSession != 0; }
    // Receives what the notification announces; true with `out` filled for
    // a trap or inform, false for anything else (released all the same).
    bool Take(uint32_t wParam, TrapRecord &out);

private:
    HSNMP_SESSION FSession = 0;
};

} // namespace mcore
