// The tree of the loaded MIB modules, from which a query starts.
#include "Brantle.h"

#include <QStyle>
#include <QStyleFactory>
#include <QTreeWidget>

#include "nodelib.h"

void TFormBrantle32::BuildMibTree() {
    MibTreeView->clearSelection();
    MibTreeView->clear();
    // ShowRoot and ShowLines: the decoration at the top level, and a style
    // that draws the lines between items (the platform's own may not).
    MibTreeView->setRootIsDecorated(true);
    if (QStyle *lines = QStyleFactory::create(QStringLiteral("Windows"))) {
        lines->setParent(MibTreeView);
        MibTreeView->setStyle(lines);
    }

    // The last item added at each depth; slot 0 stands for the top level.
    constexpr int kSlots = 256;
    QTreeWidgetItem *slot[kSlots] = {};
    int previousDepth = 0;
    int depth = 1;

    TMX_NODE node = TmxMapStrToNode(nullptr);
    if (node == 0) {
        MibTreeView->addTopLevelItem(new QTreeWidgetItem(QStringList{QStringLiteral("No MIB modules loaded.")}));
        return;
    }
    // The items are put together apart from the view and handed to it at
    // the end in one insertion: an item added below one the view already
    // shows costs a model update each.
    QList<QTreeWidgetItem *> tops;
    char name[256];
    for (;;) {
        smiUINT32 capacity = 100;
        name[0] = '\0';
        TmxGetNodeString(node, TMX_KIND_NAME, &capacity, name);
        name[sizeof name - 1] = '\0';
        const QString caption = QString::fromLatin1(name);

        QTreeWidgetItem *item;
        if (depth > previousDepth) {
            QTreeWidgetItem *parent = slot[depth - 1];
            item = new QTreeWidgetItem(QStringList{caption});
            if (parent)
                parent->addChild(item);
            else
                tops.append(item);
        } else {
            QTreeWidgetItem *sibling = slot[depth];
            QTreeWidgetItem *parent = sibling ? sibling->parent() : nullptr;
            item = new QTreeWidgetItem(QStringList{caption});
            if (parent)
                parent->addChild(item);
            else
                tops.append(item);
        }
        slot[depth] = item;
        previousDepth = depth;
        ++depth;

        // A tree deeper than the table takes no more levels: the subtree
        // below the deepest slot is left out rather than overrunning it.
        TMX_NODE child = depth < kSlots ? TmxFindNodeChild(node) : 0;
        if (child != 0) {
            node = child;
            continue;
        }
        TMX_NODE current = node;
        TMX_NODE sibling = 0;
        bool done = false;
        while ((sibling = TmxFindNodeNextSibling(current)) == 0) {
            const TMX_NODE parent = TmxFindNodeParent(current);
            if (parent == 0) {
                done = true;
                break;
            }
            --depth;
            current = parent;
        }
        if (done) break;
        previousDepth = depth;
        --depth;
        node = sibling;
    }
    MibTreeView->addTopLevelItems(tops);
}
