// What the codec's sources share and keep from its users.
#pragma once

#include "snmpcodec.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

namespace snmpcodec {

// The one conversion of a net-snmp binding into ours.
VarBind ToVarBind(const netsnmp_variable_list *vp, Foreign foreign);

} // namespace snmpcodec
