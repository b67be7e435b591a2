// Sessions, handles and the I/O thread.
//
// Every record lives in one table guarded by one mutex; handles are numbers
// that are never reused while the library runs, so a stale handle simply is
// not found. The I/O thread owns the sockets' reading, the retransmission
// timers and every net-snmp call (encoding and decoding); the caller's
// threads only change the table and wake it through an eventfd.
#include "kxwsnmp.h"

#include "Codec.h"
#include "Types.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace kxw;

namespace {

using Clock = std::chrono::steady_clock;

// Messages a session keeps for the caller; beyond this the newest are
// dropped so that an application that never reads cannot exhaust memory.
constexpr size_t kMaxQueued = 4096;
constexpr size_t kMaxDatagram = 65535;

struct Message {
    Address src;
    Address dst;
    std::string community;
    PduData pdu;
};

struct TrapFilter {
    std::optional<in_addr_t> source;
    std::optional<std::string> community;
    std::vector<uint32_t> notification;
};

struct Session {
    HSNMP_SESSION handle = 0;
    KxSnmpSink sink{};
    uint32_t msg = 0;
    int fd = -1;
    Address local;
    std::deque<Message> queue;
    uint32_t lastError = 0;
    bool registered = false;
    TrapFilter filter;
};

struct Entity {
    HSNMP_SESSION owner = 0;
    Address addr;
    uint32_t retries = kDefaultRetries;
    uint32_t timeoutMs = kDefaultTimeoutMs;
};

struct Context {
    HSNMP_SESSION owner = 0;
    std::string community;
};

struct Vbl {
    HSNMP_SESSION owner = 0;
    VarBindList vbs;
};

struct Pdu {
    HSNMP_SESSION owner = 0;
    PduData data;
};

struct Request {
    HSNMP_SESSION session = 0;
    int fd = -1;
    Address dst;
    Address src;
    long version = kWireV1;
    std::string community;
    PduData pdu;
    uint32_t retransmitsLeft = 0;
    uint32_t timeoutMs = 0;
    bool reportTimeout = true;
    uint32_t failCode = 0;  // the first send failed: report this and drop it
    std::vector<uint8_t> packet;
    Clock::time_point deadline;
};

struct Post {
    HSNMP_SESSION session;
    KxSnmpSink sink;
    uint32_t msg;
    uint32_t wParam;
    uint32_t lParam;
};

struct Incoming {
    int fd;
    sockaddr_in from;
    Decoded msg;
};

struct Library {
    std::mutex mu;
    std::condition_variable cv;
    int startups = 0;
    std::thread io;
    int wakeFd = -1;
    int timerFd = -1;  // fires at the earliest retransmission deadline
    Clock::time_point armed = Clock::time_point::max();
    bool stopping = false;
    uint64_t generation = 0;
    uint32_t nextHandle = 1;
    uint32_t translateMode = SNMPAPI_UNTRANSLATED_V1;
    uint32_t retransmitMode = SNMPAPI_ON;

    std::map<uint32_t, Session> sessions;
    std::map<uint32_t, Entity> entities;
    std::map<uint32_t, Context> contexts;
    std::map<uint32_t, Vbl> vbls;
    std::map<uint32_t, Pdu> pdus;

    std::list<Request> requests;
    std::vector<int> closeFds;  // closed by the I/O thread, which may poll them
    int trapFd = -1;
    Address trapLocal;
};

// Never destroyed: the I/O thread may outlive static destruction when a
// program exits without SnmpCleanup.
Library &Lib() {
    static Library *lib = new Library;
    return *lib;
}

thread_local bool tOnIoThread = false;

uint32_t NewHandle(Library &lib) {
    for (;;) {
        uint32_t h = lib.nextHandle++;
        if (lib.nextHandle == 0) lib.nextHandle = 1;
        if (h == 0) continue;
        if (!lib.sessions.count(h) && !lib.entities.count(h) && !lib.contexts.count(h) &&
            !lib.vbls.count(h) && !lib.pdus.count(h))
            return h;
    }
}

void Wake(Library &lib) {
    if (lib.wakeFd < 0) return;
    uint64_t one = 1;
    ssize_t r = write(lib.wakeFd, &one, sizeof one);
    (void)r;
}

// Brings the I/O thread's timer forward when a deadline comes before it; a
// timer already due earlier needs no change, and nobody is woken.
void ArmTimer(Library &lib, Clock::time_point when) {
    if (when >= lib.armed) return;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    if (ns <= 0) ns = 1;  // zero would disarm
    itimerspec its{};
    its.it_value.tv_sec = ns / 1000000000;
    its.it_value.tv_nsec = ns % 1000000000;
    timerfd_settime(lib.timerFd, TFD_TIMER_ABSTIME, &its, nullptr);
    lib.armed = when;
}

// Waits until the I/O thread has finished a whole pass after this point:
// fds queued for closing are closed and no notification gathered before is
// still being delivered.
void WaitIoPass(Library &lib, std::unique_lock<std::mutex> &lk) {
    if (tOnIoThread || !lib.io.joinable()) return;
    uint64_t g = lib.generation;
    Wake(lib);
    lib.cv.wait(lk, [&] { return lib.generation > g || lib.stopping; });
}

Session *FindSession(Library &lib, HSNMP_SESSION h) {
    auto it = lib.sessions.find(h);
    return it == lib.sessions.end() ? nullptr : &it->second;
}

template <class T>
T *Find(std::map<uint32_t, T> &m, uint32_t h) {
    auto it = m.find(h);
    return it == m.end() ? nullptr : &it->second;
}

uint32_t FailSession(Library &lib, HSNMP_SESSION h, uint32_t code) {
    if (Session *s = FindSession(lib, h)) s->lastError = code;
    return Fail(code);
}

Address LocalAddress(int fd) {
    Address a;
    socklen_t len = sizeof a.sin;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a.sin), &len);
    return a;
}

int OpenUdp(uint16_t port, int *err) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *err = errno;
        return -1;
    }
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_ANY);
    sin.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin) != 0) {
        *err = errno;
        close(fd);
        return -1;
    }
    return fd;
}

bool SameAddress(const sockaddr_in &a, const sockaddr_in &b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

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
    posts.push_back({r.session, s->sink, s->msg, code, static_cast<uint32_t>(r.pdu.requestId)});
}

bool SendPacket(const Request &r) {
    ssize_t n = sendto(r.fd, r.packet.data(), r.packet.size(), 0,
                       reinterpret_cast<const sockaddr *>(&r.dst.sin), sizeof r.dst.sin);
    // A datagram the kernel had no room for counts as lost on the way; the
    // retransmission takes care of it.
    return n >= 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ||
           errno == ENOBUFS || errno == ECONNREFUSED;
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
        if (r.deadline <= now) {
            if (r.retransmitsLeft == 0) {
                if (r.reportTimeout) FailRequest(lib, r, SNMPAPI_TL_TIMEOUT, posts);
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

bool TrapMatches(const Session &s, const Incoming &in) {
    const TrapFilter &f = s.filter;
    if (f.source && *f.source != in.from.sin_addr.s_addr) return false;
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
        from.sin = in.from;
        if (in.fd == lib.trapFd) {
            int type = in.msg.pdu.type;
            bool v1 = type == SNMP_PDU_V1TRAP && in.msg.version == kWireV1;
            bool v2 = type == SNMP_PDU_TRAP && in.msg.version == kWireV2c;
            if (!v1 && !v2) continue;
            for (auto &[h, s] : lib.sessions) {
                if (!s.registered || !TrapMatches(s, in)) continue;
                Deliver(s, Message{from, lib.trapLocal, in.msg.community, in.msg.pdu}, posts);
            }
            continue;
        }
        if (in.msg.pdu.type != SNMP_PDU_RESPONSE) continue;
        // A response belongs to the outstanding request with its id, sent to
        // the address it came from; anything else (late, duplicate, forged)
        // is dropped.
        for (auto it = lib.requests.begin(); it != lib.requests.end(); ++it) {
            if (it->fd != in.fd || it->failCode || it->pdu.requestId != in.msg.pdu.requestId ||
                !SameAddress(it->dst.sin, in.from))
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
    std::vector<uint8_t> data = std::vector<uint8_t>(kBatch * (kMaxDatagram + 1));
    mmsghdr msgs[kBatch];
    iovec iov[kBatch];
    sockaddr_in from[kBatch];
};

void ReadSocket(int fd, ReadBuffers &rb, std::vector<Incoming> &out) {
    // A bounded number of rounds per pass keeps one busy socket from
    // starving the rest.
    for (int round = 0; round < 8; ++round) {
        for (int i = 0; i < ReadBuffers::kBatch; ++i) {
            rb.iov[i] = {rb.data.data() + i * (kMaxDatagram + 1), kMaxDatagram + 1};
            rb.msgs[i] = {};
            rb.msgs[i].msg_hdr.msg_name = &rb.from[i];
            rb.msgs[i].msg_hdr.msg_namelen = sizeof rb.from[i];
            rb.msgs[i].msg_hdr.msg_iov = &rb.iov[i];
            rb.msgs[i].msg_hdr.msg_iovlen = 1;
        }
        int n = recvmmsg(fd, rb.msgs, ReadBuffers::kBatch, MSG_DONTWAIT, nullptr);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        SilenceNetSnmpLog();
        for (int i = 0; i < n; ++i) {
            if (rb.from[i].sin_family != AF_INET) continue;
            Incoming in{fd, rb.from[i], {}};
            if (DecodeMessage(static_cast<const uint8_t *>(rb.iov[i].iov_base), rb.msgs[i].msg_len, in.msg))
                out.push_back(std::move(in));
        }
        if (n < ReadBuffers::kBatch) return;
    }
}

void IoLoop(Library &lib) {
    tOnIoThread = true;
    auto buffers = std::make_unique<ReadBuffers>();
    std::vector<Incoming> incoming;
    std::vector<Post> posts;
    std::vector<pollfd> pfds;
    std::unique_lock<std::mutex> lk(lib.mu);
    for (;;) {
        for (int fd : lib.closeFds) close(fd);
        lib.closeFds.clear();
        if (lib.stopping) break;

        Dispatch(lib, incoming, posts);
        ServiceRequests(lib, posts);
        if (!posts.empty()) {
            for (const Post &p : posts) {
                // A sink may close a session (its own or another) while the
                // batch is delivered; a closed session hears nothing more.
                if (!lib.sessions.count(p.session)) continue;
                lk.unlock();
                p.sink.post(p.sink.ctx, p.msg, p.wParam, p.lParam);
                lk.lock();
            }
            posts.clear();
        }
        ++lib.generation;
        lib.cv.notify_all();
        if (lib.stopping) break;

        pfds.clear();
        pfds.push_back({lib.wakeFd, POLLIN, 0});
        pfds.push_back({lib.timerFd, POLLIN, 0});
        if (lib.trapFd >= 0) pfds.push_back({lib.trapFd, POLLIN, 0});
        for (auto &[h, s] : lib.sessions) pfds.push_back({s.fd, POLLIN, 0});
        lk.unlock();

        int n = poll(pfds.data(), pfds.size(), -1);
        bool timerFired = false;
        if (n > 0) {
            for (size_t i = 0; i < 2; ++i) {
                if (pfds[i].revents & POLLIN) {
                    uint64_t v;
                    if (read(pfds[i].fd, &v, sizeof v) > 0 && i == 1) timerFired = true;
                }
            }
            for (size_t i = 2; i < pfds.size(); ++i)
                if (pfds[i].revents & (POLLIN | POLLERR)) ReadSocket(pfds[i].fd, *buffers, incoming);
        }
        lk.lock();
        // An expired timer is disarmed; the next pass sets it again if any
        // request still waits. (A caller may have set it anew meanwhile, but
        // setting it once more is harmless.)
        if (timerFired) lib.armed = Clock::time_point::max();
    }
}

// Everything of one session goes when it closes: its records, its queued
// messages, its outstanding requests and (through the I/O thread) its socket.
void DropSession(Library &lib, HSNMP_SESSION h) {
    auto it = lib.sessions.find(h);
    if (it == lib.sessions.end()) return;
    lib.closeFds.push_back(it->second.fd);
    lib.sessions.erase(it);
    std::erase_if(lib.entities, [h](const auto &e) { return e.second.owner == h; });
    std::erase_if(lib.contexts, [h](const auto &e) { return e.second.owner == h; });
    std::erase_if(lib.vbls, [h](const auto &e) { return e.second.owner == h; });
    std::erase_if(lib.pdus, [h](const auto &e) { return e.second.owner == h; });
    lib.requests.remove_if([h](const Request &r) { return r.session == h; });
}

// Closes the trap port once no session listens any more.
void ReleaseTrapPortIfUnused(Library &lib) {
    if (lib.trapFd < 0) return;
    for (auto &[h, s] : lib.sessions)
        if (s.registered) return;
    lib.closeFds.push_back(lib.trapFd);
    lib.trapFd = -1;
}

uint32_t OpenTrapPort(Library &lib) {
    if (lib.trapFd >= 0) return 0;
    long port = 162;
    if (const char *env = std::getenv(KXWSNMP_TRAP_PORT_ENV); env && *env) {
        char *end = nullptr;
        errno = 0;
        port = std::strtol(env, &end, 10);
        if (errno || *end || port < 1 || port > 65535) return SNMPAPI_TL_INVALID_PARAM;
    }
    int err = 0;
    int fd = OpenUdp(static_cast<uint16_t>(port), &err);
    if (fd < 0) return err == EADDRINUSE ? SNMPAPI_TL_IN_USE : SNMPAPI_TL_RESOURCE_ERROR;
    lib.trapFd = fd;
    lib.trapLocal = LocalAddress(fd);
    return 0;
}

bool ValidOid(const smiOID *o) {
    return o && o->len > 0 && o->len <= MAXOBJIDSIZE && o->ptr;
}

uint32_t ToVarBind(const smiOID *name, const smiVALUE *value, VarBind &vb) {
    if (!ValidOid(name)) return SNMPAPI_OID_INVALID;
    vb.name.assign(name->ptr, name->ptr + name->len);
    if (!value) return 0;
    if (!KnownSyntax(value->syntax)) return SNMPAPI_SYNTAX_INVALID;
    vb.syntax = value->syntax;
    switch (value->syntax) {
    case SNMP_SYNTAX_INT:
    case SNMP_SYNTAX_CNTR32:
    case SNMP_SYNTAX_GAUGE32:
    case SNMP_SYNTAX_TIMETICKS:
    case SNMP_SYNTAX_UINT32:
        vb.number = value->value.uNumber;
        break;
    case SNMP_SYNTAX_CNTR64:
        vb.counter64 = (static_cast<uint64_t>(value->value.hNumber.hipart) << 32) |
                       value->value.hNumber.lopart;
        break;
    case SNMP_SYNTAX_OID: {
        const smiOID &o = value->value.oid;
        if (o.len > MAXOBJIDSIZE || (o.len && !o.ptr)) return SNMPAPI_OID_INVALID;
        if (o.len) vb.oid.assign(o.ptr, o.ptr + o.len);
        break;
    }
    default:
        if (OctetSyntax(value->syntax)) {
            const smiOCTETS &s = value->value.string;
            if (s.len && !s.ptr) return SNMPAPI_SYNTAX_INVALID;
            if (value->syntax == SNMP_SYNTAX_IPADDR && s.len != 4) return SNMPAPI_SYNTAX_INVALID;
            if (s.len) vb.octets.assign(s.ptr, s.ptr + s.len);
        }
        break;
    }
    return 0;
}

// Fills the caller's records with copies in storage it releases through
// SnmpFreeDescriptor.
uint32_t FromVarBind(const VarBind &vb, smiOID *name, smiVALUE *value) {
    smiUINT32 *nameMem = nullptr;
    if (name) {
        nameMem = static_cast<smiUINT32 *>(std::malloc(vb.name.size() * sizeof(smiUINT32) + 1));
        if (!nameMem) return SNMPAPI_ALLOC_ERROR;
        std::memcpy(nameMem, vb.name.data(), vb.name.size() * sizeof(smiUINT32));
    }
    if (value) {
        smiVALUE v{};
        v.syntax = vb.syntax;
        if (vb.syntax == SNMP_SYNTAX_CNTR64) {
            v.value.hNumber.hipart = static_cast<smiUINT32>(vb.counter64 >> 32);
            v.value.hNumber.lopart = static_cast<smiUINT32>(vb.counter64);
        } else if (vb.syntax == SNMP_SYNTAX_OID) {
            if (!vb.oid.empty()) {
                v.value.oid.ptr =
                    static_cast<smiUINT32 *>(std::malloc(vb.oid.size() * sizeof(smiUINT32)));
                if (!v.value.oid.ptr) {
                    std::free(nameMem);
                    return SNMPAPI_ALLOC_ERROR;
                }
                std::memcpy(v.value.oid.ptr, vb.oid.data(), vb.oid.size() * sizeof(smiUINT32));
            }
            v.value.oid.len = static_cast<smiUINT32>(vb.oid.size());
        } else if (OctetSyntax(vb.syntax)) {
            if (!vb.octets.empty()) {
                v.value.string.ptr = static_cast<smiBYTE *>(std::malloc(vb.octets.size()));
                if (!v.value.string.ptr) {
                    std::free(nameMem);
                    return SNMPAPI_ALLOC_ERROR;
                }
                std::memcpy(v.value.string.ptr, vb.octets.data(), vb.octets.size());
            }
            v.value.string.len = static_cast<smiUINT32>(vb.octets.size());
        } else if (vb.syntax != SNMP_SYNTAX_NULL && vb.syntax < SNMP_SYNTAX_NOSUCHOBJECT) {
            v.value.uNumber = vb.number;
        }
        *value = v;
    }
    if (name) {
        name->ptr = nameMem;
        name->len = static_cast<smiUINT32>(vb.name.size());
    }
    return 0;
}

// Every call but the OID helpers and SnmpStartup: the library locked for the
// call, and failure before SnmpStartup.
#define KX_ENTER(lib, lk)                                                                   \
    Library &lib = Lib();                                                                   \
    std::unique_lock<std::mutex> lk(lib.mu);                                                \
    if (lib.startups == 0) return Fail(SNMPAPI_NOT_INITIALIZED)

template <class T>
uint32_t Add(Library &lib, std::map<uint32_t, T> &m, T obj) {
    uint32_t h = NewHandle(lib);
    m.emplace(h, std::move(obj));
    return h;
}

template <class T>
SNMPAPI_STATUS Erase(std::map<uint32_t, T> &m, uint32_t h, uint32_t invalid) {
    return m.erase(h) ? SNMPAPI_SUCCESS : Fail(invalid);
}

} // namespace

extern "C" {

SNMPAPI_STATUS SnmpStartup(smiUINT32 *nMajorVersion, smiUINT32 *nMinorVersion, smiUINT32 *nLevel,
                           smiUINT32 *nTranslateMode, smiUINT32 *nRetransmitMode) {
    Library &lib = Lib();
    std::unique_lock<std::mutex> lk(lib.mu);
    if (lib.startups == 0) {
        if (lib.io.joinable()) return Fail(SNMPAPI_OTHER_ERROR);  // a cleanup still in progress
        // Installed here, before the I/O thread exists and on the thread that
        // typically also drives the MIB library, so that the one change this
        // library makes to net-snmp's global state never races with another
        // user of net-snmp. The I/O thread only repeats it if someone turned
        // all logging off since.
        SilenceNetSnmpLog();
        lib.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        lib.timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        if (lib.wakeFd < 0 || lib.timerFd < 0) {
            if (lib.wakeFd >= 0) close(lib.wakeFd);
            if (lib.timerFd >= 0) close(lib.timerFd);
            lib.wakeFd = lib.timerFd = -1;
            return Fail(SNMPAPI_TL_RESOURCE_ERROR);
        }
        lib.armed = Clock::time_point::max();
        lib.stopping = false;
        lib.translateMode = SNMPAPI_UNTRANSLATED_V1;
        lib.retransmitMode = SNMPAPI_ON;
        try {
            lib.io = std::thread(IoLoop, std::ref(lib));
        } catch (...) {
            close(lib.wakeFd);
            close(lib.timerFd);
            lib.wakeFd = lib.timerFd = -1;
            return Fail(SNMPAPI_TL_RESOURCE_ERROR);
        }
    }
    ++lib.startups;
    if (nMajorVersion) *nMajorVersion = 2;
    if (nMinorVersion) *nMinorVersion = 0;
    if (nLevel) *nLevel = 2;  // SNMPv1 and SNMPv2c
    if (nTranslateMode) *nTranslateMode = lib.translateMode;
    if (nRetransmitMode) *nRetransmitMode = lib.retransmitMode;
    return SNMPAPI_SUCCESS;
}

SNMPAPI_STATUS SnmpCleanup(void) {
    KX_ENTER(lib, lk);
    // The I/O thread cannot wait for itself to end.
    if (tOnIoThread) return Fail(SNMPAPI_OPERATION_INVALID);
    if (--lib.startups > 0) return SNMPAPI_SUCCESS;
    lib.stopping = true;
    Wake(lib);
    std::thread io = std::move(lib.io);
    lk.unlock();
    io.join();
    lk.lock();
    for (auto &[h, s] : lib.sessions) close(s.fd);
    for (int fd : lib.closeFds) close(fd);
    if (lib.trapFd >= 0) close(lib.trapFd);
    close(lib.wakeFd);
    close(lib.timerFd);
    lib.wakeFd = lib.trapFd = lib.timerFd = -1;
    lib.closeFds.clear();
    lib.sessions.clear();
    lib.entities.clear();
    lib.contexts.clear();
    lib.vbls.clear();
    lib.pdus.clear();
    lib.requests.clear();
    lib.stopping = false;
    lib.cv.notify_all();
    return SNMPAPI_SUCCESS;
}

SNMPAPI_STATUS SnmpSetTranslateMode(smiUINT32 nTranslateMode) {
    KX_ENTER(lib, lk);
    if (nTranslateMode > SNMPAPI_UNTRANSLATED_V2) return Fail(SNMPAPI_MODE_INVALID);
    lib.translateMode = nTranslateMode;
    return SNMPAPI_SUCCESS;
}

SNMPAPI_STATUS SnmpSetRetransmitMode(smiUINT32 nRetransmitMode) {
    KX_ENTER(lib, lk);
    if (nRetransmitMode > SNMPAPI_ON) return Fail(SNMPAPI_MODE_INVALID);
    lib.retransmitMode = nRetransmitMode;
    return SNMPAPI_SUCCESS;
}

SNMPAPI_STATUS SnmpGetLastError(HSNMP_SESSION session) {
    if (session == 0) return TaskError();
    Library &lib = Lib();
    std::lock_guard<std::mutex> lk(lib.mu);
    if (lib.startups == 0) return SNMPAPI_NOT_INITIALIZED;
    Session *s = FindSession(lib, session);
    return s ? s->lastError : static_cast<uint32_t>(SNMPAPI_SESSION_INVALID);
}

HSNMP_SESSION SnmpOpen(const KxSnmpSink *sink, smiUINT32 wMsg) {
    KX_ENTER(lib, lk);
    if (!sink || !sink->post) return Fail(SNMPAPI_HWND_INVALID);
    int err = 0;
    int fd = OpenUdp(0, &err);
    if (fd < 0) return Fail(SNMPAPI_TL_RESOURCE_ERROR);
    HSNMP_SESSION h = NewHandle(lib);
    Session &s = lib.sessions[h];
    s.handle = h;
    s.sink = *sink;
    s.msg = wMsg;
    s.fd = fd;
    s.local = LocalAddress(fd);
    Wake(lib);  // the I/O thread starts polling the new socket
    return h;
}

SNMPAPI_STATUS SnmpClose(HSNMP_SESSION session) {
    KX_ENTER(lib, lk);
    if (!FindSession(lib, session)) return Fail(SNMPAPI_SESSION_INVALID);
    DropSession(lib, session);
    ReleaseTrapPortIfUnused(lib);
    // No notification of this session may reach its sink after we return.
    WaitIoPass(lib, lk);
    return SNMPAPI_SUCCESS;
}

SNMPAPI_STATUS SnmpRegister(HSNMP_SESSION session, HSNMP_ENTITY srcEntity, HSNMP_ENTITY dstEntity,
                            HSNMP_CONTEXT context, const smiOID *notification, smiUINT32 state) {
    KX_ENTER(lib, lk);
    Session *s = FindSession(lib, session);
    if (!s) return Fail(SNMPAPI_SESSION_INVALID);
    if (state > SNMPAPI_ON) return FailSession(lib, session, SNMPAPI_MODE_INVALID);
    if (state == SNMPAPI_OFF) {
        s->registered = false;
        s->filter = {};
        ReleaseTrapPortIfUnused(lib);
        WaitIoPass(lib, lk);  // the port is free again when we return
        return SNMPAPI_SUCCESS;
    }
    TrapFilter filter;
    if (srcEntity) {
        Entity *e = Find(lib.entities, srcEntity);
        if (!e) return FailSession(lib, session, SNMPAPI_ENTITY_INVALID);
        filter.source = e->addr.sin.sin_addr.s_addr;
    }
    if (dstEntity && !Find(lib.entities, dstEntity))
        return FailSession(lib, session, SNMPAPI_ENTITY_INVALID);
    if (context) {
        Context *c = Find(lib.contexts, context);
        if (!c) return FailSession(lib, session, SNMPAPI_CONTEXT_INVALID);
        filter.community = c->community;
    }
    if (notification) {
        if (!ValidOid(notification)) return FailSession(lib, session, SNMPAPI_OID_INVALID);
        filter.notification.assign(notification->ptr, notification->ptr + notification->len);
    }
    if (uint32_t err = OpenTrapPort(lib)) return FailSession(lib, session, err);
    s->registered = true;
    s->filter = std::move(filter);
    Wake(lib);
    return SNMPAPI_SUCCESS;
}

HSNMP_ENTITY SnmpStrToEntity(HSNMP_SESSION session, const char *string) {
    Address addr;
    // Name resolution may block, so it runs before the lock is taken.
    uint32_t err = ParseAddress(string, addr);
    KX_ENTER(lib, lk);
    if (!FindSession(lib, session)) return Fail(SNMPAPI_SESSION_INVALID);
    if (err) return FailSession(lib, session, err);
    return Add(lib, lib.entities, Entity{session, addr});
}

SNMPAPI_STATUS SnmpFreeEntity(HSNMP_ENTITY entity) {
    KX_ENTER(lib, lk);
    return Erase(lib.entities, entity, SNMPAPI_ENTITY_INVALID);
}

SNMPAPI_STATUS SnmpEntityToStr(HSNMP_ENTITY entity, smiUINT32 size, char *string) {
    Library &lib = Lib();
    std::string text;
    {
        std::lock_guard<std::mutex> lk(lib.mu);
        if (lib.startups == 0) return Fail(SNMPAPI_NOT_INITIALIZED);
        Entity *e = Find(lib.entities, entity);
        if (!e) return Fail(SNMPAPI_ENTITY_INVALID);
        text = AddressText(e->addr);
    }
    if (!string || size == 0) return Fail(SNMPAPI_SIZE_INVALID);
    if (text.size() + 1 > size) {
        // What fits is still written, terminated.
        std::memcpy(string, text.data(), size - 1);
        string[size - 1] = '\0';
        return Fail(SNMPAPI_OUTPUT_TRUNCATED);
    }
    std::memcpy(string, text.c_str(), text.size() + 1);
    return static_cast<SNMPAPI_STATUS>(text.size() + 1);
}

HSNMP_CONTEXT SnmpStrToContext(HSNMP_SESSION session, const smiOCTETS *string) {
    KX_ENTER(lib, lk);
    if (!FindSession(lib, session)) return Fail(SNMPAPI_SESSION_INVALID);
    if (!string || (string->len && !string->ptr))
        return FailSession(lib, session, SNMPAPI_CONTEXT_INVALID);
    if (string->len > 255) return FailSession(lib, session, SNMPAPI_SIZE_INVALID);
    Context c{session, {}};
    if (string->len) c.community.assign(reinterpret_cast<const char *>(string->ptr), string->len);
    return Add(lib, lib.contexts, std::move(c));
}

SNMPAPI_STATUS SnmpFreeContext(HSNMP_CONTEXT context) {
    KX_ENTER(lib, lk);
    return Erase(lib.contexts, context, SNMPAPI_CONTEXT_INVALID);
}

SNMPAPI_STATUS SnmpSetRetry(HSNMP_ENTITY entity, smiUINT32 nPolicyRetry) {
    KX_ENTER(lib, lk);
    Entity *e = Find(lib.entities, entity);
    if (!e) return Fail(SNMPAPI_ENTITY_INVALID);
    e->retries = nPolicyRetry;
    return SNMPAPI_SUCCESS;
}

SNMPAPI_STATUS SnmpSetTimeout(HSNMP_ENTITY entity, smiTIMETICKS nPolicyTimeout) {
    KX_ENTER(lib, lk);
    Entity *e = Find(lib.entities, entity);
    if (!e) return Fail(SNMPAPI_ENTITY_INVALID);
    e->timeoutMs = nPolicyTimeout;
    return SNMPAPI_SUCCESS;
}

HSNMP_VBL SnmpCreateVbl(HSNMP_SESSION session, const smiOID *name, const smiVALUE *value) {
    KX_ENTER(lib, lk);
    if (!FindSession(lib, session)) return Fail(SNMPAPI_SESSION_INVALID);
    Vbl vbl;
    vbl.owner = session;
    if (name) {
        VarBind vb;
        if (uint32_t err = ToVarBind(name, value, vb)) return FailSession(lib, session, err);
        vbl.vbs.push_back(std::move(vb));
    }
    return Add(lib, lib.vbls, std::move(vbl));
}

SNMPAPI_STATUS SnmpFreeVbl(HSNMP_VBL vbl) {
    KX_ENTER(lib, lk);
    return Erase(lib.vbls, vbl, SNMPAPI_VBL_INVALID);
}

SNMPAPI_STATUS SnmpCountVbl(HSNMP_VBL vbl) {
    KX_ENTER(lib, lk);
    Vbl *v = Find(lib.vbls, vbl);
    if (!v) return Fail(SNMPAPI_VBL_INVALID);
    if (v->vbs.empty()) return Fail(SNMPAPI_NOOP);
    return static_cast<SNMPAPI_STATUS>(v->vbs.size());
}

SNMPAPI_STATUS SnmpGetVb(HSNMP_VBL vbl, smiUINT32 index, smiOID *name, smiVALUE *value) {
    KX_ENTER(lib, lk);
    Vbl *v = Find(lib.vbls, vbl);
    if (!v) return Fail(SNMPAPI_VBL_INVALID);
    if (index == 0 || index > v->vbs.size()) return Fail(SNMPAPI_INDEX_INVALID);
    if (!name && !value) return Fail(SNMPAPI_OPERATION_INVALID);
    if (uint32_t err = FromVarBind(v->vbs[index - 1], name, value)) return Fail(err);
    return SNMPAPI_SUCCESS;
}

HSNMP_PDU SnmpCreatePdu(HSNMP_SESSION session, smiINT PDU_type, smiINT32 request_id,
                        smiINT error_status, smiINT error_index, HSNMP_VBL varbindlist) {
    KX_ENTER(lib, lk);
    if (!FindSession(lib, session)) return Fail(SNMPAPI_SESSION_INVALID);
    if (PDU_type < SNMP_PDU_GET || PDU_type > SNMP_PDU_TRAP)
        return FailSession(lib, session, SNMPAPI_PDU_INVALID);
    Pdu pdu;
    pdu.owner = session;
    pdu.data.type = PDU_type;
    pdu.data.requestId = request_id;
    pdu.data.errorStatus = error_status;
    pdu.data.errorIndex = error_index;
    if (varbindlist) {
        Vbl *v = Find(lib.vbls, varbindlist);
        if (!v) return FailSession(lib, session, SNMPAPI_VBL_INVALID);
        pdu.data.vbs = v->vbs;
    }
    return Add(lib, lib.pdus, std::move(pdu));
}

SNMPAPI_STATUS SnmpFreePdu(HSNMP_PDU pdu) {
    KX_ENTER(lib, lk);
    return Erase(lib.pdus, pdu, SNMPAPI_PDU_INVALID);
}

SNMPAPI_STATUS SnmpGetPduData(HSNMP_PDU pdu, smiINT *PDU_type, smiINT32 *request_id,
                              smiINT *error_status, smiINT *error_index, HSNMP_VBL *varbindlist) {
    KX_ENTER(lib, lk);
    Pdu *p = Find(lib.pdus, pdu);
    if (!p) return Fail(SNMPAPI_PDU_INVALID);
    if (PDU_type) *PDU_type = p->data.type;
    if (request_id) *request_id = p->data.requestId;
    if (error_status) *error_status = p->data.errorStatus;
    if (error_index) *error_index = p->data.errorIndex;
    if (varbindlist) {
        Vbl copy{p->owner, p->data.vbs};
        *varbindlist = Add(lib, lib.vbls, std::move(copy));
    }
    return SNMPAPI_SUCCESS;
}

SNMPAPI_STATUS SnmpSendMsg(HSNMP_SESSION session, HSNMP_ENTITY srcEntity, HSNMP_ENTITY dstEntity,
                           HSNMP_CONTEXT context, HSNMP_PDU pdu) {
    KX_ENTER(lib, lk);
    Session *s = FindSession(lib, session);
    if (!s) return Fail(SNMPAPI_SESSION_INVALID);
    Entity *dst = Find(lib.entities, dstEntity);
    if (!dst) return FailSession(lib, session, SNMPAPI_ENTITY_INVALID);
    Entity *src = nullptr;
    if (srcEntity) {
        src = Find(lib.entities, srcEntity);
        if (!src) return FailSession(lib, session, SNMPAPI_ENTITY_INVALID);
    }
    Context *ctx = Find(lib.contexts, context);
    if (!ctx) return FailSession(lib, session, SNMPAPI_CONTEXT_INVALID);
    Pdu *p = Find(lib.pdus, pdu);
    if (!p) return FailSession(lib, session, SNMPAPI_PDU_INVALID);

    long version = lib.translateMode == SNMPAPI_UNTRANSLATED_V2 ? kWireV2c : kWireV1;
    int type = p->data.type;
    bool request = type == SNMP_PDU_GET || type == SNMP_PDU_GETNEXT || type == SNMP_PDU_SET ||
                   (type == SNMP_PDU_GETBULK && version == kWireV2c);
    if (!request) return FailSession(lib, session, SNMPAPI_PDU_INVALID);

    Request r;
    r.session = session;
    r.fd = s->fd;
    r.dst = dst->addr;
    r.src = src ? src->addr : s->local;
    r.version = version;
    r.community = ctx->community;
    r.pdu = p->data;
    bool retransmit = lib.retransmitMode == SNMPAPI_ON;
    r.retransmitsLeft = retransmit ? dst->retries : 0;
    r.reportTimeout = retransmit;
    r.timeoutMs = dst->timeoutMs;
    if (!EncodeRequest(version, r.community, r.pdu, r.packet))
        return FailSession(lib, session, SNMPAPI_OID_INVALID);
    if (r.packet.size() > kMaxDatagram - 28) return FailSession(lib, session, SNMPAPI_TL_PDU_TOO_BIG);
    // The first transmission goes out from here; the I/O thread only keeps
    // the timer and the retransmissions.
    if (SendPacket(r)) {
        r.deadline = Clock::now() + std::chrono::milliseconds(r.timeoutMs);
        ArmTimer(lib, r.deadline);
        lib.requests.push_back(std::move(r));
    } else {
        r.failCode = SNMPAPI_TL_UNDELIVERABLE;
        lib.requests.push_back(std::move(r));
        Wake(lib);
    }
    return SNMPAPI_SUCCESS;
}

SNMPAPI_STATUS SnmpRecvMsg(HSNMP_SESSION session, HSNMP_ENTITY *srcEntity, HSNMP_ENTITY *dstEntity,
                           HSNMP_CONTEXT *context, HSNMP_PDU *pdu) {
    KX_ENTER(lib, lk);
    Session *s = FindSession(lib, session);
    if (!s) return Fail(SNMPAPI_SESSION_INVALID);
    if (s->queue.empty()) return FailSession(lib, session, SNMPAPI_NOOP);
    Message m = std::move(s->queue.front());
    s->queue.pop_front();
    if (srcEntity) *srcEntity = Add(lib, lib.entities, Entity{session, m.src});
    if (dstEntity) *dstEntity = Add(lib, lib.entities, Entity{session, m.dst});
    if (context) *context = Add(lib, lib.contexts, Context{session, std::move(m.community)});
    if (pdu) *pdu = Add(lib, lib.pdus, Pdu{session, std::move(m.pdu)});
    return SNMPAPI_SUCCESS;
}

} // extern "C"
