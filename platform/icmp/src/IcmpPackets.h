// Reading ICMP packets for the echo service: which received packet answers
// the request in flight, and what it says. Kept apart from the sockets so it
// can be fed arbitrary bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "icmpecho.h"

namespace icmpecho {

inline constexpr uint8_t kEchoReply = 0;
inline constexpr uint8_t kDestUnreachable = 3;
inline constexpr uint8_t kSourceQuench = 4;
inline constexpr uint8_t kEchoRequest = 8;
inline constexpr uint8_t kTimeExceeded = 11;
inline constexpr uint8_t kParamProblem = 12;

// What one received packet meant for the request in flight.
struct Answer {
    bool matched = false;
    bool isError = false;
    uint32_t status = IP_SUCCESS;
    uint32_t from = 0;
    uint8_t ttl = 0;
    uint8_t tos = 0;
    const uint8_t *data = nullptr;
    size_t dataLen = 0;
};

// A packet from a raw ICMP socket (IP header first). Matches an echo reply
// from destination with ident and sequence, or an ICMP error that quotes our
// request to destination.
Answer ParseRawPacket(const uint8_t *pkt, size_t len, uint32_t destination, uint16_t ident, uint16_t sequence);

// A packet from a datagram ICMP socket (ICMP header first; the kernel has
// already matched the identifier). TTL and TOS come as ancillary data.
Answer ParseEchoReply(const uint8_t *pkt, size_t len, uint32_t source, uint32_t destination, uint16_t sequence);

uint16_t Checksum(const uint8_t *data, size_t len);
uint32_t CodeFromErrno(int err);
uint32_t CodeFromIcmpError(uint8_t type, uint8_t code);

} // namespace icmpecho
