// SNMPv3 with USM against Debian's snmpd: one user for every authentication
// and privacy pair this net-snmp offers, and each USM refusal as its own
// error.
#include "CorvAgent.h"
#include "KxTestUtil.h"
#include "TestSupport.h"
#include "kxwsnmp.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/types.h>
#include <net-snmp/library/keytools.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sstream>

using namespace kxtest;

// Every key net-snmp makes from a passphrase in this program, counted. The
// library finds generate_Ku at run time, so this definition comes first; it
// hands each call on to net-snmp's own.
std::atomic<int> gKeysMade{0};
// extern "C" keeps the name unmangled, so it matches the library's symbol. The parameters have to
// stay those declared in keytools.h.
extern "C" int generate_Ku(const oid *hashtype, u_int hashtype_len, const u_char *P, size_t pplen, u_char *Ku,
                           size_t *kulen) {
    using Real = int (*)(const oid *, u_int, const u_char *, size_t, u_char *, size_t *);
    // RTLD_NEXT searches the objects loaded after this one. An ordinary lookup could return this
    // very function, which would then call itself without end. The static keeps the result, so the
    // search is made once.
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "generate_Ku"));
    // Counted before the call, so a derivation that fails counts too. The counter is atomic
    // because the library may call from a thread other than the test's.
    ++gKeysMade;
    // Without net-snmp's own function the derivation reports failure instead of calling a null
    // pointer.
    return real ? real(hashtype, hashtype_len, P, pplen, Ku, kulen) : SNMPERR_GENERR;
}

namespace {

// The longest ask() waits for a notification. If nothing comes in that time, ask() itself records
// a test failure.
constexpr int kWait = 8000;
// Both passphrases have 13 characters, above the minimum of 8 that
// SettingsThatCannotWorkFailAtOnce checks.
const char *const kAuthPass = "auth-pass-123";
const char *const kPrivPass = "priv-pass-456";

// Joins the two spellings of one protocol: the code goes into KxSnmpUsm, the name into the
// createUser lines and the user names.
struct Proto {
    smiUINT32 code;
    const char *name; // as snmpd.conf and the tools spell it
};
// The names become part of the user names. Tests that write "u-SHA-256-AES" out in full stop
// finding their user if a spelling here changes.
const Proto kAuths[] = {{KXSNMP_AUTH_MD5, "MD5"},        {KXSNMP_AUTH_SHA, "SHA"},
                        {KXSNMP_AUTH_SHA224, "SHA-224"}, {KXSNMP_AUTH_SHA256, "SHA-256"},
                        {KXSNMP_AUTH_SHA384, "SHA-384"}, {KXSNMP_AUTH_SHA512, "SHA-512"}};
// AES128 is spelled plain "AES" here, so its users end in "-AES" and not in "-AES-128".
const Proto kPrivs[] = {{KXSNMP_PRIV_DES, "DES"},
                        {KXSNMP_PRIV_AES128, "AES"},
                        {KXSNMP_PRIV_AES192, "AES-192"},
                        {KXSNMP_PRIV_AES256, "AES-256"}};

// SHA-256 with AES gives "u-SHA-256-AES"; a null p gives "u-SHA-256-nopriv". The configuration and
// the protocol test both build names here, so the two agree.
std::string UserName(const Proto &a, const Proto *p) {
    std::string n = std::string("u-") + a.name + "-" + (p ? p->name : "nopriv");
    return n;
}

// One snmpd for the whole suite: its users are made once.
testsupport::Snmpd *gSnmpd = nullptr;

// The daemon is shared by the suite, but each test starts the library anew and opens its own
// session. agent() makes an SNMPv3 entity with USM settings and ask() sends one request to it and
// waits for the outcome.
class KxUsm : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::ostringstream conf;
        // The explicit noauth is needed because rouser asks for authentication by default, and
        // this user has no keys.
        conf << "createUser u-none\nrouser u-none noauth\n";
        for (const Proto &a : kAuths) {
            // The first argument is 0 for authentication and 1 for privacy. The protocol test
            // skips by the same checks, so it asks for no user that was not created here.
            if (!KxSnmpHasProtocol(0, a.code)) continue;
            // This user gets no privacy key. A request for it at authPriv is therefore above what
            // the user supports, which the refusal test relies on.
            conf << "createUser " << UserName(a, nullptr) << " " << a.name << " " << kAuthPass << "\n"
                 << "rouser " << UserName(a, nullptr) << " auth\n";
            for (const Proto &p : kPrivs) {
                if (!KxSnmpHasProtocol(1, p.code)) continue;
                // The priv on the rouser line is the lowest level accepted, so this user is served
                // with encryption only.
                conf << "createUser " << UserName(a, &p) << " " << a.name << " " << kAuthPass << " " << p.name << " "
                     << kPrivPass << "\n"
                     << "rouser " << UserName(a, &p) << " priv\n";
            }
        }
        gSnmpd = new testsupport::Snmpd;
        gSnmpd->extraConfig = conf.str();
        // A null gSnmpd is how a failed start reaches the tests: SetUp asserts on it before
        // where() would read the port.
        if (!gSnmpd->start()) {
            delete gSnmpd;
            gSnmpd = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete gSnmpd;
        gSnmpd = nullptr;
    }

    // A fatal failure here or in openSession keeps gtest from running the test body, but TearDown
    // still runs.
    void SetUp() override {
        ASSERT_NE(gSnmpd, nullptr) << "snmpd did not start";
        openSession();
    }
    // Kept apart from SetUp so that a derived fixture can check for its own agent first and then
    // open the session in the same way.
    void openSession() {
        ASSERT_EQ(SnmpStartup(nullptr, nullptr, nullptr, nullptr, nullptr), SNMPAPI_SUCCESS);
        KxSnmpSink sink = notes.sink();
        // The sink belongs to notes, a member of the fixture. SnmpCleanup in TearDown ends the
        // session before notes is destroyed.
        session = SnmpOpen(&sink, 0x0401);
        ASSERT_NE(session, 0u);
        // A string of length zero selects the default SNMPv3 context.
        smiOCTETS none{0, nullptr};
        context = SnmpStrToContext(session, &none);
    }
    // Tests do not close the session or free entities and the context themselves. This call ends
    // the library's use, and the next test begins again with SnmpStartup.
    void TearDown() override { SnmpCleanup(); }

    // Virtual, so that agent() and the walk reach whichever daemon the fixture runs.
    virtual std::string where() const { return "127.0.0.1:" + std::to_string(gSnmpd->port); }

    // Each call makes a new handle, even for settings used before. The checks inside don't stop
    // the test, so the handle is returned even when one of them has failed.
    HSNMP_ENTITY agent(const std::string &user, smiUINT32 level, smiUINT32 auth, const char *authPass, smiUINT32 priv,
                       const char *privPass) {
        HSNMP_ENTITY e = SnmpStrToEntity(session, where().c_str());
        EXPECT_NE(e, 0u);
        // One retry with a timeout of 2000 is the default for tests that expect an answer. A test
        // that expects silence shortens both on the returned handle.
        SnmpSetRetry(e, 1);
        SnmpSetTimeout(e, 2000);
        EXPECT_EQ(KxSnmpSetEntityVersion(e, KXSNMP_VERSION_3), SNMPAPI_SUCCESS);
        KxSnmpUsm usm{user.c_str(), level, auth, authPass, priv, privPass};
        EXPECT_EQ(KxSnmpSetEntityUsm(e, &usm), SNMPAPI_SUCCESS) << user;
        return e;
    }

    // One request; the answer, or the error the sink got.
    std::optional<Received> ask(HSNMP_ENTITY e, int type, const std::string &oidText, uint32_t &error, int maxRep = 0,
                                const smiVALUE *value = nullptr) {
        // The list starts empty and gets its single binding below.
        HSNMP_VBL vbl = SnmpCreateVbl(session, nullptr, nullptr);
        smiOID oid{};
        EXPECT_TRUE(SnmpStrToOid(oidText.c_str(), &oid));
        // Index 0 appends a binding. With a null value, as in the calls other than SET, the
        // binding carries the SNMP NULL.
        SnmpSetVb(vbl, 0, &oid, value);
        SnmpFreeDescriptor(SNMP_SYNTAX_OID, &oid);
        int32_t id = ++nextId;
        // For GETBULK these two places hold non-repeaters and max-repetitions; for the other types
        // they are error status and error index, so maxRep stays 0 there.
        HSNMP_PDU pdu = SnmpCreatePdu(session, type, id, 0, maxRep, vbl);
        SnmpFreeVbl(vbl);
        // Callers use one variable for several requests, so an error from an earlier one must not
        // remain.
        error = 0;
        // A request can fail before anything is sent. The error is fetched before SnmpFreePdu,
        // since a further library call could replace it.
        if (SnmpSendMsg(session, 0, e, context, pdu) != SNMPAPI_SUCCESS) {
            error = SnmpGetLastError(session);
            SnmpFreePdu(pdu);
            return std::nullopt;
        }
        SnmpFreePdu(pdu);
        std::optional<Note> n = notes.wait(kWait);
        EXPECT_TRUE(n.has_value());
        // Here error is still 0, so a caller's message with "error 0" means that no notification
        // came at all.
        if (!n) return std::nullopt;
        // A non-zero wParam is the error and lParam the request id. Comparing the id shows that
        // the error belongs to this request and not to an earlier one.
        if (n->wParam) {
            EXPECT_EQ(n->lParam, static_cast<uint32_t>(id));
            error = n->wParam;
            return std::nullopt;
        }
        // A zero wParam means that a message is waiting in the session, and it has to be fetched
        // from there.
        return Receive(session);
    }

    Notes notes;
    HSNMP_SESSION session = 0;
    HSNMP_CONTEXT context = 0;
    // ask() increments before use, so the first request of a test has id 501.
    int32_t nextId = 500;
};

const std::string kSysName0 = "1.3.6.1.2.1.1.5.0";

TEST_F(KxUsm, EveryLevelAndEveryProtocolPairReadsSysName) {
    struct Try {
        std::string user;
        smiUINT32 level, auth, priv;
    };
    // With every protocol present the list has 31 entries: this one, then for each of six
    // authentication protocols one without privacy and four with it.
    std::vector<Try> tries = {{"u-none", KXSNMP_NOAUTH_NOPRIV, 0, 0}};
    for (const Proto &a : kAuths) {
        if (!KxSnmpHasProtocol(0, a.code)) continue;
        tries.push_back({UserName(a, nullptr), KXSNMP_AUTH_NOPRIV, a.code, 0});
        for (const Proto &p : kPrivs)
            if (KxSnmpHasProtocol(1, p.code)) tries.push_back({UserName(a, &p), KXSNMP_AUTH_PRIV, a.code, p.code});
    }
    // Debian's net-snmp has all of them.
    EXPECT_EQ(tries.size(), 1u + 6u * 5u);
    for (const Try &t : tries) {
        // The passphrases are passed at every level. For u-none and the users without privacy the
        // settings must be accepted although a passphrase is not needed.
        HSNMP_ENTITY e = agent(t.user, t.level, t.auth, kAuthPass, t.priv, kPrivPass);
        uint32_t error = 0;
        std::optional<Received> r = ask(e, SNMP_PDU_GET, kSysName0, error);
        // This has to be fatal, since the lines below dereference r.
        ASSERT_TRUE(r) << t.user << ": error " << error;
        EXPECT_EQ(r->type, SNMP_PDU_RESPONSE);
        ASSERT_EQ(r->vbs.size(), 1u);
        EXPECT_EQ(r->vbs[0].value, "STRING: \"kxtest-snmpd\"") << t.user;
        // The second request goes straight to the known engine.
        r = ask(e, SNMP_PDU_GETNEXT, "1.3.6.1.2.1.1.5", error);
        ASSERT_TRUE(r) << t.user << ": error " << error;
        // GETNEXT on the object without its instance returns the first name after it, which is the
        // .0 instance.
        EXPECT_EQ(r->vbs[0].name, kSysName0);
    }
}

// Each case differs from a working request in one point, so the error can come from that point
// alone.
TEST_F(KxUsm, EachUsmRefusalIsItsOwnErrorNotATimeout) {
    const std::string full = "u-SHA-256-AES";
    struct Case {
        const char *what;
        std::string user;
        smiUINT32 level;
        const char *authPass;
        smiUINT32 priv;
        const char *privPass;
        uint32_t error;
    } cases[] = {
        {"wrong auth passphrase", full, KXSNMP_AUTH_PRIV, "not-the-pass", KXSNMP_PRIV_AES128, kPrivPass,
         KXSNMP_ERR_USM_WRONG_DIGEST},
        {"unknown user", "nobody-here", KXSNMP_AUTH_PRIV, kAuthPass, KXSNMP_PRIV_AES128, kPrivPass,
         KXSNMP_ERR_USM_UNKNOWN_USER},
        {"level above the user's", "u-SHA-256-nopriv", KXSNMP_AUTH_PRIV, kAuthPass, KXSNMP_PRIV_AES128, kPrivPass,
         KXSNMP_ERR_USM_UNSUPPORTED_LEVEL},
    };
    for (const Case &c : cases) {
        HSNMP_ENTITY e = agent(c.user, c.level, KXSNMP_AUTH_SHA256, c.authPass, c.priv, c.privPass);
        uint32_t error = 0;
        // No answer is expected; the reason comes back through error.
        EXPECT_FALSE(ask(e, SNMP_PDU_GET, kSysName0, error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        char text[256];
        ASSERT_GT(KxSnmpLastErrorText(session, sizeof text, text), 0u);
        EXPECT_NE(std::string(text).find("SNMPv3"), std::string::npos) << text;
        // An error text may end up in a log, so neither passphrase may appear in it.
        EXPECT_EQ(std::string(text).find(c.authPass), std::string::npos);
        EXPECT_EQ(std::string(text).find(c.privPass), std::string::npos);
    }
    // snmpd drops what it cannot decrypt, with no report: that stays silence.
    HSNMP_ENTITY wrongPriv =
        agent(full, KXSNMP_AUTH_PRIV, KXSNMP_AUTH_SHA256, kAuthPass, KXSNMP_PRIV_AES128, "not-the-priv");
    // Replaces the defaults set by agent(), so the expected silence ends quickly and still arrives
    // as a timeout error well before kWait runs out.
    SnmpSetRetry(wrongPriv, 0);
    SnmpSetTimeout(wrongPriv, 500);
    uint32_t silent = 0;
    EXPECT_FALSE(ask(wrongPriv, SNMP_PDU_GET, kSysName0, silent));
    EXPECT_EQ(silent, static_cast<uint32_t>(SNMPAPI_TL_TIMEOUT));
    // The right passphrases work again at once for the same user.
    HSNMP_ENTITY e = agent(full, KXSNMP_AUTH_PRIV, KXSNMP_AUTH_SHA256, kAuthPass, KXSNMP_PRIV_AES128, kPrivPass);
    uint32_t error = 0;
    EXPECT_TRUE(ask(e, SNMP_PDU_GET, kSysName0, error)) << error;
}

// No request is sent here: the settings call itself has to refuse. The error text must name the
// setting at fault, for instance "at least 8" for the passphrase "short" with its 5 characters.
TEST_F(KxUsm, SettingsThatCannotWorkFailAtOnce) {
    // Made by hand because agent() expects the settings to be accepted.
    HSNMP_ENTITY e = SnmpStrToEntity(session, where().c_str());
    struct Case {
        KxSnmpUsm usm;
        const char *says;
    } cases[] = {
        {{"", KXSNMP_NOAUTH_NOPRIV, 0, nullptr, 0, nullptr}, "user name"},
        {{"u", KXSNMP_AUTH_NOPRIV, KXSNMP_AUTH_SHA, "short", 0, nullptr}, "at least 8"},
        {{"u", KXSNMP_AUTH_NOPRIV, KXSNMP_AUTH_NONE, "long enough", 0, nullptr}, "authentication protocol"},
        {{"u", KXSNMP_AUTH_PRIV, KXSNMP_AUTH_SHA, "long enough", 0, "long enough"}, "privacy protocol"},
        {{"u", 7, KXSNMP_AUTH_SHA, "long enough", 0, nullptr}, "level"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(KxSnmpSetEntityUsm(e, &c.usm), SNMPAPI_FAILURE) << c.says;
        EXPECT_EQ(SnmpGetLastError(session), static_cast<smiUINT32>(KXSNMP_ERR_USM_SETTINGS));
        char text[256];
        KxSnmpLastErrorText(session, sizeof text, text);
        EXPECT_NE(std::string(text).find(c.says), std::string::npos) << text;
    }
}

TEST_F(KxUsm, AuthPrivGetBulkWalkMatchesNetSnmp) {
    HSNMP_ENTITY e =
        agent("u-SHA-256-AES", KXSNMP_AUTH_PRIV, KXSNMP_AUTH_SHA256, kAuthPass, KXSNMP_PRIV_AES128, kPrivPass);
    // The walk starts at the subtree's root, and each GETBULK returns names that come after the
    // one asked for.
    const std::string root = "1.3.6.1.2.1.1";
    std::vector<std::string> names;
    std::string next = root;
    // The bound ends the test if an agent keeps returning names inside the subtree; 100 rounds of
    // 5 allow 500 bindings.
    for (int round = 0; round < 100; ++round) {
        uint32_t error = 0;
        std::optional<Received> r = ask(e, SNMP_PDU_GETBULK, next, error, 5);
        ASSERT_TRUE(r) << error;
        bool done = false;
        for (const Binding &b : r->vbs) {
            // The added dot keeps 1.3.6.1.2.1.10 from counting as part of 1.3.6.1.2.1.1. The
            // syntax check is needed as well, since an end-of-view binding repeats the requested
            // name and could otherwise pass as inside.
            if (b.name.rfind(root + ".", 0) != 0 || b.syntax >= SNMP_SYNTAX_NOSUCHOBJECT) {
                done = true;
                break;
            }
            names.push_back(b.name);
        }
        // The test for an empty answer also protects the call of back() below.
        if (done || r->vbs.empty()) break;
        // Continuing from the last name gives neither gaps nor repeats between rounds.
        next = r->vbs.back().name;
    }
    // With -On and no MIBs loaded the tool prints numeric names that can be compared directly. The
    // environment keeps the configuration of the machine and user out of the result.
    testsupport::RunResult tool = testsupport::RunCommand(
        {"snmpbulkwalk", "-On",           "-m", "",        "-M", "/nonexistent", "-v3", "-l",  "authPriv",
         "-u",           "u-SHA-256-AES", "-a", "SHA-256", "-A", kAuthPass,      "-x",  "AES", "-X",
         kPrivPass,      where(),         root},
        {"MIBS=", "MIBDIRS=/nonexistent", "SNMPCONFPATH=/nonexistent", "HOME=/nonexistent"});
    ASSERT_EQ(tool.exitCode, 0) << tool.err;
    std::vector<std::string> expected;
    std::istringstream in(tool.out);
    // ".1.3.6.1.2.1.1.5.0 = ..." has its first space at 18, so substr(1, 17) gives the name
    // without the leading dot. Lines that start otherwise continue a value of several lines and
    // are passed over.
    for (std::string line; std::getline(in, line);)
        if (line.rfind('.', 0) == 0) expected.push_back(line.substr(1, line.find(' ') - 1));
    EXPECT_EQ(names, expected);
    // Two short or empty lists would also be equal, so a minimum length is required too.
    EXPECT_GT(names.size(), 5u);
}

// A passphrase costs a megabyte of hashing: each is turned into a key once
// per agent and user, not again for the next request, another entity
// handle or the same settings given anew.
TEST_F(KxUsm, KeysAreMadeOncePerAgentAndUser) {
    // Earlier tests in the same process have counted keys as well. The exact numbers below also
    // need the keys of those tests to be gone after SnmpCleanup.
    gKeysMade = 0;
    HSNMP_ENTITY e =
        agent("u-SHA-256-AES", KXSNMP_AUTH_PRIV, KXSNMP_AUTH_SHA256, kAuthPass, KXSNMP_PRIV_AES128, kPrivPass);
    std::string next = "1.3.6.1.2.1.1";
    for (int round = 0; round < 4; ++round) {
        uint32_t error = 0;
        std::optional<Received> r = ask(e, SNMP_PDU_GETBULK, next, error, 2);
        ASSERT_TRUE(r) << error;
        ASSERT_FALSE(r->vbs.empty());
        next = r->vbs.back().name;
    }
    EXPECT_EQ(gKeysMade, 2) << "one key for authentication, one for privacy";

    // A second handle with equal settings has to find the keys made for the first.
    HSNMP_ENTITY again =
        agent("u-SHA-256-AES", KXSNMP_AUTH_PRIV, KXSNMP_AUTH_SHA256, kAuthPass, KXSNMP_PRIV_AES128, kPrivPass);
    uint32_t error = 0;
    ASSERT_TRUE(ask(again, SNMP_PDU_GET, kSysName0, error)) << error;
    ASSERT_TRUE(ask(e, SNMP_PDU_GET, kSysName0, error)) << error;
    EXPECT_EQ(gKeysMade, 2);

    // Another user, and the same user with another passphrase, have keys
    // of their own.
    HSNMP_ENTITY other = agent("u-SHA-256-nopriv", KXSNMP_AUTH_NOPRIV, KXSNMP_AUTH_SHA256, kAuthPass, 0, "");
    ASSERT_TRUE(ask(other, SNMP_PDU_GET, kSysName0, error)) << error;
    // This user has no privacy, so only its authentication key is added: 2 + 1 = 3.
    EXPECT_EQ(gKeysMade, 3);
    HSNMP_ENTITY wrong = agent("u-SHA-256-AES", KXSNMP_AUTH_PRIV, KXSNMP_AUTH_SHA256, "not-the-pass-phrase",
                               KXSNMP_PRIV_AES128, kPrivPass);
    EXPECT_FALSE(ask(wrong, SNMP_PDU_GET, kSysName0, error));
    EXPECT_EQ(error, static_cast<uint32_t>(KXSNMP_ERR_USM_WRONG_DIGEST));
    // The changed settings cost two more keys, 3 + 2 = 5, although the privacy passphrase is the
    // same as before.
    EXPECT_EQ(gKeysMade, 5);
    // The first user's keys still serve it.
    ASSERT_TRUE(ask(e, SNMP_PDU_GET, kSysName0, error)) << error;
    EXPECT_EQ(gKeysMade, 5);
}

// The same library against our own agent's USM engine.
testsupport::Corvagentd *gAgent = nullptr;

// The static functions hide those of KxUsm, so gtest starts this agent for the suite and not
// snmpd. The helpers are inherited and follow where().
class KxUsmCorvagentd : public KxUsm {
protected:
    static void SetUpTestSuite() {
        gAgent = new testsupport::Corvagentd;
        std::string conf = gAgent->dir.file("agent.conf");
        // Each line gives name, authentication protocol and passphrase, privacy protocol and
        // passphrase, and the right. The md5 user has "none none" in the privacy places.
        testsupport::WriteFile(conf, std::string("v3-user reader SHA-256 ") + kAuthPass + " AES " + kPrivPass +
                                         " read\nv3-user writer SHA-512 " + kAuthPass + " AES-256 " + kPrivPass +
                                         " write\nv3-user md5 MD5 " + kAuthPass + " none none read\n");
        // The file holds passphrases, so only its owner may read it. This is done before the agent
        // starts and opens it.
        chmod(conf.c_str(), 0600);
        if (!gAgent->start({"KESTRIX-KXBEEP-MIB"}, {"--config", conf})) {
            delete gAgent;
            gAgent = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete gAgent;
        gAgent = nullptr;
    }
    // KxUsm::SetUp is not called, because it would require gSnmpd, which this suite does not
    // start.
    void SetUp() override {
        ASSERT_NE(gAgent, nullptr) << "corvagentd did not start";
        openSession();
    }
    std::string where() const override { return "127.0.0.1:" + std::to_string(gAgent->port); }
};

TEST_F(KxUsmCorvagentd, ReadsWalksAndSetsWithTheUsersRights) {
    uint32_t error = 0;
    HSNMP_ENTITY md5 = agent("md5", KXSNMP_AUTH_NOPRIV, KXSNMP_AUTH_MD5, kAuthPass, 0, nullptr);
    // This is snmpEngineBoots.0, which is 1 in the first run of an engine with new state.
    std::optional<Received> r = ask(md5, SNMP_PDU_GET, "1.3.6.1.6.3.10.2.1.2.0", error);
    ASSERT_TRUE(r) << error;
    ASSERT_EQ(r->vbs.size(), 1u);
    EXPECT_EQ(r->vbs[0].value, "INTEGER: 1");

    HSNMP_ENTITY reader =
        agent("reader", KXSNMP_AUTH_PRIV, KXSNMP_AUTH_SHA256, kAuthPass, KXSNMP_PRIV_AES128, kPrivPass);
    // Seven repetitions cover sysDescr.0 to sysServices.0. The last is 72 = 8 + 64, the standard's
    // sum for layers 4 and 7.
    r = ask(reader, SNMP_PDU_GETBULK, "1.3.6.1.2.1.1", error, 7);
    ASSERT_TRUE(r) << error;
    ASSERT_EQ(r->vbs.size(), 7u);
    EXPECT_EQ(r->vbs[6].name, "1.3.6.1.2.1.1.7.0");
    EXPECT_EQ(r->vbs[6].value, "INTEGER: 72");

    std::string text = "set through libkxwsnmp";
    smiVALUE v{};
    v.syntax = SNMP_SYNTAX_OCTETS;
    v.value.string.len = smiUINT32(text.size());
    // The value points into text without copying it, so text must stay alive and unchanged until
    // both SETs are done.
    v.value.string.ptr = reinterpret_cast<smiBYTE *>(text.data());
    r = ask(reader, SNMP_PDU_SET, "1.3.6.1.2.1.1.4.0", error, 0, &v);
    ASSERT_TRUE(r) << error;
    // Missing rights are no USM error: the message is authenticated and answered, and the refusal
    // is in the response's error status. So ask() returns a value here.
    EXPECT_EQ(r->errorStatus, SNMP_ERROR_NOACCESS);
    HSNMP_ENTITY writer =
        agent("writer", KXSNMP_AUTH_PRIV, KXSNMP_AUTH_SHA512, kAuthPass, KXSNMP_PRIV_AES256, kPrivPass);
    r = ask(writer, SNMP_PDU_SET, "1.3.6.1.2.1.1.4.0", error, 0, &v);
    ASSERT_TRUE(r) << error;
    EXPECT_EQ(r->errorStatus, SNMP_ERROR_NOERROR);
    // Reading it back as the other user shows that the SET took effect and was not merely
    // acknowledged.
    r = ask(reader, SNMP_PDU_GET, "1.3.6.1.2.1.1.4.0", error);
    ASSERT_TRUE(r) << error;
    EXPECT_EQ(r->vbs[0].value, "STRING: \"set through libkxwsnmp\"");
}

// Unlike snmpd above, this agent reports a failed decryption, so a wrong privacy passphrase has an
// error of its own. A level below the user's is refused too.
TEST_F(KxUsmCorvagentd, EachReportIsItsOwnError) {
    struct Case {
        const char *what, *user;
        smiUINT32 level;
        const char *authPass;
        smiUINT32 priv;
        const char *privPass;
        uint32_t error;
    } cases[] = {
        {"wrong auth passphrase", "reader", KXSNMP_AUTH_PRIV, "not-the-pass", KXSNMP_PRIV_AES128, kPrivPass,
         KXSNMP_ERR_USM_WRONG_DIGEST},
        {"wrong priv passphrase", "reader", KXSNMP_AUTH_PRIV, kAuthPass, KXSNMP_PRIV_AES128, "not-the-priv",
         KXSNMP_ERR_USM_DECRYPTION_ERROR},
        {"unknown user", "nobody-here", KXSNMP_AUTH_PRIV, kAuthPass, KXSNMP_PRIV_AES128, kPrivPass,
         KXSNMP_ERR_USM_UNKNOWN_USER},
        {"level below the user's", "reader", KXSNMP_AUTH_NOPRIV, kAuthPass, 0, nullptr,
         KXSNMP_ERR_USM_UNSUPPORTED_LEVEL},
    };
    for (const Case &c : cases) {
        HSNMP_ENTITY e = agent(c.user, c.level, KXSNMP_AUTH_SHA256, c.authPass, c.priv, c.privPass);
        uint32_t error = 0;
        EXPECT_FALSE(ask(e, SNMP_PDU_GET, kSysName0, error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
}

} // namespace

// A notification of the very user the session polls with (a trap from
// another engine, an inform to ours) leaves the keys of the polled agent
// alone: requests before and after it are answered.
TEST_F(KxUsm, RequestsGoOnAfterATrapAndAnInformOfTheSameUser) {
    const int port = testsupport::FreeUdpPort();
    // The variable is set just around SnmpRegister and removed right after, so that later tests in
    // the process don't inherit the port.
    setenv(KXWSNMP_TRAP_PORT_ENV, std::to_string(port).c_str(), 1);
    ASSERT_EQ(SnmpRegister(session, 0, 0, 0, nullptr, SNMPAPI_ON), SNMPAPI_SUCCESS);
    unsetenv(KXWSNMP_TRAP_PORT_ENV);
    const std::string user = "u-SHA-256-AES";
    KxSnmpUsm trapUser{user.c_str(), KXSNMP_AUTH_PRIV, KXSNMP_AUTH_SHA256, kAuthPass, KXSNMP_PRIV_AES128, kPrivPass};
    // Name and passphrases equal those used for polling. The same user thus exists for several
    // engines, each with keys localized to it.
    ASSERT_EQ(KxSnmpSetTrapUsers(&trapUser, 1), SNMPAPI_SUCCESS);
    HSNMP_ENTITY e = agent(user, KXSNMP_AUTH_PRIV, KXSNMP_AUTH_SHA256, kAuthPass, KXSNMP_PRIV_AES128, kPrivPass);
    testsupport::TempDir state;
    // An assertion that fails in here leaves only the lambda; the rest of the test still runs.
    auto notify = [&](const char *tool, std::vector<std::string> extra, const char *text) {
        std::vector<std::string> argv = {tool, "-m", "", "-M", "/nonexistent", "-v3", "-u", user, "-l", "authPriv",
                                         "-a", "SHA-256", "-A", kAuthPass, "-x", "AES", "-X", kPrivPass, "-r", "1",
                                         "-t", "3"};
        // Options have to come before the destination, so the extra ones are inserted first.
        argv.insert(argv.end(), extra.begin(), extra.end());
        // The empty string makes the tool fill in the uptime itself. After it come the trap OID
        // and one binding as name, type and value.
        argv.insert(argv.end(), {"127.0.0.1:" + std::to_string(port), "", "1.3.6.1.4.1.99999.0.1",
                                 "1.3.6.1.2.1.1.5.0", "s", text});
        auto r = testsupport::RunCommand(argv, {"MIBS=", "MIBDIRS=/nonexistent", "SNMPCONFPATH=/nonexistent",
                                                "SNMP_PERSISTENT_DIR=" + state.path()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::optional<Note> n = notes.wait(kWait);
        ASSERT_TRUE(n.has_value());
        std::optional<Received> got = Receive(session);
        ASSERT_TRUE(got);
        // The uptime and the trap OID take the first two places, so the binding given to the tool
        // is the third.
        ASSERT_EQ(got->vbs.size(), 3u);
        EXPECT_EQ(got->vbs[2].value, std::string("STRING: \"") + text + "\"");
    };
    // Captures e by reference, so the last poll uses the entity assigned just before it.
    auto poll = [&](const char *when) {
        uint32_t error = 0;
        std::optional<Received> r = ask(e, SNMP_PDU_GET, kSysName0, error);
        ASSERT_TRUE(r) << when << ": error " << error;
        ASSERT_EQ(r->vbs.size(), 1u);
        EXPECT_EQ(r->vbs[0].value, "STRING: \"kxtest-snmpd\"") << when;
    };
    poll("before");
    // The -e option gives the trap a sender engine of its own. An inform needs none, because there
    // the receiver's engine counts and the tool discovers it.
    notify("snmptrap", {"-e", "0x80000000c0ffee0102030405"}, "trap");
    poll("after the trap");
    notify("snmpinform", {}, "inform");
    poll("after the inform");
    // A new entity of the same agent and user, as the next contact makes.
    e = agent(user, KXSNMP_AUTH_PRIV, KXSNMP_AUTH_SHA256, kAuthPass, KXSNMP_PRIV_AES128, kPrivPass);
    poll("on a new entity");
}
