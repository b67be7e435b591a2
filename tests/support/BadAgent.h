// A small SNMPv1 agent of our own on 127.0.0.1 that answers exactly as a test
// tells it to: correctly from a table, or wrongly on purpose (an error status,
// no bindings, names that do not increase, late answers, silence). It speaks
// real BER-encoded SNMP messages over UDP and runs on its own thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

using Oid = std::vector<uint32_t>;

Oid ParseOid(const std::string &dotted);
std::string OidText(const Oid &oid);

// One value as it goes on the wire: its BER tag and the content octets.
struct WireValue {
    uint8_t tag = 0x05;
    std::string content;

    static WireValue Null();
    static WireValue Integer(int32_t v);
    static WireValue Octets(const std::string &s);
    static WireValue ObjectId(const Oid &oid);
    static WireValue IpAddress(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
    static WireValue Counter32(uint32_t v);
    static WireValue Gauge32(uint32_t v);
    static WireValue TimeTicks(uint32_t v);
};

struct WireBinding {
    Oid name;
    WireValue value;
};

// What the agent received.
struct AgentRequest {
    int pduType = 0;
    int32_t requestId = 0;
    std::string community;
    std::vector<Oid> names;
};

// What the agent does with one request.
struct AgentReply {
    bool send = true; // false: stay silent
    int errorStatus = 0;
    int errorIndex = 0;
    std::vector<WireBinding> bindings;
    int delayMs = 0; // answer this much later (the agent keeps serving others)
};

class BadAgent {
public:
    // index counts the requests received so far, from 0.
    using Behaviour = std::function<AgentReply(const AgentRequest &req, int index)>;
    using Table = std::map<Oid, WireValue>;

    BadAgent() = default;
    ~BadAgent();
    BadAgent(const BadAgent &) = delete;
    BadAgent &operator=(const BadAgent &) = delete;

    // Binds 127.0.0.1 on a port the system picks and starts serving.
    bool start(Behaviour behaviour);
    void stop();
    int port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

    void setBehaviour(Behaviour behaviour);
    std::vector<AgentRequest> requests() const;
    int requestCount() const;
    // Waits until at least n requests have arrived; false after timeoutMs.
    bool waitForRequests(int n, int timeoutMs) const;

    // A correct agent over a table: GetNext gives the first object after the
    // asked name, noSuchName (index 1) past the last one; Get the exact object.
    static AgentReply Answer(const Table &table, const AgentRequest &req);
    static Behaviour Serve(Table table);

    // The system group a test can walk: sysDescr.0 ... sysServices.0 and one
    // object of the interfaces group behind it.
    static Table SystemTable();

private:
    void run();

    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
    int fd_ = -1;
    int wakeFd_[2] = {-1, -1};
    int port_ = 0;
};

// BER helpers, exposed for other test agents and fuzz-free checks.
namespace ber {
std::string Tlv(uint8_t tag, const std::string &content);
std::string Integer(int64_t v);
std::string Unsigned(uint32_t v);
std::string ObjectId(const Oid &oid);
// The whole SNMPv1 message of one PDU.
std::string Message(int version, const std::string &community, int pduType, int32_t requestId, int errorStatus,
                    int errorIndex, const std::vector<WireBinding> &bindings);
// Parses an SNMPv1/v2c message; false when it is not one.
bool ParseMessage(const std::string &msg, int &version, AgentRequest &req);
} // namespace ber

} // namespace testsupport
