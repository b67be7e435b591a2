/*
 * Finds the IPv4 address that the host name resolves to and, where that is a loopback address,
 * looks through the interfaces for one to use instead. FindLocalAddress gathers the candidates
 * from the system and leaves the choice to ChooseLocalAddress, which makes no system calls.
 * Addresses stay in network byte order throughout.
 */
#include "LocalAddress.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace localaddr {

bool IsLoopback(uint32_t networkOrder) { return (ntohl(networkOrder) >> 24) == 127; }

std::string Dotted(uint32_t networkOrder) {
    in_addr a{};
    a.s_addr = networkOrder;
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

uint32_t ChooseLocalAddress(uint32_t resolved, const uint32_t *upAddresses, size_t count) {
    if (resolved == 0 || !IsLoopback(resolved)) return resolved;
    for (size_t i = 0; i < count; ++i)
        if (upAddresses[i] != 0 && !IsLoopback(upAddresses[i])) return upAddresses[i];
    return resolved;
}

uint32_t FindLocalAddress() {
    char name[255] = {};
    // One byte less than the zeroed buffer, so a cut name still ends in a zero.
    if (gethostname(name, sizeof name - 1) != 0) return 0;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *list = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &list) != 0 || !list) return 0;
    uint32_t resolved = 0;
    for (addrinfo *ai = list; ai; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addr) {
            resolved = reinterpret_cast<sockaddr_in *>(ai->ai_addr)->sin_addr.s_addr;
            break;
        }
    }
    freeaddrinfo(list);
    if (resolved == 0 || !IsLoopback(resolved)) return resolved;
    std::vector<uint32_t> up;
    ifaddrs *ifs = nullptr;
    // Without an interface list the candidates stay empty, and the loopback address is returned.
    if (getifaddrs(&ifs) == 0) {
        for (ifaddrs *i = ifs; i; i = i->ifa_next) {
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
            if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
            up.push_back(reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr);
        }
        freeifaddrs(ifs);
    }
    return ChooseLocalAddress(resolved, up.data(), up.size());
}

} // namespace localaddr
