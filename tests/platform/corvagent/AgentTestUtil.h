// Shared pieces of the agent tests: OIDs of the sample module, a connected
// client library, and the net-snmp tools against a test agent.
#pragma once

#include "CorvAgent.h"
#include "corvagent.h"

#include <cstdint>
#include <string>
#include <vector>

namespace agenttest {

using Sub = std::vector<uint32_t>;

extern const Sub kSpeaker;   // 1.3.6.1.4.1.64999.99.1
extern const Sub kFreqEntry; // speakerFreqEntry
extern const std::string kFreqEntryText;

Sub Cat(Sub a, const Sub &b);
std::string Dotted(const Sub &o);

// An smiOID that owns its sub-identifiers.
struct OidArg {
    Sub subs;
    smiOID oid{};
    explicit OidArg(Sub s) : subs(std::move(s)) { oid = {uint32_t(subs.size()), subs.data()}; }
    const smiOID *operator&() const { return &oid; }
};

std::string LastErrorText();

// CvaInitialize + CvaConnect against the agent, undone on destruction.
struct Client {
    CVA_HANDLE agent = 0;
    explicit Client(const testsupport::Corvagentd &a, const char *name = "AgentTest");
    ~Client();
    CVA_HANDLE table() const;
    // Adds and enables; the instance handle, 0 on failure.
    CVA_HANDLE addRow(uint32_t index, bool enable = true) const;
    CVA_HANDLE data(const Sub &oid) const;
    bool setInt(const Sub &oid, int32_t v) const;
    bool setText(const Sub &oid, const std::string &v) const;
    std::string getText(const Sub &oid) const; // "" on failure
    int64_t getNumber(const Sub &oid) const;   // -1 on failure
};

// snmptrapd on a free loopback port (IPv4 and IPv6), logging to a file.
struct TrapReceiver {
    testsupport::TempDir dir;
    testsupport::Process proc;
    int port = 0;
    bool start(const std::string &extra = ""); // extra: more snmptrapd.conf lines
    std::string log() const;
    // Waits until the log holds `count` lines with text.
    bool saw(const std::string &text, size_t count = 1) const;
};

// net-snmp's tools with -On against the agent.
testsupport::RunResult Snmp(const testsupport::Corvagentd &a, const std::string &tool, const std::string &version,
                            const std::string &community, const std::vector<std::string> &args);

// net-snmp's tools with -On from source (127.0.0.1 or 127.0.0.2), who being
// the version and credentials (C() for a community).
testsupport::RunResult Tool(const testsupport::Corvagentd &a, const std::string &tool,
                            const std::vector<std::string> &who, const std::vector<std::string> &args,
                            const std::string &source = "127.0.0.1");
std::vector<std::string> C(const std::string &version, const std::string &community);

} // namespace agenttest
