// The field encoding shared by the control protocol (protocol.h) and the
// agent's state journal. Every field is little-endian; texts and byte
// strings carry a 32-bit length first, OIDs a 32-bit count first. The
// journal's records are on disk: a change here must keep old journals
// readable.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace cva {

using Oid = std::vector<uint32_t>;

constexpr uint32_t kMaxFrame = 64 * 1024; // payload bytes
constexpr uint32_t kMaxOidLen = 128;      // sub-identifiers
constexpr uint32_t kMaxBytes = 60 * 1024; // one octet-string value
constexpr uint32_t kMaxName = 126;        // client and module names

// A typed value as the agent stores it: numbers in num, everything with a
// length (octets, IpAddress, Opaque, NSAP, BITS) in bytes, and an OID's
// sub-identifiers packed into bytes too (one slot fewer per stored leaf).
struct Value {
    uint32_t syntax = 0;
    uint64_t num = 0;
    std::string bytes;
    bool operator==(const Value &) const = default;
    Oid objectId() const {
        Oid o(bytes.size() / 4);
        if (!o.empty()) memcpy(o.data(), bytes.data(), o.size() * 4);
        return o;
    }
    void setObjectId(const Oid &o) { bytes.assign(reinterpret_cast<const char *>(o.data()), o.size() * 4); }
    size_t objectIdLength() const { return bytes.size() / 4; }
};

// Which part of Value a syntax uses.
enum class ValueKind { Number32, Number64, Bytes, ObjectId, Empty, Invalid };
ValueKind KindOf(uint32_t syntax);

class Writer {
public:
    void u8(uint8_t v) { buf_.push_back(static_cast<char>(v)); }
    void u32(uint32_t v) {
        char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
        buf_.append(b, 4);
    }
    void u64(uint64_t v) {
        u32(static_cast<uint32_t>(v));
        u32(static_cast<uint32_t>(v >> 32));
    }
    void str(const std::string &s) {
        u32(static_cast<uint32_t>(s.size()));
        buf_.append(s);
    }
    void oid(const Oid &o) {
        u32(static_cast<uint32_t>(o.size()));
        for (uint32_t s : o) u32(s);
    }
    void value(const Value &v);
    std::string &data() { return buf_; }
    // Prefixes the payload with its length: the finished frame.
    std::string frame() const;

private:
    std::string buf_;
};

// Bounds-checked reader: any read past the end or over a limit sets the
// failure flag and yields zeros, so decoders check ok() once at the end.
class Reader {
public:
    Reader(const char *p, size_t n) : p_(p), end_(p + n) {}
    explicit Reader(const std::string &s) : Reader(s.data(), s.size()) {}
    uint8_t u8();
    uint32_t u32();
    uint64_t u64();
    std::string str(uint32_t maxLen);
    Oid oid(uint32_t maxLen = kMaxOidLen);
    Value value();
    bool ok() const { return ok_; }
    bool atEnd() const { return p_ == end_; }
    // ok and every byte consumed.
    bool done() const { return ok_ && p_ == end_; }
    void fail() { ok_ = false; }

private:
    bool need(size_t n);
    const char *p_;
    const char *end_;
    bool ok_ = true;
};

// Checksum of journal records (CRC-32, IEEE polynomial).
uint32_t Crc32(const void *data, size_t n);

std::string OidText(const Oid &o);
// Dotted decimal to Oid; false for anything else.
bool ParseOid(const std::string &text, Oid &out);

} // namespace cva
