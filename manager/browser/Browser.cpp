// The browser commands around the window as specified: a window that
// grows, Find, Get/GetNext/Set of the selected node, Save results, and the
// node details area. Nothing here changes what the specified controls show
// or do at the specified size.
#include "Brantle.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QHelpEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QScreen>
#include <QShortcut>
#include <QSettings>
#include <QStyleFactory>
#include <QTabWidget>
#include <QThread>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <algorithm>

#include "BrowserDialogs.h"
#include "MessageBox.h"
#include "StatusBar.h"
#include "VarBindText.h"
#include "nodelib.h"

namespace {

// The specified client area; the window never gets smaller than this.
constexpr int kBaseWidth = 347;
constexpr int kBaseHeight = 485;
constexpr int kToolbarHeight = 29;
constexpr int kStatusHeight = 22;
constexpr smiUINT32 kNodeReplyMessage = 0x0402;

// Calls a function for chosen events of one object.
class TEventHook : public QObject {
public:
    TEventHook(QObject *target, std::function<bool(QEvent *)> fn) : QObject(target), FFn(std::move(fn)) {
        target->installEventFilter(this);
    }
    bool eventFilter(QObject *, QEvent *e) override { return FFn(e); }

private:
    std::function<bool(QEvent *)> FFn;
};

} // namespace

void TFormBrantle32::CreateBrowserControls() {
    NodeSink.ctx = this;
    NodeSink.post = [](void *ctx, smiUINT32, smiUINT32 wParam, smiUINT32 lParam) {
        auto *w = static_cast<TFormBrantle32 *>(ctx);
        // Host-driven, this runs on the window's thread inside the library's
        // round; otherwise the reply is handed over to it.
        if (QThread::currentThread() == w->thread()) {
            w->HandleNodeReply(wParam, lParam);
            return;
        }
        QMetaObject::invokeMethod(
            w, [w, wParam, lParam] { w->HandleNodeReply(wParam, lParam); }, Qt::QueuedConnection);
    };

    // ---- a window that grows: the specified size is the least size --------
    QWidget *client = centralWidget();
    resize(kBaseWidth, kBaseHeight + menuBar()->sizeHint().height());
    new TEventHook(client, [this](QEvent *e) {
        if (e->type() == QEvent::Resize) LayoutClient();
        return false;
    });

    // ---- menus ----------------------------------------------------------
    MenuSaveResults = new QAction(QStringLiteral("&Save results as..."), this);
    MenuSaveResults->setShortcut(QKeySequence::Save);
    MenuSaveResults->setToolTip(QStringLiteral("Write the query results to a text file"));
    File1->insertAction(Exit1, MenuSaveResults);
    File1->insertSeparator(Exit1);

    Edit1->addSeparator();
    MenuFind = Edit1->addAction(QStringLiteral("&Find..."));
    MenuFind->setShortcut(QKeySequence::Find);
    MenuFind->setToolTip(QStringLiteral("Find a MIB node by part of its name or by OID"));
    MenuFindNext = Edit1->addAction(QStringLiteral("Find &next"));
    MenuFindNext->setShortcut(QKeySequence(Qt::Key_F3));
    MenuFindNext->setToolTip(QStringLiteral("Find the next matching MIB node"));

    View1 = new QMenu(QStringLiteral("&View"), this);
    menuBar()->insertMenu(Action1->menuAction(), View1);
    MenuNodeDetails = View1->addAction(QStringLiteral("Node &details"));
    MenuNodeDetails->setCheckable(true);
    MenuNodeDetails->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    MenuNodeDetails->setToolTip(QStringLiteral("Show the selected node's details below the tree"));

    Action1->addSeparator();
    MenuGet = Action1->addAction(QStringLiteral("&Get"));
    MenuGet->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
    MenuGet->setToolTip(QStringLiteral("Get the value of the selected node's instance"));
    MenuGetNext = Action1->addAction(QStringLiteral("Get&Next"));
    MenuGetNext->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    MenuGetNext->setToolTip(QStringLiteral("Get the value that follows the selected node"));
    MenuSet = Action1->addAction(QStringLiteral("&Set..."));
    MenuSet->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    MenuSet->setToolTip(QStringLiteral("Set the value of the selected node's instance"));
    for (QMenu *m : {File1, Edit1, View1, Action1}) m->setToolTipsVisible(true);

    MibTreeMenu = new QMenu(MibTreeView);
    MibTreeMenu->addAction(MenuGet);
    MibTreeMenu->addAction(MenuGetNext);
    MibTreeMenu->addAction(MenuSet);
    MibTreeMenu->addSeparator();
    MibTreeMenu->addAction(MenuFind);
    MibTreeView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(MibTreeView, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        if (QTreeWidgetItem *item = MibTreeView->itemAt(at)) MibTreeView->setCurrentItem(item);
        MibTreeMenu->popup(MibTreeView->viewport()->mapToGlobal(at));
    });
    // Shift+F10 is the keyboard's way to the context menu: at the current item.
    auto *contextKey = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10), MibTreeView);
    contextKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(contextKey, &QShortcut::activated, this, [this] {
        const QTreeWidgetItem *item = MibTreeView->currentItem();
        const QRect r = item ? MibTreeView->visualItemRect(item) : QRect();
        MibTreeMenu->popup(MibTreeView->viewport()->mapToGlobal(item ? r.bottomLeft() : QPoint(0, 0)));
    });

    // ---- node details below the tree (hidden: the specified layout) -----
    MemoNodeDetails = new QPlainTextEdit(GroupBoxMib);
    MemoNodeDetails->setReadOnly(true);
    MemoNodeDetails->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    MemoNodeDetails->setToolTip(QStringLiteral("Details of the selected MIB node"));
    MemoNodeDetails->hide();
    connect(MenuNodeDetails, &QAction::toggled, this, [this](bool on) {
        MemoNodeDetails->setVisible(on);
        LayoutClient();
        ShowNodeDetails();
    });
    connect(MibTreeView, &QTreeWidget::currentItemChanged, this, [this] { ShowNodeDetails(); });
    new TEventHook(MibTreeView->viewport(), [this](QEvent *e) {
        if (e->type() != QEvent::ToolTip) return false;
        auto *help = static_cast<QHelpEvent *>(e);
        const QString tip = NodeToolTip(MibTreeView->itemAt(help->pos()));
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, MibTreeView);
        return true;
    });

    // ---- Options: write access, in a group of its own ---------------------
    GroupBoxWriteAccess = new QGroupBox(QStringLiteral("Write community"), TabSheet2);
    GroupBoxWriteAccess->setGeometry(176, 312, 153, 45);
    EditWriteCommunity = new QLineEdit(GroupBoxWriteAccess);
    EditWriteCommunity->setGeometry(8, 16, 137, 21);
    EditWriteCommunity->setEchoMode(QLineEdit::Password);
    EditWriteCommunity->setToolTip(QStringLiteral("Community for Set; empty: the community string"));
    ShowWriteCommunity = EditWriteCommunity->addAction(ShowCommunity->icon(), QLineEdit::TrailingPosition);
    ShowWriteCommunity->setCheckable(true);
    ShowWriteCommunity->setToolTip(QStringLiteral("Show the write community"));
    connect(ShowWriteCommunity, &QAction::toggled, this, [this](bool on) {
        EditWriteCommunity->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password);
        ShowWriteCommunity->setToolTip(on ? QStringLiteral("Hide the write community")
                                          : QStringLiteral("Show the write community"));
    });

    connect(MenuSaveResults, &QAction::triggered, this, [this] { MenuSaveResultsClick(MenuSaveResults); });
    connect(MenuFind, &QAction::triggered, this, [this] { MenuFindClick(MenuFind); });
    connect(MenuFindNext, &QAction::triggered, this, [this] { MenuFindNextClick(MenuFindNext); });
    connect(MenuGet, &QAction::triggered, this, [this] { MenuGetClick(MenuGet); });
    connect(MenuGetNext, &QAction::triggered, this, [this] { MenuGetNextClick(MenuGetNext); });
    connect(MenuSet, &QAction::triggered, this, [this] { MenuSetClick(MenuSet); });
}

// Places the controls for the client area's size: at the specified size
// exactly where they are specified; the room beyond it goes to the tree and
// the results pane (half each), the ping pane and the status text.
void TFormBrantle32::LayoutClient() {
    QWidget *client = centralWidget();
    if (!client || !StatusBar1) return;
    const int dw = std::max(0, client->width() - kBaseWidth);
    const int dh = std::max(0, client->height() - kBaseHeight);
    const int treeGrow = dh / 2;
    PanelToolbar->setGeometry(0, 0, kBaseWidth + dw, kToolbarHeight);
    PageControl1->setGeometry(0, kToolbarHeight, kBaseWidth + dw, kBaseHeight - kToolbarHeight - kStatusHeight + dh);
    StatusBar1->setGeometry(0, kBaseHeight - kStatusHeight + dh, kBaseWidth + dw, kStatusHeight);
    StatusBar1->SetPanelWidth(0, StatusBar1->width() - StatusBar1->PanelWidth(1) - StatusBar1->PanelWidth(2));

    GroupBoxAgent->setGeometry(4, 8, 329 + dw, 45);
    GroupBoxMib->setGeometry(4, 56, 329 + dw, 145 + treeGrow);
    const int inner = 121 + treeGrow;
    if (MemoNodeDetails && MenuNodeDetails->isChecked()) {
        // The details take two fifths of the group, the tree keeps the rest.
        const int details = std::max(48, inner * 2 / 5);
        MibTreeView->setGeometry(8, 16, 313 + dw, inner - details - 4);
        MemoNodeDetails->setGeometry(8, 16 + inner - details, 313 + dw, details);
    } else {
        MibTreeView->setGeometry(8, 16, 313 + dw, inner);
    }
    GroupBoxResults->setGeometry(4, 208 + treeGrow, 329 + dw, 193 + dh - treeGrow);
    MemoBResult->setGeometry(8, 16, 313 + dw, 169 + dh - treeGrow);

    GroupBoxPingResults->setGeometry(12, 184, 321 + dw, 217 + dh);
    MemoPingResults->setGeometry(8, 16, 305 + dw, 193 + dh);

    // Options: the wide groups take the room, and with them the fields of
    // long texts (the passphrases and the MIB folders).
    GroupBoxProtocol->setGeometry(12, 116, 321 + dw, 134);
    EditV3AuthPassphrase->setGeometry(188, 64, 125 + dw, 21);
    EditV3PrivPassphrase->setGeometry(188, 88, 125 + dw, 21);
    LabelAddressFamily->setGeometry(8, 112, 305 + dw, 16);
    GroupBoxMibFolders->setGeometry(12, 254, 321 + dw, 46);
    EditMibFolders->setGeometry(8, 16, 305 + dw, 21);
}

void TFormBrantle32::PlaceOnScreen(QWidget *window) const {
    const QScreen *screen = this->screen();
    if (!screen) return;
    const QRect room = screen->availableGeometry();
    // The size it will show with: the first show would adjust it otherwise.
    if (!window->testAttribute(Qt::WA_Resized)) window->adjustSize();
    // Its frame is not made yet: reckon with one like this window's.
    const QRect outer = frameGeometry(), inner = geometry();
    const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                         outer.bottom() - inner.bottom());
    window->resize(window->size().boundedTo(room.size().shrunkBy(frame)));
    QRect r(QPoint(), window->size().grownBy(frame));
    // Over the main window, a little below its title, then pulled inside.
    r.moveTopLeft(outer.topLeft() + QPoint(40, 40));
    r.moveLeft(std::clamp(r.left(), room.left(), room.right() - r.width() + 1));
    r.moveTop(std::clamp(r.top(), room.top(), room.bottom() - r.height() + 1));
    window->move(r.topLeft());
}

void TFormBrantle32::LoadBrowserSettings(QSettings &s) {
    // A stored position that shows no part of the window's title on any
    // screen (a screen since removed) is dropped for the default one.
    const QRect title(pos(), QSize(std::max(width(), kBaseWidth), 24));
    bool visible = false;
    for (const QScreen *screen : QGuiApplication::screens())
        visible = visible || screen->availableGeometry().intersects(title);
    if (!visible && !QGuiApplication::screens().isEmpty()) move(20, 20);

    s.beginGroup(QStringLiteral("Browser"));
    MenuNodeDetails->setChecked(s.value(QStringLiteral("Node details"), QStringLiteral("0")).toString() ==
                                QStringLiteral("1"));
    const int w = s.value(QStringLiteral("Width"), 0).toInt();
    const int h = s.value(QStringLiteral("Height"), 0).toInt();
    const bool maximised = s.value(QStringLiteral("Maximized"), QStringLiteral("0")).toString() == QStringLiteral("1");
    s.endGroup();
    if (w >= kBaseWidth && h >= kBaseHeight) resize(size() + QSize(w - kBaseWidth, h - kBaseHeight));
    if (maximised) setWindowState(windowState() | Qt::WindowMaximized);

    s.beginGroup(QStringLiteral("Write access"));
    EditWriteCommunity->setText(s.value(QStringLiteral("Community"), QString()).toString());
    s.endGroup();
}

void TFormBrantle32::SaveBrowserSettings(QSettings &s) {
    s.beginGroup(QStringLiteral("Browser"));
    s.setValue(QStringLiteral("Node details"),
               MenuNodeDetails->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    const bool maximised = isMaximized();
    s.setValue(QStringLiteral("Maximized"), maximised ? QStringLiteral("1") : QStringLiteral("0"));
    if (!maximised) {
        s.setValue(QStringLiteral("Width"), QString::number(centralWidget()->width()));
        s.setValue(QStringLiteral("Height"), QString::number(centralWidget()->height()));
    }
    s.endGroup();
    s.beginGroup(QStringLiteral("Write access"));
    s.setValue(QStringLiteral("Community"), EditWriteCommunity->text());
    s.endGroup();
}

// ---- node facts, details, find ---------------------------------------------

bool TFormBrantle32::ItemNodeFacts(const QTreeWidgetItem *item, mcore::NodeFacts &facts) const {
    if (!item) return false;
    const QByteArray name = item->text(0).toUtf8();
    return mcore::ReadNodeFacts(TmxMapStrToNode(name.constData()), facts);
}

bool TFormBrantle32::SelectedNodeFacts(mcore::NodeFacts &facts) const {
    return ItemNodeFacts(MibTreeView->currentItem(), facts);
}

QString TFormBrantle32::NodeToolTip(const QTreeWidgetItem *item) const {
    mcore::NodeFacts facts;
    if (!ItemNodeFacts(item, facts)) return {};
    return QString::fromStdString(mcore::ShortDetailsText(facts));
}

void TFormBrantle32::ShowNodeDetails() {
    if (!MenuNodeDetails->isChecked()) return;
    mcore::NodeFacts facts;
    MemoNodeDetails->setPlainText(SelectedNodeFacts(facts) ? QString::fromStdString(mcore::DetailsText(facts))
                                                           : QString());
}

bool TFormBrantle32::FindNext(const QString &text) {
    const std::string query = text.trimmed().toStdString();
    if (query.empty()) return false;
    LastFind = text;
    QList<QTreeWidgetItem *> items;
    for (QTreeWidgetItemIterator it(MibTreeView); *it; ++it) items << *it;
    if (items.isEmpty()) return false;
    const int from = std::max(0, int(items.indexOf(MibTreeView->currentItem())));
    // An OID that names a node exactly finds that node first, not whichever
    // node under it follows the current one.
    if (query.find_first_not_of("0123456789.") == std::string::npos) {
        std::vector<smiUINT32> typed;
        for (const QString &arc : QString::fromStdString(query).split(u'.', Qt::SkipEmptyParts))
            typed.push_back(arc.toUInt());
        const smiOID oid = {smiUINT32(typed.size()), typed.data()};
        nodelib::NodeInfo wanted;
        if (TMX_NODE exact = typed.empty() ? 0 : TmxMapOidToNode(&oid); exact && nodelib::GetNodeInfo(exact, wanted))
            for (QTreeWidgetItem *item : items)
                if (item != MibTreeView->currentItem() && item->text(0) == QString::fromStdString(wanted.name)) {
                    MibTreeView->setCurrentItem(item);
                    MibTreeView->scrollToItem(item);
                    return true;
                }
    }
    // From the item after the current one round to the current one itself.
    for (int k = 1; k <= items.size(); ++k) {
        QTreeWidgetItem *item = items[(from + k) % items.size()];
        // Only the name and OID count here: the full facts would read each
        // node's description from its module file.
        const std::string name = item->text(0).toStdString();
        nodelib::NodeInfo info;
        if (!nodelib::GetNodeInfo(TmxMapStrToNode(name.c_str()), info)) info.oid.clear();
        if (!mcore::FindMatches(query, name, info.oid)) continue;
        MibTreeView->setCurrentItem(item);
        MibTreeView->scrollToItem(item);
        return true;
    }
    QApplication::beep();
    return false;
}

void TFormBrantle32::MenuFindClick(QObject *) {
    if (!FindDialog) FindDialog = new TFindDialog(this);
    FindDialog->show();
    FindDialog->raise();
    FindDialog->activateWindow();
    FindDialog->EditFind->selectAll();
    FindDialog->EditFind->setFocus();
}

void TFormBrantle32::MenuFindNextClick(QObject *Sender) {
    if (LastFind.isEmpty()) {
        MenuFindClick(Sender);
        return;
    }
    FindNext(LastFind);
}

// ---- Get, GetNext, Set -----------------------------------------------------

int32_t TFormBrantle32::SendNodeRequest(int pduType, const std::vector<uint32_t> &oid, const smiVALUE *value) {
    int32_t retransmits = 4, timeout = 500;
    if (!brantle::ParseInteger(EditRetransmit->text(), retransmits)) retransmits = 4;
    if (!brantle::ParseInteger(EditTimeout->text(), timeout)) timeout = 500;
    QString community = EditCommunity->text();
    if (pduType == SNMP_PDU_SET && !EditWriteCommunity->text().isEmpty()) community = EditWriteCommunity->text();
    const std::string agent = CurrentAgent.left(80).toStdString();
    // The version and SNMPv3 user as the Options page holds them now, like
    // the community (SNMPv3 has no write community: the user's access rules).
    std::string error;
    if (!NodeRequests.Target(&NodeSink, kNodeReplyMessage, agent, community.toStdString(), OptionsProtocol(),
                             retransmits, timeout, error)) {
        QString line = QString::fromStdString(error);
        if (!line.isEmpty()) line[0] = line[0].toUpper();
        AddResultLine(line);
        return 0;
    }
    std::vector<smiUINT32> ids(oid.begin(), oid.end());
    const smiOID name = {smiUINT32(ids.size()), ids.data()};
    const int32_t id = NodeRequests.Send(pduType, name, value);
    if (id == 0)
        AddResultLine(QStringLiteral("SNMP request failed: error %1").arg(SnmpGetLastError(0)));
    else
        PendingNodeRequests.insert(id, pduType);
    return id;
}

void TFormBrantle32::HandleNodeReply(uint32_t wParam, uint32_t lParam) {
    if (FDestroyed) return;
    mcore::ReceivedAnswer answer;
    int32_t id = 0, errorIndex = 0;
    NodeRequests.Take(wParam, lParam, answer, id, errorIndex);
    // Late or foreign answers are dropped; the library frees them.
    if (!PendingNodeRequests.remove(id)) return;
    if (id == PendingSetRead) {
        // The Set dialog's own read: shown there, not in the results.
        PendingSetRead = 0;
        if (SetDialog && answer.View.Error == 0 && answer.View.ErrorStatus == SNMP_ERROR_NOERROR &&
            answer.Bindings.size() == 1)
            SetDialog->ShowCurrentValue(answer.Bindings[0].Value);
        return;
    }
    const mcore::Step step = mcore::JudgeReply(answer.View, errorIndex);
    QString last;
    for (const mcore::StepAction &a : step.Actions) {
        if (a.What == mcore::StepAction::Binding) {
            const mcore::AnswerBinding &b = answer.Bindings[a.Index];
            last = QString::fromLatin1(varbind::FormatVarBindLine(b.Name, b.Value));
            AddResultLine(last);
        } else if (a.What == mcore::StepAction::Line) {
            last = QString::fromUtf8(a.Text);
            AddResultLine(last);
        }
    }
    if (id == PendingSetRequest && SetDialog) {
        PendingSetRequest = 0;
        const bool refused = answer.View.Error != 0 || answer.View.ErrorStatus != SNMP_ERROR_NOERROR;
        SetDialog->ShowOutcome(refused ? last : QStringLiteral("Set: ") + last, refused);
    }
}

static std::vector<uint32_t> InstanceOf(const mcore::NodeFacts &facts) {
    std::vector<uint32_t> oid = facts.oid;
    // A scalar's one instance is .0; any other node is asked for as it is.
    if (facts.kind == nodelib::NodeKind::Scalar) oid.push_back(0);
    return oid;
}

void TFormBrantle32::MenuGetClick(QObject *) {
    mcore::NodeFacts facts;
    if (!SelectedNodeFacts(facts)) return;
    SendNodeRequest(SNMP_PDU_GET, InstanceOf(facts), nullptr);
}

void TFormBrantle32::MenuGetNextClick(QObject *) {
    mcore::NodeFacts facts;
    if (!SelectedNodeFacts(facts)) return;
    SendNodeRequest(SNMP_PDU_GETNEXT, facts.oid, nullptr);
}

void TFormBrantle32::MenuSetClick(QObject *) {
    mcore::NodeFacts facts;
    if (!SelectedNodeFacts(facts)) return;
    if (!SetDialog) SetDialog = new TSetDialog(this);
    SetDialog->Prepare(facts);
    // The dialog starts from the object's value: one Get of the instance.
    PendingSetRead = 0;
    if (facts.kind != nodelib::NodeKind::Column) PendingSetRead = SendNodeRequest(SNMP_PDU_GET, InstanceOf(facts), nullptr);
    SetDialog->show();
    SetDialog->raise();
    SetDialog->activateWindow();
}

// ---- save results ------------------------------------------------------------

bool TFormBrantle32::SaveResultsTo(const QString &path, QString &error) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        error = file.errorString();
        return false;
    }
    // The pane keeps long lines whole even where it shows them cut.
    if (!MemoBResult->WriteText(file) || !file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}

void TFormBrantle32::MenuSaveResultsClick(QObject *) {
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save results as"), QString(),
                                                      QStringLiteral("Text files (*.txt);;All files (*)"));
    if (!path.isEmpty()) SaveResultsReported(path);
}
