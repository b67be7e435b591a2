// SNMP v1/v2c/v3 request handling on top of the object store: the codec
// reads the request and writes the response (for SNMPv3 with net-snmp's USM
// engine), our own dispatch answers it. Only the daemon's poll loop calls in
// here, so the codec's net-snmp calls stay on one thread.
#pragma once

#include "access.h"
#include "rowstatus.h"
#include "store.h"

#include "snmpcodec.h"

#include <functional>

#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

namespace cva {

struct Simulation; // simulate.h

// An SNMPv3 user as the dispatch sees it: its keys live in the codec's USM.
struct SnmpV3User {
    int level = 1; // the lowest security level it may use (RFC 3411 numbers)
    bool write = false;
    ViewRef read, writeView; // null: the whole tree
    int auth = 0, priv = 0; // protocols as snmpcodec numbers them, for usmUserTable
};

struct SnmpAccess {
    // Write communities first, then read communities; none: no v1/v2c.
    std::vector<CommunityRule> communities;
    // By name; empty when SNMPv3 is not served (its messages are dropped).
    std::map<std::string, SnmpV3User> v3Users;
    // GetBulk's repetitions at most, and the largest answer sent (an
    // SNMPv3 request's msgMaxSize may lower it).
    long maxRepetitions = 100;
    size_t maxMessageSize = 1472;
    // Recorded devices served read-only (null: none).
    std::shared_ptr<const Simulation> simulation;
};

enum class SnmpOutcome {
    Reply,        // send `reply`
    Drop,         // malformed or unsupported: no answer
    BadCommunity, // wrong community: no answer, worth a log line
    RefusedV3,    // SNMPv3 unknown user, wrong digest or undecryptable: send the report in `reply`, worth a log line
    Taken,        // a divert took it and answers it later
};

// A request read and let in, with what may answer it: for a part of the
// agent (the AgentX master) that answers some requests itself.
struct SnmpRequest {
    snmpcodec::Pdu pdu;
    bool v1 = false;
    Rights rights;
    long maxRepetitions = 0;
    size_t maxReply = 0;
    // An answer in the request's version and security (for SNMPv3 its user's keys).
    std::function<bool(const snmpcodec::Pdu &, std::vector<uint8_t> &)> encode;
};
// True when it took the request.
using SnmpDivert = std::function<bool(SnmpRequest &)>;

// The agent's own part of one Set, checked whole (test) and then made
// (apply), so that the phases of other agents can go between the two.
class SnmpSet {
public:
    // SetOk, or the error (in the request's version) and the 1-based
    // position of its binding.
    long test(Store &store, bool v1, const Rights &rights, const std::vector<Binding> &in, size_t &bad);
    // After a test that passed, in the same turn: the bindings answered.
    void apply(Store &store, const std::vector<Binding> &in, std::vector<snmpcodec::VarBind> &out);

private:
    RowSets rows_;
    std::vector<Target> targets_;
};

// One v3-user setting as configured; the passphrases are wiped once the
// keys are made (and when the setting goes).
struct V3UserSetting {
    std::string where; // "FILE:LINE: ", for errors
    std::string name, authProtocol, authPass, privProtocol, privPass;
    bool write = false;
    ViewRef read, writeView; // null: the whole tree
    V3UserSetting() = default;
    V3UserSetting(const V3UserSetting &) = default;
    V3UserSetting &operator=(const V3UserSetting &) = default;
    ~V3UserSetting();
};

// The file beside the state journal that keeps the SNMPv3 engine ID and the
// count of starts (engineBoots).
std::string EngineFilePath(const std::string &statePath);

// Sets up the SNMPv3 engine (its ID made once and kept in the engine file,
// engineBoots counted up and stored there) and its users, and lists them in
// access. Once per process. Errors never hold a passphrase.
// The credentials of the users named in keepFor go to kept (to send
// informs with, which need keys localized to another engine).
bool StartSnmpV3(const std::string &statePath, std::vector<V3UserSetting> &users, SnmpAccess &access,
                 std::string &error, const std::set<std::string> &keepFor = {},
                 std::vector<snmpcodec::Usm> *kept = nullptr);

// snmpEngine (SNMP-FRAMEWORK-MIB), snmpUnknownContexts (SNMP-TARGET-MIB)
// and usmStats (SNMP-USER-BASED-SM-MIB), served while SNMPv3 is.
void AddSnmpV3Group(Store &store);

// Turns off net-snmp's own logging (it would go to stderr). Call once.
void SnmpInit();

// from: the request's source address (null: any source will do). divert
// sees each request let in before the store answers it.
SnmpOutcome HandleSnmp(Store &store, const SnmpAccess &access, const sockaddr *from, const unsigned char *data,
                       size_t len, std::string &reply, const SnmpDivert *divert = nullptr);

// The answer to a set request whose changes were made but could not be
// stored, and so were taken back.
SnmpOutcome RefuseSnmpSet(const SnmpAccess &access, const sockaddr *from, const unsigned char *data, size_t len,
                          std::string &reply);

} // namespace cva
