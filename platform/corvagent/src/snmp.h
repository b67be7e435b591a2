// SNMP v1/v2c request handling on top of the object store: the codec reads
// the request and writes the response, our own dispatch answers it. Only the
// daemon's poll loop calls in here, so the codec's net-snmp calls stay on
// one thread.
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

// The answer to a set request whose changes were made but could not be
// stored, and so were taken back.
SnmpOutcome RefuseSnmpSet(const SnmpAccess &access, const unsigned char *data, size_t len, std::string &reply);

} // namespace cva
