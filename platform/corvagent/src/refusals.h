// The log of refused SNMP requests: how many came with a bad community and
// how many SNMPv3 messages were refused, each with its first few sources,
// in one line at most every ten seconds so that a flood cannot fill the log.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

namespace cva {

class RefusalLog {
public:
    enum Kind { BadCommunity, RefusedV3 };
    void note(Kind kind, const sockaddr_storage &from, uint64_t nowMs);
    // Writes what was noted once the ten seconds are over.
    void flush(uint64_t nowMs);

private:
    struct Tally {
        unsigned long count = 0;
        std::vector<std::string> sources; // the first few, each once
    };
    void write(uint64_t nowMs);
    Tally tally_[2];
    uint64_t lastMs_ = 0;
    bool logged_ = false;
};

} // namespace cva
