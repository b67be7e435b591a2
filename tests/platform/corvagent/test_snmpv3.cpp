// SNMPv3 with USM in the agent, against net-snmp's own tools: every
// authentication and privacy protocol, each USM refusal with its report and
// counter, the users' rights, and the engine kept across restarts.
#include "AgentTestUtil.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>
#include <sstream>

using testsupport::Corvagentd;
using testsupport::RunResult;

namespace {

// Both passphrases have the 8 characters that USM needs at least. They are also searched for in
// the log and in the engine file, so they should not be words that occur there anyway.
const char *const kAuthPass = "auth-pass-123";
const char *const kPrivPass = "priv-pass-456";
// Names as both the configuration and the tools spell them, which lets one list build the v3-user
// lines and the -a and -x arguments. Six authentication and four privacy protocols make 24 pairs.
const char *const kAuths[] = {"MD5", "SHA", "SHA-224", "SHA-256", "SHA-384", "SHA-512"};
const char *const kPrivs[] = {"DES", "AES", "AES-192", "AES-256"};
// These OIDs carry the leading dot that -On prints, so the same constant serves as an argument and
// as the start of an expected line.
const std::string kSysName0 = ".1.3.6.1.2.1.1.5.0";
const std::string kSysContact0 = ".1.3.6.1.2.1.1.4.0";
const std::string kEngineId0 = ".1.3.6.1.6.3.10.2.1.1.0";
const std::string kEngineBoots0 = ".1.3.6.1.6.3.10.2.1.2.0";
const std::string kEngineTime0 = ".1.3.6.1.6.3.10.2.1.3.0";

// The one place where user names are formed, so that the configuration and the requests agree: SHA
// with AES gives u-SHA-AES, and SHA alone gives u-SHA-none.
std::string User(const std::string &auth, const std::string &priv) { return "u-" + auth + "-" + priv; }

// A user as the tools take it.
struct V3 {
    // The level decides which of the other fields are used. A case can therefore lower the level
    // and leave the passphrases in place, and the tool will simply not be given them.
    std::string user, level, auth, authPass, priv, privPass;
    std::vector<std::string> args() const {
        std::vector<std::string> a = {"-v3", "-u", user, "-l", level};
        if (level != "noAuthNoPriv") a.insert(a.end(), {"-a", auth, "-A", authPass});
        if (level == "authPriv") a.insert(a.end(), {"-x", priv, "-X", privPass});
        return a;
    }
};

// The request that fits the user's configuration line exactly. Refusal cases start from it and
// change what they want to have refused.
V3 Full(const std::string &auth, const std::string &priv) {
    return {User(auth, priv), "authPriv", auth, kAuthPass, priv, kPrivPass};
}

// The agent is not started by the fixture: each test chooses its users first, or starts without
// any.
class AgentV3 : public ::testing::Test {
protected:
    // Every protocol pair, authentication alone, none at all, and a writer.
    static std::string Users() {
        // 32 lines: one user without security, six protocols with five users each (alone and with
        // four privacy protocols), and the writer, the one user here with write rights.
        std::ostringstream c;
        c << "v3-user u-none none none none none read\n";
        for (const char *a : kAuths) {
            c << "v3-user " << User(a, "none") << " " << a << " " << kAuthPass << " none none read\n";
            for (const char *p : kPrivs)
                c << "v3-user " << User(a, p) << " " << a << " " << kAuthPass << " " << p << " " << kPrivPass
                  << " read\n";
        }
        c << "v3-user writer SHA-256 " << kAuthPass << " AES " << kPrivPass << " write\n";
        return c.str();
    }

    // The users are the whole configuration file, made readable by its owner alone before the
    // agent starts because it holds passphrases.
    bool start(const std::string &users = Users()) {
        std::string conf = agent.dir.file("agent.conf");
        testsupport::WriteFile(conf, users);
        chmod(conf.c_str(), 0600);
        return agent.start({"KESTRIX-KXBEEP-MIB"}, {"--config", conf});
    }

    // Runs a net-snmp tool as the given user, with no MIB files and no configuration of the
    // machine's own, so OIDs stay numeric and the result does not depend on the host.
    RunResult tool(const std::string &name, const V3 &who, const std::vector<std::string> &args) {
        std::vector<std::string> argv = {name, "-On", "-t", "1", "-r", "1", "-m", "", "-M", "/nonexistent"};
        auto a = who.args();
        argv.insert(argv.end(), a.begin(), a.end());
        argv.insert(argv.end(), args.begin(), args.end());
        return testsupport::RunCommand(argv, env());
    }
    // Puts the target in front of the arguments. Options that a test passes in args, such as -n or
    // -e, thus follow the target on the command line.
    RunResult tool(const std::string &name, const V3 &who, const std::string &target,
                   const std::vector<std::string> &args) {
        std::vector<std::string> all = {target};
        all.insert(all.end(), args.begin(), args.end());
        return tool(name, who, all);
    }
    // The tools keep state of their own: in the test's folder, not $HOME.
    std::vector<std::string> env() const {
        return {"MIBS=", "MIBDIRS=/nonexistent", "SNMPCONFPATH=/nonexistent",
                "SNMP_PERSISTENT_DIR=" + agent.dir.file("tools")};
    }

    // A value through SNMPv2c, as snmpget -On -Oqv prints it.
    std::string v2c(const std::string &oid) {
        // Reads go over SNMPv2c so that looking at an engine value or a counter does not go
        // through USM and so cannot move the USM counters being watched.
        auto r = agenttest::Snmp(agent, "snmpget", "v2c", "public", {"-Oqv", oid});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::string v = r.out;
        while (!v.empty() && (v.back() == '\n' || v.back() == ' ')) v.pop_back();
        return v;
    }
    // The Nth scalar of usmStats. A failed read leaves no number for stol, which then throws and
    // ends the test.
    long counter(int n) { return std::stol(v2c(".1.3.6.1.6.3.15.1.1." + std::to_string(n) + ".0")); }

    Corvagentd agent;
};

// Shows that the keys the agent derives from the passphrases agree with net-snmp's for each
// protocol. A wrong key derivation or cipher would fail for the pairs that use it and name the
// user.
TEST_F(AgentV3, EveryLevelAndProtocolPairGetsAndWalks) {
    ASSERT_TRUE(start()) << agent.log();
    // Must list the readers of Users() again: 1 + 6 * (1 + 4) = 31.
    std::vector<V3> users = {{"u-none", "noAuthNoPriv", "", "", "", ""}};
    for (const char *a : kAuths) {
        users.push_back({User(a, "none"), "authNoPriv", a, kAuthPass, "", ""});
        for (const char *p : kPrivs) users.push_back(Full(a, p));
    }
    for (const V3 &u : users) {
        auto get = tool("snmpget", u, agent.target(), {kSysName0});
        EXPECT_EQ(get.exitCode, 0) << u.user << ": " << get.err;
        EXPECT_NE(get.out.find(kSysName0 + " = STRING: "), std::string::npos) << u.user << ": " << get.out;
        // GetBulk through the whole system group and the engine's objects.
        auto walk = tool("snmpbulkwalk", u, agent.target(), {"-Cr5", ".1.3.6.1.2.1.1"});
        EXPECT_EQ(walk.exitCode, 0) << u.user << ": " << walk.err;
        // sysServices is the seventh object of the group and an answer holds five, so a second
        // GetBulk under the same keys is needed to reach it.
        EXPECT_NE(walk.out.find(".1.3.6.1.2.1.1.7.0 = INTEGER: 72"), std::string::npos) << u.user << walk.out;
    }
    auto engine = tool("snmpbulkwalk", Full("SHA-512", "AES-256"), agent.target(), {".1.3.6.1.6.3"});
    EXPECT_EQ(engine.exitCode, 0) << engine.err;
    // The engine ID is checked by its start, as the rest differs between agents: the set high bit
    // with enterprise number 64999 (FD E7), then the format byte. Boots is 1 because the engine
    // was made by this first start.
    for (const char *line : {".1.3.6.1.6.3.10.2.1.1.0 = Hex-STRING: 80 00 FD E7 05",
                             ".1.3.6.1.6.3.10.2.1.2.0 = INTEGER: 1", ".1.3.6.1.6.3.10.2.1.4.0 = INTEGER: 65000",
                             ".1.3.6.1.6.3.15.1.1.1.0 = Counter32: ", ".1.3.6.1.6.3.15.1.1.6.0 = Counter32: "})
        EXPECT_NE(engine.out.find(line), std::string::npos) << line << "\n" << engine.out;
    // Discovery is the unknown-engine-ID report: one per tool run at least.
    EXPECT_GE(counter(4), long(users.size()));
}

// Each refusal must be told apart from the others twice, by the error the tool reports and by the
// counter it moves.
TEST_F(AgentV3, EachRefusalIsTheToolsErrorAndMovesItsCounter) {
    ASSERT_TRUE(start()) << agent.log();
    // The user exists and the level is right, so the check of the digest is the first thing that
    // can fail. In the next case the digest is right and the fault shows at decryption.
    V3 wrongAuth = Full("SHA", "AES");
    wrongAuth.authPass = "not-the-auth-pass";
    V3 wrongPriv = Full("SHA-256", "AES");
    wrongPriv.privPass = "not-the-priv-pass";
    V3 unknown = Full("SHA", "AES");
    unknown.user = "nobody";
    // The name stays that of an authPriv user while the request leaves encryption out. A user's
    // level is thus exact: less than configured is refused just as more is.
    V3 tooLow = Full("SHA", "DES");
    tooLow.level = "authNoPriv";
    V3 noAuth = Full("MD5", "AES");
    noAuth.level = "noAuthNoPriv";
    // The opposite case: this user was configured without privacy, and the request asks for it.
    V3 aboveUser = Full("SHA", "none");
    aboveUser.user = User("SHA", "none");
    aboveUser.priv = "AES";
    struct Case {
        const char *what;
        V3 who;
        const char *error; // as snmpget says it
        int counter;       // usmStats.N
    } cases[] = {
        {"wrong authentication passphrase", wrongAuth, "Authentication failure", 5},
        {"wrong privacy passphrase", wrongPriv, "Decryption error", 6},
        {"unknown user", unknown, "Unknown user name", 3},
        {"authNoPriv for an authPriv user", tooLow, "Unsupported security level", 1},
        {"noAuthNoPriv for an authPriv user", noAuth, "Unsupported security level", 1},
        {"authPriv for an authNoPriv user", aboveUser, "Unsupported security level", 1},
    };
    for (const Case &c : cases) {
        // Read before each case, since three of them move the same counter.
        long before = counter(c.counter);
        auto r = tool("snmpget", c.who, agent.target(), {kSysName0});
        EXPECT_NE(r.exitCode, 0) << c.what;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << c.what << ": " << r.err << r.out;
        // An error alone would not show that the value was kept back, so the output is searched
        // for the object too.
        EXPECT_EQ(r.out.find(kSysName0), std::string::npos) << c.what << ": " << r.out;
        EXPECT_EQ(counter(c.counter), before + 1) << c.what;
    }
    // Only the default context is served; another one is reported.
    const std::string unknownContexts = ".1.3.6.1.6.3.12.1.5.0";
    long contexts = std::stol(v2c(unknownContexts));
    auto other = tool("snmpget", Full("SHA", "AES"), agent.target(), {"-n", "other", kSysName0});
    EXPECT_NE(other.exitCode, 0);
    EXPECT_NE(other.err.find("Bad context specified"), std::string::npos) << other.err << other.out;
    EXPECT_EQ(std::stol(v2c(unknownContexts)), contexts + 1);
    // A request out of the time window gets the engine's boots and time, and
    // net-snmp's tool resynchronises and asks again.
    std::string id = v2c(kEngineId0);
    // The tool prints the ID as spaced hex in quotes, and -e wants bare digits. Given the ID, the
    // tool skips discovery and believes the boots 7 and time 500 of -Z. The agent is at boots 1,
    // so the first request lies outside its time window.
    std::string hex;
    for (char ch : id)
        if (std::isxdigit(static_cast<unsigned char>(ch))) hex += ch;
    long before = counter(2);
    auto r = tool("snmpget", Full("SHA-384", "AES-192"), agent.target(), {"-e", "0x" + hex, "-Z", "7,500", kSysName0});
    // Success and a counter moved by one belong together: the first request was refused, and the
    // second, with the agent's real boots and time, was answered.
    EXPECT_EQ(r.exitCode, 0) << hex << ": " << r.err;
    EXPECT_EQ(counter(2), before + 1);
    // Nothing of a passphrase reaches the log; refused users are logged.
    std::string log = agent.log();
    for (const char *secret : {kAuthPass, kPrivPass, "not-the-auth-pass", "not-the-priv-pass"})
        EXPECT_EQ(log.find(secret), std::string::npos) << log;
    // Matched with its numbers: none of the SNMPv2c reads above may count as refused, and the
    // address shown is the tool's.
    EXPECT_NE(log.find("SNMP requests refused: 0 with an unknown community or from a source it is not allowed; 1 "
                       "SNMPv3 with an unknown user or wrong keys (from 127.0.0.1)"),
              std::string::npos)
        << log;
}

TEST_F(AgentV3, ReadUsersCannotSetWriteUsersCan) {
    ASSERT_TRUE(start()) << agent.log();
    std::string before = v2c(kSysContact0);
    // Both ends of the security levels are tried, since read rights must not depend on how well
    // the request is protected.
    for (const V3 &reader : {Full("SHA", "AES"), V3{"u-none", "noAuthNoPriv", "", "", "", ""}}) {
        auto r = tool("snmpset", reader, agent.target(), {kSysContact0, "s", "reader was here"});
        EXPECT_NE(r.exitCode, 0) << reader.user;
        EXPECT_NE(r.err.find("noAccess"), std::string::npos) << reader.user << ": " << r.err << r.out;
    }
    EXPECT_EQ(v2c(kSysContact0), before);
    // Has to repeat the writer line of Users().
    V3 writer{"writer", "authPriv", "SHA-256", kAuthPass, "AES", kPrivPass};
    auto w = tool("snmpset", writer, agent.target(), {kSysContact0, "s", "written over v3"});
    EXPECT_EQ(w.exitCode, 0) << w.err;
    EXPECT_NE(w.out.find(kSysContact0 + " = STRING: \"written over v3\""), std::string::npos) << w.out;
    // Read back through the other version, so both serve the same stored value. The quotes come
    // from the tool.
    EXPECT_EQ(v2c(kSysContact0), "\"written over v3\"");
    // The writer's rights do not lift the engine's own objects' access.
    auto e = tool("snmpset", writer, agent.target(), {kEngineBoots0, "i", "99"});
    EXPECT_NE(e.exitCode, 0);
    EXPECT_NE(e.err.find("notWritable"), std::string::npos) << e.err;
}

// Managers keep keys tied to the engine ID and judge time by boots, so the ID must survive a
// restart and boots must grow with each one.
TEST_F(AgentV3, EngineIdStaysAndBootsCountUpAcrossRestarts) {
    ASSERT_TRUE(start()) << agent.log();
    std::string file = agent.dir.file("state.snmp-engine");
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: the owner may read and write,
    // nobody else anything.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string id = v2c(kEngineId0);
    EXPECT_EQ(v2c(kEngineBoots0), "1");
    // Two restarts after the first start bring boots to 2 and then 3. Engine time counts seconds
    // since the last boot, so a small value shows that it started again.
    for (int boots = 2; boots <= 3; ++boots) {
        ASSERT_TRUE(agent.stop());
        ASSERT_TRUE(agent.restart()) << agent.log();
        // The tools discover the same engine with its new boots.
        auto r = tool("snmpget", Full("MD5", "DES"), agent.target(), {kEngineId0, kEngineBoots0, kEngineTime0});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find(kEngineBoots0 + " = INTEGER: " + std::to_string(boots)), std::string::npos) << r.out;
        EXPECT_EQ(v2c(kEngineId0), id);
        EXPECT_LT(std::stol(v2c(kEngineTime0)), 30);
    }
    std::string text = testsupport::ReadFile(file);
    EXPECT_NE(text.find("engine-boots 3"), std::string::npos) << text;
    EXPECT_EQ(text.find(kAuthPass), std::string::npos);
    // A damaged engine file stops the start rather than make a new engine.
    ASSERT_TRUE(agent.stop());
    // Written after the stop, so the running agent cannot replace the damaged text. A new engine
    // in its place would start again at boots 1 under another ID.
    testsupport::WriteFile(file, "engine-id zz\n");
    auto argv = agent.command();
    auto bad = testsupport::RunCommand(argv);
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.err.find("state.snmp-engine is damaged"), std::string::npos) << bad.err;
}

// A faulty line may have a passphrase at any place, so the messages must not repeat words from it.
TEST_F(AgentV3, BadUserLinesNameTheLineAndNeverThePassphrase) {
    const std::string secret = "very-secret-pass";
    struct Case {
        std::string line, error;
        int exitCode;
        const char *at = ":2: "; // the line named
    } cases[] = {
        {"v3-user bob SHA " + secret + " AES", "v3-user needs NAME", 2},
        {"v3-user bob SHA " + secret + " AES " + secret + " readwrite", "v3-user needs NAME", 2},
        {"v3-user bob " + secret + " SHA AES " + secret + " read", "unknown authentication protocol", 1},
        {"v3-user bob SHA " + secret + " 3DES " + secret + " read", "unknown privacy protocol", 1},
        {"v3-user bob SHA short AES " + secret + " read", "at least 8 characters", 1},
        {"v3-user bob none none AES " + secret + " read", "privacy needs authentication", 1},
        {"v3-user bob SHA " + secret + " none " + secret + " read", "takes the passphrase 'none'", 1},
        {"v3-user bob SHA " + secret + " none none read\nv3-user bob MD5 " + secret + " none none write", "given twice",
         1, ":3: "},
    };
    for (const Case &c : cases) {
        // A new agent and folder for each case, so that an engine file found at the end can come
        // from this start alone.
        Corvagentd a;
        a.port = testsupport::FreeUdpPort();
        std::string conf = a.dir.file("agent.conf");
        testsupport::WriteFile(conf, "# users\n" + c.line + "\n");
        // The command is built after the port is set, as it carries the listen address.
        auto argv = a.command();
        argv.insert(argv.end(), {"--config", conf});
        auto r = testsupport::RunCommand(argv);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.line << ": " << r.err;
        EXPECT_NE(r.err.find(conf + c.at), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << c.line << ": " << r.err;
        // The case with protocol and passphrase swapped is the critical one: there the unknown
        // word is the passphrase itself, so the message cannot quote what it did not understand.
        EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
        // Refused before the engine exists.
        struct stat st {};
        EXPECT_NE(stat(a.dir.file("state.snmp-engine").c_str(), &st), 0) << c.line;
    }
}

// Without v3-user lines the agent behaves as if it knew no SNMPv3: the tool gets no report, not
// even for discovery, and times out.
TEST_F(AgentV3, WithoutUsersV3IsNotServedAndNothingIsAdded) {
    ASSERT_TRUE(agent.start()) << agent.log();
    auto r = tool("snmpget", Full("SHA", "AES"), agent.target(), {kSysName0});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("Timeout"), std::string::npos) << r.err;
    // No engine objects in a walk and no engine file on disk, so leaving the users out leaves no
    // trace.
    auto walk = agenttest::Snmp(agent, "snmpwalk", "v2c", "public", {".1.3.6.1.6.3"});
    EXPECT_EQ(walk.out.find(".1.3.6.1.6.3.10"), std::string::npos) << walk.out;
    struct stat st {};
    EXPECT_NE(stat(agent.dir.file("state.snmp-engine").c_str(), &st), 0);
}

TEST_F(AgentV3, TheSampleConfigurationsUsersWorkOnceUncommented) {
    std::string sample = testsupport::ReadFile(testsupport::SourceDir() + "/platform/corvagent/etc/corvagentd.conf");
    std::string users;
    std::istringstream in(sample);
    // Takes the lines that start with #v3-user without a space and drops the first character.
    // Sentences in the sample that merely speak of v3-user begin differently and are passed over.
    for (std::string line; std::getline(in, line);)
        if (line.rfind("#v3-user ", 0) == 0) users += line.substr(1) + "\n";
    // An empty list would start an agent without SNMPv3, and the failure would show much later as
    // a timeout.
    ASSERT_NE(users, "");
    ASSERT_TRUE(start(users)) << agent.log();
    // Names, protocols and passphrases are those of the sample file; a change there has to be
    // repeated here.
    V3 admin{"admin", "authPriv", "SHA-256", "choose-an-auth-secret", "AES-256", "choose-a-priv-secret"};
    auto r = tool("snmpset", admin, agent.target(), {kSysContact0, "s", "admin"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    V3 checker{"checker", "authNoPriv", "SHA-512", "choose-a-third-secret", "", ""};
    r = tool("snmpget", checker, agent.target(), {kSysContact0});
    // Reads what admin has just written, so it also depends on the set before it.
    EXPECT_NE(r.out.find("STRING: \"admin\""), std::string::npos) << r.err << r.out;
}

TEST_F(AgentV3, ASetThatCannotBeStoredIsCommitFailed) {
    // prlimit belongs to util-linux and may be absent; the test is then skipped and not failed.
    if (testsupport::RunCommand({"prlimit", "--version"}).exitCode != 0) GTEST_SKIP() << "prlimit is not installed";
    std::string conf = agent.dir.file("agent.conf");
    testsupport::WriteFile(conf, std::string("v3-user writer SHA-256 ") + kAuthPass + " AES " + kPrivPass + " write\n");
    // start() cannot put another program in front of the agent, so the test sets port, modules and
    // arguments itself. They must be in place before command() is called.
    agent.port = testsupport::FreeUdpPort();
    agent.modules = {"KESTRIX-KXBEEP-MIB"};
    agent.extraArgs = {"--config", conf};
    // The state journal may not grow past 16 KiB.
    std::vector<std::string> argv = {"prlimit", "--fsize=16384:unlimited", "--"}, cmd = agent.command();
    argv.insert(argv.end(), cmd.begin(), cmd.end());
    // The limit passes from prlimit to the agent it runs. A write past it raises SIGXFSZ, which
    // ends a process by default, so the agent must outlive that to answer at all.
    ASSERT_TRUE(agent.proc.start(argv, agent.logPath));
    ASSERT_TRUE(testsupport::WaitForAgent(agent.port, "public")) << agent.log();
    V3 writer{"writer", "authPriv", "SHA-256", kAuthPass, "AES", kPrivPass};
    std::string acknowledged;
    RunResult r;
    // 200 sets of more than 200 bytes are over 40000 bytes, well past the 16384 allowed. The
    // number in front makes each value a real change, and at most 203 characters stay below the
    // 255 that sysContact takes, so length is never the reason for a refusal.
    for (int i = 0; i < 200; ++i) {
        std::string v = std::to_string(i) + std::string(200, 'x');
        r = tool("snmpset", writer, agent.target(), {kSysContact0, "s", v});
        if (r.exitCode != 0) break;
        acknowledged = v;
    }
    ASSERT_NE(r.exitCode, 0) << "the state journal never ran out of room";
    EXPECT_NE(r.err.find("Reason: commitFailed"), std::string::npos) << r.err << r.out;
    // The value last confirmed is still served. If the refused one showed here, the agent would
    // hold in memory what its journal does not have, and a restart would lose it.
    EXPECT_EQ(v2c(kSysContact0), "\"" + acknowledged + "\"");
}

} // namespace
