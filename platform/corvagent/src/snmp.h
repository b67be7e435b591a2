// SNMP v1/v2c request handling on top of the object store: net-snmp's
// decoder reads the request, our own dispatch answers it and a small BER
// encoder writes the response.
#pragma once

#include "store.h"

#include <string>

namespace cva {

struct SnmpAccess {
    std::string readCommunity;
    std::string writeCommunity;
};

enum class SnmpOutcome {
    Reply,        // send `reply`
    Drop,         // malformed or unsupported: no answer
    BadCommunity, // wrong community: no answer, worth a log line
};

// Turns off net-snmp's own logging (it would go to stderr). Call once.
void SnmpInit();

SnmpOutcome HandleSnmp(Store &store, const SnmpAccess &access, const unsigned char *data, size_t len,
                       std::string &reply);

} // namespace cva
