/*
 * Counts refusals by kind and turns the counts into one log line. Each note ends in a flush, so
 * the first refusal is logged at once and later ones gather until the interval has passed. Flush
 * must also be called from outside from time to time, or the last counts wait for the next
 * refusal.
 */
#include "refusals.h"

#include "server.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>

namespace cva {

namespace {
constexpr uint64_t kEveryMs = 10000;
constexpr size_t kSourcesShown = 4;

// The address without its port, so one host sending from many ports is one source. Other address
// families show as "?".
std::string Host(const sockaddr_storage &addr) {
    char host[INET6_ADDRSTRLEN] = "?";
    if (addr.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(&addr)->sin_addr, host, sizeof host);
    else if (addr.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(&addr)->sin6_addr, host, sizeof host);
    return host;
}
} // namespace

void RefusalLog::note(Kind kind, const sockaddr_storage &from, uint64_t nowMs) {
    Tally &t = tally_[kind];
    ++t.count;
    // Keeps one source more than is shown; the fifth only tells write to add "and more".
    if (t.sources.size() <= kSourcesShown) {
        std::string h = Host(from);
        if (std::find(t.sources.begin(), t.sources.end(), h) == t.sources.end()) t.sources.push_back(h);
    }
    flush(nowMs);
}

void RefusalLog::flush(uint64_t nowMs) {
    if (!tally_[0].count && !tally_[1].count) return;
    // The difference is unsigned, so nowMs has to come from a clock that does not run backwards.
    if (logged_ && nowMs - lastMs_ < kEveryMs) return;
    write(nowMs);
}

void RefusalLog::write(uint64_t nowMs) {
    auto part = [](const Tally &t, const char *what) {
        std::string s = std::to_string(t.count) + " " + what;
        if (t.sources.empty()) return s;
        s += " (from ";
        for (size_t i = 0; i < t.sources.size() && i < kSourcesShown; ++i) s += (i ? ", " : "") + t.sources[i];
        if (t.sources.size() > kSourcesShown) s += " and more";
        return s + ")";
    };
    std::string line = "SNMP requests refused: " +
                       part(tally_[BadCommunity], "with an unknown community or from a source it is not allowed") +
                       "; " + part(tally_[RefusedV3], "SNMPv3 with an unknown user or wrong keys");
    Log("%s", line.c_str());
    // Both kinds share the line, so both start again from zero.
    tally_[0] = {};
    tally_[1] = {};
    lastMs_ = nowMs;
    logged_ = true;
}

} // namespace cva
