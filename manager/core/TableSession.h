// The table view's requests, on a session of their own so that a running
// walk and the window's contact never see them: the agent entity in the
// Options page's version (with the SNMPv3 user), multi-binding GetNext and
// GetBulk, answers matched by request identifier. Qt-free.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "AgentSession.h"
#include "Protocol.h"
#include "TableFetch.h"

namespace mcore {

// One received answer; its handles and bindings go back to the library
// when it goes out of scope.
using TableReply = ReceivedAnswer;

class TableSession {
public:
    // Opens the session (once) and makes the agent entity anew. false with
    // `error` set when the address or the SNMPv3 settings cannot be used.
    bool Target(const KxSnmpSink *sink, smiUINT32 message, const std::string &agent, const std::string &community,
                const ProtocolSettings &protocol, int32_t retransmits, int32_t timeout, std::string &error);
    // Sends the request; its id, or 0 with `error` set.
    int32_t Send(const TableRequest &request, std::string &error);
    // Receives what a notification announces (wParam, lParam as posted).
    void Take(uint32_t wParam, uint32_t lParam, TableReply &into);
    void Close();

private:
    RequestTarget FTarget;
};

} // namespace mcore
