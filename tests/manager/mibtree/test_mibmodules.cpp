// The real window loads and unloads modules: the tree and the names in the
// result lines follow, the settings remember what the menu loaded, and a
// fresh installation starts with the two base modules only.
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

#include "Brantle.h"
#include "MessageBox.h"
#include "NodeFacts.h"
#include "TestSupport.h"
#include "nodelib.h"

namespace {

const QString kFixtures = QString::fromStdString(testsupport::SourceDir() + "/tests/utility/kxmib/fixtures");

QStringList Lines(TFormBrantle32 &w) { return w.MemoBResult->ShownText().split(u'\n'); }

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
    smiUINT32 sub[] = {1, 3, 6, 1, 4, 1, 99991, 1, 1, 0};
    smiOID oid{10, sub};
    smiVALUE value{};
    value.syntax = SNMP_SYNTAX_INT;
    value.value.sNumber = 5;
    w.FormatVarBind(oid, value);
    return Lines(w).last();
}

} // namespace

class TestMibModules : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> config;

    std::unique_ptr<TFormBrantle32> Make(const TRunOverrides &o = {}) {
        qputenv("XDG_CONFIG_HOME", config->path().toLocal8Bit());
        return std::make_unique<TFormBrantle32>(o);
    }
    QString SettingsFile() const { return config->path() + QStringLiteral("/KESTRIX/Brantle/1.0.ini"); }

private slots:
    void initTestCase() {
        brantle::SetBoxInterceptor([](const brantle::BoxRequest &) { return QMessageBox::Ok; });
        qunsetenv("MIBDIRS");
    }
    void init() {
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
        w.reset();
        QSettings s(SettingsFile(), QSettings::IniFormat);
        QVERIFY(!s.childGroups().contains(QStringLiteral("MibModules")));
    }

    void loadAndUnloadChangeTreeAndNames() {
        auto w = Make();
        QVERIFY(!HasItem(*w, QStringLiteral("kxTestDelay")));
        const QString before = DelayLine(*w);
        QVERIFY2(!before.contains(QStringLiteral("kxTestDelay")), qPrintable(before));

        w->LoadMibFiles({kFixtures + QStringLiteral("/KX-TEST-MIB.txt")});
        QVERIFY(Lines(*w).contains(QStringLiteral("Loaded KX-TEST-MIB")));
        QVERIFY(HasItem(*w, QStringLiteral("kxTestDelay")));
        QVERIFY(HasItem(*w, QStringLiteral("kxTestValue")));
        QVERIFY(HasItem(*w, QStringLiteral("sysDescr")));
        const QString after = DelayLine(*w);
        QVERIFY2(after.contains(QStringLiteral("kxTestDelay.0")), qPrintable(after));
        QVERIFY(w->EditMibFolders->text().startsWith(kFixtures));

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
        const qsizetype at = lines.indexOf(QStringLiteral("Loaded KX-LINT-CHECK-MIB"));
        QVERIFY2(at >= 0, qPrintable(lines.join(u'\n')));
        QCOMPARE(lines.value(at + 1), QStringLiteral("Warning: ") + kFixtures +
                                          QStringLiteral("/KX-LINT-MIB.txt:1: module KX-LINT-CHECK-MIB is in a file "
                                                         "named KX-LINT-MIB"));
        QCOMPARE(lines.size() - at - 1, 8);
        QVERIFY(HasItem(*w, QStringLiteral("kxLintHits")));

        mcore::NodeFacts facts;
        QVERIFY(mcore::ReadNodeFacts(TmxMapStrToNode("ifAdminStatus"), facts));
        QCOMPARE(QString::fromStdString(facts.module), QStringLiteral("RFC1213-MIB"));
        QCOMPARE(QString::fromStdString(facts.status), QStringLiteral("mandatory"));
        w->LoadMibFiles({QString::fromStdString(testsupport::SourceDir() + "/mibs/IF-MIB.txt")});
        QVERIFY(mcore::ReadNodeFacts(TmxMapStrToNode("ifAdminStatus"), facts));
        QCOMPARE(QString::fromStdString(facts.module), QStringLiteral("IF-MIB"));
        QCOMPARE(QString::fromStdString(facts.status), QStringLiteral("current"));
    }

    void failuresSayWhy() {
        auto w = Make();
        w->LoadMibFiles(
            {kFixtures + QStringLiteral("/KX-MISSING-MIB.txt"), kFixtures + QStringLiteral("/nothing.txt")});
        const QStringList lines = Lines(*w);
        const QString missing = lines[lines.size() - 2];
        QVERIFY2(missing.startsWith(QStringLiteral("Could not load KX-MISSING-MIB: ")), qPrintable(missing));
        QVERIFY2(missing.contains(QStringLiteral("KX-NOWHERE-MIB")), qPrintable(missing));
        QVERIFY2(
            lines.last().startsWith(QStringLiteral("Could not load ") + kFixtures + QStringLiteral("/nothing.txt: ")),
            qPrintable(lines.last()));
        QVERIFY(w->UserMibModules.isEmpty());
    }

    void rememberedModulesLoadAtStart() {
        {
            auto w = Make();
            w->LoadMibFiles({kFixtures + QStringLiteral("/KX-TEST-MIB.txt")});
        }
        {
            // A module that has gone since is named with its reason.
            QSettings s(SettingsFile(), QSettings::IniFormat);
            QCOMPARE(s.value(QStringLiteral("MibModules/Module1")).toString(), QStringLiteral("KX-TEST-MIB"));
            QCOMPARE(s.value(QStringLiteral("MibModules/Folder1")).toString(), kFixtures);
            s.setValue(QStringLiteral("MibModules/Module2"), QStringLiteral("KX-GONE-MIB"));
            // The existing sections stay as they were.
            QVERIFY(s.childGroups().contains(QStringLiteral("Startup")));
            QVERIFY(s.childGroups().contains(QStringLiteral("Favorites")));
        }
        nodelib::UnloadAll();
        auto w = Make();
        const QStringList loaded = Loaded();
        QCOMPARE(loaded.mid(0, 3), (QStringList{"RFC1155-SMI", "RFC-1212", "RFC1213-MIB"}));
        QVERIFY(loaded.indexOf(QStringLiteral("KX-TEST-MIB")) > 2);
        const QStringList lines = Lines(*w);
        QVERIFY(lines.contains(QStringLiteral("Loaded KX-TEST-MIB")));
        bool gone = false;
        for (const QString &l : lines) gone |= l.startsWith(QStringLiteral("Could not load KX-GONE-MIB: "));
        QVERIFY(gone);
        QVERIFY(HasItem(*w, QStringLiteral("kxTestMode")));
    }

    void mibOptionIsForTheRunOnly() {
        TRunOverrides o;
        o.Mibs << QStringLiteral("IF-MIB");
        {
            auto w = Make(o);
            QVERIFY(Lines(*w).contains(QStringLiteral("Loaded IF-MIB")));
            QVERIFY(HasItem(*w, QStringLiteral("ifHCInOctets")));
            QVERIFY(w->UnloadMibModule(QStringLiteral("IF-MIB")));
            QVERIFY(!HasItem(*w, QStringLiteral("ifHCInOctets")));
        }
        {
            auto w = Make(o);
            QVERIFY(HasItem(*w, QStringLiteral("ifHCInOctets")));
        }
        QSettings s(SettingsFile(), QSettings::IniFormat);
        QVERIFY(!s.childGroups().contains(QStringLiteral("MibModules")));
    }
};

QTEST_MAIN(TestMibModules)
#include "test_mibmodules.moc"
