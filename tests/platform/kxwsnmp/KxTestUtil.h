// Helpers for driving the library the way a window would: a sink that
// collects notifications, and readers that turn a received message into
// plain values (releasing everything the library handed out).
#pragma once

#include "kxwsnmp.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kxtest {

struct Note {
    uint32_t msg;
    uint32_t wParam;
    uint32_t lParam;
};

class Notes {
public:
    KxSnmpSink sink() { return KxSnmpSink{&Notes::Post, this}; }
    // The next notification, or nothing after timeoutMs.
    std::optional<Note> wait(int timeoutMs);
    size_t pending();

private:
    static void Post(void *ctx, smiUINT32 msg, smiUINT32 w, smiUINT32 l);
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Note> q_;
};

struct Binding {
    std::string name; // dotted
    uint32_t syntax = 0;
    std::string value; // in the form snmpwalk prints without MIBs: "STRING: \"x\"", ...
};

struct Received {
    int type = 0;
    int32_t requestId = 0;
    int errorStatus = 0;
    std::string source;   // SnmpEntityToStr of the source entity
    uint32_t version = 0; // KxSnmpGetEntityVersion of the source entity
    std::string user;     // and KxSnmpGetEntityUser
    uint32_t level = 0;
    std::vector<Binding> vbs;
};

std::string OidText(const smiOID &oid);
std::string ValueText(const smiVALUE &v);

// Takes the oldest message of the session; nothing when SnmpRecvMsg fails.
std::optional<Received> Receive(HSNMP_SESSION session);

// One open session with a manager and an agent entity and a context.
struct Peer {
    HSNMP_SESSION session = 0;
    HSNMP_ENTITY manager = 0;
    HSNMP_ENTITY agent = 0;
    HSNMP_CONTEXT context = 0;
    bool open(Notes &notes, const std::string &agentText, const std::string &community, uint32_t retries = 1,
              uint32_t timeoutMs = 1000);
    // Sends one request for the dotted OID with a NULL value.
    bool send(int pduType, const std::string &oid, int32_t requestId);
};

// Counts the process's open descriptors.
int OpenFdCount();

} // namespace kxtest
