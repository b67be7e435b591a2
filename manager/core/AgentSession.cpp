#include "AgentSession.h"

#include <cstdlib>
#include <cstring>

#include "nodelib.h"

namespace mcore {

namespace {

constexpr const char *kSysUpTime = "1.3.6.1.2.1.1.3";
constexpr const char *kDefaultStart = "1.3.6.1.2.1.1.1"; // sysDescr
constexpr smiUINT32 kOidRoom = 129;
constexpr size_t kAddressBytes = 80;

void CopyAddress(char (&field)[kAddressBytes + 1], std::string_view text) {
    size_t cut = text.size();
    if (cut > kAddressBytes) {
        // A multi-byte character must not be split.
        cut = kAddressBytes;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    }
    std::memset(field, 0, sizeof field);
    std::memcpy(field, text.data(), cut);
}

// Which port, why, and what to do: the library's text says so; a library
// error without a text gets one here.
std::string TrapPortText(smiUINT32 code, std::string text) {
    if (!text.empty()) return text;
    const char *env = std::getenv(KXWSNMP_TRAP_PORT_ENV);
    const std::string port = env && *env ? env : "162";
    switch (code) {
    case SNMPAPI_TL_IN_USE: text = "the port is in use by another program"; break;
    case SNMPAPI_TL_INVALID_PARAM: text = std::string(KXWSNMP_TRAP_PORT_ENV) + " is no port number"; break;
    default: text = "the port cannot be opened"; break;
    }
    return "Cannot receive traps: UDP port " + port + ": " + text + "; set a free port in " + KXWSNMP_TRAP_PORT_ENV +
           ", or lower net.ipv4.ip_unprivileged_port_start, or grant cap_net_bind_service";
}

} // namespace

void FreeValue(smiVALUE &value) {
    switch (value.syntax) {
    case SNMP_SYNTAX_OCTETS:
    case SNMP_SYNTAX_IPADDR:
    case SNMP_SYNTAX_OPAQUE:
    case SNMP_SYNTAX_NSAPADDR:
        if (value.value.string.ptr) SnmpFreeDescriptor(value.syntax, &value.value.string);
        break;
    case SNMP_SYNTAX_OID:
        if (value.value.oid.ptr) SnmpFreeDescriptor(value.syntax, &value.value.oid);
        break;
    default: break;
    }
    value.syntax = SNMP_SYNTAX_NULL;
}

ReceivedAnswer::~ReceivedAnswer() {
    // The bindings are views into the list: they go with it.
    if (Vbl) SnmpFreeVbl(Vbl);
    if (Pdu) SnmpFreePdu(Pdu);
    if (Source) SnmpFreeEntity(Source);
}

void ReceivedAnswer::Receive(HSNMP_SESSION session, uint32_t wParam, uint32_t lParam) {
    Answer &a = View;
    a.Error = wParam;
    RequestId = static_cast<int32_t>(lParam);
    ErrorIndex = 0;
    // Only the sender is ever read: no handles for the rest.
    if (a.Error == 0 && !SnmpRecvMsg(session, &Source, nullptr, nullptr, &Pdu)) a.Error = SnmpGetLastError(session);
    if (a.Error != 0) return;
    smiINT type = 0, errorStatus = 0, index = 0;
    smiINT32 id = 0;
    SnmpGetPduData(Pdu, &type, &id, &errorStatus, &index, &Vbl);
    a.PduType = type;
    a.ErrorStatus = errorStatus;
    RequestId = id;
    ErrorIndex = index;
    const smiUINT32 count = SnmpCountVbl(Vbl);
    Bindings.resize(count);
    for (smiUINT32 i = 0; i < count; ++i) {
        Bindings[i].Value.syntax = SNMP_SYNTAX_NULL;
        KxSnmpViewVb(Vbl, i + 1, &Bindings[i].Name, &Bindings[i].Value);
    }
    a.Bindings = Bindings;
}

void AgentSession::SetManagerAddress(std::string_view utf8) { CopyAddress(FEntity.ManagerAddress, utf8); }
void AgentSession::SetAgentAddress(std::string_view utf8) { CopyAddress(FEntity.AgentAddress, utf8); }

void AgentSession::SetCommunity(std::string text) {
    FEntity.CommunityText = std::move(text);
    FEntity.Community.len = static_cast<smiUINT32>(FEntity.CommunityText.size());
    FEntity.Community.ptr = reinterpret_cast<smiBYTE *>(FEntity.CommunityText.data());
}

void AgentSession::SetProtocol(const ProtocolSettings &settings) { FProtocol = settings; }

std::string AgentSession::LastErrorText() const {
    char text[512] = {};
    KxSnmpLastErrorText(FEntity.Session, sizeof text, text);
    return text;
}

std::string AgentSession::AgentFamily() const {
    if (FEntity.AgentEntity == 0) return {};
    char text[80] = {};
    SnmpEntityToStr(FEntity.AgentEntity, sizeof text, text);
    // Only an IPv6 address has a colon in its text without a port, and a
    // bracket with one.
    const std::string t = text;
    const size_t colon = t.find(':');
    return colon != std::string::npos && (t[0] == '[' || t.find(':', colon + 1) != std::string::npos) ? "IPv6" : "IPv4";
}

void AgentSession::MakeAgentEntity() {
    SnmpEntity &e = FEntity;
    FAgentProblem.clear();
    e.AgentEntity = SnmpStrToEntity(e.Session, e.AgentAddress);
    FAddressFailed = e.AgentEntity == 0;
    if (e.AgentEntity == 0) {
        FAgentProblem = LastErrorText();
        if (FAgentProblem.empty()) FAgentProblem = std::string("No agent at ") + e.AgentAddress;
        return;
    }
    // A new installation leaves the version to the translate mode (SNMPv1).
    if (FProtocol.Version == KXSNMP_VERSION_1) return;
    KxSnmpSetEntityVersion(e.AgentEntity, FProtocol.Version);
    if (FProtocol.Version != KXSNMP_VERSION_3) return;
    const KxSnmpUsm usm = UsmOf(FProtocol);
    if (!KxSnmpSetEntityUsm(e.AgentEntity, &usm)) {
        const std::string why = LastErrorText();
        FAgentProblem = UsmFailureText(KXSNMP_ERR_USM_SETTINGS) + (why.empty() ? "" : ": " + why);
    }
}

void AgentSession::SetNotify(const KxSnmpSink *sink, smiUINT32 message) {
    FEntity.NotifyWindow = sink;
    FEntity.NotifyMessage = message;
}

bool AgentSession::OpenHandles() {
    SnmpEntity &e = FEntity;
    if (e.Session == 0) e.Session = SnmpOpen(e.NotifyWindow, e.NotifyMessage);
    if (e.Session == 0) return false;
    FTrapProblem.clear();
    if (!SnmpRegister(e.Session, 0, 0, 0, nullptr, SNMPAPI_ON))
        FTrapProblem = TrapPortText(SnmpGetLastError(e.Session), LastErrorText());
    // Handles of a contact that stopped half-way (a field that held no
    // number) are given back before they are made anew.
    if (e.Context) SnmpFreeContext(e.Context);
    if (e.ManagerEntity) SnmpFreeEntity(e.ManagerEntity);
    if (e.AgentEntity) SnmpFreeEntity(e.AgentEntity);
    MakeAgentEntity();
    e.ManagerEntity = SnmpStrToEntity(e.Session, e.ManagerAddress);
    // In SNMPv3 the context is the contextName, not a community: the
    // agent's default (empty) context.
    const smiOCTETS noContext = {0, nullptr};
    e.Context = SnmpStrToContext(e.Session, FProtocol.Version == KXSNMP_VERSION_3 ? &noContext : &e.Community);
    return true;
}

void AgentSession::SetRetryAndTimeout(int32_t retransmits, int32_t timeout) {
    SnmpSetRetry(FEntity.ManagerEntity, static_cast<smiUINT32>(retransmits));
    SnmpSetTimeout(FEntity.ManagerEntity, static_cast<smiTIMETICKS>(timeout));
    SnmpSetRetry(FEntity.AgentEntity, static_cast<smiUINT32>(retransmits));
    SnmpSetTimeout(FEntity.AgentEntity, static_cast<smiTIMETICKS>(timeout));
    SnmpSetRetransmitMode(SNMPAPI_ON);
}

void AgentSession::Close() {
    SnmpEntity &e = FEntity;
    FreeRequest();
    SnmpFreeContext(e.Context);
    e.Context = 0;
    SnmpFreeEntity(e.ManagerEntity);
    e.ManagerEntity = 0;
    SnmpFreeEntity(e.AgentEntity);
    e.AgentEntity = 0;
    SnmpClose(e.Session);
    e.Session = 0;
    e.SessionOpen = 0;
}

void AgentSession::RemakeAgentEntity() {
    SnmpFreeEntity(FEntity.AgentEntity);
    MakeAgentEntity();
}

void AgentSession::Shutdown() {
    // A contact that stopped half-way left handles without the open flag.
    if (FEntity.SessionOpen || FEntity.Session) Close();
    ClearPosition();
}

void AgentSession::ClearPosition() {
    if (FEntity.CurrentOid.ptr) SnmpFreeDescriptor(SNMP_SYNTAX_OID, &FEntity.CurrentOid);
    FEntity.CurrentOid = {0, nullptr};
}

void AgentSession::SetPosition(const smiOID &oid) {
    ClearPosition();
    SnmpOidCopy(&oid, &FEntity.CurrentOid);
}

void AgentSession::StartContact() {
    ClearPosition();
    SnmpStrToOid(kSysUpTime, &FEntity.CurrentOid);
    FEntity.EndOid = {0, FEntity.EndOidBuffer};
}

void AgentSession::StartWalk(const char *nodeName, bool toTheEnd) {
    ClearPosition();
    FEntity.EndOid = {0, FEntity.EndOidBuffer};
    SnmpStrToOid(kDefaultStart, &FEntity.CurrentOid);
    if (!nodeName) return;
    const TMX_NODE node = TmxMapStrToNode(nodeName);
    if (node == 0) return;
    smiUINT32 start[kOidRoom] = {};
    smiOID local = {0, start};
    TmxGetNodeOid(node, TMX_KIND_OID, &local);
    SetPosition(local);
    if (toTheEnd) return;
    // The walk ends before the next sibling of the node or of its nearest
    // ancestor that has one.
    for (TMX_NODE n = node; n != 0; n = TmxFindNodeParent(n)) {
        const TMX_NODE sibling = TmxFindNodeNextSibling(n);
        if (sibling != 0) {
            FEntity.EndOid = {0, FEntity.EndOidBuffer};
            TmxGetNodeOid(sibling, TMX_KIND_OID, &FEntity.EndOid);
            break;
        }
    }
}

bool AgentSession::StartWalkAt(const char *dotted, bool toTheEnd) {
    smiOID start = {0, nullptr};
    if (!SnmpStrToOid(dotted, &start)) return false;
    if (start.len >= kOidRoom - 1) {
        SnmpFreeDescriptor(SNMP_SYNTAX_OID, &start);
        return false;
    }
    ClearPosition();
    FEntity.CurrentOid = start;
    FEntity.EndOid = {0, FEntity.EndOidBuffer};
    if (toTheEnd) return true;
    // The greatest name of the subtree: every name under the start is at
    // most this, every name after the subtree greater (a name equal to the
    // bound is still inside).
    for (smiUINT32 i = 0; i < kOidRoom - 1; ++i) FEntity.EndOidBuffer[i] = i < start.len ? start.ptr[i] : 0xFFFFFFFFu;
    FEntity.EndOid.len = kOidRoom - 1;
    return true;
}

bool AgentSession::Send(smiINT type, smiINT errorStatus, smiINT errorIndex) {
    SnmpEntity &e = FEntity;
    // Wraps rather than overflows after 2^31 requests.
    e.RequestId = static_cast<int32_t>(static_cast<uint32_t>(e.RequestId) + 1u);
    // The session keeps one binding list and one PDU from request to request
    // and only changes them: making and freeing both for every request of a
    // walk cost more than encoding it. Made anew when either cannot be
    // changed (the first request, or a name the list refuses).
    if (!e.Vbl || SnmpSetVb(e.Vbl, 1, &e.CurrentOid, nullptr) == SNMPAPI_FAILURE ||
        SnmpSetPduData(e.Pdu, &type, &e.RequestId, &errorStatus, &errorIndex, &e.Vbl) == SNMPAPI_FAILURE) {
        FreeRequest();
        e.Vbl = SnmpCreateVbl(e.Session, &e.CurrentOid, nullptr);
        e.Pdu = SnmpCreatePdu(e.Session, type, e.RequestId, errorStatus, errorIndex, e.Vbl);
    }
    FLastWasBulk = type == SNMP_PDU_GETBULK;
    return SnmpSendMsg(e.Session, e.ManagerEntity, e.AgentEntity, e.Context, e.Pdu) != SNMPAPI_FAILURE;
}

void AgentSession::FreeRequest() {
    SnmpEntity &e = FEntity;
    if (e.Vbl) SnmpFreeVbl(e.Vbl);
    e.Vbl = 0;
    if (e.Pdu) SnmpFreePdu(e.Pdu);
    e.Pdu = 0;
}

bool AgentSession::SendGetNext() { return Send(SNMP_PDU_GETNEXT, 0, 0); }

bool AgentSession::SendWalkRequest() {
    if (FProtocol.Version == KXSNMP_VERSION_1) return SendGetNext();
    // No non-repeaters; max-repetitions rides in the error index slot.
    return Send(SNMP_PDU_GETBULK, 0, FProtocol.MaxRepetitions);
}

Step AgentSession::SendFailure(uint8_t state) {
    Answer a;
    a.Error = SnmpGetLastError(FEntity.Session);
    if (a.Error == 0) a.Error = SNMPAPI_OTHER_ERROR;
    a.ErrorText = LastErrorText();
    if (a.ErrorText.empty()) a.ErrorText = "Request could not be sent (error " + std::to_string(a.Error) + ")";
    return Judge(a, state, FEntity.CurrentOid, FEntity.EndOid);
}

std::string AgentSession::PositionText() const {
    char dotted[199] = {};
    if (!SnmpOidToStr(&FEntity.CurrentOid, sizeof dotted, dotted)) return "*** TOO LARGE ***";
    return dotted;
}

Step AgentSession::TakeAnswer(uint32_t wParam, uint8_t state, ReceivedAnswer &in) {
    in.Receive(FEntity.Session, wParam, 0);
    Answer &a = in.View;
    if (a.Error == 0) {
        a.Bulk = FLastWasBulk && a.PduType == SNMP_PDU_RESPONSE;
        if (a.PduType == SNMP_PDU_TRAP || a.PduType == SNMP_PDU_V1TRAP || a.PduType == SNMP_PDU_INFORM) {
            char sender[41] = {};
            SnmpEntityToStr(in.Source, 40, sender);
            a.Sender = sender;
        }
    }
    Step step = Judge(a, state, FEntity.CurrentOid, FEntity.EndOid);
    if (step.MovePosition) SetPosition(a.Bindings[step.PositionIndex].Name);
    return step;
}

} // namespace mcore
