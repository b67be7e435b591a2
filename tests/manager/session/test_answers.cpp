// Answers that are wrong, late or missing, traps, and the Abort command,
// against the test agent on loopback and snmptrap.
#include "SessionHarness.h"

#include "BadAgent.h"
#include "CorvAgent.h"
#include "VarBindText.h"

using namespace harness;
using namespace testsupport;

namespace {

const Oid kSysDescr0 = ParseOid("1.3.6.1.2.1.1.1.0");
const QString kDescrLine = "sysDescr.0 **** (octets) Misbehaving test agent";

// The contact request is the agent's request 0; the walk starts at 1. From
// request `index` on, the agent answers oddly (retransmissions included).
BadAgent::Behaviour WalkThenFrom(int index, std::function<AgentReply(const AgentRequest &)> odd) {
    return [index, odd](const AgentRequest &req, int n) {
        if (n >= index) return odd(req);
        return BadAgent::Answer(BadAgent::SystemTable(), req);
    };
}

QStringList Between(const QStringList &lines) { return lines.mid(2); }

void SendTrap(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {"snmptrap"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = RunCommand(argv, {"MIBS=", "MIBDIRS=/nonexistent"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

std::string TrapTarget() { return "127.0.0.1:" + std::to_string(TrapPort()); }

void SendV1Trap(const std::string &text) {
    SendTrap({"-v1", "-c", "public", "-M", "/nonexistent", "-m", "", TrapTarget(), "1.3.6.1.4.1.99999", "127.0.0.1",
              "6", "1", "", "1.3.6.1.2.1.1.6.0", "s", text});
}

void SendV2Trap(const std::string &text) {
    SendTrap({"-v2c", "-c", "public", "-M", "/nonexistent", "-m", "", TrapTarget(), "", "1.3.6.1.4.1.99999.0.1",
              "1.3.6.1.2.1.1.5.0", "s", text});
}

} // namespace

// A silent agent in the middle of a walk: the library's time-out reaches
// the window, which writes TIMEOUT and stops asking. (What each kind of
// answer means is the table test of the session rules.)
TEST_F(SessionTest, SilenceDuringAWalkEndsInTimeout) {
    BadAgent agent;
    ASSERT_TRUE(agent.start(WalkThenFrom(2, [](const AgentRequest &) {
        AgentReply r;
        r.send = false;
        return r;
    })));
    Contact(agent.address(), "public");
    ASSERT_EQ(w->OperationState, OpContacted);
    Select("system");
    const int mark = Mark();
    Walk();
    EXPECT_EQ(w->OperationState, OpNotResponding);
    EXPECT_EQ(Between(LinesFrom(mark)), (QStringList{kDescrLine, "TIMEOUT"}));
    // Nothing more is asked (the library's own retransmissions aside).
    const int asked = agent.requestCount();
    Settle(400);
    EXPECT_EQ(agent.requestCount(), asked);
}

// A name too long for the status text is still asked for.
TEST_F(SessionTest, LongNameShowsTooLargeInTheStatus) {
    Oid longName = kSysDescr0;
    for (int i = 0; i < 40; ++i) longName.push_back(4294967295u);
    BadAgent agent;
    ASSERT_TRUE(agent.start([&](const AgentRequest &req, int n) {
        AgentReply r;
        if (n == 0)
            r = BadAgent::Answer(BadAgent::SystemTable(), req);
        else if (n == 1)
            r.bindings.push_back({longName, WireValue::Integer(7)});
        else
            r.send = false;
        return r;
    }));
    Contact(agent.address(), "public");
    Select("system");
    w->SpeedButtonQueryClick();
    ASSERT_TRUE(WaitFor([&] { return agent.requestCount() >= 3; }));
    EXPECT_TRUE(WaitFor([&] { return w->StatusBar1->PanelText(0) == "Query *** TOO LARGE *** ..."; }, 1000))
        << w->StatusBar1->PanelText(0).toStdString();
    EXPECT_EQ(agent.requests()[2].names.at(0), longName);
    ASSERT_TRUE(WaitFor([&] { return w->OperationState == OpNotResponding; }));
}

// Abort during a walk writes its marker, keeps the session and stops the
// walk: the answer still under way is dropped and nothing more is asked.
// (A late noSuchName is a row of the session rules' table.)
TEST_F(SessionTest, AbortDuringAWalkDropsTheLateAnswer) {
    BadAgent agent;
    ASSERT_TRUE(agent.start([&](const AgentRequest &req, int n) {
        AgentReply r = BadAgent::Answer(BadAgent::SystemTable(), req);
        if (n == 2) r.delayMs = 250;
        return r;
    }));
    w->EditTimeout->setText("2000");
    Contact(agent.address(), "public");
    Select("system");
    w->SpeedButtonQueryClick();
    ASSERT_TRUE(WaitFor([&] { return agent.requestCount() >= 3; }));
    const int mark = Mark();
    w->SpeedButtonAbortClick();
    EXPECT_EQ(w->OperationState, OpBrowseAborted);
    EXPECT_EQ(LinesFrom(mark), QStringList{"***** SNMP BROWSE ABORT *****"});
    EXPECT_TRUE(w->MemoBResult->updatesEnabled());
    EXPECT_EQ(w->Entity.SessionOpen, -1);
    Settle(1000);
    EXPECT_EQ(w->OperationState, OpBrowseAborted);
    EXPECT_EQ(LinesFrom(mark + 1), QStringList{});
    EXPECT_EQ(agent.requestCount(), 3);
}

// Abort while contacting returns to "not contacted" with the session open;
// a real trap reaches the window once contacted. (That traps outside a
// contact are not shown is a row of the session rules' table.)
TEST_F(SessionTest, AbortWhileContactingThenATrapOnceContacted) {
    BadAgent agent;
    ASSERT_TRUE(agent.start([](const AgentRequest &, int) {
        AgentReply r;
        r.send = false;
        return r;
    }));
    w->CurrentAgent = QString::fromStdString(agent.address());
    w->EditTimeout->setText("5000");
    w->SpeedButtonContactClick();
    ASSERT_EQ(w->OperationState, OpContacting);
    ASSERT_TRUE(WaitFor([&] { return agent.requestCount() >= 1; }));
    w->SpeedButtonAbortClick();
    EXPECT_EQ(w->OperationState, OpNotContacted);
    EXPECT_EQ(w->Entity.SessionOpen, -1);
    EXPECT_NE(w->Entity.Session, 0u);
    EXPECT_NE(w->Entity.AgentEntity, 0u);

    // Contacted: a trap is shown.
    agent.setBehaviour(BadAgent::Serve(BadAgent::SystemTable()));
    Contact(agent.address(), "public");
    ASSERT_EQ(w->OperationState, OpContacted);
    const int mark = Mark();
    SendV2Trap("shown");
    ASSERT_TRUE(WaitFor([&] { return LinesFrom(mark).contains("** TRAP END **"); }));
    EXPECT_TRUE(LinesFrom(mark).contains("sysName.0 **** (octets) shown"));
    EXPECT_EQ(w->OperationState, OpContacted);
}

// Traps of both versions during a walk are shown between their markers and
// the walk goes on undisturbed.
TEST_F(SessionTest, TrapsDuringAWalk) {
    BadAgent agent;
    ASSERT_TRUE(agent.start([](const AgentRequest &req, int n) {
        AgentReply r = BadAgent::Answer(BadAgent::SystemTable(), req);
        if (n > 0) r.delayMs = 120;
        return r;
    }));
    w->EditTimeout->setText("2000");
    Contact(agent.address(), "public");
    Select("system");
    const int mark = Mark();
    w->SpeedButtonQueryClick();
    ASSERT_TRUE(WaitFor([&] { return agent.requestCount() >= 3; }));
    SendV1Trap("trap-one");
    SendV2Trap("trap-two");
    ASSERT_TRUE(WaitFor([&] { return w->OperationState != OpBrowsing; }, 10000));
    EXPECT_EQ(w->OperationState, OpBrowseFinished);

    QStringList walk, traps;
    bool inTrap = false;
    for (const QString &l : LinesFrom(mark)) {
        if (l == "** TRAP START **") inTrap = true;
        (inTrap ? traps : walk).push_back(l);
        if (l == "** TRAP END **") inTrap = false;
    }
    ASSERT_EQ(walk.size(), 10) << walk.join('\n').toStdString();
    EXPECT_EQ(walk[2], kDescrLine);
    EXPECT_TRUE(walk[8].startsWith("sysServices.0 "));
    EXPECT_EQ(walk.back(), "***** SNMP BROWSE END *****");

    ASSERT_EQ(traps.count("** TRAP START **"), 2) << traps.join('\n').toStdString();
    EXPECT_EQ(traps.count("** TRAP END **"), 2);
    const int one = traps.indexOf("sysLocation.0 **** (octets) trap-one");
    const int two = traps.indexOf("sysName.0 **** (octets) trap-two");
    ASSERT_GE(one, 0);
    ASSERT_GT(two, one);
    EXPECT_TRUE(traps[1].startsWith("Trap received from: 127.0.0.1")) << traps[1].toStdString();
}

// An inform is a notification, never the answer to a request: idle and in
// the middle of the walk of a big table it is acknowledged (snmpinform ends
// with 0) and shown between the trap markers, and the walk reaches the
// table's last row.
TEST_F(SessionTest, InformDuringTheWalkOfABigTable) {
    Corvagentd agent;
    ASSERT_TRUE(agent.start()) << agent.log();
    constexpr int kRows = 3000;
    auto fill = RunCommand({BinDir() + "/corvagent_fill", std::to_string(kRows), "2"}, agent.clientEnv());
    ASSERT_EQ(fill.exitCode, 0) << fill.err;
    w->EditTimeout->setText("3000");
    Contact("127.0.0.1:" + std::to_string(agent.port), agent.readCommunity);
    ASSERT_EQ(w->OperationState, OpContacted);

    auto inform = [](const QString &text) {
        return QStringList{"-v2c", "-c", "public", "-r", "2", "-t", "3", TrapAddress(), "", "1.3.6.1.4.1.99999.0.1",
                           "1.3.6.1.2.1.1.5.0", "s", text};
    };
    // The lines of one inform, from its start marker on.
    auto checkInform = [](const QStringList &lines, int at, const QString &text) {
        ASSERT_GE(at, 0);
        ASSERT_GE(lines.size(), at + 6);
        EXPECT_EQ(lines[at], "** TRAP START **");
        EXPECT_TRUE(lines[at + 1].startsWith("Trap received from: 127.0.0.1")) << lines[at + 1].toStdString();
        EXPECT_TRUE(lines[at + 2].startsWith("sysUpTime.0 **** (timeticks) ")) << lines[at + 2].toStdString();
        EXPECT_TRUE(lines[at + 3].contains(" **** (oid) ")) << lines[at + 3].toStdString();
        EXPECT_EQ(lines[at + 4], "sysName.0 **** (octets) " + text);
        EXPECT_EQ(lines[at + 5], "** TRAP END **");
    };

    int mark = Mark();
    EXPECT_EQ(SendNotification("snmpinform", inform("idle")), 0);
    ASSERT_TRUE(WaitFor([&] { return LinesFrom(mark).contains("** TRAP END **"); }));
    checkInform(LinesFrom(mark), 0, "idle");
    EXPECT_EQ(LinesFrom(mark).size(), 6);
    EXPECT_EQ(w->OperationState, OpContacted);

    mark = Mark();
    const int markLines = w->MemoBResult->ShownLineCount();
    ASSERT_TRUE(w->QueryFromOid("1.3.6.1.4.1.64999.99.1.9"));
    std::unique_ptr<QProcess> sender;
    ASSERT_TRUE(WaitFor(
        [&] {
            if (!sender && w->MemoBResult->ShownLineCount() > markLines + 1000)
                sender = StartNotification("snmpinform", inform("mid-walk"));
            return w->OperationState != OpBrowsing;
        },
        120000));
    ASSERT_TRUE(sender);
    EXPECT_EQ(FinishNotification(*sender), 0);
    EXPECT_EQ(w->OperationState, OpBrowseFinished);

    const QStringList got = LinesFrom(mark);
    const int start = int(got.indexOf("** TRAP START **"));
    checkInform(got, start, "mid-walk");
    EXPECT_EQ(got.filter("out of order").size(), 0) << got.filter("out of order").join('|').toStdString();
    // Mid-walk indeed: the walk went on after the inform.
    QStringList walk = got;
    walk.remove(start, 6);
    ASSERT_EQ(walk.size(), 2 + 3 * kRows + 1) << walk.mid(walk.size() - 5).join('|').toStdString();
    EXPECT_GT(start, 2);
    EXPECT_LT(start, got.size() - 7);
    EXPECT_EQ(walk[1], "***** SNMP BROWSE START *****");
    auto name = [](const std::string &dotted) {
        smiOID oid{0, nullptr};
        EXPECT_TRUE(SnmpStrToOid(dotted.c_str(), &oid));
        const QString text = QString::fromStdString(varbind::MibRendering(oid)) + " **** ";
        SnmpFreeDescriptor(SNMP_SYNTAX_OID, &oid);
        return text;
    };
    EXPECT_TRUE(walk[2].startsWith(name("1.3.6.1.4.1.64999.99.1.9.1.2.1"))) << walk[2].toStdString();
    const QString last = name("1.3.6.1.4.1.64999.99.1.9.1.4." + std::to_string(kRows));
    EXPECT_TRUE(walk[walk.size() - 2].startsWith(last)) << walk[walk.size() - 2].toStdString();
    EXPECT_EQ(walk.back(), "***** SNMP BROWSE END *****");
}
