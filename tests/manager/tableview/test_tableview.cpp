// The table view on the real window offscreen and brantle --export-table,
// both against Debian's snmpd on loopback and compared with what net-snmp's
// snmptable reads from the same agent: ifTable in SNMPv1 (GetNext) and
// SNMPv2c (GetBulk), a sparse table with an index of another table, and the
// errors of a node that is no table.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QtTest>

#include "TableView.h"
#include "TestSupport.h"
#include "WindowFixture.h"

namespace {

using Table = QList<QStringList>; // the header, then the rows

// ifRcvAddressTable served by snmpd's override directives: three rows of
// ifIndex and an address (two of six bytes, one "abc"), with holes.
const char *kSparseConfig = "override .1.3.6.1.2.1.31.1.4.1.2.1.6.0.1.2.3.4.5 integer 1\n"
                            "override .1.3.6.1.2.1.31.1.4.1.3.1.6.0.1.2.3.4.5 integer 2\n"
                            "override .1.3.6.1.2.1.31.1.4.1.3.2.3.97.98.99 integer 3\n"
                            "override .1.3.6.1.2.1.31.1.4.1.2.3.6.0.1.2.3.4.5 integer 2\n";
const char *kSparseCsv = "ifIndex,ifRcvAddressAddress,ifRcvAddressStatus,ifRcvAddressType\r\n"
                         "1,00.01.02.03.04.05 (hex),1,2\r\n"
                         "2,abc,,3\r\n"
                         "3,00.01.02.03.04.05 (hex),2,\r\n";

// The columns of ifTable whose values stay put between two readings.
const QStringList kSteadyColumns = {QStringLiteral("ifIndex"),       QStringLiteral("ifDescr"),
                                    QStringLiteral("ifType"),        QStringLiteral("ifMtu"),
                                    QStringLiteral("ifSpeed"),       QStringLiteral("ifPhysAddress"),
                                    QStringLiteral("ifAdminStatus"), QStringLiteral("ifOperStatus")};

// RFC 4180 fields, CRLF or LF line ends.
Table ParseCsv(const QString &text) {
    Table rows;
    QStringList row;
    QString field;
    bool quoted = false, any = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            row << field;
            field.clear();
        } else if (c == u'\r') {
        } else if (c == u'\n') {
            row << field;
            rows << row;
            row.clear();
            field.clear();
            any = false;
            continue;
        } else {
            field += c;
        }
        any = true;
    }
    if (any) rows << (row << field);
    return rows;
}

// snmptable's reading of the same agent: enumerations as numbers, the
// index first; holes are "?".
Table SnmpTable(int port, const char *version, const char *table) {
    const auto r = testsupport::RunCommand({"snmptable", std::string("-v") + version, "-c", "public", "-Cf", ",", "-Ci",
                                            "-Oe", "-M", testsupport::SourceDir() + "/mibs", "-m", "IF-MIB",
                                            "127.0.0.1:" + std::to_string(port), table});
    Table rows = ParseCsv(QString::fromStdString(r.out));
    // "SNMP table: IF-MIB::ifTable" and an empty line come first.
    if (rows.size() >= 2) rows = rows.mid(2);
    return rows;
}

// Our value text as snmptable writes that value: the hex bytes of an
// address as "2:fc:0:0:0:1", a zero-length string as nothing.
QString AsTheirs(const QString &ours) {
    if (ours == QStringLiteral(" (zero-length)")) return {};
    if (!ours.endsWith(QStringLiteral(" (hex)"))) return ours;
    QStringList bytes;
    for (const QString &b : ours.chopped(6).split(u'.')) bytes << QString::number(b.toInt(nullptr, 16), 16);
    return bytes.join(u':');
}

// The same rows, the same index, the same header after the index columns,
// and the same values in the columns named.
// Rows are compared in the order of their first index: snmptable puts a row
// that only a later column has at the end.
void CompareWithSnmpTable(Table ours, Table theirs, const QStringList &columns) {
    QVERIFY2(theirs.size() >= 2, "snmptable read nothing");
    auto byFirstIndex = [](const QStringList &a, const QStringList &b) {
        return a[0].section(u'.', 0, 0).toLongLong() < b[0].section(u'.', 0, 0).toLongLong();
    };
    std::stable_sort(ours.begin() + 1, ours.end(), byFirstIndex);
    std::stable_sort(theirs.begin() + 1, theirs.end(), byFirstIndex);
    QCOMPARE(ours.size(), theirs.size());
    const QStringList &header = theirs[0];
    for (const QString &name : columns) {
        const qsizetype ourColumn = ours[0].indexOf(name), theirColumn = header.indexOf(name);
        QVERIFY2(ourColumn >= 0 && theirColumn >= 0, qPrintable(name));
        for (qsizetype r = 1; r < ours.size(); ++r) {
            QCOMPARE(ours[r][0], theirs[r][0].section(u'.', 0, 0)); // the (first) index
            const QString theirValue = theirs[r][theirColumn];
            QCOMPARE(AsTheirs(ours[r][ourColumn]), theirValue == QStringLiteral("?") ? QString() : theirValue);
        }
    }
}

Table GridTable(const TTableView &view) {
    Table t;
    QStringList header;
    for (int c = 0; c < view.Grid->columnCount(); ++c) header << view.Grid->horizontalHeaderItem(c)->text();
    t << header;
    for (int r = 0; r < view.Grid->rowCount(); ++r) {
        QStringList row;
        for (int c = 0; c < view.Grid->columnCount(); ++c) row << view.Grid->item(r, c)->text();
        t << row;
    }
    return t;
}

void Select(TFormBrantle32 &w, const QString &name) {
    for (QTreeWidgetItemIterator it(w.MibTreeView); *it; ++it)
        if ((*it)->text(0) == name) {
            w.MibTreeView->setCurrentItem(*it);
            return;
        }
    QFAIL(qPrintable(QStringLiteral("no tree item ") + name));
}

std::vector<std::string> CommandEnv(const QTemporaryDir &dir) {
    const std::string d = dir.path().toStdString();
    return {"QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + d, "XDG_RUNTIME_DIR=" + d, "BRANTLE_COMMUNITY=public",
            "KXWSNMP_TRAP_PORT=" + std::to_string(testsupport::FreeUdpPort())};
}

} // namespace

class TestTableView : public QObject {
    Q_OBJECT
private slots:
    void ifTableInTheWindow();
    void walkUndisturbed();
    void notATableInTheWindow();
    void exportTableCommand();
    void exportTableErrors();
};

void TestTableView::ifTableInTheWindow() {
    testsupport::Snmpd snmpd;
    snmpd.extraConfig = kSparseConfig;
    QVERIFY(snmpd.start("public"));
    WindowFixture f;
    TRunOverrides o;
    o.Mibs = {QStringLiteral("IF-MIB")};
    auto w = f.Make(o);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    w->CurrentAgent = QStringLiteral("127.0.0.1:%1").arg(snmpd.port);
    w->EditCommunity->setText(QStringLiteral("public"));
    QCOMPARE(w->MenuTableView->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_T));
    QVERIFY(!w->MenuTableView->toolTip().isEmpty());
    QVERIFY(w->MibTreeMenu->actions().contains(w->MenuTableView));
    QVERIFY(w->Action1->actions().contains(w->MenuTableView));

    int requests[2] = {};
    const char *versions[] = {"1", "2c"};
    for (int v = 0; v < 2; ++v) {
        w->ComboBoxSnmpVersion->setCurrentText(QString::fromLatin1(versions[v]));
        Select(*w, QStringLiteral("sysDescr"));
        QVERIFY(!w->MenuTableView->isEnabled());
        Select(*w, QStringLiteral("ifEntry"));
        QVERIFY(w->MenuTableView->isEnabled());
        // By keyboard from the tree.
        w->activateWindow();
        w->MibTreeView->setFocus();
        QTest::keyClick(w->MibTreeView, Qt::Key_T, Qt::ControlModifier);
        // Asked again, the same view reads anew.
        QCOMPARE(w->findChildren<TTableView *>().size(), v + 1);
        TTableView *view = w->OpenTableView(QStringLiteral("ifTable"));
        QVERIFY(view->Busy());
        view = nullptr;
        for (TTableView *t : w->findChildren<TTableView *>())
            if (t->Layout().table == "ifTable") view = t;
        QVERIFY(view);
        QVERIFY(view->isVisible());
        QVERIFY(!view->isModal() && !QApplication::activeModalWidget());
        QVERIFY(view->windowTitle().contains(QStringLiteral("ifTable")));
        QTRY_VERIFY_WITH_TIMEOUT(!view->Busy(), 15000);
        QCOMPARE(view->ErrorText(), QString());
        const Table ours = GridTable(*view);
        QCOMPARE(ours[0].mid(0, 3), (QStringList{"ifIndex", "ifDescr", "ifType"}));
        CompareWithSnmpTable(ours, SnmpTable(snmpd.port, versions[v], "ifTable"), kSteadyColumns);
        if (QTest::currentTestFailed()) return;
        QVERIFY(view->LabelStatus->text().startsWith(QStringLiteral("%1 rows").arg(ours.size() - 1)));

        TTableView *sparse = w->OpenTableView(QStringLiteral("ifRcvAddressTable"));
        QVERIFY(sparse && sparse != view);
        QTRY_VERIFY_WITH_TIMEOUT(!sparse->Busy(), 15000);
        QCOMPARE(sparse->Csv(), QString::fromLatin1(kSparseCsv));
        requests[v] = sparse->Requests();
    }
    // GetBulk reads the small table in one request; GetNext needs one for
    // each row of its longest column and one to see the columns end.
    QCOMPARE(requests[0], 3);
    QCOMPARE(requests[1], 1);

    TTableView *view = nullptr;
    for (TTableView *t : w->findChildren<TTableView *>())
        if (t->Layout().table == "ifTable") view = t;
    // The picture of docs/brantle.md, on request.
    if (const QByteArray shot = qgetenv("KX_TABLEVIEW_SCREENSHOT"); !shot.isEmpty()) {
        view->resize(640, 180);
        QApplication::processEvents();
        QVERIFY(view->grab().save(QString::fromLocal8Bit(shot)));
    }

    // Copy by keyboard: every cell, a line per row, tab separated.
    view->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(view));
    view->Grid->setFocus();
    QTest::keyClick(view->Grid, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(view->Grid, Qt::Key_C, Qt::ControlModifier);
    const QStringList copied = QApplication::clipboard()->text().split(u'\n');
    const Table grid = GridTable(*view);
    QCOMPARE(copied.size(), grid.size() - 1);
    QCOMPARE(copied[0], grid[1].join(u'\t'));
    // Only some cells: their columns only.
    view->Grid->clearSelection();
    view->Grid->setRangeSelected(QTableWidgetSelectionRange(0, 1, 1, 2), true);
    QCOMPARE(view->SelectionText(), grid[1].mid(1, 2).join(u'\t') + u'\n' + grid[2].mid(1, 2).join(u'\t'));

    // Export: the same CSV as the grid.
    QTemporaryDir dir;
    QString error;
    const QString path = dir.filePath(QStringLiteral("ifTable.csv"));
    QVERIFY(view->ExportTo(path, error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString csv = QString::fromUtf8(file.readAll());
    QVERIFY(csv.endsWith(QStringLiteral("\r\n")));
    QCOMPARE(ParseCsv(csv), grid);
    QVERIFY(!view->ExportTo(dir.filePath(QStringLiteral("no/such/folder/t.csv")), error));
    QVERIFY(!error.isEmpty());

    // F5 reads again; Escape closes.
    view->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(view));
    QSignalSpy read(view, &TTableView::Finished);
    QTest::keyClick(view->Grid, Qt::Key_F5);
    QTRY_COMPARE_WITH_TIMEOUT(read.size(), 1, 15000);
    QCOMPARE(read[0][0].toBool(), true);
    QCOMPARE(view->Grid->rowCount(), grid.size() - 1);
    QTest::keyClick(view->Grid, Qt::Key_Escape);
    QVERIFY(!view->isVisible());
    QCOMPARE(w->OperationState, uint8_t(OpNotContacted)); // the window's state is not touched
}

// A walk running in the window goes on undisturbed while the view reads.
void TestTableView::walkUndisturbed() {
    testsupport::Snmpd snmpd;
    QVERIFY(snmpd.start("public"));
    WindowFixture f;
    auto w = f.Make();
    w->CurrentAgent = QStringLiteral("127.0.0.1:%1").arg(snmpd.port);
    w->EditCommunity->setText(QStringLiteral("public"));
    w->SpeedButtonContactClick();
    QTRY_COMPARE_WITH_TIMEOUT(w->OperationState, uint8_t(OpContacted), 10000);
    Select(*w, QStringLiteral("interfaces"));
    const int before = ResultLines(*w).size();
    w->SpeedButtonQueryClick();
    QCOMPARE(w->OperationState, uint8_t(OpBrowsing));
    TTableView *view = w->OpenTableView(QStringLiteral("ifTable"));
    QVERIFY(view);
    QTRY_VERIFY_WITH_TIMEOUT(w->OperationState == OpBrowseFinished && !view->Busy(), 30000);
    QCOMPARE(view->ErrorText(), QString());
    const QStringList lines = ResultLines(*w).mid(before);
    QVERIFY(lines.contains(QStringLiteral("***** SNMP BROWSE END *****")));
    QCOMPARE(lines.filter(QStringLiteral("ifDescr.")).size(), view->Grid->rowCount());
    for (const QString &l : lines) QVERIFY2(!l.contains(QStringLiteral("TIMEOUT")), qPrintable(l));
}

void TestTableView::notATableInTheWindow() {
    WindowFixture f;
    auto w = f.Make();
    QCOMPARE(w->OpenTableView(QStringLiteral("sysDescr")), nullptr);
    QCOMPARE(f.boxes.size(), 1);
    QCOMPARE(f.boxes[0].Text, QStringLiteral("sysDescr is not a table (scalar)"));
    QVERIFY(w->findChildren<TTableView *>().isEmpty());
    // No agent: the view says so and keeps the columns.
    w->CurrentAgent = QStringLiteral("127.0.0.1:%1").arg(testsupport::FreeUdpPort());
    w->EditRetransmit->setText(QStringLiteral("0"));
    w->EditTimeout->setText(QStringLiteral("200"));
    TTableView *view = w->OpenTableView(QStringLiteral("ifTable"));
    QVERIFY(view);
    QTRY_VERIFY_WITH_TIMEOUT(!view->Busy(), 5000);
    QCOMPARE(view->ErrorText(), QStringLiteral("no answer (time-out)"));
    QVERIFY(view->LabelStatus->text().startsWith(QStringLiteral("no answer (time-out)")));
    QCOMPARE(view->Grid->rowCount(), 0);
    QCOMPARE(view->Grid->horizontalHeaderItem(0)->text(), QStringLiteral("ifIndex"));
}

void TestTableView::exportTableCommand() {
    testsupport::Snmpd snmpd;
    snmpd.extraConfig = kSparseConfig;
    QVERIFY(snmpd.start("public"));
    QTemporaryDir dir;
    const auto env = CommandEnv(dir);
    const std::string brantle = testsupport::BinDir() + "/brantle";
    const std::string agent = "127.0.0.1:" + std::to_string(snmpd.port);
    const std::string out = dir.filePath(QStringLiteral("out.csv")).toStdString();
    for (const char *version : {"1", "2c"}) {
        auto r = testsupport::RunCommand(
            {brantle, "--agent", agent, "--snmp-version", version, "--mib", "IF-MIB", "--export-table", "ifTable", out},
            env);
        QVERIFY2(r.exitCode == 0, r.err.c_str());
        QCOMPARE(r.out, std::string());
        const QString csv = QString::fromStdString(testsupport::ReadFile(out));
        QVERIFY(csv.startsWith(QStringLiteral("ifIndex,ifDescr,ifType,ifMtu,ifSpeed,ifPhysAddress,")));
        CompareWithSnmpTable(ParseCsv(csv), SnmpTable(snmpd.port, version, "ifTable"), kSteadyColumns);
        if (QTest::currentTestFailed()) return;

        // Sparse, with an index of another table and a string index.
        // snmptable -v1 stops at the first column's end and drops the row
        // only the second column has: its SNMPv2c reading is the reference.
        r = testsupport::RunCommand({brantle, "--agent", agent, "--snmp-version", version, "--mib", "IF-MIB",
                                     "--export-table", "ifRcvAddressTable", out},
                                    env);
        QVERIFY2(r.exitCode == 0, r.err.c_str());
        const std::string sparse = testsupport::ReadFile(out);
        QCOMPARE(QString::fromStdString(sparse), QString::fromLatin1(kSparseCsv));
        Table ours = ParseCsv(QString::fromStdString(sparse));
        // snmptable shows the index as one column: compare the values.
        for (QStringList &row : ours) row.removeAt(1);
        CompareWithSnmpTable(ours, SnmpTable(snmpd.port, "2c", "ifRcvAddressTable"),
                             {QStringLiteral("ifRcvAddressStatus"), QStringLiteral("ifRcvAddressType")});
        if (QTest::currentTestFailed()) return;
    }
}

void TestTableView::exportTableErrors() {
    testsupport::Snmpd snmpd;
    QVERIFY(snmpd.start("public"));
    QTemporaryDir dir;
    const auto env = CommandEnv(dir);
    const std::string brantle = testsupport::BinDir() + "/brantle";
    const std::string agent = "127.0.0.1:" + std::to_string(snmpd.port);
    const std::string dead = "127.0.0.1:" + std::to_string(testsupport::FreeUdpPort());
    const std::string out = dir.filePath(QStringLiteral("out.csv")).toStdString();
    struct Row {
        std::string agent;
        const char *node;
        int exitCode;
        const char *message;
    } rows[] = {
        {agent, "sysDescr", 3, "brantle: --export-table: sysDescr is not a table (scalar)"},
        {agent, "noSuchNodeAnywhere", 3, "brantle: --export-table: unknown MIB node noSuchNodeAnywhere"},
        {dead, "ifTable", 1, "did not answer the contact"},
    };
    for (const Row &r : rows) {
        const auto run = testsupport::RunCommand(
            {brantle, "--agent", r.agent, "--export-table", r.node, out, "--community", "public"}, env);
        QCOMPARE(run.exitCode, r.exitCode);
        QVERIFY2(run.err.find(r.message) != std::string::npos, run.err.c_str());
        QVERIFY(!QFile::exists(QString::fromStdString(out)));
    }
    // A usage error names what is missing.
    const auto usage = testsupport::RunCommand({brantle, "--export-table", "ifTable"}, env);
    QCOMPARE(usage.exitCode, 2);
    QVERIFY2(usage.err.find("--export-table needs a node and a file") != std::string::npos, usage.err.c_str());
}

int main(int argc, char **argv) {
    PrepareTestProcess();
    QTemporaryDir runtime;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    QApplication app(argc, argv);
    TestTableView t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_tableview.moc"
