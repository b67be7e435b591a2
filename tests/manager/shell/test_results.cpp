// What becomes of results beyond the pane: the pane's capacity as a setting,
// the word given when a save finds lines dropped, and the record of a walk
// (File > "Record walk to file...", --save-walk) against real agents.
#include <QAction>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "BadAgent.h"
#include "TestSupport.h"
#include "WindowFixture.h"

namespace {

QStringList FileLines(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {QStringLiteral("<unreadable>")};
    QString text = QString::fromUtf8(f.readAll());
    if (text.endsWith(u'\n')) text.chop(1);
    return text.split(u'\n');
}

// A system group with n objects of our own inside it, as snmpwalk sees it.
testsupport::BadAgent::Table BigSystem(int n) {
    testsupport::BadAgent::Table table = testsupport::BadAgent::SystemTable();
    for (int i = 1; i <= n; ++i)
        table[testsupport::ParseOid("1.3.6.1.2.1.1.9.1.3." + std::to_string(i))] =
            testsupport::WireValue::Octets("object number " + std::to_string(i));
    return table;
}

} // namespace

class TestResults : public QObject {
    Q_OBJECT
private slots:
    void capacitySetting_data();
    void capacitySetting();
    void saveSaysWhatWasDropped();
    void recordWalkFromTheWindow();
    void saveWalkEqualsSnmpwalk();
    void saveWalkErrors();
};

void TestResults::capacitySetting_data() {
    QTest::addColumn<QString>("stored"); // [Results] Capacity in the file; "-": no section
    QTest::addColumn<QString>("typed");  // then typed on the Options page and applied
    QTest::addColumn<qint64>("loaded");
    QTest::addColumn<qint64>("applied");
    QTest::addColumn<QString>("box");
    QTest::newRow("fresh installation") << "-" << "" << qint64(2000000) << qint64(2000000) << "";
    QTest::newRow("stored") << "50000" << "" << qint64(50000) << qint64(50000) << "";
    QTest::newRow("stored too small") << "5" << "" << qint64(2000000) << qint64(2000000) << "";
    QTest::newRow("stored no number") << "lots" << "" << qint64(2000000) << qint64(2000000) << "";
    QTest::newRow("applied") << "-" << "30000" << qint64(2000000) << qint64(30000) << "";
    QTest::newRow("applied too small") << "-" << "9999" << qint64(2000000) << qint64(2000000)
                                       << "Capacity must be at least 10000 characters";
    QTest::newRow("applied no number") << "-" << "many" << qint64(2000000) << qint64(2000000)
                                       << "'many' is not a valid integer value";
}

void TestResults::capacitySetting() {
    QFETCH(QString, stored);
    QFETCH(QString, typed);
    QFETCH(qint64, loaded);
    QFETCH(qint64, applied);
    QFETCH(QString, box);
    WindowFixture f;
    if (stored != QLatin1String("-")) {
        QSettings s(f.SettingsFile(), QSettings::IniFormat);
        s.setValue(QStringLiteral("Results/Capacity"), stored);
    }
    auto w = f.Make();
    // The field fits between the page's last controls.
    QVERIFY(!w->EditResultsCapacity->geometry().intersects(w->ButtonApplyOptions->geometry()));
    QVERIFY(w->EditResultsCapacity->width() >= 52);
    QVERIFY(w->EditResultsCapacity->fontMetrics().horizontalAdvance(QStringLiteral("2000000")) <
            w->EditResultsCapacity->width() - 6);
    QCOMPARE(w->MemoBResult->Capacity(), loaded);
    QCOMPARE(w->EditResultsCapacity->text(), QString::number(loaded));
    if (!typed.isEmpty()) {
        w->EditResultsCapacity->setText(typed);
        w->ButtonApplyOptionsClick();
    }
    QCOMPARE(w->MemoBResult->Capacity(), applied);
    QCOMPARE(f.boxes.isEmpty() ? QString() : f.boxes.last().Text, box);
    WindowFixture::Destroy(w);
    QSettings s(f.SettingsFile(), QSettings::IniFormat);
    // A fresh installation's default is not written.
    const bool untouched = stored == QLatin1String("-") && applied == 2000000;
    QCOMPARE(s.value(QStringLiteral("Results/Capacity")).toString(),
             untouched ? QString() : QString::number(applied));
}

void TestResults::saveSaysWhatWasDropped() {
    WindowFixture f;
    auto w = f.Make();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("results.txt"));
    // Nothing dropped: saved without a word.
    w->SaveResultsReported(path);
    QVERIFY(f.boxes.isEmpty());
    QCOMPARE(w->MemoBResult->DroppedCount(), uint64_t(0));

    // A smaller pane than its lines: the oldest are shed, and the save says
    // how many, as the file shows.
    w->EditResultsCapacity->setText(QStringLiteral("10000"));
    w->ButtonApplyOptionsClick();
    for (int i = 0; i < 2000; ++i) w->AddResultLine(QStringLiteral("line %1 of the test").arg(i, 4, 10, QChar(u'0')));
    const uint64_t dropped = w->MemoBResult->DroppedCount();
    QVERIFY(dropped > 0);
    w->SaveResultsReported(path);
    const QStringList saved = FileLines(path);
    QCOMPARE(saved.size(), w->MemoBResult->LineCount());
    QCOMPARE(saved.last(), QStringLiteral("line 1999 of the test"));
    QCOMPARE(f.boxes.size(), 1);
    QVERIFY2(f.boxes[0].Text.contains(QStringLiteral("The %1 lines before them were dropped").arg(dropped)),
             qPrintable(f.boxes[0].Text));
    QVERIFY(f.boxes[0].Text.contains(QStringLiteral("last %1 lines").arg(saved.size())));
    // Clear starts the count again.
    w->SpeedButtonClearClick();
    QCOMPARE(w->MemoBResult->DroppedCount(), uint64_t(0));
}

// The window's record holds the walk's lines even where the pane has shed
// them, and only the walk's: not the start-up or contact lines.
void TestResults::recordWalkFromTheWindow() {
    testsupport::BadAgent agent;
    QVERIFY(agent.start(testsupport::BadAgent::Serve(BigSystem(3000))));
    WindowFixture f;
    auto w = f.Make();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("walk.txt"));
    QString error;
    QVERIFY(w->StartWalkRecord(path, error));
    QVERIFY(w->MenuRecordWalk->isChecked());
    w->EditResultsCapacity->setText(QStringLiteral("20000"));
    w->ButtonApplyOptionsClick();
    w->CurrentAgent = QString::fromStdString(agent.address());
    w->SpeedButtonContactClick();
    QTRY_COMPARE_WITH_TIMEOUT(w->OperationState, uint8_t(OpContacted), 10000);
    QVERIFY(w->QueryFromOid(QStringLiteral("1.3.6.1.2.1.1")));
    QTRY_VERIFY_WITH_TIMEOUT(w->OperationState != OpBrowsing, 60000);
    QCOMPARE(w->OperationState, uint8_t(OpBrowseFinished));
    QVERIFY(w->MemoBResult->DroppedCount() > 0);
    const QStringList walk = FileLines(path);
    QCOMPARE(walk.first(), QStringLiteral("***** SNMP BROWSE START *****"));
    QCOMPARE(walk.last(), QStringLiteral("***** SNMP BROWSE END *****"));
    // Start line, the system group's objects, then the end line.
    QCOMPARE(walk.size(), 1 + int(testsupport::BadAgent::SystemTable().size()) - 1 + 3000 + 1);
    QVERIFY(walk[1].startsWith(QStringLiteral("sysDescr.0 **** ")));
    // What the pane still holds of the walk is the record's end.
    const QStringList pane = w->MemoBResult->Text().split(u'\n');
    QCOMPARE(walk.mid(walk.size() - 100), pane.mid(pane.size() - 100));
    QVERIFY(w->StopWalkRecord(error));
    QVERIFY(!w->MenuRecordWalk->isChecked());
}

// A 100,000-object walk with --save-walk holds exactly snmpwalk's objects
// in order, while --save-results says on stderr how many lines the pane
// dropped.
void TestResults::saveWalkEqualsSnmpwalk() {
    constexpr int kObjects = 100000;
    testsupport::BadAgent agent;
    QVERIFY(agent.start(testsupport::BadAgent::Serve(BigSystem(kObjects))));
    testsupport::TempDir dir;
    const std::string walk = dir.file("walk.txt"), results = dir.file("results.txt");
    const auto r = testsupport::RunCommand({testsupport::BinDir() + "/brantle", "--agent", agent.address(), "--query",
                                            "system", "--save-walk", walk, "--save-results", results},
                                           {"XDG_CONFIG_HOME=" + dir.path()});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(QString::fromStdString(r.err).contains(QStringLiteral("lines were dropped from the results pane")),
             r.err.c_str());
    const auto theirs = testsupport::RunCommand(
        {"snmpwalk", "-v1", "-c", "public", "-m", "", "-On", "-Oq", "-Ot", agent.address(), "1.3.6.1.2.1.1"});
    QCOMPARE(theirs.exitCode, 0);
    QStringList expected = QString::fromStdString(theirs.out).split(u'\n', Qt::SkipEmptyParts);
    QStringList ours = FileLines(QString::fromStdString(walk));
    QCOMPARE(ours.first(), QStringLiteral("***** SNMP BROWSE START *****"));
    QCOMPARE(ours.last(), QStringLiteral("***** SNMP BROWSE END *****"));
    ours = ours.mid(1, ours.size() - 2);
    QCOMPARE(ours.size(), expected.size());
    // The objects in order: each line's value against snmpwalk's, where
    // both spell it alike (the octet strings, which are all but seven).
    int compared = 0;
    for (int i = 0; i < ours.size(); ++i) {
        const QString mine = ours[i].section(QStringLiteral("(octets) "), 1);
        if (mine.isEmpty()) continue;
        const QString value = expected[i].section(u' ', 1);
        QCOMPARE(QStringLiteral("\"%1\"").arg(mine), value);
        ++compared;
    }
    QVERIFY(compared >= kObjects);
}

void TestResults::saveWalkErrors() {
    testsupport::TempDir dir;
    const std::string brantle = testsupport::BinDir() + "/brantle";
    const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + dir.path()};
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char *err;
    };
    testsupport::BadAgent agent;
    QVERIFY(agent.start(testsupport::BadAgent::Serve(testsupport::BadAgent::SystemTable())));
    const Case cases[] = {
        {{"--save-walk", dir.file("w.txt")}, 2, "--save-walk needs --query"},
        {{"--agent", agent.address(), "--query", "system", "--save-walk", dir.file("no/such/folder/w.txt")}, 1,
         "cannot write"},
        {{"--agent", agent.address(), "--query", "system", "--save-walk", "/dev/full"}, 1, "cannot write"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> argv{brantle};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto r = testsupport::RunCommand(argv, env);
        QCOMPARE(r.exitCode, c.exitCode);
        QVERIFY2(r.err.find(c.err) != std::string::npos, r.err.c_str());
    }
}

QObject *NewResultsTests() { return new TestResults; }

#include "test_results.moc"
