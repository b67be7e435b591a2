// SNMPv3 with USM, manager side: net-snmp builds and reads the messages and
// keeps the USM state (users with localized keys, engine times); this file
// drives it through engine-ID discovery and converts the records.
#include "snmpcodec.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/snmp_secmod.h>
#include <net-snmp/library/snmpusm.h>
#include <net-snmp/library/snmpv3.h>
#include <net-snmp/library/lcd_time.h>

#include "Internal.h"
#include "NetSnmpLazy.h"

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>

namespace snmpcodec {

namespace {

const char *const kAuthNames[] = {"none", "MD5", "SHA", "SHA-224", "SHA-256", "SHA-384", "SHA-512"};
const char *const kPrivNames[] = {"none", "DES", "AES", "AES-192", "AES-256"};
constexpr int kAuthCount = 7;
constexpr int kPrivCount = 5;

void Wipe(std::string &s) {
    volatile char *p = s.data();
    for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

// USM registers itself with net-snmp once per process; a program that runs
// init_snmp itself has done it already.
void InitUsm() {
    static bool done = false;
    if (done) return;
    done = true;
    QuietNetSnmpLog();
    if (find_sec_mod(USM_SEC_MODEL_NUMBER)) return;
    // init_usm files a few configuration handlers under the application's
    // name and needs one; a program that never ran init_snmp has none, and
    // is left with none afterwards.
    bool named = netsnmp_ds_get_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_APPTYPE) != nullptr;
    if (!named) netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_APPTYPE, "snmpcodec");
    // net-snmp copies its nameless discovery user from the local engine ID,
    // so there must be one; an agent sets its own before (UsmAgent).
    u_char probe[32];
    if (snmpv3_get_engineID(probe, sizeof probe) == 0) setup_engineID(nullptr, nullptr);
    init_usm();
    // What init_snmp does next for USM: random salts for the privacy IVs
    // and the nameless user of engine-ID discovery. Only USM has hooked
    // this event in a process that never ran init_snmp.
    snmp_call_callbacks(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_POST_PREMIB_READ_CONFIG, nullptr);
    if (!named) netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_APPTYPE, nullptr);
}

const oid *AuthOid(int auth, size_t *len) {
    if (auth <= 0 || auth >= kAuthCount) return nullptr;
    int type = usm_lookup_auth_type(kAuthNames[auth]);
    if (type < 0) return nullptr;
    return sc_get_auth_oid(type, len);
}

const oid *PrivOid(int priv, size_t *len) {
    if (priv <= 0 || priv >= kPrivCount) return nullptr;
    int type = usm_lookup_priv_type(kPrivNames[priv]);
    if (type < 0) return nullptr;
    return sc_get_priv_oid(type, len);
}

// A session that speaks as the user: name, level, protocols and the master
// keys (Ku) from the passphrases, which net-snmp localizes to an engine. The
// privacy key is made with the authentication hash, as RFC 3414 says.
void FillUserSession(netsnmp_session &s, const Usm &usm) {
    snmp_sess_init(&s);
    s.version = SNMP_VERSION_3;
    s.securityModel = USM_SEC_MODEL_NUMBER;
    s.securityName = strdup(usm.user.c_str());
    s.securityNameLen = usm.user.size();
    s.securityLevel = usm.level;
    size_t len = 0;
    if (const oid *a = AuthOid(usm.auth, &len)) {
        s.securityAuthProto = snmp_duplicate_objid(a, len);
        s.securityAuthProtoLen = len;
    } else {
        s.securityAuthProto = snmp_duplicate_objid(usmNoAuthProtocol, USM_AUTH_PROTO_NOAUTH_LEN);
        s.securityAuthProtoLen = USM_AUTH_PROTO_NOAUTH_LEN;
    }
    if (const oid *p = PrivOid(usm.priv, &len)) {
        s.securityPrivProto = snmp_duplicate_objid(p, len);
        s.securityPrivProtoLen = len;
    } else {
        s.securityPrivProto = snmp_duplicate_objid(usmNoPrivProtocol, USM_PRIV_PROTO_NOPRIV_LEN);
        s.securityPrivProtoLen = USM_PRIV_PROTO_NOPRIV_LEN;
    }
    if (usm.level >= 2 && !usm.authPass.empty()) {
        s.securityAuthKeyLen = USM_AUTH_KU_LEN;
        if (generate_Ku(s.securityAuthProto, s.securityAuthProtoLen,
                        reinterpret_cast<const u_char *>(usm.authPass.data()), usm.authPass.size(), s.securityAuthKey,
                        &s.securityAuthKeyLen) != SNMPERR_SUCCESS)
            s.securityAuthKeyLen = 0;
    }
    if (usm.level == 3 && !usm.privPass.empty()) {
        s.securityPrivKeyLen = USM_PRIV_KU_LEN;
        if (generate_Ku(s.securityAuthProto, s.securityAuthProtoLen,
                        reinterpret_cast<const u_char *>(usm.privPass.data()), usm.privPass.size(), s.securityPrivKey,
                        &s.securityPrivKeyLen) != SNMPERR_SUCCESS)
            s.securityPrivKeyLen = 0;
    }
}

struct PduDeleter {
    void operator()(netsnmp_pdu *p) const { snmp_free_pdu(p); }
};
using PduPtr = std::unique_ptr<netsnmp_pdu, PduDeleter>;

bool AddVarBind(netsnmp_pdu *pdu, const VarBind &vb) {
    std::vector<oid> name(vb.name.begin(), vb.name.end());
    const void *val = nullptr;
    size_t vlen = 0;
    long number = 0;
    u_long unumber = 0;
    counter64 c64{};
    std::vector<oid> valueOid;
    u_char type = static_cast<u_char>(vb.syntax);
    switch (vb.syntax) {
    case kInteger:
        number = static_cast<int32_t>(vb.number);
        val = &number;
        vlen = sizeof number;
        break;
    case kCounter32:
    case kGauge32:
    case kTimeTicks:
    case kUnsigned32:
        unumber = vb.number;
        val = &unumber;
        vlen = sizeof unumber;
        break;
    case kCounter64:
        c64.high = vb.counter64 >> 32;
        c64.low = vb.counter64 & 0xffffffffu;
        val = &c64;
        vlen = sizeof c64;
        break;
    case kObjectId:
        valueOid.assign(vb.oid.begin(), vb.oid.end());
        val = valueOid.data();
        vlen = valueOid.size() * sizeof(oid);
        break;
    case kBits:
    case kOctets:
    case kIpAddress:
    case kOpaque:
    case kNsapAddress:
        if (vb.syntax == kBits) type = ASN_OCTET_STR;
        val = vb.octets.data();
        vlen = vb.octets.size();
        break;
    case kNull:
    case kNoSuchObject:
    case kNoSuchInstance:
    case kEndOfMibView: break;
    default: return false;
    }
    return snmp_pdu_add_variable(pdu, name.data(), name.size(), type, val, vlen) != nullptr;
}

// The bindings a parsed PDU holds, so that their list is allocated once.
size_t CountVariables(const netsnmp_pdu *pdu) {
    size_t n = 0;
    for (const netsnmp_variable_list *vp = pdu->variables; vp; vp = vp->next_variable) ++n;
    return n;
}

UsmError ReportKind(netsnmp_pdu *pdu) {
    switch (snmpv3_get_report_type(pdu)) {
    case SNMPERR_UNKNOWN_ENG_ID: return UsmError::UnknownEngineId;
    case SNMPERR_UNKNOWN_USER_NAME: return UsmError::UnknownUser;
    case SNMPERR_AUTHENTICATION_FAILURE: return UsmError::WrongDigest;
    case SNMPERR_NOT_IN_TIME_WINDOW: return UsmError::NotInTimeWindow;
    case SNMPERR_UNSUPPORTED_SEC_LEVEL: return UsmError::UnsupportedLevel;
    case SNMPERR_DECRYPTION_ERR: return UsmError::DecryptionError;
    default: return UsmError::OtherReport;
    }
}

} // namespace

Usm::~Usm() {
    Wipe(authPass);
    Wipe(privPass);
}

bool UsmHasProtocol(bool privacy, int protocol) {
    // Table look-ups only: safe on any thread, before any USM use.
    if (protocol == 0) return true;
    size_t len = 0;
    return (privacy ? PrivOid(protocol, &len) : AuthOid(protocol, &len)) != nullptr;
}

const char *UsmProtocolName(bool privacy, int protocol) {
    if (protocol < 0 || protocol >= (privacy ? kPrivCount : kAuthCount)) return "?";
    if (privacy && protocol == 2) return "AES-128";
    return privacy ? kPrivNames[protocol] : kAuthNames[protocol];
}

int UsmProtocolByName(bool privacy, std::string_view name) {
    auto same = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
                return false;
        return true;
    };
    int n = privacy ? kPrivCount : kAuthCount;
    for (int i = 0; i < n; ++i)
        if (same(name, privacy ? kPrivNames[i] : kAuthNames[i])) return i;
    if (privacy && (same(name, "AES-128") || same(name, "AES128"))) return 2;
    if (privacy && same(name, "AES192")) return 3;
    if (privacy && same(name, "AES256")) return 4;
    if (!privacy && same(name, "SHA1")) return 2;
    if (!privacy && same(name, "SHA224")) return 3;
    if (!privacy && same(name, "SHA256")) return 4;
    if (!privacy && same(name, "SHA384")) return 5;
    if (!privacy && same(name, "SHA512")) return 6;
    return -1;
}

std::string UsmCheck(const Usm &u) {
    if (u.user.empty() || u.user.size() > 32) return "the user name must have 1 to 32 characters";
    if (u.level < 1 || u.level > 3) return "unknown security level";
    if (u.level >= 2) {
        if (u.auth <= 0 || u.auth >= kAuthCount) return "the security level needs an authentication protocol";
        if (!UsmHasProtocol(false, u.auth))
            return std::string("this net-snmp has no authentication protocol ") + UsmProtocolName(false, u.auth);
        if (u.authPass.size() < 8) return "the authentication passphrase must have at least 8 characters";
    }
    if (u.level == 3) {
        if (u.priv <= 0 || u.priv >= kPrivCount) return "the security level needs a privacy protocol";
        if (!UsmHasProtocol(true, u.priv))
            return std::string("this net-snmp has no privacy protocol ") + UsmProtocolName(true, u.priv);
        if (u.privPass.size() < 8) return "the privacy passphrase must have at least 8 characters";
    }
    return {};
}

int32_t PeekV3MsgId(const uint8_t *data, size_t len) {
    // SEQUENCE { INTEGER version(3), SEQUENCE { INTEGER msgID, ... } ... }
    // Nearly every message is v1/v2c, and says so in a one-byte version
    // right after the SEQUENCE's header: answered here, without net-snmp,
    // which would read that very byte as the version or fail.
    if (len >= 2 && data[0] == (ASN_SEQUENCE | ASN_CONSTRUCTOR)) {
        const size_t at = (data[1] & 0x80) ? 2 + (data[1] & 0x7f) : 2;
        if (at + 3 <= len && data[at] == ASN_INTEGER && data[at + 1] == 1 && data[at + 2] != SNMP_VERSION_3) return -1;
    }
    u_char *p = const_cast<u_char *>(data);
    size_t rest = len;
    u_char type = 0;
    p = asn_parse_sequence(p, &rest, &type, ASN_SEQUENCE | ASN_CONSTRUCTOR, "message");
    if (!p) return -1;
    long version = 0;
    p = asn_parse_int(p, &rest, &type, &version, sizeof version);
    if (!p || version != SNMP_VERSION_3) return -1;
    p = asn_parse_sequence(p, &rest, &type, ASN_SEQUENCE | ASN_CONSTRUCTOR, "header");
    if (!p) return -1;
    long id = 0;
    p = asn_parse_int(p, &rest, &type, &id, sizeof id);
    if (!p || id < 0 || id > 0x7fffffff) return -1;
    return static_cast<int32_t>(id);
}

// net-snmp keeps one user record per engine ID and user name; the peer
// whose keys it holds now, so that peers of the same name with other
// passphrases take turns rather than use each other's keys.
std::map<std::string, const void *> &Owners() {
    static auto *owners = new std::map<std::string, const void *>;
    return *owners;
}

struct UsmPeer::Impl {
    netsnmp_session sess{};
    Usm usm;
    u_char authKey[USM_AUTH_KU_LEN]{};
    u_char privKey[USM_PRIV_KU_LEN]{};
    bool userMade = false;
    std::string owner; // ownerKey() of the engine the user was made for

    ~Impl() {
        if (userMade) {
            auto it = Owners().find(owner);
            if (it != Owners().end() && it->second == this) Owners().erase(it);
        }
        free(sess.securityName);
        free(sess.securityEngineID);
        free(sess.contextEngineID);
        free(sess.securityAuthProto);
        free(sess.securityPrivProto);
        explicit_bzero(sess.securityAuthKey, sizeof sess.securityAuthKey);
        explicit_bzero(sess.securityPrivKey, sizeof sess.securityPrivKey);
    }

    std::string ownerKey() const {
        return std::string(reinterpret_cast<const char *>(sess.securityEngineID), sess.securityEngineIDLen) + '\0' +
               usm.user;
    }

    // Puts this peer's user (keys localized to the engine) in net-snmp's
    // list, in place of any record of the same engine and name.
    bool installUser() {
        if (usm.level == SNMP_SEC_LEVEL_NOAUTH && usm.user.empty()) return true;
        if (usmUser *old =
                usm_get_user(sess.securityEngineID, sess.securityEngineIDLen, const_cast<char *>(usm.user.c_str()))) {
            usm_remove_user(old);
            usm_free_user(old);
        }
        sess.flags &= ~SNMP_FLAGS_USER_CREATED;
        if (usm_create_user_from_session(&sess) != SNMPERR_SUCCESS) return false;
        owner = ownerKey();
        Owners()[owner] = this;
        return true;
    }

    bool Finish(netsnmp_pdu *pdu, std::vector<uint8_t> &out, int32_t &msgId) {
        pdu->msgid = snmp_get_next_msgid();
        size_t size = 4096;
        u_char *buf = static_cast<u_char *>(malloc(size));
        if (!buf) return false;
        size_t offset = 0;
        size_t len = size;
        int rc = snmp_build(&buf, &len, &offset, &sess, pdu);
        if (rc == 0) {
            if (pdu->flags & UCD_MSG_FLAG_FORWARD_ENCODE)
                out.assign(buf, buf + len);
            else
                out.assign(buf + len - offset, buf + len);
            msgId = static_cast<int32_t>(pdu->msgid);
        }
        free(buf);
        return rc == 0;
    }
};

UsmPeer::UsmPeer(const Usm &usm) : impl_(new Impl) {
    InitUsm();
    Impl &m = *impl_;
    m.usm = usm;
    FillUserSession(m.sess, usm);
    Wipe(m.usm.authPass);
    Wipe(m.usm.privPass);
}

UsmPeer::~UsmPeer() { delete impl_; }

bool UsmPeer::discovered() const { return impl_->userMade; }

bool UsmPeer::BuildProbe(int32_t requestId, std::vector<uint8_t> &out, int32_t &msgId) {
    PduPtr pdu(snmp_pdu_create(SNMP_MSG_GET));
    if (!pdu) return false;
    pdu->version = SNMP_VERSION_3;
    pdu->reqid = requestId;
    pdu->securityModel = USM_SEC_MODEL_NUMBER;
    pdu->securityLevel = SNMP_SEC_LEVEL_NOAUTH;
    pdu->securityName = strdup("");
    pdu->securityNameLen = 0;
    pdu->contextName = strdup("");
    pdu->contextNameLen = 0;
    // The probe goes out with no engine ID, whatever the session knows.
    return impl_->Finish(pdu.get(), out, msgId);
}

bool UsmPeer::Build(const Pdu &in, std::string_view context, std::vector<uint8_t> &out, int32_t &msgId) {
    Impl &m = *impl_;
    if (!m.userMade) return false;
    // The engine and user are fixed once discovered: the key is kept.
    if (Owners()[m.owner] != &m && !m.installUser()) return false;
    PduPtr pdu(snmp_pdu_create(in.type));
    if (!pdu) return false;
    pdu->version = SNMP_VERSION_3;
    pdu->reqid = in.requestId;
    pdu->errstat = in.errorStatus;
    pdu->errindex = in.errorIndex;
    pdu->securityModel = USM_SEC_MODEL_NUMBER;
    pdu->securityLevel = m.usm.level;
    pdu->securityName = strdup(m.usm.user.c_str());
    pdu->securityNameLen = m.usm.user.size();
    pdu->contextName = static_cast<char *>(malloc(context.size() + 1));
    if (!pdu->contextName) return false;
    std::memcpy(pdu->contextName, context.data(), context.size());
    pdu->contextName[context.size()] = 0;
    pdu->contextNameLen = context.size();
    for (const VarBind &vb : in.vbs)
        if (!AddVarBind(pdu.get(), vb)) return false;
    return m.Finish(pdu.get(), out, msgId);
}

DecodeStatus UsmPeer::Decode(const uint8_t *data, size_t len, Message &out, UsmError &report) {
    Impl &m = *impl_;
    report = UsmError::None;
    std::vector<u_char> copy(data, data + len);
    PduPtr pdu(snmp_pdu_create(0));
    if (!pdu) return DecodeStatus::BadPdu;
    netsnmp_session parse = m.sess; // the parser writes its error fields
    parse.version = SNMP_DEFAULT_VERSION;
    if (snmp_parse(nullptr, &parse, pdu.get(), copy.data(), copy.size()) != 0) {
        int e = parse.s_snmp_errno;
        if (e == SNMPERR_USM_AUTHENTICATIONFAILURE || e == SNMPERR_USM_DECRYPTIONERROR ||
            e == SNMPERR_USM_UNKNOWNSECURITYNAME || e == SNMPERR_USM_UNSUPPORTEDSECURITYLEVEL ||
            e == SNMPERR_USM_NOTINTIMEWINDOW || e == SNMPERR_USM_PARSEERROR)
            report = UsmError::BadAnswer;
        return DecodeStatus::BadPdu;
    }
    if (pdu->version != SNMP_VERSION_3) return DecodeStatus::OtherVersion;
    out.version = kVersion3;
    out.community.assign(pdu->contextName ? pdu->contextName : "", pdu->contextName ? pdu->contextNameLen : 0);
    out.pdu.type = pdu->command;
    out.pdu.requestId = static_cast<int32_t>(pdu->reqid);
    out.pdu.errorStatus = static_cast<int>(pdu->errstat);
    out.pdu.errorIndex = static_cast<int>(pdu->errindex);
    out.pdu.vbs.clear();
    out.pdu.vbs.reserve(CountVariables(pdu.get()));
    for (const netsnmp_variable_list *vp = pdu->variables; vp; vp = vp->next_variable)
        out.pdu.vbs.push_back(ToVarBind(vp, Foreign::AsOpaque));
    if (pdu->command == SNMP_MSG_REPORT) {
        report = ReportKind(pdu.get());
        // The agent's engine ID: learnt from the first report, then the user
        // is made with keys localized to it.
        if (!m.userMade && pdu->securityEngineIDLen > 0) {
            netsnmp_session &s = m.sess;
            free(s.securityEngineID);
            s.securityEngineID = static_cast<u_char *>(malloc(pdu->securityEngineIDLen));
            if (!s.securityEngineID) return DecodeStatus::BadPdu;
            std::memcpy(s.securityEngineID, pdu->securityEngineID, pdu->securityEngineIDLen);
            s.securityEngineIDLen = pdu->securityEngineIDLen;
            free(s.contextEngineID);
            s.contextEngineID = static_cast<u_char *>(malloc(pdu->securityEngineIDLen));
            if (s.contextEngineID) {
                std::memcpy(s.contextEngineID, pdu->securityEngineID, pdu->securityEngineIDLen);
                s.contextEngineIDLen = pdu->securityEngineIDLen;
            }
            if (m.installUser()) m.userMade = true;
        }
    }
    return DecodeStatus::Ok;
}

// ---- The agent's engine ----

namespace {

struct AgentEngine {
    bool started = false;
    netsnmp_session sess{}; // how answers and reports are built
    std::vector<u_char> id;
};

AgentEngine &Engine() {
    static auto *engine = new AgentEngine;
    return *engine;
}

// Builds pdu as the agent: in place of any msgID, the one it carries.
bool BuildAgentMessage(netsnmp_pdu *pdu, std::vector<uint8_t> &out) {
    size_t size = 4096;
    u_char *buf = static_cast<u_char *>(malloc(size));
    if (!buf) return false;
    size_t offset = 0;
    size_t len = size;
    netsnmp_session sess = Engine().sess; // the builder writes its error fields
    int rc = snmp_build(&buf, &len, &offset, &sess, pdu);
    if (rc == 0) {
        if (pdu->flags & UCD_MSG_FLAG_FORWARD_ENCODE)
            out.assign(buf, buf + len);
        else
            out.assign(buf + len - offset, buf + len);
    }
    free(buf);
    return rc == 0;
}

UsmStat StatOf(int error) {
    switch (error) {
    case SNMPERR_USM_UNKNOWNENGINEID: return UsmStat::UnknownEngineIds;
    case SNMPERR_USM_UNKNOWNSECURITYNAME: return UsmStat::UnknownUserNames;
    case SNMPERR_USM_AUTHENTICATIONFAILURE: return UsmStat::WrongDigests;
    case SNMPERR_USM_NOTINTIMEWINDOW: return UsmStat::NotInTimeWindows;
    case SNMPERR_USM_DECRYPTIONERROR: return UsmStat::DecryptionErrors;
    default: return UsmStat::UnsupportedSecLevels;
    }
}

// The report of RFC 3414 3.2 for a request refused with error: net-snmp
// makes it (the counter's binding, our engine ID, boots and time) and builds
// it. Only a request that asked for one (a confirmed class PDU, or the
// reportable flag when the PDU could not be read) gets it.
UsmAgent::Outcome Report(netsnmp_pdu *pdu, int error, std::vector<uint8_t> &out, UsmStat *why) {
    bool confirmed = SNMP_CMD_CONFIRMED(pdu->command) || (pdu->command == 0 && (pdu->flags & SNMP_MSG_FLAG_RPRT_BIT));
    if (!confirmed) return UsmAgent::Outcome::Drop;
    pdu->flags &= ~UCD_MSG_FLAG_EXPECT_RESPONSE;
    if (snmpv3_make_report(pdu, error) != SNMPERR_SUCCESS) return UsmAgent::Outcome::Drop;
    if (!BuildAgentMessage(pdu, out)) return UsmAgent::Outcome::Drop;
    if (why) *why = StatOf(error);
    return UsmAgent::Outcome::Report;
}

} // namespace

bool UsmAgent::Start(const std::vector<uint8_t> &engineId, uint32_t boots, size_t maxMessageSize) {
    AgentEngine &e = Engine();
    if (e.started || engineId.empty() || engineId.size() > 32 || boots < 1) return false;
    QuietNetSnmpLog();
    // init_snmpv3 counts the engine time from now and registers USM; it and
    // USM file their configuration handlers under the application's name.
    bool named = netsnmp_ds_get_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_APPTYPE) != nullptr;
    if (!named) netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_APPTYPE, "snmpcodec");
    // init_snmpv3 restarts net-snmp's local clock, by which it keeps the
    // time of every engine it knows. A manager side that spoke SNMPv3 before
    // this engine started (a notification receiver starts with the first
    // SNMPv3 notification) would then send the agents it polls a time off
    // by the clock's age, which they refuse: their times are read before
    // and set again after.
    struct KnownTime {
        std::string id;
        u_int boots = 0, time = 0;
        bool authenticated = false;
    };
    std::vector<KnownTime> known;
    for (const auto &[key, owner] : Owners()) {
        KnownTime k;
        k.id = key.substr(0, key.rfind('\0'));
        if (k.id.empty()) continue;
        auto *id = reinterpret_cast<u_char *>(k.id.data());
        get_enginetime(id, k.id.size(), &k.boots, &k.time, TRUE);
        k.authenticated = k.boots != 0 || k.time != 0;
        if (!k.authenticated) get_enginetime(id, k.id.size(), &k.boots, &k.time, FALSE);
        if (k.boots != 0 || k.time != 0) known.push_back(std::move(k));
    }
    init_snmpv3("snmpcodec");
    for (KnownTime &k : known)
        set_enginetime(reinterpret_cast<u_char *>(k.id.data()), k.id.size(), k.boots, k.time, k.authenticated);
    bool ok = set_exact_engineID(engineId.data(), engineId.size()) == SNMPERR_SUCCESS;
    // net-snmp's own reading of a stored boots count: the count of the last
    // run, which it counts up by one.
    char last[16];
    snprintf(last, sizeof last, "%u", std::min<uint32_t>(boots, 2147483647u) - 1);
    engineBoots_conf("engineBoots", last);
    // What init_snmp does next for USM: random salts for the privacy IVs.
    snmp_call_callbacks(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_POST_PREMIB_READ_CONFIG, nullptr);
    // Our own engine in the time cache, so that requests to it are known.
    ok = ok && set_enginetime(engineId.data(), engineId.size(), snmpv3_local_snmpEngineBoots(),
                              snmpv3_local_snmpEngineTime(), TRUE) == SNMPERR_SUCCESS;
    if (!named) netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_APPTYPE, nullptr);
    if (!ok) return false;
    snmp_sess_init(&e.sess);
    e.sess.version = SNMP_VERSION_3;
    e.sess.securityModel = USM_SEC_MODEL_NUMBER;
    e.sess.isAuthoritative = SNMP_SESS_AUTHORITATIVE;
    e.sess.rcvMsgMaxSize = maxMessageSize;
    e.sess.sndMsgMaxSize = maxMessageSize;
    e.id.assign(engineId.begin(), engineId.end());
    e.started = true;
    return true;
}

std::vector<uint8_t> UsmAgent::EngineId() { return {Engine().id.begin(), Engine().id.end()}; }
uint32_t UsmAgent::EngineBoots() { return static_cast<uint32_t>(snmpv3_local_snmpEngineBoots()); }
uint32_t UsmAgent::EngineTime() { return static_cast<uint32_t>(snmpv3_local_snmpEngineTime()); }

uint32_t UsmAgent::Stat(UsmStat which) {
    int n = STAT_USMSTATSUNSUPPORTEDSECLEVELS;
    switch (which) {
    case UsmStat::UnsupportedSecLevels: n = STAT_USMSTATSUNSUPPORTEDSECLEVELS; break;
    case UsmStat::NotInTimeWindows: n = STAT_USMSTATSNOTINTIMEWINDOWS; break;
    case UsmStat::UnknownUserNames: n = STAT_USMSTATSUNKNOWNUSERNAMES; break;
    case UsmStat::UnknownEngineIds: n = STAT_USMSTATSUNKNOWNENGINEIDS; break;
    case UsmStat::WrongDigests: n = STAT_USMSTATSWRONGDIGESTS; break;
    case UsmStat::DecryptionErrors: n = STAT_USMSTATSDECRYPTIONERRORS; break;
    }
    return static_cast<uint32_t>(snmp_get_statistic(n));
}

uint32_t UsmAgent::CountUnknownContext() {
    snmp_increment_statistic(STAT_SNMPUNKNOWNCONTEXTS);
    return UnknownContexts();
}

uint32_t UsmAgent::MpdStat(int which) {
    if (which < 1 || which > 3) return 0;
    return static_cast<uint32_t>(snmp_get_statistic(STAT_MPD_STATS_START + which - 1));
}

uint32_t UsmAgent::UnknownContexts() { return static_cast<uint32_t>(snmp_get_statistic(STAT_SNMPUNKNOWNCONTEXTS)); }

std::string UsmAgent::AddUser(const Usm &usm) {
    AgentEngine &e = Engine();
    if (!e.started) return "the SNMPv3 engine is not set up";
    std::string why = UsmCheck(usm);
    if (!why.empty()) return why;
    std::vector<u_char> name(usm.user.begin(), usm.user.end());
    name.push_back(0);
    if (usm_get_user(e.id.data(), e.id.size(), reinterpret_cast<char *>(name.data())))
        return "user " + usm.user + " is given twice";
    netsnmp_session s{};
    FillUserSession(s, usm);
    s.securityEngineID = static_cast<u_char *>(malloc(e.id.size()));
    if (s.securityEngineID) {
        std::memcpy(s.securityEngineID, e.id.data(), e.id.size());
        s.securityEngineIDLen = e.id.size();
    }
    bool keys = (usm.level < 2 || s.securityAuthKeyLen > 0) && (usm.level < 3 || s.securityPrivKeyLen > 0);
    bool made = keys && s.securityEngineID && usm_create_user_from_session(&s) == SNMPERR_SUCCESS &&
                usm_get_user(e.id.data(), e.id.size(), reinterpret_cast<char *>(name.data())) != nullptr;
    free(s.securityName);
    free(s.securityEngineID);
    free(s.securityAuthProto);
    free(s.securityPrivProto);
    explicit_bzero(s.securityAuthKey, sizeof s.securityAuthKey);
    explicit_bzero(s.securityPrivKey, sizeof s.securityPrivKey);
    if (!made) return "net-snmp could not make the keys of user " + usm.user;
    return {};
}

UsmAgent::Outcome UsmAgent::Receive(const uint8_t *data, size_t len,
                                    const std::function<int(const std::string &)> &minLevel, UsmRequest &req,
                                    std::vector<uint8_t> &out, UsmStat *why) {
    AgentEngine &e = Engine();
    if (!e.started) return Outcome::Drop;
    std::vector<u_char> copy(data, data + len);
    PduPtr pdu(snmp_pdu_create(0));
    if (!pdu) return Outcome::Drop;
    netsnmp_session parse = e.sess; // the parser writes its error fields
    parse.version = SNMP_DEFAULT_VERSION;
    if (snmp_parse(nullptr, &parse, pdu.get(), copy.data(), copy.size()) != 0) {
        if (pdu->version != SNMP_VERSION_3) return Outcome::Drop;
        switch (parse.s_snmp_errno) {
        case SNMPERR_USM_UNKNOWNENGINEID:
        case SNMPERR_USM_UNKNOWNSECURITYNAME:
        case SNMPERR_USM_AUTHENTICATIONFAILURE:
        case SNMPERR_USM_NOTINTIMEWINDOW:
        case SNMPERR_USM_UNSUPPORTEDSECURITYLEVEL:
        case SNMPERR_USM_DECRYPTIONERROR: return Report(pdu.get(), parse.s_snmp_errno, out, why);
        case SNMPERR_ASN_PARSE_ERR:
            // Digest right, yet what the privacy key gave is no ScopedPDU:
            // the sender's privacy key is not the user's. net-snmp only
            // counts a parse error; RFC 3414 3.2 step 8 has a decryption
            // error. The engine ID is ours only once USM took the message.
            if (pdu->securityLevel == SNMP_SEC_LEVEL_AUTHPRIV && pdu->securityEngineIDLen == e.id.size() &&
                pdu->securityEngineID && std::memcmp(pdu->securityEngineID, e.id.data(), e.id.size()) == 0) {
                snmp_increment_statistic(STAT_USMSTATSDECRYPTIONERRORS);
                return Report(pdu.get(), SNMPERR_USM_DECRYPTIONERROR, out, why);
            }
            return Outcome::Drop;
        default: return Outcome::Drop;
        }
    }
    if (pdu->version != SNMP_VERSION_3 || pdu->securityModel != USM_SEC_MODEL_NUMBER) return Outcome::Drop;
    req.user.assign(pdu->securityName ? pdu->securityName : "", pdu->securityName ? pdu->securityNameLen : 0);
    // Below the level the user is configured for: refused as USM refuses a
    // level the user has no keys for.
    if (pdu->securityLevel < minLevel(req.user)) {
        snmp_increment_statistic(STAT_USMSTATSUNSUPPORTEDSECLEVELS);
        return Report(pdu.get(), SNMPERR_USM_UNSUPPORTEDSECURITYLEVEL, out, why);
    }
    if (!SNMP_CMD_CONFIRMED(pdu->command)) return Outcome::Drop;
    // This engine serves its own context only.
    if (pdu->contextEngineIDLen != 0 &&
        (pdu->contextEngineIDLen != e.id.size() || std::memcmp(pdu->contextEngineID, e.id.data(), e.id.size()) != 0))
        return Outcome::Drop;
    req.level = pdu->securityLevel;
    req.maxSize = pdu->msgMaxSize > 0 ? static_cast<size_t>(pdu->msgMaxSize) : 484;
    req.msgId = static_cast<int32_t>(pdu->msgid);
    req.contextName.assign(pdu->contextName ? pdu->contextName : "", pdu->contextName ? pdu->contextNameLen : 0);
    req.pdu.type = pdu->command;
    req.pdu.requestId = static_cast<int32_t>(pdu->reqid);
    req.pdu.errorStatus = static_cast<int>(pdu->errstat);
    req.pdu.errorIndex = static_cast<int>(pdu->errindex);
    req.pdu.vbs.clear();
    for (const netsnmp_variable_list *vp = pdu->variables; vp; vp = vp->next_variable)
        req.pdu.vbs.push_back(ToVarBind(vp, Foreign::Reject));
    return Outcome::Request;
}

bool UsmAgent::Answer(const UsmRequest &req, const Pdu &in, std::vector<uint8_t> &out, size_t *failed) {
    AgentEngine &e = Engine();
    if (failed) *failed = 0;
    if (!e.started) return false;
    // The same bindings as the community versions can carry, told apart the
    // same way.
    std::vector<uint8_t> check;
    if (!Encode(kVersion2c, "", in, check, failed)) return false;
    PduPtr pdu(snmp_pdu_create(in.type));
    if (!pdu) return false;
    pdu->version = SNMP_VERSION_3;
    pdu->msgid = req.msgId;
    pdu->reqid = in.requestId;
    pdu->errstat = in.errorStatus;
    pdu->errindex = in.errorIndex;
    pdu->securityModel = USM_SEC_MODEL_NUMBER;
    pdu->securityLevel = req.level;
    auto dup = [](const std::string &text, size_t &len) {
        char *p = static_cast<char *>(malloc(text.size() + 1));
        if (p) {
            std::memcpy(p, text.data(), text.size());
            p[text.size()] = 0;
        }
        len = text.size();
        return p;
    };
    pdu->securityName = dup(req.user, pdu->securityNameLen);
    pdu->contextName = dup(req.contextName, pdu->contextNameLen);
    pdu->securityEngineID = static_cast<u_char *>(malloc(e.id.size()));
    const std::vector<u_char> &context = req.contextEngineId.empty() ? e.id : req.contextEngineId;
    pdu->contextEngineID = static_cast<u_char *>(malloc(context.size()));
    if (!pdu->securityName || !pdu->contextName || !pdu->securityEngineID || !pdu->contextEngineID) return false;
    std::memcpy(pdu->securityEngineID, e.id.data(), e.id.size());
    pdu->securityEngineIDLen = e.id.size();
    std::memcpy(pdu->contextEngineID, context.data(), context.size());
    pdu->contextEngineIDLen = context.size();
    for (const VarBind &vb : in.vbs)
        if (!AddVarBind(pdu.get(), vb)) return false;
    return BuildAgentMessage(pdu.get(), out);
}

// ---- The notification receiver ----

namespace {

// The USM fields of an SNMPv3 header, read without any security processing.
struct V3Header {
    int flags = 0;
    long model = 0;
    std::string engineId;
    std::string user;
};

bool PeekV3Header(const uint8_t *data, size_t len, V3Header &h) {
    u_char *p = const_cast<u_char *>(data);
    size_t rest = len;
    u_char type = 0;
    p = asn_parse_sequence(p, &rest, &type, ASN_SEQUENCE | ASN_CONSTRUCTOR, "message");
    long version = 0;
    if (p) p = asn_parse_int(p, &rest, &type, &version, sizeof version);
    if (!p || version != SNMP_VERSION_3) return false;
    p = asn_parse_sequence(p, &rest, &type, ASN_SEQUENCE | ASN_CONSTRUCTOR, "header");
    long id = 0, maxSize = 0;
    u_char flags[1];
    size_t flagsLen = sizeof flags;
    if (p) p = asn_parse_int(p, &rest, &type, &id, sizeof id);
    if (p) p = asn_parse_int(p, &rest, &type, &maxSize, sizeof maxSize);
    if (p) p = asn_parse_string(p, &rest, &type, flags, &flagsLen);
    if (p) p = asn_parse_int(p, &rest, &type, &h.model, sizeof h.model);
    if (!p || flagsLen != 1 || p > data + len) return false;
    // The security parameters follow the header in the message.
    rest = len - static_cast<size_t>(p - data);
    u_char params[1024];
    size_t paramsLen = sizeof params;
    p = asn_parse_string(p, &rest, &type, params, &paramsLen);
    if (!p) return false;
    u_char *q = params;
    size_t qrest = paramsLen;
    q = asn_parse_sequence(q, &qrest, &type, ASN_SEQUENCE | ASN_CONSTRUCTOR, "usm");
    u_char engine[USM_MAX_ID_LENGTH];
    size_t engineLen = sizeof engine;
    u_char name[USM_MAX_ID_LENGTH + 1];
    size_t nameLen = sizeof name;
    long boots = 0, time = 0;
    if (q) q = asn_parse_string(q, &qrest, &type, engine, &engineLen);
    if (q) q = asn_parse_int(q, &qrest, &type, &boots, sizeof boots);
    if (q) q = asn_parse_int(q, &qrest, &type, &time, sizeof time);
    if (q) q = asn_parse_string(q, &qrest, &type, name, &nameLen);
    if (!q) return false;
    h.flags = flags[0];
    h.engineId.assign(reinterpret_cast<const char *>(engine), engineLen);
    h.user.assign(reinterpret_cast<const char *>(name), nameLen);
    return true;
}

// A user of the receiver: its master keys (Ku), made once from the
// passphrases, which net-snmp localizes to each engine.
struct ReceiverUser {
    int level = 1;
    netsnmp_session sess{};
    ~ReceiverUser() {
        free(sess.securityName);
        free(sess.securityAuthProto);
        free(sess.securityPrivProto);
        explicit_bzero(sess.securityAuthKey, sizeof sess.securityAuthKey);
        explicit_bzero(sess.securityPrivKey, sizeof sess.securityPrivKey);
    }
};

struct Receiver {
    std::map<std::string, std::unique_ptr<ReceiverUser>> users;
    // The user records made for senders' engines, oldest first: bounded, so
    // that senders with ever new engine IDs cannot grow the list for ever.
    std::deque<std::pair<std::string, std::string>> made;
};

Receiver &TheReceiver() {
    static auto *r = new Receiver;
    return *r;
}

// The receiver's mark in Owners(): records of the same engine and name as a
// manager-side peer's take turns with it.
const char kReceiverOwner = 0;
constexpr size_t kMaxSenderRecords = 1024;

std::string OwnerKey(const std::string &engineId, const std::string &user) { return engineId + '\0' + user; }

usmUser *FindUser(const std::string &engineId, const std::string &user) {
    return usm_get_user(reinterpret_cast<u_char *>(const_cast<char *>(engineId.data())), engineId.size(),
                        const_cast<char *>(user.c_str()));
}

void RemoveRecord(const std::string &engineId, const std::string &user) {
    auto it = Owners().find(OwnerKey(engineId, user));
    if (it == Owners().end() || it->second != &kReceiverOwner) return;
    Owners().erase(it);
    if (usmUser *u = FindUser(engineId, user)) {
        usm_remove_user(u);
        usm_free_user(u);
    }
}

// The user's record with keys localized to engineId, in place of any other
// record of that engine and name.
bool MakeRecord(const std::string &name, ReceiverUser &u, const std::string &engineId) {
    if (usmUser *old = FindUser(engineId, name)) {
        usm_remove_user(old);
        usm_free_user(old);
    }
    netsnmp_session s = u.sess;
    s.securityEngineID = static_cast<u_char *>(malloc(engineId.size()));
    if (!s.securityEngineID) return false;
    std::memcpy(s.securityEngineID, engineId.data(), engineId.size());
    s.securityEngineIDLen = engineId.size();
    s.flags &= ~SNMP_FLAGS_USER_CREATED;
    bool ok = usm_create_user_from_session(&s) == SNMPERR_SUCCESS && FindUser(engineId, name) != nullptr;
    free(s.securityEngineID);
    if (ok) Owners()[OwnerKey(engineId, name)] = &kReceiverOwner;
    return ok;
}

UsmError ErrorOf(int error) {
    switch (error) {
    case SNMPERR_USM_UNKNOWNENGINEID: return UsmError::UnknownEngineId;
    case SNMPERR_USM_UNKNOWNSECURITYNAME: return UsmError::UnknownUser;
    case SNMPERR_USM_AUTHENTICATIONFAILURE: return UsmError::WrongDigest;
    case SNMPERR_USM_NOTINTIMEWINDOW: return UsmError::NotInTimeWindow;
    case SNMPERR_USM_UNSUPPORTEDSECURITYLEVEL: return UsmError::UnsupportedLevel;
    case SNMPERR_USM_DECRYPTIONERROR: return UsmError::DecryptionError;
    default: return UsmError::OtherReport;
    }
}

UsmReceiver::Outcome Refuse(netsnmp_pdu *pdu, int error, std::vector<uint8_t> &out, UsmError &why) {
    why = ErrorOf(error);
    return Report(pdu, error, out, nullptr) == UsmAgent::Outcome::Report ? UsmReceiver::Outcome::Report
                                                                         : UsmReceiver::Outcome::Drop;
}

} // namespace

std::string UsmReceiver::SetUsers(const std::vector<Usm> &users) {
    AgentEngine &e = Engine();
    if (!e.started) return "the SNMPv3 engine is not set up";
    std::map<std::string, std::unique_ptr<ReceiverUser>> made;
    for (const Usm &usm : users) {
        std::string why = UsmCheck(usm);
        if (!why.empty()) return why;
        if (made.count(usm.user)) return "user " + usm.user + " is given twice";
        auto u = std::make_unique<ReceiverUser>();
        u->level = usm.level;
        FillUserSession(u->sess, usm);
        if ((usm.level >= 2 && u->sess.securityAuthKeyLen == 0) || (usm.level == 3 && u->sess.securityPrivKeyLen == 0))
            return "net-snmp could not make the keys of user " + usm.user;
        made[usm.user] = std::move(u);
    }
    Receiver &r = TheReceiver();
    const std::string local(reinterpret_cast<const char *>(e.id.data()), e.id.size());
    for (auto &[name, u] : r.users) RemoveRecord(local, name);
    for (auto &[engine, name] : r.made) RemoveRecord(engine, name);
    r.made.clear();
    r.users = std::move(made);
    // Informs come to this engine: its records are made now.
    std::string failed;
    for (auto &[name, u] : r.users)
        if (!MakeRecord(name, *u, local) && failed.empty()) failed = "net-snmp could not make the keys of user " + name;
    return failed;
}

UsmReceiver::Outcome UsmReceiver::Receive(const uint8_t *data, size_t len, UsmRequest &note, std::vector<uint8_t> &out,
                                          UsmError &why) {
    why = UsmError::None;
    AgentEngine &e = Engine();
    V3Header h;
    if (!e.started || !PeekV3Header(data, len, h) || h.model != USM_SEC_MODEL_NUMBER) return Outcome::Drop;
    Receiver &r = TheReceiver();
    const std::string local(reinterpret_cast<const char *>(e.id.data()), e.id.size());
    bool reportable = (h.flags & SNMP_MSG_FLAG_RPRT_BIT) != 0;
    auto user = r.users.find(h.user);
    if (!reportable) {
        // A trap: only a user of ours gets as far as net-snmp, so that
        // strangers leave nothing behind.
        if (user == r.users.end()) {
            snmp_increment_statistic(STAT_USMSTATSUNKNOWNUSERNAMES);
            why = UsmError::UnknownUser;
            return Outcome::Drop;
        }
        if (!h.engineId.empty() && h.engineId != local &&
            (Owners()[OwnerKey(h.engineId, h.user)] != &kReceiverOwner || !FindUser(h.engineId, h.user))) {
            if (!MakeRecord(h.user, *user->second, h.engineId)) return Outcome::Drop;
            r.made.emplace_back(h.engineId, h.user);
            if (r.made.size() > kMaxSenderRecords) {
                RemoveRecord(r.made.front().first, r.made.front().second);
                r.made.pop_front();
            }
        }
    }
    std::vector<u_char> copy(data, data + len);
    PduPtr pdu(snmp_pdu_create(0));
    if (!pdu) return Outcome::Drop;
    netsnmp_session parse = e.sess; // the parser writes its error fields
    parse.version = SNMP_DEFAULT_VERSION;
    // A reportable message (inform, discovery) is to this engine; any other
    // one comes from its sender's engine.
    parse.isAuthoritative = SNMP_SESS_UNKNOWNAUTH;
    if (snmp_parse(nullptr, &parse, pdu.get(), copy.data(), copy.size()) != 0) {
        if (pdu->version != SNMP_VERSION_3) return Outcome::Drop;
        int error = parse.s_snmp_errno;
        switch (error) {
        case SNMPERR_USM_UNKNOWNENGINEID:
        case SNMPERR_USM_UNKNOWNSECURITYNAME:
        case SNMPERR_USM_AUTHENTICATIONFAILURE:
        case SNMPERR_USM_NOTINTIMEWINDOW:
        case SNMPERR_USM_UNSUPPORTEDSECURITYLEVEL:
        case SNMPERR_USM_DECRYPTIONERROR: return Refuse(pdu.get(), error, out, why);
        case SNMPERR_ASN_PARSE_ERR:
            // The digest fitted, but the privacy key gave no ScopedPDU: the
            // sender's privacy passphrase is not the user's.
            if (pdu->securityLevel == SNMP_SEC_LEVEL_AUTHPRIV && user != r.users.end()) {
                snmp_increment_statistic(STAT_USMSTATSDECRYPTIONERRORS);
                return Refuse(pdu.get(), SNMPERR_USM_DECRYPTIONERROR, out, why);
            }
            return Outcome::Drop;
        default: return Outcome::Drop;
        }
    }
    if (pdu->version != SNMP_VERSION_3 || pdu->securityModel != USM_SEC_MODEL_NUMBER) return Outcome::Drop;
    note.user.assign(pdu->securityName ? pdu->securityName : "", pdu->securityName ? pdu->securityNameLen : 0);
    auto known = r.users.find(note.user);
    // Below the level the user is configured for: never taken, whatever
    // keys net-snmp holds for the name.
    if (known == r.users.end() || pdu->securityLevel < known->second->level) {
        snmp_increment_statistic(STAT_USMSTATSUNSUPPORTEDSECLEVELS);
        return Refuse(pdu.get(), SNMPERR_USM_UNSUPPORTEDSECURITYLEVEL, out, why);
    }
    if (pdu->command != SNMP_MSG_TRAP2 && pdu->command != SNMP_MSG_INFORM) return Outcome::Drop;
    if (pdu->command == SNMP_MSG_INFORM && (pdu->securityEngineIDLen != e.id.size() ||
                                            std::memcmp(pdu->securityEngineID, e.id.data(), e.id.size()) != 0)) {
        why = UsmError::UnknownEngineId;
        return Outcome::Drop;
    }
    note.level = pdu->securityLevel;
    note.maxSize = pdu->msgMaxSize > 0 ? static_cast<size_t>(pdu->msgMaxSize) : 484;
    note.msgId = static_cast<int32_t>(pdu->msgid);
    note.contextName.assign(pdu->contextName ? pdu->contextName : "", pdu->contextName ? pdu->contextNameLen : 0);
    if (pdu->contextEngineID)
        note.contextEngineId.assign(pdu->contextEngineID, pdu->contextEngineID + pdu->contextEngineIDLen);
    note.pdu.type = pdu->command;
    note.pdu.requestId = static_cast<int32_t>(pdu->reqid);
    note.pdu.errorStatus = static_cast<int>(pdu->errstat);
    note.pdu.errorIndex = static_cast<int>(pdu->errindex);
    note.pdu.vbs.clear();
    for (const netsnmp_variable_list *vp = pdu->variables; vp; vp = vp->next_variable)
        note.pdu.vbs.push_back(ToVarBind(vp, Foreign::AsOpaque));
    return Outcome::Notification;
}

} // namespace snmpcodec
