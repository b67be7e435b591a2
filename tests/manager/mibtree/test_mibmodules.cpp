// The real window loads and unloads modules: the tree and the names in the
// result lines follow, the settings remember what the menu loaded, and a
// fresh installation starts with the two base modules only.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QFileInfo>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

#include "Brantle.h"
#include "BrowserDialogs.h"
#include "MessageBox.h"
#include "NodeFacts.h"
#include "TestSupport.h"
#include "nodelib.h"

namespace {

// Has no slash at its end. The tests expect this very string back as the last folder, in the
// settings and in the warnings.
const QString kFixtures = QString::fromStdString(testsupport::SourceDir() + "/tests/utility/kxmib/fixtures");

// Splitting an empty text still gives one empty line, so last() is valid even before anything was
// written.
QStringList Lines(TFormBrantle32 &w) { return w.MemoBResult->ShownText().split(u'\n'); }

// Compares the whole text of the first column at any depth, so part of a name does not count, nor
// does it matter whether the branch is open.
bool HasItem(TFormBrantle32 &w, const QString &name) {
    return !w.MibTreeView->findItems(name, Qt::MatchExactly | Qt::MatchRecursive).isEmpty();
}

QStringList Loaded() {
    QStringList out;
    for (const auto &m : nodelib::LoadedModules()) out << QString::fromStdString(m);
    return out;
}

// The result line the window writes for kxTestDelay.0 = 5.
QString DelayLine(TFormBrantle32 &w) {
    // The OID is given in numbers so that the same line can be asked for with and without the
    // module that names it. The array lives just for this call.
    smiUINT32 sub[] = {1, 3, 6, 1, 4, 1, 99991, 1, 1, 0};
    smiOID oid{10, sub};
    smiVALUE value{};
    value.syntax = SNMP_SYNTAX_INT;
    value.value.sNumber = 5;
    w.FormatVarBind(oid, value);
    // The window appends its line to the result box, so the text is read back from there as the
    // user would see it.
    return Lines(w).last();
}

} // namespace

// Qt Test runs initTestCase once and init before each test, so each test has a settings folder of
// its own and starts with no module loaded.
class TestMibModules : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> config;

    // The variable must be set before the window is built, so that it finds its settings in the
    // test's folder and not in the user's. A second call within one test sees the settings the
    // first window left, like a restart of the program.
    std::unique_ptr<TFormBrantle32> Make(const TRunOverrides &o = {}) {
        qputenv("XDG_CONFIG_HOME", config->path().toLocal8Bit());
        return std::make_unique<TFormBrantle32>(o);
    }
    QString SettingsFile() const { return config->path() + QStringLiteral("/KESTRIX/Brantle/1.0.ini"); }

private slots:
    void initTestCase() {
        // Answers message boxes with Ok at once; a modal box would otherwise wait for a user and
        // stop the run.
        brantle::SetBoxInterceptor([](const brantle::BoxRequest &) { return QMessageBox::Ok; });
        // Folders from the caller's environment could supply other modules and change what loads
        // or is found.
        qunsetenv("MIBDIRS");
    }
    void init() {
        // Replacing the object also deletes the folder of the test before.
        config = std::make_unique<QTemporaryDir>();
        nodelib::UnloadAll();
    }

    void freshStartLoadsTheTwoModules() {
        auto w = Make();
        // The two modules and what RFC1213-MIB imports, nothing more.
        QCOMPARE(Loaded(), (QStringList{"RFC1155-SMI", "RFC-1212", "RFC1213-MIB"}));
        QCOMPARE(w->File1->actions().first(), w->MenuLoadMib);
        QVERIFY(w->File1->actions().contains(w->MenuUnloadMib));
        QCOMPARE(w->File1->actions().last(), w->Exit1);
        // The window is closed first, so that whatever it saves on closing is in the file when the
        // file is read.
        w.reset();
        QSettings s(SettingsFile(), QSettings::IniFormat);
        // The base modules load without being written down; the group is for modules the user
        // added.
        QVERIFY(!s.childGroups().contains(QStringLiteral("MibModules")));
    }

    void loadAndUnloadChangeTreeAndNames() {
        auto w = Make();
        QVERIFY(!HasItem(*w, QStringLiteral("kxTestDelay")));
        // Kept to be compared with the line after unloading, which must be the same again to the
        // letter.
        const QString before = DelayLine(*w);
        QVERIFY2(!before.contains(QStringLiteral("kxTestDelay")), qPrintable(before));

        w->LoadMibFiles({kFixtures + QStringLiteral("/KX-TEST-MIB.txt")});
        QVERIFY(Lines(*w).contains(QStringLiteral("Loaded KX-TEST-MIB")));
        QVERIFY(HasItem(*w, QStringLiteral("kxTestDelay")));
        QVERIFY(HasItem(*w, QStringLiteral("kxTestValue")));
        QVERIFY(HasItem(*w, QStringLiteral("sysDescr")));
        const QString after = DelayLine(*w);
        QVERIFY2(after.contains(QStringLiteral("kxTestDelay.0")), qPrintable(after));
        // The folder of a loaded file goes to the front of the MIB folders.
        QVERIFY(w->EditMibFolders->text().startsWith(kFixtures));

        // The refusal is the return value false, and sysDescr is checked below to still be in the
        // tree.
        QVERIFY(!w->UnloadMibModule(QStringLiteral("RFC1213-MIB"))); // a base module stays
        QVERIFY(w->UnloadMibModule(QStringLiteral("KX-TEST-MIB")));
        QCOMPARE(Lines(*w).last(), QStringLiteral("Unloaded KX-TEST-MIB"));
        QVERIFY(!HasItem(*w, QStringLiteral("kxTestDelay")));
        QVERIFY(HasItem(*w, QStringLiteral("sysDescr")));
        QCOMPARE(DelayLine(*w), before);
    }

    // A module with warnings loads; its warnings follow the line that says so.
    // Of a node that two modules define, the details name the SMIv2 module.
    void warningsAndSharedNodes() {
        auto w = Make();
        w->LoadMibFiles({kFixtures + QStringLiteral("/KX-LINT-MIB.txt")});
        const QStringList lines = Lines(*w);
        // The warnings are counted from this line on, so it has to be found first; -1 would make
        // the next checks meaningless.
        const qsizetype at = lines.indexOf(QStringLiteral("Loaded KX-LINT-CHECK-MIB"));
        QVERIFY2(at >= 0, qPrintable(lines.join(u'\n')));
        // The file is named KX-LINT-MIB but defines KX-LINT-CHECK-MIB, which is itself the first
        // thing warned about.
        QCOMPARE(lines.value(at + 1), QStringLiteral("Warning: ") + kFixtures +
                                          QStringLiteral("/KX-LINT-MIB.txt:1: module KX-LINT-CHECK-MIB is in a file "
                                                         "named KX-LINT-MIB"));
        // Exactly eight lines follow up to the end of the box. A change to the fixture that adds
        // or removes a warning changes this number.
        QCOMPARE(lines.size() - at - 1, 8);
        QVERIFY(HasItem(*w, QStringLiteral("kxLintHits")));

        mcore::NodeFacts facts;
        // RFC1213-MIB is the one module loaded so far that defines the node, and its SMIv1 status
        // is "mandatory".
        QVERIFY(mcore::ReadNodeFacts(TmxMapStrToNode("ifAdminStatus"), facts));
        QCOMPARE(QString::fromStdString(facts.module), QStringLiteral("RFC1213-MIB"));
        QCOMPARE(QString::fromStdString(facts.status), QStringLiteral("mandatory"));
        w->LoadMibFiles({QString::fromStdString(testsupport::SourceDir() + "/mibs/IF-MIB.txt")});
        // The node is looked up afresh after the load. IF-MIB defines it too, in SMIv2 with the
        // status "current", and now takes precedence although it came second.
        QVERIFY(mcore::ReadNodeFacts(TmxMapStrToNode("ifAdminStatus"), facts));
        QCOMPARE(QString::fromStdString(facts.module), QStringLiteral("IF-MIB"));
        QCOMPARE(QString::fromStdString(facts.status), QStringLiteral("current"));
    }

    // A name of a module not loaded is located in the modules of the
    // folders (the bundled ones), and the Find dialog loads it in one click.
    void namesOfModulesNotLoadedAreLocated() {
        auto w = Make();
        // The hint names the node without its instance, so ifHCInOctets.1 is located as
        // ifHCInOctets. A name already loaded, one found nowhere and a numeric OID give an empty
        // hint.
        struct Case {
            const char *name;
            const char *hint;
        } cases[] = {
            {"ifXTable", "ifXTable is defined in IF-MIB, which is not loaded"},
            {"ifHCInOctets.1", "ifHCInOctets is defined in IF-MIB, which is not loaded"},
            {"hrStorageTable", "hrStorageTable is defined in HOST-RESOURCES-MIB, which is not loaded"},
            {"sysDescr", ""},                // loaded
            {"ifXTableWithoutEnd", ""},      // nowhere
            {"1.3.6.1.2.1.31.1.1", ""},      // an OID names no module
        };
        for (const Case &c : cases) {
            QString module;
            QCOMPARE(TFormBrantle32::NotLoadedHint(QString::fromLatin1(c.name), module), QString::fromLatin1(c.hint));
        }
        w->MenuFindClick();
        TFindDialog *find = w->FindDialog;
        find->EditFind->setText(QStringLiteral("ifXTable"));
        // click() runs the handler before it returns, so the label can be read on the next line.
        find->ButtonFindNext->click();
        QCOMPARE(find->LabelResult->text(), QStringLiteral("ifXTable is defined in IF-MIB, which is not loaded"));
        // isVisibleTo asks whether the button would show if the dialog did, so the check does not
        // depend on the dialog being on screen.
        QVERIFY(find->ButtonLoad->isVisibleTo(find));
        QCOMPARE(find->ButtonLoad->text(), QStringLiteral("&Load IF-MIB"));
        // One click has four effects, checked in turn: the module is loaded, it is noted as the
        // user's own, the node searched for becomes the current one, and the button goes away.
        find->ButtonLoad->click();
        QVERIFY(Loaded().contains(QStringLiteral("IF-MIB")));
        QVERIFY(w->UserMibModules.contains(QStringLiteral("IF-MIB")));
        QCOMPARE(w->MibTreeView->currentItem()->text(0), QStringLiteral("ifXTable"));
        QVERIFY(!find->ButtonLoad->isVisibleTo(find));
        // A name found nowhere says so, without a Load button.
        find->EditFind->setText(QStringLiteral("ifXTableWithoutEnd"));
        find->ButtonFindNext->click();
        QCOMPARE(find->LabelResult->text(), QStringLiteral("Not found: ifXTableWithoutEnd"));
        QVERIFY(!find->ButtonLoad->isVisibleTo(find));
    }

    // The command line names the module to add, and ends with 3 as before.
    void commandLineNamesTheModule() {
        QTemporaryDir dir;
        const std::string brantle = testsupport::BinDir() + "/brantle";
        // The program runs as a process of its own and gets an empty settings folder, so modules
        // remembered by the user cannot make these names known.
        const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + dir.path().toStdString(),
                                              "XDG_RUNTIME_DIR=" + dir.path().toStdString()};
        struct Case {
            std::vector<std::string> args;
            const char *err;
        } cases[] = {
            {{"--query", "ifXTable"}, "brantle: ifXTable is defined in IF-MIB, which is not loaded: add --mib IF-MIB\n"},
            {{"--export-table", "ifXTable", dir.filePath("t.csv").toStdString()},
             "brantle: --export-table: ifXTable is defined in IF-MIB, which is not loaded: add --mib IF-MIB\n"},
            {{"--query", "noSuchNodeAnywhere"}, "brantle: unknown MIB node noSuchNodeAnywhere for --query\n"},
        };
        for (const Case &c : cases) {
            // The arguments common to the cases come first and those of the case are appended.
            std::vector<std::string> argv{brantle, "--agent", "127.0.0.1:9"};
            argv.insert(argv.end(), c.args.begin(), c.args.end());
            const auto r = testsupport::RunCommand(argv, env);
            // The exit code is the same whether the name can be located in a module or is unknown
            // everywhere; the message alone tells the two apart.
            QCOMPARE(r.exitCode, 3);
            QCOMPARE(QString::fromStdString(r.err), QString::fromLatin1(c.err));
        }
    }

    // Loading or unloading keeps the user's place in the tree; Find of an
    // exact OID selects that node; the load dialog starts in the bundled
    // modules' folder, then in the last one used.
    void treeKeepsItsPlace() {
        auto w = Make();
        QCOMPARE(w->LastMibFolder, QString());
        QVERIFY(QFileInfo::exists(TFormBrantle32::BundledMibFolder() + QStringLiteral("/IF-MIB.txt")));
        // Many OIDs begin with these numbers, such as that of sysDescr, yet the node with exactly
        // this OID has to be chosen.
        QVERIFY(w->FindNext(QStringLiteral("1.3.6.1.2.1.1")));
        QCOMPARE(w->MibTreeView->currentItem()->text(0), QStringLiteral("system"));
        QVERIFY(w->FindNext(QStringLiteral("1.3.6.1.2.1.2.2")));
        QCOMPARE(w->MibTreeView->currentItem()->text(0), QStringLiteral("ifTable"));
        // Searches the tree anew at each call, so no item pointer from before a load is used after
        // it. A name that is missing gives a null pointer.
        auto item = [&](const char *name) {
            return w->MibTreeView->findItems(QString::fromLatin1(name), Qt::MatchExactly | Qt::MatchRecursive).value(0);
        };
        item("interfaces")->setExpanded(true);
        item("ifEntry")->setExpanded(true);
        // The current item is neither of the two expanded ones, so the selection and the open
        // branches are checked separately.
        w->MibTreeView->setCurrentItem(item("ifDescr"));
        w->LoadMibFiles({kFixtures + QStringLiteral("/KX-TEST-MIB.txt")});
        QCOMPARE(w->LastMibFolder, kFixtures);
        QVERIFY(item("kxTestDelay"));
        QVERIFY(item("interfaces")->isExpanded() && item("ifEntry")->isExpanded());
        // A node the user had left closed must stay closed; opening the whole tree would pass the
        // check before this one.
        QVERIFY(!item("system")->isExpanded());
        QCOMPARE(w->MibTreeView->currentItem()->text(0), QStringLiteral("ifDescr"));
        // Unloading changes the tree as well and has to keep the same place.
        QVERIFY(w->UnloadMibModule(QStringLiteral("KX-TEST-MIB")));
        QVERIFY(item("ifEntry")->isExpanded());
        QCOMPARE(w->MibTreeView->currentItem()->text(0), QStringLiteral("ifDescr"));
    }

    // A definition under an import that its module does not define names
    // that import.
    void noParentNamesTheImport() {
        auto w = Make();
        // The module imported from is loaded first, so that the one thing wrong with the file
        // below is the name kxTestObjectz.
        w->LoadMibFiles({kFixtures + QStringLiteral("/KX-TEST-MIB.txt")});
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("KX-ORPHAN-MIB.txt"));
        // The IMPORTS stand on the second line of the text, which is the 2 in the message expected
        // below. Moving them changes that message.
        testsupport::WriteFile(file.toStdString(),
                               "KX-ORPHAN-MIB DEFINITIONS ::= BEGIN\n"
                               "IMPORTS kxTestObjectz, kxTestMib FROM KX-TEST-MIB;\n"
                               "kxOrphan OBJECT IDENTIFIER ::= { kxTestObjectz 14 }\n"
                               "END\n");
        w->LoadMibFiles({file});
        const QString last = Lines(*w).last();
        QVERIFY2(last.startsWith(QStringLiteral("Could not load KX-ORPHAN-MIB: ")), qPrintable(last));
        // The import is refused where it stands, before any definition needs it.
        QVERIFY2(last.endsWith(QStringLiteral("KX-ORPHAN-MIB.txt:2): imports kxTestObjectz from KX-TEST-MIB, which does "
                                              "not define it")),
                 qPrintable(last));
    }

    void failuresSayWhy() {
        auto w = Make();
        // Both files go into one call, so the failure of the first must not keep the second from
        // being tried.
        w->LoadMibFiles(
            {kFixtures + QStringLiteral("/KX-MISSING-MIB.txt"), kFixtures + QStringLiteral("/nothing.txt")});
        const QStringList lines = Lines(*w);
        // Each failure writes one line, so the first file's line is the last but one.
        const QString missing = lines[lines.size() - 2];
        QVERIFY2(missing.startsWith(QStringLiteral("Could not load KX-MISSING-MIB: ")), qPrintable(missing));
        QVERIFY2(missing.contains(QStringLiteral("KX-NOWHERE-MIB")), qPrintable(missing));
        QVERIFY2(
            lines.last().startsWith(QStringLiteral("Could not load ") + kFixtures + QStringLiteral("/nothing.txt: ")),
            qPrintable(lines.last()));
        // What failed to load is not noted as the user's module and so is not tried again at the
        // next start.
        QVERIFY(w->UserMibModules.isEmpty());
        // A folder nothing loaded from is not kept among the MIB folders.
        QCOMPARE(w->EditMibFolders->text(), QString());
    }

    void rememberedModulesLoadAtStart() {
        {
            // The window lives in a block of its own and is gone before the settings are edited,
            // so it cannot write over the entry added there.
            auto w = Make();
            w->LoadMibFiles({kFixtures + QStringLiteral("/KX-TEST-MIB.txt")});
        }
        {
            // A module that has gone since is named with its reason.
            QSettings s(SettingsFile(), QSettings::IniFormat);
            // The entries are numbered from 1, and the module and its folder share a number.
            QCOMPARE(s.value(QStringLiteral("MibModules/Module1")).toString(), QStringLiteral("KX-TEST-MIB"));
            QCOMPARE(s.value(QStringLiteral("MibModules/Folder1")).toString(), kFixtures);
            // Adds a second entry as if it had been saved earlier. It reaches the file at the
            // latest when s is destroyed at the end of the block, before the next window reads it.
            s.setValue(QStringLiteral("MibModules/Module2"), QStringLiteral("KX-GONE-MIB"));
            // The existing sections stay as they were.
            QVERIFY(s.childGroups().contains(QStringLiteral("Startup")));
            QVERIFY(s.childGroups().contains(QStringLiteral("Favorites")));
        }
        // Stands in for a new process. Modules left from the first window would make the checks
        // below pass without anything being remembered.
        nodelib::UnloadAll();
        auto w = Make();
        const QStringList loaded = Loaded();
        QCOMPARE(loaded.mid(0, 3), (QStringList{"RFC1155-SMI", "RFC-1212", "RFC1213-MIB"}));
        // Remembered modules come after the three base ones. The comparison also fails when the
        // module is missing, as indexOf then gives -1.
        QVERIFY(loaded.indexOf(QStringLiteral("KX-TEST-MIB")) > 2);
        const QStringList lines = Lines(*w);
        QVERIFY(lines.contains(QStringLiteral("Loaded KX-TEST-MIB")));
        bool gone = false;
        // Only the beginning is compared, because the reason after it is not what this test is
        // about.
        for (const QString &l : lines) gone |= l.startsWith(QStringLiteral("Could not load KX-GONE-MIB: "));
        QVERIFY(gone);
        QVERIFY(HasItem(*w, QStringLiteral("kxTestMode")));
    }

    void mibOptionIsForTheRunOnly() {
        TRunOverrides o;
        // Stands for the --mib option, which names a module and not a file.
        o.Mibs << QStringLiteral("IF-MIB");
        {
            auto w = Make(o);
            QVERIFY(Lines(*w).contains(QStringLiteral("Loaded IF-MIB")));
            QVERIFY(HasItem(*w, QStringLiteral("ifHCInOctets")));
            // A module from the option can be unloaded like one loaded from the menu.
            QVERIFY(w->UnloadMibModule(QStringLiteral("IF-MIB")));
            QVERIFY(!HasItem(*w, QStringLiteral("ifHCInOctets")));
        }
        {
            // The same option loads the module again, so the unloading in the first window was not
            // remembered either.
            auto w = Make(o);
            QVERIFY(HasItem(*w, QStringLiteral("ifHCInOctets")));
        }
        QSettings s(SettingsFile(), QSettings::IniFormat);
        // Two runs with the option and one unloading have left no entry in the settings.
        QVERIFY(!s.childGroups().contains(QStringLiteral("MibModules")));
    }
};

// Provides main() with an application object, which must exist before a widget is built.
QTEST_MAIN(TestMibModules)
#include "test_mibmodules.moc"
