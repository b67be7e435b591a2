/*
 * Turns received ICMP bytes into an Answer, and maps errno values and ICMP error types to IP_*
 * status codes. Both parsers start from an unmatched Answer and set matched once the type, address
 * and sequence agree, so a short or foreign packet simply comes back unmatched. Nothing here does
 * I/O or keeps state. Answer.data points into the caller's packet, which must outlive it.
 */
#include "IcmpPackets.h"

#include "icmpecho.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <linux/icmp.h>

#include <cstring>

namespace icmpecho {

// Sums big-endian words, folds the carries back in and inverts; htons lets the result be stored
// straight into the header. The checksum field must be zero beforehand. Bytes 08 00 00 01 00 01
// sum to 0x0802 and give 0xf7fd.
uint16_t Checksum(const uint8_t *data, size_t len) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < len; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    // An odd last byte counts as the high half of a word padded with zero.
    if (len & 1) sum += static_cast<uint32_t>(data[len - 1] << 8);
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return htons(static_cast<uint16_t>(~sum));
}

uint32_t CodeFromErrno(int err) {
    switch (err) {
    case EMSGSIZE: return IP_PACKET_TOO_BIG;
    case ENETUNREACH: return IP_DEST_NET_UNREACHABLE;
    case EHOSTUNREACH: return IP_DEST_HOST_UNREACHABLE;
    case ECONNREFUSED: return IP_DEST_PORT_UNREACHABLE;
    case ENOBUFS:
    case ENOMEM: return IP_NO_RESOURCES;
    case EACCES:
    case EINVAL: return IP_BAD_DESTINATION;
    default: return IP_GENERAL_FAILURE;
    }
}

uint32_t CodeFromIcmpError(uint8_t type, uint8_t code) {
    switch (type) {
    case kDestUnreachable:
        switch (code) {
        case 0:
        case 6:
        case 9:
        case 11: return IP_DEST_NET_UNREACHABLE;
        case 2: return IP_DEST_PROT_UNREACHABLE;
        case 3: return IP_DEST_PORT_UNREACHABLE;
        case 4: return IP_PACKET_TOO_BIG;
        case 5: return IP_BAD_ROUTE;
        // Code 1 and codes not listed, such as 13, end here.
        default: return IP_DEST_HOST_UNREACHABLE;
        }
    case kTimeExceeded: return code == 0 ? IP_TTL_EXPIRED_TRANSIT : IP_TTL_EXPIRED_REASSEM;
    case kParamProblem: return IP_PARAM_PROBLEM;
    case kSourceQuench: return IP_SOURCE_QUENCH;
    default: return IP_GENERAL_FAILURE;
    }
}

namespace {

// An IP header with an ICMP header behind it; false when the bytes are too
// few for both.
bool ReadHeaders(const uint8_t *pkt, size_t len, iphdr &ip, size_t &ihl, icmphdr &icmp) {
    if (len < sizeof(iphdr)) return false;
    std::memcpy(&ip, pkt, sizeof ip);
    // The field counts 32-bit words, so 5 means 20 bytes; a smaller value would place the ICMP
    // header inside the IP header and is refused.
    ihl = static_cast<size_t>(ip.ihl) * 4;
    if (ihl < sizeof(iphdr) || len < ihl + sizeof(icmphdr)) return false;
    std::memcpy(&icmp, pkt + ihl, sizeof icmp);
    return true;
}

} // namespace

// A raw socket sees every ICMP packet of the host; keep ours only.
Answer ParseRawPacket(const uint8_t *pkt, size_t len, uint32_t destination, uint16_t ident, uint16_t sequence) {
    Answer a;
    iphdr ip{};
    size_t ihl = 0;
    icmphdr icmp{};
    if (!ReadHeaders(pkt, len, ip, ihl, icmp)) return a;
    // Filled in before matching, so an unmatched Answer can carry these too. For an error, this is
    // the host that reported it.
    a.from = ip.saddr;
    a.ttl = ip.ttl;
    a.tos = ip.tos;
    if (icmp.type == kEchoReply) {
        // Addresses are compared in network order, ident and sequence in host order.
        if (ip.saddr != destination || ntohs(icmp.un.echo.id) != ident || ntohs(icmp.un.echo.sequence) != sequence)
            return a;
        a.matched = true;
        a.data = pkt + ihl + sizeof(icmphdr);
        // Cannot wrap, because ReadHeaders has checked that len covers both headers.
        a.dataLen = len - ihl - sizeof(icmphdr);
        return a;
    }
    if (icmp.type != kDestUnreachable && icmp.type != kTimeExceeded && icmp.type != kParamProblem &&
        icmp.type != kSourceQuench)
        return a;
    // The error quotes the offending IP header and the first 8 bytes of our request.
    iphdr quoted{};
    size_t quotedIhl = 0;
    icmphdr request{};
    if (!ReadHeaders(pkt + ihl + sizeof(icmphdr), len - ihl - sizeof(icmphdr), quoted, quotedIhl, request)) return a;
    // The quoted destination is compared, not the outer source, since a router on the way may send
    // the error.
    if (quoted.protocol != IPPROTO_ICMP || quoted.daddr != destination || request.type != kEchoRequest ||
        ntohs(request.un.echo.id) != ident || ntohs(request.un.echo.sequence) != sequence)
        return a;
    a.matched = true;
    a.isError = true;
    a.status = CodeFromIcmpError(icmp.type, icmp.code);
    return a;
}

Answer ParseEchoReply(const uint8_t *pkt, size_t len, uint32_t source, uint32_t destination, uint16_t sequence) {
    Answer a;
    if (len < sizeof(icmphdr)) return a;
    icmphdr icmp{};
    std::memcpy(&icmp, pkt, sizeof icmp);
    if (icmp.type != kEchoReply || source != destination || ntohs(icmp.un.echo.sequence) != sequence) return a;
    a.matched = true;
    a.from = source;
    a.data = pkt + sizeof(icmphdr);
    a.dataLen = len - sizeof(icmphdr);
    return a;
}

} // namespace icmpecho
