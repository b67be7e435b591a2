/*
 * Translates AgentX PDUs between their bytes on the wire and the Pdu struct. Reading goes through
 * In, a cursor whose failure sticks: after the first bad field its integer reads give 0, so Decode
 * can read a run of fields and look at the outcome once at the end. Writing goes through Out,
 * which appends to a string; Encode builds the payload first because the header in front of it
 * states its length. FrameLength judges the header alone, so that a caller can learn how many
 * bytes to gather, and Decode applies the same test to a whole PDU. No state is kept between
 * calls.
 */
#include "agentx_pdu.h"

#include "kxsmi.h"

namespace cva::agentx {

namespace {

// The internet prefix an OID's prefix field stands for (1.3.6.1.prefix).
const uint32_t kInternet[] = {1, 3, 6, 1};

// A bounds-checked cursor over bytes it does not own, so the buffer must outlive it. The bytes 01
// 02 read as a 16-bit field give 258 with net_ set and 513 without.
class In {
public:
    In(const uint8_t *p, size_t n, bool network) : p_(p), end_(p + n), net_(network) {}
    // Consumes nothing. It compares with the count of bytes left instead of forming p_ + n, which
    // could point past the buffer, and it stays false once a read has failed.
    bool need(size_t n) {
        if (!ok_ || size_t(end_ - p_) < n) return fail("the data ends inside a field");
        return true;
    }
    // Keeps the first reason only, since later failures just follow from it. The constant false
    // lets a caller fail and return in one statement.
    bool fail(const char *why) {
        if (ok_) why_ = why;
        ok_ = false;
        return false;
    }
    uint8_t u8() { return need(1) ? *p_++ : 0; }
    uint16_t u16() {
        if (!need(2)) return 0;
        uint16_t v = net_ ? uint16_t(p_[0] << 8 | p_[1]) : uint16_t(p_[1] << 8 | p_[0]);
        p_ += 2;
        return v;
    }
    uint32_t u32() {
        if (!need(4)) return 0;
        uint32_t v = net_ ? uint32_t(p_[0]) << 24 | uint32_t(p_[1]) << 16 | uint32_t(p_[2]) << 8 | p_[3]
                          : uint32_t(p_[3]) << 24 | uint32_t(p_[2]) << 16 | uint32_t(p_[1]) << 8 | p_[0];
        p_ += 4;
        return v;
    }
    // The length is followed by the bytes and zero to three bytes of padding: a length of 5 takes
    // 8 bytes after the length field. The bounds test uses the padded size, which covers the copy
    // of n bytes as well as the step over the padding.
    std::string octets() {
        uint32_t n = u32();
        size_t padded = (size_t(n) + 3) & ~size_t(3);
        if (!ok_) return {};
        if (size_t(end_ - p_) < padded) {
            fail("an octet string runs past the data");
            return {};
        }
        std::string s(reinterpret_cast<const char *>(p_), n);
        p_ += padded;
        return s;
    }
    // Four bytes lead: count, prefix, include and a reserved one. The count leaves out the five
    // sub-identifiers a prefix stands for, so count 2, prefix 2 and then 1, 1 give 1.3.6.1.2.1.1.
    // Count 0 with prefix 0 gives an empty Oid, which as the end of a SearchRange means no upper
    // bound.
    Oid oid(bool *include = nullptr) {
        uint8_t n = u8(), prefix = u8(), inc = u8();
        u8();
        if (include) *include = inc != 0;
        if (!ok_) return {};
        Oid o;
        if (prefix) o.assign(std::begin(kInternet), std::end(kInternet)), o.push_back(prefix);
        // The count byte alone can say 255, and a prefix adds five more, so the sum is tested
        // before anything is appended.
        if (o.size() + n > kMaxOidLen) {
            fail("an object identifier has more than 128 sub-identifiers");
            return {};
        }
        // Asking for all sub-identifiers at once means that a truncated identifier comes back
        // empty, not half filled.
        if (!need(size_t(n) * 4)) return {};
        for (uint8_t i = 0; i < n; ++i) o.push_back(u32());
        return o;
    }
    // type, reserved, name, then the data the type calls for.
    bool varbind(VarBind &vb) {
        uint16_t type = u16();
        u16();
        vb.name = oid();
        Value &v = vb.value;
        v = Value{};
        switch (type) {
        case 2:
        case 65:
        case 66:
        case 67:
            // Only the integer needs translating in this group; the other three keep their wire
            // number as syntax, which holds as long as the SNMP_SYNTAX_* constants have the same
            // numbers.
            v.syntax = type == 2 ? uint32_t(SNMP_SYNTAX_INT) : uint32_t(type);
            v.num = u32();
            break;
        case 70:
            v.syntax = SNMP_SYNTAX_CNTR64;
            v.num = uint64_t(u32()) << 32;
            v.num |= u32();
            break;
        case 4:
        case 64:
        case 68:
            v.syntax = type;
            v.bytes = octets();
            if (ok_ && v.bytes.size() > kMaxBytes) return fail("an octet string value is too long");
            if (ok_ && type == 64 && v.bytes.size() != 4) return fail("an IpAddress is not 4 bytes long");
            break;
        case 6:
            v.syntax = SNMP_SYNTAX_OID;
            v.setObjectId(oid());
            break;
        // Null and the three exceptions consist of type and name alone; no data follows to be
        // read.
        case 5:
        case 128:
        case 129:
        case 130: v.syntax = type; break;
        // The type decides how long the data is, so after an unknown one the start of the next
        // binding cannot be found and the whole PDU has to fail.
        default: return fail("a variable binding has an unknown type");
        }
        return ok_;
    }
    bool atEnd() const { return p_ == end_; }
    bool ok() const { return ok_; }
    const char *why() const { return why_; }

private:
    const uint8_t *p_, *end_;
    bool net_;
    bool ok_ = true;
    const char *why_ = "";
};

// The writing counterpart of In. It appends without checking limits, so lengths and counts must
// already fit their fields.
class Out {
public:
    explicit Out(bool network) : net_(network) {}
    void u8(uint8_t v) { s_.push_back(char(v)); }
    void u16(uint16_t v) {
        if (net_) {
            u8(uint8_t(v >> 8));
            u8(uint8_t(v));
        } else {
            u8(uint8_t(v));
            u8(uint8_t(v >> 8));
        }
    }
    void u32(uint32_t v) {
        if (net_) {
            u16(uint16_t(v >> 16));
            u16(uint16_t(v));
        } else {
            u16(uint16_t(v));
            u16(uint16_t(v >> 16));
        }
    }
    void octets(const std::string &b) {
        u32(uint32_t(b.size()));
        s_ += b;
        // Pads to a multiple of four: 5 bytes get (4 - 1) % 4 = 3 zeros. The outer % 4 turns the 4
        // that a size of 8 would give into 0.
        s_.append((4 - b.size() % 4) % 4, '\0');
    }
    void oid(const Oid &o, bool include = false) {
        // 1.3.6.1.X.rest goes out with the prefix X, as RFC 2741 5.1 asks.
        size_t skip = 0;
        uint8_t prefix = 0;
        // The prefix field is a single byte in which 0 means none, hence the limits on the fifth
        // sub-identifier: 1.3.6.1.2.1.1 becomes prefix 2 and count 2, while 1.3.6.1.0 and
        // 1.3.6.1.300 are written out in full.
        if (o.size() >= 5 && o[0] == 1 && o[1] == 3 && o[2] == 6 && o[3] == 1 && o[4] > 0 && o[4] < 256) {
            prefix = uint8_t(o[4]);
            skip = 5;
        }
        u8(uint8_t(o.size() - skip));
        u8(prefix);
        u8(include ? 1 : 0);
        u8(0);
        for (size_t i = skip; i < o.size(); ++i) u32(o[i]);
    }
    void value(const VarBind &vb) {
        const Value &v = vb.value;
        // A syntax AgentX cannot carry goes out as a Null (5). The switch below then reaches its
        // default and writes no data, which is what a reader of a Null expects.
        u16(WireType(v.syntax) ? WireType(v.syntax) : 5);
        u16(0);
        oid(vb.name);
        switch (WireType(v.syntax)) {
        case 2:
        case 65:
        case 66:
        case 67: u32(uint32_t(v.num)); break;
        case 70:
            u32(uint32_t(v.num >> 32));
            u32(uint32_t(v.num));
            break;
        case 4:
        case 64:
        case 68: octets(v.bytes); break;
        case 6: oid(v.objectId()); break;
        default: break;
        }
    }
    std::string &bytes() { return s_; }

private:
    std::string s_;
    bool net_;
};

} // namespace

// Several syntaxes share a wire type, so a round trip does not always restore the original: BITS
// and NSAPADDR come back as octets, and UINT32 comes back as 66, the type it shares with GAUGE32.
uint16_t WireType(uint32_t syntax) {
    switch (syntax) {
    case SNMP_SYNTAX_INT: return 2;
    case SNMP_SYNTAX_OCTETS:
    case SNMP_SYNTAX_BITS:
    case SNMP_SYNTAX_NSAPADDR: return 4;
    case SNMP_SYNTAX_NULL: return 5;
    case SNMP_SYNTAX_OID: return 6;
    case SNMP_SYNTAX_IPADDR: return 64;
    case SNMP_SYNTAX_CNTR32: return 65;
    case SNMP_SYNTAX_GAUGE32:
    case SNMP_SYNTAX_UINT32: return 66;
    case SNMP_SYNTAX_TIMETICKS: return 67;
    case SNMP_SYNTAX_OPAQUE: return 68;
    case SNMP_SYNTAX_CNTR64: return 70;
    case SNMP_SYNTAX_NOSUCHOBJECT: return 128;
    case SNMP_SYNTAX_NOSUCHINSTANCE: return 129;
    case SNMP_SYNTAX_ENDOFMIBVIEW: return 130;
    default: return 0;
    }
}

Pdu ResponseTo(const Pdu &req, uint32_t sysUpTime) {
    Pdu r;
    r.type = Response;
    // Only the byte order carries over; the remaining flags describe the request. Error, index and
    // bindings keep their empty defaults for the caller to fill in.
    r.flags = req.flags & NetworkByteOrder;
    r.sessionId = req.sessionId;
    r.transactionId = req.transactionId;
    r.packetId = req.packetId;
    r.sysUpTime = sysUpTime;
    return r;
}

// Decode and Encode both ask here before touching the context, so for the types listed a set
// NonDefaultContext flag is ignored and no context bytes are read or written.
bool HasContext(uint8_t type) {
    switch (type) {
    case Open:
    case Close:
    case CommitSet:
    case UndoSet:
    case CleanupSet:
    case Response: return false;
    default: return true;
    }
}

// The table is indexed by the type number, so its order must follow the Type enum; 0 and numbers
// above Response give "?".
const char *TypeName(uint8_t type) {
    static const char *const names[] = {"?",          "Open",      "Close",      "Register",        "Unregister",
                                        "Get",        "GetNext",   "GetBulk",    "TestSet",         "CommitSet",
                                        "UndoSet",    "CleanupSet", "Notify",    "Ping",            "IndexAllocate",
                                        "IndexDeallocate", "AddAgentCaps", "RemoveAgentCaps", "Response"};
    return type <= Response ? names[type] : "?";
}

bool FrameLength(const uint8_t *data, size_t n, size_t &length, std::string &why) {
    length = 0;
    if (n < kHeaderSize) return true;
    if (data[0] != 1) {
        why = "version " + std::to_string(data[0]) + ", not 1";
        return false;
    }
    if (data[1] < Open || data[1] > Response) {
        why = "unknown PDU type " + std::to_string(data[1]);
        return false;
    }
    // The payload length sits in bytes 16 to 19, in the byte order announced by the flags in byte
    // 2. A payload of 8 makes a length of 28.
    In h(data + 16, 4, data[2] & NetworkByteOrder);
    uint32_t payload = h.u32();
    // AgentX fields are padded to four bytes, so another remainder means a broken header. The
    // upper limit bounds how much a caller has to gather for one PDU.
    if (payload > kMaxPayload || payload % 4) {
        why = "payload length " + std::to_string(payload) + (payload % 4 ? " is not a multiple of 4" : " is too large");
        return false;
    }
    length = kHeaderSize + payload;
    return true;
}

bool Decode(const uint8_t *data, size_t n, Pdu &out, std::string &why) {
    out = Pdu{};
    if (n < kHeaderSize) {
        why = "the header is cut short";
        return false;
    }
    In h(data, kHeaderSize, data[2] & NetworkByteOrder);
    out.version = h.u8();
    out.type = h.u8();
    out.flags = h.u8();
    h.u8();
    out.sessionId = h.u32();
    out.transactionId = h.u32();
    out.packetId = h.u32();
    uint32_t payload = h.u32();
    size_t length = 0;
    // From here on n must equal length: fewer bytes and surplus bytes are each refused, so the
    // payload reader below covers exactly what was passed in.
    if (!FrameLength(data, n, length, why)) return false;
    if (length > n) {
        why = "payload length " + std::to_string(payload) + " runs past the " + std::to_string(n - kHeaderSize) +
              " bytes there";
        return false;
    }
    if (length < n) {
        why = "bytes after the payload";
        return false;
    }
    In in(data + kHeaderSize, payload, out.flags & NetworkByteOrder);
    if ((out.flags & NonDefaultContext) && HasContext(out.type)) out.context = in.octets();
    switch (out.type) {
    case Open:
        out.timeout = in.u8();
        in.u8(), in.u8(), in.u8();
        out.id = in.oid();
        out.descr = in.octets();
        break;
    case Close:
        out.reason = in.u8();
        in.u8(), in.u8(), in.u8();
        break;
    case Register:
    case Unregister:
        out.timeout = in.u8();
        out.priority = in.u8();
        out.rangeSubid = in.u8();
        in.u8();
        out.subtree = in.oid();
        if (out.rangeSubid) {
            out.upperBound = in.u32();
            if (!in.ok()) break;
            // rangeSubid counts from 1 over the expanded subtree, prefix included, and must be
            // tested before it serves as an index. With subtree 1.3.6.1.4.1.5, rangeSubid 7 and
            // upperBound 9, the last sub-identifier runs from 5 to 9.
            if (out.rangeSubid > out.subtree.size()) {
                in.fail("range_subid lies beyond the subtree");
                break;
            }
            if (out.upperBound < out.subtree[out.rangeSubid - 1]) in.fail("a range's upper bound is below its start");
        }
        break;
    case GetBulk:
        out.nonRepeaters = in.u16();
        out.maxRepetitions = in.u16();
        [[fallthrough]];
    case Get:
    case GetNext:
        // The ranges carry no count and run to the end of the payload. The test of ok() is needed
        // for termination, since a failed read may stop short of the end for good.
        while (in.ok() && !in.atEnd()) {
            SearchRange r;
            r.start = in.oid(&r.include);
            r.end = in.oid();
            out.ranges.push_back(std::move(r));
        }
        break;
    case Response:
        out.sysUpTime = in.u32();
        out.error = in.u16();
        out.index = in.u16();
        [[fallthrough]];
    case TestSet:
    case Notify:
    case IndexAllocate:
    case IndexDeallocate:
        while (in.ok() && !in.atEnd()) {
            VarBind vb;
            if (in.varbind(vb)) out.vbs.push_back(std::move(vb));
        }
        break;
    case AddAgentCaps:
        out.id = in.oid();
        out.descr = in.octets();
        break;
    case RemoveAgentCaps: out.id = in.oid(); break;
    default: break; // CommitSet, UndoSet, CleanupSet, Ping: the header alone
    }
    // Lists read up to the end by themselves, so this catches fixed bodies that are longer than
    // their fields. An earlier failure keeps its own reason.
    if (in.ok() && !in.atEnd()) in.fail("bytes left over in the payload");
    if (!in.ok()) {
        why = in.why();
        return false;
    }
    return true;
}

std::string Encode(const Pdu &pdu) {
    const bool net = pdu.flags & NetworkByteOrder;
    Out body(net);
    if ((pdu.flags & NonDefaultContext) && HasContext(pdu.type)) body.octets(pdu.context);
    auto pad3 = [&] { body.u8(0), body.u8(0), body.u8(0); };
    switch (pdu.type) {
    case Open:
        body.u8(pdu.timeout);
        pad3();
        body.oid(pdu.id);
        body.octets(pdu.descr);
        break;
    case Close:
        body.u8(pdu.reason);
        pad3();
        break;
    case Register:
    case Unregister:
        // The layout is shared, but Unregister has no timeout, so its byte is written as 0.
        body.u8(pdu.type == Register ? pdu.timeout : 0);
        body.u8(pdu.priority);
        body.u8(pdu.rangeSubid);
        body.u8(0);
        body.oid(pdu.subtree);
        // Present only with a range, exactly as Decode expects; written without one, it would be
        // left over in the payload.
        if (pdu.rangeSubid) body.u32(pdu.upperBound);
        break;
    case GetBulk:
        body.u16(pdu.nonRepeaters);
        body.u16(pdu.maxRepetitions);
        [[fallthrough]];
    case Get:
    case GetNext:
        for (const auto &r : pdu.ranges) {
            body.oid(r.start, r.include);
            body.oid(r.end);
        }
        break;
    case Response:
        body.u32(pdu.sysUpTime);
        body.u16(pdu.error);
        body.u16(pdu.index);
        [[fallthrough]];
    case TestSet:
    case Notify:
    case IndexAllocate:
    case IndexDeallocate:
        for (const auto &vb : pdu.vbs) body.value(vb);
        break;
    case AddAgentCaps:
        body.oid(pdu.id);
        body.octets(pdu.descr);
        break;
    case RemoveAgentCaps: body.oid(pdu.id); break;
    default: break;
    }
    Out out(net);
    out.u8(pdu.version);
    out.u8(pdu.type);
    out.u8(pdu.flags);
    out.u8(0);
    out.u32(pdu.sessionId);
    out.u32(pdu.transactionId);
    out.u32(pdu.packetId);
    // Each field above fills or is padded to whole groups of four bytes, so this length meets the
    // multiple-of-4 test in FrameLength.
    out.u32(uint32_t(body.bytes().size()));
    out.bytes() += body.bytes();
    // bytes() returns a reference, so without the move the string would be copied.
    return std::move(out.bytes());
}

} // namespace cva::agentx
