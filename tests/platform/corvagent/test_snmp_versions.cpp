// The agent's SNMP service beyond one IPv4 address: several listen
// addresses with IPv6, and GetBulk answers cut to fit (RFC 3416 4.2.3).
#include "AgentTestUtil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

using namespace agenttest;
using testsupport::Corvagentd;

namespace {

size_t CountLines(const std::string &s) {
    size_t n = 0;
    std::istringstream in(s);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(".1.3.6.1", 0) == 0) ++n;
    return n;
}

testsupport::RunResult Tool(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {"-On", "-t", "2", "-r", "1", "-m", "", "-M", "/nonexistent"};
    std::vector<std::string> all = {args[0]};
    all.insert(all.end(), argv.begin(), argv.end());
    all.insert(all.end(), args.begin() + 1, args.end());
    return testsupport::RunCommand(all, {"MIBS=", "MIBDIRS=/nonexistent", "SNMPCONFPATH=/nonexistent"});
}

TEST(SnmpListen, SeveralAddressesWithIpv6) {
    Corvagentd agent;
    agent.port = testsupport::FreeUdpPort();
    agent.modules = {"KESTRIX-KXBEEP-MIB"};
    std::string p = std::to_string(agent.port);
    // [::1] serves IPv6 only, so the same port number is free there.
    std::vector<std::string> argv = agent.command();
    argv.insert(argv.end(), {"--listen", "[::1]:" + p});
    testsupport::Process proc;
    ASSERT_TRUE(proc.start(argv, agent.logPath));
    ASSERT_TRUE(testsupport::WaitForAgent(agent.port, "public")) << agent.log();
    for (const std::string &where : {"udp:127.0.0.1:" + p, "udp6:[::1]:" + p}) {
        auto r = Tool({"snmpget", "-v2c", "-c", "public", where, "1.3.6.1.2.1.1.3.0"});
        EXPECT_EQ(r.exitCode, 0) << where << ": " << r.err << agent.log();
        EXPECT_EQ(CountLines(r.out), 1u) << r.out;
    }
    EXPECT_NE(agent.log().find("serving SNMP on 127.0.0.1:" + p + ", [::1]:" + p), std::string::npos) << agent.log();
}

// The configuration file's listen lines are served every one, as the
// sample configuration and corvagentd.conf(5) say.
TEST(SnmpListen, EveryListenLineOfTheFileIsServed) {
    Corvagentd agent;
    agent.port = testsupport::FreeUdpPort();
    const std::string p = std::to_string(agent.port);
    const std::string conf = agent.dir.file("agent.conf");
    testsupport::WriteFile(conf, "listen 127.0.0.1:" + p + "\nlisten [::1]:" + p +
                                     "\nmodule KESTRIX-KXBEEP-MIB\nread-community public\n");
    chmod(conf.c_str(), 0600);
    testsupport::Process proc;
    ASSERT_TRUE(proc.start({testsupport::BinDir() + "/corvagentd", "--foreground", "--config", conf, "--control",
                            agent.socketPath, "--state", agent.statePath},
                           agent.logPath));
    ASSERT_TRUE(testsupport::WaitForAgent(agent.port, "public")) << agent.log();
    for (const std::string &where : {"udp:127.0.0.1:" + p, "udp6:[::1]:" + p}) {
        auto r = Tool({"snmpget", "-v2c", "-c", "public", where, "1.3.6.1.2.1.1.3.0"});
        EXPECT_EQ(r.exitCode, 0) << where << ": " << r.err << agent.log();
    }
}

TEST(SnmpListen, BadOrTakenAddressStopsTheStartWithItsName) {
    Corvagentd agent;
    auto r = testsupport::RunCommand({testsupport::BinDir() + "/corvagentd", "--foreground", "--listen",
                                      "127.0.0.1:" + std::to_string(testsupport::FreeUdpPort()), "--listen", "[::1:161",
                                      "--control", agent.socketPath, "--state", agent.statePath});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("[::1:161"), std::string::npos) << r.err;
}

class SnmpBulkFit : public ::testing::Test {
protected:
    // Answers up to the largest UDP datagram, so that the cutting shows.
    void SetUp() override {
        std::string conf = agent.dir.file("agent.conf");
        testsupport::WriteFile(conf, "max-message-size 65507\n");
        ASSERT_TRUE(agent.start({"KESTRIX-KXBEEP-MIB"}, {"--config", conf})) << agent.log();
    }
    // A GetBulk of count bindings of sysDescr's column, each answered by the
    // long sysDescr.0: far more than one datagram holds.
    testsupport::RunResult bulk(const std::string &nonRep, const std::string &maxRep, size_t count) {
        std::vector<std::string> args = {"snmpbulkget",  "-v2c",         "-c",          "public",
                                         "-Cn" + nonRep, "-Cr" + maxRep, agent.target()};
        for (size_t i = 0; i < count; ++i) args.push_back("1.3.6.1.2.1.1.1");
        return Tool(args);
    }
    Corvagentd agent;
};

TEST_F(SnmpBulkFit, RepetitionsAreCutUntilTheAnswerFits) {
    for (const char *maxRep : {"1", "5"}) {
        auto r = bulk("0", maxRep, 3000);
        ASSERT_EQ(r.exitCode, 0) << maxRep << ": " << r.err;
        size_t n = CountLines(r.out);
        EXPECT_GT(n, 100u) << maxRep;
        EXPECT_LT(n, 3000u) << maxRep;
    }
}

// A GetBulk is never tooBig: the non-repeaters are cut as the rest.
TEST_F(SnmpBulkFit, NonRepeatersThatCannotFitAreCutToo) {
    auto r = bulk("3000", "1", 3000);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("tooBig"), std::string::npos) << r.err;
    size_t n = CountLines(r.out);
    EXPECT_GT(n, 100u);
    EXPECT_LT(n, 3000u);
    // And the agent serves on.
    auto ok = Tool({"snmpget", "-v2c", "-c", "public", agent.target(), "1.3.6.1.2.1.1.3.0"});
    EXPECT_EQ(ok.exitCode, 0) << ok.err;
}

} // namespace
