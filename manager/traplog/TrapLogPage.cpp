/*
 * Carries each notification from the library's sink through HandleTrap into a bounded log, from
 * which a short timer has Refresh update the table, the counts and the details. The table model
 * holds record numbers rather than records and looks them up in the log, which the page owns and
 * must keep alive for it. ApplyListen brings the check box, the tab and the listener into line,
 * but touches the listener only between Start and Stop. The controls on the page are built when
 * listening is first asked for, so the display methods return early while they are null.
 */
#include "TrapLogPage.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <sstream>

#include "Brantle.h"
#include "MessageBox.h"

namespace {

const QString kSection = QStringLiteral("Trap log");
const QString kListenKey = QStringLiteral("Listen");
const QString kKeepKey = QStringLiteral("Keep");
constexpr smiUINT32 kTrapMessage = 0x0403;
// The wait runs from the first trap of a batch and is not restarted by later ones, so a steady
// stream cannot put the display off. Five hundred traps within it cost one Refresh.
constexpr int kRefreshMs = 100;

// Each byte becomes one character, so arbitrary bytes from the network cannot fail to decode, and
// passing the size keeps embedded zero bytes.
QString Latin1(const std::string &s) { return QString::fromLatin1(s.data(), qsizetype(s.size())); }

// Used for the label's text only. An unset or empty variable gives 162.
QString TrapPortName() {
    const QByteArray env = qgetenv(KXWSNMP_TRAP_PORT_ENV);
    return env.isEmpty() ? QStringLiteral("162") : QString::fromLocal8Bit(env);
}

} // namespace

// ---- the table's rows ---------------------------------------------------------

TTrapTableModel::TTrapTableModel(const mcore::TrapLog *log, QObject *parent) : QAbstractTableModel(parent), FLog(log) {}

// The old log is not read here, but it must live until this returns, as the model points to it
// until then. Sync comes after endResetModel because it announces its own row changes, which may
// not be nested in a reset.
void TTrapTableModel::SetLog(const mcore::TrapLog *log) {
    beginResetModel();
    FLog = log;
    FRows.clear();
    FSeen = FLog->FirstSeq();
    endResetModel();
    Sync();
}

int TTrapTableModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(FRows.size()); }

int TTrapTableModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(mcore::TrapColumns().size());
}

// An invalid index has row -1, so "no current row" comes out as null and callers need no test of
// their own.
const mcore::TrapRecord *TTrapTableModel::RecordAt(int row) const {
    if (row < 0 || size_t(row) >= FRows.size()) return nullptr;
    return FLog->Find(FRows[size_t(row)]);
}

QVariant TTrapTableModel::data(const QModelIndex &index, int role) const {
    const mcore::TrapRecord *r = RecordAt(index.row());
    if (!r) return {};
    if (role == Qt::DisplayRole) return Latin1(mcore::TrapCell(*r, index.column()));
    // The last column's tooltip lists the bindings one to a line, where the cell has room for a
    // single line.
    if (role == Qt::ToolTipRole && index.column() == int(mcore::TrapColumns().size()) - 1) {
        QStringList lines;
        for (const std::string &b : r->Bindings) lines << Latin1(b);
        return lines.join(u'\n');
    }
    return {};
}

QVariant TTrapTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return {};
    if (section < 0 || size_t(section) >= mcore::TrapColumns().size()) return {};
    return QString::fromStdString(mcore::TrapColumns()[size_t(section)]);
}

void TTrapTableModel::Sync() {
    // The log dropped its oldest records (or was cleared): their rows go.
    size_t gone = 0;
    while (gone < FRows.size() && FRows[gone] < FLog->FirstSeq()) ++gone;
    // Record numbers rise along FRows, so the count stops at the first one still kept. Rows
    // holding 3, 5 and 9 with a FirstSeq of 6 give gone = 2, and rows 0 to 1 are removed.
    if (gone) {
        beginRemoveRows({}, 0, int(gone) - 1);
        FRows.erase(FRows.begin(), FRows.begin() + std::ptrdiff_t(gone));
        endRemoveRows();
    }
    // Only what came since the last look is matched against the filter.
    std::vector<uint64_t> added;
    // Records can be dropped before they were ever looked at. With FSeen 5, FirstSeq 8 and NextSeq
    // 11, the loop takes 8, 9 and 10; starting at 5 would ask for records the log has let go.
    for (uint64_t seq = std::max(FSeen, FLog->FirstSeq()); seq < FLog->NextSeq(); ++seq)
        if (mcore::TrapMatches(*FLog->Find(seq), FFilter)) added.push_back(seq);
    // Moved on before the early return, so records the filter refused are not matched again at the
    // next pass.
    FSeen = FLog->NextSeq();
    if (added.empty()) return;
    // The last row is inclusive: 4 rows and 3 new ones announce 4 to 6. An empty range cannot be
    // announced, hence the return above.
    beginInsertRows({}, int(FRows.size()), int(FRows.size() + added.size()) - 1);
    FRows.insert(FRows.end(), added.begin(), added.end());
    endInsertRows();
}

// An unchanged filter returns at once and so keeps the selection. A new one matches the whole log
// again, since records refused before may now pass.
void TTrapTableModel::SetFilter(const std::string &filter) {
    if (filter == FFilter) return;
    beginResetModel();
    FFilter = filter;
    FRows.clear();
    FSeen = FLog->FirstSeq();
    endResetModel();
    Sync();
}

// ---- the page ------------------------------------------------------------------

TTrapLogPage::TTrapLogPage(TFormBrantle32 *window)
    : QWidget(nullptr), FWindow(window), FLog(std::make_unique<mcore::TrapLog>(kDefaultKeep)) {
    // The listener is given the address of this member, so the sink has to last as long as
    // listening does.
    FSink.ctx = this;
    FSink.post = [](void *ctx, smiUINT32, smiUINT32 wParam, smiUINT32) {
        auto *page = static_cast<TTrapLogPage *>(ctx);
        // Host-driven, this runs on the window's thread inside the library's
        // round; otherwise it is handed over to that thread.
        if (QThread::currentThread() == page->thread()) {
            page->HandleTrap(wParam);
            return;
        }
        // The page is the context object, so a call still queued when the page is destroyed is
        // discarded. wParam is copied into the lambda because the callback has returned by the
        // time it runs.
        QMetaObject::invokeMethod(
            page, [page, wParam] { page->HandleTrap(wParam); }, Qt::QueuedConnection);
    };

    FModel = new TTrapTableModel(FLog.get(), this);

    // The page stays out of the window until listening is asked for.
    window->PageControl1->addTab(this, QStringLiteral("Traps"));
    window->PageControl1->setTabVisible(window->PageControl1->indexOf(this), false);

    // The box belongs to another tab, so it exists, and can be read by the settings and
    // ApplyListen, before Build has made anything.
    CheckBoxListenTraps = new QCheckBox(QStringLiteral("Listen for traps"), window->TabSheet2);
    CheckBoxListenTraps->move(12, 378);
    CheckBoxListenTraps->adjustSize();
    CheckBoxListenTraps->setToolTip(
        QStringLiteral("Log every trap and inform received on the Traps page, whether or not an agent is contacted"));

    FRefreshTimer = new QTimer(this);
    FRefreshTimer->setSingleShot(true);
    FRefreshTimer->setInterval(kRefreshMs);
    connect(FRefreshTimer, &QTimer::timeout, this, [this] { Refresh(); });
    connect(CheckBoxListenTraps, &QCheckBox::toggled, this, [this] {
        // Remembers a change made in this run, so that SaveSettings writes the section even if the
        // box ends up at its default again.
        FListenChanged = true;
        ApplyListen();
    });
}

// The page's controls, made the first time it is to be shown: a window that
// never listens for traps never pays for them.
void TTrapLogPage::Build() {
    // TableTraps stands for all the controls made here: they are created together, once, and later
    // calls return.
    if (TableTraps) return;
    LabelKeep = new QLabel(this);
    LabelListen = new QLabel(this);
    LabelListen->setWordWrap(true);
    EditFilter = new QLineEdit(this);
    EditFilter->setPlaceholderText(QStringLiteral("Filter"));
    EditFilter->setClearButtonEnabled(true);
    EditFilter->setToolTip(QStringLiteral("Show only the traps whose row holds this text (any case)"));
    ButtonClear = new QPushButton(QStringLiteral("C&lear"), this);
    ButtonClear->setToolTip(QStringLiteral("Forget every trap received so far"));
    ButtonExport = new QPushButton(QStringLiteral("E&xport CSV..."), this);
    ButtonExport->setToolTip(QStringLiteral("Write the traps shown to a CSV file"));

    TableTraps = new QTableView(this);
    TableTraps->setModel(FModel);
    TableTraps->setSelectionBehavior(QAbstractItemView::SelectRows);
    TableTraps->setSelectionMode(QAbstractItemView::SingleSelection);
    TableTraps->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TableTraps->setWordWrap(false);
    TableTraps->verticalHeader()->hide();
    // The application's font, as the page had before it was put in the window.
    TableTraps->verticalHeader()->setDefaultSectionSize(QFontMetrics(QApplication::font()).height() + 4);
    TableTraps->horizontalHeader()->setStretchLastSection(true);
    // Measuring every row's text for the column widths would cost a pass
    // over the whole log per new row.
    TableTraps->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // Wide enough for the header and a typical cell of each column.
    const char *const samples[] = {"2026-12-15 23:59:59.999", "255.255.255.255:65535", "Version", "inform", "Community",
                                   "authenticationFailure"};
    // A column's width is its sample's width in the window's font plus 16 pixels. The last column
    // needs no sample, as it stretches.
    const QFontMetrics metrics(FWindow->font());
    for (int c = 0; c < int(std::size(samples)); ++c)
        TableTraps->setColumnWidth(c, metrics.horizontalAdvance(QString::fromLatin1(samples[c])) + 16);
    MemoTrapDetails = new QPlainTextEdit(this);
    MemoTrapDetails->setReadOnly(true);
    MemoTrapDetails->document()->setUndoRedoEnabled(false);
    MemoTrapDetails->setLineWrapMode(QPlainTextEdit::NoWrap);
    MemoTrapDetails->setToolTip(QStringLiteral("The selected trap's bindings"));

    auto *split = new QSplitter(Qt::Vertical, this);
    split->addWidget(TableTraps);
    split->addWidget(MemoTrapDetails);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    auto *tools = new QHBoxLayout;
    tools->addWidget(EditFilter, 1);
    tools->addWidget(ButtonClear);
    tools->addWidget(ButtonExport);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);
    layout->addWidget(LabelKeep);
    layout->addWidget(LabelListen);
    layout->addLayout(tools);
    layout->addWidget(split, 1);

    // The filter is turned into Latin-1 bytes because the cells are shown from Latin-1 bytes too;
    // UTF-8 would not match an accented letter.
    connect(EditFilter, &QLineEdit::textChanged, this,
            [this](const QString &text) { FModel->SetFilter(text.toLatin1().toStdString()); });
    connect(ButtonClear, &QPushButton::clicked, this, [this] { Clear(); });
    connect(ButtonExport, &QPushButton::clicked, this, [this] { ExportClick(); });
    // The selection model exists only once setModel has been called, so this connection must
    // follow it.
    connect(TableTraps->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] { ShowDetails(); });
    // A reset drops the current row without currentRowChanged, so the details of a trap no longer
    // selected would stay without this.
    connect(FModel, &QAbstractItemModel::modelReset, this, [this] { ShowDetails(); });
    // Calls made before the controls existed returned without effect, so the texts are filled in
    // now.
    ShowKeep();
    ShowListen();
    ShowDetails();
}

TTrapLogPage::~TTrapLogPage() { Stop(); }

void TTrapLogPage::Start() {
    FStarted = true;
    ApplyListen();
}

// Clearing FStarted keeps a later change of the box from starting the listener again. The box
// itself stays as it is, so the user's choice can still be saved.
void TTrapLogPage::Stop() {
    FStarted = false;
    FListener.Stop();
}

void TTrapLogPage::LoadSettings(QSettings &s) {
    s.beginGroup(kSection);
    bool ok = false;
    int keep = s.value(kKeepKey, kDefaultKeep).toInt(&ok);
    // Text that is no number, zero and negative values give the default of 10000, while 5000000 is
    // cut to 1000000 by the next line.
    if (!ok || keep < 1) keep = kDefaultKeep;
    keep = std::min(keep, kMaxKeep);
    const bool listen = s.value(kListenKey, QStringLiteral("0")).toString() == QStringLiteral("1");
    s.endGroup();
    // Another size means a new, empty log, so records held so far are lost; an equal size keeps
    // them. The model is switched over before the move frees the old log, as the other order would
    // leave it with a dangling pointer.
    if (size_t(keep) != FLog->Capacity()) {
        auto log = std::make_unique<mcore::TrapLog>(size_t(keep));
        FModel->SetLog(log.get());
        FLog = std::move(log);
    }
    // Listening starts with the library (Start), not here.
    const QSignalBlocker quiet(CheckBoxListenTraps);
    CheckBoxListenTraps->setChecked(listen);
    ShowKeep();
}

void TTrapLogPage::SaveSettings(QSettings &s) {
    // A new installation's file stays as it was until the box is used.
    const bool asDefault = !CheckBoxListenTraps->isChecked() && FLog->Capacity() == size_t(kDefaultKeep);
    // Skipped only when three things hold: the values are the defaults, the box was not used, and
    // the file has no such section. An existing section is rewritten even with defaults, or its
    // old values would come back at the next start.
    if (asDefault && !FListenChanged && !s.childGroups().contains(kSection)) return;
    s.beginGroup(kSection);
    s.setValue(kListenKey, CheckBoxListenTraps->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    s.setValue(kKeepKey, QString::number(FLog->Capacity()));
    s.endGroup();
}

void TTrapLogPage::ApplyListen() {
    const bool on = CheckBoxListenTraps->isChecked();
    // Built before the tab becomes visible, so the page is not shown empty.
    if (on) Build();
    QTabWidget *pages = FWindow->PageControl1;
    // The main page is chosen before the tab is hidden; otherwise the tab widget would pick the
    // next page itself.
    if (!on && pages->currentWidget() == this) pages->setCurrentWidget(FWindow->TabSheet1);
    pages->setTabVisible(pages->indexOf(this), on);
    // Before Start and after Stop only the page follows the box. Start calls this method again,
    // which is when a ticked box opens the listener.
    if (!FStarted) return;
    FProblem.clear();
    if (!on) {
        FListener.Stop();
    } else if (!FListener.Listening()) {
        std::string problem;
        // On failure the box stays ticked and the page visible, with the reason on its label.
        // Unticking and ticking the box tries again.
        if (!FListener.Start(&FSink, kTrapMessage, problem)) {
            FProblem = QString::fromStdString(problem);
            // The one line that says why no trap will arrive.
            FWindow->AddResultLine(FProblem);
        }
    }
    ShowListen();
}

void TTrapLogPage::ShowListen() {
    if (!LabelListen) return;
    QString text;
    if (FListener.Listening()) {
        text = QStringLiteral("Listening for traps on UDP port ") + TrapPortName();
        // What became of SNMPv3 notifications that were not taken.
        FV3Refusals = mcore::V3RefusalText();
        if (!FV3Problem.isEmpty()) text += u'\n' + FV3Problem;
        if (!FV3Refusals.empty()) text += u'\n' + QString::fromLatin1(FV3Refusals);
    } else {
        text = CheckBoxListenTraps->isChecked() ? FProblem : QStringLiteral("Not listening");
    }
    LabelListen->setText(text);
    LabelListen->setToolTip(text);
}

// Before Start the problem is only stored; the ShowListen at the end of ApplyListen brings it to
// the label.
void TTrapLogPage::SetV3User(const mcore::ProtocolSettings &settings) {
    FV3Problem = QString::fromStdString(mcore::AcceptV3TrapUser(settings));
    if (FStarted) ShowListen();
}

void TTrapLogPage::HandleTrap(uint32_t wParam) {
    mcore::TrapRecord r;
    // A notification that Take does not hand over leaves no record and starts no refresh.
    if (!FListener.Take(wParam, r)) return;
    FLog->Add(std::move(r));
    // A flood is shown in batches, not a repaint per trap.
    if (!FRefreshTimer->isActive()) FRefreshTimer->start();
}

void TTrapLogPage::Refresh() {
    // A direct call does the work of a pending pass, so that pass is cancelled.
    FRefreshTimer->stop();
    if (!TableTraps) return;
    QScrollBar *bar = TableTraps->verticalScrollBar();
    // Read before Sync, because new rows raise the maximum and the view would no longer count as
    // being at the bottom. Someone who has scrolled up to read is not pulled down.
    const bool atBottom = bar->value() >= bar->maximum();
    FModel->Sync();
    if (atBottom) TableTraps->scrollToBottom();
    ShowKeep();
    // The selected record may be among those just dropped, in which case its details have to go.
    ShowDetails();
    if (FListener.Listening() && mcore::V3RefusalText() != FV3Refusals) ShowListen();
}

void TTrapLogPage::Clear() {
    // The rows are not reset here: Sync finds their numbers below the log's FirstSeq and removes
    // them as it does dropped ones.
    FLog->Clear();
    Refresh();
}

void TTrapLogPage::ShowKeep() {
    if (!LabelKeep) return;
    LabelKeep->setText(QStringLiteral("Keeping the newest %1 traps: %2 kept, %3 dropped")
                           .arg(FLog->Capacity())
                           .arg(FLog->Size())
                           .arg(FLog->Dropped()));
}

void TTrapLogPage::ShowDetails() {
    if (!TableTraps) return;
    const mcore::TrapRecord *r = FModel->RecordAt(TableTraps->currentIndex().row());
    if (!r) {
        MemoTrapDetails->clear();
        return;
    }
    QStringList lines;
    lines << QStringLiteral("%1 %2 %3 from %4")
                 .arg(Latin1(r->Version), Latin1(r->Type), Latin1(r->Name), Latin1(r->Source));
    for (const std::string &b : r->Bindings) lines << Latin1(b);
    const QString text = lines.join(u'\n');
    // Setting the same text again would lose the scroll position and any selection in the memo at
    // each refresh.
    if (MemoTrapDetails->toPlainText() != text) MemoTrapDetails->setPlainText(text);
}

bool TTrapLogPage::ExportCsv(const QString &path, QString &error) {
    std::ostringstream csv;
    // The filter is applied to the log itself, not to the table's rows, so traps still waiting for
    // the next refresh are written too.
    mcore::WriteTrapCsv(*FLog, FModel->Filter(), csv);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error = file.errorString();
        return false;
    }
    const std::string text = csv.str();
    // The result needs no test here: QSaveFile remembers a write error and commit then fails. The
    // data goes to a temporary file, so an existing file at the path is replaced only by a
    // complete one.
    file.write(text.data(), qint64(text.size()));
    if (!file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}

void TTrapLogPage::ExportClick() {
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export traps"), QString(),
                                                      QStringLiteral("CSV files (*.csv);;All files (*)"));
    // An empty path means the dialog was cancelled.
    if (path.isEmpty()) return;
    QString error;
    if (!ExportCsv(path, error))
        brantle::ShowBox(FWindow, QMessageBox::Critical, QStringLiteral("Cannot write %1: %2").arg(path, error));
}

// ---- the window's side -----------------------------------------------------------

void TFormBrantle32::CreateTrapLog() { TrapLogPage = new TTrapLogPage(this); }
void TFormBrantle32::StartTrapLog() {
    // The user is applied before the listener starts, so the first notification already meets the
    // current settings.
    ApplyTrapUser();
    TrapLogPage->Start();
}
void TFormBrantle32::SetTrapLogV3User(const mcore::ProtocolSettings &p) { TrapLogPage->SetV3User(p); }
void TFormBrantle32::StopTrapLog() { TrapLogPage->Stop(); }
void TFormBrantle32::LoadTrapLogSettings(QSettings &s) { TrapLogPage->LoadSettings(s); }
void TFormBrantle32::SaveTrapLogSettings(QSettings &s) { TrapLogPage->SaveSettings(s); }
