// Reading messages with net-snmp's parser, and the one conversion of its
// variable bindings into ours.
#include "snmpcodec.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/snmp_impl.h>

#include "Internal.h"
#include "NetSnmpLazy.h"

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

void QuietNow() {
    if (!snmp_get_do_logging()) netsnmp_register_loghandler(NETSNMP_LOGHANDLER_NONE, LOG_DEBUG);
}

// net-snmp opens on first use; it is quieted then, before that use.
const bool kQuietOnLoad = (kxnetsnmp::SetOnLoad(QuietNow), true);

} // namespace

void QuietNetSnmpLog() {
    if (kxnetsnmp::Opened()) QuietNow();
}

namespace {

// Reads the plain shapes of a v1/v2c message (the answers, requests and
// notifications of everyday traffic) straight into ours, without net-snmp's
// allocations per binding. It takes only what net-snmp reads to the very
// same values: exact lengths throughout, integers of at most 32 bits,
// well-formed names, and no v1 trap, Opaque or BIT STRING. Everything else
// goes to net-snmp's parser, which decides.
class QuickReader {
public:
    QuickReader(const uint8_t *p, const uint8_t *end) : p_(p), end_(end) {}

    // A tag and a definite length that fits what is left; the reader then
    // stands on the contents.
    bool header(uint8_t &tag, size_t &len) {
        if (end_ - p_ < 2) return false;
        tag = *p_++;
        uint8_t first = *p_++;
        if (first < 0x80) {
            len = first;
        } else {
            int n = first & 0x7f;
            if (n < 1 || n > 3 || end_ - p_ < n) return false;
            len = 0;
            while (n--) len = (len << 8) | *p_++;
        }
        return len <= size_t(end_ - p_);
    }
    bool expect(uint8_t want, size_t &len) {
        uint8_t tag = 0;
        return header(tag, len) && tag == want;
    }
    // A signed INTEGER of one to four octets.
    bool integer(int32_t &v) {
        size_t len = 0;
        return expect(kInteger, len) && signedValue(len, v);
    }
    bool signedValue(size_t len, int32_t &v) {
        if (len < 1 || len > 4) return false;
        uint32_t u = (*p_ & 0x80) ? 0xFFFFFFFFu : 0;
        for (size_t i = 0; i < len; ++i) u = (u << 8) | *p_++;
        v = static_cast<int32_t>(u);
        return true;
    }
    // An unsigned value that is not negative in BER and fits width bytes.
    bool unsignedValue(size_t len, size_t width, uint64_t &v) {
        if (len < 1 || len > width + 1 || (*p_ & 0x80) || (len == width + 1 && *p_ != 0)) return false;
        v = 0;
        for (size_t i = 0; i < len; ++i) v = (v << 8) | *p_++;
        return true;
    }
    // An OID of at most 128 arcs, each at most 32 bits, whose last octet
    // ends its arc; an empty one is left to net-snmp.
    bool oid(size_t len, std::vector<uint32_t> &out) {
        if (len == 0) return false;
        const uint8_t *stop = p_ + len;
        out.clear();
        out.reserve(len + 1); // at most one arc per octet, and the first is two
        bool first = true;
        while (p_ < stop) {
            uint64_t arc = 0;
            int octets = 0;
            uint8_t b = 0;
            do {
                if (p_ == stop || ++octets > 5) return false;
                b = *p_++;
                arc = (arc << 7) | (b & 0x7f);
            } while (b & 0x80);
            if (arc > 0xFFFFFFFFu) return false;
            if (first) {
                // The first two arcs share one number.
                uint32_t x = arc < 40 ? 0 : arc < 80 ? 1 : 2;
                out.push_back(x);
                out.push_back(static_cast<uint32_t>(arc - 40 * x));
                first = false;
            } else {
                out.push_back(static_cast<uint32_t>(arc));
            }
            if (out.size() > 128) return false;
        }
        return true;
    }
    void skip(size_t len) { p_ += len; }
    const uint8_t *at() const { return p_; }
    const uint8_t *end() const { return end_; }

private:
    const uint8_t *p_;
    const uint8_t *end_;
};

bool QuickBinding(QuickReader &r, VarBind &vb) {
    size_t len = 0;
    if (!r.expect(0x30, len)) return false;
    const uint8_t *stop = r.at() + len;
    if (!r.expect(kObjectId, len) || !r.oid(len, vb.name)) return false;
    uint8_t tag = 0;
    if (!r.header(tag, len) || r.at() + len != stop) return false;
    vb.syntax = tag;
    switch (tag) {
    case kInteger: {
        int32_t v = 0;
        if (!r.signedValue(len, v)) return false;
        vb.number = static_cast<uint32_t>(v);
        return true;
    }
    case kCounter32:
    case kGauge32:
    case kTimeTicks:
    case kUnsigned32: {
        uint64_t v = 0;
        if (!r.unsignedValue(len, 4, v)) return false;
        vb.number = static_cast<uint32_t>(v);
        return true;
    }
    case kCounter64: return r.unsignedValue(len, 8, vb.counter64);
    case kIpAddress:
        if (len != 4) return false;
        [[fallthrough]];
    case kOctets:
    case kNsapAddress:
        vb.octets.assign(r.at(), r.at() + len);
        r.skip(len);
        return true;
    case kObjectId: return r.oid(len, vb.oid);
    case kNull:
    case kNoSuchObject:
    case kNoSuchInstance:
    case kEndOfMibView:
        // Whatever they carry is skipped, as net-snmp does.
        r.skip(len);
        return true;
    default: return false;
    }
}

} // namespace

bool QuickDecode(const uint8_t *data, size_t len, Message &out) {
    QuickReader r(data, data + len);
    size_t n = 0;
    int32_t version = 0;
    if (!r.expect(0x30, n) || r.at() + n != r.end() || !r.integer(version) ||
        (version != kVersion1 && version != kVersion2c))
        return false;
    if (!r.expect(kOctets, n) || n > 255) return false;
    std::string community(reinterpret_cast<const char *>(r.at()), n);
    r.skip(n);
    uint8_t type = 0;
    if (!r.header(type, n) || r.at() + n != r.end()) return false;
    if (type < kGet || type > kReport || type == kV1Trap) return false;
    Pdu pdu;
    pdu.type = type;
    int32_t status = 0, index = 0;
    if (!r.integer(pdu.requestId) || !r.integer(status) || !r.integer(index)) return false;
    pdu.errorStatus = status;
    pdu.errorIndex = index;
    if (!r.expect(0x30, n) || r.at() + n != r.end()) return false;
    // Counted first, so that the list is made once at its size.
    size_t count = 0;
    for (QuickReader scan(r.at(), r.end()); scan.at() != scan.end(); ++count) {
        uint8_t tag = 0;
        if (!scan.header(tag, n)) return false;
        scan.skip(n);
    }
    pdu.vbs.reserve(count);
    while (r.at() != r.end()) {
        pdu.vbs.emplace_back();
        if (!QuickBinding(r, pdu.vbs.back())) return false;
    }
    out.version = version;
    out.community = std::move(community);
    out.pdu = std::move(pdu);
    return true;
}

DecodeStatus Decode(const uint8_t *data, size_t len, Message &out, Foreign foreign) {
    if (QuickDecode(data, len, out)) return DecodeStatus::Ok;
    return DecodeWithNetSnmp(data, len, out, foreign);
}

DecodeStatus DecodeWithNetSnmp(const uint8_t *data, size_t len, Message &out, Foreign foreign) {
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
