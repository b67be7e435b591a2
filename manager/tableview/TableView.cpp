/*
 * Reads one table from an SNMP agent, shows it in a grid, and copies or exports it. Open sets
 * layout and target, then Refresh starts a walk: SendNext sends a request, the sink queues the
 * reply, and HandleReply feeds it to the walk and sends the next, until End shows the rows. One
 * request is awaited at a time; FPending holds its id, and 0 means none. CSV output comes from
 * FRows, which End fills, while copying reads the grid's selection.
 */
#include "TableView.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

#include "MessageBox.h"

namespace {

constexpr smiUINT32 kTableReplyMessage = 0x0403;

QString Q(const std::string &s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

} // namespace

TTableView::TTableView(QWidget *owner) : QWidget(owner, Qt::Window) {
    // Closing only hides the window; the rows stay, and a reading under way goes on.
    setAttribute(Qt::WA_DeleteOnClose, false);
    resize(720, 360);
    FSink.ctx = this;
    FSink.post = [](void *ctx, smiUINT32, smiUINT32 wParam, smiUINT32 lParam) {
        // Handed over to the view's own turn of the event loop, whichever
        // thread the library calls from; dropped if the view is gone.
        auto *v = static_cast<TTableView *>(ctx);
        QMetaObject::invokeMethod(
            v, [v, wParam, lParam] { v->HandleReply(wParam, lParam); }, Qt::QueuedConnection);
    };

    Grid = new QTableWidget(this);
    Grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    Grid->setAlternatingRowColors(true);
    Grid->verticalHeader()->setVisible(false);
    Grid->verticalHeader()->setDefaultSectionSize(Grid->fontMetrics().height() + 6);
    // The grid's own Copy takes the current cell only.
    Grid->installEventFilter(this);

    ButtonRefresh = new QPushButton(QStringLiteral("&Refresh"), this);
    ButtonRefresh->setToolTip(QStringLiteral("Read the table again (F5)"));
    ButtonCopy = new QPushButton(QStringLiteral("&Copy"), this);
    ButtonCopy->setToolTip(QStringLiteral("Copy the selected cells, tab separated (Ctrl+C)"));
    ButtonExport = new QPushButton(QStringLiteral("&Export CSV..."), this);
    ButtonExport->setToolTip(QStringLiteral("Write the table to a CSV file (Ctrl+S)"));
    ButtonClose = new QPushButton(QStringLiteral("Close"), this);
    ButtonClose->setToolTip(QStringLiteral("Close the table view (Esc)"));
    LabelStatus = new QLabel(this);
    LabelStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *buttons = new QHBoxLayout;
    for (QPushButton *b : {ButtonRefresh, ButtonCopy, ButtonExport}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    // The stretch gives the status text all spare width and so keeps Close at the right edge.
    buttons->addWidget(LabelStatus, 1);
    ButtonClose->setAutoDefault(false);
    buttons->addWidget(ButtonClose);
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(6, 6, 6, 6);
    box->addWidget(Grid, 1);
    box->addLayout(buttons);

    connect(ButtonRefresh, &QPushButton::clicked, this, [this] { Refresh(); });
    connect(ButtonCopy, &QPushButton::clicked, this, [this] { CopySelection(); });
    connect(ButtonExport, &QPushButton::clicked, this, [this] { ExportClick(); });
    connect(ButtonClose, &QPushButton::clicked, this, &QWidget::close);
}

// Closed in the body, while FSink still exists: the session was given a pointer to it, and members
// are destroyed only afterwards.
TTableView::~TTableView() { FSession.Close(); }

void TTableView::keyPressEvent(QKeyEvent *event) {
    // Keys that no control of the view took.
    if (event->key() == Qt::Key_F5 && event->modifiers() == Qt::NoModifier)
        Refresh();
    else if (event->matches(QKeySequence::Save))
        ExportClick();
    else if (event->matches(QKeySequence::Copy))
        CopySelection();
    else if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier)
        close();
    else
        QWidget::keyPressEvent(event);
}

// Qt sends ShortcutOverride before the key press. Accepting it claims Ctrl+C as an ordinary key,
// and copying waits for the KeyPress, so that one stroke copies once. Returning true keeps the
// grid's own Copy from running.
bool TTableView::eventFilter(QObject *watched, QEvent *event) {
    if (watched == Grid && (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) &&
        static_cast<QKeyEvent *>(event)->matches(QKeySequence::Copy)) {
        if (event->type() == QEvent::KeyPress) CopySelection();
        event->accept();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TTableView::Open(const mcore::TableLayout &layout, const TTableTarget &target) {
    // Copied before anything else, since the header, the walk and the later CSV all work from
    // FLayout.
    FLayout = layout;
    FTarget = target;
    FRows.clear();
    setWindowTitle(QStringLiteral("Table view - %1 - %2").arg(Q(layout.table), target.Agent));
    QStringList header;
    for (const std::string &h : FLayout.Header()) header << Q(h);
    Grid->clear();
    Grid->setRowCount(0);
    Grid->setColumnCount(int(header.size()));
    Grid->setHorizontalHeaderLabels(header);
    // The index columns look like a header of each row.
    QFont bold = Grid->font();
    bold.setBold(true);
    // With two indexes, columns 0 and 1 become bold; with none, column 0 still does.
    for (int c = 0; c < int(std::max<size_t>(1, FLayout.indexes.size())); ++c)
        if (QTableWidgetItem *h = Grid->horizontalHeaderItem(c)) h->setFont(bold);
    Refresh();
}

void TTableView::Refresh() {
    // Disowns any request still under way, so that its late answer is dropped in HandleReply. F5
    // gets here even while the button is disabled, and then the reading starts over.
    FPending = 0;
    FRequests = 0;
    FError.clear();
    // SNMPv1 has no GetBulk request.
    const bool bulk = FTarget.Protocol.Version != KXSNMP_VERSION_1;
    // Made before the target is set, because End takes its rows from FWalk: a failure below must
    // not bring back those of the reading before.
    FWalk = std::make_unique<mcore::TableWalk>(FLayout, bulk, FTarget.Protocol.MaxRepetitions);
    std::string error;
    if (!FSession.Target(&FSink, kTableReplyMessage, FTarget.Agent.toStdString(), FTarget.Community, FTarget.Protocol,
                         FTarget.Retransmits, FTarget.Timeout, error)) {
        End(false, Q(error));
        return;
    }
    ButtonRefresh->setEnabled(false);
    LabelStatus->setText(QStringLiteral("Reading %1 from %2...").arg(Q(FLayout.table), FTarget.Agent));
    SendNext();
}

void TTableView::SendNext() {
    std::string error;
    // Replies arrive through a queued call, so HandleReply cannot run before FPending holds the
    // new id, even if the sink is called during Send.
    FPending = FSession.Send(FWalk->Next(), error);
    if (FPending == 0) {
        End(false, Q(error));
        return;
    }
    ++FRequests;
}

void TTableView::HandleReply(uint32_t wParam, uint32_t lParam) {
    mcore::TableReply reply;
    // Taken from the session before the id is checked, since the id is known only from the reply
    // itself.
    FSession.Take(wParam, lParam, reply);
    // Answers to a request of an earlier reading are dropped.
    if (FPending == 0 || reply.RequestId != FPending) return;
    // Cleared before the walk goes on: a second copy of the same answer then finds 0 and is
    // dropped.
    FPending = 0;
    std::string error;
    switch (FWalk->Take(reply.View, reply.ErrorIndex, error)) {
    case mcore::TableWalk::Outcome::More:
        LabelStatus->setText(QStringLiteral("Reading %1: %2 rows...").arg(Q(FLayout.table)).arg(FWalk->RowCount()));
        SendNext();
        break;
    case mcore::TableWalk::Outcome::Done: End(true, {}); break;
    case mcore::TableWalk::Outcome::Failed: End(false, Q(error)); break;
    }
}

// Every reading ends here, whether complete, failed midway or never sent. Rows read before a
// failure are kept and shown, and can be exported.
void TTableView::End(bool ok, const QString &error) {
    FPending = 0;
    FError = ok ? QString() : error;
    if (FWalk) FRows = FWalk->Rows();
    ShowRows();
    ButtonRefresh->setEnabled(true);
    const QString counts = QStringLiteral("%1 rows, %2 requests").arg(FRows.size()).arg(FRequests);
    // A complete reading shows, say, "12 rows, 3 requests"; a failed one puts the error first and
    // the same counts in brackets.
    LabelStatus->setText(ok ? counts : QStringLiteral("%1 (%2)").arg(FError, counts));
    LabelStatus->setToolTip(LabelStatus->text());
    // Emitted last, so that a receiver finds the rows, the error text and the button in their
    // final state.
    emit Finished(ok);
}

void TTableView::ShowRows() {
    const std::vector<std::vector<std::string>> texts = mcore::TableTexts(FLayout, FRows);
    // With sorting on, the grid could move a row as soon as one of its cells is set, and the rest
    // would land in other rows.
    Grid->setSortingEnabled(false);
    Grid->setRowCount(int(texts.size()));
    for (int r = 0; r < int(texts.size()); ++r)
        for (int c = 0; c < int(texts[size_t(r)].size()) && c < Grid->columnCount(); ++c)
            Grid->setItem(r, c, new QTableWidgetItem(Q(texts[size_t(r)][size_t(c)])));
    Grid->resizeColumnsToContents();
    // Fits columns to their contents, but to 320 pixels at most, so that one long value does not
    // push the others out of view.
    for (int c = 0; c < Grid->columnCount(); ++c) Grid->setColumnWidth(c, std::min(Grid->columnWidth(c), 320));
    if (Grid->rowCount() > 0 && !Grid->currentItem()) Grid->setCurrentCell(0, 0);
}

QString TTableView::Csv() const { return Q(mcore::TableCsv(FLayout, FRows)); }

QString TTableView::SelectionText() const {
    // Rows and columns of every selected cell, in the grid's order.
    std::map<int, std::map<int, QString>> cells;
    // The columns used by any selected row; each line gets a field for every one of them, so that
    // the pasted columns line up. With "a" selected at row 0, column 1 and "b" at row 2, column 3,
    // the lines are "a", tab, and tab, "b"; row 1 and column 2 are left out.
    std::map<int, bool> columns;
    for (const QModelIndex &i : Grid->selectionModel()->selectedIndexes()) {
        cells[i.row()][i.column()] = i.data().toString();
        columns[i.column()] = true;
    }
    QStringList lines;
    for (const auto &[row, values] : cells) {
        QStringList fields;
        for (const auto &[column, unused] : columns) {
            const auto it = values.find(column);
            fields << (it == values.end() ? QString() : it->second);
        }
        lines << fields.join(u'\t');
    }
    return lines.join(u'\n');
}

void TTableView::CopySelection() {
    const QString text = SelectionText();
    // With nothing selected the clipboard keeps what it had.
    if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}

bool TTableView::ExportTo(const QString &path, QString &error) const {
    // QSaveFile writes to a temporary file and replaces the target only in commit, so a failed
    // export leaves an existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error = file.errorString();
        return false;
    }
    file.write(Csv().toUtf8());
    // Also fails when the write before it did, which is why that result is not tested separately.
    if (!file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}

void TTableView::ExportClick() {
    const QString path =
        QFileDialog::getSaveFileName(this, QStringLiteral("Export table"), Q(FLayout.table) + QStringLiteral(".csv"),
                                     QStringLiteral("CSV files (*.csv);;All files (*)"));
    // An empty path means the dialog was cancelled.
    if (path.isEmpty()) return;
    QString error;
    if (!ExportTo(path, error))
        brantle::ShowBox(this, QMessageBox::Critical, QStringLiteral("Cannot write %1: %2").arg(path, error));
}
