// The watch's own session: one Get of every watched instance per poll,
// with the version and SNMPv3 user of the Options page, beside the
// window's contact and walk so that neither disturbs the other. Answers are
// read at once into plain readings; nothing of the library's is kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Protocol.h"
#include "WatchSeries.h"
#include "kxwsnmp.h"

namespace mcore {

// What one poll brought.
struct WatchAnswer {
    int32_t RequestId = 0;
    uint32_t Error = 0; // the library's error code (SNMPAPI_TL_TIMEOUT: no answer); 0: an answer came
    int32_t ErrorStatus = 0;
    int32_t ErrorIndex = 0; // from 1, as the agent counts its bindings
    std::vector<std::vector<uint32_t>> Names;
    std::vector<WatchReading> Readings;
};

// The readings of a poll's answer for the instances asked for, in the
// order asked; sysUpTime (when asked first) apart. An error status spoils
// every binding: the one it points at gets the status in words, the others
// "not read". A binding for another name than asked is an error too.
struct WatchPollResult {
    std::optional<uint32_t> UpTime;
    std::vector<WatchReading> Readings;
    // The instance (index into `asked`) the agent's error status points at.
    std::optional<size_t> Faulty;
    std::string Problem; // the error status or the failure, in words; empty when all is well
    bool Failed = false; // no answer at all (every reading is the failure)
};
WatchPollResult JudgeWatchAnswer(const WatchAnswer &answer, bool upTimeFirst,
                                 const std::vector<std::vector<uint32_t>> &asked);

// sysUpTime.0, asked along with every poll to see an agent restart.
const std::vector<uint32_t> &SysUpTimeInstance();

class WatchRequests {
public:
    // Opens the session (once) and makes the agent entity anew with that
    // protocol, community, retry count and time-out. false with `problem`
    // set when the library refused.
    bool Target(const KxSnmpSink *sink, smiUINT32 message, const std::string &agent, const std::string &community,
                const ProtocolSettings &protocol, int32_t retransmits, int32_t timeout, std::string &problem);
    // One Get of these names; its request id, 0 when not sent.
    int32_t SendGet(const std::vector<std::vector<uint32_t>> &names);
    // Receives what a notification announces.
    void Take(uint32_t wParam, uint32_t lParam, WatchAnswer &into);
    void Close();

private:
    RequestTarget FTarget;
};

} // namespace mcore
