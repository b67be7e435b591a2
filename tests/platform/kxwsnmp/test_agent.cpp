// Requests against a real snmpd on loopback, and time-outs against a port
// that never answers.
#include "KxTestUtil.h"
#include "TestSupport.h"
#include "kxwsnmp.h"

#include <gtest/gtest.h>
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <sstream>

using namespace kxtest;

namespace {

// Sends requests through the library over real UDP sockets and checks what comes back. A Peer
// sends, the library posts a notification to the fixture's Notes, and Receive then takes the
// message out of the session. Answers come from an snmpd started by the fixture; time-outs come
// from a SilentPort that swallows datagrams. A notification carries wParam 0 for an answer, or an
// SNMPAPI_TL_ code with the request id in lParam for a failure. The modes are process-wide calls
// made after SnmpStartup, and kWait is the upper limit in milliseconds for a notification that
// must come.
constexpr int kWait = 5000;

class KxAgent : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(snmpd.start("public"));
        ASSERT_EQ(SnmpStartup(nullptr, nullptr, nullptr, nullptr, nullptr), SNMPAPI_SUCCESS);
        // Both modes are set explicitly because tests below switch them, while the others count on
        // SNMPv1 with retransmission.
        ASSERT_EQ(SnmpSetTranslateMode(SNMPAPI_UNTRANSLATED_V1), SNMPAPI_SUCCESS);
        ASSERT_EQ(SnmpSetRetransmitMode(SNMPAPI_ON), SNMPAPI_SUCCESS);
    }
    // The Notes member is destroyed only after TearDown, so the sink's context pointer stays valid
    // until SnmpCleanup has returned.
    void TearDown() override { SnmpCleanup(); }
    std::string agentText() const { return "127.0.0.1:" + std::to_string(snmpd.port); }

    // One GetNext and its answer.
    Received getNext(Peer &p, const std::string &oid, int32_t id) {
        // The checks here are EXPECT, not ASSERT, because a fatal gtest assertion can only be used
        // in a function returning void.
        EXPECT_TRUE(p.send(SNMP_PDU_GETNEXT, oid, id));
        std::optional<Note> n = notes.wait(kWait);
        EXPECT_TRUE(n.has_value());
        // On a missing answer the caller gets a Received with no bindings, so its own ASSERT on
        // vbs.size() stops the test before vbs[0] is touched.
        if (!n) return {};
        EXPECT_EQ(n->msg, 0x0401u);
        EXPECT_EQ(n->wParam, 0u);
        std::optional<Received> r = Receive(p.session);
        EXPECT_TRUE(r.has_value());
        return r.value_or(Received{});
    }

    testsupport::Snmpd snmpd;
    Notes notes;
};

TEST_F(KxAgent, GetNextOfSysUpTimeAnswersSysUpTimeZero) {
    Peer p;
    ASSERT_TRUE(p.open(notes, agentText(), "public"));
    // The request names the object without its instance; GetNext returns the first name after it,
    // which is the single instance .0.
    Received r = getNext(p, "1.3.6.1.2.1.1.3", 4711);
    EXPECT_EQ(r.type, SNMP_PDU_RESPONSE);
    EXPECT_EQ(r.requestId, 4711);
    EXPECT_EQ(r.errorStatus, 0);
    EXPECT_EQ(r.source, "127.0.0.1");
    ASSERT_EQ(r.vbs.size(), 1u);
    EXPECT_EQ(r.vbs[0].name, "1.3.6.1.2.1.1.3.0");
    EXPECT_EQ(r.vbs[0].syntax, static_cast<uint32_t>(SNMP_SYNTAX_TIMETICKS));
    // An empty session also makes SnmpRecvMsg return 0; the NOOP code on the next line tells
    // "nothing there" from a real failure.
    EXPECT_EQ(SnmpRecvMsg(p.session, nullptr, nullptr, nullptr, nullptr), 0u) << "one answer, one message";
    EXPECT_EQ(SnmpGetLastError(p.session), static_cast<smiUINT32>(SNMPAPI_NOOP));
}

// Every value form of the snmpwalk line after " = ", the time ticks cut to
// their label since the clock moves between the two walks.
std::string Normalise(std::string v) {
    if (v.rfind("Timeticks:", 0) == 0) return "Timeticks:";
    std::string out;
    bool space = false;
    for (char c : v) {
        if (c == ' ' || c == '\n') {
            space = true;
            continue;
        }
        if (space && !out.empty()) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

// Runs the reference tool with no MIBs to load, so names stay numeric and values keep their raw
// form. The result pairs each dotted name with its normalised value, in walk order.
std::vector<std::pair<std::string, std::string>> SnmpWalk(int port, const std::string &subtree) {
    testsupport::RunResult r = testsupport::RunCommand({"snmpwalk", "-v1", "-c", "public", "-On", "-m", "", "-M",
                                                        "/nonexistent", "127.0.0.1:" + std::to_string(port), subtree},
                                                       {"MIBS=", "MIBDIRS=/nonexistent", "SNMPCONFPATH=/nonexistent"});
    std::vector<std::pair<std::string, std::string>> lines;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find(" = ");
        // A value may itself contain " = ", so a new binding must also start with a dot.
        if (eq == std::string::npos || line[0] != '.') {
            // A continuation of a long hex string.
            if (!lines.empty()) lines.back().second += " " + line;
            continue;
        }
        // For ".1.3.6.1.2.1.1.5.0 = X" eq is 18: the name is the 17 characters after the leading
        // dot, and the value starts at 21, past the three characters of " = ".
        lines.emplace_back(line.substr(1, eq - 1), line.substr(eq + 3));
    }
    // Normalising waits until continuation lines have been joined to their value.
    for (auto &l : lines) l.second = Normalise(l.second);
    return lines;
}

TEST_F(KxAgent, WalkOfTheSystemGroupMatchesSnmpwalk) {
    for (bool reverse : {true, false}) {
        SCOPED_TRACE(reverse ? "reverse encoding" : "forward encoding");
        // Another library in the process may have switched net-snmp's
        // encoder; requests must go out right either way.
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_REVERSE_ENCODE, reverse);
        Peer p;
        ASSERT_TRUE(p.open(notes, agentText(), "public"));
        std::vector<std::pair<std::string, std::string>> ours;
        std::string current = "1.3.6.1.2.1.1";
        // The name in each answer becomes the next request. The upper bound ends the loop should
        // an agent never leave the subtree.
        for (int id = 1; id < 500; ++id) {
            Received r = getNext(p, current, id);
            ASSERT_EQ(r.vbs.size(), 1u);
            ASSERT_EQ(r.errorStatus, 0);
            current = r.vbs[0].name;
            // The trailing dot matters: without it 1.3.6.1.2.1.10 would pass for a member of
            // 1.3.6.1.2.1.1.
            if (current.rfind("1.3.6.1.2.1.1.", 0) != 0) break;
            ours.emplace_back(current, Normalise(r.vbs[0].value));
        }
        auto theirs = SnmpWalk(snmpd.port, "1.3.6.1.2.1.1");
        // Without a minimum, two empty walks would compare equal and the test would pass having
        // checked nothing.
        ASSERT_GT(theirs.size(), 8u);
        EXPECT_EQ(ours, theirs);
        SnmpClose(p.session);
    }
}

TEST_F(KxAgent, EndOfTheAgentAnswersNoSuchName) {
    Peer p;
    ASSERT_TRUE(p.open(notes, agentText(), "public"));
    Received r = getNext(p, "1.3.6.1.6.3.99999", 1);
    // SNMPv1 has no end marker; the agent reports an error status and returns the request's own
    // binding.
    EXPECT_EQ(r.errorStatus, SNMP_ERROR_NOSUCHNAME);
    ASSERT_EQ(r.vbs.size(), 1u);
    EXPECT_EQ(r.vbs[0].name, "1.3.6.1.6.3.99999");
}

TEST_F(KxAgent, WrongCommunityGetsNoAnswerAndEndsInTimeout) {
    Peer p;
    // An agent drops a wrong community silently, so only the library's timer can end the request:
    // one retry at 200 ms makes about 400 ms, well inside kWait.
    ASSERT_TRUE(p.open(notes, agentText(), "not-the-community", 1, 200));
    ASSERT_TRUE(p.send(SNMP_PDU_GETNEXT, "1.3.6.1.2.1.1.3", 77));
    std::optional<Note> n = notes.wait(kWait);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(n->wParam, static_cast<uint32_t>(SNMPAPI_TL_TIMEOUT));
    EXPECT_EQ(n->lParam, 77u);
    EXPECT_EQ(SnmpGetLastError(p.session), static_cast<smiUINT32>(SNMPAPI_TL_TIMEOUT));
    EXPECT_EQ(SnmpRecvMsg(p.session, nullptr, nullptr, nullptr, nullptr), 0u);
    // The pause is longer than one time-out interval, so a further retry round would show up here.
    EXPECT_FALSE(notes.wait(300).has_value());
}

// A UDP port on loopback that counts what reaches it and never answers.
struct SilentPort {
    int fd = -1;
    int port = 0;
    SilentPort() {
        // Non-blocking, so that count() stops when the queue is empty instead of hanging.
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 is still in sin, which lets the kernel pick a free port; getsockname then reads
        // it back.
        bind(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin);
        socklen_t len = sizeof sin;
        getsockname(fd, reinterpret_cast<sockaddr *>(&sin), &len);
        port = ntohs(sin.sin_port);
    }
    ~SilentPort() { close(fd); }
    // Counting takes the datagrams off the socket, so a second call reports only what arrived
    // since the first.
    int count() {
        int n = 0;
        char buf[2048];
        while (recv(fd, buf, sizeof buf, 0) > 0) ++n;
        return n;
    }
};

TEST_F(KxAgent, RetriesThenOneTimeoutNotification) {
    struct Case {
        uint32_t retries, timeoutMs;
    } cases[] = {{0, 150}, {2, 150}, {4, 100}};
    for (const Case &c : cases) {
        SCOPED_TRACE("retries " + std::to_string(c.retries));
        SilentPort silent;
        Peer p;
        ASSERT_TRUE(p.open(notes, "127.0.0.1:" + std::to_string(silent.port), "public", c.retries, c.timeoutMs));
        auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(p.send(SNMP_PDU_GETNEXT, "1.3.6.1.2.1.1.3", 9));
        // The limit grows with the case: two retries at 150 ms allow 5000 + 3 * 150 = 5450 ms.
        std::optional<Note> n = notes.wait(kWait + (c.retries + 1) * c.timeoutMs);
        auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        ASSERT_TRUE(n.has_value());
        EXPECT_EQ(n->wParam, static_cast<uint32_t>(SNMPAPI_TL_TIMEOUT));
        EXPECT_EQ(n->lParam, 9u);
        // The first transmission is not a retry, so two retries mean three datagrams.
        EXPECT_EQ(silent.count(), static_cast<int>(c.retries + 1));
        // Timers never fire early: the whole wait is at least (r+1)*t.
        EXPECT_GE(elapsed, static_cast<long>((c.retries + 1) * c.timeoutMs) - 5);
        EXPECT_FALSE(notes.wait(2 * c.timeoutMs).has_value()) << "exactly one notification";
        // The earlier count() emptied the socket, so 0 means nothing was sent after the time-out
        // was reported.
        EXPECT_EQ(silent.count(), 0);
        SnmpClose(p.session);
    }
}

// The kernel refuses a broadcast from a socket not made for it; the refusal
// reaches the sink like any other request error.
TEST_F(KxAgent, RefusedSendIsReportedToTheSink) {
    Peer p;
    ASSERT_TRUE(p.open(notes, "255.255.255.255:16999", "public", 3, 100));
    ASSERT_TRUE(p.send(SNMP_PDU_GETNEXT, "1.3.6.1.2.1.1.3", 31));
    std::optional<Note> n = notes.wait(kWait);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(n->wParam, static_cast<uint32_t>(SNMPAPI_TL_UNDELIVERABLE));
    EXPECT_EQ(n->lParam, 31u);
    // With three retries at 100 ms a time-out would be due after 400 ms, so 500 ms is long enough
    // to see one.
    EXPECT_FALSE(notes.wait(500).has_value()) << "no time-out after it";
}

TEST_F(KxAgent, RetransmitOffSendsOnceAndReportsNothing) {
    SilentPort silent;
    Peer p;
    ASSERT_TRUE(p.open(notes, "127.0.0.1:" + std::to_string(silent.port), "public", 3, 100));
    // The mode changes after the session and entities exist, so this also checks that it applies
    // to a peer already open.
    ASSERT_EQ(SnmpSetRetransmitMode(SNMPAPI_OFF), SNMPAPI_SUCCESS);
    ASSERT_TRUE(p.send(SNMP_PDU_GETNEXT, "1.3.6.1.2.1.1.3", 1));
    // Waits past the 400 ms that the entity's three retries would have taken.
    EXPECT_FALSE(notes.wait(600).has_value());
    EXPECT_EQ(silent.count(), 1);
}

TEST_F(KxAgent, V2ModeSendsSnmpV2cAndGetBulkNeedsIt) {
    Peer p;
    ASSERT_TRUE(p.open(notes, agentText(), "public"));
    // GetBulk does not exist in SNMPv1, so it is refused locally; after the mode switch below, the
    // same open session sends SNMPv2c.
    ASSERT_FALSE(p.send(SNMP_PDU_GETBULK, "1.3.6.1.2.1.1", 1));
    EXPECT_EQ(SnmpGetLastError(p.session), static_cast<smiUINT32>(SNMPAPI_PDU_INVALID));
    ASSERT_EQ(SnmpSetTranslateMode(SNMPAPI_UNTRANSLATED_V2), SNMPAPI_SUCCESS);
    // Past the end an SNMPv2c agent answers endOfMibView, not noSuchName.
    Received r = getNext(p, "1.3.6.1.6.3.99999", 2);
    EXPECT_EQ(r.errorStatus, 0);
    ASSERT_EQ(r.vbs.size(), 1u);
    EXPECT_EQ(r.vbs[0].syntax, static_cast<uint32_t>(SNMP_SYNTAX_ENDOFMIBVIEW));
}

} // namespace
