// Traps from net-snmp's snmptrap reach a registered session.
#include "KxTestUtil.h"
#include "TestSupport.h"
#include "kxwsnmp.h"

#include <gtest/gtest.h>
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

using namespace kxtest;

namespace {

// Sends real traps with the snmptrap command to a UDP port picked for each test and checks what
// registered sessions receive. The fixture passes the port to the library through the environment,
// SnmpRegister opens it, and an arriving trap is first announced to the session's sink and then
// fetched with Receive. Tests that expect silence first wait for a trap that must arrive, then
// wait briefly for one that must not. kWait bounds the wait for expected notifications, so it
// costs time only when a test fails.
constexpr int kWait = 5000;

class KxTraps : public ::testing::Test {
protected:
    // The variable is set before any SnmpRegister, which is the call that needs the port.
    void SetUp() override {
        port = testsupport::FreeUdpPort();
        setenv(KXWSNMP_TRAP_PORT_ENV, std::to_string(port).c_str(), 1);
        ASSERT_EQ(SnmpStartup(nullptr, nullptr, nullptr, nullptr, nullptr), SNMPAPI_SUCCESS);
    }
    // Tests leave registered sessions open, so the library is shut down here, while the fixture's
    // notes, which their sinks point to, still exists. Removing the variable keeps this port out
    // of later tests.
    void TearDown() override {
        SnmpCleanup();
        unsetenv(KXWSNMP_TRAP_PORT_ENV);
    }
    // Runs the command to its end with MIB loading and configuration files steered to nothing, so
    // the host's setup has no influence. The ASSERT leaves only this helper; a test goes on after
    // a failure and then fails waiting for its trap.
    void snmptrap(std::vector<std::string> args) {
        std::vector<std::string> argv = {"snmptrap", "-m", "", "-M", "/nonexistent"};
        argv.insert(argv.end(), args.begin(), args.end());
        testsupport::RunResult r =
            testsupport::RunCommand(argv, {"MIBS=", "MIBDIRS=/nonexistent", "SNMPCONFPATH=/nonexistent"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    // Takes one notification and then the message behind it. A time-out is recorded as a failure
    // and gives an empty Received, because ASSERT cannot be used in a function that returns a
    // value. A missing message also gives an empty one, which the caller's own checks must catch.
    Received nextTrap(HSNMP_SESSION s) {
        std::optional<Note> n = notes.wait(kWait);
        EXPECT_TRUE(n.has_value());
        if (!n) return {};
        EXPECT_EQ(n->wParam, 0u);
        return Receive(s).value_or(Received{});
    }
    // The zero entities and context and the null notification mean no filter, so a trap from any
    // sender with any community matches. The session is returned even if registering failed, with
    // the failure recorded.
    HSNMP_SESSION openRegistered() {
        KxSnmpSink sink = notes.sink();
        HSNMP_SESSION s = SnmpOpen(&sink, 0x0401);
        EXPECT_NE(s, 0u);
        EXPECT_EQ(SnmpRegister(s, 0, 0, 0, nullptr, SNMPAPI_ON), SNMPAPI_SUCCESS) << SnmpGetLastError(s);
        return s;
    }
    std::string target() const { return "127.0.0.1:" + std::to_string(port); }

    int port = 0;
    Notes notes;
};

TEST_F(KxTraps, V1TrapArrivesWithItsBindingsInSnmpV2Form) {
    HSNMP_SESSION s = openRegistered();
    // After the target come the enterprise, agent address, generic type, specific type and uptime,
    // then the binding.
    snmptrap({"-v1", "-c", "public", target(), "1.3.6.1.4.1.99999", "127.0.0.9", "6", "17", "1234",
              "1.3.6.1.4.1.99999.1.1", "s", "hello trap"});
    Received r = nextTrap(s);
    EXPECT_EQ(r.type, SNMP_PDU_V1TRAP);
    EXPECT_EQ(r.source, "127.0.0.1");
    std::vector<std::pair<std::string, std::string>> got;
    for (const Binding &b : r.vbs) got.emplace_back(b.name, b.value);
    // Uptime and notification OID lead, the trap's own binding follows, and the agent address and
    // enterprise close the list. Generic type 6 means enterprise-specific, so the notification is
    // the enterprise plus 0 and the specific type: 1.3.6.1.4.1.99999.0.17.
    std::vector<std::pair<std::string, std::string>> want = {
        {"1.3.6.1.2.1.1.3.0", "Timeticks: (1234)"},           {"1.3.6.1.6.3.1.1.4.1.0", "OID: .1.3.6.1.4.1.99999.0.17"},
        {"1.3.6.1.4.1.99999.1.1", "STRING: \"hello trap\""},  {"1.3.6.1.6.3.18.1.3.0", "IpAddress: 127.0.0.9"},
        {"1.3.6.1.6.3.1.1.4.3.0", "OID: .1.3.6.1.4.1.99999"},
    };
    EXPECT_EQ(got, want);

    // A generic trap maps onto the standard notification.
    snmptrap({"-v1", "-c", "public", target(), "1.3.6.1.4.1.99999", "127.0.0.9", "3", "0", "5"});
    r = nextTrap(s);
    ASSERT_GE(r.vbs.size(), 2u);
    // Generic type 3 becomes the last number 3 + 1 = 4 under 1.3.6.1.6.3.1.1.5; the enterprise
    // plays no part in it.
    EXPECT_EQ(r.vbs[1].value, "OID: .1.3.6.1.6.3.1.1.5.4");
}

TEST_F(KxTraps, V2cTrapArrivesWithItsBindingsAndSender) {
    HSNMP_SESSION s = openRegistered();
    snmptrap({"-v2c", "-c", "public", target(), "4321", "1.3.6.1.4.1.99999.0.5", "1.3.6.1.4.1.99999.2", "i", "-42",
              "1.3.6.1.4.1.99999.3", "c", "7", "1.3.6.1.4.1.99999.4", "x", "00FF10"});
    Received r = nextTrap(s);
    EXPECT_EQ(r.type, SNMP_PDU_TRAP);
    EXPECT_EQ(r.source, "127.0.0.1");
    std::vector<std::pair<std::string, std::string>> got;
    for (const Binding &b : r.vbs) got.emplace_back(b.name, b.value);
    // A v2c trap already has this form, so the list is just uptime, notification and the three
    // bindings sent, with nothing appended.
    std::vector<std::pair<std::string, std::string>> want = {
        {"1.3.6.1.2.1.1.3.0", "Timeticks: (4321)"},      {"1.3.6.1.6.3.1.1.4.1.0", "OID: .1.3.6.1.4.1.99999.0.5"},
        {"1.3.6.1.4.1.99999.2", "INTEGER: -42"},         {"1.3.6.1.4.1.99999.3", "Counter32: 7"},
        {"1.3.6.1.4.1.99999.4", "Hex-STRING: 00 FF 10"},
    };
    EXPECT_EQ(got, want);
}

TEST_F(KxTraps, EverySessionRegisteredGetsTheTrapAndUnregisteredOnesDoNot) {
    Notes other;
    KxSnmpSink otherSink = other.sink();
    HSNMP_SESSION quiet = SnmpOpen(&otherSink, 0x0401);
    HSNMP_SESSION s = openRegistered();
    snmptrap({"-v2c", "-c", "public", target(), "1", "1.3.6.1.4.1.99999.0.1"});
    // Seeing the trap here first shows it has reached the library, which gives the short wait on
    // the other sink its meaning.
    EXPECT_EQ(nextTrap(s).type, SNMP_PDU_TRAP);
    EXPECT_FALSE(other.wait(300).has_value());

    // Off again: the port is given back and nothing more arrives.
    ASSERT_EQ(SnmpRegister(s, 0, 0, 0, nullptr, SNMPAPI_OFF), SNMPAPI_SUCCESS);
    // A plain socket without address reuse can bind the port only once the library has closed its
    // own.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin), 0) << "trap port still held";
    close(fd);
    // The sink of this session points to the local variable other, so it must be closed before the
    // test returns, ahead of TearDown.
    SnmpClose(quiet);
}

TEST_F(KxTraps, RegisterFailsClearlyWhenThePortCannotBeOpened) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    // Holding the port on all addresses makes the library's bind collide whichever local address
    // it uses.
    sin.sin_addr.s_addr = htonl(INADDR_ANY);
    sin.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin), 0);
    KxSnmpSink sink = notes.sink();
    HSNMP_SESSION s = SnmpOpen(&sink, 0x0401);
    EXPECT_EQ(SnmpRegister(s, 0, 0, 0, nullptr, SNMPAPI_ON), 0u);
    EXPECT_EQ(SnmpGetLastError(s), static_cast<smiUINT32>(SNMPAPI_TL_IN_USE));
    // With the port free again, the failures below can come only from the variable's value.
    close(fd);

    // Zero and 70000 lie outside 1 to 65535, "16x" has trailing text and "-5" is negative. The
    // variable is read again at each SnmpRegister, so changing it after SnmpStartup takes effect.
    for (const char *bad : {"0", "70000", "16x", "-5"}) {
        SCOPED_TRACE(bad);
        setenv(KXWSNMP_TRAP_PORT_ENV, bad, 1);
        EXPECT_EQ(SnmpRegister(s, 0, 0, 0, nullptr, SNMPAPI_ON), 0u);
        EXPECT_EQ(SnmpGetLastError(s), static_cast<smiUINT32>(SNMPAPI_TL_INVALID_PARAM));
    }
    // 7 is neither SNMPAPI_ON nor SNMPAPI_OFF. The variable still holds "-5", so this error also
    // shows that the mode is judged before the port.
    EXPECT_EQ(SnmpRegister(s, 0, 0, 0, nullptr, 7), 0u);
    EXPECT_EQ(SnmpGetLastError(s), static_cast<smiUINT32>(SNMPAPI_MODE_INVALID));
}

TEST_F(KxTraps, FiltersByCommunityAndNotification) {
    KxSnmpSink sink = notes.sink();
    HSNMP_SESSION s = SnmpOpen(&sink, 0x0401);
    smiOCTETS comm{6, reinterpret_cast<smiBYTE *>(const_cast<char *>("secret"))};
    HSNMP_CONTEXT ctx = SnmpStrToContext(s, &comm);
    smiOID wanted{};
    // The filter is a prefix: it has no last number of its own, yet must admit
    // 1.3.6.1.4.1.99999.0.2.
    ASSERT_TRUE(SnmpStrToOid("1.3.6.1.4.1.99999.0", &wanted));
    ASSERT_EQ(SnmpRegister(s, 0, 0, ctx, &wanted, SNMPAPI_ON), SNMPAPI_SUCCESS);
    snmptrap({"-v2c", "-c", "public", target(), "1", "1.3.6.1.4.1.99999.0.1"}); // wrong community
    snmptrap({"-v2c", "-c", "secret", target(), "2", "1.3.6.1.4.1.88888.0.1"}); // other notification
    snmptrap({"-v2c", "-c", "secret", target(), "3", "1.3.6.1.4.1.99999.0.2"}); // this one
    Received r = nextTrap(s);
    ASSERT_GE(r.vbs.size(), 2u);
    // The uptimes 1, 2 and 3 tell the traps apart; 3 in the first notification means the two
    // before it were filtered out.
    EXPECT_EQ(r.vbs[0].value, "Timeticks: (3)");
    EXPECT_FALSE(notes.wait(300).has_value());
    SnmpFreeDescriptor(SNMP_SYNTAX_OID, &wanted);
}

// A sink may close its own session; that neither hangs the library nor lets
// anything more through to it.
TEST_F(KxTraps, SinkClosingItsOwnSessionStopsItsNotifications) {
    // Closes the session from inside the callback and forwards the notification only afterwards,
    // so when the test's wait returns, SnmpClose has already returned too.
    struct Closer {
        HSNMP_SESSION session = 0;
        Notes notes;
        static void Post(void *ctx, smiUINT32 msg, smiUINT32 w, smiUINT32 l) {
            auto *self = static_cast<Closer *>(ctx);
            EXPECT_EQ(SnmpClose(self->session), SNMPAPI_SUCCESS);
            KxSnmpSink forward = self->notes.sink();
            forward.post(forward.ctx, msg, w, l);
        }
    } closer;
    KxSnmpSink sink{&Closer::Post, &closer};
    // The handle must be stored before SnmpRegister, since from then on a trap may call Post,
    // which reads it.
    closer.session = SnmpOpen(&sink, 0x0401);
    ASSERT_EQ(SnmpRegister(closer.session, 0, 0, 0, nullptr, SNMPAPI_ON), SNMPAPI_SUCCESS);
    snmptrap({"-v2c", "-c", "public", target(), "1", "1.3.6.1.4.1.99999.0.1"});
    snmptrap({"-v2c", "-c", "public", target(), "2", "1.3.6.1.4.1.99999.0.1"});
    EXPECT_TRUE(closer.notes.wait(kWait).has_value());
    EXPECT_FALSE(closer.notes.wait(300).has_value());
    // The closed handle must yield no message, not even the one whose notification was delivered.
    EXPECT_EQ(SnmpRecvMsg(closer.session, nullptr, nullptr, nullptr, nullptr), 0u);
}

// Malformed datagrams are dropped without a word on stderr, even when
// another part of the process has turned net-snmp's logging off (which makes
// net-snmp fall back to stderr).
TEST_F(KxTraps, GarbageIsDroppedSilently) {
    HSNMP_SESSION s = openRegistered();
    snmp_disable_log();
    testsupport::TempDir dir;
    std::string errPath = dir.file("stderr.txt");
    // Text buffered earlier goes to the real stderr, not into the file that must stay empty.
    fflush(stderr);
    // Keeps the original stderr so it can be put back; the capture is made on descriptor 2 itself,
    // so direct writes are caught as well as stdio output.
    int saved = dup(2);
    int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(errFd, 2);
    close(errFd);

    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = htons(static_cast<uint16_t>(port));
    const std::vector<std::vector<unsigned char>> junk = {
        {0x00},
        {0x30, 0x03, 0x02, 0x01, 0x05}, // an unknown version
        // A well-formed message with an unknown PDU tag 0xA9.
        {0x30, 0x18, 0x02, 0x01, 0x00, 0x04, 0x06, 'p',  'u',  'b',  'l',  'i',  'c',
         0xA9, 0x0B, 0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x00},
        // A GetNext sent to the trap port is no trap.
        {0x30, 0x18, 0x02, 0x01, 0x00, 0x04, 0x06, 'p',  'u',  'b',  'l',  'i',  'c',
         0xA1, 0x0B, 0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x00},
    };
    for (const auto &d : junk) sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr *>(&sin), sizeof sin);
    close(fd);
    // A good trap after the junk proves the junk was read and passed over.
    snmptrap({"-v2c", "-c", "public", target(), "1", "1.3.6.1.4.1.99999.0.1"});
    Received r = nextTrap(s);
    // Buffered output must reach the file before descriptor 2 is switched back, or it would escape
    // the check.
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    EXPECT_EQ(r.type, SNMP_PDU_TRAP);
    // Junk announced ahead of the good trap would have upset nextTrap; this catches anything
    // announced after it.
    EXPECT_FALSE(notes.wait(200).has_value());
    EXPECT_EQ(testsupport::ReadFile(errPath), "");
}

} // namespace
