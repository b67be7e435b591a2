// Host-driven mode: the test's own thread polls KxSnmpHostFd() and calls
// KxSnmpHostDispatch(), or waits in KxSnmpHostWait(), as a single-threaded
// program would.
#include "KxTestUtil.h"
#include "TestSupport.h"
#include "kxwsnmp.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

using namespace kxtest;

namespace {

using Clock = std::chrono::steady_clock;

// Records every notification with the thread it came from.
struct HostSink {
    std::vector<Note> notes;
    std::vector<std::thread::id> threads;
    static void Post(void *ctx, smiUINT32 msg, smiUINT32 w, smiUINT32 l) {
        auto *self = static_cast<HostSink *>(ctx);
        self->notes.push_back({msg, w, l});
        self->threads.push_back(std::this_thread::get_id());
    }
    KxSnmpSink sink() { return {&HostSink::Post, this}; }

    // Polls the library's fd and dispatches (or, with inLibrary, waits in
    // KxSnmpHostWait) until a notification arrives or timeoutMs pass.
    std::optional<Note> drive(int timeoutMs, bool inLibrary = false) {
        auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (notes.empty()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) return std::nullopt;
            if (inLibrary) {
                EXPECT_EQ(KxSnmpHostWait(static_cast<smiINT32>(left)), SNMPAPI_SUCCESS);
                continue;
            }
            pollfd p{KxSnmpHostFd(), POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) > 0) {
                EXPECT_EQ(KxSnmpHostDispatch(), SNMPAPI_SUCCESS);
            }
        }
        Note n = notes.front();
        notes.erase(notes.begin());
        return n;
    }
};

// Fills Peer's handles for a session whose sink is the host sink (Peer::open
// takes the threaded Notes).
bool OpenPeer(Peer &p, HostSink &sink, const std::string &agent, uint32_t retries, uint32_t timeoutMs) {
    KxSnmpSink s = sink.sink();
    p.session = SnmpOpen(&s, 0x0401);
    if (!p.session) return false;
    p.agent = SnmpStrToEntity(p.session, agent.c_str());
    smiOCTETS comm{6, reinterpret_cast<smiBYTE *>(const_cast<char *>("public"))};
    p.context = SnmpStrToContext(p.session, &comm);
    return p.agent && p.context && SnmpSetRetry(p.agent, retries) && SnmpSetTimeout(p.agent, timeoutMs);
}

// Switched on after SnmpStartup: the I/O thread hands over; every answer of a
// walk then reaches the sink on the caller's thread, once per message.
TEST(KxHostDriven, WalkOfTheSystemGroupOnTheCallersThread) {
    testsupport::Snmpd snmpd;
    ASSERT_TRUE(snmpd.start("public"));
    ASSERT_EQ(SnmpStartup(nullptr, nullptr, nullptr, nullptr, nullptr), SNMPAPI_SUCCESS);
    EXPECT_EQ(KxSnmpHostFd(), -1);
    EXPECT_EQ(KxSnmpHostDispatch(), SNMPAPI_FAILURE);
    HostSink sink;
    Peer p;
    ASSERT_TRUE(OpenPeer(p, sink, "127.0.0.1:" + std::to_string(snmpd.port), 1, 1000));
    ASSERT_EQ(KxSnmpSetHostDriven(1), SNMPAPI_SUCCESS);
    ASSERT_GE(KxSnmpHostFd(), 0);
    EXPECT_EQ(KxSnmpSetHostDriven(0), SNMPAPI_FAILURE) << "no way back while it runs";

    std::vector<std::string> ours;
    std::string current = "1.3.6.1.2.1.1";
    for (int id = 1; id < 500; ++id) {
        ASSERT_TRUE(p.send(SNMP_PDU_GETNEXT, current, id));
        std::optional<Note> n = sink.drive(5000);
        ASSERT_TRUE(n.has_value());
        ASSERT_EQ(n->wParam, 0u);
        std::optional<Received> r = Receive(p.session);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->requestId, id);
        ASSERT_EQ(r->vbs.size(), 1u);
        current = r->vbs[0].name;
        if (current.rfind("1.3.6.1.2.1.1.", 0) != 0) break;
        ours.push_back(current);
        EXPECT_EQ(SnmpRecvMsg(p.session, nullptr, nullptr, nullptr, nullptr), 0u) << "one message per answer";
    }
    for (std::thread::id t : sink.threads) EXPECT_EQ(t, std::this_thread::get_id());

    testsupport::RunResult walk =
        testsupport::RunCommand({"snmpwalk", "-v1", "-c", "public", "-On", "-m", "", "-M", "/nonexistent",
                                 "127.0.0.1:" + std::to_string(snmpd.port), "1.3.6.1.2.1.1"},
                                {"MIBS=", "MIBDIRS=/nonexistent", "SNMPCONFPATH=/nonexistent"});
    std::vector<std::string> theirs;
    std::istringstream in(walk.out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] == '.') theirs.push_back(line.substr(1, line.find(" = ") - 1));
    ASSERT_GT(theirs.size(), 8u);
    EXPECT_EQ(ours, theirs);
    SnmpClose(p.session);
    EXPECT_EQ(SnmpCleanup(), SNMPAPI_SUCCESS);
}

// Switched on before SnmpStartup: retransmissions and the time-out run off
// the fd alone, and the last SnmpCleanup brings the threaded mode back.
// Retransmissions and the time-out come from the library's timer while the
// caller waits inside KxSnmpHostWait.
TEST(KxHostDriven, RetriesThenOneTimeoutWaitingInTheLibrary) {
    int silent = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sin;
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr *>(&sin), sizeof sin), 0);
    getsockname(silent, reinterpret_cast<sockaddr *>(&sin), &len);

    ASSERT_EQ(KxSnmpSetHostDriven(1), SNMPAPI_SUCCESS);
    ASSERT_EQ(SnmpStartup(nullptr, nullptr, nullptr, nullptr, nullptr), SNMPAPI_SUCCESS);
    ASSERT_GE(KxSnmpHostFd(), 0);
    HostSink sink;
    Peer p;
    ASSERT_TRUE(OpenPeer(p, sink, "127.0.0.1:" + std::to_string(ntohs(sin.sin_port)), 2, 100));
    auto start = Clock::now();
    ASSERT_TRUE(p.send(SNMP_PDU_GETNEXT, "1.3.6.1.2.1.1.3", 9));
    std::optional<Note> n = sink.drive(5000, true);
    long elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(n->wParam, static_cast<uint32_t>(SNMPAPI_TL_TIMEOUT));
    EXPECT_EQ(n->lParam, 9u);
    EXPECT_GE(elapsed, 300 - 5);
    int sent = 0;
    char buf[2048];
    while (recv(silent, buf, sizeof buf, 0) > 0) ++sent;
    EXPECT_EQ(sent, 3);
    EXPECT_FALSE(sink.drive(300, true).has_value()) << "exactly one notification";
    SnmpClose(p.session);
    EXPECT_EQ(SnmpCleanup(), SNMPAPI_SUCCESS);
    close(silent);

    ASSERT_EQ(SnmpStartup(nullptr, nullptr, nullptr, nullptr, nullptr), SNMPAPI_SUCCESS);
    EXPECT_EQ(KxSnmpHostFd(), -1);
    EXPECT_EQ(SnmpCleanup(), SNMPAPI_SUCCESS);
}

} // namespace
