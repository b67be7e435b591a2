// corvagentd in AgentX sessions with Debian's snmpd: as a subagent of
// snmpd (master agentx), reached through snmpd's port with net-snmp's tools.
#include "AgentTestUtil.h"

#include "agentx_pdu.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include <chrono>
#include <thread>

using namespace testsupport;
using namespace agenttest;

namespace {

const std::string kHertz = "1.3.6.1.4.1.64999.99.1.4.0"; // read-write Integer32
const std::string kText = "1.3.6.1.4.1.64999.99.1.1.0";  // read-write DisplayString

RunResult V2(const std::string &tool, int port, const std::string &community, std::vector<std::string> oids) {
    std::vector<std::string> argv = {tool, "-On", "-t", "2", "-r", "1", "-v2c", "-c", community,
                                     "udp:127.0.0.1:" + std::to_string(port)};
    argv.insert(argv.end(), oids.begin(), oids.end());
    return RunCommand(argv, {"MIBS=", "MIBDIRS=/nonexistent"});
}

// Polls until the master answers for oid with something other than an
// exception (the subagent registered), up to ms.
bool WaitThrough(int port, const std::string &oid, int ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        auto r = V2("snmpget", port, "public", {oid});
        if (r.exitCode == 0 && r.out.find("No Such") == std::string::npos && r.out.find(" = ") != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// snmpd as AgentX master on a socket in its own folder. Its configuration
// lies apart from its persistent data (SNMP_PERSISTENT_DIR/snmpd.conf,
// rewritten at every start), so that it can be started again.
struct Master {
    TempDir dir;
    Process proc;
    int port = 0;
    std::string socket = dir.file("master.sock");
    std::string extra; // more configuration lines
    bool run() {
        proc = Process();
        return proc.start({"/usr/sbin/snmpd", "-f", "-Ln", "-C", "-c", dir.file("conf/snmpd.conf"), "-p",
                           dir.file("snmpd.pid"), "-M", "/nonexistent", "-m", ""},
                          {}, {"MIBS=", "MIBDIRS=/nonexistent", "SNMPCONFPATH=" + dir.file("conf"),
                               "SNMP_PERSISTENT_DIR=" + dir.file("persist")}) &&
               WaitForAgent(port, "public", 8000);
    }
    bool start() {
        RunCommand({"mkdir", "-p", dir.file("conf"), dir.file("persist")});
        for (int attempt = 0; attempt < 5; ++attempt) {
            port = FreeUdpPort();
            WriteFile(dir.file("conf/snmpd.conf"),
                      "agentaddress udp:127.0.0.1:" + std::to_string(port) +
                          "\nrocommunity public 127.0.0.1\nrwcommunity private 127.0.0.1\n"
                          "sysDescr KESTRIX test snmpd\nmaster agentx\nagentXSocket " + socket +
                          "\ncreateUser axuser SHA axuser-auth-pass AES axuser-priv-pass\nrwuser axuser priv\n" + extra);
            if (run()) return true;
            proc.stop();
        }
        return false;
    }
};

// corvagentd with agentx-master in its configuration file.
bool StartSubagent(Corvagentd &agent, const Master &m, const std::string &more = {}) {
    std::string conf = agent.dir.file("agent.conf");
    WriteFile(conf, "agentx-master " + m.socket + "\n" + more);
    return agent.start({"KESTRIX-KXBEEP-MIB"}, {"--config", conf});
}

} // namespace

TEST(AgentxSubagent, ManagersReachTheFrameworkThroughSnmpd) {
    Master m;
    ASSERT_TRUE(m.start());
    Corvagentd agent;
    ASSERT_TRUE(StartSubagent(agent, m));
    const int port = m.port;
    ASSERT_TRUE(WaitThrough(port, kHertz, 5000)) << agent.log();

    // A set through snmpd lands in the agent's store and its journal.
    auto set = V2("snmpset", port, "private", {kHertz, "i", "440"});
    EXPECT_EQ(set.exitCode, 0) << set.err;
    EXPECT_EQ(Snmp(agent, "snmpget", "v2c", "public", {kHertz}).out, "." + kHertz + " = INTEGER: 440\n");
    // The agent's checks answer through snmpd as well.
    auto wrong = V2("snmpset", port, "private", {kText, "i", "1"});
    EXPECT_NE(wrong.exitCode, 0);
    EXPECT_NE(wrong.err.find("wrongType"), std::string::npos) << wrong.err;
    // All or nothing: the good binding beside it is not made either.
    EXPECT_NE(V2("snmpset", port, "private", {kHertz, "i", "5", kText, "i", "1"}).exitCode, 0);
    EXPECT_EQ(V2("snmpget", port, "public", {kHertz}).out, "." + kHertz + " = INTEGER: 440\n");

    // A row added by a framework client is seen through snmpd at once.
    auto add = RunCommand({BinDir() + "/quorra", "-a" + kFreqEntryText, "-i120"}, agent.clientEnv());
    ASSERT_EQ(add.exitCode, 0) << add.out << add.err;
    auto row = V2("snmpget", port, "public", {kFreqEntryText + ".3.120"});
    EXPECT_EQ(row.out, "." + kFreqEntryText + ".3.120 = INTEGER: 0\n") << row.err;

    // A walk through snmpd gives what the agent's own port gives for the
    // framework's subtree; the system group stays snmpd's.
    auto through = V2("snmpbulkwalk", port, "public", {"1.3.6.1.4.1.64999"});
    auto direct = Snmp(agent, "snmpbulkwalk", "v2c", "public", {"1.3.6.1.4.1.64999"});
    // Where the agent's own walk ends at the end of its MIB view, snmpd has more.
    size_t endLine = direct.out.rfind(" = No more variables");
    if (endLine != std::string::npos) direct.out.erase(direct.out.rfind('\n', endLine) + 1);
    EXPECT_EQ(through.out, direct.out);
    EXPECT_GT(std::count(through.out.begin(), through.out.end(), '\n'), 8);
    EXPECT_NE(V2("snmpget", port, "public", {"1.3.6.1.2.1.1.1.0"}).out.find("KESTRIX test snmpd"), std::string::npos);

    // SNMPv3 through snmpd: snmpd checks the user, the agent answers.
    std::vector<std::string> v3 = {"-v3", "-u", "axuser", "-l", "authPriv", "-a", "SHA", "-A", "axuser-auth-pass",
                                   "-x", "AES", "-X", "axuser-priv-pass"};
    auto v3set = v3;
    v3set.insert(v3set.end(), {"udp:127.0.0.1:" + std::to_string(port), kHertz, "i", "880"});
    v3set.insert(v3set.begin(), {"snmpset", "-On"});
    EXPECT_EQ(RunCommand(v3set, {"MIBS="}).exitCode, 0);
    auto v3get = v3;
    v3get.insert(v3get.begin(), {"snmpget", "-On"});
    v3get.insert(v3get.end(), {"udp:127.0.0.1:" + std::to_string(port), kHertz});
    EXPECT_EQ(RunCommand(v3get, {"MIBS="}).out, "." + kHertz + " = INTEGER: 880\n");

    // The set kept in the journal like a framework change.
    ASSERT_TRUE(agent.stop());
    ASSERT_TRUE(agent.restart());
    EXPECT_EQ(Snmp(agent, "snmpget", "v2c", "public", {kHertz}).out, "." + kHertz + " = INTEGER: 880\n");
    EXPECT_NE(agent.log().find("session"), std::string::npos);
}

TEST(AgentxSubagent, NotificationsReachTheMastersReceivers) {
    TrapReceiver receiver;
    ASSERT_TRUE(receiver.start());
    Master m;
    m.extra = "trap2sink 127.0.0.1:" + std::to_string(receiver.port) + " public\n";
    ASSERT_TRUE(m.start());
    Corvagentd agent;
    ASSERT_TRUE(StartSubagent(agent, m));
    ASSERT_TRUE(WaitThrough(m.port, kHertz, 5000)) << agent.log();
    // A framework client's notification, with no notify line of the agent's
    // own: it goes to snmpd, which sends it to its sinks.
    Client client(agent);
    ASSERT_NE(client.agent, 0u) << LastErrorText();
    OidArg beeped({1, 3, 6, 1, 4, 1, 64999, 99, 0, 1});
    OidArg control({1, 3, 6, 1, 4, 1, 64999, 99, 1, 4, 0});
    smiVALUE value{};
    value.syntax = SNMP_SYNTAX_INT;
    value.value.sNumber = 5;
    ASSERT_EQ(CvaSendNotification(client.agent, &beeped, 1, &control.oid, &value), 1u) << LastErrorText();
    EXPECT_TRUE(receiver.saw("= OID: .1.3.6.1.4.1.64999.99.0.1")) << receiver.log();
    EXPECT_TRUE(receiver.saw(".1.3.6.1.4.1.64999.99.1.4.0 = INTEGER: 5")) << receiver.log();
}

TEST(AgentxSubagent, ComesBackAfterTheMasterRestarts) {
    Master m;
    ASSERT_TRUE(m.start());
    Corvagentd agent;
    ASSERT_TRUE(StartSubagent(agent, m));
    const int port = m.port;
    ASSERT_TRUE(WaitThrough(port, kHertz, 5000)) << agent.log();

    m.proc.stop();
    // Meanwhile the agent's own port goes on serving.
    EXPECT_EQ(Snmp(agent, "snmpget", "v2c", "public", {kHertz}).exitCode, 0);
    ASSERT_TRUE(m.run());
    // Backoff starts at 1 s: back well within a few seconds.
    EXPECT_TRUE(WaitThrough(port, kHertz, 5000)) << agent.log();
    EXPECT_NE(agent.log().find("lost"), std::string::npos);
}

TEST(AgentxSubagent, WithoutListenOnlyThroughTheMaster) {
    Master m;
    ASSERT_TRUE(m.start());
    TempDir dir;
    std::string conf = dir.file("agent.conf");
    WriteFile(conf, "agentx-master " + m.socket + "\nmodule KESTRIX-KXBEEP-MIB\nread-community public\n");
    Process agent;
    ASSERT_TRUE(agent.start({BinDir() + "/corvagentd", "--foreground", "--config", conf, "--control",
                             dir.file("control.sock"), "--state", dir.file("state.journal")},
                            dir.file("log")));
    EXPECT_TRUE(WaitThrough(m.port, kHertz, 5000)) << ReadFile(dir.file("log"));
    // No UDP socket of its own: nothing bound to 161 or any other port.
    auto fds = RunCommand({"ss", "-H", "-u", "-a", "-n", "-p"});
    EXPECT_EQ(fds.out.find("pid=" + std::to_string(agent.pid()) + ","), std::string::npos) << fds.out;
    EXPECT_NE(ReadFile(dir.file("log")).find("only"), std::string::npos);
}

TEST(AgentxSubagent, BadSettingsAreRefused) {
    TempDir dir;
    struct Case {
        const char *line, *message;
    } cases[] = {
        {"agentx-master nowhere:port", "bad AgentX address"},
        {"agentx-listen 192.0.2.1:705", "not a loopback address"},
        {"agentx-timeout 0", "agentx-timeout"},
        {"agentx-socket-mode 999", "octal"},
        {"agentx-nonsense 1", "unknown setting"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        std::string conf = dir.file("agent.conf");
        WriteFile(conf, std::string(c.line) + "\n");
        auto r = RunCommand({BinDir() + "/corvagentd", "--foreground", "--config", conf, "--control",
                             dir.file("control.sock"), "--state", dir.file("state.journal"), "--listen",
                             "127.0.0.1:" + std::to_string(FreeUdpPort())});
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// corvagentd as master: Debian's snmpd as a subagent (snmpd -X), and
// subagents of the test's own making over the codec.
namespace {

struct MasterAgent {
    Corvagentd agent;
    std::string socket = agent.dir.file("ax.sock");
    bool start(const std::string &more = {}) {
        std::string conf = agent.dir.file("agent.conf");
        WriteFile(conf, "agentx-listen " + socket + "\n" + more);
        return agent.start({"KESTRIX-KXBEEP-MIB"}, {"--config", conf});
    }
};

// snmpd as a subagent of path, with MIB-II and its UCD modules.
bool StartSnmpdSubagent(Process &proc, TempDir &dir, const std::string &path) {
    RunCommand({"mkdir", "-p", dir.file("conf"), dir.file("persist")});
    WriteFile(dir.file("conf/snmpd.conf"), "rocommunity public 127.0.0.1\n");
    return proc.start({"/usr/sbin/snmpd", "-f", "-Ln", "-C", "-c", dir.file("conf/snmpd.conf"), "-X", "-x", path, "-p",
                       dir.file("snmpd.pid"), "-M", "/nonexistent", "-m", ""},
                      {}, {"MIBS=", "MIBDIRS=/nonexistent", "SNMPCONFPATH=" + dir.file("conf"),
                           "SNMP_PERSISTENT_DIR=" + dir.file("persist")});
}

const std::string kIfDescr = "1.3.6.1.2.1.2.2.1.2";

// A subagent made of bare PDUs on a Unix socket.
struct RawSubagent {
    int fd = -1;
    uint32_t session = 0, packet = 1;
    explicit RawSubagent(const std::string &path) {
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un un{};
        un.sun_family = AF_UNIX;
        strncpy(un.sun_path, path.c_str(), sizeof un.sun_path - 1);
        if (connect(fd, reinterpret_cast<sockaddr *>(&un), sizeof un) != 0) {
            close(fd);
            fd = -1;
        }
        timeval tv{3, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~RawSubagent() {
        if (fd >= 0) close(fd);
    }
    void sendBytes(const std::string &b) { ASSERT_EQ(::send(fd, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size())); }
    void send(cva::agentx::Pdu p) {
        p.sessionId = session;
        p.packetId = packet++;
        sendBytes(cva::agentx::Encode(p));
    }
    // The next PDU, false when the master closed or nothing came in 3 s.
    bool receive(cva::agentx::Pdu &p) {
        std::string buf;
        char c[4096];
        for (;;) {
            size_t len = 0;
            std::string why;
            if (cva::agentx::FrameLength(reinterpret_cast<const uint8_t *>(buf.data()), buf.size(), len, why) && len &&
                len <= buf.size())
                return cva::agentx::Decode(reinterpret_cast<const uint8_t *>(buf.data()), len, p, why);
            ssize_t n = recv(fd, c, sizeof c, 0);
            if (n <= 0) return false;
            buf.append(c, size_t(n));
        }
    }
    bool open() {
        cva::agentx::Pdu p;
        p.type = cva::agentx::Open;
        p.id = {1, 3, 6, 1, 4, 1, 64999, 77};
        p.descr = "raw test subagent";
        send(p);
        cva::agentx::Pdu r;
        if (!receive(r) || r.error) return false;
        session = r.sessionId;
        return true;
    }
    uint16_t registerTree(const cva::Oid &subtree) {
        cva::agentx::Pdu p;
        p.type = cva::agentx::Register;
        p.subtree = subtree;
        send(p);
        cva::agentx::Pdu r;
        return receive(r) ? r.error : 0xFFFF;
    }
};

} // namespace

TEST(AgentxMaster, ServesSnmpdAsSubagentBesideItsOwnObjects) {
    MasterAgent m;
    ASSERT_TRUE(m.start());
    // The socket is for the agent's owner and group only.
    struct stat st {};
    ASSERT_EQ(stat(m.socket.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);

    TempDir sdir;
    Process sub;
    ASSERT_TRUE(StartSnmpdSubagent(sub, sdir, m.socket));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    RunResult walk;
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        walk = Snmp(m.agent, "snmpbulkwalk", "v2c", "public", {kIfDescr});
    } while (walk.out.find("STRING") == std::string::npos && std::chrono::steady_clock::now() < deadline);
    // The same as snmpd alone gives for that column.
    Snmpd alone;
    ASSERT_TRUE(alone.start());
    auto direct = V2("snmpbulkwalk", alone.port, "public", {kIfDescr});
    EXPECT_EQ(walk.out, direct.out);
    EXPECT_NE(walk.out.find("STRING"), std::string::npos);
    EXPECT_EQ(Snmp(m.agent, "snmpwalk", "v2c", "public", {kIfDescr}).out, direct.out);
    // One walk of everything crosses from the agent's system group into
    // snmpd's objects and back to the framework's.
    auto all = Snmp(m.agent, "snmpbulkwalk", "v2c", "public", {"1.3.6.1"});
    EXPECT_NE(all.out.find(".1.3.6.1.2.1.1.1.0 = STRING: \"Corvane"), std::string::npos);
    EXPECT_NE(all.out.find("." + kIfDescr + ".1 = "), std::string::npos);
    EXPECT_NE(all.out.find(".1.3.6.1.4.1.64999.99.1.4.0 = INTEGER"), std::string::npos);
    auto v1 = Snmp(m.agent, "snmpget", "v1", "public", {kIfDescr + ".1", "1.3.6.1.4.1.64999.99.1.4.0"});
    EXPECT_EQ(v1.exitCode, 0) << v1.err;
    EXPECT_NE(m.agent.log().find("AgentX session 1 opened: \"Net-SNMP AgentX sub-agent\""), std::string::npos);

    // Killed: its registrations go at once; the agent's own objects stay.
    sub.kill9();
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (m.agent.log().find("AgentX session 1 \"Net-SNMP AgentX sub-agent\" closed") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto after = Snmp(m.agent, "snmpbulkwalk", "v2c", "public", {"1.3.6.1"});
    EXPECT_EQ(after.out.find("." + kIfDescr), std::string::npos);
    EXPECT_NE(after.out.find(".1.3.6.1.4.1.64999.99.1.4.0 = INTEGER"), std::string::npos);
}

// snmpd's nsDebugEnabled (NET-SNMP-AGENT-MIB), read-write enabled(1)/disabled(2).
const std::string kNsDebug = "1.3.6.1.4.1.8072.1.7.1.1.0";

TEST(AgentxMaster, SetsSpanSubagentAndStoreAllOrNothing) {
    MasterAgent m;
    m.agent.communityOptions = false;
    ASSERT_TRUE(m.start("read-community public\nwrite-community private\n"
                        "v3-user axuser SHA axuser-auth-pass AES axuser-priv-pass write\n"
                        "view nsonly included 1.3.6.1.4.1.8072.1.7\n"
                        "view nohertz included 1.3.6.1\nview nohertz excluded " + kHertz + "\n"
                        "read-community narrow view nsonly\nwrite-community nohertz-rw view nohertz write-view nohertz\n"));
    TempDir sdir;
    Process sub;
    ASSERT_TRUE(StartSnmpdSubagent(sub, sdir, m.socket));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (Snmp(m.agent, "snmpget", "v2c", "public", {kNsDebug}).out.find("INTEGER") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto get = [&](const std::string &community) {
        return Snmp(m.agent, "snmpget", "v2c", community, {kNsDebug, kHertz}).out;
    };
    const std::string before = get("public");
    ASSERT_NE(before.find(kNsDebug + " = INTEGER: 2"), std::string::npos) << before;

    // A Set of the subagent's object alone, and one spanning both.
    EXPECT_EQ(Snmp(m.agent, "snmpset", "v2c", "private", {kNsDebug, "i", "1"}).exitCode, 0);
    EXPECT_NE(get("public").find(kNsDebug + " = INTEGER: 1"), std::string::npos);
    auto both = Snmp(m.agent, "snmpset", "v2c", "private", {kNsDebug, "i", "2", kHertz, "i", "4321"});
    EXPECT_EQ(both.exitCode, 0) << both.err;
    EXPECT_EQ(get("public"), "." + kNsDebug + " = INTEGER: 2\n." + kHertz + " = INTEGER: 4321\n");

    // Refused in the subagent's TestSet, in the store's test, or by the
    // write view: nothing changes anywhere.
    struct Case {
        const char *what, *community;
        std::vector<std::string> args;
        const char *error;
    } cases[] = {
        {"the subagent refuses", "private", {kHertz, "i", "777", kNsDebug, "i", "9"}, "wrongValue"},
        {"the store refuses", "private", {kNsDebug, "i", "1", kHertz, "s", "text"}, "wrongType"},
        {"outside the write view", "nohertz-rw", {kNsDebug, "i", "1", kHertz, "i", "777"}, "noAccess"},
        {"a read-only community", "public", {kNsDebug, "i", "1"}, "noAccess"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto r = Snmp(m.agent, "snmpset", "v2c", c.community, c.args);
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE((r.out + r.err).find(c.error), std::string::npos) << r.out << r.err;
        EXPECT_EQ(get("public"), "." + kNsDebug + " = INTEGER: 2\n." + kHertz + " = INTEGER: 4321\n");
    }

    // SNMPv3 users reach the subagent too.
    std::vector<std::string> v3 = {"-v3", "-u", "axuser", "-l", "authPriv", "-a", "SHA", "-A", "axuser-auth-pass",
                                   "-x", "AES", "-X", "axuser-priv-pass", "-On", "-t", "2", "-r", "1", m.agent.target()};
    auto v3set = v3;
    v3set.insert(v3set.begin(), "snmpset");
    v3set.insert(v3set.end(), {kNsDebug, "i", "1"});
    EXPECT_EQ(RunCommand(v3set, {"MIBS="}).exitCode, 0);
    auto v3walk = v3;
    v3walk.insert(v3walk.begin(), "snmpbulkwalk");
    v3walk.push_back("1.3.6.1.4.1.8072.1.7.1");
    EXPECT_NE(RunCommand(v3walk, {"MIBS="}).out.find(kNsDebug + " = INTEGER: 1"), std::string::npos);

    // A community's read view applies to the subagent's objects: a walk
    // shows only what it holds, a Get outside it is noSuchObject.
    auto narrow = Snmp(m.agent, "snmpbulkwalk", "v2c", "narrow", {"1.3.6.1"});
    EXPECT_NE(narrow.out.find(kNsDebug + " = INTEGER: 1"), std::string::npos) << narrow.out << narrow.err;
    EXPECT_EQ(narrow.out.find("." + kIfDescr), std::string::npos);
    EXPECT_EQ(narrow.out.find(".1.3.6.1.2.1.1."), std::string::npos);
    auto outside = Snmp(m.agent, "snmpget", "v2c", "narrow", {kIfDescr + ".1"});
    EXPECT_NE(outside.out.find("No Such Object"), std::string::npos) << outside.out;
    auto skip = Snmp(m.agent, "snmpwalk", "v2c", "nohertz-rw", {"1.3.6.1.4.1"});
    EXPECT_NE(skip.out.find(kNsDebug), std::string::npos);
    EXPECT_EQ(skip.out.find(kHertz), std::string::npos);
}

TEST(AgentxMaster, SlowSubagentGetsGenErrWithoutStallingOthers) {
    MasterAgent m;
    ASSERT_TRUE(m.start("agentx-timeout 2\n"));
    RawSubagent raw(m.socket);
    ASSERT_TRUE(raw.open());
    EXPECT_EQ(raw.registerTree({1, 3, 6, 1, 4, 1, 64999, 500}), 0);
    // The same subtree again: refused, and the log says why.
    EXPECT_EQ(raw.registerTree({1, 3, 6, 1, 4, 1, 64999, 500}), cva::agentx::DuplicateRegistration);
    EXPECT_NE(m.agent.log().find("refused: a duplicate"), std::string::npos);

    // The subagent never answers: genErr after its time-out, while a
    // request for the agent's own objects is answered meanwhile.
    std::thread slow([&] {
        auto r = Snmp(m.agent, "snmpget", "v2c", "public", {"1.3.6.1.4.1.64999.500.1.0"});
        EXPECT_NE((r.out + r.err).find("genError"), std::string::npos) << r.out << r.err;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto t0 = std::chrono::steady_clock::now();
    auto own = Snmp(m.agent, "snmpget", "v2c", "public", {"1.3.6.1.4.1.64999.99.1.4.0"});
    EXPECT_EQ(own.exitCode, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
    slow.join();
}

TEST(AgentxMaster, SubagentNotificationsGoToTheTargets) {
    TrapReceiver receiver;
    ASSERT_TRUE(receiver.start());
    MasterAgent m;
    ASSERT_TRUE(m.start("notify 127.0.0.1:" + std::to_string(receiver.port) + " trap v2c public\n"));
    RawSubagent raw(m.socket);
    ASSERT_TRUE(raw.open());
    using namespace cva::agentx;
    Pdu n;
    n.type = Notify;
    cva::Value trap{SNMP_SYNTAX_OID, 0, {}};
    trap.setObjectId({1, 3, 6, 1, 4, 1, 64999, 77, 0, 3});
    n.vbs = {{kSysUpTime0, {SNMP_SYNTAX_TIMETICKS, 42, {}}},
             {kSnmpTrapOid0, trap},
             {{1, 3, 6, 1, 4, 1, 64999, 77, 1, 0}, {SNMP_SYNTAX_OCTETS, 0, "from the subagent"}}};
    raw.send(n);
    Pdu r;
    ASSERT_TRUE(raw.receive(r));
    EXPECT_EQ(r.error, 0);
    EXPECT_TRUE(receiver.saw("= OID: .1.3.6.1.4.1.64999.77.0.3")) << receiver.log();
    EXPECT_TRUE(receiver.saw(".1.3.6.1.4.1.64999.77.1.0 = STRING: \"from the subagent\"")) << receiver.log();
    // Without snmpTrapOID.0 there is nothing to send: processingError.
    n.vbs.erase(n.vbs.begin() + 1);
    raw.send(n);
    ASSERT_TRUE(raw.receive(r));
    EXPECT_EQ(r.error, ProcessingError);
}

TEST(AgentxMaster, MalformedPdusEndOnlyThatSession) {
    MasterAgent m;
    ASSERT_TRUE(m.start());
    using namespace cva::agentx;
    Pdu reg;
    reg.type = Register;
    reg.subtree = {1, 3, 6, 1, 4, 1, 64999, 600};
    std::string regBytes = Encode(reg);
    Pdu ranged = reg;
    ranged.rangeSubid = 8;
    ranged.upperBound = 5;
    struct Case {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"bad version", std::string(1, '\x02') + regBytes.substr(1)},
        {"range upper bound below its start", Encode(ranged)},
        {"unknown PDU type", regBytes.substr(0, 1) + std::string(1, '\x63') + regBytes.substr(2)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        RawSubagent raw(m.socket);
        ASSERT_TRUE(raw.open());
        std::string bytes = c.bytes;
        // Into the session opened.
        bytes[4] = char(raw.session);
        raw.sendBytes(bytes);
        Pdu r;
        ASSERT_TRUE(raw.receive(r));
        EXPECT_EQ(r.error, ParseError);
        // The session is over: the master closes the connection.
        EXPECT_FALSE(raw.receive(r));
    }
    // A flood of Opens costs the agent nothing it needs.
    std::vector<std::unique_ptr<RawSubagent>> flood;
    for (int i = 0; i < 100; ++i) {
        flood.push_back(std::make_unique<RawSubagent>(m.socket));
        flood.back()->open();
    }
    EXPECT_EQ(Snmp(m.agent, "snmpget", "v2c", "public", {"1.3.6.1.4.1.64999.99.1.4.0"}).exitCode, 0);
}
