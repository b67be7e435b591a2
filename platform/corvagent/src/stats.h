// The objects every monitoring system reads from an agent: the snmp group of
// SNMPv2-MIB with its counters, snmpSetSerialNo, the sysOR table of the
// modules served, and (with SNMPv3) a read-only usmUserTable.
#pragma once

#include "snmp.h"
#include "store.h"

#include <cstdint>
#include <string>
#include <vector>

namespace cva {

// The snmp group's counters. The request handling counts into them; while
// an answer is only worked out again (a turn whose changes could not be
// stored) nothing is counted twice.
struct SnmpCounters {
    uint32_t inPkts = 0, badVersions = 0, badCommunityNames = 0, badCommunityUses = 0, asnParseErrs = 0,
             silentDrops = 0, proxyDrops = 0;
    bool paused = false;
    void count(uint32_t SnmpCounters::*which) {
        if (!paused) ++(this->*which);
    }
};
SnmpCounters &Counters();

// The snmp group, snmpSetSerialNo, sysORLastChange and an empty sysORTable.
void AddStandardObjects(Store &store);
// One sysORTable row per module: its MODULE-IDENTITY and description as the
// module writes it. Modules that cannot be loaded or have no identity are
// left out.
void FillSysOrTable(Store &store, const std::vector<std::string> &modules);
// An empty usmUserTable (with the SNMPv3 objects, before any module).
void AddUsmUserTable(Store &store);
// Its rows: the configured users under this engine, with no keys.
void FillUsmUserTable(Store &store, const SnmpAccess &access);
// snmpEnableAuthenTraps is enabled(1).
bool AuthenTrapsEnabled(Store &store);

} // namespace cva
