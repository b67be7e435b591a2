/*
 * Sends each watch poll as a single Get and matches the answer to the instances asked for. Target
 * has to prepare the session and agent before SendGet will send; Take then copies a notification
 * into a plain WatchAnswer, and JudgeWatchAnswer turns that into one reading per instance, in the
 * order asked. The judging uses no session, so it works on the answer's data alone.
 */
#include "WatchRequest.h"

#include "NodeRequest.h"

namespace mcore {

const std::vector<uint32_t> &SysUpTimeInstance() {
    static const std::vector<uint32_t> oid = {1, 3, 6, 1, 2, 1, 1, 3, 0};
    return oid;
}

WatchPollResult JudgeWatchAnswer(const WatchAnswer &a, bool upTimeFirst,
                                 const std::vector<std::vector<uint32_t>> &asked) {
    WatchPollResult r;
    // With sysUpTime in front, the answer to asked[i] is binding i + 1.
    const size_t skip = upTimeFirst ? 1 : 0;
    if (a.Error != 0) {
        r.Failed = true;
        r.Problem = a.Error == SNMPAPI_TL_TIMEOUT ? std::string("no answer (TIMEOUT)")
                                                  : "request failed: error " + std::to_string(a.Error);
        r.Readings.assign(asked.size(), FailedReading(r.Problem));
        return r;
    }
    if (a.ErrorStatus != SNMP_ERROR_NOERROR) {
        const std::string status = ErrorStatusText(a.ErrorStatus);
        r.Problem = status + " (" + std::to_string(a.ErrorStatus) + ")";
        r.Readings.assign(asked.size(), FailedReading("not read (" + status + " in the same request)"));
        // The error index counts sysUpTime as well; 0 points at none.
        if (a.ErrorIndex > int32_t(skip) && size_t(a.ErrorIndex) - 1 - skip < asked.size()) {
            // The index counts from 1: with sysUpTime first, an index of 3 means asked[1] (3 - 1 -
            // 1). The test above keeps this subtraction from going below zero.
            r.Faulty = size_t(a.ErrorIndex) - 1 - skip;
            r.Readings[*r.Faulty] = FailedReading(status);
        } else if (upTimeFirst && a.ErrorIndex == 1) {
            // The fault lies with sysUpTime itself, so Faulty stays unset and the instances remain
            // "not read".
            r.Problem = "sysUpTime: " + r.Problem;
        } else {
            // The index points at no binding of the request, so no single instance can be blamed
            // and the whole poll counts as failed.
            r.Failed = true;
        }
        return r;
    }
    if (upTimeFirst && !a.Readings.empty() && a.Names[0] == SysUpTimeInstance() && a.Readings[0].Ok &&
        a.Readings[0].Syntax == SNMP_SYNTAX_TIMETICKS)
        r.UpTime = uint32_t(a.Readings[0].Raw);
    // Take fills Names and Readings in step, so the size check on Readings covers Names too. Each
    // instance is judged alone: a short answer or a wrong name spoils just the readings concerned.
    for (size_t i = 0; i < asked.size(); ++i) {
        const size_t k = i + skip;
        if (k >= a.Readings.size()) {
            r.Readings.push_back(FailedReading("missing from the answer"));
        } else if (a.Names[k] != asked[i]) {
            r.Readings.push_back(FailedReading("the answer names another instance"));
        } else {
            r.Readings.push_back(a.Readings[k]);
        }
    }
    return r;
}

bool WatchRequests::Target(const KxSnmpSink *sink, smiUINT32 message, const std::string &agent,
                           const std::string &community, const ProtocolSettings &protocol, int32_t retransmits,
                           int32_t timeout, std::string &problem) {
    return FTarget.Target(sink, message, agent, community, protocol, retransmits, timeout, problem);
}

// Returns 0 without sending when the target is not ready or names is empty. The binding list is
// freed here whether or not the send succeeded.
int32_t WatchRequests::SendGet(const std::vector<std::vector<uint32_t>> &names) {
    if (!FTarget.Ready() || names.empty()) return 0;
    const HSNMP_VBL vbl = FTarget.NameList(names);
    const int32_t id = FTarget.Send(SNMP_PDU_GET, vbl);
    if (vbl) SnmpFreeVbl(vbl);
    return id;
}

// Starts from an empty answer, so nothing of an earlier poll survives. On a library error just
// Error and RequestId are filled.
void WatchRequests::Take(uint32_t wParam, uint32_t lParam, WatchAnswer &a) {
    a = WatchAnswer();
    ReceivedAnswer in;
    in.Receive(FTarget.Session(), wParam, lParam);
    a.Error = in.View.Error;
    a.RequestId = in.RequestId;
    if (a.Error != 0) return;
    a.ErrorStatus = in.View.ErrorStatus;
    a.ErrorIndex = in.ErrorIndex;
    for (const AnswerBinding &b : in.Bindings) {
        // Copies the sub-identifiers, because the received answer is local and ends with this
        // call.
        a.Names.emplace_back(b.Name.ptr, b.Name.ptr + b.Name.len);
        a.Readings.push_back(ReadingOf(b.Value));
    }
}

void WatchRequests::Close() { FTarget.Close(); }

} // namespace mcore
