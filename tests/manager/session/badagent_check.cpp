/*
 * Points net-snmp's command-line tools at a scripted UDP agent, then checks both what the tools
 * print and what the agent recorded.
 */
#include <gtest/gtest.h>

#include "BadAgent.h"
#include "TestSupport.h"

using namespace testsupport;

// net-snmp's own walker reads the test agent's answers as a real agent's.
TEST(BadAgent, ServesItsTableToSnmpwalk) {
    BadAgent agent;
    ASSERT_TRUE(agent.start(BadAgent::Serve(BadAgent::SystemTable())));
    auto r = RunCommand(
        {"snmpwalk", "-v1", "-c", "kxtest", "-On", "-t", "1", "-r", "1", "udp:" + agent.address(), "1.3.6.1.2.1.1"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(".1.3.6.1.2.1.1.1.0 = STRING: \"Misbehaving test agent\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(".1.3.6.1.2.1.1.3.0 = Timeticks: (123456789)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(".1.3.6.1.2.1.1.7.0 = INTEGER: 72"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("1.3.6.1.2.1.2.1.0"), std::string::npos) << r.out;
    // GetNext yields one name per request, so seven system rows take seven requests and an eighth
    // leaves the subtree; a retransmission may add more. Stopping here on failure also protects
    // the index 0 reads below.
    ASSERT_GE(agent.requestCount(), 8);
    EXPECT_EQ(agent.requests()[0].community, "kxtest");
    EXPECT_EQ(agent.requests()[0].pduType, 0xA1);
}

// A reply can be held back while later requests are still answered.
TEST(BadAgent, AnswersLateWithoutBlockingOthers) {
    BadAgent agent;
    ASSERT_TRUE(agent.start([](const AgentRequest &req, int index) {
        AgentReply reply = BadAgent::Answer(BadAgent::SystemTable(), req);
        // 3000 ms outlasts snmpget's whole wait of two tries at 0.5 s, so only the reply to the
        // retry can make it succeed.
        if (index == 0) reply.delayMs = 3000;
        return reply;
    }));
    auto r = RunCommand(
        {"snmpget", "-v1", "-c", "x", "-On", "-t", "0.5", "-r", "1", "udp:" + agent.address(), "1.3.6.1.2.1.1.5.0"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("badagent"), std::string::npos) << r.out;
    // The first try plus the single retry that -r 1 allows.
    EXPECT_EQ(agent.requestCount(), 2);
}
