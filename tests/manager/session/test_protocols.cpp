// SNMPv2c, SNMPv3 and IPv6 through the real window against Debian's snmpd
// on loopback: GetBulk walks written as GetNext walks are, Counter64
// columns, one SNMPv3 user with authentication and privacy and each of its
// failures named, an IPv6 agent, a trap port that cannot be opened, and the
// command line of scripts.
#include "SessionHarness.h"

#include <QLabel>
#include <QRegularExpression>

#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "CorvAgent.h"
#include "VarBindText.h"

using namespace harness;
using namespace testsupport;

namespace {

const char *const kUser = "kxuser";
const char *const kAuthPass = "kxAuthPassphrase1";
const char *const kPrivPass = "kxPrivPassphrase1";

// snmpd with the community "public" on IPv4 and IPv6 loopback and one
// SNMPv3 user (SHA-256, AES-128) that must use authPriv.
struct Snmpd3 : Snmpd {
    bool start() {
        ipv6 = true;
        extraConfig = std::string("createUser ") + kUser + " SHA-256 " + kAuthPass + " AES " + kPrivPass + "\nrouser " +
                      kUser + " authpriv\n";
        return Snmpd::start("public");
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port); }
};

// The names net-snmp's snmpbulkwalk returns for a subtree, rendered as the
// window renders names, and how many of the values are Counter64.
struct TheirWalk {
    std::vector<std::string> names;
    int counter64 = 0;
    std::map<std::string, uint64_t> counter64Values; // by the window's name
};
TheirWalk BulkWalk(const std::string &target, const std::string &oid) {
    auto r = RunCommand({"snmpbulkwalk", "-v2c", "-c", "public", "-On", "-M", "/nonexistent", "-m", "", target, oid},
                        {"MIBS=", "MIBDIRS=/nonexistent"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    TheirWalk out;
    std::stringstream s(r.out);
    std::string line;
    while (std::getline(s, line)) {
        if (line.empty() || line[0] != '.') continue;
        const std::string name = line.substr(1, line.find(" = ") - 1);
        smiOID oidValue{0, nullptr};
        EXPECT_TRUE(SnmpStrToOid(name.c_str(), &oidValue));
        out.names.push_back(varbind::MibRendering(oidValue));
        SnmpFreeDescriptor(SNMP_SYNTAX_OID, &oidValue);
        if (const size_t at = line.find(" = Counter64: "); at != std::string::npos) {
            ++out.counter64;
            out.counter64Values[out.names.back()] = std::stoull(line.substr(at + 14));
        }
    }
    return out;
}

bool NetSnmpOpened() {
    void *h = dlopen(KX_NETSNMP_SONAME, RTLD_LAZY | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
}

std::vector<std::string> Names(const QStringList &lines) {
    std::vector<std::string> out;
    for (const QString &l : lines) out.push_back(l.left(l.indexOf(" **** ")).toStdString());
    return out;
}

} // namespace

class ProtocolSession : public SessionTest {
protected:
    void UseV3(const char *authPass, const char *privPass, const char *user = kUser) {
        w->ComboBoxSnmpVersion->setCurrentText("3");
        w->EditV3User->setText(user);
        w->ComboBoxV3Level->setCurrentText("authPriv");
        w->ComboBoxV3Auth->setCurrentText("SHA-256");
        w->EditV3AuthPassphrase->setText(authPass);
        w->ComboBoxV3Priv->setCurrentText("AES-128");
        w->EditV3PrivPassphrase->setText(privPass);
    }
    // The walk's own lines, between its start and end lines.
    QStringList WalkLines(int mark) {
        QStringList got = LinesFrom(mark);
        EXPECT_GE(got.size(), 3);
        if (got.size() < 3) return {};
        EXPECT_EQ(got[1], "***** SNMP BROWSE START *****");
        EXPECT_EQ(got.back(), "***** SNMP BROWSE END *****");
        return got.mid(2, got.size() - 3);
    }
    void WalkOid(const QString &oid) {
        ASSERT_TRUE(w->QueryFromOid(oid));
        ASSERT_TRUE(WaitFor([&] { return w->OperationState != OpBrowsing; }, 20000));
    }
    // Contact, then the walk of the node system: the very lines of the
    // SNMPv1 walk of the same agent.
    void CheckSystemWalk(const std::string &address, const std::string &v1Target) {
        int mark = Mark();
        Contact(address, "public");
        ASSERT_EQ(w->OperationState, OpContacted) << LinesFrom(mark).join('|').toStdString();
        QStringList contact = LinesFrom(mark);
        // A contact after another one closes it first.
        if (!contact.isEmpty() && contact[0] == "Closing connection!") contact.removeFirst();
        ASSERT_EQ(contact.size(), 4) << contact.join('|').toStdString();
        EXPECT_TRUE(contact[3].startsWith("sysUpTime.0 **** (timeticks) ")) << contact[3].toStdString();
        const auto expected = ExpectedWalkLines(v1Target, "public", "1.3.6.1.2.1.1");
        Select("system");
        mark = Mark();
        Walk();
        EXPECT_EQ(w->OperationState, OpBrowseFinished);
        std::vector<std::string> got;
        for (const QString &l : WalkLines(mark)) got.push_back(MaskUpTime(l.toStdString()));
        EXPECT_EQ(got, expected);
    }
};

// GetBulk writes the GetNext walk's lines and bounds, and shows the
// Counter64 columns that SNMPv1 cannot carry.
TEST_F(ProtocolSession, V2cWalksWithGetBulk) {
    Snmpd3 agent;
    ASSERT_TRUE(agent.start());
    w->ComboBoxSnmpVersion->setCurrentText("2c");
    w->EditMaxRepetitions->setText("20");
    CheckSystemWalk(agent.address(), "udp:" + agent.address());
    // Everyday v1/v2c traffic, start-up included, is read and written
    // without net-snmp, which is then not even opened (opening it costs
    // every start a few milliseconds). Only known when this is the first
    // test of its process (counted among them): an SNMPv3 test before
    // it opens net-snmp.
    const ::testing::UnitTest &run = *::testing::UnitTest::GetInstance();
    if (run.successful_test_count() + run.failed_test_count() == 1) {
        EXPECT_FALSE(NetSnmpOpened());
    }

    // ifXTable: the same names as snmpbulkwalk, Counter64 values labelled.
    const TheirWalk theirs = BulkWalk("udp:" + agent.address(), "1.3.6.1.2.1.31.1.1");
    ASSERT_GT(theirs.counter64, 0);
    const int requestsBefore = w->QueryCount;
    int mark = Mark();
    WalkOid("1.3.6.1.2.1.31.1.1");
    EXPECT_EQ(w->OperationState, OpBrowseFinished);
    const QStringList v2 = WalkLines(mark);
    EXPECT_EQ(Names(v2), theirs.names);
    EXPECT_EQ(int(v2.filter(" **** (cntr64) ").size()), theirs.counter64);
    // Each Counter64 in decimal, as snmpbulkwalk reads it: between its
    // reading before the window's walk and its reading after (the loopback
    // counters grow with the walks themselves).
    const TheirWalk after = BulkWalk("udp:" + agent.address(), "1.3.6.1.2.1.31.1.1");
    for (const QString &l : v2.filter(" **** (cntr64) ")) {
        const QRegularExpressionMatch m = QRegularExpression("^(\\S+) \\*\\*\\*\\* \\(cntr64\\) ([0-9]+)$").match(l);
        ASSERT_TRUE(m.hasMatch()) << l.toStdString();
        const std::string name = m.captured(1).toStdString();
        const uint64_t ours = m.captured(2).toULongLong();
        ASSERT_TRUE(theirs.counter64Values.count(name) && after.counter64Values.count(name)) << name;
        EXPECT_GE(ours, theirs.counter64Values.at(name)) << l.toStdString();
        EXPECT_LE(ours, after.counter64Values.at(name)) << l.toStdString();
    }
    // 20 bindings a request.
    EXPECT_LE(w->QueryCount - requestsBefore, int(theirs.names.size()) / 20 + 2);

    // The same walk in SNMPv1 has no Counter64 at all.
    w->ComboBoxSnmpVersion->setCurrentText("1");
    Contact(agent.address(), "public");
    mark = Mark();
    WalkOid("1.3.6.1.2.1.31.1.1");
    const QStringList v1 = WalkLines(mark);
    EXPECT_EQ(v1.filter(" **** (cntr64) ").size(), 0);
    EXPECT_EQ(v1.size() + theirs.counter64, v2.size());

    // To the end: the walk ends on endOfMibView as SNMPv1 ends on noSuchName.
    w->ComboBoxSnmpVersion->setCurrentText("2c");
    w->CheckBoxBrowseAll->setChecked(true);
    Contact(agent.address(), "public");
    mark = Mark();
    WalkOid("1.3.6.1.6.3.16");
    EXPECT_EQ(w->OperationState, OpBrowseFinished);
    const QStringList toTheEnd = WalkLines(mark);
    EXPECT_FALSE(toTheEnd.isEmpty());
    EXPECT_FALSE(LinesFrom(mark).contains("TIMEOUT"));
    // snmpd names its endOfMibView after the name asked about.
    EXPECT_TRUE(LinesFrom(mark).filter("out of order").isEmpty()) << LinesFrom(mark).join('\n').toStdString();
}

TEST_F(ProtocolSession, V3AuthPrivAndItsFailures) {
    Snmpd3 agent;
    ASSERT_TRUE(agent.start());
    UseV3(kAuthPass, kPrivPass);
    CheckSystemWalk(agent.address(), "udp:" + agent.address());

    struct Case {
        const char *label;
        const char *user;
        const char *authPass;
        const char *privPass;
        const char *level;
        const char *line;
    } cases[] = {
        {"wrong authentication passphrase", kUser, "wrongAuthPass9", kPrivPass, "authPriv",
         "SNMPv3 error: wrong digest, check the authentication protocol and passphrase (usmStatsWrongDigests)"},
        {"unknown user", "nobody-here", kAuthPass, kPrivPass, "authPriv",
         "SNMPv3 error: unknown user name (usmStatsUnknownUserNames)"},
        // Below the level its access asks for: the agent's access control
        // refuses, in an answer of its own.
        {"security level below the user's", kUser, kAuthPass, kPrivPass, "authNoPriv",
         "Agent answered with error status authorizationError (16)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        UseV3(c.authPass, c.privPass, c.user);
        w->ComboBoxV3Level->setCurrentText(c.level);
        const int mark = Mark();
        Contact(agent.address(), "public");
        EXPECT_EQ(w->OperationState, OpNotResponding);
        // After the lines of the contact ("Closing connection!", "", the
        // addresses) comes the one line that names the failure.
        const QStringList got = LinesFrom(mark);
        ASSERT_EQ(got.size(), 5) << got.join('|').toStdString();
        EXPECT_EQ(got[4].toStdString(), c.line);
        EXPECT_FALSE(got.contains("TIMEOUT"));
    }
    // Settings that cannot work send nothing: the reason, and the window is
    // back where it was before the contact, not "not responding!".
    UseV3("short", kPrivPass, kUser);
    w->ComboBoxV3Level->setCurrentText("authPriv");
    const int mark = Mark();
    Contact(agent.address(), "public");
    EXPECT_EQ(w->OperationState, OpNotContacted);
    EXPECT_TRUE(LinesFrom(mark).last().contains("at least 8 characters")) << LinesFrom(mark).join('|').toStdString();

    const QString pane = w->MemoBResult->ShownText();
    for (const char *secret : {kAuthPass, kPrivPass, "wrongAuthPass9"}) EXPECT_FALSE(pane.contains(secret)) << secret;
}

// SNMPv3 goes on after an SNMPv3 trap and an SNMPv3 inform of the very user
// the window polls with: the keys localized for the trap sender's engine
// (another engine ID) and for the window's own engine (the inform) never
// take the place of the polled agent's. Against snmpd and corvagentd.
TEST_F(ProtocolSession, V3WalksGoOnAfterATrapAndAnInformOfTheSameUser) {
    Snmpd3 snmpd;
    ASSERT_TRUE(snmpd.start());
    Corvagentd corv;
    const std::string conf = corv.dir.file("agent.conf");
    WriteFile(conf, std::string("v3-user ") + kUser + " SHA-256 " + kAuthPass + " AES " + kPrivPass + " read\n");
    chmod(conf.c_str(), 0600);
    ASSERT_TRUE(corv.start({"KESTRIX-KXBEEP-MIB"}, {"--config", conf})) << corv.log();
    UseV3(kAuthPass, kPrivPass);
    const QStringList user = {"-v3", "-u",      kUser,     "-l", "authPriv", "-a", "SHA-256", "-A",
                              kAuthPass, "-x", "AES", "-X", kPrivPass, "-r", "1", "-t", "3"};
    auto note = [](const QString &text) {
        return QStringList{TrapAddress(), "", "1.3.6.1.4.1.99999.0.1", "1.3.6.1.2.1.1.5.0", "s", text};
    };
    struct Target {
        const char *label;
        std::string address;
    } targets[] = {{"snmpd", snmpd.address()}, {"corvagentd", "127.0.0.1:" + std::to_string(corv.port)}};
    for (const Target &t : targets) {
        SCOPED_TRACE(t.label);
        CheckSystemWalk(t.address, "udp:" + t.address);
        int mark = Mark();
        ASSERT_EQ(SendNotification("snmptrap", user + QStringList{"-e", "0x80000000c0ffee0102030405"} +
                                                   note(QString("trap after ") + t.label)),
                  0);
        ASSERT_TRUE(WaitFor([&] { return LinesFrom(mark).contains(QString("sysName.0 **** (octets) trap after ") + t.label); }))
            << LinesFrom(mark).join('|').toStdString();
        ASSERT_EQ(SendNotification("snmpinform", user + note(QString("inform after ") + t.label)), 0);
        ASSERT_TRUE(WaitFor([&] { return LinesFrom(mark).contains(QString("sysName.0 **** (octets) inform after ") + t.label); }))
            << LinesFrom(mark).join('|').toStdString();
        EXPECT_EQ(LinesFrom(mark).count("** TRAP END **"), 2);

        // The same contact walks again, and so does a new one.
        const auto expected = ExpectedWalkLines("udp:" + t.address, "public", "1.3.6.1.2.1.1");
        Select("system");
        mark = Mark();
        Walk();
        EXPECT_EQ(w->OperationState, OpBrowseFinished) << LinesFrom(mark).join('|').toStdString();
        std::vector<std::string> got;
        for (const QString &l : WalkLines(mark)) got.push_back(MaskUpTime(l.toStdString()));
        EXPECT_EQ(got, expected);
        CheckSystemWalk(t.address, "udp:" + t.address);
    }
}

TEST_F(ProtocolSession, Ipv6Agent) {
    Snmpd3 agent;
    ASSERT_TRUE(agent.start());
    w->ComboBoxSnmpVersion->setCurrentText("2c");
    // No family is claimed before the first contact.
    EXPECT_EQ(w->LabelAddressFamily->text(), "");
    const std::string address = "[::1]:" + std::to_string(agent.port);
    CheckSystemWalk(address, "udp:" + agent.address());
    EXPECT_EQ(w->LabelAddressFamily->text(), "Manager address family: IPv6");
    Contact(agent.address(), "public");
    EXPECT_EQ(w->LabelAddressFamily->text(), "Manager address family: IPv4");

}

// A trap port that is taken is named at contact, with what to do about it.
TEST_F(ProtocolSession, TrapPortTaken) {
    Snmpd3 agent;
    ASSERT_TRUE(agent.start());
    const int taken = FreeUdpPort();
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(taken));
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    setenv(KXWSNMP_TRAP_PORT_ENV, std::to_string(taken).c_str(), 1);
    const int mark = Mark();
    Contact(agent.address(), "public");
    setenv(KXWSNMP_TRAP_PORT_ENV, std::to_string(TrapPort()).c_str(), 1);
    close(fd);
    // The contact itself goes on.
    EXPECT_EQ(w->OperationState, OpContacted);
    const QStringList traps = LinesFrom(mark).filter("Cannot receive traps: ");
    ASSERT_EQ(traps.size(), 1) << LinesFrom(mark).join('|').toStdString();
    EXPECT_TRUE(traps[0].contains(QString::number(taken))) << traps[0].toStdString();
}

// The command line of a script: a GetBulk walk of a dotted OID's subtree
// saved to a file, nothing printed; an unknown node is an error.
TEST(ProtocolCommandLine, SaveResultsOfAnOidWalk) {
    Snmpd3 agent;
    ASSERT_TRUE(agent.start());
    TempDir tmp;
    const std::string brantle = BinDir() + "/brantle";
    const std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + tmp.path(),
                                          "XDG_RUNTIME_DIR=" + tmp.path(), "BRANTLE_COMMUNITY=public",
                                          std::string(KXWSNMP_TRAP_PORT_ENV) + "=" + std::to_string(FreeUdpPort())};
    const std::string out = tmp.file("results.txt");
    auto r = RunCommand({brantle, "--agent", agent.address(), "--snmp-version", "2c", "--max-repetitions", "5",
                         "--query", "1.3.6.1.2.1.1", "--save-results", out},
                        env);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const std::string text = ReadFile(out);
    EXPECT_NE(text.find("\n***** SNMP BROWSE START *****\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nsysName.0 **** (octets) kxtest-snmpd\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n***** SNMP BROWSE END *****\n"), std::string::npos) << text;
    // Bounded by the subtree: nothing of interfaces.
    EXPECT_EQ(text.find("\ninterfaces"), std::string::npos) << text;
    EXPECT_EQ(text.find("1.3.6.1.2.1.2."), std::string::npos) << text;
    // Nothing of the run was saved.
    EXPECT_EQ(ReadFile(tmp.file("KESTRIX/Brantle/1.0.ini")).find("2c"), std::string::npos);

    r = RunCommand({brantle, "--agent", agent.address(), "--query", "noSuchNodeAnywhere", "--save-results", out}, env);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.err.find("unknown MIB node noSuchNodeAnywhere"), std::string::npos) << r.err;
}

namespace {

// brantle's own command line, run as a script runs it: settings in a
// folder of the run (short time-outs), traps on a port of its own.
struct Brantle {
    TempDir tmp;
    int trapPort = FreeUdpPort();
    Brantle() {
        mkdir(tmp.file("KESTRIX").c_str(), 0700);
        mkdir(tmp.file("KESTRIX/Brantle").c_str(), 0700);
        WriteFile(tmp.file("KESTRIX/Brantle/1.0.ini"), "[Startup]\nRetransmits=0\nTimeout=400\n");
    }
    std::vector<std::string> env(const std::vector<std::string> &more = {}) const {
        std::vector<std::string> e = {"QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + tmp.path(),
                                      "XDG_RUNTIME_DIR=" + tmp.path(), "BRANTLE_COMMUNITY=public",
                                      std::string(KXWSNMP_TRAP_PORT_ENV) + "=" + std::to_string(trapPort)};
        e.insert(e.end(), more.begin(), more.end());
        return e;
    }
    static std::string program() { return BinDir() + "/brantle"; }
};

} // namespace

// The command line in a script: the exit code says whether the agent
// answered (a bad agent text, silence and an SNMPv3 refusal are 1), a bad
// agent text ends the run at once, a passphrase missing from the
// environment is named, and the results go to the file named.
TEST(ProtocolCommandLine, ExitCodesOfScriptedRuns) {
    Snmpd3 agent;
    ASSERT_TRUE(agent.start());
    Brantle b;
    const std::string out = b.tmp.file("results.txt");
    const std::string silent = "127.0.0.1:" + std::to_string(FreeUdpPort());
    const std::vector<std::string> v3 = {"--snmp-version", "3",      "--v3-user", kUser,       "--v3-level",
                                         "authPriv",       "--v3-auth", "SHA-256", "--v3-priv", "AES-128"};
    const std::string authEnv = std::string("BRANTLE_V3_AUTH_PASSPHRASE=") + kAuthPass;
    const std::string privEnv = std::string("BRANTLE_V3_PRIV_PASSPHRASE=") + kPrivPass;
    struct Run {
        std::string label;
        std::string agentText;
        std::vector<std::string> options;
        std::vector<std::string> env;
        int exitCode;
        std::string stderrHas; // "" : nothing on stderr
        std::string fileHas;   // "" : the file is not written
        bool endsAtOnce = false;
    };
    std::vector<Run> runs = {
        {"answered", agent.address(), {}, {}, 0, "", "\n***** SNMP BROWSE END *****\n"},
        {"SNMPv3 answered", agent.address(), v3, {authEnv, privEnv}, 0, "", "\nsysName.0 **** (octets) kxtest-snmpd\n"},
        {"no answer", silent, {}, {}, 1, "TIMEOUT", "\nTIMEOUT\n"},
        {"SNMPv3 refused", agent.address(), v3, {"BRANTLE_V3_AUTH_PASSPHRASE=notTheAuthPass", privEnv}, 1,
         "SNMPv3 error: wrong digest", "\nSNMPv3 error: wrong digest"},
        {"auth passphrase missing", agent.address(), v3, {privEnv}, 1, "BRANTLE_V3_AUTH_PASSPHRASE is not set", ""},
        {"priv passphrase missing", agent.address(), v3, {authEnv}, 1, "BRANTLE_V3_PRIV_PASSPHRASE is not set", ""},
    };
    for (const char *text : {"999.1.1.1", "no-such-host.invalid", "127.0.0.1:99999", "1.2.3.4:abc", "[::1"})
        runs.push_back({std::string("bad agent text ") + text, text, {}, {}, 1, "", "Remote IP: ", true});
    for (const Run &run : runs) {
        SCOPED_TRACE(run.label);
        std::remove(out.c_str());
        std::vector<std::string> argv = {Brantle::program(), "--agent", run.agentText, "--query", "system",
                                         "--save-results", out};
        argv.insert(argv.end(), run.options.begin(), run.options.end());
        QElapsedTimer t;
        t.start();
        const RunResult r = RunCommand(argv, b.env(run.env));
        const qint64 took = t.elapsed();
        EXPECT_EQ(r.exitCode, run.exitCode) << r.err;
        // Not a measure of speed: only that the run did not wait for the
        // contact's time-out (15 s) first, on a machine however busy.
        if (run.endsAtOnce) {
            EXPECT_LT(took, 10000);
        }
        if (run.stderrHas.empty() && run.exitCode == 0) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find(run.stderrHas), std::string::npos) << r.err;
        }
        const std::string saved = ReadFile(out);
        if (run.fileHas.empty()) {
            EXPECT_EQ(saved, "");
        } else {
            EXPECT_NE(saved.find(run.fileHas), std::string::npos) << saved;
        }
        for (const char *secret : {kAuthPass, kPrivPass}) EXPECT_EQ(saved.find(secret), std::string::npos);
    }
}

// Standard output as FILE is written where it stands: after what the
// script wrote before (a file, through /dev/stdout), and into a pipe ("-").
TEST(ProtocolCommandLine, SaveResultsToStandardOutput) {
    Snmpd3 agent;
    ASSERT_TRUE(agent.start());
    Brantle b;
    const std::string f = b.tmp.file("report.txt");
    std::string script = "{ echo HEADER; '" + Brantle::program() + "' --agent " + agent.address() +
                         " --query sysName --save-results /dev/stdout; echo FOOTER; } > '" + f + "'";
    RunResult r = RunCommand({"sh", "-c", script}, b.env());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string text = ReadFile(f);
    EXPECT_EQ(text.rfind("HEADER\n", 0), 0u) << text;
    EXPECT_NE(text.find("\nsysName.0 **** (octets) kxtest-snmpd\n***** SNMP BROWSE END *****\nFOOTER\n"),
              std::string::npos)
        << text;

    // "-" into a pipe.
    script = "set -o pipefail; '" + Brantle::program() + "' --agent " + agent.address() +
             " --query sysName --save-results - | cat";
    r = RunCommand({"bash", "-c", script}, b.env());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("\nsysName.0 **** (octets) kxtest-snmpd\n***** SNMP BROWSE END *****\n"), std::string::npos)
        << r.out;
    // A plain file is still replaced whole.
    WriteFile(f, std::string(100000, 'Z'));
    r = RunCommand({Brantle::program(), "--agent", agent.address(), "--query", "sysName", "--save-results", f},
                   b.env());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(f).find("ZZZ"), std::string::npos);
}

// The command line's SNMPv3 user is the run's trap user, as the Options
// page's is: its SNMPv3 traps (from another engine) during a v3 walk of a
// big table are shown between the markers, and the walk still reaches the
// table's last row.
TEST(ProtocolCommandLine, V3TrapsOfTheRunsUserDuringAWalk) {
    Corvagentd agent;
    const std::string conf = agent.dir.file("agent.conf");
    WriteFile(conf, std::string("v3-user ") + kUser + " SHA-256 " + kAuthPass + " AES " + kPrivPass + " read\n");
    chmod(conf.c_str(), 0600);
    ASSERT_TRUE(agent.start({"KESTRIX-KXBEEP-MIB"}, {"--config", conf})) << agent.log();
    constexpr int kRows = 2000;
    auto fill = RunCommand({BinDir() + "/corvagent_fill", std::to_string(kRows), "2"}, agent.clientEnv());
    ASSERT_EQ(fill.exitCode, 0) << fill.err;

    Brantle b;
    const std::string out = b.tmp.file("walk.txt");
    QProcess run;
    QProcessEnvironment env;
    for (const std::string &e : b.env({std::string("BRANTLE_V3_AUTH_PASSPHRASE=") + kAuthPass,
                                       std::string("BRANTLE_V3_PRIV_PASSPHRASE=") + kPrivPass})) {
        const size_t eq = e.find('=');
        env.insert(QString::fromStdString(e.substr(0, eq)), QString::fromStdString(e.substr(eq + 1)));
    }
    env.insert("PATH", qEnvironmentVariable("PATH"));
    run.setProcessEnvironment(env);
    run.start(QString::fromStdString(Brantle::program()),
              {"--agent", QString::fromStdString("127.0.0.1:" + std::to_string(agent.port)), "--snmp-version", "3",
               "--max-repetitions", "1", "--v3-user", kUser, "--v3-level", "authPriv", "--v3-auth", "SHA-256",
               "--v3-priv", "AES-128", "--query", "1.3.6.1.4.1.64999.99.1.9", "--save-results",
               QString::fromStdString(out)});
    ASSERT_TRUE(run.waitForStarted());
    TempDir state;
    int sent = 0;
    QElapsedTimer t;
    t.start();
    while (!run.waitForFinished(100) && t.elapsed() < 120000) {
        auto r = RunCommand({"snmptrap", "-m", "", "-M", "/nonexistent", "-v3", "-u", kUser, "-l", "authPriv", "-a",
                             "SHA-256", "-A", kAuthPass, "-x", "AES", "-X", kPrivPass, "-e",
                             "0x80000000c0ffee0102030405", "127.0.0.1:" + std::to_string(b.trapPort), "",
                             "1.3.6.1.4.1.99999.0.1", "1.3.6.1.2.1.1.5.0", "s", "cli trap"},
                            {"MIBS=", "MIBDIRS=/nonexistent", "SNMPCONFPATH=/nonexistent",
                             "SNMP_PERSISTENT_DIR=" + state.path()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        ++sent;
    }
    ASSERT_EQ(run.state(), QProcess::NotRunning);
    EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
    const std::string text = ReadFile(out);
    const size_t start = text.find("\n***** SNMP BROWSE START *****\n");
    const size_t end = text.find("\n***** SNMP BROWSE END *****\n");
    ASSERT_NE(start, std::string::npos);
    ASSERT_NE(end, std::string::npos) << text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
    const size_t trap = text.find("\n** TRAP START **\n", start);
    EXPECT_LT(trap, end) << "no trap during the walk; " << sent << " sent";
    EXPECT_NE(text.find("\nsysName.0 **** (octets) cli trap\n", start), std::string::npos);
    EXPECT_EQ(text.find("TIMEOUT"), std::string::npos);
    // The last row's last column.
    const size_t last = text.find(".9.1.4." + std::to_string(kRows) + " **** ", start);
    EXPECT_LT(last, end) << text.substr(end > 2000 ? end - 2000 : 0, 2000);
}
