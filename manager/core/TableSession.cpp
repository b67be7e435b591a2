/*
 * Sends table requests and receives their answers through one RequestTarget, which holds the
 * session. Target must succeed before Send, which otherwise returns 0 with an error.
 */
#include "TableSession.h"

namespace mcore {

bool TableSession::Target(const KxSnmpSink *sink, smiUINT32 message, const std::string &agent,
                          const std::string &community, const ProtocolSettings &p, int32_t retransmits, int32_t timeout,
                          std::string &error) {
    return FTarget.Target(sink, message, agent, community, p, retransmits, timeout, error);
}

int32_t TableSession::Send(const TableRequest &request, std::string &error) {
    if (!FTarget.Ready() || request.Names.empty()) {
        error = "nothing to send";
        return 0;
    }
    const HSNMP_VBL vbl = FTarget.NameList(request.Names);
    const int32_t id = FTarget.Send(request.PduType, vbl, request.MaxRepetitions);
    if (id == 0) error = "request not sent: " + FTarget.LastErrorText();
    // The list is freed whether or not the send succeeded, and only after the failure's text has
    // been read.
    if (vbl) SnmpFreeVbl(vbl);
    return id;
}

void TableSession::Take(uint32_t wParam, uint32_t lParam, TableReply &into) {
    into.Receive(FTarget.Session(), wParam, lParam);
}

void TableSession::Close() { FTarget.Close(); }

} // namespace mcore
