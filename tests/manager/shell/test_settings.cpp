// The settings file: defaults from nothing, round trips, favourites, the
// owner-only permissions and the run-only command-line values.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QSettings>
#include <QtTest>

#include <sys/stat.h>

#include "WindowFixture.h"

namespace {

// Reads the entries of the drop-down list by index. Text that stands only in the edit line is not
// among them, so the tests can tell the current agent from the listed favourites.
QStringList Items(QComboBox *c) {
    QStringList out;
    for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
    return out;
}

// Has to run before the fixture makes the window that reads the file. The folder comes first
// because QFile creates no missing folders on opening. A failed open marks the test as failed but
// returns only from this helper, not from its caller.
void WriteIni(const QString &path, const QByteArray &text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

} // namespace

// Make() loads the settings file into the controls of a real window, and destroying that window
// with reset() writes them back. A test therefore resets the window before it looks into the file.
class TestSettings : public QObject {
    Q_OBJECT
private slots:
    void defaultsFromNothing();
    void roundTrip();
    void favouritesReadInOrderWithoutDuplicates();
    void badNumbersTakeDefaults();
    void commandLineValuesAreNotSaved();
};

void TestSettings::defaultsFromNothing() {
    WindowFixture f;
    QVERIFY(!QFile::exists(f.SettingsFile()));
    auto w = f.Make();
    QCOMPARE(w->pos(), QPoint(20, 20));
    QCOMPARE(w->EditRetransmit->text(), QStringLiteral("4"));
    QCOMPARE(w->EditTimeout->text(), QStringLiteral("500"));
    QCOMPARE(w->EditCommunity->text(), QStringLiteral("tarvel"));
    QVERIFY(!w->CheckBoxBrowseAll->isChecked());
    QVERIFY(w->CheckBoxExitConfirmation->isChecked());
    QCOMPARE(w->EditPingHost->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(w->ComboBoxRSnmpAgent->currentText(), QStringLiteral("127.0.0.1"));
    QCOMPARE(w->CurrentAgent, QStringLiteral("127.0.0.1"));
    QCOMPARE(w->ComboBoxRSnmpAgent->count(), 0);
    // Read while the window still exists, as the address depends on the host and cannot be a
    // literal in the comparison below.
    const QString manager = w->EditManager->text();
    w.reset();

    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(f.SettingsFile()).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 0777), 0600);
    QSettings s(f.SettingsFile(), QSettings::IniFormat);
    s.beginGroup(QStringLiteral("Startup"));
    // The keys are sorted so that the comparison does not depend on the order QSettings returns. A
    // key added to or dropped from the group fails the test.
    QStringList keys = s.childKeys();
    keys.sort();
    QCOMPARE(keys, (QStringList{"Browse all", "Community", "Exit confirmation", "Left", "Ping host", "Retransmits",
                                "SNMP Manager", "Timeout", "Top"}));
    QCOMPARE(s.value("Top").toString(), QStringLiteral("20"));
    QCOMPARE(s.value("Browse all").toString(), QStringLiteral("0"));
    QCOMPARE(s.value("Exit confirmation").toString(), QStringLiteral("1"));
    QCOMPARE(s.value("SNMP Manager").toString(), manager);
    s.endGroup();
    s.beginGroup(QStringLiteral("Favorites"));
    // Key 0 holds the edit line and the list entries follow from 1, so an empty list leaves just
    // this key.
    QCOMPARE(s.childKeys(), QStringList{"0"});
    QCOMPARE(s.value("0").toString(), QStringLiteral("127.0.0.1"));
}

void TestSettings::roundTrip() {
    WindowFixture f;
    auto w = f.Make();
    w->move(40, 55);
    w->EditRetransmit->setText(QStringLiteral("2"));
    w->EditTimeout->setText(QStringLiteral("not a number")); // stored as typed
    // QSettings reads an unquoted comma in an INI value as a list separator, so this text comes
    // back whole only if it was stored quoted.
    w->EditCommunity->setText(QStringLiteral("s3cr,et"));
    w->CheckBoxBrowseAll->setChecked(true);
    w->CheckBoxExitConfirmation->setChecked(false);
    w->EditPingHost->setText(QStringLiteral("192.0.2.1"));
    w->ComboBoxRSnmpAgent->addItem(QStringLiteral("10.0.0.1"));
    w->ComboBoxRSnmpAgent->addItem(QStringLiteral("10.0.0.2:1161"));
    w->ComboBoxRSnmpAgent->setEditText(QStringLiteral("10.0.0.3"));
    // The explicit reset matters: in w = f.Make() alone the new window would be built, and would
    // read the file, before the old one was destroyed and had saved.
    w.reset();

    w = f.Make();
    QCOMPARE(w->pos(), QPoint(40, 55));
    QCOMPARE(w->EditRetransmit->text(), QStringLiteral("2"));
    QCOMPARE(w->EditTimeout->text(), QStringLiteral("not a number"));
    QCOMPARE(w->EditCommunity->text(), QStringLiteral("s3cr,et"));
    QVERIFY(w->CheckBoxBrowseAll->isChecked());
    QVERIFY(!w->CheckBoxExitConfirmation->isChecked());
    QCOMPARE(w->EditPingHost->text(), QStringLiteral("192.0.2.1"));
    QCOMPARE(Items(w->ComboBoxRSnmpAgent), (QStringList{"10.0.0.1", "10.0.0.2:1161"}));
    QCOMPARE(w->ComboBoxRSnmpAgent->currentText(), QStringLiteral("10.0.0.3"));
    QCOMPARE(w->CurrentAgent, QStringLiteral("10.0.0.3"));
}

// Key 0 goes to the edit line and keys 1 to 8 to the list. Entry 3 is dropped as empty and 5 as a
// repeat of 2, while Host and host both stay because case counts. Entry 9 is not read, which
// leaves six.
void TestSettings::favouritesReadInOrderWithoutDuplicates() {
    WindowFixture f;
    WriteIni(f.SettingsFile(), "[Favorites]\n"
                               "0=10.1.1.1\n"
                               "1=10.0.0.1\n"
                               "2=10.0.0.2\n"
                               "3=\n"
                               "4=Host\n"
                               "5=10.0.0.2\n"
                               "6=host\n"
                               "7=10.0.0.7\n"
                               "8=10.0.0.8\n"
                               "9=10.0.0.9\n");
    auto w = f.Make();
    QCOMPARE(Items(w->ComboBoxRSnmpAgent),
             (QStringList{"10.0.0.1", "10.0.0.2", "Host", "host", "10.0.0.7", "10.0.0.8"}));
    QCOMPARE(w->ComboBoxRSnmpAgent->currentText(), QStringLiteral("10.1.1.1"));
    QCOMPARE(w->CurrentAgent, QStringLiteral("10.1.1.1"));
    w.reset();
    // Saved back as the list stands now.
    QSettings s(f.SettingsFile(), QSettings::IniFormat);
    QCOMPARE(s.value("Favorites/4").toString(), QStringLiteral("host"));
    QCOMPARE(s.value("Favorites/6").toString(), QStringLiteral("10.0.0.8"));
}

void TestSettings::badNumbersTakeDefaults() {
    WindowFixture f;
    // In INI keys QSettings writes a space as %20. Each value falls back by itself: abc gives Top
    // its default 20 while Left keeps 33, and x leaves the confirmation on.
    WriteIni(f.SettingsFile(), "[Startup]\nTop=abc\nLeft=33\nBrowse%20all=1\nExit%20confirmation=x\n");
    auto w = f.Make();
    QCOMPARE(w->pos(), QPoint(33, 20));
    QVERIFY(w->CheckBoxBrowseAll->isChecked());
    QVERIFY(w->CheckBoxExitConfirmation->isChecked());
}

void TestSettings::commandLineValuesAreNotSaved() {
    WindowFixture f;
    TRunOverrides o;
    o.Agent = QStringLiteral("127.0.0.1:1161");
    o.Community = QStringLiteral("only-now");
    o.HasCommunity = true;
    auto w = f.Make(o);
    QCOMPARE(w->ComboBoxRSnmpAgent->currentText(), o.Agent);
    QCOMPARE(w->CurrentAgent, o.Agent);
    QCOMPARE(w->EditCommunity->text(), o.Community);
    w.reset();
    QSettings s(f.SettingsFile(), QSettings::IniFormat);
    // The fields still held the override values when the window was destroyed, yet the file gets
    // the defaults.
    QCOMPARE(s.value("Favorites/0").toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(s.value("Startup/Community").toString(), QStringLiteral("tarvel"));
}

QObject *NewSettingsTests() { return new TestSettings; }

#include "test_settings.moc"
