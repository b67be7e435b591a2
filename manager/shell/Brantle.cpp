/*
 * Builds the SNMP manager's main window in code, at fixed pixel positions, and joins its controls
 * to their handlers. The constructor fills the notification sink and creates the controls before
 * it calls FormCreate. From then on, SetOperationState is the centre: it turns a state number into
 * a table row and applies that row to the lights, status text, result lines and commands. Result
 * lines pass through AddResultLine, which feeds the pane and, during a recorded walk, the walk's
 * file. Library notifications reach HandleSnmpNotification either by a direct call or through a
 * posted event, depending on the thread they arrive on. Closing the window asks for confirmation
 * first, if that option is ticked.
 */
#include "Brantle.h"
#include "Record.h"

#include <QAction>
#include <QApplication>
#include <QThread>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QToolButton>

#include <cstdlib>
#include <QTreeWidget>

#include "MessageBox.h"
#include "OperationStates.h"
#include "StatusBar.h"
#include "about.h"

namespace {

// The three strips share the client height: the toolbar takes 0 to 29, the pages 29 to 463 (485 -
// 29 - 22 = 434 high) and the status bar 463 to 485. A change to one of these heights moves the
// strips below it, but not the group boxes inside the pages, which have coordinates of their own.
constexpr int kClientWidth = 347;
constexpr int kClientHeight = 485;
constexpr int kToolbarHeight = 29;
constexpr int kStatusHeight = 22;
// The light face colour of read-only fields and the ping pane.
const QColor k3DLight(227, 227, 227);

enum class Glyph { Contact, Query, Abort, Copy, Clear, Eye };

// The toolbar pictures are drawn here rather than shipped: one in colour for
// the enabled button, one in grey for the disabled one.
QPixmap DrawGlyph(Glyph g, bool enabled) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Maps a colour to one flat grey for the disabled picture. The white fills of the Copy and
    // Clear pages bypass it, so a page stays white in both pictures and only its outline and marks
    // turn grey.
    auto c = [enabled](QColor col) { return enabled ? col : QColor(160, 160, 160); };
    switch (g) {
    case Glyph::Contact: // two hosts joined by a line
        p.setPen(QPen(c(QColor(0, 0, 128)), 1));
        p.setBrush(c(QColor(0, 128, 192)));
        p.drawRect(1, 2, 5, 4);
        p.drawRect(10, 10, 5, 4);
        p.setPen(QPen(c(QColor(0, 128, 0)), 2));
        p.drawLine(5, 7, 11, 10);
        break;
    case Glyph::Query: // magnifier
        p.setPen(QPen(c(QColor(0, 0, 128)), 2));
        p.setBrush(c(QColor(200, 230, 255)));
        p.drawEllipse(2, 2, 8, 8);
        p.setPen(QPen(c(QColor(96, 64, 0)), 3));
        p.drawLine(9, 9, 14, 14);
        break;
    case Glyph::Abort: // red octagon with a bar
        p.setPen(Qt::NoPen);
        p.setBrush(c(QColor(200, 0, 0)));
        p.drawEllipse(1, 1, 14, 14);
        // Chosen by hand instead of through c(): the disabled disc is grey 160, and a bar passed
        // through c() would get the same grey and vanish. At 230 it still stands out.
        p.setBrush(enabled ? QColor(Qt::white) : QColor(230, 230, 230));
        p.drawRect(4, 7, 8, 3);
        break;
    case Glyph::Copy: // two pages
        p.setPen(QPen(c(QColor(64, 64, 64)), 1));
        p.setBrush(Qt::white);
        p.drawRect(1, 1, 8, 10);
        p.drawRect(6, 5, 8, 10);
        p.setPen(QPen(c(QColor(0, 0, 160)), 1));
        for (int y = 8; y <= 12; y += 2) p.drawLine(8, y, 12, y);
        break;
    case Glyph::Clear: // page with a red cross
        p.setPen(QPen(c(QColor(64, 64, 64)), 1));
        p.setBrush(Qt::white);
        p.drawRect(2, 1, 10, 13);
        p.setPen(QPen(c(QColor(200, 0, 0)), 2));
        p.drawLine(6, 6, 14, 14);
        p.drawLine(14, 6, 6, 14);
        break;
    case Glyph::Eye:
        p.setPen(QPen(c(QColor(48, 48, 48)), 1.2));
        p.setBrush(Qt::NoBrush);
        {
            QPainterPath path;
            path.moveTo(1, 8);
            // A quadratic curve reaches only halfway to its control point, so the lids peak at y
            // 4.5 and 11.5 although the control points lie at 1 and 15. That leaves room for the
            // pupil of radius 2.5 around (8, 8).
            path.quadTo(8, 1, 15, 8);
            path.quadTo(8, 15, 1, 8);
            p.drawPath(path);
        }
        p.setBrush(c(QColor(48, 48, 48)));
        p.drawEllipse(QPointF(8, 8), 2.5, 2.5);
        break;
    }
    return pm;
}

// Both pictures go into one icon, so Qt swaps them itself when a button is enabled or disabled;
// callers only have to call setEnabled.
QIcon GlyphIcon(Glyph g) {
    QIcon icon;
    icon.addPixmap(DrawGlyph(g, true), QIcon::Normal);
    icon.addPixmap(DrawGlyph(g, false), QIcon::Disabled);
    return icon;
}

// The position is relative to the page, and the page owns the box, so nobody has to delete it.
QGroupBox *MakeGroup(QWidget *page, const QString &caption, int x, int y, int w, int h) {
    auto *box = new QGroupBox(caption, page);
    box->setGeometry(x, y, w, h);
    return box;
}

// The position is relative to the parent, usually a group box. The height is the same 21 pixels
// for each field, which the rows on the Ping page count on.
QLineEdit *MakeEdit(QWidget *parent, const QString &text, int x, int y, int w) {
    auto *e = new QLineEdit(text, parent);
    e->setGeometry(x, y, w, 21);
    return e;
}

// A pane's text background.
void SetPaneBackground(QWidget *pane, const QColor &background) {
    // Works on a copy of the pane's own palette and changes one role, so the text and selection
    // colours stay as they were.
    QPalette pal = pane->palette();
    pal.setColor(QPalette::Base, background);
    pane->setPalette(pal);
}

// A read-only text pane with both scroll bars and lines wrapped at its edge.
QPlainTextEdit *MakePane(QWidget *parent, const QRect &at, const QColor &background) {
    auto *pane = new QPlainTextEdit(parent);
    pane->setGeometry(at);
    pane->setReadOnly(true);
    // Nobody can undo in a read-only pane; recording every appended line
    // for undo only costs time and memory.
    pane->document()->setUndoRedoEnabled(false);
    pane->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    pane->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    pane->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    SetPaneBackground(pane, background);
    return pane;
}

// Moves a toolbar button and its menu item together, so the two ways to a command cannot disagree.
// Kept leaves both as they are, which lets a state say nothing about a command.
void SetEnabled(QToolButton *button, QAction *item, opstate::Enable e) {
    if (e == opstate::Kept) return;
    button->setEnabled(e == opstate::On);
    item->setEnabled(e == opstate::On);
}

} // namespace

// The sink carries a raw pointer to this window and is filled first, so that it is complete before
// FormCreate runs. The control pointers are null until CreateControls returns, which is why
// FormCreate comes last.
TFormBrantle32::TFormBrantle32(const TRunOverrides &overrides, QWidget *parent)
    : QMainWindow(parent), Overrides(overrides) {
    NotifySink.post = &TFormBrantle32::PostSnmpNotification;
    NotifySink.ctx = this;
    CreateControls();
    FormCreate(this);
}

// FormDestroy runs while the child controls still exist; Qt deletes those only later, in the base
// class destructors. The About box has no parent, so it has to be deleted here; if it was never
// opened the pointer is null and the delete does nothing.
TFormBrantle32::~TFormBrantle32() {
    FormDestroy(this);
    delete AboutBox;
    AboutBox = nullptr;
}

// Static, because the sink holds a plain function pointer; ctx brings the window back. The direct
// call needs both a host notifier and the window's own thread. In every other case the event goes
// through Qt's queue, which takes ownership of it and delivers it on the window's thread. Only
// wParam and lParam reach the handler on either route.
void TFormBrantle32::PostSnmpNotification(void *ctx, smiUINT32 msg, smiUINT32 wParam, smiUINT32 lParam) {
    // Host-driven, this runs inside KxSnmpHostDispatch on the window's own
    // thread, so the answer is handled at once: a posted event would cost
    // another turn of the event loop per answer.
    auto *w = static_cast<TFormBrantle32 *>(ctx);
    if (w->SnmpHostNotifier && QThread::currentThread() == w->thread()) {
        if (!w->FDestroyed) w->HandleSnmpNotification(wParam, lParam);
        return;
    }
    // On another thread (the library's own): only hand the event over.
    QCoreApplication::postEvent(static_cast<QObject *>(ctx), new TSnmpNotifyEvent(msg, wParam, lParam));
}

// The receiving end of the posted route, run by the event loop on the window's thread. An event
// can wait in the queue while the window is being taken down, so FDestroyed is tested again here,
// at delivery, and a late notification is dropped.
void TFormBrantle32::customEvent(QEvent *event) {
    if (event->type() == TSnmpNotifyEvent::TypeId) {
        auto *n = static_cast<TSnmpNotifyEvent *>(event);
        if (!FDestroyed) HandleSnmpNotification(n->WParam, n->LParam);
        return;
    }
    QMainWindow::customEvent(event);
}

void TFormBrantle32::CreateControls() {
    setWindowTitle(QStringLiteral("KESTRIX Brantle"));
    QFont f(QStringLiteral("Sans Serif"));
    f.setStyleHint(QFont::SansSerif);
    // Sized in pixels, like the fixed geometry below, so that text and control boxes keep their
    // proportion; a point size would vary with the screen's dots per inch.
    f.setPixelSize(11);
    setFont(f);

    // ---- menu --------------------------------------------------------------
    QMenuBar *menu = menuBar();
    File1 = menu->addMenu(QStringLiteral("&File"));
    Exit1 = File1->addAction(QStringLiteral("E&xit"));
    Edit1 = menu->addMenu(QStringLiteral("&Edit"));
    MenuCopyResults = Edit1->addAction(QStringLiteral("&Copy Results"));
    MenuClearResults = Edit1->addAction(QStringLiteral("C&lear Results"));
    Action1 = menu->addMenu(QStringLiteral("A&ction"));
    MenuContact = Action1->addAction(QStringLiteral("&Contact"));
    MenuBrowse = Action1->addAction(QStringLiteral("&Query"));
    MenuAbort = Action1->addAction(QStringLiteral("&Abort"));
    Help1 = menu->addMenu(QStringLiteral("&Help"));
    About1 = Help1->addAction(QStringLiteral("&About..."));

    auto *client = new QWidget(this);
    // The specified client area is where the window opens and its least size.
    client->setMinimumSize(kClientWidth, kClientHeight);
    setCentralWidget(client);

    // ---- toolbar -----------------------------------------------------------
    PanelToolbar = new QWidget(client);
    PanelToolbar->setGeometry(0, 0, kClientWidth, kToolbarHeight);
    // Buttons are 25 wide and placed 26 apart, so neighbours in a group have 1 pixel between them:
    // 2, 28, 54. The jump to 90 leaves 11 pixels after the Abort button, which sets the two
    // results commands apart.
    auto button = [this](Glyph g, int left, const char *hint) {
        auto *b = new QToolButton(PanelToolbar);
        b->setGeometry(left, 2, 25, 25);
        b->setIcon(GlyphIcon(g));
        b->setAutoRaise(true);
        b->setToolTip(QString::fromLatin1(hint));
        return b;
    };
    SpeedButtonContact = button(Glyph::Contact, 2, "Contact remote SNMP agent");
    SpeedButtonQuery = button(Glyph::Query, 28, "Query remote SNMP agent");
    SpeedButtonAbort = button(Glyph::Abort, 54, "Abort operation");
    SpeedButtonCopyClipboard = button(Glyph::Copy, 90, "Copy results to clipboard");
    SpeedButtonClear = button(Glyph::Clear, 116, "Clear results");

    // ---- pages -------------------------------------------------------------
    PageControl1 = new QTabWidget(client);
    PageControl1->setGeometry(0, kToolbarHeight, kClientWidth, kClientHeight - kToolbarHeight - kStatusHeight);

    // A page is created without a parent and filled first; addTab then hands it to the tab widget,
    // which owns it from there on. The same holds for the other two pages built here.
    TabSheet1 = new QWidget;
    GroupBoxAgent = MakeGroup(TabSheet1, QStringLiteral("Remote SNMP agent"), 4, 8, 329, 45);
    ComboBoxRSnmpAgent = new QComboBox(GroupBoxAgent);
    ComboBoxRSnmpAgent->setEditable(true);
    // Without this, Enter in an editable box would add the typed text to the list as a new entry.
    ComboBoxRSnmpAgent->setInsertPolicy(QComboBox::NoInsert);
    // Enter contacts exactly what is typed: no completion from the favourites.
    ComboBoxRSnmpAgent->setCompleter(nullptr);
    ComboBoxRSnmpAgent->setGeometry(8, 16, 169, 21);
    ComboBoxRSnmpAgent->setEditText(QStringLiteral("127.0.0.1"));
    CheckBoxBrowseAll = new QCheckBox(QStringLiteral("Query untill no-such"), GroupBoxAgent);
    CheckBoxBrowseAll->move(188, 20);
    CheckBoxBrowseAll->adjustSize();
    CheckBoxBrowseAll->setChecked(true);
    GroupBoxMib = MakeGroup(TabSheet1, QStringLiteral("Management information base"), 4, 56, 329, 145);
    MibTreeView = new QTreeWidget(GroupBoxMib);
    MibTreeView->setGeometry(8, 16, 313, 121);
    MibTreeView->setHeaderHidden(true);
    MibTreeView->setIndentation(19);
    MibTreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    GroupBoxResults = MakeGroup(TabSheet1, QStringLiteral("Query results"), 4, 208, 329, 193);
    // The results pane is read-only, wraps its lines and shows both scroll
    // bars by itself; on the window's background colour.
    MemoBResult = new TResultPane(kResultPaneCapacity, kShedLines, GroupBoxResults);
    MemoBResult->setGeometry(8, 16, 313, 169);
    SetPaneBackground(MemoBResult, palette().color(QPalette::Window));
    PageControl1->addTab(TabSheet1, QStringLiteral("Query"));

    TabSheet4 = new QWidget;
    GroupBoxPingAddress = MakeGroup(TabSheet4, QStringLiteral("IP address"), 12, 12, 233, 45);
    EditPingHost = MakeEdit(GroupBoxPingAddress, QStringLiteral("127.0.0.1"), 8, 16, 217);
    StartPing = new QPushButton(QStringLiteral("Start"), TabSheet4);
    StartPing->setGeometry(256, 24, 75, 25);
    GroupBoxPingSettings = MakeGroup(TabSheet4, QStringLiteral("Settings"), 12, 64, 321, 113);
    // Labels sit 3 pixels below the top of their field, so that the text lines up with the field's
    // text: 19, 43 and 67 beside fields at 16, 40 and 64. A new row should keep the step of 24.
    auto label = [this](const char *text, int y) {
        auto *l = new QLabel(QString::fromLatin1(text), GroupBoxPingSettings);
        l->setGeometry(8, y, 140, 16);
        return l;
    };
    LabelPingBytes = label("Number of request bytes", 19);
    EditPingBytes = MakeEdit(GroupBoxPingSettings, QStringLiteral("32"), 152, 16, 65);
    LabelPingRequests = label("Number of requests", 43);
    EditPingRequests = MakeEdit(GroupBoxPingSettings, QStringLiteral("4"), 152, 40, 65);
    LabelPingTimeout = label("Timeout (ms)", 67);
    EditPingTimeout = MakeEdit(GroupBoxPingSettings, QStringLiteral("1000"), 152, 64, 65);
    CheckBoxPingDontFragment = new QCheckBox(QStringLiteral("IP don't fragment flag"), GroupBoxPingSettings);
    CheckBoxPingDontFragment->move(8, 90);
    CheckBoxPingDontFragment->adjustSize();
    CheckBoxPingDontFragment->setChecked(true);
    GroupBoxPingResults = MakeGroup(TabSheet4, QStringLiteral("Ping results"), 12, 184, 321, 217);
    MemoPingResults = MakePane(GroupBoxPingResults, QRect(8, 16, 305, 193), k3DLight);
    PageControl1->addTab(TabSheet4, QStringLiteral("Ping"));

    TabSheet2 = new QWidget;
    GroupBoxManager = MakeGroup(TabSheet2, QStringLiteral("Manager IP address"), 12, 12, 153, 45);
    EditManager = MakeEdit(GroupBoxManager, QStringLiteral("0.0.0.0"), 8, 16, 137);
    EditManager->setReadOnly(true);
    {
        QPalette pal = EditManager->palette();
        pal.setColor(QPalette::Base, k3DLight);
        EditManager->setPalette(pal);
    }
    GroupBoxRetransmit = MakeGroup(TabSheet2, QStringLiteral("Number of retransmits"), 176, 12, 153, 45);
    EditRetransmit = MakeEdit(GroupBoxRetransmit, QStringLiteral("4"), 8, 16, 137);
    GroupBoxTimeout = MakeGroup(TabSheet2, QStringLiteral("Timeout (ms)"), 12, 64, 153, 45);
    EditTimeout = MakeEdit(GroupBoxTimeout, QStringLiteral("500"), 8, 16, 137);
    GroupBoxCommunity = MakeGroup(TabSheet2, QStringLiteral("Community string"), 176, 64, 153, 45);
    EditCommunity = MakeEdit(GroupBoxCommunity, QStringLiteral("tarvel"), 8, 16, 137);
    // The community is a password: masked unless the user asks to see it.
    EditCommunity->setEchoMode(QLineEdit::Password);
    ShowCommunity = EditCommunity->addAction(GlyphIcon(Glyph::Eye), QLineEdit::TrailingPosition);
    ShowCommunity->setCheckable(true);
    ShowCommunity->setToolTip(QStringLiteral("Show the community string"));
    // The echo mode changes only what is shown; text() returns the real string either way, so
    // readers of the field need not care about this switch. The tool tip names what the next click
    // will do.
    connect(ShowCommunity, &QAction::toggled, this, [this](bool on) {
        EditCommunity->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password);
        ShowCommunity->setToolTip(on ? QStringLiteral("Hide the community string")
                                     : QStringLiteral("Show the community string"));
    });
    Bevel1 = new QFrame(TabSheet2);
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Sunken);
    // Gives y = 363, between the bottom of the preferences box (312 + 45 = 357) and the Apply
    // button at 372.
    Bevel1->setGeometry(8, 312 + 53 - 2, 325, 2);
    GroupBoxPreferences = MakeGroup(TabSheet2, QStringLiteral("Application preferences"), 12, 312, 153, 45);
    CheckBoxExitConfirmation = new QCheckBox(QStringLiteral("Confirmation on exit"), GroupBoxPreferences);
    CheckBoxExitConfirmation->move(8, 20);
    CheckBoxExitConfirmation->adjustSize();
    CheckBoxExitConfirmation->setChecked(true);
    CreateProtocolControls();
    ButtonApplyOptions = new QPushButton(QStringLiteral("&Apply"), TabSheet2);
    ButtonApplyOptions->setGeometry(256, 372, 75, 25);
    PageControl1->addTab(TabSheet2, QStringLiteral("Options"));
    CreateMibControls();

    // ---- status bar ----------------------------------------------------------
    StatusBar1 = new TStatusBar(client);
    StatusBar1->setGeometry(0, kClientHeight - kStatusHeight, kClientWidth, kStatusHeight);
    // The order of these calls matters, since panels are addressed by number: SetOperationState
    // writes its text to panel 0, and clearing the results empties panel 1.
    StatusBar1->AddPanel(245);
    StatusBar1->AddPanel(50);
    StatusBar1->AddPanel(56);
    StatusBar1->OnDrawPanel = [this](TStatusBar *bar, int panel, const QRect &r) {
        StatusBar1DrawPanel(bar, panel, r);
    };

    // ---- events ----------------------------------------------------------------
    connect(SpeedButtonContact, &QToolButton::clicked, this, [this] { SpeedButtonContactClick(SpeedButtonContact); });
    connect(SpeedButtonQuery, &QToolButton::clicked, this, [this] { SpeedButtonQueryClick(SpeedButtonQuery); });
    connect(SpeedButtonAbort, &QToolButton::clicked, this, [this] { SpeedButtonAbortClick(SpeedButtonAbort); });
    connect(SpeedButtonCopyClipboard, &QToolButton::clicked, this,
            [this] { SpeedButtonCopyClipboardClick(SpeedButtonCopyClipboard); });
    connect(SpeedButtonClear, &QToolButton::clicked, this, [this] { SpeedButtonClearClick(SpeedButtonClear); });
    connect(Exit1, &QAction::triggered, this, [this] { Exit1Click(Exit1); });
    connect(MenuCopyResults, &QAction::triggered, this, [this] { MenuCopyResultsClick(MenuCopyResults); });
    connect(MenuClearResults, &QAction::triggered, this, [this] { MenuClearResultsClick(MenuClearResults); });
    connect(MenuContact, &QAction::triggered, this, [this] { MenuContactClick(MenuContact); });
    connect(MenuBrowse, &QAction::triggered, this, [this] { MenuBrowseClick(MenuBrowse); });
    connect(MenuAbort, &QAction::triggered, this, [this] { MenuAbortClick(MenuAbort); });
    connect(About1, &QAction::triggered, this, [this] { About1Click(About1); });
    connect(ButtonApplyOptions, &QPushButton::clicked, this, [this] { ButtonApplyOptionsClick(ButtonApplyOptions); });
    connect(StartPing, &QPushButton::clicked, this, [this] { StartPingClick(StartPing); });
    // activated is emitted only for a choice made by the user, so filling the list or setting its
    // text from code does not run the click handler.
    connect(ComboBoxRSnmpAgent, &QComboBox::activated, this,
            [this](int) { ComboBoxRSnmpAgentClick(ComboBoxRSnmpAgent); });
    // In an editable box the keys are typed into the inner line edit, so both objects are watched;
    // eventFilter accepts either of them. lineEdit() is null for a box that is not editable, hence
    // the test.
    ComboBoxRSnmpAgent->installEventFilter(this);
    if (ComboBoxRSnmpAgent->lineEdit()) ComboBoxRSnmpAgent->lineEdit()->installEventFilter(this);
    connect(MemoBResult, &TResultPane::changed, this, [this] { MemoBResultChange(MemoBResult); });
    connect(MemoPingResults, &QPlainTextEdit::textChanged, this, [this] { MemoBResultChange(MemoPingResults); });

    // These add their own parts to the window and so come after the menus, pages and status bar
    // they may attach to.
    CreateBrowserControls();
    CreateTrapLog();
    CreateTableViewControls();
    CreateWatchControls();
    brantle::CreateRecordCommand(*this);
    brantle::CreateExportCommand(*this);
    CreateResultsControls();
}

// Treats Enter on the main keys and on the keypad alike, as character 13. The handler gets the
// character by reference and sets it to 0 to say it has dealt with it; the event then stops here,
// and the box's own handling of Enter does not run. Every other event goes on to the base class.
bool TFormBrantle32::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::KeyPress &&
        (watched == ComboBoxRSnmpAgent || (ComboBoxRSnmpAgent && watched == ComboBoxRSnmpAgent->lineEdit()))) {
        auto *k = static_cast<QKeyEvent *>(event);
        if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
            char key = 13;
            ComboBoxRSnmpAgentKeyPress(ComboBoxRSnmpAgent, key);
            if (key == 0) return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---- operation states ------------------------------------------------------

void TFormBrantle32::SetOperationState(uint8_t state) {
    // The state is an index into opstate::kRows, and OpBrowseAborted is the highest one accepted.
    // A larger number is ignored entirely: nothing changes and no signal is sent. A new state
    // above it needs both a row and a new limit here.
    if (state > OpBrowseAborted) return;
    const opstate::Row &row = opstate::kRows[state];
    Indicator->SetSemaphoreState(row.Indicator);
    // OperationState still holds the state being left, so this is true only on entry to a walk.
    // Setting OpBrowsing again while browsing gives false and does not begin a second record.
    const bool walkStarts = state == OpBrowsing && OperationState != OpBrowsing;
    QString text = QString::fromLatin1(row.Prefix);
    if (row.Suffix) text += ComboBoxRSnmpAgent->currentText() + QString::fromLatin1(row.Suffix);
    StatusBar1->SetPanelText(0, text);
    for (const char *line : row.Log) {
        // A null entry is an unused slot and is skipped, whereas an empty string is a real entry
        // that adds a blank line.
        if (!line) continue;
        // A walk's record runs from its start line (not the blank line
        // before it) to its end line.
        if (walkStarts && *line) WalkRecord.BeginWalk();
        // BeginWalk has to come before this call, because AddResultLine asks InWalk whether the
        // line belongs in the record; the other way round, the start line would be missing from
        // the file.
        AddResultLine(QString::fromLatin1(line));
    }
    // Placed after the loop so that the end line of the walk, added above, still goes into the
    // record before it is wound up.
    if (state != OpBrowsing && OperationState == OpBrowsing) WalkRecordEnded();
    SetEnabled(SpeedButtonContact, MenuContact, row.Contact);
    SetEnabled(SpeedButtonQuery, MenuBrowse, row.Query);
    SetEnabled(SpeedButtonAbort, MenuAbort, row.Abort);
    SetEnabled(SpeedButtonClear, MenuClearResults, row.Clear);
    // The lines added above can switch Copy on through MemoBResultChange. Coming after them, On or
    // Off in the row has the last word, while Kept leaves what the lines brought about.
    SetEnabled(SpeedButtonCopyClipboard, MenuCopyResults, row.Copy);
    if (row.Agent != opstate::Kept) ComboBoxRSnmpAgent->setEnabled(row.Agent == opstate::On);
    if (state == OpInitializing) QueryCount = 0;
    // All three are painted at once, in one pass: a repaint paints every
    // part of the window waiting for paint, so the first two only join the
    // third's pass instead of each making one of their own.
    PanelToolbar->update();
    ComboBoxRSnmpAgent->update();
    StatusBar1->repaint();
    // Stored this late because the walk tests above compare against the state being left, and
    // before the signal so that a receiver reading OperationState finds the new state.
    OperationState = state;
    emit OperationStateChanged(state);
}

// ---- result lines and status bar -------------------------------------------

void TFormBrantle32::AddResultLine(const QString &text) {
    // When the line does not fit, the pane sheds its kShedLines oldest lines
    // and then takes the line, so that no report is lost.
    MemoBResult->AppendLine(text);
    // The record gets the line as it arrives, so a line that the pane sheds later is still in the
    // file. Lines added outside a walk go to the pane only.
    if (WalkRecord.InWalk()) WalkRecord.WriteLine(text);
}

// Spreads three lights across the panel, using the light's height as its width too. For a panel at
// (300, 2), 48 wide and 18 high, with lights 12 high: y = 2 + (18 - 12) / 2 = 5, third = 16, x1 =
// 300 + (16 - 12) / 2 + 1 = 303 and gap = 3, which puts the others at 318 and 333. The last one
// ends at 345, again 3 short of the edge.
void TFormBrantle32::StatusBar1DrawPanel(TStatusBar *statusBar, int, const QRect &rect) {
    Indicator->ClientHandle = statusBar;
    const int h = Indicator->LightHeight();
    const int left = rect.x();
    const int top = rect.y();
    // Computed from the width because QRect::right() gives the last pixel inside, one less than
    // the edge wanted here; bottom is done the same way.
    const int right = rect.x() + rect.width();
    const int bottom = rect.y() + rect.height();
    const int y = top + (std::abs(top - bottom) - h) / 2;
    const int third = (right - left) / 3;
    const int x1 = left + (std::abs(third) - h) / 2 + 1;
    const int gap = std::abs(x1 - left);
    const int x2 = x1 + h + gap;
    const int x3 = x2 + h + gap;
    // Only the position changes; each light keeps its size. The places are worked out anew at each
    // draw, so they follow the panel when it moves or changes width.
    Indicator->LightRect[0].moveTopLeft(QPoint(x1, y));
    Indicator->LightRect[1].moveTopLeft(QPoint(x2, y));
    Indicator->LightRect[2].moveTopLeft(QPoint(x3, y));
    Indicator->DrawLights();
}

// Any change of text makes Copy available. It never switches Copy off; that is left to
// SpeedButtonClearClick and the state table.
void TFormBrantle32::MemoBResultChange(QObject *) {
    SpeedButtonCopyClipboard->setEnabled(true);
    MenuCopyResults->setEnabled(true);
}

// ---- results commands, exit, About -------------------------------------------

void TFormBrantle32::SpeedButtonClearClick(QObject *) {
    MemoBResult->Clear();
    StatusBar1->SetPanelText(1, QString());
    QueryCount = 0;
    // Has to follow Clear(), since a changed signal from the pane turns Copy on through
    // MemoBResultChange and would undo this.
    SpeedButtonCopyClipboard->setEnabled(false);
    MenuCopyResults->setEnabled(false);
    PanelToolbar->repaint();
    MemoBResult->repaint();
    StatusBar1->repaint();
}

void TFormBrantle32::SpeedButtonCopyClipboardClick(QObject *) {
    // From the pane's own lines, so that a line shown cut is copied whole.
    const QString text = MemoBResult->HasSelection() ? MemoBResult->SelectedText() : MemoBResult->Text();
    QGuiApplication::clipboard()->setText(text);
}

// The menu commands run the handlers of the toolbar buttons, so a change made there holds for
// both.
void TFormBrantle32::MenuContactClick(QObject *Sender) { SpeedButtonContactClick(Sender); }
void TFormBrantle32::MenuBrowseClick(QObject *Sender) { SpeedButtonQueryClick(Sender); }
void TFormBrantle32::MenuCopyResultsClick(QObject *Sender) { SpeedButtonCopyClipboardClick(Sender); }
void TFormBrantle32::MenuClearResultsClick(QObject *Sender) { SpeedButtonClearClick(Sender); }
void TFormBrantle32::MenuAbortClick(QObject *Sender) { SpeedButtonAbortClick(Sender); }

// Goes through closeEvent, so leaving by the menu asks the same question as closing the window
// from its frame.
void TFormBrantle32::Exit1Click(QObject *) { close(); }

// Only ever sets CanClose to false, so the caller must start it at true. With the option unticked
// no box appears, and any answer other than Ok keeps the window open.
void TFormBrantle32::FormCloseQuery(QObject *, bool &CanClose) {
    if (!CheckBoxExitConfirmation->isChecked()) return;
    const auto answer = brantle::ShowBox(this, QMessageBox::Question, QStringLiteral("Close Brantle?"),
                                         QMessageBox::Ok | QMessageBox::Cancel);
    if (answer != QMessageBox::Ok) CanClose = false;
}

void TFormBrantle32::closeEvent(QCloseEvent *event) {
    bool canClose = true;
    FormCloseQuery(this, canClose);
    if (!canClose) {
        // Ignoring the event is what tells Qt to leave the window open; it happens before the
        // About box is touched, so a cancelled close changes nothing.
        event->ignore();
        return;
    }
    // The About box is a window of its own; it goes with the main window.
    if (AboutBox) AboutBox->hide();
    // The About box is hidden here and deleted in the destructor. If it stayed visible, the main
    // window would not be the last one closed, and by default Qt would keep the program running.
    event->accept();
}

void TFormBrantle32::About1Click(QObject *) {
    // Made when first asked for: most runs never show it.
    if (!AboutBox) AboutBox = new TAboutBox(nullptr);
    // For a box that is already open but covered, show() alone does nothing; raise() and
    // activateWindow() bring it to the front and ask for the focus.
    AboutBox->show();
    AboutBox->raise();
    AboutBox->activateWindow();
}
