/*
 * Turns typed values into bytes and back, and also holds a checksum and the conversion between an
 * OID and its dotted text. A value travels as its syntax number followed by the form KindOf picks
 * for it, so Writer::value and Reader::value have to treat each kind alike. Reads pass through
 * need(), and one failure sticks: later reads consume nothing, which lets a decoder run on and
 * test the outcome once.
 */
#include "wire.h"

#include "kxsmi.h"

namespace cva {

// An unknown syntax maps to Invalid, which Reader::value turns into a failure, since the length of
// what follows cannot be known.
ValueKind KindOf(uint32_t syntax) {
    switch (syntax) {
    case SNMP_SYNTAX_INT:
    case SNMP_SYNTAX_CNTR32:
    case SNMP_SYNTAX_GAUGE32:
    case SNMP_SYNTAX_TIMETICKS:
    case SNMP_SYNTAX_UINT32: return ValueKind::Number32;
    case SNMP_SYNTAX_CNTR64: return ValueKind::Number64;
    case SNMP_SYNTAX_BITS:
    case SNMP_SYNTAX_OCTETS:
    case SNMP_SYNTAX_IPADDR:
    case SNMP_SYNTAX_OPAQUE:
    case SNMP_SYNTAX_NSAPADDR: return ValueKind::Bytes;
    case SNMP_SYNTAX_OID: return ValueKind::ObjectId;
    case SNMP_SYNTAX_NULL: return ValueKind::Empty;
    default: return ValueKind::Invalid;
    }
}

void Writer::value(const Value &v) {
    u32(v.syntax);
    switch (KindOf(v.syntax)) {
    case ValueKind::Number32: u32(static_cast<uint32_t>(v.num)); break;
    case ValueKind::Number64: u64(v.num); break;
    case ValueKind::Bytes: str(v.bytes); break;
    case ValueKind::ObjectId: oid(v.objectId()); break;
    // Empty carries no payload: the syntax number written above is the whole value.
    default: break;
    }
}

std::string Writer::frame() const {
    std::string out;
    out.reserve(buf_.size() + 4);
    // The length leaves out its own four bytes: a 513-byte payload starts with 01 02 00 00.
    uint32_t n = static_cast<uint32_t>(buf_.size());
    char b[4] = {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                 static_cast<char>(n >> 24)};
    out.append(b, 4);
    out.append(buf_);
    return out;
}

bool Reader::need(size_t n) {
    // Comparing with the bytes left, rather than computing p_ + n, avoids forming a pointer beyond
    // the buffer for a large n.
    if (!ok_ || static_cast<size_t>(end_ - p_) < n) {
        ok_ = false;
        return false;
    }
    return true;
}

uint8_t Reader::u8() {
    if (!need(1)) return 0;
    return static_cast<uint8_t>(*p_++);
}

uint32_t Reader::u32() {
    if (!need(4)) return 0;
    const auto *b = reinterpret_cast<const unsigned char *>(p_);
    p_ += 4;
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

uint64_t Reader::u64() {
    // Two statements fix the order: the low half comes first in the data.
    uint64_t lo = u32();
    uint64_t hi = u32();
    return lo | hi << 32;
}

std::string Reader::str(uint32_t maxLen) {
    uint32_t n = u32();
    if (n > maxLen) {
        ok_ = false;
        return {};
    }
    if (!need(n)) return {};
    std::string s(p_, n);
    p_ += n;
    return s;
}

Oid Reader::oid(uint32_t maxLen) {
    uint32_t n = u32();
    if (n > maxLen) {
        ok_ = false;
        return {};
    }
    // Tested before the vector is allocated, so a false count in a short input costs no memory.
    if (!need(size_t(n) * 4)) return {};
    Oid o(n);
    for (auto &s : o) s = u32();
    return o;
}

Value Reader::value() {
    Value v;
    v.syntax = u32();
    switch (KindOf(v.syntax)) {
    case ValueKind::Number32: v.num = u32(); break;
    case ValueKind::Number64: v.num = u64(); break;
    case ValueKind::Bytes: v.bytes = str(kMaxBytes); break;
    case ValueKind::ObjectId: v.setObjectId(oid()); break;
    case ValueKind::Empty: break;
    case ValueKind::Invalid: ok_ = false; break;
    }
    return v;
}

uint32_t Crc32(const void *data, size_t n) {
    static const auto table = [] {
        std::vector<uint32_t> t(256);
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            // Eight shifts per byte value, low bit first: 128 reaches 1 after seven, and the
            // eighth gives 0xEDB88320.
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    const auto *p = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < n; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

std::string OidText(const Oid &o) {
    std::string s;
    for (size_t i = 0; i < o.size(); ++i) {
        if (i) s += '.';
        s += std::to_string(o[i]);
    }
    return s;
}

bool ParseOid(const std::string &text, Oid &out) {
    out.clear();
    size_t i = 0;
    if (text.empty()) return false;
    if (text[0] == '.') i = 1;
    while (i < text.size()) {
        if (text[i] < '0' || text[i] > '9') return false;
        uint64_t v = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            v = v * 10 + uint64_t(text[i] - '0');
            // Tested after each digit, so v cannot overflow 64 bits: 4294967295 passes, 4294967296
            // is refused.
            if (v > 0xFFFFFFFFu) return false;
            ++i;
        }
        out.push_back(static_cast<uint32_t>(v));
        if (i < text.size()) {
            // Refuses a trailing dot as in "1.3."; in "1..3" the second dot fails the digit test
            // above.
            if (text[i] != '.' || i + 1 == text.size()) return false;
            ++i;
        }
    }
    return !out.empty() && out.size() <= kMaxOidLen;
}

} // namespace cva
