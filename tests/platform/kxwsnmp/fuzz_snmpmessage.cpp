// libFuzzer target: any datagram through the decoder the I/O thread runs on
// everything that arrives (net-snmp's parser and our conversion, including
// the SNMPv1 trap rewrite), then back through the request encoder.
#include "Codec.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kxw::SilenceNetSnmpLog();
    kxw::Decoded out;
    if (!kxw::DecodeMessage(data, size, out)) return 0;
    std::vector<uint8_t> again;
    kxw::EncodeRequest(out.version, out.community, out.pdu, again);
    return 0;
}
