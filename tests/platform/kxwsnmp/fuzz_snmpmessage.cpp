// libFuzzer target: any datagram through the decoder the I/O thread runs on
// everything that arrives (net-snmp's parser and the codec's conversion,
// including the SNMPv1 trap rewrite), then back through the encoder.
#include "snmpcodec.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    snmpcodec::QuietNetSnmpLog();
    snmpcodec::Message out;
    if (snmpcodec::Decode(data, size, out) != snmpcodec::DecodeStatus::Ok) return 0;
    std::vector<uint8_t> again;
    snmpcodec::Encode(out, again);
    return 0;
}
