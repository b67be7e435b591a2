#include "snmp.h"

#include "corvagent.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/snmp_impl.h>

#include <cstring>

namespace cva {

namespace {

constexpr size_t kMaxReply = 65000;
constexpr long kMaxBulkVarbinds = 2000;

enum Err : long {
    NoError = 0,
    TooBig = 1,
    NoSuchName = 2,
    BadValue = 3,
    GenErr = 5,
    NoAccess = 6,
    WrongType = 7,
    WrongLength = 8,
    WrongValue = 10,
    NoCreation = 11,
    NotWritable = 17,
};

void PutLen(std::string &out, size_t n) {
    if (n < 0x80) {
        out.push_back(char(n));
        return;
    }
    char b[8];
    int k = 0;
    while (n) {
        b[k++] = char(n & 0xFF);
        n >>= 8;
    }
    out.push_back(char(0x80 | k));
    while (k) out.push_back(b[--k]);
}

void PutTlv(std::string &out, unsigned char tag, const std::string &content) {
    out.push_back(char(tag));
    PutLen(out, content.size());
    out += content;
}

void PutSigned(std::string &out, unsigned char tag, int64_t v) {
    char b[9];
    int k = 0;
    for (;;) {
        b[k++] = char(v & 0xFF);
        int64_t rest = v >> 8;
        bool signBit = (b[k - 1] & 0x80) != 0;
        if ((rest == 0 && !signBit) || (rest == -1 && signBit)) break;
        v = rest;
    }
    out.push_back(char(tag));
    out.push_back(char(k));
    while (k) out.push_back(b[--k]);
}

void PutUnsigned(std::string &out, unsigned char tag, uint64_t v) {
    char b[9];
    int k = 0;
    do {
        b[k++] = char(v & 0xFF);
        v >>= 8;
    } while (v);
    if (b[k - 1] & 0x80) b[k++] = 0;
    out.push_back(char(tag));
    out.push_back(char(k));
    while (k) out.push_back(b[--k]);
}

void PutSubid(std::string &out, uint64_t v) {
    char b[10];
    int k = 0;
    b[k++] = char(v & 0x7F);
    v >>= 7;
    while (v) {
        b[k++] = char(0x80 | (v & 0x7F));
        v >>= 7;
    }
    while (k) out.push_back(b[--k]);
}

template <class It>
void PutOid(std::string &out, It begin, It end) {
    std::string c;
    size_t n = size_t(end - begin);
    if (n == 0)
        c.push_back(0);
    else {
        uint64_t first = uint64_t(begin[0]) * 40 + (n > 1 ? uint64_t(begin[1]) : 0);
        PutSubid(c, first);
        for (size_t i = 2; i < n; ++i) PutSubid(c, uint64_t(begin[i]));
    }
    PutTlv(out, ASN_OBJECT_ID, c);
}

void PutValue(std::string &out, const Value &v) {
    switch (v.syntax) {
    case SNMP_SYNTAX_INT: PutSigned(out, ASN_INTEGER, int32_t(uint32_t(v.num))); break;
    case SNMP_SYNTAX_CNTR32:
    case SNMP_SYNTAX_GAUGE32:
    case SNMP_SYNTAX_TIMETICKS:
    case SNMP_SYNTAX_UINT32:
    case SNMP_SYNTAX_CNTR64: PutUnsigned(out, static_cast<unsigned char>(v.syntax), v.num); break;
    case SNMP_SYNTAX_BITS: PutTlv(out, ASN_OCTET_STR, v.bytes); break;
    case SNMP_SYNTAX_OCTETS:
    case SNMP_SYNTAX_IPADDR:
    case SNMP_SYNTAX_OPAQUE:
    case SNMP_SYNTAX_NSAPADDR: PutTlv(out, static_cast<unsigned char>(v.syntax), v.bytes); break;
    case SNMP_SYNTAX_OID: {
        Oid o = v.objectId();
        PutOid(out, o.begin(), o.end());
        break;
    }
    case SNMP_SYNTAX_NOSUCHOBJECT:
    case SNMP_SYNTAX_NOSUCHINSTANCE:
    case SNMP_SYNTAX_ENDOFMIBVIEW:
        out.push_back(char(v.syntax));
        out.push_back(0);
        break;
    default:
        out.push_back(ASN_NULL);
        out.push_back(0);
        break;
    }
}

struct VarBind {
    Oid oid;
    Value value;
};

Value Exception(uint32_t syntax) {
    Value v;
    v.syntax = syntax;
    return v;
}

Oid ToOid(const netsnmp_variable_list *v) {
    Oid o(v->name_length);
    for (size_t i = 0; i < v->name_length; ++i) o[i] = uint32_t(v->name[i]);
    return o;
}

Value FromNetsnmp(const netsnmp_variable_list *v) {
    Value out;
    out.syntax = v->type;
    switch (v->type) {
    case ASN_INTEGER:
    case ASN_COUNTER:
    case ASN_GAUGE:
    case ASN_TIMETICKS:
    case ASN_UINTEGER: out.num = uint32_t(*v->val.integer); break;
    case ASN_COUNTER64:
        out.num = uint64_t(v->val.counter64->high & 0xFFFFFFFFu) << 32 | (v->val.counter64->low & 0xFFFFFFFFu);
        break;
    case ASN_OCTET_STR:
    case ASN_IPADDRESS:
    case ASN_OPAQUE:
    case ASN_NSAP:
    case ASN_BIT_STR:
        out.bytes.assign(reinterpret_cast<const char *>(v->val.string), v->val_len);
        if (v->type == ASN_BIT_STR) out.syntax = SNMP_SYNTAX_BITS;
        break;
    case ASN_OBJECT_ID: {
        Oid o;
        for (size_t i = 0; i < v->val_len / sizeof(oid); ++i) o.push_back(uint32_t(v->val.objid[i]));
        out.setObjectId(o);
    } break;
    case ASN_NULL: break;
    default: out.syntax = 0xFFFFFFFFu; // no type of ours: always the wrong type
    }
    return out;
}

std::string Encode(long version, const std::string &community, long reqid, long errstat, long errindex,
                   const std::vector<VarBind> &vbs) {
    std::string list;
    for (const auto &vb : vbs) {
        std::string one;
        PutOid(one, vb.oid.begin(), vb.oid.end());
        PutValue(one, vb.value);
        PutTlv(list, ASN_SEQUENCE | ASN_CONSTRUCTOR, one);
    }
    std::string pdu;
    PutSigned(pdu, ASN_INTEGER, int32_t(reqid));
    PutSigned(pdu, ASN_INTEGER, errstat);
    PutSigned(pdu, ASN_INTEGER, errindex);
    PutTlv(pdu, ASN_SEQUENCE | ASN_CONSTRUCTOR, list);
    std::string msg;
    PutSigned(msg, ASN_INTEGER, version);
    PutTlv(msg, ASN_OCTET_STR, community);
    PutTlv(msg, SNMP_MSG_RESPONSE, pdu);
    std::string out;
    PutTlv(out, ASN_SEQUENCE | ASN_CONSTRUCTOR, msg);
    return out;
}

struct Pdu {
    netsnmp_pdu *p = nullptr;
    ~Pdu() {
        if (p) snmp_free_pdu(p);
    }
};

} // namespace

void SnmpInit() {
    // With no handler of its own net-snmp falls back to stderr.
    netsnmp_register_loghandler(NETSNMP_LOGHANDLER_NONE, LOG_EMERG);
}

SnmpOutcome HandleSnmp(Store &store, const SnmpAccess &access, const unsigned char *data, size_t len,
                       std::string &reply) {
    std::vector<u_char> buf(data, data + len);
    u_char community[256];
    size_t communityLen = sizeof community;
    long version = -1;
    size_t remaining = len;
    u_char *pduStart = snmp_comstr_parse(buf.data(), &remaining, community, &communityLen, &version);
    if (!pduStart || (version != SNMP_VERSION_1 && version != SNMP_VERSION_2c)) return SnmpOutcome::Drop;
    std::string comm(reinterpret_cast<char *>(community), communityLen);
    bool canWrite = !access.writeCommunity.empty() && comm == access.writeCommunity;
    bool canRead = canWrite || (!access.readCommunity.empty() && comm == access.readCommunity);
    if (!canRead) return SnmpOutcome::BadCommunity;

    Pdu pdu;
    pdu.p = snmp_pdu_create(SNMP_MSG_GET);
    if (!pdu.p) return SnmpOutcome::Drop;
    pdu.p->version = version;
    if (snmp_pdu_parse(pdu.p, pduStart, &remaining) != 0) return SnmpOutcome::Drop;
    const bool v1 = version == SNMP_VERSION_1;
    const long reqid = pdu.p->reqid;

    std::vector<VarBind> in;
    for (auto *v = pdu.p->variables; v; v = v->next_variable) {
        if (v->name_length > kMaxOidLen) return SnmpOutcome::Drop;
        in.push_back({ToOid(v), FromNetsnmp(v)});
    }
    auto fail = [&](long status, size_t index) {
        std::vector<VarBind> echo;
        for (auto *v = pdu.p->variables; v; v = v->next_variable) {
            VarBind vb{ToOid(v), FromNetsnmp(v)};
            if (vb.value.syntax == 0xFFFFFFFFu) vb.value = Exception(SNMP_SYNTAX_NULL);
            echo.push_back(std::move(vb));
        }
        reply = Encode(version, comm, reqid, status, long(index), echo);
        return SnmpOutcome::Reply;
    };
    auto finish = [&](const std::vector<VarBind> &out) {
        reply = Encode(version, comm, reqid, NoError, 0, out);
        if (reply.size() > kMaxReply) {
            reply = Encode(version, comm, reqid, TooBig, 0, {});
        }
        return SnmpOutcome::Reply;
    };

    std::vector<VarBind> out;
    Target t;
    switch (pdu.p->command) {
    case SNMP_MSG_GET:
        for (size_t i = 0; i < in.size(); ++i) {
            const Oid &o = in[i].oid;
            bool found = store.getExact(o, t) && Readable(t.access()) &&
                         (!t.row || (t.row->state & CVA_INSTANCE_ENABLED)) && !(v1 && t.syntax() == SNMP_SYNTAX_CNTR64);
            if (found)
                out.push_back({o, store.read(t)});
            else if (v1)
                return fail(NoSuchName, i + 1);
            else
                out.push_back(
                    {o, Exception(store.objectKnown(o) ? SNMP_SYNTAX_NOSUCHINSTANCE : SNMP_SYNTAX_NOSUCHOBJECT)});
        }
        return finish(out);
    case SNMP_MSG_GETNEXT:
        for (size_t i = 0; i < in.size(); ++i) {
            Oid next;
            if (store.getNext(in[i].oid, v1, next, t))
                out.push_back({std::move(next), store.read(t)});
            else if (v1)
                return fail(NoSuchName, i + 1);
            else
                out.push_back({in[i].oid, Exception(SNMP_SYNTAX_ENDOFMIBVIEW)});
        }
        return finish(out);
    case SNMP_MSG_GETBULK: {
        if (v1) return SnmpOutcome::Drop;
        long n = std::max(0L, std::min(pdu.p->non_repeaters, long(in.size())));
        long m = std::max(0L, pdu.p->max_repetitions);
        long r = long(in.size()) - n;
        for (long i = 0; i < n; ++i) {
            Oid next;
            if (store.getNext(in[size_t(i)].oid, false, next, t))
                out.push_back({std::move(next), store.read(t)});
            else
                out.push_back({in[size_t(i)].oid, Exception(SNMP_SYNTAX_ENDOFMIBVIEW)});
        }
        if (r > 0) m = std::min(m, std::max(1L, kMaxBulkVarbinds / r));
        std::vector<Oid> cursor;
        for (long i = n; i < long(in.size()); ++i) cursor.push_back(in[size_t(i)].oid);
        size_t estimate = 0;
        for (long rep = 0; rep < m && r > 0; ++rep) {
            bool any = false;
            for (auto &c : cursor) {
                Oid next;
                if (store.getNext(c, false, next, t)) {
                    Value v = store.read(t);
                    estimate += next.size() * 2 + v.bytes.size() + 16;
                    c = next;
                    out.push_back({std::move(next), std::move(v)});
                    any = true;
                } else {
                    out.push_back({c, Exception(SNMP_SYNTAX_ENDOFMIBVIEW)});
                }
            }
            if (!any || estimate > kMaxReply / 2) break;
        }
        // Drop whole repetitions until the answer fits.
        for (;;) {
            reply = Encode(version, comm, reqid, NoError, 0, out);
            if (reply.size() <= kMaxReply || out.size() <= size_t(n) + size_t(std::max(r, 0L))) break;
            size_t keep = out.size() - size_t(r);
            out.resize(std::max(keep, size_t(n)));
        }
        return SnmpOutcome::Reply;
    }
    case SNMP_MSG_SET: {
        if (!canWrite) return fail(v1 ? NoSuchName : NoAccess, 1);
        std::vector<Target> targets(in.size());
        for (size_t i = 0; i < in.size(); ++i) {
            const Oid &o = in[i].oid;
            Target &tt = targets[i];
            bool exists = store.getExact(o, tt) && (!tt.row || (tt.row->state & CVA_INSTANCE_ENABLED));
            if (!exists) {
                bool rowMissing = store.objectKnown(o) && !tt.scalar;
                return fail(v1 ? NoSuchName : (rowMissing ? NoCreation : NotWritable), i + 1);
            }
            if (!Writable(tt.access()) || (tt.scalar && tt.scalar->special != Special::None))
                return fail(v1 ? NoSuchName : NotWritable, i + 1);
            Failure f;
            if (!store.checkValue(tt, in[i].value, f, o))
                return fail(v1                             ? BadValue
                            : f.code == CVA_ERR_WRONG_TYPE ? WrongType
                            : f.misfit == Misfit::Value    ? WrongValue
                                                           : WrongLength,
                            i + 1);
        }
        for (size_t i = 0; i < in.size(); ++i) {
            store.write(targets[i], in[i].value, in[i].oid);
            out.push_back({in[i].oid, store.read(targets[i])});
        }
        return finish(out);
    }
    default: return SnmpOutcome::Drop;
    }
}

} // namespace cva
