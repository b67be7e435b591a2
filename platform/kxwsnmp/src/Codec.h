// SNMP message encoding (our own, for the requests we send) and decoding (on
// net-snmp's parser). Decoding and SilenceNetSnmpLog run only on the
// library's I/O thread, so net-snmp is never entered from two threads of
// ours; EncodeRequest touches no net-snmp and runs on the caller's thread.
#pragma once

#include "Types.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kxw {

// SNMP version numbers on the wire.
constexpr long kWireV1 = 0;
constexpr long kWireV2c = 1;

// Makes sure net-snmp has somewhere silent to log to, so that nothing it
// reports ever reaches stderr. Cheap; called before every codec use because
// another library in the process may shut net-snmp's logging down.
void SilenceNetSnmpLog();

// Encodes one community-based request message. False when an OID cannot be
// encoded (first arc above 2, or second arc above 39 below arcs 0 and 1).
bool EncodeRequest(long version, const std::string &community, const PduData &pdu, std::vector<uint8_t> &out);

struct Decoded {
    long version = 0;
    std::string community;
    PduData pdu;
};

// Decodes one datagram. An SNMPv1 trap keeps its type (0xA4) and gets the
// SNMPv2 binding list of the same notification: sysUpTime.0, snmpTrapOID.0,
// the trap's own bindings, snmpTrapAddress.0 and snmpTrapEnterprise.0.
bool DecodeMessage(const uint8_t *data, size_t len, Decoded &out);

} // namespace kxw
