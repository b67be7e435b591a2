// The I/O thread: it reads every socket, matches answers to requests,
// retransmits and times requests out, decodes through the codec (the only
// thread of this library that enters net-snmp) and calls the sinks, outside
// the lock.
#include "Library.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <memory>

namespace kxw {

bool SendPacket(const Request &r) {
    ssize_t n = sendto(r.fd, r.packet.data(), r.packet.size(), MSG_DONTWAIT, r.dst.sa(), r.dst.size());
    // A datagram the kernel had no room for counts as lost on the way; the
    // retransmission takes care of it.
    return n >= 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ENOBUFS ||
           errno == ECONNREFUSED;
}

namespace {

// Hands a message to a session's queue and gathers its notification.
void Deliver(Session &s, Message &&m, std::vector<Post> &posts) {
    if (s.queue.size() >= kMaxQueued) return;
    s.queue.push_back(std::move(m));
    posts.push_back({s.handle, s.sink, s.msg, 0, 0});
}

void FailRequest(Library &lib, const Request &r, uint32_t code, std::vector<Post> &posts) {
    Session *s = FindSession(lib, r.session);
    if (!s) return;
    s->lastError = code;
    s->lastErrorText.clear();
    posts.push_back({r.session, s->sink, s->msg, code, static_cast<uint32_t>(r.pdu.requestId)});
}

// The same address, port and (IPv6) scope, exactly.
bool SameEndpoint(const sockaddr_storage &a, const sockaddr_storage &b) {
    if (a.ss_family != b.ss_family) return false;
    if (a.ss_family == AF_INET) {
        auto &x = reinterpret_cast<const sockaddr_in &>(a);
        auto &y = reinterpret_cast<const sockaddr_in &>(b);
        return x.sin_addr.s_addr == y.sin_addr.s_addr && x.sin_port == y.sin_port;
    }
    auto &x = reinterpret_cast<const sockaddr_in6 &>(a);
    auto &y = reinterpret_cast<const sockaddr_in6 &>(b);
    return a.ss_family == AF_INET6 && x.sin6_port == y.sin6_port && x.sin6_scope_id == y.sin6_scope_id &&
           std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
}

// The SNMPv3 peer of a request: its agent and user. Keys differ with the
// passphrases, which the key only carries as a hash.
std::shared_ptr<snmpcodec::UsmPeer> PeerOf(Library &lib, Request &r) {
    // Found once per request: the key costs more than the lookup.
    if (r.peer) return r.peer;
    // A walk sends request after request with the same user record to the
    // same address: the last peer found serves them without a key. The
    // record is held, so its address stays its own.
    if (lib.lastPeer && lib.lastPeerUsm == r.usm && SameEndpoint(lib.lastPeerDst, r.dst.ss))
        return r.peer = lib.lastPeer;
    const snmpcodec::Usm &u = *r.usm;
    std::string key = AddressText(Address{r.dst.ss, true}) + '\n' + u.user + '\n' + std::to_string(u.level) + '/' +
                      std::to_string(u.auth) + '/' + std::to_string(u.priv) + '/' +
                      std::to_string(std::hash<std::string>{}(u.authPass)) + '/' +
                      std::to_string(std::hash<std::string>{}(u.privPass));
    auto &peer = lib.usmPeers[key];
    if (!peer) peer = std::make_shared<snmpcodec::UsmPeer>(u);
    r.peer = peer;
    lib.lastPeer = peer;
    lib.lastPeerUsm = r.usm;
    lib.lastPeerDst = r.dst.ss;
    return peer;
}

// Builds an SNMPv3 request's packet: the discovery probe while the agent's
// engine is unknown, else the request. 0 or the error to report.
uint32_t BuildV3(Library &lib, Request &r) {
    auto peer = PeerOf(lib, r);
    bool ok = peer->discovered() ? peer->Build(r.pdu, r.community, r.packet, r.msgId)
                                 : peer->BuildProbe(r.pdu.requestId, r.packet, r.msgId);
    return ok ? 0 : SNMPAPI_OID_INVALID;
}

} // namespace

uint32_t SendNewV3(Library &lib, Request &r) {
    if (uint32_t err = BuildV3(lib, r)) return err;
    if (!SendPacket(r)) return SNMPAPI_TL_UNDELIVERABLE;
    r.deadline = Clock::now() + std::chrono::milliseconds(r.timeoutMs);
    return 0;
}

namespace {

uint32_t ReportCode(snmpcodec::UsmError e) {
    using E = snmpcodec::UsmError;
    switch (e) {
    case E::UnknownEngineId: return KXSNMP_ERR_USM_UNKNOWN_ENGINE_ID;
    case E::UnknownUser: return KXSNMP_ERR_USM_UNKNOWN_USER;
    case E::WrongDigest: return KXSNMP_ERR_USM_WRONG_DIGEST;
    case E::NotInTimeWindow: return KXSNMP_ERR_USM_NOT_IN_TIME_WINDOW;
    case E::UnsupportedLevel: return KXSNMP_ERR_USM_UNSUPPORTED_LEVEL;
    case E::DecryptionError: return KXSNMP_ERR_USM_DECRYPTION_ERROR;
    case E::BadAnswer: return KXSNMP_ERR_USM_BAD_ANSWER;
    default: return SNMPAPI_TL_OTHER;
    }
}

// An SNMPv3 answer: matched to its request by socket, address and msgID,
// then read with that request's user. A report either moves the request on
// (discovery done, time synchronised: it is built anew and resent) or ends
// it with its own error.
void DispatchV3(Library &lib, Incoming &in, std::vector<Post> &posts) {
    int32_t msgId = snmpcodec::PeekV3MsgId(in.raw.data(), in.raw.size());
    if (msgId < 0) return;
    for (auto it = lib.requests.begin(); it != lib.requests.end(); ++it) {
        Request &r = *it;
        if (!r.usm || r.fd != in.fd || r.failCode || r.packet.empty() || r.msgId != msgId ||
            !SameAddress(r.dst.ss, in.from))
            continue;
        auto peer = PeerOf(lib, r);
        bool wasDiscovered = peer->discovered();
        snmpcodec::Message msg;
        snmpcodec::UsmError report = snmpcodec::UsmError::None;
        if (peer->Decode(in.raw.data(), in.raw.size(), msg, report) != snmpcodec::DecodeStatus::Ok) {
            // Not ours to believe: the request waits on (a forged answer must
            // not end it), but a time-out then says what came.
            if (report == snmpcodec::UsmError::BadAnswer) r.badAnswer = true;
            return;
        }
        uint32_t fail = 0;
        bool resend = false;
        if (msg.pdu.type == SNMP_PDU_RESPONSE && report == snmpcodec::UsmError::None) {
            if (!wasDiscovered) return; // a response to the probe is no answer to the request
            Session *s = FindSession(lib, r.session);
            msg.pdu.requestId = r.pdu.requestId;
            if (s)
                Deliver(*s, Message{Address{in.from, false}, r.src, std::move(msg.community), std::move(msg.pdu)},
                        posts);
            lib.requests.erase(it);
            return;
        }
        if (msg.pdu.type != snmpcodec::kReport) return;
        if (!wasDiscovered) {
            if (peer->discovered())
                resend = true;
            else
                fail = report == snmpcodec::UsmError::None ? static_cast<uint32_t>(KXSNMP_ERR_USM_SETTINGS)
                                                           : ReportCode(report);
        } else if (report == snmpcodec::UsmError::NotInTimeWindow && !r.resynced) {
            // net-snmp took the agent's time from the authenticated report.
            r.resynced = true;
            resend = true;
        } else {
            fail = ReportCode(report);
        }
        if (resend) {
            r.packet.clear();
            if (uint32_t err = BuildV3(lib, r))
                fail = err;
            else if (!SendPacket(r))
                fail = SNMPAPI_TL_UNDELIVERABLE;
            else
                r.deadline = Clock::now() + std::chrono::milliseconds(r.timeoutMs);
        }
        if (fail) {
            FailRequest(lib, r, fail, posts);
            lib.requests.erase(it);
        }
        return;
    }
}

// An inform is answered at once with a response carrying its id and
// bindings (RFC 3416 4.2.7), from the port it came to.
void Acknowledge(const Incoming &in) {
    snmpcodec::Pdu ack = in.msg.pdu;
    ack.type = snmpcodec::kResponse;
    ack.errorStatus = 0;
    ack.errorIndex = 0;
    std::vector<uint8_t> packet;
    if (!snmpcodec::Encode(in.msg.version, in.msg.community, ack, packet)) return;
    socklen_t len = in.from.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    sendto(in.fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr *>(&in.from), len);
}

// Reports failed sends, retransmits what is due, times out what is over, and
// sets the timer to the next deadline.
void ServiceRequests(Library &lib, std::vector<Post> &posts) {
    Clock::time_point now = Clock::now();
    std::optional<Clock::time_point> next;
    for (auto it = lib.requests.begin(); it != lib.requests.end();) {
        Request &r = *it;
        if (r.failCode) {
            FailRequest(lib, r, r.failCode, posts);
            it = lib.requests.erase(it);
            continue;
        }
        if (r.usm && r.packet.empty()) {
            // A new SNMPv3 request: the probe first when the engine is not
            // known yet, else the request itself.
            if (uint32_t err = SendNewV3(lib, r)) {
                FailRequest(lib, r, err, posts);
                it = lib.requests.erase(it);
                continue;
            }
        }
        if (r.deadline <= now) {
            if (r.retransmitsLeft == 0) {
                // An answer that did not authenticate is worth telling apart
                // from silence.
                if (r.reportTimeout)
                    FailRequest(lib, r, r.badAnswer ? KXSNMP_ERR_USM_BAD_ANSWER : SNMPAPI_TL_TIMEOUT, posts);
                it = lib.requests.erase(it);
                continue;
            }
            --r.retransmitsLeft;
            if (!SendPacket(r)) {
                FailRequest(lib, r, SNMPAPI_TL_UNDELIVERABLE, posts);
                it = lib.requests.erase(it);
                continue;
            }
            r.deadline = now + std::chrono::milliseconds(r.timeoutMs);
        }
        if (!next || r.deadline < *next) next = r.deadline;
        ++it;
    }
    // A timer left at an earlier, stale deadline only costs one idle pass;
    // leaving it saves a system call on every answered request.
    if (next) ArmTimer(lib, *next);
}

bool TrapMatches(const Session &s, const Incoming &in);

void SendBack(const Incoming &in, const std::vector<uint8_t> &packet) {
    socklen_t len = in.from.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    sendto(in.fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr *>(&in.from), len);
}

// The library's SNMPv3 engine, made for the run when the first users are
// given: a new engine ID in RFC 3411 form (our enterprise, format 5, random
// octets), boots 1. A process that has its engine already keeps it.
bool EnsureEngine() {
    static bool up = false;
    if (up || !snmpcodec::UsmAgent::EngineId().empty()) return up = true;
    constexpr uint32_t kEnterprise = 64999;
    std::vector<uint8_t> id = {uint8_t(0x80 | (kEnterprise >> 24)), uint8_t(kEnterprise >> 16),
                               uint8_t(kEnterprise >> 8), uint8_t(kEnterprise), 5};
    uint8_t random[12];
    if (getrandom(random, sizeof random, 0) != ssize_t(sizeof random)) return false;
    id.insert(id.end(), random, random + sizeof random);
    up = snmpcodec::UsmAgent::Start(id, 1, kMaxDatagram);
    return up;
}

// Printable text of a name that came unauthenticated.
std::string Printable(const std::string &text) {
    std::string out;
    for (char c : text.substr(0, 32)) out += (c >= 0x20 && c < 0x7f) ? c : '?';
    return out;
}

void CountRefusal(Library &lib, const Incoming &in, const std::string &user, snmpcodec::UsmError why,
                  const char *reason) {
    using E = snmpcodec::UsmError;
    KxSnmpTrapStats &st = lib.trapStats;
    const char *text = reason;
    switch (why) {
    case E::UnknownUser:
        ++st.unknownUser;
        text = "unknown user";
        break;
    case E::WrongDigest:
        ++st.wrongDigest;
        text = "wrong digest (authentication passphrase or protocol)";
        break;
    case E::DecryptionError:
        ++st.decryptionError;
        text = "decryption error (privacy passphrase or protocol)";
        break;
    case E::UnsupportedLevel:
        ++st.unsupportedLevel;
        text = "security level below the user's";
        break;
    case E::NotInTimeWindow:
        ++st.notInTimeWindow;
        text = "not in time window";
        break;
    default: ++st.other;
    }
    Address from{in.from, true};
    std::string line = "SNMPv3 notification from " + AddressText(from) + " refused: " + (text ? text : "not readable");
    if (!user.empty()) line += " (user " + Printable(user) + ")";
    snprintf(st.lastRefusal, sizeof st.lastRefusal, "%s", line.c_str());
}

// An SNMPv3 message at the trap port: net-snmp's USM takes it or not for
// the users given; a report (discovery, time, refusal) goes back to an
// inform's sender, and an inform taken is acknowledged before it is
// delivered.
void DispatchV3Notification(Library &lib, Incoming &in, std::vector<Post> &posts) {
    if (lib.trapUsersApplied != lib.trapUsersGen) {
        // Until users are given no engine is needed: every message is refused.
        if (!lib.trapUsers.empty() || !snmpcodec::UsmAgent::EngineId().empty()) {
            if (!EnsureEngine()) {
                CountRefusal(lib, in, {}, snmpcodec::UsmError::None, "net-snmp could not set up the SNMPv3 engine");
                return;
            }
            snmpcodec::UsmReceiver::SetUsers(lib.trapUsers);
        }
        lib.trapUsersApplied = lib.trapUsersGen;
    }
    if (snmpcodec::UsmAgent::EngineId().empty()) {
        CountRefusal(lib, in, {}, snmpcodec::UsmError::UnknownUser, nullptr);
        return;
    }
    snmpcodec::UsmRequest note;
    std::vector<uint8_t> out;
    snmpcodec::UsmError why = snmpcodec::UsmError::None;
    auto outcome = snmpcodec::UsmReceiver::Receive(in.raw.data(), in.raw.size(), note, out, why);
    if (outcome == snmpcodec::UsmReceiver::Outcome::Report) {
        SendBack(in, out);
        // Discovery and time synchronisation are steps of every inform.
        if (why != snmpcodec::UsmError::UnknownEngineId && why != snmpcodec::UsmError::NotInTimeWindow)
            CountRefusal(lib, in, note.user, why, nullptr);
        return;
    }
    if (outcome == snmpcodec::UsmReceiver::Outcome::Drop) {
        CountRefusal(lib, in, note.user, why, nullptr);
        return;
    }
    if (note.pdu.type == snmpcodec::kInform) {
        snmpcodec::Pdu ack = note.pdu;
        ack.type = snmpcodec::kResponse;
        ack.errorStatus = 0;
        ack.errorIndex = 0;
        std::vector<uint8_t> packet;
        if (snmpcodec::UsmAgent::Answer(note, ack, packet)) SendBack(in, packet);
    }
    ++lib.trapStats.accepted;
    in.msg.version = snmpcodec::kVersion3;
    in.msg.community = note.contextName;
    in.msg.pdu = std::move(note.pdu);
    for (auto &[h, s] : lib.sessions) {
        if (!s.registered || !TrapMatches(s, in)) continue;
        Message m{Address{in.from, false}, lib.trapLocal, in.msg.community, in.msg.pdu};
        m.version = KXSNMP_VERSION_3;
        m.user = note.user;
        m.level = static_cast<uint32_t>(note.level);
        Deliver(s, std::move(m), posts);
    }
}

bool TrapMatches(const Session &s, const Incoming &in) {
    const TrapFilter &f = s.filter;
    if (f.source && !SameHost(*f.source, in.from)) return false;
    if (f.community && *f.community != in.msg.community) return false;
    if (!f.notification.empty()) {
        static const std::vector<uint32_t> trapOid0 = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};
        for (const VarBind &vb : in.msg.pdu.vbs) {
            if (vb.name != trapOid0 || vb.syntax != SNMP_SYNTAX_OID) continue;
            return vb.oid.size() >= f.notification.size() &&
                   std::equal(f.notification.begin(), f.notification.end(), vb.oid.begin());
        }
        return false;
    }
    return true;
}

void Dispatch(Library &lib, std::vector<Incoming> &incoming, std::vector<Post> &posts) {
    for (Incoming &in : incoming) {
        Address from;
        from.ss = in.from;
        if (in.fd == lib.trapFd || in.fd == lib.trapFd6) {
            if (!in.raw.empty()) {
                DispatchV3Notification(lib, in, posts);
                continue;
            }
            int type = in.msg.pdu.type;
            bool v1 = type == SNMP_PDU_V1TRAP && in.msg.version == snmpcodec::kVersion1;
            bool v2 = (type == SNMP_PDU_TRAP || type == SNMP_PDU_INFORM) && in.msg.version == snmpcodec::kVersion2c;
            if (!v1 && !v2) continue;
            if (type == SNMP_PDU_INFORM) Acknowledge(in);
            for (auto &[h, s] : lib.sessions) {
                if (!s.registered || !TrapMatches(s, in)) continue;
                Message m{from, lib.trapLocal, in.msg.community, in.msg.pdu};
                m.version = v1 ? KXSNMP_VERSION_1 : KXSNMP_VERSION_2C;
                Deliver(s, std::move(m), posts);
            }
            continue;
        }
        if (!in.raw.empty()) {
            DispatchV3(lib, in, posts);
            continue;
        }
        if (in.msg.pdu.type != SNMP_PDU_RESPONSE) continue;
        // A response belongs to the outstanding request with its id, sent to
        // the address it came from; anything else (late, duplicate, forged)
        // is dropped.
        for (auto it = lib.requests.begin(); it != lib.requests.end(); ++it) {
            if (it->fd != in.fd || it->failCode || it->usm || it->pdu.requestId != in.msg.pdu.requestId ||
                !SameAddress(it->dst.ss, in.from))
                continue;
            Session *s = FindSession(lib, it->session);
            if (s) Deliver(*s, Message{from, it->src, in.msg.community, std::move(in.msg.pdu)}, posts);
            lib.requests.erase(it);
            break;
        }
    }
    incoming.clear();
}

// Reads what waits on a socket, several datagrams per system call.
struct ReadBuffers {
    static constexpr int kBatch = 8;
    // Left uninitialised: zeroing half a megabyte would touch every page of
    // it at start-up, where the kernel only writes the datagrams' bytes.
    std::unique_ptr<uint8_t[]> data{new uint8_t[kBatch * (kMaxDatagram + 1)]};
    mmsghdr msgs[kBatch];
    iovec iov[kBatch];
    sockaddr_storage from[kBatch];
};

// wait: the first read blocks (up to the socket's receive time-out) until
// a datagram comes; a request socket only.
void ReadSocket(int fd, ReadBuffers &rb, std::vector<Incoming> &out, bool wait = false) {
    // A bounded number of rounds per pass keeps one busy socket from
    // starving the rest.
    for (int round = 0; round < 8; ++round) {
        for (int i = 0; i < ReadBuffers::kBatch; ++i) {
            rb.iov[i] = {rb.data.get() + i * (kMaxDatagram + 1), kMaxDatagram + 1};
            rb.msgs[i] = {};
            rb.msgs[i].msg_hdr.msg_name = &rb.from[i];
            rb.msgs[i].msg_hdr.msg_namelen = sizeof rb.from[i];
            rb.msgs[i].msg_hdr.msg_iov = &rb.iov[i];
            rb.msgs[i].msg_hdr.msg_iovlen = 1;
        }
        int n = recvmmsg(fd, rb.msgs, ReadBuffers::kBatch, wait && round == 0 ? MSG_WAITFORONE : MSG_DONTWAIT, nullptr);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        snmpcodec::QuietNetSnmpLog();
        for (int i = 0; i < n; ++i) {
            if (rb.from[i].ss_family != AF_INET && rb.from[i].ss_family != AF_INET6) continue;
            Incoming in{fd, rb.from[i], {}, {}};
            Unmap(in.from);
            const auto *data = static_cast<const uint8_t *>(rb.iov[i].iov_base);
            size_t len = rb.msgs[i].msg_len;
            if (snmpcodec::PeekV3MsgId(data, len) >= 0) {
                // SNMPv3: read with its request's user once matched (the
                // community parser would only refuse it).
                in.raw.assign(data, data + len);
                out.push_back(std::move(in));
            } else if (snmpcodec::Decode(data, len, in.msg) == snmpcodec::DecodeStatus::Ok) {
                out.push_back(std::move(in));
            }
        }
        if (n < ReadBuffers::kBatch) return;
    }
}

} // namespace

// What one round carries over to the next: datagrams read but not yet
// matched, notifications to deliver, and the fds to watch.
struct IoRound {
    ReadBuffers buffers;
    std::vector<Incoming> incoming;
    std::vector<Post> posts;
    std::vector<int> fds; // wake, timer, then the sockets
    bool timerFired = false;
};

void CloseQueuedFds(Library &lib) {
    for (int fd : lib.closeFds) {
        if (lib.epollFd >= 0 && lib.epollFds.erase(fd)) epoll_ctl(lib.epollFd, EPOLL_CTL_DEL, fd, nullptr);
        close(fd);
    }
    lib.closeFds.clear();
}

namespace {

void ListFds(Library &lib, std::vector<int> &fds) {
    fds.clear();
    fds.push_back(lib.wakeFd);
    fds.push_back(lib.timerFd);
    if (lib.trapFd >= 0) fds.push_back(lib.trapFd);
    if (lib.trapFd6 >= 0) fds.push_back(lib.trapFd6);
    for (auto &[h, s] : lib.sessions) {
        fds.push_back(s.fd);
        if (s.fd6 >= 0) fds.push_back(s.fd6);
    }
}

// Brings the host's epoll set in line with the fds a pass watches.
void SyncEpoll(Library &lib, const std::vector<int> &fds) {
    // Most passes change nothing; they must not allocate.
    if (fds.size() == lib.epollFds.size() &&
        std::all_of(fds.begin(), fds.end(), [&](int fd) { return lib.epollFds.count(fd) > 0; }))
        return;
    std::set<int> want(fds.begin(), fds.end());
    for (auto it = lib.epollFds.begin(); it != lib.epollFds.end();) {
        if (want.count(*it)) {
            ++it;
            continue;
        }
        epoll_ctl(lib.epollFd, EPOLL_CTL_DEL, *it, nullptr);
        it = lib.epollFds.erase(it);
    }
    for (int fd : fds) {
        if (lib.epollFds.count(fd)) continue;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        if (epoll_ctl(lib.epollFd, EPOLL_CTL_ADD, fd, &ev) == 0) lib.epollFds.insert(fd);
    }
}

// Reads one ready fd: the eventfd and the timer are drained, sockets read.
void ReadReady(Library &lib, IoRound &st, int fd) {
    if (fd == lib.wakeFd || fd == lib.timerFd) {
        uint64_t v;
        if (read(fd, &v, sizeof v) > 0 && fd == lib.timerFd) st.timerFired = true;
        return;
    }
    ReadSocket(fd, st.buffers, st.incoming);
}

// One pass over the table, lk held on entry: match what was read, service
// the timers, list the fds to watch; then the sinks are called without the
// lock (so that they and the threads they wake can call the library at once).
// A sink may close a session; the rest of the batch then skips it.
void RunPass(Library &lib, IoRound &st, std::unique_lock<std::mutex> &lk) {
    CloseQueuedFds(lib);
    // An expired timer is disarmed; ServiceRequests sets it again if any
    // request still waits.
    if (st.timerFired) lib.armed = Clock::time_point::max();
    st.timerFired = false;
    Dispatch(lib, st.incoming, st.posts);
    ServiceRequests(lib, st.posts);
    ListFds(lib, st.fds);
    if (lib.epollFd >= 0) SyncEpoll(lib, st.fds);
    // A pass is counted here: the sockets of closed sessions are closed and
    // the previous batch of notifications has been delivered in full.
    ++lib.generation;
    if (lib.passWaiters) lib.cv.notify_all();
    lk.unlock();
    lib.closedInDelivery.clear();
    for (const Post &p : st.posts) {
        if (lib.closedInDelivery.count(p.session)) continue;
        p.sink.post(p.sink.ctx, p.msg, p.wParam, p.lParam);
    }
    st.posts.clear();
}

} // namespace

void IoLoop(Library &lib) {
    MarkIoThread();
    auto st = std::make_unique<IoRound>();
    std::vector<pollfd> pfds;
    std::unique_lock<std::mutex> lk(lib.mu);
    for (;;) {
        if (lib.stopping) break;
        if (lib.hostDriven) {
            // The host takes over: what was read but not matched goes with it.
            CloseQueuedFds(lib);
            lib.host->incoming = std::move(st->incoming);
            lib.host->timerFired = st->timerFired;
            ++lib.generation;
            lib.cv.notify_all();
            break;
        }
        RunPass(lib, *st, lk);
        pfds.clear();
        for (int fd : st->fds) pfds.push_back({fd, POLLIN, 0});
        // A change the sinks made wakes the poll at once through the eventfd.
        if (poll(pfds.data(), pfds.size(), -1) > 0) {
            for (const pollfd &p : pfds)
                if (p.revents & (POLLIN | POLLERR)) ReadReady(lib, *st, p.fd);
        }
        lk.lock();
    }
    CloseQueuedFds(lib);
}

bool StartHostMode(Library &lib) {
    lib.epollFd = epoll_create1(EPOLL_CLOEXEC);
    if (lib.epollFd < 0) return false;
    lib.host = new IoRound;
    lib.hostDriven = true;
    ListFds(lib, lib.host->fds);
    SyncEpoll(lib, lib.host->fds);
    return true;
}

void StopHostMode(Library &lib) {
    if (lib.epollFd >= 0) close(lib.epollFd);
    lib.epollFd = -1;
    lib.epollFds.clear();
    delete lib.host;
    lib.host = nullptr;
    lib.hostDriven = false;
}

namespace {
// Marks the caller as the delivering thread for one host round.
struct AsIoThread {
    bool was = OnIoThread();
    AsIoThread() { SetIoThread(true); }
    ~AsIoThread() { SetIoThread(was); }
};
} // namespace

namespace {
// The socket a wait of timeoutMs may block on alone: the one request
// outstanding was sent, is not due for a retransmission or its time-out
// within the wait, and nothing read or fired waits for a pass. -1 else:
// the wait polls every fd.
int SingleWaitFd(Library &lib, const IoRound &st, int timeoutMs) {
    if ((timeoutMs >= 0 && timeoutMs < kSingleWaitMs) || lib.requests.size() != 1 || !st.incoming.empty() ||
        st.timerFired)
        return -1;
    const Request &r = lib.requests.front();
    if (r.failCode || r.packet.empty() || r.deadline - Clock::now() <= std::chrono::milliseconds(kSingleWaitMs))
        return -1;
    Session *s = FindSession(lib, r.session);
    return s && (r.fd == s->fd || r.fd == s->fd6) ? r.fd : -1;
}
} // namespace

void HostRound(Library &lib, std::unique_lock<std::mutex> &lk, int timeoutMs) {
    IoRound &st = *lib.host;
    int ep = lib.epollFd;
    AsIoThread mark;
    // A walk waits for one answer at a time: blocking in the receive saves
    // a poll per answer. Anything else (a trap, a close on another thread)
    // waits at most kSingleWaitMs, the socket's receive time-out.
    const int single = timeoutMs != 0 ? SingleWaitFd(lib, st, timeoutMs) : -1;
    lk.unlock();
    if (single >= 0) {
        ReadSocket(single, st.buffers, st.incoming, true);
    } else {
        epoll_event ev[32];
        int n = epoll_wait(ep, ev, 32, timeoutMs);
        for (int i = 0; i < n; ++i)
            if (ev[i].events & (EPOLLIN | EPOLLERR)) ReadReady(lib, st, ev[i].data.fd);
    }
    lk.lock();
    RunPass(lib, st, lk);
    lk.lock();
}

} // namespace kxw
