/*
 * Runs a small SNMP agent on a loopback UDP port whose answers are decided by a function the test
 * supplies. A thread receives each datagram, parses it with the small BER reader here, records the
 * request, calls the function and encodes its reply, sending it at once, later or not at all. The
 * test's thread and the agent's share the function, the recorded requests and the stop flag under
 * one mutex. start() must come before the methods that use this state. stop() wakes the thread
 * through a pipe and joins it before closing the descriptors.
 */
#include "BadAgent.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <sstream>

namespace testsupport {

using Clock = std::chrono::steady_clock;

// Empty parts are skipped, so a leading dot is accepted: ".1.3" reads like "1.3". A part that is
// not a number makes std::stoul throw.
Oid ParseOid(const std::string &dotted) {
    Oid out;
    std::stringstream s(dotted);
    std::string part;
    while (std::getline(s, part, '.'))
        if (!part.empty()) out.push_back(static_cast<uint32_t>(std::stoul(part)));
    return out;
}

std::string OidText(const Oid &oid) {
    std::string out;
    for (size_t i = 0; i < oid.size(); ++i) {
        if (i) out += '.';
        out += std::to_string(oid[i]);
    }
    return out;
}

namespace ber {

// Lengths below 128 take one octet. Longer ones are preceded by 0x80 plus the count of length
// octets: 300 becomes 82 01 2c.
static std::string Length(size_t n) {
    if (n < 0x80) return std::string(1, static_cast<char>(n));
    std::string bytes;
    while (n) {
        bytes.insert(bytes.begin(), static_cast<char>(n & 0xFF));
        n >>= 8;
    }
    return std::string(1, static_cast<char>(0x80 | bytes.size())) + bytes;
}

std::string Tlv(uint8_t tag, const std::string &content) {
    return std::string(1, static_cast<char>(tag)) + Length(content.size()) + content;
}

// Gives the shortest two's complement form, built from the low octet up. It stops once the rest is
// pure sign and agrees with the top bit of the front octet. For 128 the first octet is 80 with
// rest 0, but its top bit reads as negative, so another round puts 00 in front. In the same way
// -129 becomes ff 7f.
static std::string IntegerContent(int64_t v) {
    std::string out;
    for (;;) {
        out.insert(out.begin(), static_cast<char>(v & 0xFF));
        int64_t rest = v >> 8;
        bool sign = (out.front() & 0x80) != 0;
        if ((rest == 0 && !sign) || (rest == -1 && sign)) break;
        v = rest;
    }
    return out;
}

std::string Integer(int64_t v) { return Tlv(0x02, IntegerContent(v)); }
// Unlike Integer(), this returns the content without tag and length, because each unsigned type
// has a tag of its own. Widening to 64 bits first keeps large values positive: 0xffffffff becomes
// 00 ff ff ff ff.
std::string Unsigned(uint32_t v) { return IntegerContent(static_cast<int64_t>(v)); }

// Base 128 with the high bit set on every octet but the last: 128 becomes 81 00. The first octet
// is made outside the loop, so 0 still gives one octet.
static std::string SubId(uint32_t v) {
    std::string out(1, static_cast<char>(v & 0x7F));
    v >>= 7;
    while (v) {
        out.insert(out.begin(), static_cast<char>(0x80 | (v & 0x7F)));
        v >>= 7;
    }
    return out;
}

static std::string OidContent(const Oid &oid) {
    std::string out;
    if (oid.empty()) return out;
    // The first two arcs are packed into one number, so 1.3 becomes 43, and the loop goes on from
    // the third arc. A missing second arc counts as 0.
    uint32_t first = oid[0] * 40 + (oid.size() > 1 ? oid[1] : 0);
    out += SubId(first);
    for (size_t i = 2; i < oid.size(); ++i) out += SubId(oid[i]);
    return out;
}

std::string ObjectId(const Oid &oid) { return Tlv(0x06, OidContent(oid)); }

// Writes each binding's tag and content as given, without checking that they fit together, so a
// test can send values that no proper agent would.
std::string Message(int version, const std::string &community, int pduType, int32_t requestId, int errorStatus,
                    int errorIndex, const std::vector<WireBinding> &bindings) {
    std::string list;
    for (const auto &b : bindings) list += Tlv(0x30, ObjectId(b.name) + Tlv(b.value.tag, b.value.content));
    std::string pdu = Integer(requestId) + Integer(errorStatus) + Integer(errorIndex) + Tlv(0x30, list);
    return Tlv(0x30, Integer(version) + Tlv(0x04, community) + Tlv(static_cast<uint8_t>(pduType), pdu));
}

namespace {
// Walks the elements in [pos, end) of a string it only refers to, so the string must outlive the
// reader. To go into an element, callers make a new Reader over the content range that next()
// returned.
struct Reader {
    const std::string &s;
    size_t pos = 0;
    size_t end;
    Reader(const std::string &str, size_t from, size_t to) : s(str), pos(from), end(to) {}

    // Reads one TLV header; content is [start, start+len).
    bool next(uint8_t &tag, size_t &start, size_t &len) {
        if (pos + 2 > end) return false;
        tag = static_cast<uint8_t>(s[pos++]);
        uint8_t l = static_cast<uint8_t>(s[pos++]);
        if (l < 0x80) {
            len = l;
        } else {
            int n = l & 0x7F;
            // A count of 0 is BER's indefinite length, which is not supported. At most four length
            // octets are read, so the value stays within 32 bits.
            if (n == 0 || n > 4 || pos + n > end) return false;
            len = 0;
            for (int i = 0; i < n; ++i) len = (len << 8) | static_cast<uint8_t>(s[pos++]);
        }
        // Comparing with what is left, rather than adding len to pos, cannot overflow.
        if (len > end - pos) return false;
        start = pos;
        // Moves past the whole element, so the following call reads its sibling and not its
        // content.
        pos += len;
        return true;
    }
};

bool ReadInt(Reader &r, int64_t &v) {
    uint8_t tag;
    size_t start, len;
    if (!r.next(tag, start, len) || tag != 0x02 || len == 0 || len > 8) return false;
    // The first octet carries the sign and is widened as a signed value; the rest are appended as
    // plain bits. ff 7f gives -1, then -256 + 127 = -129. The limit of eight octets keeps the
    // result within int64_t.
    v = static_cast<int8_t>(r.s[start]);
    for (size_t i = 1; i < len; ++i) v = (v << 8) | static_cast<uint8_t>(r.s[start + i]);
    return true;
}

bool DecodeOid(const std::string &s, size_t start, size_t len, Oid &oid) {
    oid.clear();
    uint64_t v = 0;
    bool firstDone = false;
    for (size_t i = 0; i < len; ++i) {
        uint8_t b = static_cast<uint8_t>(s[start + i]);
        v = (v << 7) | (b & 0x7F);
        // Testing after every octet also protects the shift above: v is below 2^32 before it, so
        // it can never outgrow 64 bits.
        if (v > 0xFFFFFFFFull) return false;
        if (b & 0x80) continue;
        if (!firstDone) {
            // Undoes the packing of the first two arcs: 43 is 1.3, and everything from 80 up
            // belongs to arc 2, so 1079 is 2.999.
            uint32_t a = v < 40 ? 0 : (v < 80 ? 1 : 2);
            oid.push_back(a);
            oid.push_back(static_cast<uint32_t>(v - 40 * a));
            firstDone = true;
        } else {
            oid.push_back(static_cast<uint32_t>(v));
        }
        v = 0;
    }
    return true;
}
} // namespace

// Fills version and req as it goes, so after a false return they may be partly set and should be
// dropped. Of the bindings only the names are kept; the values are not looked at.
bool ParseMessage(const std::string &msg, int &version, AgentRequest &req) {
    Reader top(msg, 0, msg.size());
    uint8_t tag;
    size_t start, len;
    if (!top.next(tag, start, len) || tag != 0x30) return false;
    Reader m(msg, start, start + len);
    int64_t v;
    if (!ReadInt(m, v)) return false;
    version = static_cast<int>(v);
    if (!m.next(tag, start, len) || tag != 0x04) return false;
    req.community = msg.substr(start, len);
    // This range admits the SNMPv1 trap, 0xA4, but its body starts with an OID, so the integer
    // reads below refuse it.
    if (!m.next(tag, start, len) || tag < 0xA0 || tag > 0xA8) return false;
    req.pduType = tag;
    Reader p(msg, start, start + len);
    int64_t id, es, ei;
    if (!ReadInt(p, id) || !ReadInt(p, es) || !ReadInt(p, ei)) return false;
    req.requestId = static_cast<int32_t>(id);
    if (!p.next(tag, start, len) || tag != 0x30) return false;
    Reader list(msg, start, start + len);
    // An empty list is accepted and leaves req.names empty.
    while (list.pos < list.end) {
        if (!list.next(tag, start, len) || tag != 0x30) return false;
        Reader vb(msg, start, start + len);
        if (!vb.next(tag, start, len) || tag != 0x06) return false;
        Oid name;
        if (!DecodeOid(msg, start, len, name)) return false;
        req.names.push_back(std::move(name));
    }
    return true;
}

} // namespace ber

WireValue WireValue::Null() { return {0x05, {}}; }
// substr(2) removes the tag and the length. That works because an int32_t has at most four content
// octets, so its length always takes one octet.
WireValue WireValue::Integer(int32_t v) { return {0x02, ber::Integer(v).substr(2)}; }
WireValue WireValue::Octets(const std::string &s) { return {0x04, s}; }
// Here the same cut needs an OID that encodes to fewer than 128 octets.
WireValue WireValue::ObjectId(const Oid &oid) { return {0x06, ber::ObjectId(oid).substr(2)}; }
WireValue WireValue::IpAddress(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return {0x40, std::string{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)}};
}
WireValue WireValue::Counter32(uint32_t v) { return {0x41, ber::Unsigned(v)}; }
WireValue WireValue::Gauge32(uint32_t v) { return {0x42, ber::Unsigned(v)}; }
WireValue WireValue::TimeTicks(uint32_t v) { return {0x43, ber::Unsigned(v)}; }

// What the test's threads and the agent's thread both use; each access after the thread has
// started holds the mutex. The descriptors are not part of it: they are set before the thread
// starts and closed after it has ended.
struct BadAgent::Shared {
    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    Behaviour behaviour;
    std::vector<AgentRequest> requests;
    bool stopping = false;
};

BadAgent::~BadAgent() { stop(); }

// On false no thread is running. An agent that is already running must be stopped first, because
// assigning to a joinable std::thread ends the program.
bool BadAgent::start(Behaviour behaviour) {
    shared_ = std::make_shared<Shared>();
    shared_->behaviour = std::move(behaviour);
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    // The port stays 0, so the kernel picks a free one and getsockname() below reads it back. This
    // lets several agents run side by side.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t salen = sizeof sa;
    if (bind(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr *>(&sa), &salen) != 0 || pipe2(wakeFd_, O_CLOEXEC) != 0) {
        close(fd_);
        fd_ = -1;
        return false;
    }
    port_ = ntohs(sa.sin_port);
    // Started last, because run() uses the sockets, the pipe and shared_ from its first round.
    thread_ = std::thread([this] { run(); });
    return true;
}

// The order counts: the flag is set before the byte is written, so the woken thread is sure to see
// it, and the descriptors are closed only after the join, when run() can no longer use them. A
// second call finds nothing left to do.
void BadAgent::stop() {
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(shared_->mutex);
            shared_->stopping = true;
        }
        // The thread may be in poll() without a timeout, and this byte ends the wait. It is not
        // read back, since the thread returns on seeing the flag.
        char c = 0;
        (void)!write(wakeFd_[1], &c, 1);
        thread_.join();
    }
    for (int *fd : {&fd_, &wakeFd_[0], &wakeFd_[1]}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

// Applies from the next request on; one whose function has already been copied by run() is still
// answered the old way.
void BadAgent::setBehaviour(Behaviour behaviour) {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->behaviour = std::move(behaviour);
}

std::vector<AgentRequest> BadAgent::requests() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->requests;
}

int BadAgent::requestCount() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return static_cast<int>(shared_->requests.size());
}

// Counts all requests since start(), not since this call, so it returns at once if n have already
// come. False means the time ran out first.
bool BadAgent::waitForRequests(int n, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    return shared_->arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                     [&] { return static_cast<int>(shared_->requests.size()) >= n; });
}

void BadAgent::run() {
    struct Pending {
        Clock::time_point due;
        std::string bytes;
        sockaddr_in to;
    };
    // Delayed replies belong to this thread alone and need no lock. Those not yet due when the
    // agent stops are dropped.
    std::vector<Pending> pending;
    std::string buf(65536, '\0');
    for (;;) {
        // Without a delayed reply poll() waits for as long as it takes; otherwise it waits for the
        // earliest one, or not at all if that is overdue. A remainder under one millisecond is cut
        // to 0, so the loop then goes round until the reply is due.
        int timeout = -1;
        auto now = Clock::now();
        for (const auto &p : pending) {
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(p.due - now).count();
            int t = static_cast<int>(std::max<long long>(0, ms));
            if (timeout < 0 || t < timeout) timeout = t;
        }
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
        poll(fds, 2, timeout);
        {
            std::lock_guard<std::mutex> lock(shared_->mutex);
            if (shared_->stopping) return;
        }
        // poll() may have slept, so the earlier time is out of date.
        now = Clock::now();
        for (auto it = pending.begin(); it != pending.end();) {
            if (it->due <= now) {
                sendto(fd_, it->bytes.data(), it->bytes.size(), 0, reinterpret_cast<sockaddr *>(&it->to),
                       sizeof it->to);
                it = pending.erase(it);
            } else {
                ++it;
            }
        }
        if (!(fds[0].revents & POLLIN)) continue;
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        ssize_t n = recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr *>(&from), &fromLen);
        if (n <= 0) continue;
        AgentRequest req;
        int version = 0;
        // Datagrams that do not parse are dropped before being recorded, so they appear neither in
        // requests() nor in the count.
        if (!ber::ParseMessage(buf.substr(0, static_cast<size_t>(n)), version, req)) continue;
        Behaviour behaviour;
        int index;
        {
            std::lock_guard<std::mutex> lock(shared_->mutex);
            // Taken before the request is added, so the first request has index 0.
            index = static_cast<int>(shared_->requests.size());
            shared_->requests.push_back(req);
            // Works on a copy so that the function runs without the lock. It may then call
            // setBehaviour() or requests() itself, and a slow one does not block the test's
            // thread.
            behaviour = shared_->behaviour;
        }
        // Comes before the reply is made, so a test woken here cannot assume that the answer has
        // been sent.
        shared_->arrived.notify_all();
        AgentReply reply;
        if (behaviour)
            reply = behaviour(req, index);
        else
            reply.send = false;
        if (!reply.send) continue;
        std::string out = ber::Message(version, req.community, 0xA2, req.requestId, reply.errorStatus, reply.errorIndex,
                                       reply.bindings);
        // Queued instead of slept through, so that later requests are still served in the meantime
        // and may be answered before this one.
        if (reply.delayMs > 0) {
            pending.push_back({Clock::now() + std::chrono::milliseconds(reply.delayMs), out, from});
        } else {
            sendto(fd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr *>(&from), sizeof from);
        }
    }
}

AgentReply BadAgent::Answer(const Table &table, const AgentRequest &req) {
    AgentReply reply;
    for (size_t i = 0; i < req.names.size(); ++i) {
        const Oid &name = req.names[i];
        // GETNEXT (0xA1) takes the first entry strictly after the name, and other types need an
        // exact match. With SystemTable(), a GETNEXT of 1.3.6.1.2.1.1 finds 1.3.6.1.2.1.1.1.0.
        Table::const_iterator it = req.pduType == 0xA1 ? table.upper_bound(name) : table.find(name);
        if (it == table.end()) {
            // noSuchName echoes the request's bindings.
            reply.errorStatus = 2;
            // The index is one-based. One missing name fails the whole request, so values already
            // found are thrown away.
            reply.errorIndex = static_cast<int>(i + 1);
            reply.bindings.clear();
            for (const auto &n : req.names) reply.bindings.push_back({n, WireValue::Null()});
            return reply;
        }
        reply.bindings.push_back({it->first, it->second});
    }
    return reply;
}

BadAgent::Behaviour BadAgent::Serve(Table table) {
    // Shared, so that copying the behaviour per request stays cheap.
    auto shared = std::make_shared<const Table>(std::move(table));
    return [shared](const AgentRequest &req, int) { return Answer(*shared, req); };
}

// 1.3.6.1.2.1.2.1.0 is the last entry, so a GETNEXT from it gets noSuchName, which is how an
// SNMPv1 walk ends.
BadAgent::Table BadAgent::SystemTable() {
    Table t;
    t[ParseOid("1.3.6.1.2.1.1.1.0")] = WireValue::Octets("Misbehaving test agent");
    t[ParseOid("1.3.6.1.2.1.1.2.0")] = WireValue::ObjectId(ParseOid("1.3.6.1.4.1.99999.1"));
    t[ParseOid("1.3.6.1.2.1.1.3.0")] = WireValue::TimeTicks(123456789);
    t[ParseOid("1.3.6.1.2.1.1.4.0")] = WireValue::Octets("tests@kestrix.example");
    t[ParseOid("1.3.6.1.2.1.1.5.0")] = WireValue::Octets("badagent");
    t[ParseOid("1.3.6.1.2.1.1.6.0")] = WireValue::Octets("nowhere");
    t[ParseOid("1.3.6.1.2.1.1.7.0")] = WireValue::Integer(72);
    t[ParseOid("1.3.6.1.2.1.2.1.0")] = WireValue::Integer(1);
    return t;
}

} // namespace testsupport
