// Arbitrary bytes as packets from an ICMP socket: the reader must neither
// read outside the packet nor hand back data outside it.
#include "IcmpPackets.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void CheckInside(const icmpecho::Answer &a, const std::vector<uint8_t> &pkt) {
    if (!a.matched || a.isError || !a.data) return;
    const uint8_t *begin = pkt.data();
    const uint8_t *end = pkt.data() + pkt.size();
    if (a.data < begin || a.data > end || a.dataLen > static_cast<size_t>(end - a.data)) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 8) return 0;
    uint32_t destination;
    uint16_t ident, sequence;
    std::memcpy(&destination, data, 4);
    std::memcpy(&ident, data + 4, 2);
    std::memcpy(&sequence, data + 6, 2);
    // An exact-size copy, so that any read past the end is caught.
    std::vector<uint8_t> pkt(data + 8, data + size);
    CheckInside(icmpecho::ParseRawPacket(pkt.data(), pkt.size(), destination, ident, sequence), pkt);
    CheckInside(icmpecho::ParseEchoReply(pkt.data(), pkt.size(), destination, destination, sequence), pkt);
    return 0;
}
