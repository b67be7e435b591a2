// The Traps page on the real window offscreen: real traps and informs from
// net-snmp's snmptrap arrive without any contact while "Listen for traps"
// is ticked, and none while it is not; a flood keeps only the newest; the
// CSV export; the community never shows; a trap port that is taken.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSettings>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "BadAgent.h"
#include "CorvAgent.h"
#include "TestSupport.h"
#include "TrapLogPage.h"
#include "WindowFixture.h"
#include "snmpcodec.h"

namespace {

const QString kCommunity = QStringLiteral("s3cret-Trap-Comm");

int TrapPort() { return qEnvironmentVariableIntValue(KXWSNMP_TRAP_PORT_ENV); }
QString Target() { return QStringLiteral("127.0.0.1:%1").arg(TrapPort()); }

// Runs snmptrap while the window's event loop goes on (an inform waits for
// the window's library to acknowledge it); its exit code, -1 when it hung.
int RunSnmpTrap(const QStringList &args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MIBS"), QString());
    env.insert(QStringLiteral("MIBDIRS"), QStringLiteral("/nonexistent"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("snmptrap"),
            QStringList{QStringLiteral("-M"), QStringLiteral("/nonexistent"), QStringLiteral("-m"), QString()} + args);
    if (!p.waitForStarted(5000)) return -1;
    if (!QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 20000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// A settings file for the window with the trap log's section.
void WriteTrapSettings(WindowFixture &f, bool listen, int keep = 0) {
    QSettings s(f.SettingsFile(), QSettings::IniFormat);
    s.beginGroup(QStringLiteral("Trap log"));
    s.setValue(QStringLiteral("Listen"), listen ? QStringLiteral("1") : QStringLiteral("0"));
    if (keep) s.setValue(QStringLiteral("Keep"), QString::number(keep));
    s.endGroup();
    s.beginGroup(QStringLiteral("Startup"));
    s.setValue(QStringLiteral("Exit confirmation"), QStringLiteral("0"));
    s.endGroup();
}

bool WaitForRecords(TTrapLogPage *page, size_t count, int ms = 10000) {
    return QTest::qWaitFor([&] { return page->Log().NextSeq() - 1 >= count; }, ms);
}

// Every text the page shows: the table's cells and tool tips, the details.
QString PageTexts(TTrapLogPage *page) {
    QStringList all;
    QAbstractItemModel *m = page->TableTraps->model();
    for (int r = 0; r < m->rowCount(); ++r)
        for (int c = 0; c < m->columnCount(); ++c) {
            all << m->index(r, c).data().toString();
            all << m->index(r, c).data(Qt::ToolTipRole).toString();
        }
    all << page->MemoTrapDetails->toPlainText() << page->LabelKeep->text() << page->LabelListen->text();
    return all.join(u'\n');
}

QString Cell(TTrapLogPage *page, int row, int column) {
    return page->TableTraps->model()->index(row, column).data().toString();
}

// A v2c trap with one counter binding, sent from our own socket.
std::vector<uint8_t> NumberedTrap(uint32_t n) {
    snmpcodec::Pdu pdu;
    pdu.type = snmpcodec::kV2Trap;
    pdu.requestId = int32_t(n);
    snmpcodec::VarBind up;
    up.name = {1, 3, 6, 1, 2, 1, 1, 3, 0};
    up.syntax = snmpcodec::kTimeTicks;
    up.number = n;
    snmpcodec::VarBind trap;
    trap.name = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};
    trap.syntax = snmpcodec::kObjectId;
    trap.oid = {1, 3, 6, 1, 4, 1, 99999, 0, 5};
    snmpcodec::VarBind count;
    count.name = {1, 3, 6, 1, 2, 1, 2, 2, 1, 10, 1};
    count.syntax = snmpcodec::kCounter32;
    count.number = n;
    pdu.vbs = {up, trap, count};
    std::vector<uint8_t> packet;
    snmpcodec::Encode(snmpcodec::kVersion2c, kCommunity.toStdString(), pdu, packet);
    return packet;
}

} // namespace

class TestTrapLog : public QObject {
    Q_OBJECT
private slots:
    void trapsArriveWithoutContact();
    void offShowsNothing();
    void floodKeepsTheNewest();
    void contactedShowsBoth();
    void takenPortSaysWhy();
    void v3OfTheOptionsUser();
    void fromOurAgent();
};

void TestTrapLog::trapsArriveWithoutContact() {
    WindowFixture f;
    WriteTrapSettings(f, true);
    auto w = f.Make();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    TTrapLogPage *page = w->TrapLogPage;
    QVERIFY(page);
    // The window opens as ever, on the Query page; the Traps page is there.
    QCOMPARE(w->PageControl1->currentWidget(), w->TabSheet1);
    QVERIFY(w->PageControl1->isTabVisible(w->PageControl1->indexOf(page)));
    QCOMPARE(w->PageControl1->tabText(w->PageControl1->indexOf(page)), QStringLiteral("Traps"));
    QVERIFY(page->CheckBoxListenTraps->isChecked());
    QVERIFY2(page->Listening(), qPrintable(page->Problem()));
    QVERIFY(page->LabelKeep->text().startsWith(QStringLiteral("Keeping the newest 10000 traps")));
    QCOMPARE(page->LabelListen->text(), QStringLiteral("Listening for traps on UDP port %1").arg(TrapPort()));
    QCOMPARE(w->OperationState, OpNotContacted);
    const int resultLines = ResultLines(*w).size();

    const QString c = kCommunity;
    // SNMPv1: an enterprise-specific trap, then the generic coldStart.
    QCOMPARE(RunSnmpTrap({"-v1", "-c", c, Target(), "1.3.6.1.4.1.99999", "127.0.0.1", "6", "1", "", "1.3.6.1.2.1.1.6.0",
                          "s", "trap-one"}),
             0);
    QCOMPARE(RunSnmpTrap({"-v1", "-c", c, Target(), "1.3.6.1.4.1.99999", "127.0.0.1", "0", "0", ""}), 0);
    // SNMPv2c: linkDown with the interface's index.
    QCOMPARE(RunSnmpTrap({"-v2c", "-c", c, Target(), "", "1.3.6.1.6.3.1.1.5.3", "1.3.6.1.2.1.2.2.1.1.2", "i", "2"}), 0);
    // An inform: snmptrap ends with 0 only once it is acknowledged.
    QCOMPARE(RunSnmpTrap({"-v2c", "-Ci", "-c", c, "-r", "1", "-t", "3", Target(), "", "1.3.6.1.4.1.99999.0.2",
                          "1.3.6.1.2.1.1.5.0", "s", "informed, \"quoted\""}),
             0);
    QVERIFY(WaitForRecords(page, 4));
    page->Refresh();
    QCOMPARE(page->TableTraps->model()->rowCount(), 4);

    struct Row {
        const char *version, *type, *name, *binding;
    } rows[] = {
        {"v1", "trap", "enterprises.99999.0.1", "sysLocation.0 **** (octets) trap-one"},
        {"v1", "trap", "coldStart", "internet.6.3.1.1.4.1.0 **** (oid) internet.6.3.1.1.5.1"},
        {"v2c", "trap", "linkDown", "ifIndex.2 **** (int, int32) 2"},
        {"v2c", "inform", "enterprises.99999.0.2", "sysName.0 **** (octets) informed, \"quoted\""},
    };
    for (int r = 0; r < 4; ++r) {
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}$"))
                    .match(Cell(page, r, 0))
                    .hasMatch());
        QVERIFY2(QRegularExpression(QStringLiteral("^127\\.0\\.0\\.1:[1-9]\\d*$")).match(Cell(page, r, 1)).hasMatch(),
                 qPrintable(Cell(page, r, 1)));
        QCOMPARE(Cell(page, r, 2), QString::fromLatin1(rows[r].version));
        QCOMPARE(Cell(page, r, 3), QString::fromLatin1(rows[r].type));
        QCOMPARE(Cell(page, r, 4), QStringLiteral("********"));
        QCOMPARE(Cell(page, r, 5), QString::fromLatin1(rows[r].name));
        QVERIFY2(Cell(page, r, 6).contains(QString::fromLatin1(rows[r].binding)), qPrintable(Cell(page, r, 6)));
    }
    // The bindings as the results pane writes them, in the trap's order
    // (in SNMPv2 form; only RFC1155-SMI and RFC1213-MIB are loaded).
    const mcore::TrapRecord &v1 = page->Log().At(0);
    QCOMPARE(v1.Bindings.size(), size_t(5));
    QVERIFY(QString::fromStdString(v1.Bindings[0]).startsWith(QStringLiteral("sysUpTime.0 **** (timeticks) ")));
    QCOMPARE(v1.Bindings[1], std::string("internet.6.3.1.1.4.1.0 **** (oid) enterprises.99999.0.1"));
    QCOMPARE(v1.Bindings[3], std::string("internet.6.3.18.1.3.0 **** (ipaddr) 127.0.0.1"));

    // Selecting a row shows its bindings one a line.
    page->TableTraps->selectRow(2);
    QVERIFY(page->MemoTrapDetails->toPlainText().contains(QStringLiteral("\nifIndex.2 **** (int, int32) 2")));
    // scripts/screenshot-traps.sh: the page as docs/brantle.md shows it.
    if (const QString shot = qEnvironmentVariable("KX_TRAPLOG_SCREENSHOT"); !shot.isEmpty()) {
        w->resize(760, 480);
        w->PageControl1->setCurrentWidget(page);
        QApplication::processEvents();
        // 256 colours are plenty for a window and keep the file small.
        QVERIFY(w->grab().toImage().convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither).save(shot));
    }

    // Not contacted: the results pane shows no trap, as specified.
    const QStringList after = ResultLines(*w).mid(resultLines);
    QVERIFY2(!after.contains(QStringLiteral("** TRAP START **")), qPrintable(after.join(u'\n')));

    // The filter: a part of the row, in any case.
    page->EditFilter->setText(QStringLiteral("LINKDOWN"));
    QCOMPARE(page->TableTraps->model()->rowCount(), 1);
    QCOMPARE(Cell(page, 0, 5), QStringLiteral("linkDown"));
    page->EditFilter->setText(QStringLiteral("v1\ttrap"));
    QCOMPARE(page->TableTraps->model()->rowCount(), 2);

    // CSV of what the filter shows, then of everything.
    QTemporaryDir dir;
    QString error;
    QVERIFY(page->ExportCsv(dir.filePath(QStringLiteral("v1.csv")), error));
    page->EditFilter->clear();
    QCOMPARE(page->TableTraps->model()->rowCount(), 4);
    QVERIFY(page->ExportCsv(dir.filePath(QStringLiteral("all.csv")), error));
    auto read = [&](const QString &name) {
        QFile file(dir.filePath(name));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    const QString some = read(QStringLiteral("v1.csv"));
    const QString all = read(QStringLiteral("all.csv"));
    const QString header = QStringLiteral("Time,Source,Version,Type,Community,Trap,Bindings\r\n");
    QVERIFY(some.startsWith(header));
    QCOMPARE(some.count(QStringLiteral(",v1,trap,********,")), 2);
    QVERIFY(!some.contains(QStringLiteral(",v2c,")));
    QVERIFY(all.startsWith(header));
    QVERIFY(all.endsWith(QStringLiteral("\r\n")));
    QVERIFY(all.contains(QStringLiteral(",v2c,trap,********,linkDown,\"sysUpTime.0 **** (timeticks) ")));
    // A field with a comma or quote is quoted, quotes doubled, bindings one
    // a line inside it.
    QVERIFY(all.contains(QStringLiteral("\r\nsysName.0 **** (octets) informed, \"\"quoted\"\"\"\r\n")));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("no/such/t.csv"))));
    QVERIFY(!page->ExportCsv(dir.filePath(QStringLiteral("no/such/t.csv")), error));
    QVERIFY(!error.isEmpty());

    // The community shows nowhere: page, files, results pane, settings.
    for (const QString &text : {PageTexts(page), some, all, w->MemoBResult->ShownText()})
        QVERIFY(!text.contains(kCommunity));

    // Clear forgets them.
    page->Clear();
    QCOMPARE(page->TableTraps->model()->rowCount(), 0);
    QCOMPARE(page->Log().Size(), size_t(0));
    WindowFixture::Destroy(w);
}

void TestTrapLog::offShowsNothing() {
    WindowFixture f;
    auto w = f.Make();
    TTrapLogPage *page = w->TrapLogPage;
    // A new installation: the box unticked, no Traps page, no listening.
    QVERIFY(!page->CheckBoxListenTraps->isChecked());
    QVERIFY(!w->PageControl1->isTabVisible(w->PageControl1->indexOf(page)));
    QVERIFY(!page->Listening());
    // The box sits on the Options page at its specified size without
    // covering any of its controls.
    QCOMPARE(page->CheckBoxListenTraps->parentWidget(), w->TabSheet2);
    for (QWidget *other : w->TabSheet2->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        if (other != page->CheckBoxListenTraps && !other->isHidden())
            QVERIFY2(!other->geometry().intersects(page->CheckBoxListenTraps->geometry()),
                     other->metaObject()->className());
    QVERIFY(QRect(0, 0, 333, 400).contains(page->CheckBoxListenTraps->geometry()));
    QCOMPARE(RunSnmpTrap({"-v2c", "-c", kCommunity, Target(), "", "1.3.6.1.6.3.1.1.5.1"}), 0);
    QTest::qWait(500);
    page->Refresh();
    QCOMPARE(page->Log().NextSeq(), uint64_t(1));
    QCOMPARE(page->Model()->rowCount(), 0);
    // The page's own controls are not even made while it is not shown.
    QVERIFY(!page->TableTraps);

    // Ticking the box listens at once and shows the page; unticking stops.
    page->CheckBoxListenTraps->setChecked(true);
    QVERIFY(page->Listening());
    QVERIFY(page->TableTraps);
    QCOMPARE(page->TableTraps->model(), page->Model());
    QVERIFY(w->PageControl1->isTabVisible(w->PageControl1->indexOf(page)));
    QCOMPARE(RunSnmpTrap({"-v2c", "-c", kCommunity, Target(), "", "1.3.6.1.6.3.1.1.5.2"}), 0);
    QVERIFY(WaitForRecords(page, 1));
    QCOMPARE(page->Log().At(0).Name, std::string("warmStart"));
    w->PageControl1->setCurrentWidget(page);
    page->CheckBoxListenTraps->setChecked(false);
    QVERIFY(!page->Listening());
    QCOMPARE(w->PageControl1->currentWidget(), w->TabSheet1);
    QVERIFY(!w->PageControl1->isTabVisible(w->PageControl1->indexOf(page)));
    QCOMPARE(RunSnmpTrap({"-v2c", "-c", kCommunity, Target(), "", "1.3.6.1.6.3.1.1.5.1"}), 0);
    QTest::qWait(500);
    QCOMPARE(page->Log().NextSeq(), uint64_t(2));

    // The choice is kept in a section of its own, once the box was used.
    WindowFixture::Destroy(w);
    QSettings s(f.SettingsFile(), QSettings::IniFormat);
    QCOMPARE(s.value(QStringLiteral("Trap log/Listen")).toString(), QStringLiteral("0"));
    QCOMPARE(s.value(QStringLiteral("Trap log/Keep")).toString(), QStringLiteral("10000"));
    // A new installation's file gets no such section.
    WindowFixture fresh;
    auto untouched = fresh.Make();
    WindowFixture::Destroy(untouched);
    QVERIFY(!QSettings(fresh.SettingsFile(), QSettings::IniFormat).childGroups().contains(QStringLiteral("Trap log")));
}

void TestTrapLog::floodKeepsTheNewest() {
    WindowFixture f;
    constexpr int kKeep = 50;
    constexpr uint32_t kSent = 3000;
    WriteTrapSettings(f, true, kKeep);
    auto w = f.Make();
    TTrapLogPage *page = w->TrapLogPage;
    QVERIFY2(page->Listening(), qPrintable(page->Problem()));
    QVERIFY(page->LabelKeep->text().startsWith(QStringLiteral("Keeping the newest 50 traps")));

    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    QVERIFY(fd >= 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from), 0);
    socklen_t len = sizeof from;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&from), &len);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(uint16_t(TrapPort()));
    // In bursts the socket's buffer holds, so that none is lost on the way
    // and the newest are known.
    for (uint32_t n = 1; n <= kSent; ++n) {
        const std::vector<uint8_t> packet = NumberedTrap(n);
        QVERIFY(::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) > 0);
        if (n % 100 == 0) QVERIFY2(WaitForRecords(page, n), qPrintable(QString::number(page->Log().NextSeq())));
    }
    ::close(fd);
    page->Refresh();
    QCOMPARE(page->Log().Size(), size_t(kKeep));
    QCOMPARE(page->Log().Dropped(), uint64_t(kSent - kKeep));
    QCOMPARE(page->TableTraps->model()->rowCount(), kKeep);
    const QString source = QStringLiteral("127.0.0.1:%1").arg(ntohs(from.sin_port));
    for (int r = 0; r < kKeep; ++r) {
        const uint32_t n = kSent - kKeep + 1 + uint32_t(r);
        QCOMPARE(Cell(page, r, 1), source);
        QVERIFY2(Cell(page, r, 6).endsWith(QStringLiteral("ifInOctets.1 **** (cntr32) %1").arg(n)),
                 qPrintable(Cell(page, r, 6)));
    }
    QVERIFY(page->LabelKeep->text().contains(QStringLiteral("50 kept, 2950 dropped")));
    // A filter over a full log sees only what is kept.
    page->EditFilter->setText(QStringLiteral("(cntr32) 2999"));
    QCOMPARE(page->TableTraps->model()->rowCount(), 1);
    page->EditFilter->setText(QStringLiteral("(cntr32) 10"));
    QCOMPARE(page->TableTraps->model()->rowCount(), 0);
    QVERIFY(!PageTexts(page).contains(kCommunity));
    WindowFixture::Destroy(w);
}

// Listening and contacted: the results pane writes the trap as ever, and
// the page logs it with the same lines.
void TestTrapLog::contactedShowsBoth() {
    testsupport::BadAgent agent;
    QVERIFY(agent.start(testsupport::BadAgent::Serve(testsupport::BadAgent::SystemTable())));
    WindowFixture f;
    WriteTrapSettings(f, true);
    auto w = f.Make();
    TTrapLogPage *page = w->TrapLogPage;
    QVERIFY(page->Listening());
    w->CurrentAgent = QString::fromStdString(agent.address());
    w->EditCommunity->setText(QStringLiteral("public"));
    w->SpeedButtonContactClick();
    QVERIFY(QTest::qWaitFor([&] { return w->OperationState != OpContacting; }, 10000));
    QCOMPARE(w->OperationState, OpContacted);
    const int mark = ResultLines(*w).size();
    QCOMPARE(
        RunSnmpTrap({"-v2c", "-c", kCommunity, Target(), "", "1.3.6.1.6.3.1.1.5.4", "1.3.6.1.2.1.1.5.0", "s", "both"}),
        0);
    QVERIFY(QTest::qWaitFor([&] { return ResultLines(*w).mid(mark).contains(QStringLiteral("** TRAP END **")); }));
    QVERIFY(WaitForRecords(page, 1));
    const QStringList pane = ResultLines(*w).mid(mark);
    QCOMPARE(pane.first(), QStringLiteral("** TRAP START **"));
    QVERIFY(pane[1].startsWith(QStringLiteral("Trap received from: 127.0.0.1")));
    QStringList logged;
    for (const std::string &b : page->Log().At(0).Bindings) logged << QString::fromStdString(b);
    QCOMPARE(pane.mid(2, pane.size() - 3), logged);
    QCOMPARE(logged.last(), QStringLiteral("sysName.0 **** (octets) both"));
    QCOMPARE(page->Log().At(0).Name, std::string("linkUp"));
    QCOMPARE(w->OperationState, OpContacted);
    WindowFixture::Destroy(w);
}

void TestTrapLog::takenPortSaysWhy() {
    // Another program holds the trap port.
    const int port = testsupport::FreeUdpPort();
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_ANY);
    at.sin_port = htons(uint16_t(port));
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
    const QByteArray saved = qgetenv(KXWSNMP_TRAP_PORT_ENV);
    qputenv(KXWSNMP_TRAP_PORT_ENV, QByteArray::number(port));

    WindowFixture f;
    auto w = f.Make();
    TTrapLogPage *page = w->TrapLogPage;
    const int before = ResultLines(*w).size();
    page->CheckBoxListenTraps->setChecked(true);
    QVERIFY(!page->Listening());
    QVERIFY(page->Problem().contains(QString::number(port)));
    const QStringList added = ResultLines(*w).mid(before);
    QCOMPARE(added.size(), 1);
    QCOMPARE(added[0], page->Problem());
    QCOMPARE(page->LabelListen->text(), page->Problem());
    // Once the port is free, ticking again listens.
    ::close(fd);
    page->CheckBoxListenTraps->setChecked(false);
    page->CheckBoxListenTraps->setChecked(true);
    QVERIFY(page->Listening());
    QVERIFY(page->Problem().isEmpty());
    WindowFixture::Destroy(w);
    qputenv(KXWSNMP_TRAP_PORT_ENV, saved);
}

// SNMPv3 from net-snmp's tools for the user of the Options page, with the
// tool's own state in dir rather than in $HOME.
int RunV3(const QString &dir, const QStringList &args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MIBS"), QString());
    env.insert(QStringLiteral("MIBDIRS"), QStringLiteral("/nonexistent"));
    env.insert(QStringLiteral("SNMPCONFPATH"), QStringLiteral("/nonexistent"));
    env.insert(QStringLiteral("SNMP_PERSISTENT_DIR"), dir);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("snmptrap"),
            QStringList{QStringLiteral("-M"), QStringLiteral("/nonexistent"), QStringLiteral("-m"), QString(),
                        QStringLiteral("-v3"), QStringLiteral("-r"), QStringLiteral("1"), QStringLiteral("-t"),
                        QStringLiteral("2")} +
                args);
    if (!p.waitForStarted(5000)) return -1;
    if (!QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 20000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

void TestTrapLog::v3OfTheOptionsUser() {
    const QString user = QStringLiteral("trapuser"), authPass = QStringLiteral("Auth-Secret-17"),
                  privPass = QStringLiteral("Priv-Secret-42");
    testsupport::BadAgent agent;
    QVERIFY(agent.start(testsupport::BadAgent::Serve(testsupport::BadAgent::SystemTable())));
    QTemporaryDir state;
    WindowFixture f;
    WriteTrapSettings(f, true);
    auto w = f.Make();
    TTrapLogPage *page = w->TrapLogPage;
    QVERIFY(page->Listening());
    // The v3 user of the "SNMP protocol" group, applied; the contact stays
    // SNMPv1.
    auto choose = [](QComboBox *box, smiUINT32 v) { box->setCurrentIndex(box->findData(QVariant::fromValue(v))); };
    w->EditV3User->setText(user);
    choose(w->ComboBoxV3Level, KXSNMP_AUTH_PRIV);
    choose(w->ComboBoxV3Auth, KXSNMP_AUTH_SHA);
    choose(w->ComboBoxV3Priv, KXSNMP_PRIV_AES128);
    w->EditV3AuthPassphrase->setText(authPass);
    w->EditV3PrivPassphrase->setText(privPass);
    w->ButtonApplyOptionsClick(nullptr);
    QVERIFY2(page->V3Problem().isEmpty(), qPrintable(page->V3Problem()));
    w->CurrentAgent = QString::fromStdString(agent.address());
    w->EditCommunity->setText(QStringLiteral("public"));
    w->SpeedButtonContactClick();
    QVERIFY(QTest::qWaitFor([&] { return w->OperationState != OpContacting; }, 10000));
    QCOMPARE(w->OperationState, OpContacted);
    const int mark = ResultLines(*w).size();

    const QStringList keys = {QStringLiteral("-u"), user,  QStringLiteral("-l"), QStringLiteral("authPriv"),
                              QStringLiteral("-a"), "SHA", QStringLiteral("-A"), authPass,
                              QStringLiteral("-x"), "AES", QStringLiteral("-X"), privPass};
    // A trap from the sender's own engine: keys localized to it on arrival.
    QCOMPARE(RunV3(state.path(), keys + QStringList{"-e", "0x80000000aabbccdd01", Target(), "", "1.3.6.1.6.3.1.1.5.4",
                                                    "1.3.6.1.2.1.1.5.0", "s", "v3 trap"}),
             0);
    QVERIFY(WaitForRecords(page, 1));
    // An inform discovers our engine and ends with 0 once acknowledged.
    QCOMPARE(RunV3(state.path(), keys + QStringList{"-Ci", Target(), "", "1.3.6.1.4.1.99999.0.2", "1.3.6.1.2.1.1.5.0",
                                                    "s", "v3 inform"}),
             0);
    QVERIFY(WaitForRecords(page, 2));
    page->Refresh();
    QCOMPARE(page->TableTraps->model()->rowCount(), 2);
    struct Row {
        const char *type, *name, *binding;
    } rows[] = {{"trap", "linkUp", "sysName.0 **** (octets) v3 trap"},
                {"inform", "enterprises.99999.0.2", "sysName.0 **** (octets) v3 inform"}};
    for (int r = 0; r < 2; ++r) {
        QCOMPARE(Cell(page, r, 2), QStringLiteral("v3"));
        QCOMPARE(Cell(page, r, 3), QString::fromLatin1(rows[r].type));
        QCOMPARE(Cell(page, r, 4), QStringLiteral("********"));
        QCOMPARE(Cell(page, r, 5), QString::fromLatin1(rows[r].name));
        QVERIFY2(Cell(page, r, 6).contains(QString::fromLatin1(rows[r].binding)), qPrintable(Cell(page, r, 6)));
    }
    // Contacted: the results pane writes the v3 trap as any other.
    QVERIFY(QTest::qWaitFor([&] { return ResultLines(*w).mid(mark).contains(QStringLiteral("** TRAP END **")); }));
    const QStringList pane = ResultLines(*w).mid(mark);
    QCOMPARE(pane.first(), QStringLiteral("** TRAP START **"));
    QVERIFY(pane[1].startsWith(QStringLiteral("Trap received from: 127.0.0.1")));
    QStringList logged;
    for (const std::string &b : page->Log().At(0).Bindings) logged << QString::fromStdString(b);
    QCOMPARE(pane.mid(2, logged.size()), logged);

    // Wrong keys, another user, a lower level: none arrives.
    const QStringList refused[] = {
        {"-u", user, "-l", "authPriv", "-a", "SHA", "-A", "wrong-auth-pass", "-x", "AES", "-X", privPass},
        {"-u", user, "-l", "authPriv", "-a", "SHA", "-A", authPass, "-x", "AES", "-X", "wrong-priv-pass"},
        {"-u", "stranger", "-l", "authPriv", "-a", "SHA", "-A", authPass, "-x", "AES", "-X", privPass},
        {"-u", user, "-l", "noAuthNoPriv"},
    };
    for (const QStringList &k : refused)
        QCOMPARE(RunV3(state.path(), k + QStringList{Target(), "", "1.3.6.1.6.3.1.1.5.3"}), 0);
    QTest::qWait(500);
    page->Refresh();
    QCOMPARE(page->Log().NextSeq(), uint64_t(3));
    QVERIFY2(page->LabelListen->text().contains(QStringLiteral("SNMPv3: 4 refused, the last: ")),
             qPrintable(page->LabelListen->text()));
    // Neither the user nor a passphrase shows on the page or in the pane.
    for (const QString &text : {PageTexts(page), w->MemoBResult->ShownText()})
        for (const QString &secret : {user, authPass, privPass}) QVERIFY2(!text.contains(secret), qPrintable(secret));

    // Settings that cannot work are named on the page; no user is taken.
    w->EditV3PrivPassphrase->setText(QStringLiteral("short"));
    w->ButtonApplyOptionsClick(nullptr);
    QVERIFY(page->V3Problem().startsWith(QStringLiteral("SNMPv3 traps are not accepted: ")));
    QVERIFY(page->LabelListen->text().contains(page->V3Problem()));
    QCOMPARE(RunV3(state.path(), keys + QStringList{"-e", "0x80000000aabbccdd01", Target(), "", "1.3.6.1.6.3.1.1.5.4"}),
             0);
    QTest::qWait(500);
    QCOMPARE(page->Log().NextSeq(), uint64_t(3));
    WindowFixture::Destroy(w);
}

// corvagentd's notify targets, the window among them: its coldStart as an
// SNMPv1 and v2c trap, a v2c inform, and an SNMPv3 trap and inform of the
// options' user; the informs acknowledged.
void TestTrapLog::fromOurAgent() {
    WindowFixture f;
    WriteTrapSettings(f, true);
    auto w = f.Make();
    TTrapLogPage *page = w->TrapLogPage;
    QVERIFY2(page->Listening(), qPrintable(page->Problem()));
    w->EditV3User->setText(QStringLiteral("trapuser"));
    auto choose = [](QComboBox *box, smiUINT32 v) { box->setCurrentIndex(box->findData(QVariant::fromValue(v))); };
    choose(w->ComboBoxV3Level, KXSNMP_AUTH_PRIV);
    choose(w->ComboBoxV3Auth, KXSNMP_AUTH_SHA);
    choose(w->ComboBoxV3Priv, KXSNMP_PRIV_AES128);
    w->EditV3AuthPassphrase->setText(QStringLiteral("Auth-Secret-17"));
    w->EditV3PrivPassphrase->setText(QStringLiteral("Priv-Secret-42"));
    w->ButtonApplyOptionsClick(nullptr);
    QVERIFY2(page->V3Problem().isEmpty(), qPrintable(page->V3Problem()));

    testsupport::Corvagentd agent;
    const std::string conf = agent.dir.file("agent.conf"), to = Target().toStdString();
    testsupport::WriteFile(conf, "v3-user trapuser SHA Auth-Secret-17 AES Priv-Secret-42 read\n"
                                 "notify " + to + " trap v1 public\n"
                                 "notify " + to + " trap v2c \"a trap community\"  # quoted\n"
                                 "notify " + to + " inform v2c public\n"
                                 "notify " + to + " trap v3 trapuser\n"
                                 "notify " + to + " inform v3 trapuser\n");
    QVERIFY2(agent.start({}, {"--config", conf}), agent.log().c_str());
    QVERIFY2(WaitForRecords(page, 5), agent.log().c_str());
    page->Refresh();
    QStringList kinds;
    for (int r = 0; r < page->TableTraps->model()->rowCount(); ++r) {
        QCOMPARE(Cell(page, r, 5), QStringLiteral("coldStart"));
        QCOMPARE(Cell(page, r, 4), QStringLiteral("********"));
        kinds << Cell(page, r, 2) + u' ' + Cell(page, r, 3);
    }
    kinds.removeDuplicates();
    kinds.sort();
    QCOMPARE(kinds, QStringList({"v1 trap", "v2c inform", "v2c trap", "v3 inform", "v3 trap"}));
    // The agent is stopped while the window's loop runs no more: the
    // acknowledgements came before.
    QVERIFY(agent.stop());
    QVERIFY2(agent.log().find("informs: 2 sent, 2 acknowledged, 0 given up") != std::string::npos,
             agent.log().c_str());
    WindowFixture::Destroy(w);
}

int main(int argc, char **argv) {
    PrepareTestProcess();
    QTemporaryDir runtime;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    QApplication app(argc, argv);
    TestTrapLog t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_traplog_page.moc"
