// The contact command, the agent combo box with its favourites, Apply, and
// fields that hold no number.
#include "SessionHarness.h"

#include <QtTest/QTest>

#include "BadAgent.h"

using namespace harness;
using namespace testsupport;

// First contact: an empty line and the two address lines; a contact while a
// session is open closes it first. The community never shows.
TEST_F(SessionTest, ContactLinesAndReconnect) {
    BadAgent agent;
    ASSERT_TRUE(agent.start(BadAgent::Serve(BadAgent::SystemTable())));
    const QString address = QString::fromStdString(agent.address());
    const QString local = "Local IP: " + w->EditManager->text();
    const QString uptime = "sysUpTime.0 **** (timeticks) 14 days 06h:56m:07s.89th";

    int mark = Mark();
    Contact(agent.address(), "Sup3r-secret");
    EXPECT_EQ(w->OperationState, OpContacted);
    EXPECT_EQ(LinesFrom(mark), (QStringList{"", local, "Remote IP: " + address, uptime}));
    const AgentRequest first = agent.requests().at(0);
    EXPECT_EQ(first.pduType, 0xA1);
    EXPECT_EQ(OidText(first.names.at(0)), "1.3.6.1.2.1.1.3");
    EXPECT_EQ(first.community, "Sup3r-secret");

    mark = Mark();
    Contact(agent.address(), "Sup3r-secret");
    EXPECT_EQ(LinesFrom(mark), (QStringList{"Closing connection!", "", local, "Remote IP: " + address, uptime}));
    // Each request carries a new identifier.
    EXPECT_EQ(agent.requests().at(1).requestId, first.requestId + 1);
    EXPECT_FALSE(w->MemoBResult->ShownText().contains("Sup3r-secret"));
    EXPECT_EQ(w->StatusBar1->PanelText(0), "Remote SNMP agent " + w->ComboBoxRSnmpAgent->currentText() + " contacted.");
}

// The Contact button goes to CurrentAgent, not to text typed into the box;
// Enter in the box contacts what was typed and is swallowed.
TEST_F(SessionTest, ContactButtonAndEnterKey) {
    BadAgent a, b;
    ASSERT_TRUE(a.start(BadAgent::Serve(BadAgent::SystemTable())));
    ASSERT_TRUE(b.start(BadAgent::Serve(BadAgent::SystemTable())));
    w->ComboBoxRSnmpAgent->clear();
    w->ComboBoxRSnmpAgent->setEditText(QString::fromStdString(b.address()));
    Contact(a.address(), "public");
    EXPECT_EQ(w->OperationState, OpContacted);
    EXPECT_EQ(a.requestCount(), 1);
    EXPECT_EQ(b.requestCount(), 0);

    w->show();
    QTest::keyClick(w->ComboBoxRSnmpAgent->lineEdit(), Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return w->OperationState == OpContacted && b.requestCount() == 1; }));
    EXPECT_EQ(w->CurrentAgent, QString::fromStdString(b.address()));
    EXPECT_EQ(w->ComboBoxRSnmpAgent->currentText(), QString::fromStdString(b.address()));
    ASSERT_GE(w->ComboBoxRSnmpAgent->count(), 1);
    EXPECT_EQ(w->ComboBoxRSnmpAgent->itemText(0), QString::fromStdString(a.address()));
    EXPECT_EQ(a.requestCount(), 1);
}

// The favourites: the previously contacted address goes on top, at most 8.
TEST_F(SessionTest, FavouritesRule) {
    BadAgent silent;
    ASSERT_TRUE(silent.start([](const AgentRequest &, int) {
        AgentReply r;
        r.send = false;
        return r;
    }));
    const QString port = ":" + QString::number(silent.port());
    auto addr = [&](int n) { return "127.0.0." + QString::number(n) + port; };
    struct Case {
        const char *label;
        QStringList list;
        QString current;
        QString chosen;
        QStringList after;
    };
    QStringList eight, eightAfter;
    for (int i = 1; i <= 8; ++i) eight << addr(i);
    eightAfter << addr(20) << eight.mid(0, 7);
    const Case cases[] = {
        {"previous goes on top, not the new one", {}, addr(1), addr(2), {addr(1)}},
        {"previous already listed", {addr(3), addr(1)}, addr(1), addr(2), {addr(3), addr(1)}},
        {"no previous", {addr(3)}, "", addr(2), {addr(3)}},
        {"a ninth pushes the last out", eight, addr(20), addr(21), eightAfter},
        {"the comparison minds case",
         {"localhost" + port},
         "LOCALHOST" + port,
         addr(2),
         {"LOCALHOST" + port, "localhost" + port}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        w->ComboBoxRSnmpAgent->clear();
        w->ComboBoxRSnmpAgent->addItems(c.list);
        w->CurrentAgent = c.current;
        w->ComboBoxRSnmpAgent->setEditText(c.chosen);
        w->ComboBoxRSnmpAgentClick(w->ComboBoxRSnmpAgent);
        QStringList got;
        for (int i = 0; i < w->ComboBoxRSnmpAgent->count(); ++i) got << w->ComboBoxRSnmpAgent->itemText(i);
        EXPECT_EQ(got, c.after);
        EXPECT_EQ(w->CurrentAgent, c.chosen);
        EXPECT_EQ(w->ComboBoxRSnmpAgent->currentText(), c.chosen);
        EXPECT_EQ(w->OperationState, OpContacting);
        EXPECT_EQ(QString::fromUtf8(w->Entity.AgentAddress), c.chosen);
        w->SpeedButtonAbortClick();
    }
}

// Apply changes the address at once, but requests keep going to the entity
// of the last contact.
TEST_F(SessionTest, ApplyKeepsTheContactedEntity) {
    BadAgent a, b;
    ASSERT_TRUE(a.start(BadAgent::Serve(BadAgent::SystemTable())));
    ASSERT_TRUE(b.start(BadAgent::Serve(BadAgent::SystemTable())));
    Contact(a.address(), "public");
    w->ComboBoxRSnmpAgent->setEditText(QString::fromStdString(b.address()));
    const int mark = Mark();
    w->ButtonApplyOptionsClick();
    EXPECT_EQ(LinesFrom(mark), (QStringList{QString::fromStdString("Remote IP: " + b.address()),
                                            "Local IP: " + w->EditManager->text()}));
    Select("sysDescr");
    Walk();
    EXPECT_EQ(w->OperationState, OpBrowseFinished);
    EXPECT_EQ(a.requestCount(), 3);
    EXPECT_EQ(b.requestCount(), 0);
}

// Text that is no integer in the retransmit or time-out field: the error
// box, no request, and the session kept for the next contact.
TEST_F(SessionTest, NonNumericOptionField) {
    BadAgent agent;
    ASSERT_TRUE(agent.start(BadAgent::Serve(BadAgent::SystemTable())));
    w->CurrentAgent = QString::fromStdString(agent.address());
    w->EditTimeout->setText("12x");
    w->SpeedButtonContactClick();
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].Text, "'12x' is not a valid integer value");
    EXPECT_EQ(Boxes()[0].Icon, QMessageBox::Critical);
    EXPECT_EQ(w->OperationState, OpContacting);
    EXPECT_EQ(w->Entity.SessionOpen, 0);
    const HSNMP_SESSION session = w->Entity.Session;
    EXPECT_NE(session, 0u);
    Settle(300);
    EXPECT_EQ(agent.requestCount(), 0);

    w->EditTimeout->setText("300");
    Contact(agent.address(), "public");
    EXPECT_EQ(w->OperationState, OpContacted);
    EXPECT_EQ(w->Entity.Session, session);

    ClearBoxes();
    w->EditRetransmit->setText("");
    w->ButtonApplyOptionsClick();
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].Text, "'' is not a valid integer value");
}

// An address longer than 80 characters is cut to its first 80.
TEST_F(SessionTest, LongAddressIsCut) {
    const QString address = "127.0.0.1:" + QString(100, '9');
    w->CurrentAgent = address;
    const int mark = Mark();
    w->SpeedButtonContactClick();
    EXPECT_EQ(LinesFrom(mark).at(2), "Remote IP: " + address.left(80));
    EXPECT_EQ(std::strlen(w->Entity.AgentAddress), 80u);
    w->SpeedButtonAbortClick();
    EXPECT_EQ(w->OperationState, OpNotContacted);
}

// A text that is no address (or a host name that does not resolve) ends
// the contact at once: the reason, then the not-contacted state. None of
// them becomes a favourite when the next agent is picked.
TEST_F(SessionTest, BadAgentTextsEndTheContactAtOnce) {
    BadAgent agent;
    ASSERT_TRUE(agent.start(BadAgent::Serve(BadAgent::SystemTable())));
    const char *const texts[] = {"999.1.1.1", "no-such-host.invalid", "127.0.0.1:99999", "1.2.3.4:abc", "[::1"};
    w->ComboBoxRSnmpAgent->clear();
    w->EditCommunity->setText("public");
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        const int mark = Mark();
        w->ComboBoxRSnmpAgent->setEditText(text);
        char key = 13;
        w->ComboBoxRSnmpAgentKeyPress(nullptr, key);
        EXPECT_EQ(w->OperationState, OpNotContacted);
        EXPECT_EQ(w->StatusBar1->PanelText(0), "Remote SNMP agent not contacted.");
        const QStringList got = LinesFrom(mark);
        ASSERT_GE(got.size(), 4) << got.join('|').toStdString();
        EXPECT_EQ(got[got.size() - 2], QString("Remote IP: ") + text);
        EXPECT_FALSE(got.back().isEmpty());
        EXPECT_FALSE(got.back().startsWith("Remote IP: "));
        // Nothing is left waiting for an answer.
        Settle(100);
        EXPECT_EQ(LinesFrom(mark), got);
    }
    const QString good = QString::fromStdString(agent.address());
    for (int i = 0; i < 2; ++i) {
        w->ComboBoxRSnmpAgent->setEditText(good);
        w->ComboBoxRSnmpAgentClick();
        ASSERT_TRUE(WaitFor([&] { return w->OperationState != OpContacting; }));
        EXPECT_EQ(w->OperationState, OpContacted);
    }
    w->ComboBoxRSnmpAgent->setEditText("[::1");
    w->ComboBoxRSnmpAgentClick();
    w->ComboBoxRSnmpAgent->setEditText(good);
    w->ComboBoxRSnmpAgentClick();
    ASSERT_TRUE(WaitFor([&] { return w->OperationState != OpContacting; }));
    QStringList favourites;
    for (int i = 0; i < w->ComboBoxRSnmpAgent->count(); ++i) favourites << w->ComboBoxRSnmpAgent->itemText(i);
    EXPECT_TRUE(favourites.contains(good)) << favourites.join('|').toStdString();
    for (const char *text : texts) EXPECT_FALSE(favourites.contains(text)) << text;
}
