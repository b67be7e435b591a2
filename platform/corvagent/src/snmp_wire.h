// Values between the SNMP codec's bindings and the store's.
#pragma once

#include "wire.h"

#include "snmpcodec.h"

namespace cva {

// A request's value as the store takes it; a value of no type of ours is
// always the wrong type.
Value FromWire(const snmpcodec::VarBind &vb);
// A binding of a reply; a value of no type of ours goes out as NULL.
snmpcodec::VarBind ToWire(Oid name, const Value &v);

} // namespace cva
