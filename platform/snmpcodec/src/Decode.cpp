// Reading messages with net-snmp's parser, and the one conversion of its
// variable bindings into ours.
#include "snmpcodec.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/snmp_impl.h>

#include "Internal.h"

#include <memory>

namespace snmpcodec {

namespace {

const std::vector<uint32_t> kSysUpTime0 = {1, 3, 6, 1, 2, 1, 1, 3, 0};
const std::vector<uint32_t> kSnmpTrapOid0 = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};
const std::vector<uint32_t> kSnmpTraps = {1, 3, 6, 1, 6, 3, 1, 1, 5};
const std::vector<uint32_t> kSnmpTrapAddress0 = {1, 3, 6, 1, 6, 3, 18, 1, 3, 0};
const std::vector<uint32_t> kSnmpTrapEnterprise0 = {1, 3, 6, 1, 6, 3, 1, 1, 4, 3, 0};

struct PduDeleter {
    void operator()(netsnmp_pdu *p) const { snmp_free_pdu(p); }
};
using PduPtr = std::unique_ptr<netsnmp_pdu, PduDeleter>;

std::vector<uint32_t> FromNetSnmp(const oid *p, size_t n) {
    std::vector<uint32_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint32_t>(p[i]);
    return v;
}

} // namespace

VarBind ToVarBind(const netsnmp_variable_list *vp, Foreign foreign) {
    VarBind vb;
    vb.name = FromNetSnmp(vp->name, vp->name_length);
    vb.syntax = vp->type;
    switch (vp->type) {
    case ASN_INTEGER: vb.number = static_cast<uint32_t>(static_cast<int32_t>(*vp->val.integer)); break;
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS:
    case ASN_UINTEGER: vb.number = static_cast<uint32_t>(*reinterpret_cast<const u_long *>(vp->val.integer)); break;
    case ASN_COUNTER64:
        vb.counter64 = (static_cast<uint64_t>(vp->val.counter64->high & 0xffffffffu) << 32) |
                       (vp->val.counter64->low & 0xffffffffu);
        break;
    case ASN_OCTET_STR:
    case ASN_IPADDRESS:
    case ASN_OPAQUE:
    case ASN_NSAP:
    case ASN_BIT_STR:
        if (vp->val_len && vp->val.string) vb.octets.assign(vp->val.string, vp->val.string + vp->val_len);
        if (vp->type == ASN_BIT_STR) vb.syntax = kBits;
        break;
    case ASN_OBJECT_ID: vb.oid = FromNetSnmp(vp->val.objid, vp->val_len / sizeof(oid)); break;
    case ASN_NULL:
    case SNMP_NOSUCHOBJECT:
    case SNMP_NOSUCHINSTANCE:
    case SNMP_ENDOFMIBVIEW: break;
    default:
        // net-snmp's special Opaque encodings (float, double, 64-bit
        // integers): a manager keeps their bytes as an Opaque.
        if (foreign == Foreign::Reject) {
            vb.syntax = kNoSyntax;
            break;
        }
        vb.syntax = kOpaque;
        if (vp->val_len && vp->val.string) vb.octets.assign(vp->val.string, vp->val.string + vp->val_len);
        break;
    }
    return vb;
}

namespace {

VarBind OidBinding(const std::vector<uint32_t> &name, std::vector<uint32_t> value) {
    VarBind vb;
    vb.name = name;
    vb.syntax = kObjectId;
    vb.oid = std::move(value);
    return vb;
}

// The SNMPv2 form of an SNMPv1 trap's bindings.
VarBindList ConvertV1Trap(const netsnmp_pdu *pdu, Foreign foreign) {
    VarBindList out;
    VarBind up;
    up.name = kSysUpTime0;
    up.syntax = kTimeTicks;
    up.number = static_cast<uint32_t>(pdu->time);
    out.push_back(up);

    std::vector<uint32_t> enterprise = FromNetSnmp(pdu->enterprise, pdu->enterprise_length);
    std::vector<uint32_t> trapOid;
    if (pdu->trap_type >= 0 && pdu->trap_type < 6) {
        trapOid = kSnmpTraps;
        trapOid.push_back(static_cast<uint32_t>(pdu->trap_type + 1));
    } else {
        trapOid = enterprise;
        trapOid.push_back(0);
        trapOid.push_back(static_cast<uint32_t>(pdu->specific_type));
    }
    out.push_back(OidBinding(kSnmpTrapOid0, std::move(trapOid)));

    for (const netsnmp_variable_list *vp = pdu->variables; vp; vp = vp->next_variable)
        out.push_back(ToVarBind(vp, foreign));

    VarBind addr;
    addr.name = kSnmpTrapAddress0;
    addr.syntax = kIpAddress;
    addr.octets.assign(pdu->agent_addr, pdu->agent_addr + 4);
    out.push_back(addr);
    out.push_back(OidBinding(kSnmpTrapEnterprise0, std::move(enterprise)));
    return out;
}

} // namespace

void QuietNetSnmpLog() {
    if (!snmp_get_do_logging()) netsnmp_register_loghandler(NETSNMP_LOGHANDLER_NONE, LOG_DEBUG);
}

DecodeStatus Decode(const uint8_t *data, size_t len, Message &out, Foreign foreign) {
    // net-snmp's parser takes a writable buffer.
    std::vector<u_char> copy(data, data + len);
    u_char community[256];
    size_t communityLen = sizeof community;
    long version = -1;
    size_t rest = copy.size();
    u_char *pduStart = snmp_comstr_parse(copy.data(), &rest, community, &communityLen, &version);
    if (!pduStart) return DecodeStatus::NotSnmp;
    out.version = version;
    if (version != kVersion1 && version != kVersion2c) return DecodeStatus::OtherVersion;
    out.community.assign(reinterpret_cast<const char *>(community), communityLen);

    PduPtr pdu(snmp_pdu_create(0));
    if (!pdu) return DecodeStatus::BadPdu;
    pdu->version = version;
    if (snmp_pdu_parse(pdu.get(), pduStart, &rest) != 0) return DecodeStatus::BadPdu;

    out.pdu.type = pdu->command;
    out.pdu.vbs.clear();
    if (pdu->command == SNMP_MSG_TRAP) {
        out.pdu.requestId = 0;
        out.pdu.errorStatus = 0;
        out.pdu.errorIndex = 0;
        out.pdu.vbs = ConvertV1Trap(pdu.get(), foreign);
    } else {
        out.pdu.requestId = static_cast<int32_t>(pdu->reqid);
        out.pdu.errorStatus = static_cast<int>(pdu->errstat);
        out.pdu.errorIndex = static_cast<int>(pdu->errindex);
        size_t n = 0;
        for (const netsnmp_variable_list *vp = pdu->variables; vp; vp = vp->next_variable) ++n;
        out.pdu.vbs.reserve(n); // one allocation for an answer's list
        for (const netsnmp_variable_list *vp = pdu->variables; vp; vp = vp->next_variable)
            out.pdu.vbs.push_back(ToVarBind(vp, foreign));
    }
    return DecodeStatus::Ok;
}

} // namespace snmpcodec
