// SNMPv3 traps and informs from net-snmp's snmptrap and snmpinform reach a
// registered session only for the user given to KxSnmpSetTrapUsers, with
// the right keys and at the user's security level.
#include "KxTestUtil.h"
#include "TestSupport.h"
#include "kxwsnmp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace kxtest;

namespace {

constexpr const char *kUser = "trapper";
// The capital P in both passphrases lets a later test search refusal texts for "Pass".
constexpr const char *kAuthPass = "auth-Pass-123";
constexpr const char *kPrivPass = "priv-Pass-456";
// The sender's engine, as snmptrap -e gives it.
constexpr const char *kSenderEngine = "0x8000000001020304050607";

// Every test starts the library with one trap user at authPriv, registers a session on a free port
// and runs net-snmp's tools against it. The counters are thus expected to start from zero.
class KxV3Traps : public ::testing::Test {
protected:
    void SetUp() override {
        port = testsupport::FreeUdpPort();
        // Must be set before the session registers, or the library would listen on a port other
        // than the one the tools send to.
        setenv(KXWSNMP_TRAP_PORT_ENV, std::to_string(port).c_str(), 1);
        ASSERT_EQ(SnmpStartup(nullptr, nullptr, nullptr, nullptr, nullptr), SNMPAPI_SUCCESS);
        // net-snmp's tools keep their engine boots here; never in $HOME.
        char dir[] = "/tmp/kxv3trapsXXXXXX";
        // mkdtemp replaces the X's in place, which is why dir is a writable array and not a
        // pointer to a literal.
        ASSERT_NE(mkdtemp(dir), nullptr);
        stateDir = dir;
        KxSnmpUsm usm{kUser, KXSNMP_AUTH_PRIV, KXSNMP_AUTH_SHA, kAuthPass, KXSNMP_PRIV_AES128, kPrivPass};
        ASSERT_EQ(KxSnmpSetTrapUsers(&usm, 1), SNMPAPI_SUCCESS);
        KxSnmpSink sink = notes.sink();
        session = SnmpOpen(&sink, 0x0401);
        ASSERT_NE(session, 0u);
        // Zeros and the null OID filter nothing by source, context or trap type, so a missing
        // notification means that it was refused.
        ASSERT_EQ(SnmpRegister(session, 0, 0, 0, nullptr, SNMPAPI_ON), SNMPAPI_SUCCESS);
    }
    // The library is stopped before its port variable and the tools' directory are removed.
    void TearDown() override {
        SnmpCleanup();
        unsetenv(KXWSNMP_TRAP_PORT_ENV);
        std::filesystem::remove_all(stateDir);
    }
    // tool is snmptrap or snmpinform; security holds -u ... -l ... and keys.
    testsupport::RunResult send(const char *tool, std::vector<std::string> security, const std::string &value,
                                bool withEngine = true) {
        // With one retry and 2 seconds for each try, an inform without acknowledgement fails after
        // about 4 seconds.
        std::vector<std::string> argv = {tool, "-m", "", "-M", "/nonexistent", "-v", "3", "-r", "1", "-t", "2"};
        argv.insert(argv.end(), security.begin(), security.end());
        // Only a trap names its sender's engine; an inform uses the receiver's. With withEngine
        // false, snmptrap falls back to its own engine.
        if (withEngine && std::string(tool) == "snmptrap") argv.insert(argv.end(), {"-e", kSenderEngine});
        // The 777 is the uptime and comes back as "Timeticks: (777)" in expectBindings.
        argv.insert(argv.end(), {target(), "777", "1.3.6.1.4.1.99999.0.3", "1.3.6.1.4.1.99999.5", "s", value});
        return testsupport::RunCommand(
            argv, {"MIBS=", "MIBDIRS=/nonexistent", "SNMPCONFPATH=/nonexistent", "SNMP_PERSISTENT_DIR=" + stateDir});
    }
    static std::vector<std::string> authPriv(const char *user = kUser, const char *auth = kAuthPass,
                                             const char *priv = kPrivPass) {
        return {"-u", user, "-l", "authPriv", "-a", "SHA", "-A", auth, "-x", "AES", "-X", priv};
    }
    std::string target() const { return "127.0.0.1:" + std::to_string(port); }
    // On failure an empty Received is returned, so the checks that follow fail with a message
    // instead of reading a missing value.
    Received next() {
        std::optional<Note> n = notes.wait(5000);
        EXPECT_TRUE(n.has_value());
        if (!n) return {};
        return Receive(session).value_or(Received{});
    }
    // Waits briefly for a notification, then empties the session. Anything found is a failure, and
    // taking it out keeps it from being mistaken for the next expected message.
    void expectNothing() {
        EXPECT_FALSE(notes.wait(400).has_value());
        while (Receive(session)) ADD_FAILURE() << "a refused notification was delivered";
    }
    KxSnmpTrapStats stats() {
        KxSnmpTrapStats st{};
        EXPECT_EQ(KxSnmpGetTrapStats(&st), SNMPAPI_SUCCESS);
        return st;
    }
    static void expectBindings(const Received &r, const std::string &value) {
        // Fatal, so the indexed reads below stay within the list.
        ASSERT_EQ(r.vbs.size(), 3u);
        EXPECT_EQ(r.vbs[0].name, "1.3.6.1.2.1.1.3.0");
        EXPECT_EQ(r.vbs[0].value, "Timeticks: (777)");
        EXPECT_EQ(r.vbs[1].name, "1.3.6.1.6.3.1.1.4.1.0");
        EXPECT_EQ(r.vbs[1].value, "OID: .1.3.6.1.4.1.99999.0.3");
        EXPECT_EQ(r.vbs[2].name, "1.3.6.1.4.1.99999.5");
        EXPECT_EQ(r.vbs[2].value, "STRING: \"" + value + "\"");
    }

    int port = 0;
    std::string stateDir;
    Notes notes;
    HSNMP_SESSION session = 0;
};

TEST_F(KxV3Traps, TrapOfTheUserArrivesWithKeysLocalizedToTheSender) {
    testsupport::RunResult r = send("snmptrap", authPriv(), "v3 trap");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Received got = next();
    EXPECT_EQ(got.type, SNMP_PDU_TRAP);
    EXPECT_EQ(got.source, "127.0.0.1");
    EXPECT_EQ(got.version, static_cast<uint32_t>(KXSNMP_VERSION_3));
    EXPECT_EQ(got.user, kUser);
    EXPECT_EQ(got.level, static_cast<uint32_t>(KXSNMP_AUTH_PRIV));
    expectBindings(got, "v3 trap");

    // Another sender engine (snmptrap's own, no -e): localized anew.
    r = send("snmptrap", authPriv(), "own engine", false);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    expectBindings(next(), "own engine");
    // Both traps count, although they came from different engines with different localized keys.
    EXPECT_EQ(stats().accepted, 2u);
}

TEST_F(KxV3Traps, InformDiscoversOurEngineAndIsAcknowledged) {
    // snmpinform returns 0 only once the acknowledgement authenticated.
    testsupport::RunResult r = send("snmpinform", authPriv(), "v3 inform");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Received got = next();
    EXPECT_EQ(got.type, SNMP_PDU_INFORM);
    EXPECT_EQ(got.version, static_cast<uint32_t>(KXSNMP_VERSION_3));
    EXPECT_EQ(got.user, kUser);
    expectBindings(got, "v3 inform");
    // A wrong privacy passphrase: refused and never acknowledged.
    r = send("snmpinform", authPriv(kUser, kAuthPass, "wrong-priv-pass"), "bad inform");
    // The tool fails because no acknowledgement arrives.
    EXPECT_NE(r.exitCode, 0);
    expectNothing();
    EXPECT_EQ(stats().accepted, 1u);
    // At least one rather than exactly one, since the tool repeats an unanswered inform and each
    // copy can be counted.
    EXPECT_GE(stats().decryptionError, 1u);
}

// Each case names the counter it should raise through a pointer to member, so one loop can check
// them all.
TEST_F(KxV3Traps, WrongKeysOtherUsersAndLowerLevelsAreRefusedAndCounted) {
    struct Case {
        const char *what;
        std::vector<std::string> security;
        uint32_t KxSnmpTrapStats::*counter;
    } cases[] = {
        {"wrong auth passphrase", authPriv(kUser, "wrong-auth-pass"), &KxSnmpTrapStats::wrongDigest},
        {"wrong priv passphrase", authPriv(kUser, kAuthPass, "wrong-priv-pass"), &KxSnmpTrapStats::decryptionError},
        {"unknown user", authPriv("stranger"), &KxSnmpTrapStats::unknownUser},
        {"noAuthNoPriv", {"-u", kUser, "-l", "noAuthNoPriv"}, &KxSnmpTrapStats::unsupportedLevel},
        {"authNoPriv",
         {"-u", kUser, "-l", "authNoPriv", "-a", "SHA", "-A", kAuthPass},
         &KxSnmpTrapStats::unsupportedLevel},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The value before is needed because two cases share unsupportedLevel: the first takes it
        // from 0 to 1, the second from 1 to 2.
        uint32_t before = stats().*c.counter;
        testsupport::RunResult r = send("snmptrap", c.security, c.what);
        // A trap is never acknowledged, so snmptrap succeeds even when the receiver refuses it. It
        // is also sent once, which allows the exact count below.
        ASSERT_EQ(r.exitCode, 0) << r.err;
        expectNothing();
        KxSnmpTrapStats st = stats();
        EXPECT_EQ(st.*c.counter, before + 1);
        EXPECT_EQ(st.accepted, 0u);
        EXPECT_NE(std::string(st.lastRefusal).find("from 127.0.0.1:"), std::string::npos) << st.lastRefusal;
        EXPECT_EQ(std::string(st.lastRefusal).find("Pass"), std::string::npos) << st.lastRefusal;
    }
    // The right user still gets through after all that.
    ASSERT_EQ(send("snmptrap", authPriv(), "after").exitCode, 0);
    expectBindings(next(), "after");
}

// Each successful call replaces the whole list of users, and a refused one leaves the list as it
// was.
TEST_F(KxV3Traps, UsersAreReplacedAndCheckedBeforeUse) {
    // No users: the same trap is refused.
    ASSERT_EQ(KxSnmpSetTrapUsers(nullptr, 0), SNMPAPI_SUCCESS);
    ASSERT_EQ(send("snmptrap", authPriv(), "nobody").exitCode, 0);
    expectNothing();
    EXPECT_EQ(stats().unknownUser, 1u);

    // Settings that cannot work change nothing and say why, without the
    // passphrase.
    KxSnmpUsm shortPass{kUser, KXSNMP_AUTH_PRIV, KXSNMP_AUTH_SHA, "short", KXSNMP_PRIV_AES128, kPrivPass};
    EXPECT_EQ(KxSnmpSetTrapUsers(&shortPass, 1), 0u);
    // Session 0 is used because KxSnmpSetTrapUsers belongs to no session.
    EXPECT_EQ(SnmpGetLastError(0), static_cast<smiUINT32>(KXSNMP_ERR_USM_SETTINGS));
    char text[256] = "";
    KxSnmpLastErrorText(0, sizeof text, text);
    EXPECT_NE(std::string(text).find(kUser), std::string::npos) << text;
    EXPECT_EQ(std::string(text).find("short"), std::string::npos) << text;
    // Each entry would be valid alone; it is the repeated name that makes the call fail.
    KxSnmpUsm twice[2] = {{kUser, KXSNMP_NOAUTH_NOPRIV, 0, nullptr, 0, nullptr},
                          {kUser, KXSNMP_NOAUTH_NOPRIV, 0, nullptr, 0, nullptr}};
    EXPECT_EQ(KxSnmpSetTrapUsers(twice, 2), 0u);

    // An authNoPriv user of another name with SHA-256: its traps come.
    KxSnmpUsm other{"second", KXSNMP_AUTH_NOPRIV, KXSNMP_AUTH_SHA256, kAuthPass, 0, nullptr};
    // The list is still empty here, as both calls before this one were refused.
    ASSERT_EQ(KxSnmpSetTrapUsers(&other, 1), SNMPAPI_SUCCESS);
    ASSERT_EQ(
        send("snmptrap", {"-u", "second", "-l", "authNoPriv", "-a", "SHA-256", "-A", kAuthPass}, "second").exitCode, 0);
    Received got = next();
    EXPECT_EQ(got.user, "second");
    EXPECT_EQ(got.level, static_cast<uint32_t>(KXSNMP_AUTH_NOPRIV));
    expectBindings(got, "second");
    // The first user is gone.
    ASSERT_EQ(send("snmptrap", authPriv(), "gone").exitCode, 0);
    expectNothing();
}

} // namespace
