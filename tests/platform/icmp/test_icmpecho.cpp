// The echo service against real kernels: loopback in a namespace of the
// test's own, a dummy link with a small MTU as a host that never answers, and
// forged answers for the cases no kernel would produce on demand.
#include "icmpecho.h"

#include "EchoResponder.h"
#include "NetNamespace.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using icmptest::EchoResponder;
using icmptest::Forged;
using icmptest::NetNamespace;

namespace {

// The outcome of one echo, kept after the reply buffer is gone. The Data pointer inside reply
// leads into that buffer, a local of the function that filled this in, so read the payload from
// data instead.
struct Result {
    uint32_t count = 0;
    uint32_t error = 0;
    ICMP_ECHO_REPLY reply{};
    std::string data;
};

// A payload of exactly size bytes: the tag with its terminator (8 bytes), then zeros. Pattern(32)
// is 7 letters and 25 zero bytes, so a comparison also covers bytes after the first zero; a size
// under 8 cuts the tag short.
std::string Pattern(size_t size) {
    std::string p(size, '\0');
    const char tag[] = "KESTRIX";
    std::memcpy(p.data(), tag, std::min(size, sizeof tag));
    return p;
}

// One blocking echo with TTL 32, the value the responder later expects to see in the request. The
// error code is fetched straight after the call, before another library call on this thread can
// replace it.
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

// inet_ntoa writes into a buffer it reuses, so the text is copied into the returned string at
// once.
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
    // Order matters: the group range must be set before the handle is opened, because it decides
    // the socket kind at that moment. A skip or a failed assertion here keeps the test body from
    // running.
    void SetUp() override {
        ns = std::make_unique<NetNamespace>();
        if (!ns->ok()) GTEST_SKIP() << ns->why();
        bool dgram = GetParam() == SOCK_DGRAM;
        // The range is a lowest and a highest group id. "0 0" admits group 0, root's group, to
        // datagram ICMP sockets; "1 0" has its low end above its high end, so it admits no group
        // and leaves only a raw socket.
        ASSERT_TRUE(ns->sysctl("net.ipv4.ping_group_range", dgram ? "0 0" : "1 0"));
        if (!dgram && getuid() != 0) GTEST_SKIP() << "raw ICMP sockets need root";
        ns->inside([&] { handle = IcmpCreateFile(); });
        ASSERT_NE(handle, ICMP_INVALID_HANDLE);
        // Without this check, both parameters could end up testing the same kind of socket
        // unnoticed.
        ASSERT_EQ(IcmpSocketType(handle), GetParam());
    }
    // Runs after a skipped SetUp too, when the handle may never have been opened. The handle is
    // closed here, before the fixture's destruction deletes the namespace.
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

// With an MTU of 576, the 20-byte IP header and the 8-byte ICMP header leave 548 bytes of data. So
// 548 still goes out and times out, while 1000 (1028 with headers) is refused when it may not be
// fragmented.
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

// Each forged packet differs from the true answer in one respect, so a missing check in the
// matching shows up as a wrong count or wrong data. The same run checks that the request carried
// the TTL, DF flag and payload that were asked for.
TEST_P(IcmpKind, OnlyTheAnswerToThisRequestCounts) {
    // With the kernel silent, the responder's script is the only source of answers.
    ASSERT_TRUE(ns->sysctl("net.ipv4.icmp_echo_ignore_all", "1"));
    // Right identifier and sequence number, wrong source address.
    Forged stranger{.from = "127.0.0.2", .payload = "STRANGER"};
    Forged otherSeq{.seqDelta = 1, .payload = "OTHERSEQ"};
    Forged otherId{.idDelta = 1, .payload = "OTHERID!"};
    // An error about a different request: the sequence number it refers to is one too high, so it
    // must not end this echo.
    Forged errorForOther{.kind = Forged::Error,
                         .from = "127.0.0.9",
                         .seqDelta = 1,
                         .errType = ICMP_DEST_UNREACH,
                         .errCode = ICMP_HOST_UNREACH};
    // The genuine answer: an empty payload echoes the request's data, TTL 77 tells it from a
    // kernel reply with 64, and the 20 ms delay puts it behind the strangers and gives the
    // round-trip time a lower bound.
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
        // The responder has to exist before the echo is sent, or the request could pass before its
        // sockets are open.
        EchoResponder responder(*ns, c.script);
        ASSERT_TRUE(responder.ok());
        std::string payload = Pattern(40);
        // Long enough for a loaded machine when an answer is due.
        uint32_t timeout = c.error == IP_REQ_TIMED_OUT ? 300 : 3000;
        Result r = Echo(handle, "127.0.0.1", payload, c.df, timeout);
        // Waits for the script to end, so no forged packet of this case is still to be sent when
        // the next case begins.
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

// True when poll reports any event within waitMs; a time-out or a failed poll gives false. With
// waitMs 0 it only looks at the present state and does not wait.
bool Readable(int fd, int waitMs) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, waitMs) > 0;
}

// Drives the echo in flight as a host loop would: waits on the handle's
// descriptor and dispatches when it is readable. A descriptor that stays
// quiet for 10 s ends the wait with error ~0.
Result AwaitEcho(ICMP_HANDLE h) {
    Result r;
    const int fd = IcmpEchoFd(h);
    alignas(ICMP_ECHO_REPLY) unsigned char buf[1500];
    for (;;) {
        // Nothing here watches the echo's own clock: its time-out must make the descriptor
        // readable as well. The 10 s limit lies well above the longest time-out awaited this way,
        // 3000 ms.
        if (!Readable(fd, 10000)) {
            r.error = ~0u;
            return r;
        }
        r.count = IcmpEchoDispatch(h, buf, sizeof buf);
        r.error = IcmpLastError();
        // A count of 0 with IP_PENDING means this round did not finish the echo, for instance
        // because it read a stranger's packet, so wait again. Any other error is final.
        if (r.count || r.error != IP_PENDING) break;
    }
    // Copied for failures too: after an ICMP error the record's Address names the host that
    // reported it, which the unreachable case below compares.
    std::memcpy(&r.reply, buf, sizeof r.reply);
    if (r.count && r.reply.Data) r.data.assign(static_cast<const char *>(r.reply.Data), r.reply.DataSize);
    return r;
}

// Returns 1 once the echo is in flight and 0 when it was refused, with the reason in
// IcmpLastError. The result is collected later through IcmpEchoDispatch.
uint32_t StartEcho(ICMP_HANDLE h, const char *to, const std::string &payload, uint32_t timeoutMs) {
    IP_OPTION_INFORMATION opt{};
    opt.Ttl = 32;
    opt.Flags = IP_FLAG_DF;
    return IcmpSendEchoAsync(h, inet_addr(to), payload.data(), static_cast<uint16_t>(payload.size()), &opt, timeoutMs);
}

// Follows the handle's descriptor through its states: quiet when idle, readable when there is
// something to dispatch, quiet again after the end. Asking for it twice must give the same number,
// since a host loop registers it once.
TEST_P(IcmpKind, AsyncEchoEndsThroughTheDescriptor) {
    const int fd = IcmpEchoFd(handle);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(IcmpEchoFd(handle), fd);
    EXPECT_FALSE(Readable(fd, 0)) << "nothing in flight";

    // The kernel's own answer on loopback.
    std::string payload = Pattern(32);
    ASSERT_EQ(StartEcho(handle, "127.0.0.1", payload, 2000), 1u) << IcmpLastError();
    Result r = AwaitEcho(handle);
    ASSERT_EQ(r.count, 1u) << "error " << r.error;
    EXPECT_EQ(Dotted(r.reply.Address), "127.0.0.1");
    EXPECT_EQ(r.data, payload);
    EXPECT_EQ(r.reply.Options.Ttl, 64);
    EXPECT_FALSE(Readable(fd, 0)) << "a finished echo leaves the descriptor quiet";

    // Forged answers: strangers are read and passed over, the request's own
    // answer or error ends it, and silence runs into the time-out.
    ASSERT_TRUE(ns->sysctl("net.ipv4.icmp_echo_ignore_all", "1"));
    Forged stranger{.from = "127.0.0.2", .payload = "STRANGER"};
    Forged otherSeq{.seqDelta = 1, .payload = "OTHERSEQ"};
    struct Case {
        const char *name;
        std::vector<Forged> script;
        uint32_t timeoutMs;
        uint32_t count;
        uint32_t error;
        const char *from;
    } cases[] = {
        {"reply after strangers", {stranger, otherSeq, {.delayMs = 60, .ttl = 77}}, 3000, 1, IP_SUCCESS, "127.0.0.1"},
        {"host unreachable",
         {{.kind = Forged::Error, .from = "127.0.0.9", .errType = ICMP_DEST_UNREACH, .errCode = ICMP_HOST_UNREACH}},
         3000,
         0,
         IP_DEST_HOST_UNREACHABLE,
         "127.0.0.9"},
        {"strangers only", {stranger, otherSeq}, 250, 0, IP_REQ_TIMED_OUT, nullptr},
    };
    for (const Case &c : cases) {
        EchoResponder responder(*ns, c.script);
        ASSERT_TRUE(responder.ok());
        // Taken before the send, so the measured time covers the whole time-out.
        auto started = std::chrono::steady_clock::now();
        ASSERT_EQ(StartEcho(handle, "127.0.0.1", payload, c.timeoutMs), 1u) << c.name;
        Result a = AwaitEcho(handle);
        auto tookMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
        EXPECT_TRUE(responder.finish().seen) << c.name;
        EXPECT_EQ(a.count, c.count) << c.name;
        EXPECT_EQ(a.error, c.error) << c.name;
        // A time-out has no sender, so its from is null and the address is not compared.
        if (c.from) {
            EXPECT_EQ(Dotted(a.reply.Address), c.from) << c.name;
        }
        if (c.count) {
            EXPECT_EQ(a.data, payload) << c.name;
            EXPECT_EQ(a.reply.Options.Ttl, 77) << c.name;
        }
        // Only a lower bound is checked: ending early is an error, while a busy machine may well
        // end it late.
        if (c.error == IP_REQ_TIMED_OUT) {
            EXPECT_GE(tookMs, 250) << c.name;
        }
        // Every case shares one handle, so an ending that left the descriptor readable would
        // disturb the next case.
        EXPECT_FALSE(Readable(fd, 0)) << c.name;
    }
}

TEST_P(IcmpKind, OneEchoInFlightPerHandle) {
    ASSERT_TRUE(ns->sysctl("net.ipv4.icmp_echo_ignore_all", "1"));
    std::string payload = Pattern(32);
    alignas(ICMP_ECHO_REPLY) unsigned char buf[1500];
    ASSERT_EQ(StartEcho(handle, "127.0.0.1", payload, 5000), 1u);
    // The refusal must not harm the first echo, which the dispatch below still finds pending.
    EXPECT_EQ(StartEcho(handle, "127.0.0.1", payload, 5000), 0u);
    EXPECT_EQ(IcmpLastError(), static_cast<uint32_t>(ICMP_ERROR_BUSY));
    EXPECT_EQ(Echo(handle, "127.0.0.1", payload, true, 100).error, static_cast<uint32_t>(ICMP_ERROR_BUSY));
    // Called without waiting for the descriptor: with nothing to read, a round returns at once and
    // the echo goes on.
    EXPECT_EQ(IcmpEchoDispatch(handle, buf, sizeof buf), 0u);
    EXPECT_EQ(IcmpLastError(), static_cast<uint32_t>(IP_PENDING));

    // Cancelled, the handle takes the next echo; so does one that a round
    // ended for want of room.
    EXPECT_EQ(IcmpCancelEcho(handle), 1);
    EXPECT_FALSE(Readable(IcmpEchoFd(handle), 0));
    ASSERT_EQ(StartEcho(handle, "127.0.0.1", payload, 5000), 1u);
    // Room for the record and the 32 data bytes alone is not enough. This round ends the echo
    // instead of leaving it pending, so the next dispatch finds nothing in flight.
    EXPECT_EQ(IcmpEchoDispatch(handle, buf, sizeof(ICMP_ECHO_REPLY) + 32), 0u);
    EXPECT_EQ(IcmpLastError(), static_cast<uint32_t>(IP_BUF_TOO_SMALL));
    EXPECT_EQ(IcmpEchoDispatch(handle, buf, sizeof buf), 0u);
    EXPECT_EQ(IcmpLastError(), static_cast<uint32_t>(ICMP_ERROR_INVALID_PARAMETER)) << "nothing in flight";
    ASSERT_TRUE(ns->sysctl("net.ipv4.icmp_echo_ignore_all", "0"));
    EXPECT_EQ(Echo(handle, "127.0.0.1", payload, true, 2000).count, 1u);

    // A blocking echo on another thread and an asynchronous one exclude each
    // other, whichever comes first.
    ASSERT_TRUE(ns->sysctl("net.ipv4.icmp_echo_ignore_all", "1"));
    Result blocking;
    std::thread other([&] { blocking = Echo(handle, "127.0.0.1", payload, true, 1500); });
    // Normally gives the other thread time to start its echo, but guarantees nothing, so both
    // orders are accepted below.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // If the blocking echo came first, it has about 1300 of its 1500 ms left, so this call is
    // refused as busy and the other one times out. If this one came first, it stays undispatched
    // until after the join, and the blocking echo is the one refused.
    uint32_t started = StartEcho(handle, "127.0.0.1", payload, 100);
    uint32_t startError = IcmpLastError();
    other.join();
    if (started) {
        EXPECT_EQ(blocking.error, static_cast<uint32_t>(ICMP_ERROR_BUSY));
        EXPECT_EQ(AwaitEcho(handle).error, static_cast<uint32_t>(IP_REQ_TIMED_OUT));
    } else {
        EXPECT_EQ(startError, static_cast<uint32_t>(ICMP_ERROR_BUSY));
        EXPECT_EQ(blocking.error, static_cast<uint32_t>(IP_REQ_TIMED_OUT));
    }
}

// Runs each IcmpKind test once per socket type, and the lambda puts Datagram or Raw at the end of
// the test's name.
INSTANTIATE_TEST_SUITE_P(Sockets, IcmpKind, ::testing::Values(SOCK_DGRAM, SOCK_RAW),
                         [](const auto &info) { return std::string(info.param == SOCK_DGRAM ? "Datagram" : "Raw"); });

TEST(IcmpHandle, MisuseIsAnErrorCode) {
    NetNamespace ns;
    if (!ns.ok()) GTEST_SKIP() << ns.why();
    ICMP_HANDLE h = ICMP_INVALID_HANDLE;
    ns.inside([&] { h = IcmpCreateFile(); });
    ASSERT_NE(h, ICMP_INVALID_HANDLE);
    std::string payload = Pattern(32);
    // Sixteen bytes after the record cannot hold the 32 bytes of data sent.
    unsigned char small[sizeof(ICMP_ECHO_REPLY) + 16];
    EXPECT_EQ(IcmpSendEcho(h, inet_addr("127.0.0.1"), payload.data(), 32, nullptr, small, sizeof small, 100), 0u);
    EXPECT_EQ(IcmpLastError(), static_cast<uint32_t>(IP_BUF_TOO_SMALL));

    // No options record: the system's defaults.
    alignas(ICMP_ECHO_REPLY) unsigned char buf[1500];
    EXPECT_EQ(IcmpSendEcho(h, inet_addr("127.0.0.1"), payload.data(), 32, nullptr, buf, sizeof buf, 1000), 1u);

    EXPECT_EQ(IcmpCloseHandle(h), 1);
    // A closed handle must be recognised as such in every later call, giving a failure value each
    // time.
    EXPECT_EQ(IcmpCloseHandle(h), 0);
    EXPECT_EQ(IcmpSocketType(h), -1);
    EXPECT_EQ(IcmpSendEcho(h, inet_addr("127.0.0.1"), payload.data(), 32, nullptr, buf, sizeof buf, 100), 0u);
    EXPECT_EQ(IcmpLastError(), 6u);
    EXPECT_EQ(IcmpSendEcho(nullptr, inet_addr("127.0.0.1"), payload.data(), 32, nullptr, buf, sizeof buf, 100), 0u);
}

TEST(IcmpHandle, AsyncMisuseIsAnErrorCode) {
    NetNamespace ns;
    if (!ns.ok()) GTEST_SKIP() << ns.why();
    ICMP_HANDLE h = ICMP_INVALID_HANDLE;
    ns.inside([&] { h = IcmpCreateFile(); });
    ASSERT_NE(h, ICMP_INVALID_HANDLE);
    ASSERT_TRUE(ns.sysctl("net.ipv4.icmp_echo_ignore_all", "1"));
    std::string payload = Pattern(32);
    alignas(ICMP_ECHO_REPLY) unsigned char buf[1500];
    struct Case {
        const char *name;
        uint32_t destination;
        const void *data;
        uint32_t error;
    } cases[] = {
        {"no address", 0, payload.data(), IP_BAD_DESTINATION},
        {"broadcast", INADDR_NONE, payload.data(), IP_BAD_DESTINATION},
        {"size without data", inet_addr("127.0.0.1"), nullptr, ICMP_ERROR_INVALID_PARAMETER},
    };
    // Each call must be refused before anything is in flight; otherwise the next case would report
    // busy instead of its own error. INADDR_NONE is 255.255.255.255.
    for (const Case &c : cases) {
        EXPECT_EQ(IcmpSendEchoAsync(h, c.destination, c.data, 32, nullptr, 100), 0u) << c.name;
        EXPECT_EQ(IcmpLastError(), c.error) << c.name;
    }
    // A round without a buffer ends the echo.
    ASSERT_EQ(StartEcho(h, "127.0.0.1", payload, 5000), 1u);
    EXPECT_EQ(IcmpEchoDispatch(h, nullptr, 0), 0u);
    EXPECT_EQ(IcmpLastError(), static_cast<uint32_t>(ICMP_ERROR_INVALID_PARAMETER));
    // Succeeds only if the failed round above really ended its echo. This one is left in flight
    // for the close below.
    ASSERT_EQ(StartEcho(h, "127.0.0.1", payload, 5000), 1u);

    // Closing with an echo in flight closes the descriptor too.
    const int fd = IcmpEchoFd(h);
    EXPECT_EQ(IcmpCloseHandle(h), 1);
    // fcntl fails on a number that is no longer open. The check relies on nothing opening a new
    // descriptor in between, which could take over the same number.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    // A handle that was once valid and one that never was must be treated alike by every
    // asynchronous call.
    for (ICMP_HANDLE bad : {h, ICMP_INVALID_HANDLE}) {
        EXPECT_EQ(StartEcho(bad, "127.0.0.1", payload, 100), 0u);
        EXPECT_EQ(IcmpLastError(), static_cast<uint32_t>(ICMP_ERROR_INVALID_HANDLE));
        EXPECT_EQ(IcmpEchoFd(bad), -1);
        EXPECT_EQ(IcmpLastError(), static_cast<uint32_t>(ICMP_ERROR_INVALID_HANDLE));
        EXPECT_EQ(IcmpEchoDispatch(bad, buf, sizeof buf), 0u);
        EXPECT_EQ(IcmpLastError(), static_cast<uint32_t>(ICMP_ERROR_INVALID_HANDLE));
        EXPECT_EQ(IcmpCancelEcho(bad), 0);
        EXPECT_EQ(IcmpLastError(), static_cast<uint32_t>(ICMP_ERROR_INVALID_HANDLE));
    }
}

TEST(IcmpHandle, WithoutTheRightNoHandleIsMade) {
    NetNamespace ns;
    if (!ns.ok()) GTEST_SKIP() << ns.why();
    ASSERT_TRUE(ns.sysctl("net.ipv4.ping_group_range", "1 0"));
    // If the lambda never runs, -1 stays in place, which WIFEXITED does not take for a normal
    // exit, so the test fails.
    int status = -1;
    ns.inside([&] {
        // The child inherits the network namespace of the thread that forks, hence the fork inside
        // the lambda. Giving up root in a child leaves the test process its own rights.
        pid_t child = fork();
        // The group is changed first, because setgid needs the privilege that setuid gives away.
        if (child == 0) {
            // An ordinary user outside the ping group range, without cap_net_raw.
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
            ICMP_HANDLE h = IcmpCreateFile();
            // The exit code carries the verdict: 0 for no handle, 1 for a handle that should not
            // exist, 2 for rights that could not be dropped. _exit keeps the child from running
            // the test program's own exit handlers.
            _exit(h == ICMP_INVALID_HANDLE ? 0 : 1);
        }
        waitpid(child, &status, 0);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
