// Notifications the agent sends: traps and informs to the targets of the
// configuration (SNMPv1, SNMPv2c, SNMPv3 with USM), over IPv4 and IPv6.
// Informs wait for their acknowledgement and are sent again; one never
// acknowledged is given up and counted. Each target has a socket of its own
// (connected, so that only its receiver's answers arrive there).
#pragma once

#include "rowstatus.h"
#include "snmp.h"
#include "words.h"

#include "snmpcodec.h"

#include <poll.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace cva {

// One `notify` line.
struct NotifySetting {
    std::string where;   // "FILE:LINE: ", for errors
    std::string address; // HOST[:PORT], [IPV6]:PORT or a bare IPv6 address
    bool inform = false;
    int version = 2; // 1, 2 (v2c) or 3
    std::string community;
    std::string user; // SNMPv3: a v3-user of the file
    NotifySetting() = default;
    NotifySetting(const NotifySetting &) = default;
    NotifySetting(NotifySetting &&) = default;
    NotifySetting &operator=(const NotifySetting &) = default;
    NotifySetting &operator=(NotifySetting &&) = default;
    ~NotifySetting() { WipeString(community); } // a copy no target uses leaves no community behind
};

// Parses a line's words from first on: ADDRESS[:PORT] trap|inform v1|v2c
// COMMUNITY, or ADDRESS[:PORT] trap|inform v3 USER. False with why.
bool ParseNotify(const Words &words, size_t first, NotifySetting &out, std::string &why);

// The standard notifications (SNMPv2-MIB snmpTraps).
extern const Oid kColdStart, kWarmStart, kAuthenticationFailure;

class Notifier {
public:
    Notifier();
    ~Notifier();
    // Resolves every target and opens its socket. usms: the credentials of
    // the v3 users named by v3 targets (their keys are kept, not the
    // passphrases); access: the users the engine serves (for traps).
    bool start(const std::vector<NotifySetting> &targets, const std::vector<snmpcodec::Usm> &usms,
               const SnmpAccess &access, unsigned retries, unsigned timeoutMs, std::string &error);
    bool empty() const { return targets_.empty(); }
    // Sends (or queues) the notification to every target: sysUpTime.0 and
    // snmpTrapOID.0 first, then the bindings. How many targets took it.
    size_t send(uint32_t uptime, const Oid &trapOid, const std::vector<Binding> &vbs);
    // For the poll loop: one entry per target socket, appended to fds.
    void addPollFds(std::vector<pollfd> &fds) const;
    // After poll: reads the answers of the sockets at fds[first...].
    void readAnswers(const std::vector<pollfd> &fds, size_t first);
    // Sends again what is due, gives up what has no tries left; the ms
    // until the next is due (at most limitMs).
    int tick(uint64_t nowMs, int limitMs);

    struct Stats {
        unsigned long informsSent = 0, informsAcknowledged = 0, informsGivenUp = 0, sendErrors = 0;
    };
    const Stats &stats() const { return stats_; }
    size_t pending() const;

private:
    struct Target;
    struct Pending;
    void transmit(Target &t, Pending &p, uint64_t nowMs);
    bool build(Target &t, Pending &p);
    std::vector<std::unique_ptr<Target>> targets_;
    unsigned retries_ = 3, timeoutMs_ = 1000;
    int32_t nextRequestId_ = 1;
    Stats stats_;
    uint64_t lastLogMs_ = 0;
};

} // namespace cva
