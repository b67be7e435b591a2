// The MIB tree of the window against libnodelib's own node tree.
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include "Brantle.h"
#include "MessageBox.h"
#include "nodelib.h"

namespace {

QString NodeName(TMX_NODE n) {
    char buf[256] = {};
    smiUINT32 cap = 100;
    TmxGetNodeString(n, TMX_KIND_NAME, &cap, buf);
    return QString::fromLatin1(buf);
}

// Compares the items under one parent with the nodes from `first` on, in
// order, and counts the nodes seen.
void CompareLevel(const QList<QTreeWidgetItem *> &items, TMX_NODE first, int &count, QStringList &path) {
    int i = 0;
    for (TMX_NODE n = first; n != 0; n = TmxFindNodeNextSibling(n), ++i) {
        ++count;
        const QString name = NodeName(n);
        QVERIFY2(i < items.size(), qPrintable("missing item " + name + " under " + path.join('/')));
        QCOMPARE(items[i]->text(0), name);
        QList<QTreeWidgetItem *> children;
        for (int c = 0; c < items[i]->childCount(); ++c) children << items[i]->child(c);
        path << name;
        CompareLevel(children, TmxFindNodeChild(n), count, path);
        path.removeLast();
        if (QTest::currentTestFailed()) return;
    }
    QCOMPARE(items.size(), i);
}

int CountItems(QTreeWidgetItem *item) {
    int n = 1;
    for (int c = 0; c < item->childCount(); ++c) n += CountItems(item->child(c));
    return n;
}

QTreeWidgetItem *Find(QTreeWidget *tree, const QString &name) {
    const auto found = tree->findItems(name, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
}

} // namespace

class TestMibTree : public QObject {
    Q_OBJECT
    QTemporaryDir config;
private slots:
    void initTestCase() {
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        brantle::SetBoxInterceptor([](const brantle::BoxRequest &) { return QMessageBox::Ok; });
    }

    void treeMirrorsTheLibrary() {
        TFormBrantle32 w;
        QTreeWidget *tree = w.MibTreeView;
        QVERIFY(TmxMapStrToNode("sysDescr") != 0);
        QList<QTreeWidgetItem *> top;
        for (int i = 0; i < tree->topLevelItemCount(); ++i) top << tree->topLevelItem(i);
        int nodes = 0;
        QStringList path;
        CompareLevel(top, TmxMapStrToNode(nullptr), nodes, path);
        int items = 0;
        for (QTreeWidgetItem *t : top) items += CountItems(t);
        QCOMPARE(items, nodes);
        QVERIFY(nodes > 150); // the two base modules hold some hundreds of nodes

        // A few fixed points of the shape: system under mib-2, its objects
        // in sub-identifier order, interfaces the next sibling of system.
        QTreeWidgetItem *system = Find(tree, QStringLiteral("system"));
        QVERIFY(system);
        QCOMPARE(system->parent()->text(0), QStringLiteral("mib-2"));
        QCOMPARE(system->child(0)->text(0), QStringLiteral("sysDescr"));
        QCOMPARE(system->child(1)->text(0), QStringLiteral("sysObjectID"));
        QCOMPARE(system->child(2)->text(0), QStringLiteral("sysUpTime"));
        QTreeWidgetItem *mib2 = system->parent();
        QCOMPARE(mib2->child(mib2->indexOfChild(system) + 1)->text(0), QStringLiteral("interfaces"));
        // After a deep table the next group sits at its own level again.
        QTreeWidgetItem *ifInOctets = Find(tree, QStringLiteral("ifInOctets"));
        QVERIFY(ifInOctets);
        QCOMPARE(ifInOctets->parent()->text(0), QStringLiteral("ifEntry"));
        QCOMPARE(Find(tree, QStringLiteral("at"))->parent(), mib2);
        QCOMPARE(tree->indentation(), 19);
        QVERIFY(tree->rootIsDecorated());
        QCOMPARE(tree->editTriggers(), QAbstractItemView::NoEditTriggers);
    }

    void noModulesLoaded() {
        TFormBrantle32 w;
        w.MibTreeView->setCurrentItem(w.MibTreeView->topLevelItem(0));
        nodelib::UnloadAll();
        w.BuildMibTree();
        QCOMPARE(w.MibTreeView->topLevelItemCount(), 1);
        QCOMPARE(w.MibTreeView->topLevelItem(0)->text(0), QStringLiteral("No MIB modules loaded."));
        QCOMPARE(w.MibTreeView->topLevelItem(0)->childCount(), 0);
        QVERIFY(w.MibTreeView->selectedItems().isEmpty());
    }
};

QTEST_MAIN(TestMibTree)
#include "test_mibtree.moc"
