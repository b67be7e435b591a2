// BER encoding of the requests a manager sends. It runs on the caller's
// thread, so a request goes out from SnmpSendMsg at once, without waking the
// I/O thread (which, with the one-request-at-a-time walks of the window,
// would add a thread switch to every request).
#include "Codec.h"

namespace kxw {

namespace {

void PutLength(std::vector<uint8_t> &out, size_t len) {
    if (len < 0x80) {
        out.push_back(static_cast<uint8_t>(len));
        return;
    }
    uint8_t bytes[sizeof(size_t)];
    int n = 0;
    while (len) {
        bytes[n++] = static_cast<uint8_t>(len & 0xff);
        len >>= 8;
    }
    out.push_back(static_cast<uint8_t>(0x80 | n));
    while (n) out.push_back(bytes[--n]);
}

void PutTlv(std::vector<uint8_t> &out, uint8_t tag, const std::vector<uint8_t> &content) {
    out.push_back(tag);
    PutLength(out, content.size());
    out.insert(out.end(), content.begin(), content.end());
}

void PutSigned(std::vector<uint8_t> &out, uint8_t tag, int64_t v) {
    uint8_t bytes[8];
    int n = 0;
    // Shortest two's complement form: drop leading bytes that only repeat
    // the sign.
    for (int i = 7; i >= 0; --i) bytes[7 - i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
    int start = 0;
    while (start < 7 && ((bytes[start] == 0x00 && !(bytes[start + 1] & 0x80)) ||
                         (bytes[start] == 0xff && (bytes[start + 1] & 0x80))))
        ++start;
    n = 8 - start;
    out.push_back(tag);
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), bytes + start, bytes + 8);
}

void PutUnsigned(std::vector<uint8_t> &out, uint8_t tag, uint64_t v) {
    uint8_t bytes[9];
    bytes[0] = 0;
    for (int i = 7; i >= 0; --i) bytes[8 - i] = static_cast<uint8_t>(v >> (8 * i));
    int start = 0;
    while (start < 8 && bytes[start] == 0 && !(bytes[start + 1] & 0x80)) ++start;
    out.push_back(tag);
    out.push_back(static_cast<uint8_t>(9 - start));
    out.insert(out.end(), bytes + start, bytes + 9);
}

void PutSubid(std::vector<uint8_t> &out, uint64_t v) {
    uint8_t bytes[10];
    int n = 0;
    do {
        bytes[n++] = static_cast<uint8_t>(v & 0x7f);
        v >>= 7;
    } while (v);
    while (n > 1) out.push_back(static_cast<uint8_t>(bytes[--n] | 0x80));
    out.push_back(bytes[0]);
}

// The first two arcs share one encoded sub-identifier, which limits the
// first arc to 0..2 and the second to 0..39 below arc 2.
bool PutOid(std::vector<uint8_t> &out, const std::vector<uint32_t> &oid) {
    std::vector<uint8_t> c;
    uint64_t first = oid.empty() ? 0 : oid[0];
    uint64_t second = oid.size() > 1 ? oid[1] : 0;
    if (first > 2 || (first < 2 && second >= 40)) return false;
    PutSubid(c, first * 40 + second);
    for (size_t i = 2; i < oid.size(); ++i) PutSubid(c, oid[i]);
    PutTlv(out, 0x06, c);
    return true;
}

bool PutValue(std::vector<uint8_t> &out, const VarBind &vb) {
    switch (vb.syntax) {
    case SNMP_SYNTAX_INT: PutSigned(out, 0x02, static_cast<int32_t>(vb.number)); return true;
    case SNMP_SYNTAX_CNTR32:
    case SNMP_SYNTAX_GAUGE32:
    case SNMP_SYNTAX_TIMETICKS:
    case SNMP_SYNTAX_UINT32: PutUnsigned(out, static_cast<uint8_t>(vb.syntax), vb.number); return true;
    case SNMP_SYNTAX_CNTR64: PutUnsigned(out, 0x46, vb.counter64); return true;
    case SNMP_SYNTAX_OCTETS:
    case SNMP_SYNTAX_BITS: // BITS travels as an OCTET STRING
        PutTlv(out, 0x04, vb.octets);
        return true;
    case SNMP_SYNTAX_IPADDR:
    case SNMP_SYNTAX_OPAQUE:
    case SNMP_SYNTAX_NSAPADDR: PutTlv(out, static_cast<uint8_t>(vb.syntax), vb.octets); return true;
    case SNMP_SYNTAX_OID: return PutOid(out, vb.oid);
    case SNMP_SYNTAX_NULL:
    case SNMP_SYNTAX_NOSUCHOBJECT:
    case SNMP_SYNTAX_NOSUCHINSTANCE:
    case SNMP_SYNTAX_ENDOFMIBVIEW:
        out.push_back(static_cast<uint8_t>(vb.syntax));
        out.push_back(0);
        return true;
    default: return false;
    }
}

} // namespace

bool EncodeRequest(long version, const std::string &community, const PduData &pdu, std::vector<uint8_t> &out) {
    std::vector<uint8_t> list;
    for (const VarBind &vb : pdu.vbs) {
        std::vector<uint8_t> one;
        if (!PutOid(one, vb.name) || !PutValue(one, vb)) return false;
        PutTlv(list, 0x30, one);
    }
    std::vector<uint8_t> body;
    PutSigned(body, 0x02, pdu.requestId);
    PutSigned(body, 0x02, pdu.errorStatus);
    PutSigned(body, 0x02, pdu.errorIndex);
    PutTlv(body, 0x30, list);

    std::vector<uint8_t> msg;
    PutSigned(msg, 0x02, version);
    PutTlv(msg, 0x04, std::vector<uint8_t>(community.begin(), community.end()));
    PutTlv(msg, static_cast<uint8_t>(pdu.type), body);
    out.clear();
    PutTlv(out, 0x30, msg);
    return true;
}

} // namespace kxw
