/*
 * Drives a test agent from two sides: through the client library inside the test process, and
 * through net-snmp's command-line tools as child processes. Client looks up the data handle of an
 * OID anew for each read or write, so callers pass OIDs and keep no handles. A count shared by the
 * live Clients decides when the library is set up and torn down. TrapReceiver writes its
 * configuration, starts snmptrapd and from then on learns what arrived by rereading the log file.
 */
#include "AgentTestUtil.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace agenttest {

const Sub kSpeaker = {1, 3, 6, 1, 4, 1, 64999, 99, 1};
const Sub kFreqEntry = {1, 3, 6, 1, 4, 1, 64999, 99, 1, 9, 1};
// Written out by hand rather than made with Dotted(), so it has to change together with
// kFreqEntry.
const std::string kFreqEntryText = "1.3.6.1.4.1.64999.99.1.9.1";

Sub Cat(Sub a, const Sub &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string Dotted(const Sub &o) {
    std::string s;
    for (size_t i = 0; i < o.size(); ++i) s += (i ? "." : "") + std::to_string(o[i]);
    return s;
}

std::string LastErrorText() {
    char buf[512];
    return CvaGetErrorText(CvaGetLastError(), buf, sizeof buf);
}

static int g_live = 0; // CvaCleanup closes every connection: only the last one calls it

Client::Client(const testsupport::Corvagentd &a, const char *name) {
    a.useInThisProcess();
    // With two Clients alive the count goes from 0 to 1 with CvaInitialize, then from 1 to 2
    // without it.
    if (g_live++ == 0) CvaInitialize();
    agent = CvaConnect(name, 0, 0, 0);
}

Client::~Client() {
    if (agent) CvaDisconnect(agent);
    if (--g_live == 0) CvaCleanup();
}

CVA_HANDLE Client::table() const {
    OidArg e(kFreqEntry);
    return CvaFindTableEntry(agent, &e);
}

CVA_HANDLE Client::addRow(uint32_t index, bool enable) const {
    // Both stay named locals for the whole call, because & yields the inner smiOID, whose pointer
    // leads into the struct's own vector.
    OidArg e(kFreqEntry), i({index});
    CVA_HANDLE inst = 0;
    CVA_HANDLE t = CvaAddEntryInstance(agent, 0, 0, &e, &i, &inst);
    if (!t) return 0;
    // A row that was added but could not be enabled is not taken back, so a result of 0 does not
    // mean the index is still free.
    if (enable && !CvaSetEntryInstanceState(agent, 0, t, inst, CVA_INSTANCE_ENABLED)) return 0;
    return inst;
}

CVA_HANDLE Client::data(const Sub &oid) const {
    OidArg o(oid);
    return CvaGetDataHandle(agent, 0, &o);
}

bool Client::setInt(const Sub &oid, int32_t v) const {
    CVA_HANDLE d = data(oid);
    smiVALUE val{};
    val.syntax = SNMP_SYNTAX_INT;
    val.value.sNumber = v;
    return d && CvaSetData(agent, 0, d, &val);
}

bool Client::setText(const Sub &oid, const std::string &v) const {
    CVA_HANDLE d = data(oid);
    smiVALUE val{};
    val.syntax = SNMP_SYNTAX_OCTETS;
    val.value.string.len = uint32_t(v.size());
    val.value.string.ptr = reinterpret_cast<smiBYTE *>(const_cast<char *>(v.data()));
    return d && CvaSetData(agent, 0, d, &val);
}

// Reads the string member whatever syntax came back, so the OID must name an octet string. An
// empty text and a failure both give "".
std::string Client::getText(const Sub &oid) const {
    CVA_HANDLE d = data(oid);
    smiOID o{};
    smiVALUE v{};
    if (!d || !CvaGetData(agent, d, &o, &v)) return "";
    // Copied by length before the descriptors are freed, since the pointer is not valid after
    // that.
    std::string s(reinterpret_cast<char *>(v.value.string.ptr), v.value.string.len);
    CvaFreeDescriptor(v.syntax, &v.value);
    CvaFreeDescriptor(SNMP_SYNTAX_OID, &o);
    return s;
}

int64_t Client::getNumber(const Sub &oid) const {
    CVA_HANDLE d = data(oid);
    smiOID o{};
    smiVALUE v{};
    if (!d || !CvaGetData(agent, d, &o, &v)) return -1;
    CvaFreeDescriptor(SNMP_SYNTAX_OID, &o);
    // An unsigned 4294967295 stays positive in 64 bits; an integer of -1 looks the same as a
    // failure.
    return v.syntax == SNMP_SYNTAX_INT ? int64_t(v.value.sNumber) : int64_t(v.value.uNumber);
}

testsupport::RunResult Snmp(const testsupport::Corvagentd &a, const std::string &tool, const std::string &version,
                            const std::string &community, const std::vector<std::string> &args) {
    std::vector<std::string> argv = {tool, "-" + version, "-c", community, "-On", "-t",           "2",
                                     "-r", "1",           "-m", "",        "-M",  "/nonexistent", a.target()};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::RunCommand(argv, {"MIBS=", "MIBDIRS=/nonexistent"});
}

testsupport::RunResult Tool(const testsupport::Corvagentd &a, const std::string &tool, const std::vector<std::string> &who,
                            const std::vector<std::string> &args, const std::string &source) {
    // Without retries a request that gets no answer reaches the agent once, which tests that count
    // refusals rely on.
    std::vector<std::string> argv = {tool, "-On", "-t", "1", "-r", "0", "-m", "", "-M", "/nonexistent",
                                     "--clientaddr=" + source};
    argv.insert(argv.end(), who.begin(), who.end());
    argv.push_back(a.target());
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::RunCommand(argv, {"MIBS=", "MIBDIRS=/nonexistent", "SNMPCONFPATH=/nonexistent"});
}

std::vector<std::string> C(const std::string &version, const std::string &community) {
    return {"-" + version, "-c", community};
}

bool TrapReceiver::start(const std::string &extra) {
    port = testsupport::FreeUdpPort();
    testsupport::WriteFile(dir.file("snmptrapd.conf"), "createUser informer SHA-256 inform-auth-1 AES inform-priv-2\n"
                                                       "authUser log informer\n"
                                                       "authCommunity log,net public\n" +
                                                           extra);
    if (!proc.start({"snmptrapd", "-f", "-Lf", dir.file("traps.log"), "-C", "-c", dir.file("snmptrapd.conf"),
                     "--persistentDir=" + dir.file("state"), "-m", "", "-M", "/nonexistent", "-On",
                     "udp:127.0.0.1:" + std::to_string(port) + ",udp6:[::1]:" + std::to_string(port)}))
        return false;
    // Waits up to 5 seconds (100 times 50 ms) for the startup banner, so that no trap is sent
    // before the receiver is up.
    for (int i = 0; i < 100; ++i) {
        if (log().find("NET-SNMP version") != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}
std::string TrapReceiver::log() const { return testsupport::ReadFile(dir.file("traps.log")); }

bool TrapReceiver::saw(const std::string &text, size_t count) const {
    for (int i = 0; i < 100; ++i) {
        std::string l = log();
        size_t n = 0;
        // Counts occurrences, so two on one line count as 2.
        for (size_t at = l.find(text); at != std::string::npos; at = l.find(text, at + 1)) ++n;
        if (n >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

} // namespace agenttest
