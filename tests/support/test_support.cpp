#include <gtest/gtest.h>

#include "TestSupport.h"

using namespace testsupport;

// The real snmpd the other tests lean on starts on a free port and answers.
TEST(Support, SnmpdStartsOnFreeLoopbackPort) {
    Snmpd agent;
    ASSERT_TRUE(agent.start("kxtest"));
    auto r = RunCommand({"snmpget", "-v1", "-c", "kxtest", "-On", "-Oqv", "udp:127.0.0.1:" + std::to_string(agent.port),
                         "1.3.6.1.2.1.1.5.0"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("kxtest-snmpd"), std::string::npos) << r.out << r.err;
}
