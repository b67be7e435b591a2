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

// GetBulk's max-repetitions: 1 to this.
constexpr int32_t kMaxRepetitionsLimit = 1000;

// The agent entity and context of a session of the window's own requests
// (Get, GetNext and Set, the table view, the watch): the address in the
// protocol's version, with the SNMPv3 user and the agent's default (empty)
// contextName in SNMPv3, the community otherwise; the retry count and
// time-out. Opens `session` when it is 0 and gives back the entity and
// context made before. false with `error` set (one line, never a
// passphrase) when the session, the address, the SNMPv3 settings or the
// context cannot be used; the entity and context are then 0.
// The SNMPv3 user of the settings as the library takes it; points into `p`,
// which must outlive it.
KxSnmpUsm UsmOf(const ProtocolSettings &p);

// Releases what MakeAgentTarget made, and the session; all three become 0.
void CloseAgentTarget(HSNMP_SESSION &session, HSNMP_ENTITY &agentEntity, HSNMP_CONTEXT &context);

bool MakeAgentTarget(const KxSnmpSink *sink, smiUINT32 message, HSNMP_SESSION &session, HSNMP_ENTITY &agentEntity,
                     HSNMP_CONTEXT &context, const std::string &agent, const std::string &community,
                     const ProtocolSettings &protocol, int32_t retransmits, int32_t timeout, std::string &error);

} // namespace mcore
