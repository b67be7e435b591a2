// BER writer for SNMPv1/v2c messages. It writes backwards from the end of one
// buffer: a TLV's content is complete before its header is written, so every
// length is known without a second pass or a buffer per nesting level.
#include "snmpcodec.h"

#include <algorithm>
#include <cstring>

namespace snmpcodec {

namespace {

// Both encoders check the bindings first, then hand the fields in reverse order to a Writer
// working in the caller's own vector. Each enclosing header is written once its contents are in
// place, measured by how far written() has moved, and finish() brings the message to the front.
// Until then the message sits at the vector's tail behind unused space. A refused message leaves
// the vector untouched, because the checks come before the Writer is made.
class Writer {
public:
    explicit Writer(std::vector<uint8_t> &buf) : buf_(buf) {
        // A vector reused after finish() is small in size but keeps its capacity, so this takes
        // the old allocation back without a new one.
        if (buf_.size() < 512) buf_.resize(std::max<size_t>(512, buf_.capacity()));
        pos_ = buf_.size();
    }
    size_t written() const { return buf_.size() - pos_; }

    void byte(uint8_t b) {
        if (pos_ == 0) grow(1);
        buf_[--pos_] = b;
    }
    // p must not point into the buffer itself, since grow() replaces its storage before the copy.
    void bytes(const void *p, size_t n) {
        if (pos_ < n) grow(n);
        pos_ -= n;
        if (n) memcpy(buf_.data() + pos_, p, n);
    }
    // Tag and length in front of the len bytes written last.
    void header(uint8_t tag, size_t len) {
        if (len < 0x80) {
            byte(static_cast<uint8_t>(len));
        } else {
            // A length of 300 (0x12c) puts down 2c, 01, then 82, which reads forward as 82 01 2c.
            uint8_t n = 0;
            for (; len; len >>= 8, ++n) byte(static_cast<uint8_t>(len & 0xff));
            byte(static_cast<uint8_t>(0x80 | n));
        }
        byte(tag);
    }
    // Shortest two's complement form.
    void integer(uint8_t tag, int64_t v) {
        uint8_t n = 0;
        for (;;) {
            uint8_t b = static_cast<uint8_t>(v & 0xff);
            byte(b);
            ++n;
            int64_t rest = v >> 8;
            // Stops only when the remaining bits merely repeat the sign of the byte just written.
            // 128 gives 80 and needs a further 00 to stay positive, while -128 is complete as the
            // single byte 80.
            if ((rest == 0 && !(b & 0x80)) || (rest == -1 && (b & 0x80))) break;
            v = rest;
        }
        // At most eight content bytes, so the short length form is enough.
        byte(n);
        byte(tag);
    }
    // Shortest form with a leading zero when the top bit is set.
    void unsignedInt(uint8_t tag, uint64_t v) {
        uint8_t n = 0, b;
        // The body runs before the test, so zero still gets one content byte.
        do {
            b = static_cast<uint8_t>(v & 0xff);
            byte(b);
            ++n;
            v >>= 8;
        } while (v);
        if (b & 0x80) {
            byte(0);
            ++n;
        }
        byte(n);
        byte(tag);
    }
    void subid(uint64_t v) {
        // The last byte of a sub-identifier has its top bit clear and goes in first: 311 becomes
        // 37, then 82, read forward as 82 37.
        byte(static_cast<uint8_t>(v & 0x7f));
        for (v >>= 7; v; v >>= 7) byte(static_cast<uint8_t>(0x80 | (v & 0x7f)));
    }
    void objectId(const std::vector<uint32_t> &oid) {
        // A distance from the end stays valid when grow() moves the content, which a saved pos_
        // would not.
        size_t end = written();
        for (size_t i = oid.size(); i > 2; --i) subid(oid[i - 1]);
        uint64_t first = oid.empty() ? 0 : oid[0];
        uint64_t second = oid.size() > 1 ? oid[1] : 0;
        // 1.3 becomes 43, and an empty OID is written as 0.0. The sum is 64 bits wide because a
        // large second arc below 2 can pass 32 bits.
        subid(first * 40 + second);
        header(0x06, written() - end);
    }
    void octets(uint8_t tag, const std::vector<uint8_t> &v) {
        bytes(v.data(), v.size());
        header(tag, v.size());
    }
    // The message, moved to the front of the buffer.
    void finish() {
        size_t n = written();
        // The two ranges may overlap. pos_ is not reset, so the writer must not be used
        // afterwards.
        memmove(buf_.data(), buf_.data() + pos_, n);
        buf_.resize(n);
    }

private:
    void grow(size_t need) {
        size_t used = written();
        std::vector<uint8_t> bigger(std::max(buf_.size() * 2, used + need + 512));
        memcpy(bigger.data() + bigger.size() - used, buf_.data() + pos_, used);
        pos_ = bigger.size() - used;
        buf_.swap(bigger);
    }

    std::vector<uint8_t> &buf_;
    size_t pos_ = 0;
};

// The first two arcs share one encoded sub-identifier, which limits the
// first arc to 0..2 and the second to 0..39 below arc 2.
bool EncodableOid(const std::vector<uint32_t> &oid) {
    uint32_t first = oid.empty() ? 0 : oid[0];
    uint32_t second = oid.size() > 1 ? oid[1] : 0;
    // Without the limit, 1.40 would give 80, the same as 2.0.
    return first < 2 ? second < 40 : first == 2;
}

bool Encodable(const VarBind &vb) {
    if (!EncodableOid(vb.name)) return false;
    switch (vb.syntax) {
    case kObjectId: return EncodableOid(vb.oid);
    case kInteger:
    case kCounter32:
    case kGauge32:
    case kTimeTicks:
    case kUnsigned32:
    case kCounter64:
    case kOctets:
    case kBits:
    case kIpAddress:
    case kOpaque:
    case kNsapAddress:
    case kNull:
    case kNoSuchObject:
    case kNoSuchInstance:
    case kEndOfMibView: return true;
    // PutValue would write an unknown syntax as an empty value under that tag, so it has to be
    // stopped here.
    default: return false;
    }
}

void PutValue(Writer &w, const VarBind &vb) {
    switch (vb.syntax) {
    case kInteger: w.integer(0x02, static_cast<int32_t>(vb.number)); break;
    case kCounter32:
    case kGauge32:
    case kTimeTicks:
    case kUnsigned32: w.unsignedInt(static_cast<uint8_t>(vb.syntax), vb.number); break;
    case kCounter64: w.unsignedInt(0x46, vb.counter64); break;
    case kOctets:
    case kBits: w.octets(0x04, vb.octets); break;
    case kIpAddress:
    case kOpaque:
    case kNsapAddress: w.octets(static_cast<uint8_t>(vb.syntax), vb.octets); break;
    case kObjectId: w.objectId(vb.oid); break;
    default: // kNull and the exceptions: no content
        w.byte(0);
        w.byte(static_cast<uint8_t>(vb.syntax));
        break;
    }
}

} // namespace

namespace {

bool Encodable(const VarBindList &vbs, size_t *failed) {
    for (size_t i = 0; i < vbs.size(); ++i) {
        if (!Encodable(vbs[i])) {
            // Counted from one; on success the caller's value is left alone.
            if (failed) *failed = i + 1;
            return false;
        }
    }
    return true;
}

// The bindings, last first (the writer fills its buffer from the end).
void PutBindings(Writer &w, const VarBindList &vbs) {
    for (size_t i = vbs.size(); i > 0; --i) {
        const VarBind &vb = vbs[i - 1];
        size_t end = w.written();
        PutValue(w, vb);
        w.objectId(vb.name);
        w.header(0x30, w.written() - end);
    }
    // Covers everything written so far, so the bindings must be the first thing put into the
    // writer.
    w.header(0x30, w.written());
}

void PutMessage(Writer &w, long version, std::string_view community) {
    w.bytes(community.data(), community.size());
    w.header(0x04, community.size());
    w.integer(0x02, version);
    w.header(0x30, w.written());
    w.finish();
}

} // namespace

bool Encode(long version, std::string_view community, const Pdu &pdu, std::vector<uint8_t> &out, size_t *failed) {
    if (!Encodable(pdu.vbs, failed)) return false;
    Writer w(out);
    PutBindings(w, pdu.vbs);
    w.integer(0x02, pdu.errorIndex);
    w.integer(0x02, pdu.errorStatus);
    w.integer(0x02, pdu.requestId);
    w.header(static_cast<uint8_t>(pdu.type), w.written());
    PutMessage(w, version, community);
    return true;
}

bool EncodeV1Trap(std::string_view community, const V1Trap &trap, std::vector<uint8_t> &out, size_t *failed) {
    VarBind enterprise;
    enterprise.syntax = kObjectId;
    enterprise.oid = trap.enterprise;
    if (!Encodable(trap.vbs, failed) || !Encodable(enterprise)) return false;
    Writer w(out);
    PutBindings(w, trap.vbs);
    w.unsignedInt(0x43, trap.timeStamp);
    w.integer(0x02, trap.specific);
    w.integer(0x02, trap.generic);
    w.bytes(trap.agentAddr.data(), trap.agentAddr.size());
    w.header(0x40, trap.agentAddr.size());
    w.objectId(trap.enterprise);
    w.header(static_cast<uint8_t>(kV1Trap), w.written());
    PutMessage(w, kVersion1, community);
    return true;
}

} // namespace snmpcodec
