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
#include <unistd.h>

#include <map>
#include <sstream>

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
        const QStringList contact = LinesFrom(mark);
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

    // A text that is no address says why at once; the contact waits to be
    // aborted, as it always did.
    const int mark = Mark();
    w->CurrentAgent = "[::1";
    w->SpeedButtonContactClick();
    const QStringList got = LinesFrom(mark);
    ASSERT_EQ(got.size(), 5) << got.join('|').toStdString();
    EXPECT_TRUE(got[3].startsWith("Remote IP: "));
    EXPECT_FALSE(got[4].isEmpty());
    EXPECT_EQ(w->OperationState, OpContacting);
    w->SpeedButtonAbortClick();
    EXPECT_EQ(w->OperationState, OpNotContacted);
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
