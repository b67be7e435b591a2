// Contact and walk against real agents (Debian's snmpd, our corvagentd) and
// against the test agent where an exact, unchanging table is needed.
#include "SessionHarness.h"

#include "BadAgent.h"
#include "CorvAgent.h"

using namespace harness;
using namespace testsupport;

namespace {

std::vector<std::string> Masked(const QStringList &lines) {
    std::vector<std::string> out;
    for (const QString &l : lines) out.push_back(MaskUpTime(l.toStdString()));
    return out;
}

std::string First(const AgentRequest &r) { return r.names.empty() ? std::string() : OidText(r.names[0]); }

} // namespace

class RealAgentWalk : public SessionTest {
protected:
    // Contact shows sysUpTime.0 alone and is not counted; the walk of the
    // node system shows what snmpwalk -v1 returns for that subtree, line for
    // line, stops at the sibling bound without showing it, and counts every
    // request including the one answered past the bound.
    void CheckContactAndSystemWalk(int port, const std::string &community) {
        const std::string address = "127.0.0.1:" + std::to_string(port);
        const int before = w->QueryCount;
        int mark = Mark();
        Contact(address, community);
        ASSERT_EQ(w->OperationState, OpContacted);
        QStringList contact = LinesFrom(mark);
        ASSERT_EQ(contact.size(), 4) << contact.join('|').toStdString();
        EXPECT_EQ(contact[0], "");
        EXPECT_EQ(contact[1], "Local IP: " + w->EditManager->text());
        EXPECT_EQ(contact[2], QString::fromStdString("Remote IP: " + address));
        EXPECT_TRUE(contact[3].startsWith("sysUpTime.0 **** (timeticks) ")) << contact[3].toStdString();
        EXPECT_EQ(w->QueryCount, before);

        const auto expected = ExpectedWalkLines("udp:" + address, community, "1.3.6.1.2.1.1");
        Select("system");
        mark = Mark();
        Walk();
        EXPECT_EQ(w->OperationState, OpBrowseFinished);
        QStringList got = LinesFrom(mark);
        ASSERT_GE(got.size(), 3);
        EXPECT_EQ(got.front(), "");
        EXPECT_EQ(got[1], "***** SNMP BROWSE START *****");
        EXPECT_EQ(got.back(), "***** SNMP BROWSE END *****");
        EXPECT_EQ(Masked(got.mid(2, got.size() - 3)), expected);
        EXPECT_EQ(w->QueryCount - before, int(expected.size()) + 1);
        EXPECT_EQ(w->StatusBar1->PanelText(1), QString::number(w->QueryCount));
        EXPECT_FALSE(w->MemoBResult->ShownText().contains(QString::fromStdString(community)));
    }
};

TEST_F(RealAgentWalk, SnmpdSystemGroup) {
    Snmpd agent;
    ASSERT_TRUE(agent.start("walk-c0mmunity"));
    CheckContactAndSystemWalk(agent.port, agent.community);
}

TEST_F(RealAgentWalk, CorvagentdSystemGroup) {
    Corvagentd agent;
    agent.readCommunity = "walk-c0mmunity";
    ASSERT_TRUE(agent.start()) << agent.log();
    CheckContactAndSystemWalk(agent.port, agent.readCommunity);
}

// "Query untill no-such" goes past the node's subtree to the agent's last
// object and ends on its noSuchName.
TEST_F(RealAgentWalk, BrowseAllRunsToTheAgentsEnd) {
    Corvagentd agent;
    ASSERT_TRUE(agent.start()) << agent.log();
    const std::string address = "127.0.0.1:" + std::to_string(agent.port);
    Contact(address, agent.readCommunity);
    ASSERT_EQ(w->OperationState, OpContacted);

    // Everything the agent has after the node's own identifier.
    const auto expected = ExpectedWalkLines("udp:" + address, agent.readCommunity, ".1", "1.3.6.1.2.1.1");
    ASSERT_FALSE(expected.empty());

    Select("system");
    w->CheckBoxBrowseAll->setChecked(true);
    const int before = w->QueryCount;
    const int mark = Mark();
    Walk();
    EXPECT_EQ(w->OperationState, OpBrowseFinished);
    QStringList got = LinesFrom(mark);
    ASSERT_GE(got.size(), 3);
    EXPECT_EQ(got.back(), "***** SNMP BROWSE END *****");
    EXPECT_EQ(Masked(got.mid(2, got.size() - 3)), expected);
    EXPECT_EQ(w->QueryCount - before, int(expected.size()) + 1);
}

// Where a walk starts and where its bound lies, on a table that never moves.
TEST_F(SessionTest, StartAndEndBoundFollowTheTree) {
    BadAgent agent;
    ASSERT_TRUE(agent.start(BadAgent::Serve(BadAgent::SystemTable())));
    Contact(agent.address(), "public");
    ASSERT_EQ(w->OperationState, OpContacted);

    struct Case {
        const char *node; // nullptr: nothing selected
        bool browseAll;
        const char *firstRequest;
        std::vector<std::string> names; // names of the lines shown, in order
    };
    const std::vector<std::string> system = {"sysDescr.0", "sysObjectID.0", "sysUpTime.0",  "sysContact.0",
                                             "sysName.0",  "sysLocation.0", "sysServices.0"};
    std::vector<std::string> everything = system;
    everything.push_back("ifNumber.0");
    const Case cases[] = {
        {"system", false, "1.3.6.1.2.1.1", system},
        {"sysDescr", false, "1.3.6.1.2.1.1.1", {"sysDescr.0"}},
        // No sibling after sysServices: the parent's sibling bounds it.
        {"sysServices", false, "1.3.6.1.2.1.1.7", {"sysServices.0"}},
        {"system", true, "1.3.6.1.2.1.1", everything},
        {nullptr, false, "1.3.6.1.2.1.1.1", everything},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.node ? c.node : "(none)") + (c.browseAll ? " browse all" : ""));
        if (c.node)
            Select(c.node);
        else
            w->MibTreeView->clearSelection();
        w->CheckBoxBrowseAll->setChecked(c.browseAll);
        const int firstRequest = agent.requestCount();
        const int before = w->QueryCount;
        const int mark = Mark();
        Walk();
        EXPECT_EQ(w->OperationState, OpBrowseFinished);
        QStringList got = LinesFrom(mark);
        ASSERT_GE(got.size(), 3);
        std::vector<std::string> names;
        for (const QString &l : got.mid(2, got.size() - 3)) names.push_back(l.section(' ', 0, 0).toStdString());
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(got.back(), "***** SNMP BROWSE END *****");
        EXPECT_EQ(w->QueryCount - before, int(c.names.size()) + 1);
        ASSERT_GT(agent.requestCount(), firstRequest);
        EXPECT_EQ(First(agent.requests()[firstRequest]), c.firstRequest);
    }
}
