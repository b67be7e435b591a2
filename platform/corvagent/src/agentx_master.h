// The agent as an AgentX master (RFC 2741): subagents connect to its
// sockets, open sessions and register subtrees; SNMP reads for what they
// registered are passed on to them, the rest is answered from the store.
#pragma once

#include "agentx_conn.h"
#include "agentx_store.h"
#include "server.h"
#include "snmp.h"

#include "snmpcodec.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace cva::agentx {

struct MasterOptions {
    std::vector<Address> listen;
    unsigned timeoutSec = 1;
    std::string owner, group; // of the Unix sockets; empty: the agent's
    unsigned mode = 0660;
};

class Master : public LoopPart {
public:
    Master(Server &server, MasterOptions options);
    ~Master() override;
    bool start(std::string &error);
    void watch(std::vector<pollfd> &fds, uint64_t nowMs, int &timeoutMs) override;
    void ready(const pollfd *fds, size_t n, uint64_t nowMs) override;
    void turnDone(bool changesRefused) override;
    // The SNMP requests of the server: true when taken.
    bool take(int fd, const sockaddr_storage &from, socklen_t fromLen, SnmpRequest &req);

private:
    struct Peer;
    struct Session {
        uint32_t id;
        Peer *peer;
        uint8_t timeout;
        Oid oid;
        std::string descr;
    };
    struct Reg {
        Oid subtree;
        uint8_t priority;
        uint32_t session; // 0: the agent's own objects
        uint8_t timeout;
    };
    struct Region {
        Oid start;
        uint32_t session;
    };
    struct Slot {
        Oid from; // where this step of the walk began: an endOfMibView names it
        Oid cursor;
        bool include = false;
        bool done = false;
        snmpcodec::VarBind result;
        // A repeater's later repetitions, asked for in one AgentX GetBulk.
        std::vector<VarBind> ahead;
        size_t aheadAt = 0;
        uint32_t waitingOn = 0; // session asked, 0: none
        uint32_t packet = 0;
        uint64_t deadline = 0;
    };
    struct Request {
        int fd;
        sockaddr_storage from;
        socklen_t fromLen;
        SnmpRequest msg;
        std::vector<Slot> slots;
        size_t repeaters = 0, rounds = 0, maxRounds = 0;
        std::vector<snmpcodec::VarBind> out;
        int error = 0, errorIndex = 0;
    };

    void accept(size_t listener);
    void onPdu(Peer &peer, const Pdu &pdu);
    Pdu reply(const Pdu &req, uint16_t error = 0);
    void closeSession(uint32_t id, const char *why);
    void closePeer(Peer &peer, const char *why);
    bool addRegistration(const Pdu &pdu, uint16_t &error);
    void rebuild();
    // The region cursor lies in, and where it ends (empty: nowhere).
    const Region &regionAt(const Oid &cursor, Oid &end) const;
    uint8_t timeoutOf(uint32_t session, const Oid &subtree) const;
    void advance(Request &r, size_t slot, uint64_t now);
    // The slot's next result from what a GetBulk brought ahead; false when
    // none fits there (the walk goes on by asking).
    bool takeAhead(Request &r, Slot &s);
    void onAnswer(const Pdu &pdu, uint64_t now);
    void progress(Request &r, uint64_t now);
    bool finished(const Request &r) const;
    void respond(Request &r);
    void expire(uint64_t now);
    // A binding past the request's read view: the walk skips it.
    bool hidden(const Request &r, const Oid &name) const;

    // A Set across subagents and the store (RFC 2741 7.2.1.3): TestSet
    // everywhere, then CommitSet, UndoSet when a commit fails, CleanupSet
    // at the end; the store's part is made once every subagent committed.
    enum class Phase { Test, Commit, Applied, Undo };
    struct SetPart {
        uint32_t session;
        std::vector<size_t> at; // the request's bindings it holds
        uint32_t packet = 0;
        bool waiting = false, ok = false;
        uint16_t error = 0, index = 0;
    };
    struct SetTx {
        int fd;
        sockaddr_storage from;
        socklen_t fromLen;
        SnmpRequest msg;
        std::vector<Binding> in;
        std::vector<size_t> own; // the store's bindings
        std::vector<SetPart> parts;
        Phase phase = Phase::Test;
        uint32_t transaction = 0;
        uint64_t deadline = 0;
        long error = 0;
        size_t errorIndex = 0;
        std::vector<snmpcodec::VarBind> ownOut;
        bool done = false;
    };
    bool startSet(int fd, const sockaddr_storage &from, socklen_t fromLen, SnmpRequest &req);
    void sendPhase(SetTx &t, uint8_t type, uint64_t now);
    void onSetAnswer(SetTx &t, SetPart &part, const Pdu &pdu, uint64_t now);
    void settle(SetTx &t, uint64_t now);
    void finishSet(SetTx &t);
    long testOwn(SetTx &t, SnmpSet &set);

    Server &server_;
    MasterOptions options_;
    StoreAnswers own_;
    std::vector<int> listeners_;
    std::vector<std::string> paths_; // Unix sockets made, removed at the end
    std::vector<std::unique_ptr<Peer>> peers_;
    std::map<uint32_t, Session> sessions_;
    std::vector<Reg> regs_, ownRegs_;
    std::vector<Region> regions_;
    std::map<Oid, std::vector<Value>> indexes_; // allocated, by index object
    struct Caps {
        uint32_t session;
        Oid id;
        std::string descr;
    };
    std::vector<Caps> caps_;
    std::vector<std::unique_ptr<Request>> requests_;
    std::vector<std::unique_ptr<SetTx>> sets_;
    uint32_t nextSession_ = 1, nextPacket_ = 1;
};

} // namespace cva::agentx
