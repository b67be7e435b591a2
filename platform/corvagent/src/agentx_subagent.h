// The agent as an AgentX subagent of a master agent (RFC 2741): one session
// that registers the framework's objects and answers the master's requests
// from the store; when the master goes away it connects again after 1 s,
// doubling to 60 s, and registers again.
#pragma once

#include "agentx_conn.h"
#include "agentx_store.h"
#include "server.h"

#include <string>
#include <vector>

namespace cva::agentx {

// The subtrees the agent offers a master: every object of its modules, but
// not what a master serves itself (the system group, SNMP statistics and
// the SNMP framework's objects).
std::vector<Oid> SubagentSubtrees(const Store &store);

class Subagent : public LoopPart {
public:
    Subagent(Store &store, Address master);
    ~Subagent() override;
    void watch(std::vector<pollfd> &fds, uint64_t nowMs, int &timeoutMs) override;
    void ready(const pollfd *fds, size_t n, uint64_t nowMs) override;
    void turnDone(bool changesRefused) override;
    // Sends a notification to the master (sysUpTime.0 and snmpTrapOID.0
    // first, then vbs); dropped while no session is open.
    bool notify(const Oid &trapOid, const std::vector<Binding> &vbs);

private:
    enum class State { Idle, Connecting, Opening, Registering, Serving };
    void connect(uint64_t now);
    void sendOpen();
    void lost(const std::string &why, uint64_t now);
    void onPdu(const Pdu &pdu, uint64_t now);
    void onResponse(const Pdu &pdu, uint64_t now);
    Pdu request(uint8_t type);
    Pdu answer(const Pdu &req);

    Store &store_;
    Address master_;
    Conn conn_;
    StoreAnswers answers_;
    std::vector<Oid> subtrees_;
    State state_ = State::Idle;
    uint64_t retryAt_ = 0;
    uint64_t backoffMs_ = 1000;
    uint32_t session_ = 0, nextPacket_ = 1;
    size_t registersLeft_ = 0;
    uint32_t openPacket_ = 0;
    // A CommitSet's answer waits for the turn's journal write: refused, it
    // says commitFailed instead.
    bool commitAnswered_ = false;
    Pdu commitAnswer_;
    bool loggedDown_ = false;
};

} // namespace cva::agentx
