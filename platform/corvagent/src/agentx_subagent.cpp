/*
 * Runs one AgentX session as a state machine driven by the event loop: watch() starts connects and
 * enforces deadlines, ready() completes the connect and passes received PDUs to onPdu(), and
 * turnDone() flushes what the turn queued. The state goes from Idle through Connecting, Opening
 * and Registering to Serving, and lost() returns it to Idle with a growing delay. The subtrees
 * registered with the master are also the ones answers_ is limited to. retryAt_ means the next
 * connect attempt while Idle and the setup deadline from then until Serving.
 */
#include "agentx_subagent.h"

#include "kxsmi.h"

#include <algorithm>
#include <chrono>

namespace cva::agentx {

namespace {

constexpr uint64_t kMaxBackoffMs = 60000;
// A master that takes longer than this for the Open or a Register is
// given up on, and tried again later.
constexpr uint64_t kSetupTimeoutMs = 10000;
constexpr size_t kMaxUnsent = 4 * 1024 * 1024;
const Oid kAgentId = {1, 3, 6, 1, 4, 1, 64999};

uint64_t NowMs() {
    using namespace std::chrono;
    // The steady clock keeps retries and deadlines unaffected when the wall clock is set.
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool Under(const Oid &o, const Oid &prefix) {
    return o.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), o.begin());
}

} // namespace

std::vector<Oid> SubagentSubtrees(const Store &store) {
    static const Oid kMasters[] = {
        {1, 3, 6, 1, 2, 1, 1},  // system
        {1, 3, 6, 1, 2, 1, 11}, // snmp (statistics)
        {1, 3, 6, 1, 6, 3},     // snmpModules: engine, targets, USM...
    };
    auto ours = [&](const Oid &o) {
        return std::none_of(std::begin(kMasters), std::end(kMasters), [&](const Oid &m) { return Under(o, m); });
    };
    std::vector<Oid> out;
    for (const auto &s : store.scalars())
        if (ours(s->oid)) out.push_back(s->oid);
    for (const auto &t : store.tables()) {
        Oid table(t->oid.begin(), t->oid.end() - 1); // the table, over its entry
        if (ours(table)) out.push_back(std::move(table));
    }
    std::sort(out.begin(), out.end());
    // One registration for a subtree and whatever lies under it.
    std::vector<Oid> merged;
    for (auto &o : out)
        if (merged.empty() || !Under(o, merged.back())) merged.push_back(std::move(o));
    return merged;
}

Subagent::Subagent(Store &store, Address master)
    : store_(store), master_(std::move(master)), answers_(store), subtrees_(SubagentSubtrees(store)) {
    // subtrees_ is declared after answers_ and so is not built yet when answers_ is constructed;
    // the list can be handed over only here. It is computed once and stays the same across
    // reconnects.
    answers_.setServed(subtrees_);
}

// No loop turn follows to send the Close, hence the flush here.
Subagent::~Subagent() {
    if (state_ == State::Serving || state_ == State::Registering) {
        Pdu close = request(Close);
        close.reason = ReasonShutdown;
        conn_.send(close);
        conn_.flush();
    }
}

Pdu Subagent::request(uint8_t type) {
    Pdu p;
    p.type = type;
    p.flags = NetworkByteOrder;
    p.sessionId = session_;
    // IDs are handed out consecutively; onResponse() relies on that to match a refusal to its
    // subtree.
    p.packetId = nextPacket_++;
    return p;
}

void Subagent::connect(uint64_t now) {
    std::string error;
    session_ = 0;
    if (!conn_.connect(master_, error)) return lost(error, now);
    state_ = State::Connecting;
    // From here retryAt_ is the deadline for the whole setup, connect, Open and registrations
    // together.
    retryAt_ = now + kSetupTimeoutMs;
    if (!conn_.connecting()) {
        sendOpen();
    }
}

void Subagent::sendOpen() {
    state_ = State::Opening;
    Pdu open = request(Open);
    open.id = kAgentId;
    open.descr = "corvagentd";
    openPacket_ = open.packetId;
    conn_.send(open);
}

// Must clear the pending set and the held commit answer, or the next session would send an answer
// that belongs to this one. After an established session drops, the delays run 1, 2, 4, 8, 16, 32
// and then 60 s; the first failed reconnect is logged and later ones stay silent until
// registration completes.
void Subagent::lost(const std::string &why, uint64_t now) {
    bool wasUp = state_ == State::Serving || state_ == State::Registering;
    conn_.close();
    state_ = State::Idle;
    answers_.cleanupSet();
    commitAnswered_ = false;
    if (wasUp) {
        Log("AgentX master %s: session %u lost (%s); connecting again", master_.text.c_str(), unsigned(session_),
            why.c_str());
        backoffMs_ = 1000;
        loggedDown_ = false;
    } else if (!loggedDown_) {
        Log("AgentX master %s cannot be reached (%s); trying again, at most every %llu s", master_.text.c_str(),
            why.c_str(), static_cast<unsigned long long>(kMaxBackoffMs / 1000));
        loggedDown_ = true;
    }
    retryAt_ = now + backoffMs_;
    backoffMs_ = std::min(backoffMs_ * 2, kMaxBackoffMs);
}

void Subagent::watch(std::vector<pollfd> &fds, uint64_t now, int &timeoutMs) {
    if (state_ == State::Idle && now >= retryAt_) connect(now);
    if (state_ != State::Idle && state_ != State::Serving && now >= retryAt_)
        lost("the master did not answer the session's setup in time", now);
    if (state_ != State::Serving) timeoutMs = std::min(timeoutMs, int(retryAt_ > now ? retryAt_ - now : 1));
    // POLLOUT is requested only while there is something to write; a socket with room in its
    // buffer would otherwise wake the loop at once.
    if (conn_.open()) fds.push_back({conn_.fd(), short(POLLIN | (conn_.wantsWrite() ? POLLOUT : 0)), 0});
}

void Subagent::ready(const pollfd *fds, size_t n, uint64_t now) {
    if (n == 0 || !conn_.open() || !fds[0].revents) return;
    std::string error;
    if (conn_.connecting()) {
        if (!(fds[0].revents & (POLLOUT | POLLERR | POLLHUP))) return;
        if (!conn_.finishConnect(error)) return lost(error, now);
        return sendOpen();
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        // A closed connection is acted on only after the loop below has handled the PDUs that
        // arrived before the close.
        bool alive = conn_.receive();
        Pdu pdu;
        std::string why;
        for (;;) {
            auto got = conn_.next(pdu, why);
            if (got == Conn::Next::None) break;
            if (got == Conn::Next::Malformed) {
                Pdu close = request(Close);
                close.reason = ReasonParseError;
                conn_.send(close);
                // lost() closes the connection next, so the Close has to be pushed out now.
                conn_.flush();
                return lost("a malformed PDU from the master: " + why, now);
            }
            onPdu(pdu, now);
            // onPdu() may have ended the session through lost().
            if (!conn_.open()) return;
        }
        if (!alive) return lost("the master closed the connection", now);
    }
}

void Subagent::onPdu(const Pdu &pdu, uint64_t now) {
    if (pdu.type == Response) return onResponse(pdu, now);
    // Requests make sense only once the master has given a session ID, which happens on entering
    // Registering.
    if (state_ != State::Serving && state_ != State::Registering) return;
    if (pdu.type == Close) return lost("the master closed the session", now);
    if (pdu.type == CleanupSet) return answers_.cleanupSet(); // no answer
    Pdu resp = answer(pdu);
    if (pdu.type == CommitSet) {
        commitAnswered_ = true;
        commitAnswer_ = std::move(resp);
        return;
    }
    conn_.send(resp);
}

Pdu Subagent::answer(const Pdu &req) {
    Pdu resp = ResponseTo(req, store_.uptime ? store_.uptime() : 0);
    if ((req.flags & NonDefaultContext) && HasContext(req.type) && req.type != Ping) {
        resp.error = UnsupportedContext;
        return resp;
    }
    switch (req.type) {
    case Get:
    case GetNext:
    case GetBulk: answers_.read(req, resp); break;
    case TestSet: answers_.testSet(req.vbs, resp.error, resp.index); break;
    case CommitSet: answers_.commitSet(resp.error, resp.index); break;
    case UndoSet: answers_.undoSet(resp.error, resp.index); break;
    case Ping: break;
    default: resp.error = ProcessingError; break; // nothing a master sends a subagent
    }
    return resp;
}

void Subagent::onResponse(const Pdu &pdu, uint64_t now) {
    if (state_ == State::Opening && pdu.packetId == openPacket_) {
        if (pdu.error) return lost("the master refused the session (error " + std::to_string(pdu.error) + ")", now);
        // Must be set before the registrations are built, since request() stamps them with it.
        session_ = pdu.sessionId;
        state_ = State::Registering;
        registersLeft_ = subtrees_.size();
        for (const auto &s : subtrees_) {
            Pdu reg = request(Register);
            reg.subtree = s;
            conn_.send(reg);
        }
        if (subtrees_.empty()) state_ = State::Serving;
        Log("AgentX master %s: session %u open, registering %zu subtrees", master_.text.c_str(), unsigned(session_),
            subtrees_.size());
        return;
    }
    if (state_ != State::Registering || registersLeft_ == 0) return;
    // A refusal is logged but still counted below, so the other subtrees get served. With the Open
    // as packet 7 and registrations 8, 9 and 10, a refusal of 9 gives index 1.
    if (pdu.error) {
        // The packet IDs of the registrations follow the Open's.
        size_t i = pdu.packetId - openPacket_ - 1;
        std::string what = i < subtrees_.size() ? OidText(subtrees_[i]) : "?";
        Log("AgentX master %s refused the registration of %s: %s", master_.text.c_str(), what.c_str(),
            pdu.error == DuplicateRegistration ? "another subagent registered it already"
                                               : ("error " + std::to_string(pdu.error)).c_str());
    }
    if (--registersLeft_ == 0) {
        state_ = State::Serving;
        backoffMs_ = 1000;
        loggedDown_ = false;
    }
}

void Subagent::turnDone(bool changesRefused) {
    if (commitAnswered_) {
        // Taken back with the rest of the turn: nothing of the set stands.
        if (changesRefused && commitAnswer_.error == 0) {
            commitAnswer_.error = 14; // commitFailed
            commitAnswer_.index = 1;
            // The store has already taken the change back, so the remembered old values must not
            // be applied by a later UndoSet.
            answers_.cleanupSet();
        }
        conn_.send(commitAnswer_);
        commitAnswered_ = false;
    }
    if (!conn_.open() || conn_.connecting()) return;
    if (!conn_.flush()) return lost("the connection broke", NowMs());
    if (conn_.pending() > kMaxUnsent) lost("the master does not read its answers", NowMs());
}

// True means the notification was queued, not that the master received it; the bytes go out with a
// later flush.
bool Subagent::notify(const Oid &trapOid, const std::vector<Binding> &vbs) {
    if (state_ != State::Serving) return false;
    Pdu n = request(Notify);
    n.vbs.push_back({kSysUpTime0, Value{SNMP_SYNTAX_TIMETICKS, store_.uptime ? store_.uptime() : 0, {}}});
    Value trap{SNMP_SYNTAX_OID, 0, {}};
    trap.setObjectId(trapOid);
    n.vbs.push_back({kSnmpTrapOid0, std::move(trap)});
    for (const auto &b : vbs) n.vbs.push_back({b.oid, b.value});
    conn_.send(n);
    return true;
}

} // namespace cva::agentx
