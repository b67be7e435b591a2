// The protocol options: the Options page group, its settings section (the
// specification's sections untouched), the run-only command-line values and
// the parsing of the command line, as a table.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QLineEdit>
#include <QSettings>
#include <QtTest>

#include <cstdlib>
#include <vector>

#include "CommandLine.h"
#include "WindowFixture.h"

// Qt Test runs the private slots in order of declaration and calls v3CheckedAtApply once for each
// row of v3CheckedAtApply_data, pairing the two by the _data suffix. A slot that needs a window
// makes its own WindowFixture, so no settings pass from one test to the next.
class TestProtocolOptions : public QObject {
    Q_OBJECT
private slots:
    void newInstallationSpeaksV1();
    void savedInTheirOwnSection();
    void commandLineValuesAreNotSaved();
    void commandLineTable();
    void v3CheckedAtApply_data();
    void v3CheckedAtApply();
};

// SNMPv3 settings that cannot work are refused at Apply, the message naming
// the field, which gets the focus; nothing of them reaches the session.
void TestProtocolOptions::v3CheckedAtApply_data() {
    // Names and types must match the QFETCH calls in the test, and each row streams its values in
    // this column order.
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("level");
    QTest::addColumn<QString>("auth");
    QTest::addColumn<QString>("authPass");
    QTest::addColumn<QString>("priv");
    QTest::addColumn<QString>("privPass");
    QTest::addColumn<QString>("message"); // empty: accepted
    // Thirteen characters, above the minimum of 8, so a row using it is refused for some other
    // field.
    const QString good = QStringLiteral("long enough 1");
    QTest::newRow("authPriv complete") << "3" << "kxuser" << "authPriv" << "SHA-256" << good << "AES-128" << good << "";
    QTest::newRow("noAuthNoPriv") << "3" << "kxuser" << "noAuthNoPriv" << "none" << "" << "none" << "" << "";
    // The level asks for authentication and privacy while user, protocols and passphrases are
    // absent, yet Apply accepts it: these fields count only under version 3.
    QTest::newRow("v2c ignores v3 fields") << "2c" << "" << "authPriv" << "none" << "" << "none" << "" << "";
    // In a refused row the text before the colon is also the key by which the test finds the
    // widget that should have the focus.
    QTest::newRow("no user") << "3" << "" << "noAuthNoPriv" << "none" << "" << "none" << ""
                             << "v3 user: SNMPv3 needs a user name of 1 to 32 bytes";
    QTest::newRow("authNoPriv without protocol")
        << "3" << "kxuser" << "authNoPriv" << "none" << good << "none" << ""
        << "Authentication: authNoPriv needs an authentication protocol";
    // Privacy is complete here, so the missing authentication protocol is the only fault the
    // message can name.
    QTest::newRow("authPriv without auth protocol")
        << "3" << "kxuser" << "authPriv" << "none" << good << "AES-128" << good
        << "Authentication: authPriv needs an authentication protocol";
    QTest::newRow("authPriv without privacy protocol")
        << "3" << "kxuser" << "authPriv" << "SHA" << good << "none" << good << "Privacy: authPriv needs a privacy protocol";
    // Seven characters, one short of the limit.
    QTest::newRow("short auth passphrase")
        << "3" << "kxuser" << "authNoPriv" << "MD5" << "1234567" << "none" << ""
        << "Authentication passphrase: it must have at least 8 characters";
    // The authentication half is valid, so the check gets as far as the privacy passphrase, which
    // has five characters.
    QTest::newRow("short priv passphrase")
        << "3" << "kxuser" << "authPriv" << "SHA" << good << "DES" << "short"
        << "Privacy passphrase: it must have at least 8 characters";
}

// Enters one row into the Options page, calls the Apply handler directly and then follows one of
// two paths: an accepted row must change the session's version without a box, a refused row must
// show one box, leave the session alone and move the focus.
void TestProtocolOptions::v3CheckedAtApply() {
    QFETCH(QString, version);
    QFETCH(QString, user);
    QFETCH(QString, level);
    QFETCH(QString, auth);
    QFETCH(QString, authPass);
    QFETCH(QString, priv);
    QFETCH(QString, privPass);
    QFETCH(QString, message);
    WindowFixture f;
    auto w = f.Make();
    w->show();
    // Widgets on a page that is not current are hidden and cannot hold the keyboard focus, so the
    // page comes forward before the focus is checked.
    w->PageControl1->setCurrentWidget(w->TabSheet2);
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    w->ComboBoxSnmpVersion->setCurrentText(version);
    w->EditV3User->setText(user);
    w->ComboBoxV3Level->setCurrentText(level);
    w->ComboBoxV3Auth->setCurrentText(auth);
    w->EditV3AuthPassphrase->setText(authPass);
    w->ComboBoxV3Priv->setCurrentText(priv);
    w->EditV3PrivPassphrase->setText(privPass);
    // Read after the fields are filled but before Apply, so that a refused row can prove the
    // session kept its version.
    const uint32_t versionBefore = w->Agent.Protocol().Version;
    w->ButtonApplyOptionsClick();
    if (message.isEmpty()) {
        QVERIFY(f.boxes.isEmpty());
        // The session holds a number, so it is compared with the data behind the selected entry
        // and not with its text.
        QCOMPARE(w->Agent.Protocol().Version, w->ComboBoxSnmpVersion->currentData().value<smiUINT32>());
        return;
    }
    // QCOMPARE leaves the function on a mismatch, which also guards the index in the next line.
    QCOMPARE(f.boxes.size(), 1);
    QCOMPARE(f.boxes[0].Text, message);
    QCOMPARE(w->Agent.Protocol().Version, versionBefore);
    // For "Privacy passphrase: it must have at least 8 characters" this gives "Privacy
    // passphrase", which the map turns into EditV3PrivPassphrase.
    const QString field = message.section(u':', 0, 0);
    const QMap<QString, QWidget *> fields = {{QStringLiteral("v3 user"), w->EditV3User},
                                             {QStringLiteral("Authentication"), w->ComboBoxV3Auth},
                                             {QStringLiteral("Authentication passphrase"), w->EditV3AuthPassphrase},
                                             {QStringLiteral("Privacy"), w->ComboBoxV3Priv},
                                             {QStringLiteral("Privacy passphrase"), w->EditV3PrivPassphrase}};
    // A label the map lacks gives a null pointer, so a new message prefix needs an entry above.
    QWidget *expected = fields.value(field);
    // The window's own focusWidget() names the child that last took the focus inside it, so the
    // check does not depend on the window being the active one.
    QCOMPARE(w->focusWidget(), expected);
}

// The fixture's folder starts empty, so the widgets show the built-in defaults.
void TestProtocolOptions::newInstallationSpeaksV1() {
    WindowFixture f;
    auto w = f.Make();
    QCOMPARE(w->ComboBoxSnmpVersion->currentText(), QStringLiteral("1"));
    QCOMPARE(w->EditMaxRepetitions->text(), QStringLiteral("20"));
    QCOMPARE(w->ComboBoxV3Level->currentText(), QStringLiteral("noAuthNoPriv"));
    QCOMPARE(w->EditV3AuthPassphrase->echoMode(), QLineEdit::Password);
    QCOMPARE(w->EditV3PrivPassphrase->echoMode(), QLineEdit::Password);
    // Switched on and off again, to show that the passphrase is hidden once more and not just
    // revealed.
    w->ShowV3AuthPassphrase->setChecked(true);
    QCOMPARE(w->EditV3AuthPassphrase->echoMode(), QLineEdit::Normal);
    w->ShowV3AuthPassphrase->setChecked(false);
    QCOMPARE(w->EditV3AuthPassphrase->echoMode(), QLineEdit::Password);
    // The group sits apart from the specification's groups.
    QVERIFY(!w->GroupBoxProtocol->geometry().intersects(w->GroupBoxCommunity->geometry()));
    // geometry() is relative to the parent widget, so these comparisons mean something only while
    // the widgets share one.
    QVERIFY(!w->GroupBoxProtocol->geometry().intersects(w->GroupBoxPreferences->geometry()));
    QVERIFY(!w->GroupBoxProtocol->geometry().intersects(w->ButtonApplyOptions->geometry()));
}

// Fills the fields without pressing Apply, closes the window, inspects the file itself and then
// opens a second window on the same folder to see the values return.
void TestProtocolOptions::savedInTheirOwnSection() {
    WindowFixture f;
    auto w = f.Make();
    w->ComboBoxSnmpVersion->setCurrentText(QStringLiteral("3"));
    w->EditMaxRepetitions->setText(QStringLiteral("50"));
    w->EditV3User->setText(QStringLiteral("kxuser"));
    w->ComboBoxV3Level->setCurrentText(QStringLiteral("authPriv"));
    w->ComboBoxV3Auth->setCurrentText(QStringLiteral("SHA-256"));
    w->EditV3AuthPassphrase->setText(QStringLiteral("auth pass phrase"));
    w->ComboBoxV3Priv->setCurrentText(QStringLiteral("AES-128"));
    w->EditV3PrivPassphrase->setText(QStringLiteral("priv pass phrase"));
    // Destroying the window is what writes the settings, so it must happen before the file is
    // read.
    w.reset();
    {
        QSettings s(f.SettingsFile(), QSettings::IniFormat);
        // The specified sections keep their keys; the protocol settings have
        // a section of their own beside the other added ones.
        QCOMPARE(s.childGroups(), (QStringList{"Browser", "Favorites", "SNMP protocol", "Startup", "Write access"}));
        s.beginGroup(QStringLiteral("Startup"));
        // An exact count, so a protocol key that strayed into Startup would fail here by making it
        // ten.
        QCOMPARE(s.childKeys().size(), 9);
        s.endGroup();
        // Groups nest, so without the endGroup() above this would look for the section inside
        // Startup.
        s.beginGroup(QStringLiteral("SNMP protocol"));
        QCOMPARE(s.value("Version").toString(), QStringLiteral("3"));
        QCOMPARE(s.value("V3 auth passphrase").toString(), QStringLiteral("auth pass phrase"));
    }
    // The values entered above differ from the defaults (3 against 1, 50 against 20), so a field
    // that was not loaded shows up.
    auto again = f.Make();
    QCOMPARE(again->ComboBoxSnmpVersion->currentText(), QStringLiteral("3"));
    QCOMPARE(again->EditMaxRepetitions->text(), QStringLiteral("50"));
    QCOMPARE(again->EditV3User->text(), QStringLiteral("kxuser"));
    QCOMPARE(again->ComboBoxV3Level->currentText(), QStringLiteral("authPriv"));
    QCOMPARE(again->ComboBoxV3Auth->currentText(), QStringLiteral("SHA-256"));
    QCOMPARE(again->EditV3AuthPassphrase->text(), QStringLiteral("auth pass phrase"));
    QCOMPARE(again->ComboBoxV3Priv->currentText(), QStringLiteral("AES-128"));
    QCOMPARE(again->EditV3PrivPassphrase->text(), QStringLiteral("priv pass phrase"));
    // Apply writes no passphrase among its lines.
    again->ButtonApplyOptionsClick();
    // Both stored passphrases contain this text, so one search covers the two of them.
    QVERIFY(!again->MemoBResult->ShownText().contains(QStringLiteral("pass phrase")));
    // No box so far, so the single box counted below belongs to the refused number.
    QVERIFY(f.boxes.isEmpty());
    // A number out of range is refused with a box.
    again->EditMaxRepetitions->setText(QStringLiteral("0"));
    again->ButtonApplyOptionsClick();
    QCOMPARE(f.boxes.size(), 1);
    QVERIFY(f.boxes[0].Text.contains(QStringLiteral("Max repetitions")));
}

// Opens windows one after another on the same folder: the first stores values, the second runs
// with overrides, and the last must show the stored values and the defaults again.
void TestProtocolOptions::commandLineValuesAreNotSaved() {
    WindowFixture f;
    {
        // The window is destroyed at the end of this block, which saves the two fields for the
        // windows that follow.
        auto w = f.Make();
        w->EditV3User->setText(QStringLiteral("stored"));
        w->EditV3AuthPassphrase->setText(QStringLiteral("stored auth"));
    }
    TRunOverrides o;
    o.SnmpVersion = QStringLiteral("2c");
    o.MaxRepetitions = QStringLiteral("7");
    o.V3User = QStringLiteral("runonly");
    o.V3AuthPassphrase = QStringLiteral("run auth phrase");
    o.BrowseAll = true;
    {
        // This window closes with the run's values still in its fields, so its saving is the
        // moment at which they could reach the file.
        auto w = f.Make(o);
        QCOMPARE(w->ComboBoxSnmpVersion->currentText(), QStringLiteral("2c"));
        QCOMPARE(w->EditMaxRepetitions->text(), QStringLiteral("7"));
        QCOMPARE(w->EditV3User->text(), QStringLiteral("runonly"));
        QCOMPARE(w->EditV3AuthPassphrase->text(), QStringLiteral("run auth phrase"));
        QVERIFY(w->CheckBoxBrowseAll->isChecked());
    }
    auto w = f.Make();
    // Version and repetitions were never stored by hand, so they must be back at the defaults and
    // not at the run's 2c and 7.
    QCOMPARE(w->ComboBoxSnmpVersion->currentText(), QStringLiteral("1"));
    QCOMPARE(w->EditMaxRepetitions->text(), QStringLiteral("20"));
    QCOMPARE(w->EditV3User->text(), QStringLiteral("stored"));
    QCOMPARE(w->EditV3AuthPassphrase->text(), QStringLiteral("stored auth"));
    QVERIFY(!w->CheckBoxBrowseAll->isChecked());
    QFile file(f.SettingsFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The whole file is searched, so the passphrase would be found under whatever key or section
    // it was written.
    QVERIFY(!file.readAll().contains("run auth phrase"));
}

// Parses each row's arguments into a fresh CommandLine, compares the result, then looks for the
// expected text in the error or in the one value the row names.
void TestProtocolOptions::commandLineTable() {
    struct Case {
        const char *label;
        std::vector<const char *> args;
        brantle::ParseResult result;
        // These are the keys of the if chain below, not option names; a new key needs a branch
        // there, or nothing is fetched for it.
        const char *field; // which override is checked ("" none)
        const char *value; // its canonical value, or a part of the error
    };
    // Accepted rows also pin the canonical spelling: AUTHPRIV becomes authPriv, sha256 becomes
    // SHA-256 and AES becomes AES-128. Rows with a bad choice look for a valid name in the
    // message, so refusing SHA-3 has to mention SHA-512.
    const Case cases[] = {
        {"version 2c", {"--snmp-version", "2c"}, brantle::ParseResult::Run, "version", "2c"},
        {"version 2 is 2c", {"--snmp-version", "2"}, brantle::ParseResult::Run, "version", "2c"},
        {"version 3", {"--snmp-version", "3"}, brantle::ParseResult::Run, "version", "3"},
        {"version 4", {"--snmp-version", "4"}, brantle::ParseResult::Error, "", "takes 1, 2c or 3"},
        {"repetitions", {"--max-repetitions", "100"}, brantle::ParseResult::Run, "repetitions", "100"},
        {"repetitions 0", {"--max-repetitions", "0"}, brantle::ParseResult::Error, "", "from 1 to 1000"},
        {"repetitions text", {"--max-repetitions", "many"}, brantle::ParseResult::Error, "", "not many"},
        {"user", {"--v3-user", "kxuser"}, brantle::ParseResult::Run, "user", "kxuser"},
        {"user too long",
         {"--v3-user", "a-name-that-is-far-longer-than-32-bytes"},
         brantle::ParseResult::Error,
         "",
         "1 to 32 bytes"},
        {"level", {"--v3-level", "AUTHPRIV"}, brantle::ParseResult::Run, "level", "authPriv"},
        {"level bad", {"--v3-level", "priv"}, brantle::ParseResult::Error, "", "noAuthNoPriv"},
        {"auth", {"--v3-auth", "sha256"}, brantle::ParseResult::Run, "auth", "SHA-256"},
        {"auth bad", {"--v3-auth", "SHA-3"}, brantle::ParseResult::Error, "", "SHA-512"},
        {"priv AES", {"--v3-priv", "AES"}, brantle::ParseResult::Run, "priv", "AES-128"},
        {"priv bad", {"--v3-priv", "3DES"}, brantle::ParseResult::Error, "", "AES-256"},
        {"browse all", {"--browse-all"}, brantle::ParseResult::Run, "browseall", "1"},
        {"query OID", {"--query", "1.3.6.1.2.1.2"}, brantle::ParseResult::Run, "query", "1.3.6.1.2.1.2"},
        {"save results", {"--save-results", "/tmp/x"}, brantle::ParseResult::Run, "save", "/tmp/x"},
        {"value missing", {"--v3-user"}, brantle::ParseResult::Error, "", "--v3-user needs a value"},
        {"no passphrase option", {"--v3-auth-passphrase", "x"}, brantle::ParseResult::Error, "", "unknown option"},
        {"passphrases from the environment", {}, brantle::ParseResult::Run, "passphrases", "env auth|env priv"},
        {"help", {"--help"}, brantle::ParseResult::Help, "", ""},
    };
    // Set before the loop because the parser takes the passphrases from the environment, with no
    // option given; the "passphrases" row expects both, joined by a bar.
    qputenv("BRANTLE_V3_AUTH_PASSPHRASE", "env auth");
    qputenv("BRANTLE_V3_PRIV_PASSPHRASE", "env priv");
    for (const Case &c : cases) {
        // The program name fills argv[0], so the options start at index 1. The vector has no
        // closing null pointer as a real argv does, so the parser must go by the count, which is 2
        // in the "value missing" row.
        std::vector<char *> argv{const_cast<char *>("brantle")};
        // The cast only suits the char ** parameter; these are string literals, and the parser
        // must not write to them.
        for (const char *a : c.args) argv.push_back(const_cast<char *>(a));
        // New for each row, so no override is carried over from the row before.
        brantle::CommandLine o;
        std::string error;
        const brantle::ParseResult r = brantle::ParseCommandLine(int(argv.size()), argv.data(), o, error);
        QVERIFY2(r == c.result, c.label);
        const QString want = QString::fromLatin1(c.value);
        const QString field = QString::fromLatin1(c.field);
        QString got;
        // A failed parse is judged by its message alone, and the overrides are not looked at.
        if (r == brantle::ParseResult::Error)
            got = QString::fromStdString(error);
        else if (field == "version")
            got = o.Overrides.SnmpVersion;
        else if (field == "repetitions")
            got = o.Overrides.MaxRepetitions;
        else if (field == "user")
            got = o.Overrides.V3User;
        else if (field == "level")
            got = o.Overrides.V3Level;
        else if (field == "auth")
            got = o.Overrides.V3Auth;
        else if (field == "priv")
            got = o.Overrides.V3Priv;
        else if (field == "browseall")
            got = o.Overrides.BrowseAll ? "1" : "0";
        else if (field == "query")
            got = o.Query;
        else if (field == "save")
            got = o.SaveResults;
        else if (field == "passphrases")
            got = o.Overrides.V3AuthPassphrase + '|' + o.Overrides.V3PrivPassphrase;
        // A substring test, so an error row needs to quote only the telling part. It still proves
        // the rewriting of "--snmp-version 2", since a plain 2 would not contain 2c.
        QVERIFY2(got.contains(want), qPrintable(QString::fromLatin1(c.label) + ": " + got));
    }
    // The environment belongs to the whole process, and main runs further test classes after this
    // one.
    qunsetenv("BRANTLE_V3_AUTH_PASSPHRASE");
    qunsetenv("BRANTLE_V3_PRIV_PASSPHRASE");
}

// The object has no parent; main deletes it once its tests have run.
QObject *NewProtocolOptionsTests() { return new TestProtocolOptions; }

#include "test_protocol_options.moc"
