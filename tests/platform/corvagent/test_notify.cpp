// Notifications against Debian's snmptrapd: SNMPv1 and v2c traps, a v2c
// inform it acknowledges and an SNMPv3 authPriv inform (the agent finds
// out its engine), coldStart/warmStart, authenticationFailure, a framework
// client's notification, and the failures: a target that does not
// resolve, a receiver that never acknowledges.
#include "AgentTestUtil.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

using agenttest::OidArg;
using agenttest::TrapReceiver;
using agenttest::Snmp;
using testsupport::Corvagentd;
using testsupport::ReadFile;
using testsupport::RunResult;

namespace {

const std::string kColdStart = ".1.3.6.1.6.3.1.1.5.1";

// GoogleTest builds a new fixture for each test, so no configuration, state file or receiver log
// carries over from one test to the next.
class Notify : public ::testing::Test {
protected:
    Corvagentd agent;
    TrapReceiver receiver;
    std::string conf(const std::string &lines) {
        std::string path = agent.dir.file("agent.conf");
        testsupport::WriteFile(path, "v3-user informer SHA-256 inform-auth-1 AES inform-priv-2 read\n" + lines);
        // The file holds passphrases, so only its owner may read or write it.
        chmod(path.c_str(), 0600);
        return path;
    }
    // One line for each kind of message, all to the same receiver. One event therefore arrives
    // four times: three times with an snmpTrapOID (v2c trap, v2c inform, v3 inform) and once in
    // the v1 form. The counts 3 and 4 in the tests that use these targets come from here and
    // change with the list.
    std::string every() {
        std::string p = std::to_string(receiver.port);
        return "notify 127.0.0.1:" + p + " trap v1 public\n" + "notify 127.0.0.1:" + p + " trap v2c public\n" +
               "notify [::1]:" + p + " inform v2c public\n" + "notify localhost:" + p + " inform v3 informer\n";
    }
};

TEST_F(Notify, EveryKindOfTargetGetsColdStartThenWarmStart) {
    // The receiver has to listen before the agent starts: a trap is not acknowledged, so a
    // coldStart sent to a closed port would be lost.
    ASSERT_TRUE(receiver.start());
    ASSERT_TRUE(agent.start({"KESTRIX-KXBEEP-MIB"}, {"--config", conf(every())})) << agent.log();
    // snmptrapd shows SNMPv2 notifications by their snmpTrapOID and a v1
    // trap by its generic number.
    EXPECT_TRUE(receiver.saw("= OID: " + kColdStart, 3)) << receiver.log();
    EXPECT_TRUE(receiver.saw("Cold Start Trap (0)")) << "v1, specific 0: " << receiver.log();
    EXPECT_TRUE(receiver.saw("UDP/IPv6")) << "the IPv6 target: " << receiver.log();
    // Stopped first, as the totals are looked for in the log of the finished run. Two informs are
    // expected, one for each inform target; the two traps and the engine discovery of the v3
    // target do not count.
    ASSERT_TRUE(agent.stop());
    EXPECT_NE(agent.log().find("informs: 2 sent, 2 acknowledged, 0 given up"), std::string::npos) << agent.log();

    ASSERT_TRUE(agent.restart()) << agent.log();
    EXPECT_TRUE(receiver.saw("= OID: .1.3.6.1.6.3.1.1.5.2", 3)) << "warmStart on the kept state: " << receiver.log();
    EXPECT_TRUE(receiver.saw("Warm Start Trap (0)")) << receiver.log();
}

// The object set here is snmpEnableAuthenTraps.0, where 1 means enabled. The same bad request is
// made before and after the Set, so only the setting can explain the different outcome.
TEST_F(Notify, AuthenticationFailureOnlyWhenEnabled) {
    ASSERT_TRUE(receiver.start());
    std::string p = std::to_string(receiver.port);
    ASSERT_TRUE(
        agent.start({"KESTRIX-KXBEEP-MIB"}, {"--config", conf("notify 127.0.0.1:" + p + " trap v2c public\n")}));
    // Seeing the coldStart proves that the path to the receiver works; without it, the missing
    // authenticationFailure below would prove nothing.
    ASSERT_TRUE(receiver.saw(kColdStart));
    const std::string authFailure = "= OID: .1.3.6.1.6.3.1.1.5.5";
    // A request with an unknown community gets no answer. No retries means exactly one bad
    // request, and the short timeout keeps the wait to 0.3 s. The exit code is left unchecked
    // because only the notification matters.
    Snmp(agent, "snmpget", "v2c", "guess", {"-t", "0.3", "-r", "0", ".1.3.6.1.2.1.1.5.0"});
    ASSERT_EQ(Snmp(agent, "snmpset", "v2c", "private", {".1.3.6.1.2.1.11.30.0", "i", "1"}).exitCode, 0);
    EXPECT_EQ(receiver.log().find(authFailure), std::string::npos) << "disabled at first";
    Snmp(agent, "snmpget", "v2c", "guess", {"-t", "0.3", "-r", "0", ".1.3.6.1.2.1.1.5.0"});
    EXPECT_TRUE(receiver.saw(authFailure)) << receiver.log();
    // A wrong SNMPv3 user too.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    testsupport::RunCommand({"snmpget", "-v3", "-u", "nobody", "-l", "noAuthNoPriv", "-t", "0.3", "-r", "0",
                             agent.target(), ".1.3.6.1.2.1.1.5.0"});
    // The log still holds the notification caused by the bad community, so the one for the unknown
    // user is the second.
    EXPECT_TRUE(receiver.saw(authFailure, 2)) << receiver.log();
}

// A community from a source it may not use is a bad community like an
// unknown one: counted once in snmpInBadCommunityNames, and an
// authenticationFailure; a Set with a read community counts once in
// snmpInBadCommunityUses.
TEST_F(Notify, RefusalsCountOnceAndSourceRefusalsAreAuthenticationFailures) {
    ASSERT_TRUE(receiver.start());
    std::string p = std::to_string(receiver.port);
    agent.communityOptions = false;
    ASSERT_TRUE(agent.start({"KESTRIX-KXBEEP-MIB"},
                            {"--config", conf("read-community public\nwrite-community private\n"
                                              "read-community elsewhere from 127.0.0.9\n"
                                              "notify 127.0.0.1:" + p + " trap v2c public\n")}))
        << agent.log();
    ASSERT_TRUE(receiver.saw(kColdStart));
    ASSERT_EQ(Snmp(agent, "snmpset", "v2c", "private", {".1.3.6.1.2.1.11.30.0", "i", "1"}).exitCode, 0);
    // "-Oqv" prints the bare value, which is what lets stoll parse it. A failed read gives -1,
    // which no counter can hold.
    auto number = [&](const std::string &oid) {
        RunResult r = Snmp(agent, "snmpget", "v2c", "public", {"-Oqv", oid});
        return r.exitCode == 0 ? std::stoll(r.out) : -1LL;
    };
    const std::string badNames = ".1.3.6.1.2.1.11.4.0", badUses = ".1.3.6.1.2.1.11.5.0";
    // Starting values, because the checks are on differences. Reading with the valid community
    // "public" moves neither counter, so number() can be called between the steps.
    long long names = number(badNames), uses = number(badUses);
    auto r = Snmp(agent, "snmpget", "v2c", "elsewhere", {"-t", "0.3", "-r", "0", ".1.3.6.1.2.1.1.5.0"});
    EXPECT_NE(r.exitCode, 0) << "no answer";
    EXPECT_TRUE(receiver.saw("= OID: .1.3.6.1.6.3.1.1.5.5")) << receiver.log();
    EXPECT_EQ(number(badNames), names + 1);
    EXPECT_EQ(number(badUses), uses);
    // Unlike a bad community, this one is known and the Set is answered with an error, so no short
    // timeout is needed here.
    auto set = Snmp(agent, "snmpset", "v2c", "public", {".1.3.6.1.2.1.1.5.0", "s", "x"});
    EXPECT_NE(set.err.find("noAccess"), std::string::npos) << set.err;
    EXPECT_EQ(number(badUses), uses + 1);
    EXPECT_EQ(number(badNames), names + 1);
}

// SNMPv3 traps go under the agent's own engine: snmptrapd knows the user
// for that engine ID (kept in the agent's engine file from the start). A
// quoted community with blanks and '#', and a comment after it, reach it
// as the community alone.
TEST_F(Notify, SnmpV3TrapsAndQuotedCommunitiesReachSnmptrapd) {
    // For a trap the sender's engine is the authoritative one, and SNMPv3 keys are localized to
    // that engine's ID. The agent's engine file and snmptrapd's createUser line must therefore
    // carry the same ID, or the trap cannot be authenticated.
    const std::string engine = "8000fde7050102030405060708090a0b0c";
    // Written before the start, so that the agent comes up with this engine ID and not with one
    // the receiver has never heard of.
    testsupport::WriteFile(agent.dir.file("state.snmp-engine"), "engine-id " + engine + "\nengine-boots 3\n");
    ASSERT_TRUE(receiver.start("createUser -e 0x" + engine + " trapper SHA-256 trapper-auth-1 AES trapper-priv-2\n"
                               "authUser log trapper\n"
                               "authCommunity log \"a b#c\"\n"));
    std::string p = std::to_string(receiver.port);
    ASSERT_TRUE(agent.start({"KESTRIX-KXBEEP-MIB"},
                            {"--config", conf("v3-user trapper SHA-256 trapper-auth-1 AES trapper-priv-2 read\n"
                                              "notify 127.0.0.1:" + p + " trap v3 trapper\n"
                                              "notify 127.0.0.1:" + p + " trap v2c \"a b#c\"   # ops\n")}))
        << agent.log();
    // One v3 trap and one v2c trap. Had the quotes, or the text after them, become part of the
    // community, snmptrapd would not accept the second and the count would stop at 1.
    EXPECT_TRUE(receiver.saw("= OID: " + kColdStart, 2)) << receiver.log() << agent.log();
    EXPECT_TRUE(receiver.saw("UDP: [127.0.0.1]")) << receiver.log();
}

TEST_F(Notify, FrameworkClientSendsModuleNotificationWithItsObjects) {
    ASSERT_TRUE(receiver.start());
    ASSERT_TRUE(agent.start({"KESTRIX-KXBEEP-MIB"}, {"--config", conf(every())})) << agent.log();
    ASSERT_TRUE(receiver.saw(kColdStart, 3));
    agenttest::Client client(agent);
    ASSERT_NE(client.agent, 0u) << agenttest::LastErrorText();
    // The OID ends in 0.1 below 64999.99. For SNMPv1 the last two numbers are taken off: the
    // enterprise becomes 64999.99 and the specific trap number 1, as checked further down.
    OidArg beeped({1, 3, 6, 1, 4, 1, 64999, 99, 0, 1});
    OidArg control({1, 3, 6, 1, 4, 1, 64999, 99, 1, 4, 0});
    smiVALUE value{};
    value.syntax = SNMP_SYNTAX_INT;
    value.value.sNumber = 3;
    // The count of 1 covers both arrays, so the addresses of a single OID and a single value are
    // enough.
    ASSERT_EQ(CvaSendNotification(client.agent, &beeped, 1, &control.oid, &value), 1u) << agenttest::LastErrorText();
    EXPECT_TRUE(receiver.saw("= OID: .1.3.6.1.4.1.64999.99.0.1", 3)) << receiver.log();
    // Four here and three above: the v1 trap carries the object as well, but has no snmpTrapOID to
    // be found by.
    EXPECT_TRUE(receiver.saw(".1.3.6.1.4.1.64999.99.1.4.0 = INTEGER: 3", 4)) << receiver.log();
    // The v1 form: enterprise kxBeepMIB, specific 1.
    EXPECT_TRUE(receiver.saw("Enterprise Specific Trap (1)")) << receiver.log();

    // The control object's own OID without the instance. It lies in the same module but names no
    // notification, so the call has to fail.
    OidArg notANotification({1, 3, 6, 1, 4, 1, 64999, 99, 1, 4});
    EXPECT_EQ(CvaSendNotification(client.agent, &notANotification, 0, nullptr, nullptr), 0u);
    EXPECT_EQ(CvaGetLastError(), CVA_ERR_NO_SUCH_OBJECT);
}

TEST_F(Notify, BadTargetsStopTheStart) {
    struct Case {
        const char *line, *error;
    };
    // Each line fails for its own reason: ".invalid" is reserved and never resolves, 99999 is
    // above the highest port 65535, SNMPv1 defines no inform, and "stranger" is not the user
    // "informer" that conf() declares.
    const Case cases[] = {
        {"notify no-such-host.invalid trap v2c public", "does not resolve"},
        {"notify 127.0.0.1:99999 trap v2c public", "bad notify address"},
        {"notify 127.0.0.1 inform v1 public", "SNMPv1 has no inform"},
        {"notify 127.0.0.1 trap v3 stranger", "no v3-user line gives"},
    };
    for (const auto &c : cases) {
        std::string path = conf(std::string(c.line) + "\n");
        // Run directly and not through agent.start(), since the exit code and the error output of
        // the failed start are what is tested.
        RunResult r = testsupport::RunCommand({testsupport::BinDir() + "/corvagentd", "--foreground", "--config", path,
                                               "--listen", "127.0.0.1:0", "--state", agent.statePath, "--control",
                                               agent.socketPath});
        EXPECT_NE(r.exitCode, 0) << c.line;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << c.line << ": " << r.err;
        EXPECT_NE(r.err.find("agent.conf:2:"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("inform-auth-1"), std::string::npos) << "never a passphrase";
    }
}

// Takes the resident size from the kernel's text, a line such as "VmRSS:     5120 kB": substr(6)
// drops the label, and stol skips the blanks and stops before the unit, giving 5120. A process
// that is gone, or has no such line, gives -1.
long RssKb(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

TEST_F(Notify, UnansweredInformsAreRetriedThenGivenUpWithoutGrowth) {
    // A receiver that takes every datagram and never answers.
    int silent = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    // The socket was bound to port 0, so the kernel picked a free port; only getsockname tells
    // which one to put in the notify line.
    getsockname(silent, reinterpret_cast<sockaddr *>(&addr), &len);
    std::string lines = "notify 127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) +
                        " inform v2c public\nnotify-retries 2\nnotify-timeout 1\n";
    ASSERT_TRUE(agent.start({"KESTRIX-KXBEEP-MIB"}, {"--config", conf(lines)})) << agent.log();
    // With a timeout of 1 s the tries fall at about 0, 1 and 2 s, and the inform is given up at
    // about 3 s. Waiting 3.5 s lands after that, so an unwanted fourth try would be counted too.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    // The coldStart went out three times (one try, two retries) and no more.
    int datagrams = 0;
    // The datagrams have been queueing in the socket since the agent started. MSG_DONTWAIT makes
    // recv fail once the queue is empty, which ends the counting loop.
    char buf[2048];
    while (recv(silent, buf, sizeof buf, MSG_DONTWAIT) > 0) ++datagrams;
    EXPECT_EQ(datagrams, 3);
    EXPECT_NE(agent.log().find("not acknowledged after 3 tries: given up"), std::string::npos) << agent.log();

    agenttest::Client client(agent);
    OidArg beeped({1, 3, 6, 1, 4, 1, 64999, 99, 0, 1});
    // Sends 2000 notifications and then empties the socket without answering any, so every inform
    // stays unacknowledged.
    auto burst = [&] {
        for (int i = 0; i < 2000; ++i) CvaSendNotification(client.agent, &beeped, 0, nullptr, nullptr);
        while (recv(silent, buf, sizeof buf, MSG_DONTWAIT) > 0) {
        }
    };
    // The first burst lets the agent's buffers and queues reach their working size before memory
    // is measured; otherwise that one-time growth would count as a leak.
    burst();
    long first = RssKb(agent.proc.pid());
    for (int k = 0; k < 3; ++k) burst();
    long after = RssKb(agent.proc.pid());
    // Three bursts of 2000 make 6000 informs. The limit of 1024 kB leaves about 174 bytes for
    // each, so an agent that kept them all would soon go over it.
    EXPECT_LT(after - first, 1024) << "kB grown over 6000 unanswered informs";
    close(silent);
}

} // namespace
