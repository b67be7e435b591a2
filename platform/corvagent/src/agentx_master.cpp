/*
 * Runs the master side of AgentX: subagents connect over stream sockets, open sessions and
 * register OID subtrees, and SNMP requests are split between them and the agent's own store. The
 * caller's poll loop drives it, with watch() before the poll, ready() after it and turnDone() once
 * the turn's store changes are kept or refused. rebuild() flattens the registrations into the
 * sorted list regions_, where session 0 stands for the store. take() turns a read request into
 * slots, which advance() answers from the store or sends to a subagent; onAnswer() resumes them,
 * and progress() and respond() finish the request. Sets pass through the phases test, commit, undo
 * and cleanup in settle(), and the store's own part is changed last.
 */
#include "agentx_master.h"

#include "agentx_subagent.h"
#include "snmp_wire.h"

#include "kxsmi.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace cva::agentx {

namespace {

// At this many connections watch() stops polling the listeners for input, so further subagents
// wait in the kernel's backlog until one leaves.
constexpr size_t kMaxPeers = 256;
constexpr size_t kMaxSessionsPerPeer = 16;
// Counted in subtrees after a range is expanded, so a range of 1 to 22 uses up 22 of these.
constexpr size_t kMaxRegistrations = 100000;
constexpr size_t kMaxRangeSpan = 1024; // a range registration is kept as this many subtrees at most
constexpr size_t kMaxRequests = 1024;  // SNMP requests waiting for subagents
// Bounds the memory and work of one GetBulk, whatever repetition count the request asks for.
constexpr size_t kMaxBulkBindings = 2000;
// A peer with more unsent bytes than this is not reading; turnDone() drops it so that its queue
// cannot grow without end.
constexpr size_t kMaxUnsent = 4 * 1024 * 1024;

// Taken from the steady clock, so that setting the system time neither expires deadlines early nor
// holds them back.
uint64_t NowMs() {
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// An OID counts as under itself, and everything is under the empty prefix.
bool Under(const Oid &o, const Oid &prefix) {
    return o.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), o.begin());
}

// The first OID after every OID under o.
Oid Successor(Oid o) {
    while (!o.empty() && o.back() == UINT32_MAX) o.pop_back();
    // Trailing sub-identifiers at the maximum cannot be raised, so they were dropped first: 1.3.6
    // gives 1.3.7, while 1.3.4294967295 gives 1.4. An OID made only of maximum values gives the
    // empty OID.
    if (!o.empty()) ++o.back();
    return o;
}

// Descriptions come from subagents and go into the log, so control and non-ASCII bytes become '?',
// which keeps one entry on one line, and the length stops at 128 bytes.
std::string Printable(const std::string &s) {
    std::string out;
    for (unsigned char ch : s.substr(0, 128)) out += (ch < 0x20 || ch >= 0x7F) ? '?' : char(ch);
    return out;
}

} // namespace

// One connection, which may carry several sessions. Sessions point back to their Peer, so a Peer
// may only be destroyed after closePeer() has closed them.
struct Master::Peer {
    Conn conn;
    std::vector<uint32_t> sessions;
    // The sessions are gone and no more input is read, but the last output, such as a parseError
    // answer, may still have to leave before turnDone() removes the peer.
    bool closing = false;
    explicit Peer(int fd) : conn(fd) {}
};

// The store's objects are entered with session 0 and priority 127, so they compete with subagents
// under the same rules in rebuild().
Master::Master(Server &server, MasterOptions options)
    : server_(server), options_(std::move(options)), own_(server.store()) {
    // The agent's own objects take part like registrations of their own.
    for (const auto &s : server.store().scalars()) ownRegs_.push_back({s->oid, 127, 0, 0});
    // The last sub-identifier is dropped, so the registration covers the node above t->oid and all
    // that lies below that node.
    for (const auto &t : server.store().tables())
        ownRegs_.push_back({Oid(t->oid.begin(), t->oid.end() - 1), 127, 0, 0});
    // regionAt() needs at least one region, so the list must exist before the first request
    // arrives.
    rebuild();
}

// Tells each open session that the master is shutting down before the connections go away, then
// closes the listeners and removes their socket files.
Master::~Master() {
    for (auto &p : peers_) {
        for (uint32_t id : p->sessions) {
            Pdu close;
            close.type = Close;
            close.flags = NetworkByteOrder;
            close.sessionId = id;
            close.reason = ReasonShutdown;
            p->conn.send(close);
        }
        p->conn.flush();
    }
    for (int fd : listeners_) close(fd);
    // Only paths this master bound itself are listed, so a socket that start() found in use by
    // another master stays where it is.
    for (const auto &p : paths_) unlink(p.c_str());
}

// Resolves the owner and group first, so that a wrong name fails before a socket is opened. On
// failure the error text is set and the listeners opened so far stay in listeners_, where the
// destructor closes them.
bool Master::start(std::string &error) {
    // To chown() an id of -1 means leave it as it is, so either of the two may be configured
    // alone.
    uid_t uid = uid_t(-1);
    gid_t gid = gid_t(-1);
    if (!options_.owner.empty()) {
        passwd *pw = getpwnam(options_.owner.c_str());
        if (!pw) {
            error = "agentx-socket-owner: no such user '" + options_.owner + "'";
            return false;
        }
        uid = pw->pw_uid;
    }
    if (!options_.group.empty()) {
        group *gr = getgrnam(options_.group.c_str());
        if (!gr) {
            error = "agentx-socket-group: no such group '" + options_.group + "'";
            return false;
        }
        gid = gr->gr_gid;
    }
    for (const auto &a : options_.listen) {
        int fd = socket(a.ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            error = "cannot listen for AgentX on " + a.text + ": " + strerror(errno);
            return false;
        }
        // Recorded before anything else can fail, so that an early return does not leak the
        // descriptor.
        listeners_.push_back(fd);
        int one = 1;
        // Lets a restarted master bind its TCP port again while connections of the previous run
        // are still in TIME_WAIT.
        if (!a.local) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (a.local) {
            // lstat() does not follow symbolic links, so a link at this path is refused as
            // something other than a socket, and the unlink() below can only hit a socket file.
            struct stat st;
            if (lstat(a.path.c_str(), &st) == 0) {
                if (!S_ISSOCK(st.st_mode)) {
                    error = "AgentX socket path " + a.path + " exists and is not a socket";
                    return false;
                }
                int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                // The file alone does not tell whether its master still runs, but a connection
                // that succeeds does. bind() fails on an existing file, so a stale one has to go
                // first.
                bool alive = probe >= 0 && connect(probe, reinterpret_cast<const sockaddr *>(&a.ss), a.len) == 0;
                if (probe >= 0) close(probe);
                if (alive) {
                    error = "another master agent listens at " + a.path;
                    return false;
                }
                unlink(a.path.c_str()); // left behind by a master that died
            }
        }
        // No one else may connect before the mode and owner are set.
        mode_t old = umask(a.local ? 0177 : 0);
        // For a local socket the umask leaves mode 0600 until chown() and chmod() have run. It
        // holds for the whole process, so it is put back straight after bind().
        int rc = bind(fd, reinterpret_cast<const sockaddr *>(&a.ss), a.len);
        umask(old);
        if (rc == 0 && a.local) {
            paths_.push_back(a.path);
            if ((uid != uid_t(-1) || gid != gid_t(-1)) && chown(a.path.c_str(), uid, gid) != 0) rc = -1;
            if (rc == 0 && chmod(a.path.c_str(), options_.mode) != 0) rc = -1;
        }
        // Listening comes last, when owner and mode are already in place. A failed step makes the
        // later ones be skipped, so errno still belongs to the step that failed.
        if (rc != 0 || listen(fd, 64) != 0) {
            error = "cannot listen for AgentX on " + a.text + ": " + strerror(errno);
            return false;
        }
    }
    return true;
}

// Appends the listeners and then the peers, one entry each. ready() finds them again by position
// alone, so neither list may change between the two calls. The timeout is only ever lowered.
void Master::watch(std::vector<pollfd> &fds, uint64_t now, int &timeoutMs) {
    expire(now);
    // With the peer table full the entry stays but asks for no events; leaving it out would shift
    // the positions of the peers.
    for (int fd : listeners_) fds.push_back({fd, short(peers_.size() < kMaxPeers ? POLLIN : 0), 0});
    for (auto &p : peers_)
        fds.push_back({p->conn.fd(), short(POLLIN | (p->conn.wantsWrite() ? POLLOUT : 0)), 0});
    uint64_t next = UINT64_MAX;
    for (auto &r : requests_)
        for (auto &s : r->slots)
            if (s.waitingOn) next = std::min(next, s.deadline);
    for (auto &t : sets_)
        if (!t->done && t->phase != Phase::Applied) next = std::min(next, t->deadline);
    // A deadline at 5200 with now at 5000 caps the wait at 200 ms. One already reached gives 1 ms
    // rather than a negative value, which poll() would take as forever. Applied sets were left out
    // above, as turnDone() ends them.
    if (next != UINT64_MAX) timeoutMs = std::min(timeoutMs, int(next > now ? next - now : 1));
}

void Master::ready(const pollfd *fds, size_t n, uint64_t now) {
    // Both counts are taken before accept() adds peers: the new ones have no entry in fds and are
    // first polled in the next turn.
    size_t listeners = listeners_.size(), count = peers_.size();
    for (size_t i = 0; i < listeners && i < n; ++i)
        if (fds[i].revents & POLLIN) accept(i);
    for (size_t i = 0; i < count && listeners + i < n; ++i) {
        Peer &p = *peers_[i];
        if (p.closing || !(fds[listeners + i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        // The end of the connection is only remembered here. PDUs already received are handled
        // first, so the last messages of a departing subagent still count.
        bool alive = p.conn.receive();
        Pdu pdu;
        std::string why;
        for (;;) {
            auto got = p.conn.next(pdu, why);
            if (got == Conn::Next::None) break;
            if (got == Conn::Next::Malformed) {
                // A parseError answer, then the session and connection end.
                p.conn.send(reply(pdu, ParseError));
                closePeer(p, ("a malformed PDU: " + why).c_str());
                break;
            }
            onPdu(p, pdu);
            if (p.closing) break;
        }
        if (!alive && !p.closing) closePeer(p, "the subagent closed the connection");
    }
    // Run after the answers were read, so one that arrives together with its deadline is still
    // used. This also removes the requests answered in this turn.
    expire(now);
}

// Called at the end of a turn with the fate of the store's changes. Sets in the Applied phase have
// waited for this: they are cleaned up and answered, or undone at the subagents too. Then the
// queued output is written and dead peers are removed.
void Master::turnDone(bool changesRefused) {
    // The store's part of a Set is kept or was taken back with the turn:
    // the subagents finish or undo theirs likewise.
    for (size_t k = 0; k < sets_.size(); ++k) {
        SetTx &t = *sets_[k];
        if (t.done || t.phase != Phase::Applied) continue;
        if (changesRefused) {
            t.error = t.msg.v1 ? 5 : 14; // commitFailed
            // own holds positions from 0 and SNMP counts bindings from 1, so own {2, 4} blames
            // binding 3. Without a binding of the store's the first one is named.
            t.errorIndex = t.own.empty() ? 1 : t.own[0] + 1;
            t.phase = Phase::Undo;
            sendPhase(t, UndoSet, NowMs());
        } else {
            sendPhase(t, CleanupSet, NowMs());
            // Success is reported only now, because until this point the store's part could still
            // be taken back.
            finishSet(t);
        }
    }
    for (auto &p : peers_) {
        // A broken or overfull connection is closed outright, since its pending bytes would
        // otherwise keep the peer from being removed below.
        if (!p->conn.flush() || p->conn.pending() > kMaxUnsent) {
            if (!p->closing) closePeer(*p, "the connection broke");
            p->conn.close();
        }
    }
    // Peers are destroyed only here, after the loops that hold references to them. Closing peers
    // stay for another turn while they have bytes to send.
    peers_.erase(std::remove_if(peers_.begin(), peers_.end(),
                                [](const auto &p) { return p->closing && (!p->conn.open() || !p->conn.pending()); }),
                 peers_.end());
}

// Takes one connection from listener i per turn; poll reports the listener again if more are
// waiting. A failed accept4() is ignored, as the caller can simply come back.
void Master::accept(size_t i) {
    int fd = accept4(listeners_[i], nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    peers_.push_back(std::make_unique<Peer>(fd));
}

// Builds the answer to a subagent's PDU with the store's uptime in it, or 0 when the store has no
// uptime function.
Pdu Master::reply(const Pdu &req, uint16_t error) {
    Pdu r = ResponseTo(req, server_.store().uptime ? server_.store().uptime() : 0);
    r.error = error;
    return r;
}

// Handles one PDU from a subagent. Responses go to onAnswer() and are not answered; any other PDU
// gets one reply, sent on an early return or at the end with the error collected in the switch.
void Master::onPdu(Peer &p, const Pdu &pdu) {
    if (pdu.type == Response) return onAnswer(pdu, NowMs());
    if (pdu.type == Open) {
        if (p.sessions.size() >= kMaxSessionsPerPeer) return p.conn.send(reply(pdu, OpenFailed));
        uint32_t id = nextSession_++;
        // Session 0 means the store in the regions, so the counter goes from 4294967295 to 1.
        if (nextSession_ == 0) nextSession_ = 1;
        sessions_[id] = {id, &p, pdu.timeout, pdu.id, Printable(pdu.descr)};
        p.sessions.push_back(id);
        Log("AgentX session %u opened: \"%s\" (%s)", unsigned(id), sessions_[id].descr.c_str(),
            OidText(pdu.id).c_str());
        Pdu r = reply(pdu);
        r.sessionId = id;
        return p.conn.send(r);
    }
    auto it = sessions_.find(pdu.sessionId);
    // A session may be used only over the connection that opened it, so one subagent cannot close
    // or change the session of another by guessing its id.
    if (it == sessions_.end() || it->second.peer != &p) return p.conn.send(reply(pdu, NotOpen));
    if ((pdu.flags & NonDefaultContext) && HasContext(pdu.type))
        return p.conn.send(reply(pdu, UnsupportedContext));
    uint16_t error = 0;
    switch (pdu.type) {
    case Close:
        p.conn.send(reply(pdu));
        return closeSession(pdu.sessionId, "closed by the subagent");
    case Register: addRegistration(pdu, error); break;
    case Unregister: {
        auto before = regs_.size();
        regs_.erase(std::remove_if(regs_.begin(), regs_.end(),
                                   [&](const Reg &r) {
                                       // Session and priority must both match: a subagent can
                                       // withdraw only its own registrations, and the same subtree
                                       // at another priority stays.
                                       return r.session == pdu.sessionId && r.priority == pdu.priority &&
                                              (r.subtree == pdu.subtree ||
                                               (pdu.rangeSubid && Under(r.subtree, Oid(pdu.subtree.begin(),
                                                                                       pdu.subtree.begin() +
                                                                                           pdu.rangeSubid - 1))));
                                   }),
                    regs_.end());
        if (regs_.size() == before) error = UnknownRegistration;
        rebuild();
        break;
    }
    case IndexAllocate:
    case IndexDeallocate: {
        // Checked whole first: all bindings are allocated or none.
        std::vector<VarBind> vbs = pdu.vbs;
        for (size_t i = 0; i < vbs.size() && !error; ++i) {
            auto &used = indexes_[vbs[i].name];
            auto found = std::find(used.begin(), used.end(), vbs[i].value);
            if (pdu.type == IndexDeallocate) {
                if (found == used.end()) error = IndexNotAllocated;
            } else if (pdu.flags & (NewIndex | AnyIndex)) {
                if (vbs[i].value.syntax != SNMP_SYNTAX_INT) error = IndexWrongType;
                uint64_t top = 0;
                for (const auto &v : used) top = std::max(top, v.num);
                // One above the highest value in use, so gaps are not filled: with 1, 2 and 7
                // taken the result is 8, and with none taken it is 1.
                vbs[i].value.num = top + 1;
            } else if (found != used.end()) {
                error = IndexAlreadyAllocated;
            }
            if (error) {
                Pdu r = reply(pdu, error);
                r.index = uint16_t(i + 1);
                // The refusal carries the bindings as they came, not the copy in which new values
                // may already have been filled in.
                r.vbs = pdu.vbs;
                return p.conn.send(r);
            }
        }
        for (const auto &vb : vbs) {
            auto &used = indexes_[vb.name];
            if (pdu.type == IndexAllocate)
                used.push_back(vb.value);
            else
                used.erase(std::find(used.begin(), used.end(), vb.value));
        }
        Pdu r = reply(pdu);
        r.vbs = vbs;
        return p.conn.send(r);
    }
    case AddAgentCaps: caps_.push_back({pdu.sessionId, pdu.id, Printable(pdu.descr)}); break;
    case RemoveAgentCaps: {
        auto c = std::find_if(caps_.begin(), caps_.end(),
                              [&](const Caps &c) { return c.session == pdu.sessionId && c.id == pdu.id; });
        if (c == caps_.end())
            error = UnknownAgentCaps;
        else
            caps_.erase(c);
        break;
    }
    case Notify: {
        // On to the agent's targets: snmpTrapOID.0 names it, sysUpTime.0
        // (optional before it) is the agent's own when sent.
        size_t at = !pdu.vbs.empty() && pdu.vbs[0].name == kSysUpTime0 ? 1 : 0;
        // With sysUpTime.0 in front the trap OID must be the second binding, otherwise the first.
        // The bindings after it are passed on as the notification's objects.
        if (at >= pdu.vbs.size() || pdu.vbs[at].name != kSnmpTrapOid0 ||
            pdu.vbs[at].value.syntax != SNMP_SYNTAX_OID) {
            error = ProcessingError;
            break;
        }
        std::vector<Binding> vbs;
        for (size_t i = at + 1; i < pdu.vbs.size(); ++i) vbs.push_back({pdu.vbs[i].name, pdu.vbs[i].value});
        server_.notify(pdu.vbs[at].value.objectId(), vbs, false);
        break;
    }
    case Ping: break;
    default: error = ProcessingError; break; // a request only a master sends
    }
    p.conn.send(reply(pdu, error));
}

// Expands a range into single subtrees and checks them all before adding the first, so a refused
// registration leaves regs_ and the regions unchanged. The reason is handed back through error.
bool Master::addRegistration(const Pdu &pdu, uint16_t &error) {
    const Session &s = sessions_.at(pdu.sessionId);
    std::vector<Oid> subtrees;
    if (pdu.rangeSubid) {
        uint32_t from = pdu.subtree[pdu.rangeSubid - 1];
        // The difference is one less than the number of subtrees: 1 to 1024 gives 1023 and passes,
        // 1 to 1025 is refused. An upper bound below the start wraps to a huge value and is
        // refused as well.
        if (size_t(pdu.upperBound) - from >= kMaxRangeSpan) {
            Log("AgentX session %u \"%s\": registration of %s refused: a range of more than %zu", unsigned(s.id),
                s.descr.c_str(), OidText(pdu.subtree).c_str(), kMaxRangeSpan);
            error = RequestDenied;
            return false;
        }
        // rangeSubid counts from 1. Subtree 1.3.6.1.2.1.2.2.1.1.7 with rangeSubid 10 and upper
        // bound 22 becomes 22 subtrees, from column 1 to column 22, each ending in 7. The 64-bit
        // counter lets the loop end when the upper bound is 4294967295.
        for (uint64_t v = from; v <= pdu.upperBound; ++v) {
            Oid o = pdu.subtree;
            o[pdu.rangeSubid - 1] = uint32_t(v);
            subtrees.push_back(std::move(o));
        }
    } else {
        subtrees.push_back(pdu.subtree);
    }
    if (regs_.size() + subtrees.size() > kMaxRegistrations) {
        error = RequestDenied;
        return false;
    }
    for (const auto &o : subtrees) {
        // The same subtree at another priority is allowed, and rebuild() then picks the lower
        // number. To take over one of the store's subtrees, registered at 127, a subagent
        // therefore needs a priority below 127.
        auto same = [&](const Reg &r) { return r.subtree == o && r.priority == pdu.priority; };
        if (std::any_of(regs_.begin(), regs_.end(), same) || std::any_of(ownRegs_.begin(), ownRegs_.end(), same)) {
            Log("AgentX session %u \"%s\": registration of %s refused: a duplicate (the same subtree at priority "
                "%u is registered already)",
                unsigned(s.id), s.descr.c_str(), OidText(o).c_str(), unsigned(pdu.priority));
            error = DuplicateRegistration;
            return false;
        }
    }
    for (auto &o : subtrees) regs_.push_back({std::move(o), pdu.priority, pdu.sessionId, pdu.timeout});
    rebuild();
    return true;
}

void Master::rebuild() {
    std::vector<const Reg *> all;
    for (const auto &r : regs_) all.push_back(&r);
    for (const auto &r : ownRegs_) all.push_back(&r);
    std::vector<Oid> bounds;
    for (const Reg *r : all) {
        bounds.push_back(r->subtree);
        bounds.push_back(Successor(r->subtree));
    }
    std::sort(bounds.begin(), bounds.end());
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
    regions_.clear();
    // Starting at the empty OID puts any cursor inside some region, which regionAt() relies on
    // when it steps back by one.
    regions_.push_back({{}, 0});
    for (auto &b : bounds) {
        // Longest match, then the better (lower) priority.
        const Reg *best = nullptr;
        for (const Reg *r : all)
            if (Under(b, r->subtree) && (!best || r->subtree.size() > best->subtree.size() ||
                                         (r->subtree.size() == best->subtree.size() && r->priority < best->priority)))
                best = r;
        uint32_t owner = best ? best->session : 0;
        // Neighbours with the same owner are merged, so a walk asks that owner once instead of
        // stopping at each inner boundary.
        if (regions_.back().session != owner) regions_.push_back({std::move(b), owner});
    }
}

// Returns the region that holds the cursor and sets end to the start of the next one, or to the
// empty OID in the last region. A cursor equal to a start belongs to the region beginning there.
// The reference is valid only until the next rebuild().
const Master::Region &Master::regionAt(const Oid &cursor, Oid &end) const {
    auto it = std::upper_bound(regions_.begin(), regions_.end(), cursor,
                               [](const Oid &c, const Region &r) { return c < r.start; });
    end = it == regions_.end() ? Oid{} : it->start;
    return *std::prev(it);
}

// Seconds to wait for a session's answer. A timeout of 0 means none was given, so the search moves
// on and ends at the configured default.
uint8_t Master::timeoutOf(uint32_t session, const Oid &at) const {
    auto s = sessions_.find(session);
    if (s != sessions_.end() && s->second.timeout) return s->second.timeout;
    const Reg *best = nullptr;
    for (const auto &r : regs_)
        if (r.session == session && Under(at, r.subtree) && (!best || r.subtree.size() > best->subtree.size()))
            best = &r;
    if (best && best->timeout) return best->timeout;
    return uint8_t(options_.timeoutSec);
}

// Removes the session with its registrations and capabilities, then moves on whatever was waiting
// for it: read requests are routed anew and Sets count the session as failed.
void Master::closeSession(uint32_t id, const char *why) {
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return;
    Log("AgentX session %u \"%s\" closed: %s", unsigned(id), it->second.descr.c_str(), why);
    Peer *p = it->second.peer;
    p->sessions.erase(std::remove(p->sessions.begin(), p->sessions.end(), id), p->sessions.end());
    sessions_.erase(it);
    regs_.erase(std::remove_if(regs_.begin(), regs_.end(), [&](const Reg &r) { return r.session == id; }),
                regs_.end());
    caps_.erase(std::remove_if(caps_.begin(), caps_.end(), [&](const Caps &c) { return c.session == id; }),
                caps_.end());
    // Must come before the advance() calls below. With the old regions they would be routed to the
    // session just erased, which advance() looks up without a check.
    rebuild();
    // What waited for it goes on from the regions as they are now.
    uint64_t now = NowMs();
    for (auto &r : requests_)
        for (size_t i = 0; i < r->slots.size(); ++i)
            if (r->slots[i].waitingOn == id) {
                r->slots[i].waitingOn = 0;
                advance(*r, i, now);
            }
    // Kept out of the loop above because progress() may answer the request, and respond() clears
    // the slots that loop runs over.
    for (auto &r : requests_) progress(*r, now);
    for (size_t k = 0; k < sets_.size(); ++k) {
        SetTx &t = *sets_[k];
        bool was = false;
        // ok has been false since the phase's PDU was sent, so settle() will see this part as
        // failed. Sets that still wait for other sessions go on waiting.
        for (auto &part : t.parts)
            if (part.session == id && part.waiting) {
                part.waiting = false;
                part.error = GenErr;
                was = true;
            }
        if (was && std::none_of(t.parts.begin(), t.parts.end(), [](const SetPart &p) { return p.waiting; }))
            settle(t, now);
    }
}

void Master::closePeer(Peer &p, const char *why) {
    // A copy, because closeSession() removes each id from p.sessions while this loop runs.
    auto ids = p.sessions;
    for (uint32_t id : ids) closeSession(id, why);
    p.closing = true;
}

// Takes over a request in which subagents may have a part. On false msg is untouched and still the
// caller's to answer; on true it has been moved from and the answer is sent from here.
bool Master::take(int fd, const sockaddr_storage &from, socklen_t fromLen, SnmpRequest &msg) {
    if (regs_.empty() || requests_.size() + sets_.size() >= kMaxRequests) return false;
    int type = msg.pdu.type;
    for (const auto &vb : msg.pdu.vbs)
        if (vb.name.size() > kMaxOidLen) return false;
    if (type == snmpcodec::kSet) return startSet(fd, from, fromLen, msg);
    if ((type != snmpcodec::kGet && type != snmpcodec::kGetNext && type != snmpcodec::kGetBulk) ||
        (type == snmpcodec::kGetBulk && msg.v1))
        return false;
    auto r = std::make_unique<Request>();
    r->fd = fd;
    r->from = from;
    r->fromLen = fromLen;
    r->msg = std::move(msg);
    auto &pdu = r->msg.pdu;
    size_t n = pdu.vbs.size();
    if (type == snmpcodec::kGetBulk) {
        size_t nonRep = size_t(std::clamp(pdu.errorStatus, 0, int(n)));
        r->repeaters = n - nonRep;
        // In a GetBulk the errorStatus field carries the non-repeaters and errorIndex the
        // repetitions. Both come from the network and are clamped, so negative or oversized values
        // do no harm to the arithmetic.
        r->maxRounds = r->repeaters ? size_t(std::clamp(long(pdu.errorIndex), 0L, r->msg.maxRepetitions)) : 0;
        // With 4 repeaters, for instance, no more than 2000 / 4 = 500 rounds are run.
        if (r->repeaters) r->maxRounds = std::min(r->maxRounds, kMaxBulkBindings / r->repeaters);
    }
    for (const auto &vb : pdu.vbs) {
        Slot s;
        // cursor moves as the search goes on, while from keeps the name asked for, which an
        // endOfMibView answer has to carry.
        s.from = s.cursor = vb.name;
        r->slots.push_back(std::move(s));
    }
    requests_.push_back(std::move(r));
    Request &req = *requests_.back();
    uint64_t now = NowMs();
    // All slots are started before progress() looks at them, so the subagents involved work at the
    // same time and not one after another.
    for (size_t i = 0; i < req.slots.size(); ++i) advance(req, i, now);
    progress(req, now);
    return true;
}

// A request without a read view may see everything.
bool Master::hidden(const Request &r, const Oid &name) const {
    return r.msg.rights.read && !r.msg.rights.read->contains(name);
}

// Moves slot i on from its cursor until it has a result or waits for a subagent. The loop is
// needed because a region may hold nothing visible, and the search then goes on in the next one,
// perhaps under another owner.
void Master::advance(Request &r, size_t i, uint64_t now) {
    Slot &s = r.slots[i];
    const bool get = r.msg.pdu.type == snmpcodec::kGet;
    const bool v1 = r.msg.v1;
    for (;;) {
        Oid end;
        const Region &region = regionAt(s.cursor, end);
        // Only a Get is checked before the lookup, as it names the object itself. For the other
        // types the cursor may lie outside the view, and what counts is the name that is found.
        if (get && hidden(r, s.cursor)) {
            s.result = ToWire(s.cursor, Value{SNMP_SYNTAX_NOSUCHOBJECT, 0, {}});
            s.done = true;
            return;
        }
        if (region.session == 0) {
            VarBind vb;
            if (get) {
                vb = own_.get(s.cursor);
            } else if (!own_.next({s.cursor, end, s.include}, vb) ||
                       (v1 && vb.value.syntax == SNMP_SYNTAX_CNTR64)) {
                if (vb.value.syntax == SNMP_SYNTAX_CNTR64) {
                    // SNMPv1 has no Counter64, so the object is stepped over and the search goes
                    // on behind it.
                    s.cursor = vb.name;
                    s.include = false;
                    continue;
                }
                if (!end.empty()) {
                    // The start of the next region may itself be an object, hence include; without
                    // it that object would be missing from a walk.
                    s.cursor = end;
                    s.include = true;
                    continue;
                }
                vb = {s.from, {}};
                vb.value.syntax = SNMP_SYNTAX_ENDOFMIBVIEW;
            } else if (hidden(r, vb.name)) {
                // The view tells where the search may go on, which spares a visit to each hidden
                // object in turn.
                s.cursor = r.msg.rights.read->resume(vb.name);
                s.include = false;
                continue;
            }
            s.result = ToWire(vb.name, vb.value);
            s.done = true;
            return;
        }
        // The lookup cannot miss: only open sessions register, and closeSession() rebuilds the
        // regions in the same step that drops a session.
        auto sess = sessions_.find(region.session);
        Pdu q;
        q.type = get ? Get : GetNext;
        q.flags = NetworkByteOrder;
        q.sessionId = region.session;
        // The packet id is what onAnswer() matches a Response by, together with the session id.
        q.transactionId = q.packetId = nextPacket_++;
        q.ranges = {{s.cursor, get ? Oid{} : end, get ? false : s.include}};
        // A repeater asks for the repetitions left at once: one round trip
        // instead of one a repetition.
        const size_t left = r.maxRounds > r.rounds ? r.maxRounds - r.rounds : 0;
        // The repeaters are the last slots. With 20 rounds allowed and 5 done, 15 repetitions are
        // asked for in one PDU, and takeAhead() serves the later rounds from the answer.
        if (r.msg.pdu.type == snmpcodec::kGetBulk && i >= r.slots.size() - r.repeaters && left > 1) {
            q.type = GetBulk;
            q.maxRepetitions = uint16_t(std::min<size_t>(left, 1000));
        }
        // What is left of an earlier answer belongs to an older position and must not mix with the
        // new one.
        s.ahead.clear();
        s.aheadAt = 0;
        s.waitingOn = region.session;
        s.packet = q.packetId;
        s.deadline = now + 1000ull * timeoutOf(region.session, s.cursor);
        sess->second.peer->conn.send(q);
        return;
    }
}

// Finds the Set part or slot that waits for this packet id and session. An answer that matches
// nothing, such as one that came after its timeout, is dropped without effect.
void Master::onAnswer(const Pdu &pdu, uint64_t now) {
    for (auto &t : sets_)
        for (auto &part : t->parts)
            if (part.waiting && part.packet == pdu.packetId && part.session == pdu.sessionId)
                return onSetAnswer(*t, part, pdu, now);
    for (auto &rp : requests_) {
        Request &r = *rp;
        for (size_t i = 0; i < r.slots.size(); ++i) {
            Slot &s = r.slots[i];
            if (!s.waitingOn || s.packet != pdu.packetId || s.waitingOn != pdu.sessionId) continue;
            s.waitingOn = 0;
            const bool get = r.msg.pdu.type == snmpcodec::kGet;
            Oid end;
            // Looked up anew, because registrations may have changed while the subagent was
            // working.
            regionAt(s.cursor, end);
            if (pdu.error || pdu.vbs.empty() || (pdu.vbs.size() > 1 && r.msg.pdu.type != snmpcodec::kGetBulk)) {
                r.error = 5; // genErr
                r.errorIndex = int(i % std::max<size_t>(1, r.msg.pdu.vbs.size())) + 1;
            } else {
                const VarBind &vb = pdu.vbs[0];
                // An answer that does not lie ahead of the cursor could make a walk run in
                // circles, and one at or after the region's end belongs to another owner. A Get is
                // exempt, since it does not move.
                bool past = !get && (vb.value.syntax == SNMP_SYNTAX_ENDOFMIBVIEW || vb.name <= s.cursor ||
                                     (!end.empty() && !(vb.name < end)) ||
                                     (r.msg.v1 && vb.value.syntax == SNMP_SYNTAX_CNTR64));
                if (!past && !get && hidden(r, vb.name)) {
                    // Outside the request's view: the walk goes on past it.
                    s.cursor = r.msg.rights.read->resume(vb.name);
                    s.include = false;
                    advance(r, i, now);
                } else if (past && !get) {
                    // Nothing more there: on to the next region.
                    if (vb.value.syntax == SNMP_SYNTAX_CNTR64 && vb.name > s.cursor) {
                        // Only the Counter64 is skipped here; the search goes on right behind it
                        // and may well stay in the same region.
                        s.cursor = vb.name;
                        s.include = false;
                    } else if (!end.empty()) {
                        s.cursor = end;
                        s.include = true;
                    } else {
                        s.result = ToWire(s.from, Value{SNMP_SYNTAX_ENDOFMIBVIEW, 0, {}});
                        s.done = true;
                        progress(r, now);
                        return;
                    }
                    advance(r, i, now);
                } else {
                    s.result = ToWire(vb.name, vb.value);
                    s.done = true;
                    // The further repetitions of a GetBulk are kept for the coming rounds and
                    // checked one by one when their turn comes.
                    s.ahead.assign(pdu.vbs.begin() + 1, pdu.vbs.end());
                    s.aheadAt = 0;
                }
            }
            progress(r, now);
            return;
        }
    }
}

// Serves a slot's next round from bindings already received. On false the slot is still open, and
// the caller must go on with advance().
bool Master::takeAhead(Request &r, Slot &s) {
    if (s.aheadAt >= s.ahead.size()) return false;
    const VarBind &vb = s.ahead[s.aheadAt++];
    Oid end;
    // The cursor is the name found in the last round, so the order check below holds each binding
    // against the one before it.
    regionAt(s.cursor, end);
    // What a subagent sends past its region, the view or the end is asked
    // for again the ordinary way, which knows where the walk goes on.
    if (vb.value.syntax == SNMP_SYNTAX_ENDOFMIBVIEW || vb.name <= s.cursor || (!end.empty() && !(vb.name < end)) ||
        hidden(r, vb.name)) {
        s.ahead.clear();
        return false;
    }
    s.result = ToWire(vb.name, vb.value);
    s.done = true;
    return true;
}

// An error ends the request at once, even while other slots still wait for subagents.
bool Master::finished(const Request &r) const {
    return r.error || std::all_of(r.slots.begin(), r.slots.end(), [](const Slot &s) { return s.done; });
}

// A GetBulk goes on in rounds: the first answers the non-repeaters and the
// first repetition, each further one the next repetition.
void Master::progress(Request &r, uint64_t now) {
    // The error is -1 once the request was answered, which keeps it from being answered twice.
    // Rounds served from the store or from kept answers finish at once, so they are looped over
    // here without waiting. With 3 bindings, 1 non-repeater and 3 rounds the answer holds 1 + 2 *
    // 3 = 7 bindings.
    while (r.error >= 0 && finished(r)) {
        if (r.error || r.msg.pdu.type != snmpcodec::kGetBulk) return respond(r);
        size_t n = r.msg.pdu.vbs.size(), nonRep = n - r.repeaters;
        if (r.rounds == 0)
            for (size_t i = 0; i < nonRep; ++i) r.out.push_back(r.slots[i].result);
        if (r.maxRounds == 0) return respond(r);
        bool any = false;
        for (size_t i = nonRep; i < n; ++i) {
            r.out.push_back(r.slots[i].result);
            // When all repeaters have reached the end, further rounds would only repeat
            // endOfMibView, so the request is answered early.
            any |= r.slots[i].result.syntax != SNMP_SYNTAX_ENDOFMIBVIEW;
        }
        if (++r.rounds >= r.maxRounds || !any || r.out.size() >= kMaxBulkBindings) return respond(r);
        for (size_t i = nonRep; i < n; ++i) {
            Slot &s = r.slots[i];
            if (s.result.syntax == SNMP_SYNTAX_ENDOFMIBVIEW) continue; // stays at the end
            s.done = false;
            // The next search starts behind the name just found, and should it hit the end,
            // endOfMibView is reported under that name.
            s.from = s.cursor = s.result.name;
            s.include = false;
            if (!takeAhead(r, s)) advance(r, i, now);
        }
    }
}

// Encodes and sends the answer, then marks the request as done. The Request itself stays in
// requests_ until expire(), so callers that still hold a reference to it are not left with a
// dangling one.
void Master::respond(Request &r) {
    snmpcodec::Pdu resp;
    resp.type = snmpcodec::kResponse;
    resp.requestId = r.msg.pdu.requestId;
    const bool v1 = r.msg.v1;
    if (r.error) {
        resp.vbs = r.msg.pdu.vbs;
        resp.errorStatus = r.error;
        resp.errorIndex = r.errorIndex;
    } else if (r.msg.pdu.type == snmpcodec::kGetBulk) {
        resp.vbs = std::move(r.out);
    } else {
        for (size_t i = 0; i < r.slots.size(); ++i) {
            auto &res = r.slots[i].result;
            // SNMPv1 cannot carry these exceptions in a binding. The first one turns the whole
            // answer into noSuchName with the bindings as asked: if the third has no value, the
            // error index is 3.
            if (v1 && (res.syntax == SNMP_SYNTAX_NOSUCHOBJECT || res.syntax == SNMP_SYNTAX_NOSUCHINSTANCE ||
                       res.syntax == SNMP_SYNTAX_ENDOFMIBVIEW)) {
                resp.vbs = r.msg.pdu.vbs;
                resp.errorStatus = 2; // noSuchName
                resp.errorIndex = int(i + 1);
                break;
            }
            resp.vbs.push_back(res);
        }
    }
    std::vector<uint8_t> wire;
    bool ok = r.msg.encode(resp, wire);
    // Too big for one answer: the end of a GetBulk goes, as for the store.
    while (ok && wire.size() > r.msg.maxReply && resp.vbs.size() > 1 && r.msg.pdu.type == snmpcodec::kGetBulk) {
        // Estimates how many bindings fit from their average size: 100 bindings in 5000 bytes
        // against a limit of 1400 leave 28. At least one goes in each pass, so the loop ends even
        // if the estimate is too high.
        size_t want = size_t(double(resp.vbs.size()) * double(r.msg.maxReply) / double(wire.size()));
        resp.vbs.resize(std::max<size_t>(1, std::min(want, resp.vbs.size() - 1)));
        ok = r.msg.encode(resp, wire);
    }
    if (ok && wire.size() > r.msg.maxReply) {
        // tooBig goes out without bindings, so that the error itself fits.
        resp.vbs.clear();
        resp.errorStatus = 1; // tooBig
        resp.errorIndex = 0;
        ok = r.msg.encode(resp, wire);
    }
    if (ok) sendto(r.fd, wire.data(), wire.size(), 0, reinterpret_cast<const sockaddr *>(&r.from), r.fromLen);
    // With no slots left, late answers from subagents find nothing to match.
    r.slots.clear();
    r.error = -1; // answered: removed by expire()
}

// Fails what waited past its deadline and removes what is finished. Requests and Sets are erased
// only here, so the other methods can loop over both lists while they answer entries.
void Master::expire(uint64_t now) {
    for (auto &r : requests_)
        for (size_t i = 0; i < r->slots.size(); ++i) {
            Slot &s = r->slots[i];
            if (!s.waitingOn || s.deadline > now) continue;
            // That subagent did not answer in time: genErr for the request,
            // the session stays.
            s.waitingOn = 0;
            // One late subagent fails the whole request, as SNMP allows one error for an answer.
            // respond() has cleared the slots by then, which is why the loop is left.
            r->error = 5;
            r->errorIndex = int(i % std::max<size_t>(1, r->msg.pdu.vbs.size())) + 1;
            respond(*r);
            break;
        }
    requests_.erase(std::remove_if(requests_.begin(), requests_.end(), [](const auto &r) { return r->error < 0; }),
                    requests_.end());
    for (size_t k = 0; k < sets_.size(); ++k) {
        SetTx &t = *sets_[k];
        // A Set has one deadline for the running phase. In the Applied phase no part waits, so a
        // deadline that has passed changes nothing there.
        if (t.done || t.deadline > now) continue;
        bool late = false;
        for (auto &part : t.parts)
            if (part.waiting) {
                part.waiting = false;
                part.error = GenErr;
                late = true;
            }
        if (late) settle(t, now);
    }
    sets_.erase(std::remove_if(sets_.begin(), sets_.end(), [](const auto &t) { return t->done; }), sets_.end());
}

// Sorts the bindings by the owner of their region and starts the two-phase Set when a subagent has
// a share in it. The request is moved from only after the last return of false.
bool Master::startSet(int fd, const sockaddr_storage &from, socklen_t fromLen, SnmpRequest &req) {
    std::map<uint32_t, std::vector<size_t>> bySession;
    std::vector<size_t> own;
    for (size_t i = 0; i < req.pdu.vbs.size(); ++i) {
        Oid end;
        uint32_t session = regionAt(req.pdu.vbs[i].name, end).session;
        (session ? bySession[session] : own).push_back(i);
    }
    if (bySession.empty()) return false; // the store's alone, answered as ever
    auto t = std::make_unique<SetTx>();
    t->fd = fd;
    t->from = from;
    t->fromLen = fromLen;
    t->msg = std::move(req);
    t->own = std::move(own);
    for (const auto &vb : t->msg.pdu.vbs) t->in.push_back({vb.name, FromWire(vb)});
    // Each part has at least one binding, since its map entry was made by adding one; at[0] is
    // used later without a check.
    for (auto &[session, at] : bySession) t->parts.push_back({session, std::move(at)});
    t->transaction = nextPacket_++;
    SetTx &tx = *t;
    sets_.push_back(std::move(t));
    // Subagents take the master's word on access (RFC 2741 1): the rights
    // are checked here, for every binding, before any phase.
    const Rights &rights = tx.msg.rights;
    if (!rights.canWrite) {
        tx.error = tx.msg.v1 ? 2 : 6; // noSuchName, noAccess
        tx.errorIndex = 1;
    } else if (rights.write) {
        for (size_t i = 0; i < tx.in.size() && !tx.error; ++i)
            if (!rights.write->contains(tx.in[i].oid)) {
                tx.error = tx.msg.v1 ? 2 : 6;
                tx.errorIndex = i + 1;
            }
    }
    // A request without the rights is answered here, before a subagent has heard of it.
    if (tx.error)
        finishSet(tx);
    else
        sendPhase(tx, TestSet, NowMs());
    return true;
}

// Sends one phase's PDU to each session taking part and starts the wait for the answers. The ok
// left over from the commit is read before it is reset, as it decides who has something to undo.
void Master::sendPhase(SetTx &t, uint8_t type, uint64_t now) {
    uint64_t deadline = now;
    for (auto &part : t.parts) {
        auto s = sessions_.find(part.session);
        // A session gone fails a test or commit; it has nothing to undo,
        // and neither has one whose commit failed.
        if (s == sessions_.end() || (type == UndoSet && !part.ok)) {
            part.waiting = false;
            part.ok = type == UndoSet || type == CleanupSet || s != sessions_.end();
            part.error = part.ok ? 0 : GenErr;
            continue;
        }
        Pdu q;
        q.type = type;
        q.flags = NetworkByteOrder;
        q.sessionId = part.session;
        // The transaction id stays the same through all phases and ties them together for the
        // subagent; the packet id is new for each PDU.
        q.transactionId = t.transaction;
        q.packetId = part.packet = nextPacket_++;
        // The bindings go out with the test alone; the later phases refer to them by transaction.
        if (type == TestSet)
            for (size_t i : part.at) q.vbs.push_back({t.in[i].oid, t.in[i].value});
        s->second.peer->conn.send(q);
        // CleanupSet has no answer (RFC 2741 7.2.4.4).
        part.waiting = type != CleanupSet;
        part.ok = false;
        part.error = part.index = 0;
        // The phase lasts as long as its slowest session may take: timeouts of 2 and 5 seconds put
        // the deadline at now + 5000.
        if (part.waiting)
            deadline = std::max<uint64_t>(deadline, now + 1000ull * timeoutOf(part.session, t.in[part.at[0]].oid));
    }
    t.deadline = deadline;
    // Without anyone to wait for, no answer would ever move the Set on, so it is settled here.
    // CleanupSet is left out because the Set is finished by its caller, and settling would run the
    // old phase again.
    if (type != CleanupSet && std::none_of(t.parts.begin(), t.parts.end(), [](const SetPart &p) { return p.waiting; }))
        settle(t, now);
}

// Records one session's verdict for the phase; the last one to arrive settles it. index is the
// failing binding's place within this part, not within the request.
void Master::onSetAnswer(SetTx &t, SetPart &part, const Pdu &pdu, uint64_t now) {
    part.waiting = false;
    part.ok = pdu.error == 0;
    part.error = pdu.error;
    part.index = pdu.index;
    if (std::none_of(t.parts.begin(), t.parts.end(), [](const SetPart &p) { return p.waiting; })) settle(t, now);
}

// Tests the store's share of the bindings without changing the store. Returns 0 or the SNMP error
// and sets t.errorIndex in terms of the whole request.
long Master::testOwn(SetTx &t, SnmpSet &set) {
    std::vector<Binding> in;
    for (size_t i : t.own) in.push_back(t.in[i]);
    size_t bad = 0;
    long e = set.test(server_.store(), t.msg.v1, t.msg.rights, in, bad);
    // set.test() counts within the store's share: with own {1, 3} and bad 2 the request's binding
    // 4 is blamed.
    if (e) t.errorIndex = bad >= 1 && bad <= t.own.size() ? t.own[bad - 1] + 1 : 1;
    return e;
}

// All answers of a phase are in (or the time is up): the next phase.
void Master::settle(SetTx &t, uint64_t now) {
    // From Test the way leads to Commit and on to Applied, or to Undo if a commit or the store
    // fails. The store is changed only after all subagents have committed, since its changes can
    // still be taken back with the turn.
    const bool v1 = t.msg.v1;
    const SetPart *failed = nullptr;
    for (const auto &part : t.parts)
        if (!part.ok) {
            failed = &part;
            break;
        }
    // Translates a part's index to the request: at {2, 5} with index 2 gives 6. An index out of
    // range blames the part's first binding.
    auto blame = [&](const SetPart &part) {
        return part.index >= 1 && part.index <= part.at.size() ? part.at[part.index - 1] + 1 : part.at[0] + 1;
    };
    switch (t.phase) {
    case Phase::Test: {
        if (failed) {
            long e = failed->error;
            // SNMPv1 knows fewer errors (RFC 2576 4.3); AgentX's own are genErr.
            if (e > 18) e = 5;
            // For example noAccess (6) and notWritable (17) become noSuchName (2),
            // resourceUnavailable (13) becomes genErr (5), and wrongValue (10) becomes badValue
            // (3).
            if (v1 && e != 5)
                e = (e == 6 || e == 11 || e == 17 || e == 18) ? 2 : (e == 13 || e == 14 || e == 15) ? 5 : 3;
            t.error = e;
            t.errorIndex = blame(*failed);
        } else {
            SnmpSet set;
            t.error = testOwn(t, set);
        }
        if (t.error) {
            // Nothing was changed during the test, so the subagents only have to release what they
            // hold and no undo is needed.
            sendPhase(t, CleanupSet, now);
            return finishSet(t);
        }
        // The phase is set before sending because sendPhase() may call settle() right away, which
        // would otherwise take this for the test again.
        t.phase = Phase::Commit;
        return sendPhase(t, CommitSet, now);
    }
    case Phase::Commit: {
        if (failed) {
            t.error = v1 ? 5 : 14; // commitFailed
            t.errorIndex = blame(*failed);
        } else {
            // The store may have changed since the test: tested again, and
            // made in this turn, stored before the turn's answers leave.
            SnmpSet set;
            t.error = testOwn(t, set);
            if (!t.error) {
                std::vector<Binding> in;
                for (size_t i : t.own) in.push_back(t.in[i]);
                set.apply(server_.store(), in, t.ownOut);
                // No answer is sent yet: turnDone() learns whether the store kept the change and
                // then finishes or undoes the Set.
                t.phase = Phase::Applied;
                return;
            }
        }
        // The error set above stays through the undo and is what the manager gets, unless the undo
        // fails too.
        t.phase = Phase::Undo;
        return sendPhase(t, UndoSet, now);
    }
    case Phase::Undo:
        if (failed) {
            t.error = v1 ? 5 : 15; // undoFailed
            t.errorIndex = blame(*failed);
        }
        sendPhase(t, CleanupSet, now);
        return finishSet(t);
    case Phase::Applied: return;
    }
}

// Sends the Set's one answer and marks it done; expire() removes it later. It must run after the
// last phase was sent, as t.done ends all further handling.
void Master::finishSet(SetTx &t) {
    snmpcodec::Pdu resp;
    resp.type = snmpcodec::kResponse;
    resp.requestId = t.msg.pdu.requestId;
    resp.vbs = t.msg.pdu.vbs;
    if (t.error) {
        resp.errorStatus = int(t.error);
        resp.errorIndex = int(t.errorIndex);
    } else {
        // On success the store's bindings are replaced by what set.apply() put out, each at its
        // place in the request; the subagents' bindings go back as they were sent.
        for (size_t k = 0; k < t.own.size() && k < t.ownOut.size(); ++k) resp.vbs[t.own[k]] = t.ownOut[k];
    }
    std::vector<uint8_t> wire;
    if (t.msg.encode(resp, wire))
        sendto(t.fd, wire.data(), wire.size(), 0, reinterpret_cast<const sockaddr *>(&t.from), t.fromLen);
    t.done = true;
}

} // namespace cva::agentx
