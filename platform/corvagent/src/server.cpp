/*
 * Runs a poll loop that answers control requests from local clients on a Unix socket and SNMP
 * requests on UDP sockets, both against one object store. A request changes the store in memory
 * and queues its answer; in run, commit writes the journal before the queued answers are sent. If
 * that write fails, refuseTurn rolls the store back and replaces the answers that depended on the
 * lost changes. start has to succeed before run, since it restores the state, installs the journal
 * hook and opens the sockets. Limits on connections, data handles and unsent output keep one
 * client from using up the agent.
 */
#include "server.h"
#include "rowstatus.h"
#include "state.h"
#include "stats.h"

#include "corvagent.h"
#include "nodelib.h"
#include "snmpcodec.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <unordered_map>

namespace cva {

namespace {

bool g_syslog = false;

// Descriptors kept apart from client connections: the standard streams,
// the sockets, the journal and its compaction, the reserve.
constexpr size_t kFdsForOthers = 32;
constexpr int kListenPauseMs = 1000; // when not even the reserve descriptor helps
// Connections beyond this stay in the listen queue; the next poll reports the listener ready
// again, so they wait one turn and are not lost.
constexpr size_t kMaxAcceptsPerTurn = 256;
// Checked once per turn, before reading. One 64 KiB read can hold many small requests with large
// answers, so the output may still grow past this mark; kOutLimit is the hard end.
constexpr size_t kOutHigh = 256 * 1024;       // stop reading a client's requests above this
constexpr size_t kOutLimit = 8 * 1024 * 1024; // a client this far behind is dropped
// Handles live as long as their connection, so this bounds what one client can make the agent
// remember: 1,048,576 object instances.
constexpr size_t kMaxDataHandles = 1u << 20;
// A compaction that failed is tried again after this, doubling up to the
// most, so that a state folder that cannot be written costs little.
constexpr uint64_t kCompactRetryMs = 2000;
constexpr uint64_t kCompactRetryMaxMs = 300000;
// While changes cannot be stored, one reminder in the log at most this often.
constexpr uint64_t kStorageLogMs = 60000;

// Milliseconds of the steady clock, which setting the system time does not move, so they suit
// timeouts and intervals. They are no date: regTime and the log lines use time() for that.
// UnfinishedRows counts on a steady clock in ms too and is given these values.
uint64_t NowMs() {
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Replaces control bytes one for one, so "a", newline, "b" becomes "a?b" and a name chosen by a
// client cannot break a log line in two. Bytes from 0x80 up pass through, which leaves UTF-8 text
// whole.
std::string Printable(const std::string &s) {
    std::string out;
    for (unsigned char ch : s) out += (ch < 0x20 || ch == 0x7F) ? '?' : char(ch);
    return out;
}

// One row as it was when a listing began. Later requests of the listing read these copies, so rows
// added or removed in between do not shift the positions.
struct InstSnap {
    uint32_t handle, client, ctime, state;
    Oid index;
};

// One registered client as it was when a listing began; it holds copies, as the client itself may
// be gone before the listing ends.
struct ClientSnap {
    uint32_t handle, pid, tid, regTime;
    std::string name, exe;
};

} // namespace

// openlog keeps the pointer to the name, not a copy, so the name must be a literal or other
// storage that lasts. Until this is called with true, Log writes to stderr.
void SetLogToSyslog(bool on) {
    g_syslog = on;
    if (on) openlog("corvagentd", LOG_PID, LOG_DAEMON);
}

// Formats into a fixed buffer, so text beyond 1023 bytes is cut. The finished text is passed on
// through "%s", which keeps a percent sign inside it from being taken as a conversion.
void Log(const char *fmt, ...) {
    char msg[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    if (g_syslog) {
        syslog(LOG_INFO, "%s", msg);
        return;
    }
    char when[32];
    time_t now = time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &tmv);
    fprintf(stderr, "%s corvagentd: %s\n", when, msg);
}

// State of one control connection. An fd of -1 marks one that dismiss has closed already; its
// entry stays in clients_ until expireIdle or flushClients erases it, so a loop over clients_ has
// to expect such entries.
struct Server::Client {
    int fd = -1;
    uint32_t handle = 0;
    bool hello = false;
    bool closing = false; // close once the output is sent
    pid_t pid = 0;
    uid_t uid = 0;
    uint32_t tid = 0;
    uint32_t regTime = 0;
    std::string name, exe;
    std::string in, out;
    uint64_t since = 0;      // accepted, ms
    uint64_t lastActive = 0; // last request bytes, ms
    // data[h - 1] is the object instance of handle h, and dataByOid leads from the raw bytes of an
    // OID back to its handle. Entries are appended and not removed, so a handle keeps its meaning
    // until the connection ends.
    std::vector<Oid> data;
    std::unordered_map<std::string, uint32_t> dataByOid;
    // The table handle that instances was copied from. A request for another table replaces the
    // copy, so a connection has one row listing under way at a time.
    uint32_t snapTable = 0;
    std::vector<InstSnap> instances;
    bool haveClientSnap = false;
    std::vector<ClientSnap> clients;
};

// An SNMP answer held from readSnmp until run sends it after commit. A datagram that changed the
// store is kept even when it has no answer, because refuseTurn may have to take its change back
// and answer it with an error.
struct Server::Datagram {
    int fd; // the socket it came in on, and the answer goes out from
    sockaddr_storage addr;
    socklen_t addrLen;
    std::string bytes; // the answer; none when empty
    // Kept from the turn's first change on, for when the change is refused.
    std::string request;
    bool changed = false;
};

Server::Server() = default;

// Also cleans up after a start that failed halfway. The socket file is removed only if its inode
// is the one this server created: another agent may have put its own socket at the same path
// since, and that one must stay.
Server::~Server() {
    for (auto &c : clients_) close(c->fd);
    if (reserveFd_ >= 0) close(reserveFd_);
    for (int fd : udp_) close(fd);
    if (listenFd_ >= 0) {
        close(listenFd_);
        struct stat st;
        if (stat(config_.control.c_str(), &st) == 0 && st.st_ino == socketInode_) unlink(config_.control.c_str());
    }
}

static bool ParseListen(const std::string &text, sockaddr_storage &ss, socklen_t &len, std::string &error) {
    std::string s = text;
    if (s.rfind("udp:", 0) == 0) s = s.substr(4);
    std::string host, port;
    if (!s.empty() && s[0] == '[') {
        auto close = s.find(']');
        if (close == std::string::npos || close + 1 >= s.size() || s[close + 1] != ':') {
            error = "bad listen address '" + text + "' (use ADDR:PORT)";
            return false;
        }
        host = s.substr(1, close - 1);
        port = s.substr(close + 2);
    } else {
        auto colon = s.rfind(':');
        if (colon == std::string::npos) {
            host = "0.0.0.0";
            port = s;
        } else {
            host = s.substr(0, colon);
            port = s.substr(colon + 1);
        }
    }
    // The limit of five digits keeps stoul from throwing on a huge number; 99999 still gets
    // through to the range check and fails there.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(port) > 65535) {
        error = "bad listen address '" + text + "' (use ADDR:PORT)";
        return false;
    }
    addrinfo hints{}, *res = nullptr;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    // Numeric addresses only, so starting never waits for a name lookup. With AI_PASSIVE the null
    // host that ":161" leads to becomes the wildcard address.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    if (getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res) != 0 || !res) {
        error = "bad listen address '" + text + "' (use a numeric ADDR:PORT)";
        return false;
    }
    memcpy(&ss, res->ai_addr, res->ai_addrlen);
    len = res->ai_addrlen;
    freeaddrinfo(res);
    return true;
}

// Makes the missing folders above path, outermost first. For "/a/b/c/s" with nothing there, the
// calls recurse until "/a" needs no parent, then make /a, /a/b and /a/b/c on the way back. A path
// without a folder, or directly under the root, needs nothing.
static bool MakeParentDir(const std::string &path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return true;
    std::string dir = path.substr(0, slash);
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    if (!MakeParentDir(dir)) return false;
    // EEXIST counts as success, since another process can make the folder between the stat above
    // and this call.
    return mkdir(dir.c_str(), 0750) == 0 || errno == EEXIST;
}

// Brings the agent up in a fixed order: objects, saved state, SNMPv3 and notifier, UDP sockets,
// control socket, start notification. On false, error says why, and whatever was opened by then is
// left to the destructor.
bool Server::start(const ServerConfig &config, const SystemInfo &system, std::string &error) {
    config_ = config;
    initStore(system);
    // Before the modules, which leave objects served already to us.
    if (!config_.v3Users.empty()) {
        AddSnmpV3Group(store_);
        AddUsmUserTable(store_);
    }
    for (const auto &m : config_.modules) {
        std::string why;
        if (!AddModule(store_, m, why)) {
            error = "cannot load MIB module " + m + ": " + why;
            return false;
        }
        modules_.push_back(m);
    }

    // State before sockets: nobody may see the agent before its rows are back.
    if (!MakeParentDir(config_.state)) {
        error = "cannot create the folder of state file " + config_.state + ": " + strerror(errno);
        return false;
    }
    struct stat before;
    // Has to be found out before LoadState and the journal, after which the file may exist. It
    // decides at the end between the cold start and the warm start notification.
    const bool fresh = stat(config_.state.c_str(), &before) != 0;
    if (!LoadState(journal_, store_, orphans_, config_.state, error)) return false;
    // Installed only after LoadState, so that restoring the rows does not write them to the
    // journal a second time. From here on the records the store hands out are queued in the
    // journal until commit flushes it.
    store_.journal = [this](const std::string &rec) { journal_.append(rec); };
    const bool v3 = !config_.v3Users.empty();
    // The version 3 users that notification targets refer to. StartSnmpV3 gets their names
    // together with informUsms to fill, and the notifier is then started with the result.
    std::set<std::string> informUsers;
    for (const auto &n : config_.notify)
        if (n.version == 3) informUsers.insert(n.user);
    std::vector<snmpcodec::Usm> informUsms;
    if (v3 && !StartSnmpV3(config_.state, config_.v3Users, config_.access, error, informUsers, &informUsms))
        return false;
    if (!notifier_.start(config_.notify, informUsms, config_.access, config_.notifyRetries, config_.notifyTimeoutMs,
                         error))
        return false;
    informUsms.clear();
    config_.notify.clear(); // the targets hold what they need
    FillUsmUserTable(store_, config_.access);
    // sysORTable: what the agent implements itself, then the modules served.
    std::vector<std::string> served = {"SNMPv2-MIB"};
    if (v3) served.insert(served.end(), {"SNMP-FRAMEWORK-MIB", "SNMP-MPD-MIB", "SNMP-USER-BASED-SM-MIB"});
    for (const auto &m : modules_)
        if (std::find(served.begin(), served.end(), m) == served.end()) served.push_back(m);
    FillSysOrTable(store_, served);
    // Rows restored in an unfinished state start waiting now, so a restart gives them the whole
    // timeout again.
    UnfinishedRows::instance().scan(store_, NowMs());

    for (const std::string &where : config_.listen) {
        sockaddr_storage ss{};
        socklen_t sl = 0;
        if (!ParseListen(where, ss, sl, error)) return false;
        int fd = socket(ss.ss_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        // Stored before bind is tried, so that the destructor closes the descriptor when bind
        // fails.
        if (fd >= 0) udp_.push_back(fd);
        // [::] serves IPv6 only, so that 0.0.0.0 can be listed beside it.
        int one = 1;
        if (fd >= 0 && ss.ss_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&ss), sl) != 0) {
            error = "cannot listen on " + where + ": " + strerror(errno);
            return false;
        }
    }

    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    // A path exactly as long as sun_path is refused too, because the terminating zero needs the
    // last byte. The strcpy below relies on this check.
    if (config_.control.empty() || config_.control.size() >= sizeof un.sun_path) {
        error = "control socket path too long: " + config_.control;
        return false;
    }
    strcpy(un.sun_path, config_.control.c_str());
    if (!MakeParentDir(config_.control)) {
        error = "cannot create the folder of control socket " + config_.control + ": " + strerror(errno);
        return false;
    }
    struct stat st;
    // lstat does not follow a symbolic link, so a link at this path counts as something that is
    // not a socket and is left alone.
    if (lstat(config_.control.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error = "control socket path " + config_.control + " exists and is not a socket";
            return false;
        }
        // A socket file outlives the process that made it, so its presence proves nothing. A
        // connect that succeeds shows that an agent is listening there.
        int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bool alive = probe >= 0 && connect(probe, reinterpret_cast<sockaddr *>(&un), sizeof un) == 0;
        if (probe >= 0) close(probe);
        if (alive) {
            error = "another agent is already running at " + config_.control;
            return false;
        }
        unlink(config_.control.c_str()); // left behind by an agent that died
    }
    listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // Owner and group only, from the first moment the name exists.
    mode_t old = umask(0117);
    int rc = listenFd_ < 0 ? -1 : bind(listenFd_, reinterpret_cast<sockaddr *>(&un), sizeof un);
    umask(old);
    if (rc != 0 || chmod(config_.control.c_str(), 0660) != 0 || listen(listenFd_, 128) != 0) {
        error = "cannot create control socket " + config_.control + ": " + strerror(errno);
        return false;
    }
    // Remembered for the destructor, which removes the socket file only while it is still this
    // one.
    if (stat(config_.control.c_str(), &st) == 0) socketInode_ = st.st_ino;
    // Held open only for the descriptor it occupies: refuseOne gives it up to accept a connection
    // when no other descriptor is free.
    reserveFd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
    notifier_.send(store_.uptime(), fresh ? kColdStart : kWarmStart, {});
    return true;
}

// Returns how many took the notification: the notifier's own count plus one for each sink that
// returned true. Zero therefore means that nobody got it, which SendNotificationReq reports as an
// error.
size_t Server::notify(const Oid &trapOid, const std::vector<Binding> &vbs, bool toSinks) {
    size_t n = notifier_.send(store_.uptime(), trapOid, vbs);
    if (toSinks)
        for (auto &sink : sinks_) n += sink(trapOid, vbs) ? 1 : 0;
    return n;
}

// Sends at most one notification a second, so a flood of requests with wrong credentials does not
// become a flood of notifications. A lastAuthTrapMs_ of 0 means that none was sent yet.
void Server::authenticationFailure() {
    uint64_t now = NowMs();
    if ((notifier_.empty() && sinks_.empty()) || (lastAuthTrapMs_ != 0 && now - lastAuthTrapMs_ < 1000) ||
        !AuthenTrapsEnabled(store_))
        return;
    lastAuthTrapMs_ = now;
    notify(kAuthenticationFailure, {});
}

void Server::logLimit(const char *fmt, ...) {
    // At most one line every ten seconds, so a flood cannot fill the log.
    uint64_t now = NowMs();
    // With 40 events inside ten seconds the first is logged and 39 are counted; the next event
    // after that is logged with "and 39 more". The count goes out with a later event, not by
    // itself when the ten seconds end.
    if (lastLimitLogMs_ != 0 && now - lastLimitLogMs_ < 10000) {
        ++limitSuppressed_;
        return;
    }
    char msg[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    if (limitSuppressed_)
        Log("%s (and %lu more connection limit events since the last report)", msg, limitSuppressed_);
    else
        Log("%s", msg);
    lastLimitLogMs_ = now;
    limitSuppressed_ = 0;
}

// The agent ends the connection on its own: a notice (operation 0) that
// the client library reports as the reason, then the descriptor is freed at
// once, as the caller may need it.
void Server::dismiss(Client &c, int code, const std::string &text) {
    std::string notice = ErrorFrame(0, code, text);
    // While older output is unsent, its front may be a frame that went out only in part, and a
    // notice now would land in the middle of it. The client then just sees the connection end.
    if (c.out.empty()) {
        ssize_t n = send(c.fd, notice.data(), notice.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        (void)n;
    }
    if (c.hello) Log("client %u \"%s\" disconnected: %s", c.handle, c.name.c_str(), text.c_str());
    close(c.fd);
    // The entry is marked and not erased, since expireIdle is walking clients_ when it calls this
    // and served_ may point to the client until commit. With closing set and out empty,
    // flushClients removes it.
    c.fd = -1;
    c.hello = false; // logged already
    c.closing = true;
    c.out.clear();
    c.in.clear();
}

// Dismisses one connection of this user, never one of another user. Given A registered and idle
// for 60 s, B registered and idle for 5 s and C unregistered and idle for 1 s, C goes; without C
// it is A. False means the user has no open connection.
bool Server::makeRoom(uid_t uid) {
    Client *victim = nullptr;
    for (auto &c : clients_) {
        if (c->fd < 0 || c->uid != uid) continue;
        // Unregistered connections go first, then the longest idle.
        if (!victim || (!c->hello && victim->hello) ||
            (c->hello == victim->hello && c->lastActive < victim->lastActive))
            victim = c.get();
    }
    if (!victim) return false;
    logLimit("user %u has %zu connections, the limit: closing the longest idle one", unsigned(uid),
             config_.maxClientsPerUser);
    dismiss(*victim, CVA_ERR_AGENT_REFUSED,
            "The agent closed this connection to make room for a newer one of the same user (at most " +
                std::to_string(config_.maxClientsPerUser) + " connections per user)");
    return true;
}

// Trades the reserve descriptor for the waiting connection: closing the reserve frees one number,
// accept4 takes it, the client is told why, and after the close the reserve is opened again. False
// means that no connection could be taken, so the caller must stop trying for a while.
bool Server::refuseOne(const char *why) {
    if (reserveFd_ < 0) reserveFd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (reserveFd_ < 0) return false;
    close(reserveFd_);
    reserveFd_ = -1;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
        std::string notice =
            ErrorFrame(0, CVA_ERR_AGENT_REFUSED, std::string("The agent refused the connection: ") + why);
        ssize_t n = send(fd, notice.data(), notice.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        (void)n;
        close(fd);
    }
    reserveFd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
    return fd >= 0;
}

// Closes connections past their time and returns how many ms poll may sleep until the next one is
// due, at most limitMs. An unregistered connection is timed from its accept, so sending bytes does
// not prolong it; a registered one is timed from its last bytes, and only if idleTimeout is not 0.
int Server::expireIdle(uint64_t now, int limitMs) {
    uint64_t next = now + uint64_t(limitMs);
    for (auto &c : clients_) {
        // A closing connection only waits for its last output and is left to flushClients.
        if (c->fd < 0 || c->closing) continue;
        uint64_t due;
        std::string why;
        if (!c->hello) {
            due = c->since + uint64_t(config_.helloTimeout) * 1000;
            why = "The agent closed the connection: it did not register within " +
                  std::to_string(config_.helloTimeout) + " seconds";
        } else if (config_.idleTimeout) {
            due = c->lastActive + uint64_t(config_.idleTimeout) * 1000;
            why = "The agent closed the connection: it was idle for more than " + std::to_string(config_.idleTimeout) +
                  " seconds";
        } else {
            continue;
        }
        if (due <= now) {
            if (!c->hello) logLimit("connection of pid %d did not register in time: closed", int(c->pid));
            dismiss(*c, CVA_ERR_AGENT_REFUSED, why);
        } else {
            next = std::min(next, due);
        }
    }
    // The descriptor limit may change while the agent runs (prlimit). poll
    // refuses more descriptors than the limit: the longest idle go first.
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) {
        // A limit of 1024 leaves 992 connections. At 48 or below the subtraction would leave 16 or
        // fewer, or wrap below zero, so 16 is taken instead.
        maxClients_ = rl.rlim_cur > kFdsForOthers + 16 ? size_t(rl.rlim_cur) - kFdsForOthers : 16;
        size_t open = 0;
        for (auto &c : clients_) open += c->fd >= 0;
        if (open + 2 > rl.rlim_cur) {
            std::vector<Client *> byIdle;
            for (auto &c : clients_)
                if (c->fd >= 0) byIdle.push_back(c.get());
            std::sort(byIdle.begin(), byIdle.end(),
                      [](const Client *a, const Client *b) { return a->lastActive < b->lastActive; });
            // With 70 connections open and the limit lowered to 64 this gives 70 + 2 - 64 = 8, and
            // the eight at the front of byIdle are dismissed.
            size_t excess = open + 2 - size_t(rl.rlim_cur);
            Log("the file descriptor limit went down to %zu: closing %zu idle connections", size_t(rl.rlim_cur),
                excess);
            for (size_t i = 0; i < excess && i < byIdle.size(); ++i)
                dismiss(*byIdle[i], CVA_ERR_AGENT_REFUSED,
                        "The agent closed the connection: its file descriptor limit went down");
        }
    }
    // Goes backwards, so that erasing an entry does not shift those still to be looked at. run
    // calls this before it builds the poll list, whose client entries must match clients_ by
    // position.
    for (size_t i = clients_.size(); i-- > 0;)
        if (clients_[i]->fd < 0) clients_.erase(clients_.begin() + long(i));
    return int(next - now);
}

// Takes waiting connections until the queue is empty, the turn's limit is reached or descriptors
// run out. The credentials come from the kernel, not from the client, and the limit per user rests
// on them.
void Server::acceptClients() {
    for (size_t k = 0; k < kMaxAcceptsPerTurn; ++k) {
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            // The peer gave up while it waited, or a signal came in; neither says anything about
            // the next connection in the queue.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno != EMFILE && errno != ENFILE && errno != ENOBUFS && errno != ENOMEM) return;
            // No descriptor free: the waiting connection would stay ready
            // and the loop spin. It is taken with the reserve descriptor
            // and refused; if even that fails, the listener rests a while.
            logLimit("no file descriptor free for a new connection (%zu open): refused", clients_.size());
            if (!refuseOne("it has no file descriptor free for another connection")) {
                // run leaves the listener out of poll until this time. Otherwise the connection
                // still waiting would make poll return at once, turn after turn.
                listenPausedUntil_ = NowMs() + kListenPauseMs;
                return;
            }
            continue;
        }
        ucred cred{};
        socklen_t cl = sizeof cred;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cl) != 0) {
            close(fd);
            continue;
        }
        size_t mine = 0;
        for (auto &o : clients_)
            if (o->fd >= 0 && o->uid == cred.uid) ++mine;
        // A user at the limit is not turned away: the new connection takes the place of one of the
        // user's own, so forgotten connections cannot lock the user out.
        if (mine >= config_.maxClientsPerUser) makeRoom(cred.uid);
        if (clients_.size() >= maxClients_) {
            logLimit("%zu connections open, the most the descriptor limit allows: refused one of user %u",
                     clients_.size(), unsigned(cred.uid));
            std::string notice = ErrorFrame(0, CVA_ERR_AGENT_REFUSED,
                                            "The agent refused the connection: it has no file descriptor free for "
                                            "another connection");
            ssize_t n = send(fd, notice.data(), notice.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            (void)n;
            close(fd);
            continue;
        }
        auto c = std::make_unique<Client>();
        c->fd = fd;
        c->since = c->lastActive = NowMs();
        c->pid = cred.pid;
        c->uid = cred.uid;
        // On Linux the main thread's id equals the process id. This stands until the hello names
        // another thread that the kernel confirms.
        c->tid = uint32_t(cred.pid);
        char exe[512];
        std::string link = "/proc/" + std::to_string(cred.pid) + "/exe";
        ssize_t n = readlink(link.c_str(), exe, sizeof exe - 1);
        // readlink adds no terminating zero, so the length comes from its result. When the link
        // cannot be read, exe stays empty and the connection is accepted all the same.
        if (n > 0) c->exe.assign(exe, size_t(n));
        clients_.push_back(std::move(c));
    }
}

static void ReplyError(Server::Client &c, uint8_t op, int code, const std::string &text) {
    c.out += ErrorFrame(op, code, text);
}

// Answers with an error and ends the connection. closing makes consume drop the frames that
// follow, while flushClients still sends this error before the descriptor is closed.
static void Malformed(Server::Client &c, uint8_t op) {
    ReplyError(c, op, CVA_ERR_PROTOCOL, "Malformed request");
    c.closing = true;
}

// Builds the dispatch table at compile time, with one entry for each request type in the tuple at
// the index of its kOp. Two types with the same kOp would silently leave only the later one. Entry
// 0 is not for requests: handleFrame refuses operation 0 before it looks here.
template <class... Req>
constexpr std::array<Server::Handler, OpLast + 1> Server::handlers(std::tuple<Req...> *) {
    std::array<Handler, OpLast + 1> table{};
    ((table[Req::kOp] = &Server::serve<Req>), ...);
    return table;
}

// The common path of a request: decode, call the overload of on that matches the type, encode the
// reply. A request that does not decode ends the connection, while one that on refuses gets an
// error and the connection goes on. A new request type needs an entry in Requests and its own on.
template <class Req>
void Server::serve(Client &c, Reader &r) {
    Req req;
    if (!DecodeFields(r, req)) return Malformed(c, Req::kOp);
    typename Req::Reply reply;
    Failure f;
    if (!on(c, req, reply, f)) return ReplyError(c, Req::kOp, f.code, f.text);
    c.out += ReplyFrame(Req::kOp, reply);
}

// Checks the operation and the registration, then dispatches through the table. A connection
// registers exactly once, before anything else; a second hello is malformed. refuseTurn also calls
// this, to work an answer out a second time.
void Server::handleFrame(Client &c, const std::string &payload) {
    static constexpr auto kHandlers = handlers(static_cast<Requests *>(nullptr));
    Reader r(payload);
    uint8_t op = r.u8();
    if (!r.ok() || op == 0 || op > OpLast) return Malformed(c, op);
    if (op == OpHello) {
        if (c.hello) return Malformed(c, op);
        // The version is read before the hello is decoded as a whole, so a client library whose
        // hello has other fields still gets the version error and not a report of a malformed
        // request.
        uint32_t version = HelloVersion(payload);
        if (version == 0) return Malformed(c, op);
        if (version != kProtocolVersion) {
            Log("client refused: it speaks control protocol version %u, this agent version %u (pid %d, %s)",
                unsigned(version), unsigned(kProtocolVersion), int(c.pid), Printable(c.exe).c_str());
            ReplyError(c, op, CVA_ERR_VERSION_MISMATCH,
                       "Version mismatch: the client library speaks control protocol version " +
                           std::to_string(version) + ", this corvagentd version " + std::to_string(kProtocolVersion) +
                           "; use the libcorvagent that came with the running corvagentd");
            c.closing = true;
            return;
        }
    } else if (!c.hello) {
        ReplyError(c, op, CVA_ERR_PROTOCOL, "Request before the client registered");
        c.closing = true;
        return;
    }
    (this->*kHandlers[op])(c, r);
}

bool Server::on(Client &c, const HelloReq &req, HelloReply &reply, Failure &) {
    c.hello = true;
    c.name = Printable(req.name);
    c.handle = nextClient_++;
    // When the counter wraps, 0 is skipped, as it is the handle of a connection that has not
    // registered.
    if (nextClient_ == 0) nextClient_ = 1;
    c.regTime = uint32_t(time(nullptr));
    // The thread id is taken only when the kernel confirms it is one of the
    // peer's threads.
    std::string task = "/proc/" + std::to_string(c.pid) + "/task/" + std::to_string(req.tid);
    if (req.tid && access(task.c_str(), F_OK) == 0) c.tid = req.tid;
    Log("client %u \"%s\" connected: pid %d, uid %u, %s", c.handle, c.name.c_str(), int(c.pid), unsigned(c.uid),
        Printable(c.exe).c_str());
    reply.client = c.handle;
    return true;
}

bool Server::on(Client &, const EnumModulesReq &req, ModuleReply &reply, Failure &f) {
    // Index 0 and index 1 both mean the first module. The handle returned is the 1-based position,
    // so index 2 gives modules_[1] with handle 2.
    size_t i = req.index == 0 ? 0 : req.index - 1;
    if (i >= modules_.size()) {
        f = {CVA_ERR_NO_SUCH_OBJECT, "No more modules"};
        return false;
    }
    reply.name = modules_[i];
    reply.handle = uint32_t(i + 1);
    return true;
}

bool Server::on(Client &c, const EnumClientsReq &req, ClientReply &reply, Failure &f) {
    // Index 0 takes a new copy of the list, and later indexes read it, so clients that come and go
    // meanwhile are neither skipped nor repeated. A connection without a copy gets one at any
    // index.
    if (req.index == 0 || !c.haveClientSnap) {
        c.clients.clear();
        for (auto &o : clients_)
            if (o->hello) c.clients.push_back({o->handle, uint32_t(o->pid), o->tid, o->regTime, o->name, o->exe});
        c.haveClientSnap = true;
    }
    size_t i = req.index == 0 ? 0 : req.index - 1;
    if (i >= c.clients.size()) {
        f = {CVA_ERR_NO_SUCH_OBJECT, "No more clients"};
        return false;
    }
    const auto &s = c.clients[i];
    reply = {s.handle, s.pid, s.tid, s.regTime, s.name, s.exe};
    return true;
}

bool Server::on(Client &, const FindEntryReq &req, HandleReply &reply, Failure &f) {
    Table *t = store_.findTable(req.entry);
    if (!t) {
        f = {CVA_ERR_NO_SUCH_TABLE_ENTRY, "No such table entry: " + OidText(req.entry)};
        return false;
    }
    reply.handle = t->handle;
    return true;
}

bool Server::on(Client &, const FindInstanceReq &req, HandleReply &reply, Failure &f) {
    Table *t = store_.tableByHandle(req.table);
    if (!t) {
        f = {CVA_ERR_BAD_HANDLE, "Invalid table entry handle"};
        return false;
    }
    auto it = t->rows.find(req.index);
    if (it == t->rows.end()) {
        f = {CVA_ERR_NO_SUCH_INSTANCE, "No such table entry instance: " + OidText(t->oid) + "." + OidText(req.index)};
        return false;
    }
    reply.handle = it->second.handle;
    return true;
}

bool Server::on(Client &c, const AddInstanceReq &req, AddInstanceReply &reply, Failure &f) {
    Table *t = nullptr;
    Row *row = nullptr;
    if (!store_.addInstance(req.entry, req.index, c.handle, t, row, f)) return false;
    reply = {t->handle, row->handle};
    return true;
}

bool Server::on(Client &, const SetStateReq &req, NoReply &, Failure &f) {
    return store_.setState(req.table, req.instance, req.state, f);
}

bool Server::on(Client &, const RemoveInstanceReq &req, NoReply &, Failure &f) {
    return store_.removeInstance(req.table, req.instance, f);
}

bool Server::on(Client &c, const EnumInstancesReq &req, InstanceReply &reply, Failure &f) {
    Table *t = store_.tableByHandle(req.table);
    if (!t) {
        f = {CVA_ERR_BAD_HANDLE, "Invalid table entry handle"};
        return false;
    }
    // Index 0 starts a listing: a consistent copy that later indexes read.
    if (req.index == 0 || c.snapTable != req.table) {
        c.instances.clear();
        c.instances.reserve(t->rows.size());
        for (const auto &[ix, row] : t->rows) c.instances.push_back({row.handle, row.client, row.ctime, row.state, ix});
        c.snapTable = req.table;
    }
    // Positions count from 1 in the copy, and 0 is the same as 1: the request that starts a
    // listing also returns its first row.
    size_t i = req.index == 0 ? 0 : req.index - 1;
    if (i >= c.instances.size()) {
        f = {CVA_ERR_NO_SUCH_INSTANCE, "No more instances"};
        return false;
    }
    const auto &s = c.instances[i];
    reply = {s.handle, s.client, s.ctime, s.state, uint32_t(t->cols.size()), t->oid, s.index};
    return true;
}

bool Server::on(Client &c, const GetDataHandleReq &req, HandleReply &reply, Failure &f) {
    Oid o = req.oid;
    Target t;
    if (!store_.resolveData(o, t, f)) return false;
    // A scalar may be named without its instance. The 0 is added so that both spellings lead to
    // the same key, and so to the same handle.
    if (t.scalar && o.size() == t.scalar->oid.size()) o.push_back(0);
    return dataHandle(c, o, reply.handle, f);
}

// The connection's handle of an object instance, made on first use.
bool Server::dataHandle(Client &c, const Oid &o, uint32_t &handle, Failure &f) {
    // The key is the OID's memory as bytes, four for each number. It is only compared within this
    // process, so the byte order does not matter.
    std::string key(reinterpret_cast<const char *>(o.data()), o.size() * 4);
    auto it = c.dataByOid.find(key);
    if (it != c.dataByOid.end()) {
        handle = it->second;
        return true;
    }
    if (c.data.size() >= kMaxDataHandles) {
        f = {CVA_ERR_OUT_OF_MEMORY, "Too many data handles on one connection"};
        return false;
    }
    c.data.push_back(o);
    // Taken after the push, so the first handle is 1 and 0 stays free as an invalid one; DataOid
    // undoes this with h - 1.
    handle = uint32_t(c.data.size());
    c.dataByOid.emplace(std::move(key), handle);
    return true;
}

// Returns rows in index order, starting with the first one not below req.index, with a value and a
// data handle for each column. The row count, the leaf count and the frame size each can end the
// reply early, and a row is never split between replies.
bool Server::on(Client &c, const GetRowsReq &req, RowsReply &reply, Failure &f) {
    Table *t = store_.tableByHandle(req.table);
    if (!t) {
        f = {CVA_ERR_BAD_HANDLE, "Invalid table entry handle"};
        return false;
    }
    // Whole rows only, as many as fit in one frame beside the reply's head.
    size_t room = kMaxFrame - 9;
    uint32_t maxRows = std::min(req.maxRows, kMaxRowsAtOnce);
    uint32_t rows = 0;
    for (auto it = t->rows.lower_bound(req.index); it != t->rows.end() && rows < maxRows; ++it, ++rows) {
        const size_t kept = reply.leafs.size();
        size_t bytes = 0;
        for (size_t col = 0; col < t->cols.size(); ++col) {
            LeafValue leaf;
            leaf.oid = t->oid;
            leaf.oid.push_back(t->cols[col].sub);
            leaf.oid.insert(leaf.oid.end(), it->first.begin(), it->first.end());
            Target target;
            target.table = t;
            target.col = int(col);
            target.index = &it->first;
            target.row = &it->second;
            leaf.value = store_.read(target);
            // The leaf is encoded here only to learn its size; the reply itself is encoded later,
            // in serve.
            Writer w;
            EncodeFields(w, leaf);
            bytes += w.data().size();
            if (bytes > room || reply.leafs.size() >= kMaxLeafsAtOnce) break;
            // Handles made for a row that is cut off below remain, and the next request finds the
            // same ones again through dataByOid.
            if (!dataHandle(c, leaf.oid, leaf.handle, f)) return false;
            reply.leafs.push_back(std::move(leaf));
        }
        // The second test catches a row that stopped at the leaf limit with bytes to spare: fewer
        // leafs than columns were added for it.
        if (bytes > room || reply.leafs.size() - kept < t->cols.size()) {
            reply.leafs.resize(kept); // this row does not fit whole: the next request starts with it
            break;
        }
        room -= bytes;
    }
    return true;
}

bool Server::on(Client &, const SendNotificationReq &req, CountReply &reply, Failure &f) {
    // Only a notification a loaded module defines: a client cannot make up
    // what a receiver would take for a standard one of another meaning.
    std::vector<uint32_t> subs(req.notification.begin(), req.notification.end());
    smiOID o{uint32_t(subs.size()), subs.data()};
    nodelib::NodeInfo info;
    TMX_NODE node = TmxMapOidToNode(&o);
    if (!node || !nodelib::GetNodeInfo(node, info) || info.kind != nodelib::NodeKind::Notification) {
        f = {CVA_ERR_NO_SUCH_OBJECT, "No notification of a loaded module: " + OidText(req.notification)};
        return false;
    }
    if (notifier_.empty() && sinks_.empty()) {
        f = {CVA_ERR_AGENT_REFUSED, "The agent has no notification targets (notify lines) to send to"};
        return false;
    }
    std::vector<Binding> vbs;
    for (const auto &b : req.bindings) vbs.push_back({b.oid, b.value});
    reply.count = uint32_t(notify(req.notification, vbs));
    // Having targets does not mean that one took it; a count of zero is made an error so that the
    // client does not believe it was sent.
    if (reply.count == 0) {
        f = {CVA_ERR_AGENT_REFUSED, "The notification could not be sent to any target"};
        return false;
    }
    return true;
}

// The object behind a data handle of this connection.
static const Oid *DataOid(const Server::Client &c, uint32_t h, Failure &f) {
    // Handles run from 1 to the number made on this connection. The pointer returned goes into
    // c.data and is good only until dataHandle adds another entry there.
    if (h == 0 || h > c.data.size()) {
        f = {CVA_ERR_BAD_HANDLE, "Invalid data handle"};
        return nullptr;
    }
    return &c.data[h - 1];
}

bool Server::on(Client &c, const GetDataReq &req, DataReply &reply, Failure &f) {
    const Oid *o = DataOid(c, req.data, f);
    // A handle stands for an OID, not for a row in memory, so the object is looked up again at
    // each use and no pointer into the store is kept between requests.
    Target t;
    if (!o || !store_.resolveData(*o, t, f)) return false;
    reply.oid = *o;
    reply.value = store_.read(t);
    return true;
}

bool Server::on(Client &c, const SetDataReq &req, NoReply &, Failure &f) {
    const Oid *o = DataOid(c, req.data, f);
    Target t;
    if (!o || !store_.resolveData(*o, t, f)) return false;
    if (!ClientWritable(t)) {
        f = {CVA_ERR_NOT_WRITABLE, "Object " + OidText(*o) + " is not writable (the agent keeps its value)"};
        return false;
    }
    // Must come before the write, whose outcome is not looked at here: this is the last place
    // where a bad value can still be turned into an error.
    if (!store_.checkValue(t, req.value, f, *o)) return false;
    store_.write(t, req.value, *o);
    return true;
}

// One recv per turn, so that a client that sends without pause does not keep the others waiting.
// At the end of the stream or on a hard error the unsent output is dropped too, which lets
// flushClients remove the entry.
void Server::readClient(Client &c) {
    char buf[65536];
    ssize_t n = recv(c.fd, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        c.closing = true;
        c.out.clear();
        c.in.clear();
        return;
    }
    if (n < 0) return;
    c.lastActive = NowMs();
    consume(c, buf, size_t(n));
}

// Cuts the input into frames, a 32-bit length and then that many bytes, and handles each complete
// one in order. With 12 bytes buffered and a length of 5, one frame takes 9 of them and the other
// 3 wait in c.in for the next read.
void Server::consume(Client &c, const char *data, size_t n) {
    c.in.append(data, n);
    size_t pos = 0;
    while (!c.closing && c.in.size() - pos >= 4) {
        Reader h(c.in.data() + pos, 4);
        uint32_t len = h.u32();
        // After a bad length nobody can tell where the next frame starts, so the connection has to
        // end.
        if (len == 0 || len > kMaxFrame) {
            ReplyError(c, 0, CVA_ERR_PROTOCOL, "Message too large or empty");
            c.closing = true;
            break;
        }
        if (c.in.size() - pos - 4 < len) break;
        std::string frame = c.in.substr(pos + 4, len);
        size_t before = store_.changes(), from = c.out.size();
        handleFrame(c, frame);
        // From the turn's first change on, each request is kept with the place of its answer in
        // c.out, for refuseTurn. The offsets stay right because out is not shortened before
        // commit: flushClients runs after it. Answers given before the first change cannot depend
        // on it and are not recorded.
        if (store_.changes())
            served_.push_back({&c, uint8_t(frame[0]), from, c.out.size(), store_.changes() > before, std::move(frame)});
        pos += 4 + len;
    }
    c.in.erase(0, pos);
    if (c.closing) c.in.clear();
}

// Reads at most 64 datagrams, so that a flood on one socket leaves time for the rest of the turn.
// Answers are queued and not sent, since a later write to the journal decides whether they may go
// out.
void Server::readSnmp(int fd) {
    for (int k = 0; k < 64; ++k) {
        unsigned char buf[65536];
        Datagram d{};
        d.fd = fd;
        d.addrLen = sizeof d.addr;
        ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&d.addr), &d.addrLen);
        if (n < 0) return;
        Counters().count(&SnmpCounters::inPkts);
        size_t before = store_.changes();
        const auto *from = reinterpret_cast<const sockaddr *>(&d.addr);
        SnmpDivert divert;
        if (snmpTap_) divert = [&](SnmpRequest &req) { return snmpTap_(fd, d.addr, d.addrLen, req); };
        SnmpOutcome o = HandleSnmp(store_, config_.access, from, buf, size_t(n), d.bytes, snmpTap_ ? &divert : nullptr);
        // The tap has taken the request over, so no answer is queued for it here.
        if (o == SnmpOutcome::Taken) continue;
        if (o != SnmpOutcome::Reply && o != SnmpOutcome::RefusedV3) d.bytes.clear();
        if (store_.changes()) {
            d.request.assign(reinterpret_cast<const char *>(buf), size_t(n));
            // True only if this very request raised the number of changes; an earlier request of
            // the turn may have made the others.
            d.changed = store_.changes() > before;
        }
        if (o == SnmpOutcome::RefusedV3 || o == SnmpOutcome::BadCommunity) authenticationFailure();
        if (o == SnmpOutcome::RefusedV3) refusals_.note(RefusalLog::RefusedV3, d.addr, NowMs());
        if (o == SnmpOutcome::BadCommunity) refusals_.note(RefusalLog::BadCommunity, d.addr, NowMs());
        // A request that changed the store is queued even without an answer, as refuseTurn finds
        // the requests to refuse in this list.
        if (o == SnmpOutcome::Reply || o == SnmpOutcome::RefusedV3 || d.changed) replies_->push_back(std::move(d));
    }
}

// Ends a turn: the journal is flushed, or all of the turn is taken back. It must run before
// answers are sent, and served_ must be emptied before flushClients may delete the clients it
// points to.
void Server::commit() {
    turnRefused_ = false;
    std::string error;
    if (journal_.pending()) {
        if (journal_.flush(error)) {
            if (storageFailing_)
                Log("state file %s can be written again; %lu changes were refused meanwhile", config_.state.c_str(),
                    refused_);
            storageFailing_ = false;
        } else {
            refuseTurn(error);
        }
    }
    store_.settle();
    served_.clear();
    compactIfDue();
}

// Nothing unsaved is acknowledged: the turn's changes are taken back and
// refused with CVA_ERR_STORAGE (SNMP: commitFailed, genErr for v1). Answers
// given after the first change may have seen it: they are worked out again.
void Server::refuseTurn(const std::string &error) {
    turnRefused_ = true;
    // The store goes back first, together with the records queued for the journal, so that the
    // answers below are worked out on the state that is really on disk.
    store_.rollback();
    journal_.discard();
    unsigned long refused = 0;
    const std::string text = "The agent could not store the change (" + error + ")";
    auto refuse = [&](Client &c, uint8_t op) {
        c.out += ErrorFrame(op, CVA_ERR_STORAGE, text);
        ++refused;
    };
    // Worked out again on the state without the changes; one that changes it
    // again (a removal refused because of a row the turn added...) cannot be
    // stored either. The rest never looks at rows and values.
    auto again = [](uint8_t op) {
        return op == OpFindInstance || op == OpAddInstance || op == OpSetState || op == OpRemoveInstance ||
               op == OpEnumInstances || op == OpGetDataHandle || op == OpGetData || op == OpSetData;
    };
    struct Tail {
        std::string bytes;
        size_t base, pos;
    };
    // Holds the output cut off from each client, starting at its first recorded answer. base is
    // where the cut began in out, and pos is how far the old output has been dealt with, counted
    // like from and to.
    std::unordered_map<Client *, Tail> tails;
    for (const auto &s : served_) {
        if (tails.count(s.client)) continue;
        size_t from = std::min(s.from, s.client->out.size());
        tails[s.client] = {s.client->out.substr(from), from, from};
        s.client->out.resize(from);
    }
    // Rebuilds each output in the old order. With 10 unsent older bytes, a change answered at 10
    // to 30 and another answer at 30 to 50, base is 10: the first is replaced by an error, and the
    // second is worked out again or copied from offset 20 of the cut piece.
    for (const auto &s : served_) {
        Client &c = *s.client;
        Tail &t = tails[s.client];
        c.out.append(t.bytes, t.pos - t.base, s.from - t.pos);
        t.pos = s.to;
        if (s.changed) {
            refuse(c, s.op);
        } else if (again(s.op)) {
            size_t mark = c.out.size();
            // Called directly and not through consume, so that nothing is added to served_ while
            // this loop walks it.
            handleFrame(c, s.request);
            if (store_.changes()) {
                // The store had no changes before this request, so those it has now are this
                // request's own. They are taken back, and the answer just written is cut off at
                // mark and replaced by an error.
                store_.rollback();
                journal_.discard();
                c.out.resize(mark);
                refuse(c, s.op);
            }
        } else {
            c.out.append(t.bytes, s.from - t.base, s.to - s.from);
        }
    }
    // What follows the last recorded answer, such as the error for a bad frame length, is put back
    // unchanged.
    for (auto &[client, t] : tails) client->out.append(t.bytes, t.pos - t.base, std::string::npos);

    // The requests were counted when they came.
    Counters().paused = true;
    for (auto &d : *replies_) {
        // No request was kept, so this datagram was answered before the turn's first change and
        // its answer still holds.
        if (d.request.empty()) continue;
        const auto *req = reinterpret_cast<const unsigned char *>(d.request.data());
        d.bytes.clear();
        const auto *from = reinterpret_cast<const sockaddr *>(&d.addr);
        if (!d.changed &&
            HandleSnmp(store_, config_.access, from, req, d.request.size(), d.bytes) != SnmpOutcome::Reply)
            d.bytes.clear();
        // Covers a request that changed the store the first time and one that does so only now, on
        // the state without the others. Either is undone before its refusal is written.
        if (d.changed || store_.changes()) {
            store_.rollback();
            journal_.discard();
            d.bytes.clear();
            if (RefuseSnmpSet(config_.access, from, req, d.request.size(), d.bytes) != SnmpOutcome::Reply)
                d.bytes.clear();
            ++refused;
        }
    }
    Counters().paused = false;

    // The first failed turn starts the count afresh and later ones add to it. storageFailing_ must
    // still have its value from before this turn here, so it is set only at the end.
    refused_ = storageFailing_ ? refused_ + refused : refused;
    uint64_t now = NowMs();
    if (!storageFailing_) {
        Log("%s; changes are refused until it can be written again", error.c_str());
        lastStorageLogMs_ = now;
    } else if (now - lastStorageLogMs_ >= kStorageLogMs) {
        Log("%s; %lu changes refused so far", error.c_str(), refused_);
        lastStorageLogMs_ = now;
    }
    storageFailing_ = true;
}

// Rewrites the journal when it asks for it. A failure costs nothing but a later try, since the
// changes are in the old journal already.
void Server::compactIfDue() {
    if (!journal_.wantsCompaction()) return;
    uint64_t now = NowMs();
    if (now < compactAfterMs_) return;
    auto dump = [this](const std::function<void(const std::string &)> &out) {
        store_.dump(out);
        // Orphaned records are not part of store_, so they have to be written out as well; a
        // compaction without them would lose them for good.
        for (const auto &o : orphans_) out(o);
    };
    std::string error;
    if (journal_.compact(dump, error)) {
        compactBackoffMs_ = compactAfterMs_ = 0;
        return;
    }
    // The waits are 2, 4, 8 and so on up to 256 s, then 300 s each time. A compaction that
    // succeeds sets them back, so a later failure starts at 2 s again.
    compactBackoffMs_ = compactBackoffMs_ ? std::min(compactBackoffMs_ * 2, kCompactRetryMaxMs) : kCompactRetryMs;
    compactAfterMs_ = now + compactBackoffMs_;
    Log("%s; next try in %llu s", error.c_str(), static_cast<unsigned long long>(compactBackoffMs_ / 1000));
}

// Sends what each socket takes without blocking; the rest stays in out, and run asks poll for
// POLLOUT. A client that lets more than 8 MiB pile up is cut off, and closing clients go once
// nothing is left to send.
void Server::flushClients() {
    for (auto &c : clients_) {
        while (!c->out.empty()) {
            ssize_t n = send(c->fd, c->out.data(), c->out.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
                if (n < 0 && errno == EINTR) continue;
                c->closing = true;
                c->out.clear();
                break;
            }
            c->out.erase(0, size_t(n));
        }
        if (c->out.size() > kOutLimit) {
            Log("client %u does not read its answers; disconnected", c->handle);
            c->closing = true;
            c->out.clear();
        }
    }
    for (size_t i = clients_.size(); i-- > 0;)
        if (clients_[i]->closing && clients_[i]->out.empty()) dropClient(i);
}

// Logs nothing for a client that dismiss has ended, as that one cleared hello and closed the
// descriptor. Erasing moves the later entries down, which is why flushClients walks backwards.
void Server::dropClient(size_t i) {
    Client &c = *clients_[i];
    if (c.hello) Log("client %u \"%s\" disconnected", c.handle, c.name.c_str());
    if (c.fd >= 0) close(c.fd);
    clients_.erase(clients_.begin() + long(i));
}

void Server::initStore(const SystemInfo &system) {
    startMs_ = NowMs();
    SnmpInit();
    // In hundredths of a second, as SNMP counts time. The 32-bit value wraps to 0 after about 497
    // days.
    store_.uptime = [this] { return uint32_t((NowMs() - startMs_) / 10); };
    AddSystemGroup(store_, system);
    AddStandardObjects(store_);
}

// Runs bytes through the same framing and handlers as a real connection, without a socket. This
// client is not in clients_, so timeouts and flushClients do not reach it, and its answers are
// returned at once without waiting for commit. After closing the result is empty.
std::string Server::feed(const std::string &bytes) {
    if (!testClient_) {
        testClient_ = std::make_unique<Client>();
        testClient_->pid = getpid();
    }
    if (testClient_->closing) return {};
    consume(*testClient_, bytes.data(), bytes.size());
    std::string out;
    out.swap(testClient_->out);
    return out;
}

// One pass is one turn: expire, poll, read and handle, commit, send. This order keeps the promise
// that an answer confirming a change goes out only after the change is stored. Returns 0 when stop
// was set and 1 when poll failed.
int Server::run(volatile sig_atomic_t &stop) {
    std::vector<pollfd> fds;
    std::vector<Datagram> replies;
    // readSnmp and refuseTurn reach the turn's datagrams through this pointer. The vector is
    // local, so the pointer is good only while run is.
    replies_ = &replies;
    while (!stop) {
        uint64_t now = NowMs();
        refusals_.flush(now);
        int timeout = expireIdle(now, 1000);
        bool listening = now >= listenPausedUntil_;
        if (!listening) timeout = std::min(timeout, int(listenPausedUntil_ - now));
        fds.clear();
        // poll skips an entry with a negative descriptor. The listener's entry stays in place
        // during a pause, so the positions after it do not change.
        fds.push_back({listening ? listenFd_ : -1, POLLIN, 0});
        for (int fd : udp_) fds.push_back({fd, POLLIN, 0});
        const size_t first = 1 + udp_.size(); // the clients' entries start here
        for (auto &c : clients_) {
            short ev = 0;
            if (!c->closing && c->out.size() < kOutHigh) ev |= POLLIN;
            if (!c->out.empty()) ev |= POLLOUT;
            // An entry is added for every client, even with no events asked for: the position must
            // match clients_, and poll reports POLLHUP and POLLERR regardless.
            fds.push_back({c->fd, ev, 0});
        }
        std::vector<size_t> partAt;
        for (auto &p : parts_) {
            partAt.push_back(fds.size());
            p->watch(fds, now, timeout);
        }
        // One start more than there are parts, so that the entries of part i run from partAt[i] up
        // to partAt[i + 1], for the last part too.
        partAt.push_back(fds.size());
        const size_t notifyFirst = fds.size();
        notifier_.addPollFds(fds);
        timeout = notifier_.tick(now, timeout);
        // At least 1 ms: a negative timeout would block without end, and zero would make the loop
        // spin.
        int n = poll(fds.data(), fds.size(), std::max(timeout, 1));
        if (n < 0) {
            if (errno == EINTR) continue;
            Log("poll failed: %s", strerror(errno));
            return 1;
        }
        for (size_t u = 0; u < udp_.size(); ++u)
            if (fds[1 + u].revents & POLLIN) readSnmp(udp_[u]);
        // Clients are read before new ones are accepted, so at this point clients_ still matches
        // the poll entries. Reading only marks clients as closing and does not erase them.
        size_t count = clients_.size();
        for (size_t i = 0; i < count; ++i) {
            if (fds[i + first].revents & (POLLIN | POLLHUP | POLLERR)) readClient(*clients_[i]);
        }
        if (fds[0].revents & POLLIN) acceptClients();
        for (size_t i = 0; i < parts_.size(); ++i)
            parts_[i]->ready(fds.data() + partAt[i], partAt[i + 1] - partAt[i], NowMs());
        notifier_.readAnswers(fds, notifyFirst);
        // Done before commit, so that these removals go to the journal in this same turn, together
        // with the changes of the clients.
        if (size_t gone =
                UnfinishedRows::instance().expire(store_, NowMs(), uint64_t(config_.unfinishedRowTimeout) * 1000))
            Log("%zu row%s made over SNMP and never activated removed after %u s", gone, gone == 1 ? "" : "s",
                config_.unfinishedRowTimeout);
        // Changes reach the disk before anyone hears they were made.
        commit();
        // The parts learn whether the turn's changes were stored or taken back before the queued
        // SNMP answers are sent.
        for (auto &p : parts_) p->turnDone(turnRefused_);
        for (auto &d : replies)
            if (!d.bytes.empty())
                sendto(d.fd, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<sockaddr *>(&d.addr), d.addrLen);
        replies.clear();
        flushClients();
    }
    sinks_.clear();
    parts_.clear(); // their sessions close before the agent says it stopped
    std::string error;
    // Catches records that were queued after the last commit, for example while the parts were
    // shut down.
    if (!journal_.flush(error)) Log("%s", error.c_str());
    const Notifier::Stats &ns = notifier_.stats();
    if (ns.informsSent)
        Log("informs: %lu sent, %lu acknowledged, %lu given up", ns.informsSent, ns.informsAcknowledged,
            ns.informsGivenUp);
    Log("stopped");
    return 0;
}

} // namespace cva
