/*
 * Turns one notification into a message per target and keeps each inform until it is answered or
 * given up. After start has opened the sockets, send makes the PDU, has build encode it for the
 * target's version and transmit put it on the wire, then queues informs in the target's waiting
 * list. In the poll loop, readAnswers takes acknowledged informs off that list, and tick sends
 * again or gives up what is due. The request id ties an answer to its inform. Nothing here locks,
 * so calls on one Notifier must not overlap.
 */
#include "notify.h"

#include "server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace cva {

const Oid kColdStart = {1, 3, 6, 1, 6, 3, 1, 1, 5, 1};
const Oid kWarmStart = {1, 3, 6, 1, 6, 3, 1, 1, 5, 2};
const Oid kAuthenticationFailure = {1, 3, 6, 1, 6, 3, 1, 1, 5, 5};

namespace {

const Oid kSysUpTime0 = {1, 3, 6, 1, 2, 1, 1, 3, 0};
const Oid kSnmpTrapOid0 = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};
const Oid kSnmpTrapEnterprise0 = {1, 3, 6, 1, 6, 3, 1, 1, 4, 3, 0};
const Oid kSnmpTraps = {1, 3, 6, 1, 6, 3, 1, 1, 5};
// Informs waiting for one target at most: a receiver that never answers
// costs no more than this.
constexpr size_t kMaxPendingPerTarget = 64;

// Milliseconds of the steady clock, which setting the system time does not move. Due times are
// counted on it, so the nowMs given to tick must come from the same clock.
uint64_t Now() {
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

snmpcodec::VarBind ToWire(const Oid &name, const Value &v) {
    snmpcodec::VarBind vb;
    vb.name = name;
    vb.syntax = v.syntax;
    switch (KindOf(v.syntax)) {
    case ValueKind::Number32: vb.number = uint32_t(v.num); break;
    case ValueKind::Number64: vb.counter64 = v.num; break;
    case ValueKind::Bytes: vb.octets.assign(v.bytes.begin(), v.bytes.end()); break;
    case ValueKind::ObjectId: vb.oid = v.objectId(); break;
    default: break;
    }
    return vb;
}

// The colons decide: [::1]:1162 gives host ::1 and port 1162, a plain ::1 has more than one colon
// and is all host, and a name is cut at its single colon. Without a port, 162 stays.
bool SplitAddress(const std::string &text, std::string &host, std::string &port) {
    port = "162";
    if (!text.empty() && text[0] == '[') {
        auto close = text.find(']');
        if (close == std::string::npos) return false;
        host = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':') return false;
            port = text.substr(close + 2);
        }
    } else if (std::count(text.begin(), text.end(), ':') > 1) {
        host = text; // a bare IPv6 address
    } else {
        auto colon = text.find(':');
        host = text.substr(0, colon);
        if (colon != std::string::npos) port = text.substr(colon + 1);
    }
    // The order matters: std::stoul throws on text without digits, so the empty and digit tests
    // come first. Five digits at most cannot overflow it; 70000 then fails the range test.
    return !host.empty() && !port.empty() && port.size() <= 5 &&
           port.find_first_not_of("0123456789") == std::string::npos && std::stoul(port) >= 1 &&
           std::stoul(port) <= 65535;
}

} // namespace

bool ParseNotify(const Words &w, size_t first, NotifySetting &out, std::string &why) {
    bool ok = w.size() == first + 4;
    if (ok) {
        const std::string &kind = w[first + 1], &version = w[first + 2];
        ok = (kind == "trap" || kind == "inform") && (version == "v1" || version == "v2c" || version == "v3") &&
             !(version == "v1" && kind == "inform");
    }
    if (!ok) {
        why = "notify needs ADDRESS[:PORT] trap|inform v1|v2c COMMUNITY or ADDRESS[:PORT] trap|inform v3 USER "
              "(SNMPv1 has no inform; a community with blanks or '#' is written in double quotes)";
        return false;
    }
    out.address = w[first];
    out.inform = w[first + 1] == "inform";
    // The checks above leave only v3 for the last case. The fourth word then goes to user for v3
    // and to community otherwise.
    out.version = w[first + 2] == "v1" ? 1 : w[first + 2] == "v2c" ? 2 : 3;
    (out.version == 3 ? out.user : out.community) = w[first + 3];
    return true;
}

// One message on its way. The PDU is kept beside its encoded bytes so that build can encode it
// again for a later try.
struct Notifier::Pending {
    int32_t requestId = 0;
    snmpcodec::Pdu pdu;
    std::vector<uint8_t> bytes;
    unsigned triesLeft = 0;
    uint64_t dueMs = 0;
    bool probing = false; // SNMPv3: the engine of the receiver is being found out
};

// One receiver with its socket and its unanswered informs, oldest first. The destructor closes the
// socket, also when start fails and drops a half-made target.
struct Notifier::Target {
    NotifySetting setting;
    std::string name; // for the log
    int fd = -1;
    std::array<uint8_t, 4> localAddr{};
    int level = 1;                            // SNMPv3 traps
    std::unique_ptr<snmpcodec::UsmPeer> peer; // SNMPv3 informs
    std::deque<Pending> waiting;
    ~Target() {
        if (fd >= 0) close(fd);
    }
};

Notifier::Notifier() {
    uint32_t seed = 0;
    // Ids start between 1 and 0x40000000, so that late answers to an earlier run are unlikely to
    // match. If getrandom fails, they start at 1.
    if (getrandom(&seed, sizeof seed, 0) == ssize_t(sizeof seed)) nextRequestId_ = int32_t(seed & 0x3FFFFFFF) + 1;
}

// Defined here because destroying targets_ needs the full Target type, which the header only
// declares.
Notifier::~Notifier() = default;

bool Notifier::start(const std::vector<NotifySetting> &targets, const std::vector<snmpcodec::Usm> &usms,
                     const SnmpAccess &access, unsigned retries, unsigned timeoutMs, std::string &error) {
    retries_ = retries;
    // A timeout of 0 would make an inform due again at once and use up its tries in successive
    // ticks.
    timeoutMs_ = std::max(timeoutMs, 1u);
    for (const auto &s : targets) {
        std::string host, port;
        if (!SplitAddress(s.address, host, port)) {
            error = s.where + "bad notify address '" + s.address + "' (use HOST[:PORT] or [IPV6]:PORT)";
            return false;
        }
        addrinfo hints{}, *res = nullptr;
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_DGRAM;
        hints.ai_flags = AI_NUMERICSERV;
        int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
        if (rc != 0 || !res) {
            error = s.where + "notify target '" + s.address + "' does not resolve: " + gai_strerror(rc);
            return false;
        }
        auto t = std::make_unique<Target>();
        t->setting = s;
        t->name = s.address;
        // Non-blocking, because readAnswers reads until EAGAIN and a send must not hold up the
        // poll loop. Only the first address found is tried.
        t->fd = socket(res->ai_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        bool ok = t->fd >= 0 && connect(t->fd, res->ai_addr, res->ai_addrlen) == 0;
        int saved = errno;
        freeaddrinfo(res);
        if (!ok) {
            error = s.where + "cannot send to notify target '" + s.address + "': " + strerror(saved);
            return false;
        }
        sockaddr_storage local{};
        socklen_t len = sizeof local;
        if (getsockname(t->fd, reinterpret_cast<sockaddr *>(&local), &len) == 0 && local.ss_family == AF_INET)
            memcpy(t->localAddr.data(), &reinterpret_cast<sockaddr_in *>(&local)->sin_addr, 4);
        if (s.version == 3) {
            auto user = access.v3Users.find(s.user);
            auto usm =
                std::find_if(usms.begin(), usms.end(), [&](const snmpcodec::Usm &u) { return u.user == s.user; });
            // Traps take their level from the users the engine serves, informs their keys from the
            // credentials; a user missing from either is refused for both.
            if (user == access.v3Users.end() || usm == usms.end()) {
                error = s.where + "notify names the SNMPv3 user '" + s.user + "', which no v3-user line gives";
                return false;
            }
            t->level = user->second.level;
            if (s.inform) t->peer = std::make_unique<snmpcodec::UsmPeer>(*usm);
        }
        targets_.push_back(std::move(t));
    }
    return true;
}

// Encodes p.pdu anew into p.bytes for the target's version; false when that fails. For SNMPv3
// informs, p.probing tells afterwards whether the bytes are a probe.
bool Notifier::build(Target &t, Pending &p) {
    const NotifySetting &s = t.setting;
    p.bytes.clear();
    if (s.version == 3) {
        int32_t msgId = 0;
        if (s.inform) {
            // Until the receiver's engine is known, a probe goes out in place of the inform, which
            // stays in p.pdu until a report comes back.
            p.probing = !t.peer->discovered();
            return p.probing ? t.peer->BuildProbe(p.requestId, p.bytes, msgId)
                             : t.peer->Build(p.pdu, "", p.bytes, msgId);
        }
        // A trap comes from this engine: the user's keys as the agent has them.
        snmpcodec::UsmRequest req;
        req.user = s.user;
        req.level = t.level;
        req.msgId = p.requestId;
        return snmpcodec::UsmAgent::Answer(req, p.pdu, p.bytes);
    }
    if (s.version == 2) return snmpcodec::Encode(snmpcodec::kVersion2c, s.community, p.pdu, p.bytes);
    // SNMPv1 (RFC 3584 3.2): the standard traps by their generic number,
    // the others by enterprise and specific number.
    snmpcodec::V1Trap trap;
    // Relies on send putting sysUpTime.0 and snmpTrapOID.0 first.
    trap.timeStamp = p.pdu.vbs[0].number;
    const Oid &id = p.pdu.vbs[1].oid;
    trap.agentAddr = t.localAddr;
    bool standard = id.size() == kSnmpTraps.size() + 1 &&
                    std::equal(kSnmpTraps.begin(), kSnmpTraps.end(), id.begin()) && id.back() >= 1 && id.back() <= 6;
    if (standard) {
        // coldStart ends in 1 and becomes generic 0; authenticationFailure ends in 5 and becomes
        // 4.
        trap.generic = int(id.back()) - 1;
        trap.enterprise = kSnmpTraps;
    } else {
        trap.generic = 6;
        trap.specific = int(id.back());
        // A zero before the last arc is dropped with it: 1.3.6.1.4.1.64999.0.7 gives specific 7
        // and enterprise 1.3.6.1.4.1.64999, and so does 1.3.6.1.4.1.64999.7.
        size_t cut = id.size() >= 2 && id[id.size() - 2] == 0 ? 2 : 1;
        trap.enterprise.assign(id.begin(), id.end() - long(std::min(cut, id.size())));
    }
    for (size_t i = 2; i < p.pdu.vbs.size(); ++i) {
        const auto &vb = p.pdu.vbs[i];
        // This binding replaces the enterprise derived above and is not sent as a binding itself.
        if (vb.name == kSnmpTrapEnterprise0 && vb.syntax == snmpcodec::kObjectId)
            trap.enterprise = vb.oid;
        else if (vb.syntax != snmpcodec::kCounter64)
            trap.vbs.push_back(vb);
    }
    return snmpcodec::EncodeV1Trap(s.community, trap, p.bytes);
}

// A failed send is counted but still gets a due time, so that tick tries a queued inform again.
void Notifier::transmit(Target &t, Pending &p, uint64_t nowMs) {
    if (::send(t.fd, p.bytes.data(), p.bytes.size(), MSG_NOSIGNAL) < 0) ++stats_.sendErrors;
    p.dueMs = nowMs + timeoutMs_;
}

size_t Notifier::send(uint32_t uptime, const Oid &trapOid, const std::vector<Binding> &vbs) {
    std::vector<snmpcodec::VarBind> all;
    Value up;
    up.syntax = SNMP_SYNTAX_TIMETICKS;
    up.num = uptime;
    Value id;
    id.syntax = SNMP_SYNTAX_OID;
    id.setObjectId(trapOid);
    all.push_back(ToWire(kSysUpTime0, up));
    all.push_back(ToWire(kSnmpTrapOid0, id));
    for (const auto &b : vbs) all.push_back(ToWire(b.oid, b.value));
    size_t taken = 0;
    const uint64_t now = Now();
    for (auto &tp : targets_) {
        Target &t = *tp;
        Pending p;
        p.requestId = nextRequestId_;
        // Ids stay positive: 0x7FFFFFFF is followed by 1.
        nextRequestId_ = nextRequestId_ >= 0x7FFFFFFF ? 1 : nextRequestId_ + 1;
        p.pdu.type = t.setting.inform ? snmpcodec::kInform : snmpcodec::kV2Trap;
        p.pdu.requestId = p.requestId;
        p.pdu.vbs = all;
        if (!build(t, p)) {
            ++stats_.sendErrors;
            continue;
        }
        transmit(t, p, now);
        ++taken;
        if (!t.setting.inform) continue;
        ++stats_.informsSent;
        p.triesLeft = retries_;
        p.pdu.vbs.shrink_to_fit();
        if (t.waiting.size() >= kMaxPendingPerTarget) {
            t.waiting.pop_front(); // the oldest goes: a receiver this far behind has lost it anyway
            ++stats_.informsGivenUp;
        }
        t.waiting.push_back(std::move(p));
    }
    return taken;
}

// Appends in the order of targets_, which readAnswers counts on when it pairs fds[first + i] with
// targets_[i].
void Notifier::addPollFds(std::vector<pollfd> &fds) const {
    for (const auto &t : targets_) fds.push_back({t->fd, POLLIN, 0});
}

void Notifier::readAnswers(const std::vector<pollfd> &fds, size_t first) {
    const uint64_t now = Now();
    for (size_t i = 0; i < targets_.size() && first + i < fds.size(); ++i) {
        // POLLERR counts too: recv fetches the pending error and clears it, or poll would keep
        // returning at once.
        if (!(fds[first + i].revents & (POLLIN | POLLERR))) continue;
        Target &t = *targets_[i];
        // Bounds one turn, so that a busy socket cannot starve the others; what is left shows up
        // at the next poll.
        for (int k = 0; k < 64; ++k) {
            uint8_t buf[65536];
            ssize_t n = recv(t.fd, buf, sizeof buf, 0);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (n <= 0) continue; // an ICMP error of an earlier send
            if (t.waiting.empty()) continue;
            snmpcodec::Message msg;
            snmpcodec::UsmError report = snmpcodec::UsmError::None;
            // peer exists only for SNMPv3 informs; other answers must carry the target's own
            // community.
            bool ok = t.peer ? t.peer->Decode(buf, size_t(n), msg, report) == snmpcodec::DecodeStatus::Ok
                             : snmpcodec::Decode(buf, size_t(n), msg) == snmpcodec::DecodeStatus::Ok &&
                                   msg.community == t.setting.community;
            if (!ok) continue;
            if (msg.pdu.type == snmpcodec::kResponse) {
                auto it = std::find_if(t.waiting.begin(), t.waiting.end(),
                                       [&](const Pending &p) { return p.requestId == msg.pdu.requestId; });
                if (it != t.waiting.end()) {
                    t.waiting.erase(it);
                    ++stats_.informsAcknowledged;
                }
            } else if (msg.pdu.type == snmpcodec::kReport && t.peer) {
                // The engine is known now, or its clock has moved: the
                // waiting informs go again at once, built anew. A report
                // to a real inform (not the probe) costs that inform a try.
                for (auto &p : t.waiting) {
                    // build overwrites p.probing, so the old value is taken first.
                    bool wasProbe = p.probing;
                    // An inform without tries is left for tick to give up, but one that has only
                    // sent its probe still gets its first real sending.
                    if (!wasProbe && p.triesLeft == 0) continue;
                    if (!wasProbe) --p.triesLeft;
                    if (build(t, p)) transmit(t, p, now);
                }
            }
        }
    }
}

// An inform is given up only when its last sending has also had the full timeout: with 3 retries
// and 1000 ms, sendings at 0, 1000, 2000 and 3000 are followed by giving up at 4000.
int Notifier::tick(uint64_t nowMs, int limitMs) {
    uint64_t next = nowMs + uint64_t(limitMs);
    for (auto &tp : targets_) {
        Target &t = *tp;
        for (auto it = t.waiting.begin(); it != t.waiting.end();) {
            if (it->dueMs > nowMs) {
                next = std::min(next, it->dueMs);
                ++it;
                continue;
            }
            if (it->triesLeft == 0) {
                ++stats_.informsGivenUp;
                // At most one line every ten seconds, whatever the count.
                if (lastLogMs_ == 0 || nowMs - lastLogMs_ >= 10000) {
                    Log("inform to %s not acknowledged after %u tries: given up (%lu informs given up so far)",
                        t.name.c_str(), retries_ + 1, stats_.informsGivenUp);
                    lastLogMs_ = nowMs;
                }
                it = t.waiting.erase(it);
                continue;
            }
            --it->triesLeft;
            // A probe not answered is sent again as it is; an inform anew,
            // so that an SNMPv3 one carries the engine's time of now.
            if (it->probing || build(t, *it)) transmit(t, *it, nowMs);
            next = std::min(next, it->dueMs);
            ++it;
        }
    }
    return int(next - nowMs);
}

// Counts the waiting informs of all targets; traps are never queued.
size_t Notifier::pending() const {
    size_t n = 0;
    for (const auto &t : targets_) n += t->waiting.size();
    return n;
}

} // namespace cva
