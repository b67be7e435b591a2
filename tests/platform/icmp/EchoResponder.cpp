/*
 * Plays the far end of a ping: a thread reads echo requests from a raw socket in a network
 * namespace and answers them with forged packets. The nth request gets the nth script; run() notes
 * what it saw and send() builds each packet from the request and one script entry. The scripts are
 * in place before the thread starts and finishAll() joins it before reading the notes, so neither
 * needs a lock.
 */
#include "EchoResponder.h"

#include "NetNamespace.h"

#include <arpa/inet.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace icmptest {

namespace {

// Internet checksum over big-endian 16-bit words, returned in network order for copying straight
// into the packet. An odd last byte counts as the high half of a word, so 0x61 adds 0x6100.
uint16_t Sum(const uint8_t *p, size_t n) {
    uint32_t s = 0;
    for (size_t i = 0; i + 1 < n; i += 2) s += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
    if (n & 1) s += static_cast<uint32_t>(p[n - 1] << 8);
    while (s >> 16) s = (s & 0xffff) + (s >> 16);
    return htons(static_cast<uint16_t>(~s));
}

} // namespace

EchoResponder::EchoResponder(const NetNamespace &ns, std::vector<Forged> script)
    : EchoResponder(ns, std::vector<std::vector<Forged>>{std::move(script)}) {}

// seen_ takes its size from scripts_, so scripts_ must be declared before it in the class.
EchoResponder::EchoResponder(const NetNamespace &ns, std::vector<std::vector<Forged>> scripts)
    : scripts_(std::move(scripts)), seen_(scripts_.size()) {
    // A socket stays in the network namespace it was created in, so the thread can use both
    // without entering it.
    ns.inside([this] {
        rx_ = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        tx_ = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
    });
    if (ok()) thread_ = std::thread([this] { run(); });
}

EchoResponder::~EchoResponder() {
    // Joined before the sockets are closed, since run() still uses them.
    if (thread_.joinable()) thread_.join();
    if (rx_ >= 0) close(rx_);
    if (tx_ >= 0) close(tx_);
}

SeenRequest EchoResponder::finish() { return finishAll().front(); }

std::vector<SeenRequest> EchoResponder::finishAll() {
    if (thread_.joinable()) thread_.join();
    return seen_;
}

void EchoResponder::run() {
    std::vector<uint8_t> buf(65536);
    size_t next = 0;
    // Each request must come within 5 s of the one before.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (next < scripts_.size() && std::chrono::steady_clock::now() < until) {
        pollfd p{rx_, POLLIN, 0};
        // The short timeout lets the loop look at its deadline even when nothing arrives.
        if (poll(&p, 1, 100) <= 0) continue;
        ssize_t n = recv(rx_, buf.data(), buf.size(), 0);
        if (n < static_cast<ssize_t>(sizeof(iphdr) + 8)) continue;
        iphdr ip{};
        std::memcpy(&ip, buf.data(), sizeof ip);
        size_t ihl = ip.ihl * 4u;
        // The raw socket delivers other ICMP types as well; they use up no script.
        if (buf[ihl] != ICMP_ECHO) continue;
        SeenRequest &seen = seen_[next];
        seen.seen = true;
        seen.at = std::chrono::steady_clock::now();
        seen.ttl = ip.ttl;
        seen.dontFragment = (ntohs(ip.frag_off) & IP_DF) != 0;
        seen.payload.assign(reinterpret_cast<char *>(buf.data()) + ihl + 8, static_cast<size_t>(n) - ihl - 8);
        std::vector<uint8_t> request(buf.begin(), buf.begin() + n);
        for (const Forged &f : scripts_[next]) {
            if (f.delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(f.delayMs));
            send(f, request);
        }
        ++next;
        // Restarted after the script has been sent, so its delays do not shorten the wait for the
        // next request.
        until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    }
}

void EchoResponder::send(const Forged &f, const std::vector<uint8_t> &request) {
    iphdr req{};
    std::memcpy(&req, request.data(), sizeof req);
    size_t ihl = req.ihl * 4u;
    const uint8_t *reqIcmp = request.data() + ihl;
    // The cast wraps at 16 bits: 65535 with a delta of 1 gives 0.
    uint16_t id = static_cast<uint16_t>((reqIcmp[4] << 8 | reqIcmp[5]) + f.idDelta);
    uint16_t seq = static_cast<uint16_t>((reqIcmp[6] << 8 | reqIcmp[7]) + f.seqDelta);

    std::vector<uint8_t> icmp(8);
    if (f.kind == Forged::Reply) {
        icmp[0] = ICMP_ECHOREPLY;
        icmp[4] = id >> 8;
        icmp[5] = id & 0xff;
        icmp[6] = seq >> 8;
        icmp[7] = seq & 0xff;
        // An empty script payload means echoing the request's own data.
        if (f.payload.empty())
            icmp.insert(icmp.end(), reqIcmp + 8, request.data() + request.size());
        else
            icmp.insert(icmp.end(), f.payload.begin(), f.payload.end());
    } else {
        icmp[0] = f.errType;
        icmp[1] = f.errCode;
        if (f.errType == ICMP_DEST_UNREACH && f.errCode == ICMP_FRAG_NEEDED) {
            // Bytes 6 and 7 carry the next-hop MTU: 576 is 0x0240, so 2 and 0x40.
            icmp[6] = 576 >> 8;
            icmp[7] = 576 & 0xff;
        }
        // Quote the request's IP header and its first 8 ICMP bytes.
        std::vector<uint8_t> quote(request.begin(), request.begin() + ihl + 8);
        // The deltas go into the quote, which is what ties an ICMP error to a request.
        quote[ihl + 4] = id >> 8;
        quote[ihl + 5] = id & 0xff;
        quote[ihl + 6] = seq >> 8;
        quote[ihl + 7] = seq & 0xff;
        icmp.insert(icmp.end(), quote.begin(), quote.end());
    }
    // Summed last, over the finished message, while the checksum field is still zero.
    uint16_t sum = Sum(icmp.data(), icmp.size());
    std::memcpy(&icmp[2], &sum, 2);

    // An IPPROTO_RAW socket expects the IP header from the caller; Linux fills in the header
    // checksum left at zero here.
    iphdr ip{};
    ip.version = 4;
    ip.ihl = 5;
    ip.tot_len = htons(static_cast<uint16_t>(sizeof ip + icmp.size()));
    ip.ttl = f.ttl;
    ip.protocol = IPPROTO_ICMP;
    ip.saddr = inet_addr(f.from.c_str());
    ip.daddr = req.saddr;
    std::vector<uint8_t> packet(sizeof ip);
    std::memcpy(packet.data(), &ip, sizeof ip);
    packet.insert(packet.end(), icmp.begin(), icmp.end());
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = req.saddr;
    sendto(tx_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
}

} // namespace icmptest
