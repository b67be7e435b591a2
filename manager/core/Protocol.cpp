/*
 * Translates SNMP protocol settings between numbers and names, checks SNMPv3 settings and holds
 * the library handles through which requests go out. The Named tables serve both directions of the
 * translation and the lists of choices. RequestTarget keeps a session, an agent and a context:
 * Target opens the session once and makes the other two anew, NameList builds a list on that
 * session, Send sends it and Close gives the handles back. Target does not call CheckV3Settings,
 * so that check is a separate step for the caller.
 */
#include "Protocol.h"

#include <cctype>
#include <cstring>

#include "SessionStep.h"

namespace mcore {

namespace {

struct Named {
    smiUINT32 value;
    const char *name;
};

// Parse and NameOf take the first match and All keeps the table order, so the order here is also
// the order of the lists that AllVersions and its siblings return.
constexpr Named kVersions[] = {{KXSNMP_VERSION_1, "1"}, {KXSNMP_VERSION_2C, "2c"}, {KXSNMP_VERSION_3, "3"}};
constexpr Named kLevels[] = {
    {KXSNMP_NOAUTH_NOPRIV, "noAuthNoPriv"}, {KXSNMP_AUTH_NOPRIV, "authNoPriv"}, {KXSNMP_AUTH_PRIV, "authPriv"}};
constexpr Named kAuth[] = {{KXSNMP_AUTH_NONE, "none"},      {KXSNMP_AUTH_MD5, "MD5"},
                           {KXSNMP_AUTH_SHA, "SHA"},        {KXSNMP_AUTH_SHA224, "SHA-224"},
                           {KXSNMP_AUTH_SHA256, "SHA-256"}, {KXSNMP_AUTH_SHA384, "SHA-384"},
                           {KXSNMP_AUTH_SHA512, "SHA-512"}};
constexpr Named kPriv[] = {{KXSNMP_PRIV_NONE, "none"},
                           {KXSNMP_PRIV_DES, "DES"},
                           {KXSNMP_PRIV_AES128, "AES-128"},
                           {KXSNMP_PRIV_AES192, "AES-192"},
                           {KXSNMP_PRIV_AES256, "AES-256"}};

// Lower case without dashes, so "SHA-256", "sha256" and "Sha-256" are one.
std::string Folded(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != '-') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

template <size_t N>
std::string NameOf(const Named (&table)[N], smiUINT32 value) {
    for (const Named &n : table)
        if (n.value == value) return n.name;
    return {};
}

template <size_t N>
std::optional<smiUINT32> Parse(const Named (&table)[N], std::string_view text) {
    // The table's names are folded as well, so they can keep the dashes and capitals meant for
    // display.
    const std::string folded = Folded(text);
    for (const Named &n : table)
        if (Folded(n.name) == folded) return n.value;
    return std::nullopt;
}

template <size_t N>
std::vector<smiUINT32> All(const Named (&table)[N]) {
    std::vector<smiUINT32> out;
    for (const Named &n : table) out.push_back(n.value);
    return out;
}

} // namespace

void Wipe(std::string &secret) {
    // The bytes have to be overwritten before clear, which sets the size to 0 and need not erase
    // them. Unlike a plain memset of memory about to be dropped, explicit_bzero is not optimised
    // away.
    if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

ProtocolSettings::~ProtocolSettings() {
    Wipe(AuthPassphrase);
    Wipe(PrivPassphrase);
}

std::string VersionName(smiUINT32 v) { return NameOf(kVersions, v); }
std::string LevelName(smiUINT32 v) { return NameOf(kLevels, v); }
std::string AuthName(smiUINT32 v) { return NameOf(kAuth, v); }
std::string PrivName(smiUINT32 v) { return NameOf(kPriv, v); }

std::optional<smiUINT32> ParseVersion(std::string_view text) {
    // "2" is what people type for SNMPv2c; "v2c" what net-snmp's tools take.
    std::string t = Folded(text);
    // The "v" goes first, so "v2" becomes "2" here and "2c" on the next line.
    if (!t.empty() && t[0] == 'v') t.erase(0, 1);
    if (t == "2") t = "2c";
    return Parse(kVersions, t);
}
std::optional<smiUINT32> ParseLevel(std::string_view text) { return Parse(kLevels, text); }
std::optional<smiUINT32> ParseAuth(std::string_view text) {
    if (Folded(text) == "sha1") return KXSNMP_AUTH_SHA;
    return Parse(kAuth, text);
}
std::optional<smiUINT32> ParsePriv(std::string_view text) {
    // Only the bare "aes" is caught here; "AES-256" folds to "aes256" and is found in the table.
    if (Folded(text) == "aes") return KXSNMP_PRIV_AES128;
    return Parse(kPriv, text);
}

std::vector<smiUINT32> AllVersions() { return All(kVersions); }
std::vector<smiUINT32> AllLevels() { return All(kLevels); }
std::vector<smiUINT32> AllAuth() { return All(kAuth); }
std::vector<smiUINT32> AllPriv() { return All(kPriv); }

namespace {

std::string LastErrorText(HSNMP_SESSION session) {
    // The buffer starts zeroed, so when the library writes no text the error number is given
    // instead.
    char text[512] = {};
    KxSnmpLastErrorText(session, sizeof text, text);
    if (text[0]) return text;
    return "error " + std::to_string(SnmpGetLastError(session));
}

} // namespace

// Reports the first field that fails, in the order user, authentication, privacy, or V3Field::None
// when nothing does. Fields the level does not use are not looked at: with authNoPriv an empty
// privacy passphrase passes.
V3Field CheckV3Settings(const ProtocolSettings &p, std::string &message) {
    message.clear();
    if (p.Version != KXSNMP_VERSION_3) return V3Field::None;
    const std::string level = LevelName(p.Level);
    if (p.User.empty() || p.User.size() > 32) {
        message = "v3 user: SNMPv3 needs a user name of 1 to 32 bytes";
        return V3Field::User;
    }
    if (p.Level == KXSNMP_NOAUTH_NOPRIV) return V3Field::None;
    if (p.AuthProtocol == KXSNMP_AUTH_NONE) {
        message = "Authentication: " + level + " needs an authentication protocol";
        return V3Field::Auth;
    }
    if (p.AuthPassphrase.size() < 8) {
        message = "Authentication passphrase: it must have at least 8 characters";
        return V3Field::AuthPassphrase;
    }
    if (p.Level != KXSNMP_AUTH_PRIV) return V3Field::None;
    if (p.PrivProtocol == KXSNMP_PRIV_NONE) {
        message = "Privacy: " + level + " needs a privacy protocol";
        return V3Field::Priv;
    }
    if (p.PrivPassphrase.size() < 8) {
        message = "Privacy passphrase: it must have at least 8 characters";
        return V3Field::PrivPassphrase;
    }
    return V3Field::None;
}

// The result points into the strings of `p`, so `p` has to live and stay unchanged for as long as
// the result is used.
KxSnmpUsm UsmOf(const ProtocolSettings &p) {
    KxSnmpUsm usm{};
    usm.user = p.User.c_str();
    usm.level = p.Level;
    usm.authProtocol = p.AuthProtocol;
    usm.authPassphrase = p.AuthPassphrase.c_str();
    usm.privProtocol = p.PrivProtocol;
    usm.privPassphrase = p.PrivPassphrase.c_str();
    return usm;
}

// The context and the agent go before the session they were made on. With the handles at 0 a
// second Close does nothing and Target opens a new session; FRequestId is kept and goes on
// counting.
void RequestTarget::Close() {
    if (FContext) SnmpFreeContext(FContext);
    if (FAgent) SnmpFreeEntity(FAgent);
    if (FSession) SnmpClose(FSession);
    FContext = 0;
    FAgent = 0;
    FSession = 0;
}

// Without the qualification the name would find this member, which takes no argument.
std::string RequestTarget::LastErrorText() const { return mcore::LastErrorText(FSession); }

bool RequestTarget::Target(const KxSnmpSink *sink, smiUINT32 message, const std::string &agent,
                           const std::string &community, const ProtocolSettings &p, int32_t retransmits,
                           int32_t timeout, std::string &error) {
    error.clear();
    // An open session is kept, so a different sink or message has no effect until after a Close.
    if (FSession == 0) FSession = SnmpOpen(sink, message);
    if (FSession == 0) {
        error = "no SNMP session: error " + std::to_string(SnmpGetLastError(0));
        return false;
    }
    // The old handles are zeroed once freed, so a failure further down cannot leave them for Send
    // or Close to use again.
    if (FAgent) SnmpFreeEntity(FAgent);
    if (FContext) SnmpFreeContext(FContext);
    FAgent = 0;
    FContext = 0;
    // A half-made target is given back, so nothing goes out with it.
    auto fail = [&](std::string why) {
        if (FAgent) SnmpFreeEntity(FAgent);
        FAgent = 0;
        error = std::move(why);
        return false;
    };
    FAgent = SnmpStrToEntity(FSession, agent.c_str());
    // The message is put together before `fail` runs, so the library's error is read before the
    // entity is freed.
    if (FAgent == 0) return fail("cannot address agent " + agent + ": " + LastErrorText());
    // SNMPv1 stays with the translate mode, as a new installation has it.
    if (p.Version != KXSNMP_VERSION_1) KxSnmpSetEntityVersion(FAgent, p.Version);
    if (p.Version == KXSNMP_VERSION_3) {
        const KxSnmpUsm usm = UsmOf(p);
        if (!KxSnmpSetEntityUsm(FAgent, &usm))
            return fail(UsmFailureText(KXSNMP_ERR_USM_SETTINGS) + ": " + LastErrorText());
    }
    // In SNMPv3 the context is the agent's default (empty) contextName.
    const smiOCTETS none = {0, nullptr};
    const smiOCTETS octets = {smiUINT32(community.size()),
                              reinterpret_cast<smiBYTE *>(const_cast<char *>(community.data()))};
    FContext = SnmpStrToContext(FSession, p.Version == KXSNMP_VERSION_3 ? &none : &octets);
    if (FContext == 0) return fail("no SNMP context: " + LastErrorText());
    // Both settings are made on the agent entity, which is new after each call, so they have to be
    // set every time.
    SnmpSetRetry(FAgent, static_cast<smiUINT32>(retransmits));
    SnmpSetTimeout(FAgent, static_cast<smiTIMETICKS>(timeout));
    return true;
}

HSNMP_VBL RequestTarget::NameList(const std::vector<std::vector<uint32_t>> &names) const {
    const HSNMP_VBL vbl = SnmpCreateVbl(FSession, nullptr, nullptr);
    if (vbl == 0) return 0;
    for (const std::vector<uint32_t> &n : names) {
        std::vector<smiUINT32> ids(n.begin(), n.end());
        const smiOID name = {smiUINT32(ids.size()), ids.data()};
        // Index 0 appends a binding, so the list keeps the order of `names`. One refused name
        // gives up the whole list: the caller gets all names or 0, and has to free what it gets.
        if (SnmpSetVb(vbl, 0, &name, nullptr) == SNMPAPI_FAILURE) {
            SnmpFreeVbl(vbl);
            return 0;
        }
    }
    return vbl;
}

int32_t RequestTarget::Send(smiINT pduType, HSNMP_VBL vbl, smiINT maxRepetitions) {
    // Nothing is counted when the target is not ready. After that the identifier advances even if
    // sending fails, and 0x7FFFFFFE is followed by 1.
    if (!Ready() || vbl == 0) return 0;
    // Identifiers stay positive and non-zero; 0 means "not sent".
    FRequestId = FRequestId >= 0x7FFFFFFF - 1 ? 1 : FRequestId + 1;
    // GetBulk: non-repeaters in the error status slot, max-repetitions in
    // the error index slot.
    const HSNMP_PDU pdu =
        SnmpCreatePdu(FSession, pduType, FRequestId, 0, pduType == SNMP_PDU_GETBULK ? maxRepetitions : 0, vbl);
    const bool sent = pdu != 0 && SnmpSendMsg(FSession, 0, FAgent, FContext, pdu) != SNMPAPI_FAILURE;
    // The PDU was made here and is freed whether or not it was sent; `vbl` stays with the caller.
    if (pdu) SnmpFreePdu(pdu);
    return sent ? FRequestId : 0;
}

} // namespace mcore
