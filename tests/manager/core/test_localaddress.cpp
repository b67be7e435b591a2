// Which address the manager takes for its own.
#include "LocalAddress.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <vector>

TEST(LocalAddress, LoopbackNameGivesWayToAnInterface) {
    auto ip = [](const char *s) {
        in_addr a{};
        inet_pton(AF_INET, s, &a);
        // s_addr is in network byte order, the order ChooseLocalAddress and Dotted work in here.
        return uint32_t(a.s_addr);
    };
    struct Case {
        const char *resolved;
        std::vector<const char *> up;
        const char *expected;
    } cases[] = {
        {"127.0.1.1", {"192.0.2.7", "198.51.100.1"}, "192.0.2.7"},
        {"127.0.1.1", {}, "127.0.1.1"},
        {"203.0.113.5", {"192.0.2.7"}, "203.0.113.5"},
        {"127.0.0.1", {"127.0.0.2", "10.1.1.1"}, "10.1.1.1"},
        {"0.0.0.0", {"192.0.2.7"}, "0.0.0.0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.resolved);
        std::vector<uint32_t> up;
        for (const char *u : c.up) up.push_back(ip(u));
        const uint32_t got = localaddr::ChooseLocalAddress(ip(c.resolved), up.data(), up.size());
        EXPECT_EQ(localaddr::Dotted(got), c.expected);
    }
}
