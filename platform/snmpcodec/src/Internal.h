// What the codec's sources share and keep from its users.
#pragma once

#include "snmpcodec.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

namespace snmpcodec {

// The one conversion of a net-snmp binding into ours.
VarBind ToVarBind(const netsnmp_variable_list *vp, Foreign foreign);

// Decode's two readers: its own for the plain shapes of a v1/v2c message
// (false: not one of them, out is to be ignored), and net-snmp's for the
// rest. For every message the first takes, both give the same.
bool QuickDecode(const uint8_t *data, size_t len, Message &out);
DecodeStatus DecodeWithNetSnmp(const uint8_t *data, size_t len, Message &out, Foreign foreign);

} // namespace snmpcodec
