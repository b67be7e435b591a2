// How the manager speaks to its agent: SNMP version, GetBulk size and the
// SNMPv3 user, with the names the Options page, the settings file and the
// command line use for them. Qt-free, shared by the window and its tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kxwsnmp.h"

namespace mcore {

struct ProtocolSettings {
    smiUINT32 Version = KXSNMP_VERSION_1; // KXSNMP_VERSION_1, _2C or _3
    int32_t MaxRepetitions = 20;          // GetBulk walks (SNMPv2c, SNMPv3)
    std::string User;
    smiUINT32 Level = KXSNMP_NOAUTH_NOPRIV;
    smiUINT32 AuthProtocol = KXSNMP_AUTH_NONE;
    std::string AuthPassphrase;
    smiUINT32 PrivProtocol = KXSNMP_PRIV_NONE;
    std::string PrivPassphrase;

    ProtocolSettings() = default;
    ProtocolSettings(const ProtocolSettings &) = default;
    ProtocolSettings &operator=(const ProtocolSettings &) = default;
    // The passphrases do not outlive the record in memory.
    ~ProtocolSettings();
};

// Overwrites the text's bytes before it is emptied.
void Wipe(std::string &secret);

// Names, as shown and as stored: "1", "2c", "3"; "noAuthNoPriv",
// "authNoPriv", "authPriv"; "none", "MD5", "SHA", "SHA-224", "SHA-256",
// "SHA-384", "SHA-512"; "none", "DES", "AES-128", "AES-192", "AES-256".
// Parsing ignores case and takes the protocols also without the dash, and
// "AES" for AES-128 and "SHA1" for SHA, as net-snmp's tools spell them.
std::string VersionName(smiUINT32 version);
std::string LevelName(smiUINT32 level);
std::string AuthName(smiUINT32 protocol);
std::string PrivName(smiUINT32 protocol);
std::optional<smiUINT32> ParseVersion(std::string_view text);
std::optional<smiUINT32> ParseLevel(std::string_view text);
std::optional<smiUINT32> ParseAuth(std::string_view text);
std::optional<smiUINT32> ParsePriv(std::string_view text);
// Every value in the order the Options page lists it.
std::vector<smiUINT32> AllVersions();
std::vector<smiUINT32> AllLevels();
std::vector<smiUINT32> AllAuth();
std::vector<smiUINT32> AllPriv();

// The Options page's SNMPv3 fields, in the order they are checked.
enum class V3Field { None, User, Auth, AuthPassphrase, Priv, PrivPassphrase };
// Whether SNMPv3 settings can work, before anything is sent: the first
// field that cannot, with a message naming it; V3Field::None when they can
// (or when the version is not 3).
V3Field CheckV3Settings(const ProtocolSettings &p, std::string &message);

// GetBulk's max-repetitions: 1 to this.
constexpr int32_t kMaxRepetitionsLimit = 1000;

// The SNMPv3 user of the settings as the library takes it; points into `p`,
// which must outlive it.
KxSnmpUsm UsmOf(const ProtocolSettings &p);

// A session of the window's own requests (Get, GetNext and Set, the table
// view, the watch) with its agent entity and context, apart from the
// contact and the walk.
class RequestTarget {
public:
    RequestTarget() = default;
    RequestTarget(const RequestTarget &) = delete;
    RequestTarget &operator=(const RequestTarget &) = delete;
    ~RequestTarget() { Close(); }

    // Opens the session when it is not open and makes the agent entity and
    // context anew: the address in the protocol's version, with the SNMPv3
    // user and the agent's default (empty) contextName in SNMPv3, the
    // community otherwise; the retry count and time-out. false with `error`
    // set (one line, never a passphrase) when the session, the address, the
    // SNMPv3 settings or the context cannot be used; nothing can be sent
    // then.
    bool Target(const KxSnmpSink *sink, smiUINT32 message, const std::string &agent, const std::string &community,
                const ProtocolSettings &protocol, int32_t retransmits, int32_t timeout, std::string &error);
    bool Ready() const { return FSession != 0 && FAgent != 0; }
    // A binding list of these names without values; 0 when the library
    // refused one of them.
    HSNMP_VBL NameList(const std::vector<std::vector<uint32_t>> &names) const;
    // Sends one request over `vbl` (a GetBulk with `maxRepetitions`) under a
    // new request id, which it returns; 0 when not sent. The list stays the
    // caller's.
    int32_t Send(smiINT pduType, HSNMP_VBL vbl, smiINT maxRepetitions = 0);
    HSNMP_SESSION Session() const { return FSession; }
    // The library's words for the session's last failure.
    std::string LastErrorText() const;
    // Releases the entity, the context and the session.
    void Close();

private:
    HSNMP_SESSION FSession = 0;
    HSNMP_ENTITY FAgent = 0;
    HSNMP_CONTEXT FContext = 0;
    int32_t FRequestId = 0;
};

} // namespace mcore
