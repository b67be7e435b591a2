// The one SNMP message codec of the tool set: libkxwsnmp and corvagentd both
// turn their messages into datagrams and back through this library and
// nothing else, so there is one encoder, one reading of net-snmp's parser and
// one conversion of its variable bindings to keep right.
//
// Threads:
//  - Encode (SNMPv1/v2c) touches no net-snmp and no shared state: any thread
//    may call it, several at once (libkxwsnmp encodes on the caller's thread
//    so that a request leaves at once).
//  - Decode and QuietNetSnmpLog call into net-snmp, whose parser and logging
//    keep process-wide state without locks. Each library calls them from one
//    thread of its own only (libkxwsnmp: the thread that runs its rounds, its
//    I/O thread or in host-driven mode the host's, plus SnmpStartup before
//    any round; corvagentd: its poll loop), so net-snmp is never entered from
//    two threads of one library.
//  - Everything that will speak SNMPv3 (USM security parameters, engine-ID
//    discovery, time windows, localized keys) goes through net-snmp's own
//    message processing and keeps state inside net-snmp; it belongs here and,
//    encoding included, follows the same rule as Decode: one thread per
//    library.
//
// Messages: SNMPv1 and SNMPv2c are written by our own BER writer, which needs
// no net-snmp structures and is measured several times faster than
// snmp_build (bench/snmpcodec); they are read by net-snmp's parser. The
// message record carries its version and the fields of its security model
// (today the community); an SNMPv3 message will add a record of its USM
// parameters beside the community rather than change what v1/v2c carry.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace snmpcodec {

// SNMP version numbers as they travel in a message.
constexpr long kVersion1 = 0;
constexpr long kVersion2c = 1;
constexpr long kVersion3 = 3;

// Value syntaxes, as their BER tags. A BITS value travels as an OCTET
// STRING; it is only told apart where the MIB says so.
constexpr uint32_t kInteger = 0x02;
constexpr uint32_t kBits = 0x03;
constexpr uint32_t kOctets = 0x04;
constexpr uint32_t kNull = 0x05;
constexpr uint32_t kObjectId = 0x06;
constexpr uint32_t kIpAddress = 0x40;
constexpr uint32_t kCounter32 = 0x41;
constexpr uint32_t kGauge32 = 0x42;
constexpr uint32_t kTimeTicks = 0x43;
constexpr uint32_t kOpaque = 0x44;
constexpr uint32_t kNsapAddress = 0x45;
constexpr uint32_t kCounter64 = 0x46;
constexpr uint32_t kUnsigned32 = 0x47;
constexpr uint32_t kNoSuchObject = 0x80;
constexpr uint32_t kNoSuchInstance = 0x81;
constexpr uint32_t kEndOfMibView = 0x82;
// A decoded value with no syntax of the SMI (net-snmp's Opaque-wrapped
// float, double and 64-bit integers) under Foreign::Reject.
constexpr uint32_t kNoSyntax = 0xFFFFFFFFu;

// PDU types, as their BER tags.
constexpr int kGet = 0xA0;
constexpr int kGetNext = 0xA1;
constexpr int kResponse = 0xA2;
constexpr int kSet = 0xA3;
constexpr int kV1Trap = 0xA4;
constexpr int kGetBulk = 0xA5;
constexpr int kInform = 0xA6;
constexpr int kV2Trap = 0xA7;
constexpr int kReport = 0xA8;

struct VarBind {
    std::vector<uint32_t> name;
    uint32_t syntax = kNull;
    uint32_t number = 0;         // Integer (two's complement), Counter32, Gauge32, TimeTicks, Unsigned32
    uint64_t counter64 = 0;      // Counter64
    std::vector<uint8_t> octets; // Octets, Bits, IpAddress, Opaque, NsapAddress
    std::vector<uint32_t> oid;   // ObjectId
};
using VarBindList = std::vector<VarBind>;

struct Pdu {
    int type = 0;
    int32_t requestId = 0;
    int errorStatus = 0; // non-repeaters in a GetBulk
    int errorIndex = 0;  // max-repetitions in a GetBulk
    VarBindList vbs;
};

// One message: its version, its security model's fields, its PDU.
struct Message {
    long version = kVersion1;
    std::string community; // v1 and v2c
    Pdu pdu;
};

// Appends nothing and returns false when a binding cannot be encoded: a
// syntax outside the list above (kNoSyntax included), or an OID (name or
// value) whose first arc is above 2 or whose second arc is above 39 below
// arcs 0 and 1. Then *failed, when given, is the 1-based position of the
// first such binding. On success out holds exactly the message.
bool Encode(long version, std::string_view community, const Pdu &pdu, std::vector<uint8_t> &out,
            size_t *failed = nullptr);
inline bool Encode(const Message &m, std::vector<uint8_t> &out, size_t *failed = nullptr) {
    return Encode(m.version, m.community, m.pdu, out, failed);
}

// An SNMPv1 Trap-PDU (RFC 1157), for agents that send to v1 receivers.
struct V1Trap {
    std::vector<uint32_t> enterprise;
    std::array<uint8_t, 4> agentAddr{};
    int generic = 6, specific = 0;
    uint32_t timeStamp = 0;
    VarBindList vbs;
};
// As Encode; false (with *failed) when a binding cannot be encoded.
bool EncodeV1Trap(std::string_view community, const V1Trap &trap, std::vector<uint8_t> &out, size_t *failed = nullptr);

// What becomes of a value net-snmp decodes that has no syntax of the SMI: a
// manager shows its bytes as an Opaque; an agent must refuse it.
enum class Foreign { AsOpaque, Reject };

enum class DecodeStatus {
    Ok,
    NotSnmp,      // no SNMP message header; out is untouched
    OtherVersion, // a version other than v1 or v2c; out.version is set
    BadPdu,       // header read (version and community set), PDU malformed
};

// Decodes one datagram with net-snmp's parser. An SNMPv1 trap keeps its type
// (kV1Trap) and gets the SNMPv2 binding list of the same notification:
// sysUpTime.0, snmpTrapOID.0, the trap's own bindings, snmpTrapAddress.0 and
// snmpTrapEnterprise.0. A binding of an exception syntax keeps it.
DecodeStatus Decode(const uint8_t *data, size_t len, Message &out, Foreign foreign = Foreign::AsOpaque);

// Makes sure net-snmp has somewhere silent to log to, so that nothing it
// reports reaches stderr. Cheap: libraries call it before every Decode batch
// because another user of net-snmp in the process may turn logging off.
void QuietNetSnmpLog();

// ---- SNMPv3 with USM (manager side) ----
//
// Everything here runs net-snmp's own message processing and USM: key
// localisation, HMAC digests, encryption and time windows are net-snmp's;
// this file only drives them. One thread per library (see the top).

// Protocol numbers, the same as libkxwsnmp's KXSNMP_AUTH_* and
// KXSNMP_PRIV_*: auth 0 none, 1 MD5, 2 SHA, 3 SHA-224, 4 SHA-256, 5 SHA-384,
// 6 SHA-512; priv 0 none, 1 DES, 2 AES-128, 3 AES-192, 4 AES-256. Levels as
// RFC 3411: 1 noAuthNoPriv, 2 authNoPriv, 3 authPriv.
struct Usm {
    std::string user;
    int level = 1;
    int auth = 0;
    std::string authPass;
    int priv = 0;
    std::string privPass;
    Usm() = default;
    Usm(const Usm &) = default;
    Usm &operator=(const Usm &) = default;
    ~Usm(); // wipes the passphrases
};

// True when this net-snmp offers the protocol (privacy or authentication).
bool UsmHasProtocol(bool privacy, int protocol);
// The protocol's name as net-snmp's tools spell it ("SHA-256", "AES-192"),
// and the number of a name (case-insensitive; -1 when unknown).
const char *UsmProtocolName(bool privacy, int protocol);
int UsmProtocolByName(bool privacy, std::string_view name);
// Empty when the settings can be used, else why not (no passphrase text).
std::string UsmCheck(const Usm &usm);

// Why an SNMPv3 agent refused a request (its report), or why its answer was
// refused here.
enum class UsmError {
    None,
    UnknownEngineId,
    UnknownUser,
    WrongDigest,
    NotInTimeWindow,
    UnsupportedLevel,
    DecryptionError,
    OtherReport,
    BadAnswer, // the answer did not authenticate or decrypt with our keys
};

// The msgID of an SNMPv3 datagram, read without any security processing;
// -1 when it is no SNMPv3 message.
int32_t PeekV3MsgId(const uint8_t *data, size_t len);

// One agent as one user speaks to it: the agent's engine ID once
// discovered, its time (kept by net-snmp per engine ID) and the user's keys
// localized to that engine.
class UsmPeer {
public:
    explicit UsmPeer(const Usm &usm);
    ~UsmPeer();
    UsmPeer(const UsmPeer &) = delete;
    UsmPeer &operator=(const UsmPeer &) = delete;

    bool discovered() const;
    // The engine-ID discovery probe (RFC 3414 4): noAuthNoPriv, no user, an
    // empty Get. False when it cannot be built.
    bool BuildProbe(int32_t requestId, std::vector<uint8_t> &out, int32_t &msgId);
    // A request to the discovered engine, with contextName context.
    bool Build(const Pdu &pdu, std::string_view context, std::vector<uint8_t> &out, int32_t &msgId);
    // Reads an answer. On Ok, out.pdu is the response (report None) or the
    // report (report tells which); a report to the probe teaches the engine
    // ID. On BadPdu, report is BadAnswer when our keys did not fit.
    DecodeStatus Decode(const uint8_t *data, size_t len, Message &out, UsmError &report);

private:
    struct Impl;
    Impl *impl_;
};

// ---- SNMPv3 with USM (agent side) ----
//
// The agent's engine: its ID, boots and time are net-snmp's own local
// engine, the users are net-snmp's USM users with keys localized to it, and
// every message is read, checked (digest, time window, decryption) and built
// by net-snmp; the usmStats counters are the ones net-snmp counts. A process
// has one such engine. One thread per library, as above.

// usmStats counters as RFC 3414 numbers them (1.3.6.1.6.3.15.1.1.N).
enum class UsmStat {
    UnsupportedSecLevels = 1,
    NotInTimeWindows = 2,
    UnknownUserNames = 3,
    UnknownEngineIds = 4,
    WrongDigests = 5,
    DecryptionErrors = 6,
};

// One SNMPv3 request that passed USM, kept until it is answered.
struct UsmRequest {
    std::string user;
    int level = 1;      // as Usm::level
    size_t maxSize = 0; // the largest message the sender takes
    Pdu pdu;
    // The header fields its answer repeats.
    int32_t msgId = 0;
    std::string contextName;
    // Empty: this engine's. An inform names its sender's context engine,
    // which the acknowledgement repeats.
    std::vector<uint8_t> contextEngineId;
};

class UsmAgent {
public:
    // Makes this process the engine: its ID (1 to 32 octets), its boots (1
    // or more), its time counted from now, the largest message it takes.
    // Once per process; false when net-snmp refuses.
    static bool Start(const std::vector<uint8_t> &engineId, uint32_t boots, size_t maxMessageSize);
    static std::vector<uint8_t> EngineId();
    static uint32_t EngineBoots();
    static uint32_t EngineTime();
    static uint32_t Stat(UsmStat which);
    // Counts a request for a context this engine does not serve
    // (snmpUnknownContexts, SNMP-TARGET-MIB); the count after it.
    static uint32_t CountUnknownContext();
    static uint32_t UnknownContexts();
    // snmpMPDStats (SNMP-MPD-MIB) as net-snmp's message processing counts
    // them: 1 snmpUnknownSecurityModels, 2 snmpInvalidMsgs,
    // 3 snmpUnknownPDUHandlers.
    static uint32_t MpdStat(int which);
    // Adds a user with keys localized to this engine; empty on success, else
    // why not (never a passphrase). Needs Start first.
    static std::string AddUser(const Usm &usm);

    enum class Outcome {
        Request, // req holds the request
        Report,  // out holds the report to send back (RFC 3414 3.2)
        Drop,    // nothing to answer
    };
    // Reads one SNMPv3 datagram. minLevel(user) is the lowest security
    // level the user may use; a request below it is refused as of an
    // unsupported security level. For a Report, *why (when given) tells
    // which counter it reports, so that the caller may log refused users.
    static Outcome Receive(const uint8_t *data, size_t len, const std::function<int(const std::string &)> &minLevel,
                           UsmRequest &req, std::vector<uint8_t> &out, UsmStat *why = nullptr);
    // The answer to req: pdu (a Response, or a Report of the dispatch) in a message at the request's
    // security level. False when it cannot be built; then *failed, when
    // given, is the 1-based position of a binding that cannot be encoded
    // (0 for any other reason).
    static bool Answer(const UsmRequest &req, const Pdu &pdu, std::vector<uint8_t> &out, size_t *failed = nullptr);
};

// ---- SNMPv3 notifications (receiver side) ----
//
// A notification receiver takes the TRAPs and INFORMs of its users only.
// A TRAP comes from its sender's engine (the authoritative one): the user's
// keys are localized to the msgAuthoritativeEngineID of the message when it
// arrives (net-snmp's own localisation, as a createUser -e line would do),
// and net-snmp checks its digest, time and privacy. An INFORM goes to this
// process's engine (UsmAgent, which must be started): its sender discovers
// the engine and its time through the reports Receive builds, and the
// acknowledgement is built with UsmAgent::Answer. One thread, as above.
class UsmReceiver {
public:
    // Replaces the users whose notifications are taken (none: every SNMPv3
    // notification is refused). Empty on success, else why not (never a
    // passphrase); nothing changes then. Needs UsmAgent::Start first.
    static std::string SetUsers(const std::vector<Usm> &users);

    enum class Outcome {
        Notification, // note holds the trap or inform (note.pdu.type tells)
        Report,       // out holds the report to send back (discovery, time, refusal)
        Drop,         // nothing to take, nothing to answer
    };
    // Reads one SNMPv3 datagram that came to the trap port. why tells why a
    // message was refused (Report or Drop): UnknownUser, WrongDigest,
    // DecryptionError, NotInTimeWindow, UnsupportedLevel (a level below the
    // one the user is configured for), UnknownEngineId (discovery, or an
    // inform to another engine); None for a message that is no SNMPv3
    // notification at all.
    static Outcome Receive(const uint8_t *data, size_t len, UsmRequest &note, std::vector<uint8_t> &out, UsmError &why);
};

} // namespace snmpcodec
