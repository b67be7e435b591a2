#include "TableSession.h"

namespace mcore {

std::string TableSession::LastErrorText() const {
    char text[512] = {};
    KxSnmpLastErrorText(FSession, sizeof text, text);
    if (text[0]) return text;
    return "error " + std::to_string(SnmpGetLastError(FSession));
}

bool TableSession::Target(const KxSnmpSink *sink, smiUINT32 message, const std::string &agent,
                          const std::string &community, const ProtocolSettings &p, int32_t retransmits, int32_t timeout,
                          std::string &error) {
    return MakeAgentTarget(sink, message, FSession, FAgent, FContext, agent, community, p, retransmits, timeout, error);
}

int32_t TableSession::Send(const TableRequest &request, std::string &error) {
    if (FSession == 0 || FAgent == 0 || request.Names.empty()) {
        error = "nothing to send";
        return 0;
    }
    const HSNMP_VBL vbl = SnmpCreateVbl(FSession, nullptr, nullptr);
    bool ok = vbl != 0;
    for (const std::vector<uint32_t> &n : request.Names) {
        if (!ok) break;
        std::vector<smiUINT32> ids(n.begin(), n.end());
        const smiOID name = {smiUINT32(ids.size()), ids.data()};
        ok = SnmpSetVb(vbl, 0, &name, nullptr) != SNMPAPI_FAILURE;
    }
    // Identifiers stay positive and non-zero; 0 means "not sent".
    FRequestId = FRequestId >= 0x7FFFFFFF - 1 ? 1 : FRequestId + 1;
    // GetBulk: non-repeaters in the error status slot, max-repetitions in
    // the error index slot.
    const HSNMP_PDU pdu = ok ? SnmpCreatePdu(FSession, request.PduType, FRequestId, 0,
                                             request.PduType == SNMP_PDU_GETBULK ? request.MaxRepetitions : 0, vbl)
                             : 0;
    const bool sent = pdu != 0 && SnmpSendMsg(FSession, 0, FAgent, FContext, pdu) != SNMPAPI_FAILURE;
    if (!sent) error = "request not sent: " + LastErrorText();
    if (pdu) SnmpFreePdu(pdu);
    if (vbl) SnmpFreeVbl(vbl);
    return sent ? FRequestId : 0;
}

void TableSession::Take(uint32_t wParam, uint32_t lParam, TableReply &into) { into.Receive(FSession, wParam, lParam); }

void TableSession::Close() { CloseAgentTarget(FSession, FAgent, FContext); }

} // namespace mcore
