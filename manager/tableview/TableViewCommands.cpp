// Action > "Table view" and the tree's context menu entry, the target the
// view asks, and brantle --export-table.
#include <QAction>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QTableWidget>
#include <QTreeWidget>

#include <cstdio>

#include "Brantle.h"
#include "CommandLine.h"
#include "MessageBox.h"
#include "TableView.h"

namespace brantle {

// The settings are taken from the fields at the time of the call, so each new opening or export
// sees what has been typed since. The agent's name is cut to 80 characters.
TTableTarget TableTargetOf(const TFormBrantle32 &w) {
    TTableTarget t;
    t.Agent = w.CurrentAgent.left(80);
    t.Community = w.EditCommunity->text().toStdString();
    // A field that holds no integer, such as an empty one, gives the number a new TTableTarget
    // starts with, 4 here and 500 below.
    if (!ParseInteger(w.EditRetransmit->text(), t.Retransmits)) t.Retransmits = 4;
    if (!ParseInteger(w.EditTimeout->text(), t.Timeout)) t.Timeout = 500;
    // The Options page as it is now, like the community.
    t.Protocol = w.OptionsProtocol();
    return t;
}

// The layout counts only after true and the error only after false. Node number 0 means the name
// was not found, which is told apart from a node that is found but has no table layout.
bool TableLayoutOf(const QString &node, mcore::TableLayout &layout, QString &error) {
    const QByteArray name = node.toUtf8();
    const TMX_NODE n = TmxMapStrToNode(name.constData());
    std::string why;
    if (n == 0) {
        error = QStringLiteral("unknown MIB node %1").arg(node);
        return false;
    }
    if (!mcore::ReadTableLayout(n, layout, why)) {
        error = QString::fromStdString(why);
        return false;
    }
    return true;
}

// Only whether the layout can be read matters here, so it is thrown away. A node whose module is
// merely not loaded gets a hint naming the --mib to add; otherwise the plain error is printed.
int CheckExportTable(const QString &node) {
    mcore::TableLayout layout;
    QString error;
    if (TableLayoutOf(node, layout, error)) return 0;
    QString module;
    const QString hint = TFormBrantle32::NotLoadedHint(node, module);
    if (!hint.isEmpty())
        std::fprintf(stderr, "brantle: --export-table: %s: add --mib %s\n", qPrintable(hint), qPrintable(module));
    else
        std::fprintf(stderr, "brantle: --export-table: %s\n", qPrintable(error));
    return 3;
}

int ExportTable(TFormBrantle32 &w, const QString &node, const QString &file) {
    // Repeating the check here is what lets the later TableLayoutOf call go without a test of its
    // result. A bad node gives 3; a failed contact, reading or write gives 1.
    if (int rc = CheckExportTable(node)) return rc;
    if (w.OperationState != OpContacted) {
        std::fprintf(stderr, "brantle: --export-table: agent %s did not answer the contact\n",
                     qPrintable(w.CurrentAgent));
        return 1;
    }
    mcore::TableLayout layout;
    QString error;
    TableLayoutOf(node, layout, error);
    TTableView view(&w);
    QEventLoop loop;
    bool ok = false;
    // Connected before Open, because a reading that fails to start emits Finished inside that
    // call. The quit then reaches a loop that is not running and is lost, so exec would wait for a
    // signal already gone.
    QObject::connect(&view, &TTableView::Finished, &loop, [&](bool whole) {
        ok = whole;
        loop.quit();
    });
    view.Open(layout, TableTargetOf(w));
    // A reading that could not start has finished already.
    if (view.Busy())
        loop.exec();
    else
        ok = view.ErrorText().isEmpty();
    if (!ok) {
        std::fprintf(stderr, "brantle: --export-table %s: %s\n", qPrintable(node), qPrintable(view.ErrorText()));
        return 1;
    }
    // The file is opened only after a whole reading, so a failed one leaves an existing file
    // alone. The flush brings out write errors that buffering would hide until after the exit code
    // was chosen.
    QFile out;
    const QByteArray csv = view.Csv().toUtf8();
    if (!OpenOutput(file, out) || out.write(csv) != csv.size() || !out.flush()) {
        std::fprintf(stderr, "brantle: cannot write %s\n", qPrintable(file));
        return 1;
    }
    return 0;
}

} // namespace brantle

void TFormBrantle32::CreateTableViewControls() {
    MenuTableView = new QAction(QStringLiteral("&Table view"), this);
    MenuTableView->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    MenuTableView->setToolTip(QStringLiteral("Show the selected table as a grid, one row per instance"));
    Action1->addAction(MenuTableView);
    // In the tree's context menu beside Get, GetNext and Set.
    const QList<QAction *> items = MibTreeMenu->actions();
    const qsizetype set = items.indexOf(MenuSet);
    // With Get, GetNext, Set and one more entry, Set is at 2 and the action goes before entry 3.
    // If Set is last or absent, the null makes insertAction append.
    MibTreeMenu->insertAction(set >= 0 && set + 1 < items.size() ? items[set + 1] : nullptr, MenuTableView);
    auto enable = [this] {
        mcore::NodeFacts facts;
        const bool table = SelectedNodeFacts(facts) &&
                           (facts.kind == nodelib::NodeKind::Table || facts.kind == nodelib::NodeKind::Entry);
        MenuTableView->setEnabled(table);
    };
    connect(MibTreeView, &QTreeWidget::currentItemChanged, this, enable);
    enable();
    connect(MenuTableView, &QAction::triggered, this, [this] { MenuTableViewClick(MenuTableView); });
}

TTableView *TFormBrantle32::OpenTableView(const QString &node) {
    mcore::TableLayout layout;
    QString error;
    if (!brantle::TableLayoutOf(node, layout, error)) {
        brantle::ShowBox(this, QMessageBox::Warning, error);
        return nullptr;
    }
    // One view per table: asked again, it comes to the front and reads anew.
    TTableView *view = nullptr;
    for (TTableView *v : findChildren<TTableView *>(QString(), Qt::FindDirectChildrenOnly))
        if (v->Layout().table == layout.table) view = v;
    if (!view) {
        view = new TTableView(this);
        PlaceOnScreen(view);
    }
    view->show();
    view->raise();
    view->activateWindow();
    // A view found again also gets a fresh target, so a change of agent or options reaches it.
    view->Open(layout, brantle::TableTargetOf(*this));
    view->Grid->setFocus();
    return view;
}

void TFormBrantle32::MenuTableViewClick(QObject *) {
    if (QTreeWidgetItem *item = MibTreeView->currentItem()) OpenTableView(item->text(0));
}
