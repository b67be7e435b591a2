// A recorded device: an snmprec file (one `OID|TAG|VALUE` line per object,
// sorted by OID), read into memory and answered read-only.
#pragma once

#include "access.h"

#include "snmpcodec.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace cva {

struct Recording {
    std::string path;
    // Ascending by name, no name twice; values as they go on the wire.
    std::vector<snmpcodec::VarBind> objects;
    // sysUpTime.0 recorded as TimeTicks: it advances from its recorded
    // value from loadedMs on (-1: not recorded).
    long upTime = -1;
    uint64_t loadedMs = 0;
};

// Reads a recording from text; errors are "NAME:LINE: why". Refuses lines
// out of order, names given twice, unknown tags and variation modules, bad
// hex and values that do not fit their type.
bool ParseRecording(std::string_view text, const std::string &name, Recording &out, std::string &error);
bool LoadRecording(const std::string &path, Recording &out, std::string &error);

// Writes a message in the request's version and security; false, with the
// 1-based position of a binding it cannot carry, when it cannot.
using RecordingEncoder = std::function<bool(const snmpcodec::Pdu &, std::vector<uint8_t> &, size_t *)>;

// Answers one request from a recording: Get, GetNext and GetBulk in the
// recorded order (view: what the requester may see, null everything), any
// Set refused as not writable. false: nothing to send.
bool ServeRecording(const Recording &rec, const View *view, bool v1, long maxRepetitions, const snmpcodec::Pdu &req,
                    const RecordingEncoder &encode, size_t maxReply, std::string &reply);

} // namespace cva
