// The echo service against real kernels: loopback in a namespace of the
// test's own, a dummy link with a small MTU as a host that never answers, and
// forged answers for the cases no kernel would produce on demand.
#include "icmpecho.h"

#include "EchoResponder.h"
#include "NetNamespace.h"

#include <arpa/inet.h>
#include <netinet/ip_icmp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using icmptest::EchoResponder;
using icmptest::Forged;
using icmptest::NetNamespace;

namespace {

struct Result {
    uint32_t count = 0;
    uint32_t error = 0;
    ICMP_ECHO_REPLY reply{};
    std::string data;
};

std::string Pattern(size_t size) {
    std::string p(size, '\0');
    const char tag[] = "KESTRIX";
    std::memcpy(p.data(), tag, std::min(size, sizeof tag));
    return p;
}

Result Echo(ICMP_HANDLE h, const char *to, const std::string &payload, bool df, uint32_t timeoutMs) {
    IP_OPTION_INFORMATION opt{};
    opt.Ttl = 32;
    opt.Flags = df ? IP_FLAG_DF : 0;
    alignas(ICMP_ECHO_REPLY) unsigned char buf[1500];
    Result r;
    r.count = IcmpSendEcho(h, inet_addr(to), payload.data(), static_cast<uint16_t>(payload.size()), &opt, buf,
                           sizeof buf, timeoutMs);
    r.error = IcmpLastError();
    std::memcpy(&r.reply, buf, sizeof r.reply);
    if (r.count && r.reply.Data) r.data.assign(static_cast<const char *>(r.reply.Data), r.reply.DataSize);
    return r;
}

std::string Dotted(uint32_t networkOrder) {
    in_addr a{};
    a.s_addr = networkOrder;
    return inet_ntoa(a);
}

// One namespace per test, with the echo handle opened inside it. The
// parameter picks the kind of socket: the ping group range decides which one
// the library can get.
class IcmpKind : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        ns = std::make_unique<NetNamespace>();
        if (!ns->ok()) GTEST_SKIP() << ns->why();
        bool dgram = GetParam() == SOCK_DGRAM;
        ASSERT_TRUE(ns->sysctl("net.ipv4.ping_group_range", dgram ? "0 0" : "1 0"));
        if (!dgram && getuid() != 0) GTEST_SKIP() << "raw ICMP sockets need root";
        ns->inside([&] { handle = IcmpCreateFile(); });
        ASSERT_NE(handle, ICMP_INVALID_HANDLE);
        ASSERT_EQ(IcmpSocketType(handle), GetParam());
    }
    void TearDown() override {
        if (handle != ICMP_INVALID_HANDLE) IcmpCloseHandle(handle);
    }
    std::unique_ptr<NetNamespace> ns;
    ICMP_HANDLE handle = ICMP_INVALID_HANDLE;
};

TEST_P(IcmpKind, LoopbackEchoReturnsTheReplyRecord) {
    std::string payload = Pattern(32);
    for (int i = 0; i < 2; ++i) { // the second request must not take the first's reply
        Result r = Echo(handle, "127.0.0.1", payload, true, 1000);
        ASSERT_EQ(r.count, 1u) << "error " << r.error;
        EXPECT_EQ(Dotted(r.reply.Address), "127.0.0.1");
        EXPECT_EQ(r.reply.Status, static_cast<uint32_t>(IP_SUCCESS));
        EXPECT_EQ(r.reply.DataSize, 32);
        EXPECT_EQ(r.data, payload);
        EXPECT_EQ(r.reply.Options.Ttl, 64); // the namespace's default TTL
        EXPECT_LT(r.reply.RoundTripTime, 1000u);
    }
    Result big = Echo(handle, "127.0.0.1", Pattern(1400), false, 1000);
    ASSERT_EQ(big.count, 1u);
    EXPECT_EQ(big.data, Pattern(1400));
}

TEST_P(IcmpKind, DeadEndTimesOutAndTooBigWithDontFragmentFailsAtOnce) {
    if (!ns->addDeadEnd(576)) GTEST_SKIP() << "no veth links here";
    struct Case {
        const char *name;
        size_t size;
        bool df;
        uint32_t error;
    } cases[] = {
        {"small", 32, true, IP_REQ_TIMED_OUT},
        {"big, may fragment", 1000, false, IP_REQ_TIMED_OUT},
        {"big, don't fragment", 1000, true, IP_PACKET_TOO_BIG},
        {"exactly the MTU", 576 - 28, true, IP_REQ_TIMED_OUT},
    };
    for (const Case &c : cases) {
        Result r = Echo(handle, "10.77.0.2", Pattern(c.size), c.df, 200);
        EXPECT_EQ(r.count, 0u) << c.name;
        EXPECT_EQ(r.error, c.error) << c.name;
    }
    // A failure leaves the handle usable.
    EXPECT_EQ(Echo(handle, "127.0.0.1", Pattern(8), true, 1000).count, 1u);
}

TEST_P(IcmpKind, OnlyTheAnswerToThisRequestCounts) {
    ASSERT_TRUE(ns->sysctl("net.ipv4.icmp_echo_ignore_all", "1"));
    Forged stranger{.from = "127.0.0.2", .payload = "STRANGER"};
    Forged otherSeq{.seqDelta = 1, .payload = "OTHERSEQ"};
    Forged otherId{.idDelta = 1, .payload = "OTHERID!"};
    Forged errorForOther{.kind = Forged::Error,
                         .from = "127.0.0.9",
                         .seqDelta = 1,
                         .errType = ICMP_DEST_UNREACH,
                         .errCode = ICMP_HOST_UNREACH};
    Forged late{.delayMs = 20, .ttl = 77};
    struct Case {
        const char *name;
        std::vector<Forged> script;
        bool df;
        uint32_t count;
        uint32_t error;
    } cases[] = {
        {"genuine reply after strangers", {stranger, otherSeq, otherId, errorForOther, late}, true, 1, IP_SUCCESS},
        {"strangers only", {stranger, otherSeq, otherId, errorForOther}, false, 0, IP_REQ_TIMED_OUT},
        {"fragmentation needed on the path",
         {{.kind = Forged::Error, .from = "127.0.0.9", .errType = ICMP_DEST_UNREACH, .errCode = ICMP_FRAG_NEEDED}},
         true,
         0,
         IP_PACKET_TOO_BIG},
        {"host unreachable",
         {{.kind = Forged::Error, .from = "127.0.0.9", .errType = ICMP_DEST_UNREACH, .errCode = ICMP_HOST_UNREACH}},
         false,
         0,
         IP_DEST_HOST_UNREACHABLE},
        {"TTL expired in transit",
         {{.kind = Forged::Error, .from = "127.0.0.9", .errType = ICMP_TIME_EXCEEDED, .errCode = ICMP_EXC_TTL}},
         false,
         0,
         IP_TTL_EXPIRED_TRANSIT},
    };
    for (const Case &c : cases) {
        EchoResponder responder(*ns, c.script);
        ASSERT_TRUE(responder.ok());
        std::string payload = Pattern(40);
        // Long enough for a loaded machine when an answer is due.
        uint32_t timeout = c.error == IP_REQ_TIMED_OUT ? 300 : 3000;
        Result r = Echo(handle, "127.0.0.1", payload, c.df, timeout);
        icmptest::SeenRequest seen = responder.finish();
        ASSERT_TRUE(seen.seen) << c.name;
        EXPECT_EQ(seen.ttl, 32) << c.name;
        EXPECT_EQ(seen.dontFragment, c.df) << c.name;
        EXPECT_EQ(seen.payload, payload) << c.name;
        EXPECT_EQ(r.count, c.count) << c.name;
        EXPECT_EQ(r.error, c.error) << c.name;
        if (c.count) {
            EXPECT_EQ(Dotted(r.reply.Address), "127.0.0.1") << c.name;
            EXPECT_EQ(r.data, payload) << c.name;
            EXPECT_EQ(r.reply.Options.Ttl, 77) << c.name;
            EXPECT_GE(r.reply.RoundTripTime, 20u) << c.name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sockets, IcmpKind, ::testing::Values(SOCK_DGRAM, SOCK_RAW),
                         [](const auto &info) { return std::string(info.param == SOCK_DGRAM ? "Datagram" : "Raw"); });

TEST(IcmpHandle, MisuseIsAnErrorCode) {
    NetNamespace ns;
    if (!ns.ok()) GTEST_SKIP() << ns.why();
    ICMP_HANDLE h = ICMP_INVALID_HANDLE;
    ns.inside([&] { h = IcmpCreateFile(); });
    ASSERT_NE(h, ICMP_INVALID_HANDLE);
    std::string payload = Pattern(32);
    unsigned char small[sizeof(ICMP_ECHO_REPLY) + 16];
    EXPECT_EQ(IcmpSendEcho(h, inet_addr("127.0.0.1"), payload.data(), 32, nullptr, small, sizeof small, 100), 0u);
    EXPECT_EQ(IcmpLastError(), static_cast<uint32_t>(IP_BUF_TOO_SMALL));

    // No options record: the system's defaults.
    alignas(ICMP_ECHO_REPLY) unsigned char buf[1500];
    EXPECT_EQ(IcmpSendEcho(h, inet_addr("127.0.0.1"), payload.data(), 32, nullptr, buf, sizeof buf, 1000), 1u);

    EXPECT_EQ(IcmpCloseHandle(h), 1);
    EXPECT_EQ(IcmpCloseHandle(h), 0);
    EXPECT_EQ(IcmpSocketType(h), -1);
    EXPECT_EQ(IcmpSendEcho(h, inet_addr("127.0.0.1"), payload.data(), 32, nullptr, buf, sizeof buf, 100), 0u);
    EXPECT_EQ(IcmpLastError(), 6u);
    EXPECT_EQ(IcmpSendEcho(nullptr, inet_addr("127.0.0.1"), payload.data(), 32, nullptr, buf, sizeof buf, 100), 0u);
}

TEST(IcmpHandle, WithoutTheRightNoHandleIsMade) {
    NetNamespace ns;
    if (!ns.ok()) GTEST_SKIP() << ns.why();
    ASSERT_TRUE(ns.sysctl("net.ipv4.ping_group_range", "1 0"));
    int status = -1;
    ns.inside([&] {
        pid_t child = fork();
        if (child == 0) {
            // An ordinary user outside the ping group range, without cap_net_raw.
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
            ICMP_HANDLE h = IcmpCreateFile();
            _exit(h == ICMP_INVALID_HANDLE ? 0 : 1);
        }
        waitpid(child, &status, 0);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
