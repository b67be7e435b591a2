// The table view: a window of its own (not modal) with one row per
// instance, the index columns first, then the table's columns, read by
// columns on a session of its own (manager/core TableFetch, TableSession).
// Refresh, copy of the selection (tab separated), export to CSV. The same
// view, never shown, serves brantle --export-table.
#pragma once

#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

#include "Protocol.h"
#include "TableFetch.h"
#include "TableSession.h"

class QLabel;
class QPushButton;
class QTableWidget;
class TFormBrantle32;

// Where and how the view asks: the current agent with the Options page's
// community, protocol, retransmits and time-out.
struct TTableTarget {
    QString Agent;
    std::string Community;
    mcore::ProtocolSettings Protocol;
    int32_t Retransmits = 4;
    int32_t Timeout = 500;
};

class TTableView : public QWidget {
    Q_OBJECT
public:
    explicit TTableView(QWidget *owner);
    ~TTableView() override;

    // Shows the table's columns and reads it.
    void Open(const mcore::TableLayout &layout, const TTableTarget &target);
    // Reads the table again (what is shown stays until the answer is whole).
    void Refresh();
    bool Busy() const { return FPending != 0; }
    // Requests sent for the last reading.
    int Requests() const { return FRequests; }
    // Why the last reading failed; empty after success.
    QString ErrorText() const { return FError; }
    const mcore::TableLayout &Layout() const { return FLayout; }
    QString Csv() const;
    // The selected cells, a line per row, the cells separated by tabs.
    QString SelectionText() const;
    void CopySelection();
    bool ExportTo(const QString &path, QString &error) const;
    void ExportClick();

    QTableWidget *Grid = nullptr;
    QPushButton *ButtonRefresh = nullptr;
    QPushButton *ButtonCopy = nullptr;
    QPushButton *ButtonExport = nullptr;
    QPushButton *ButtonClose = nullptr;
    QLabel *LabelStatus = nullptr;

signals:
    // After every reading, whole or failed.
    void Finished(bool ok);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void SendNext();
    void HandleReply(uint32_t wParam, uint32_t lParam);
    void End(bool ok, const QString &error);
    void ShowRows();

    mcore::TableLayout FLayout;
    TTableTarget FTarget;
    std::unique_ptr<mcore::TableWalk> FWalk;
    std::vector<mcore::TableWalk::Row> FRows;
    mcore::TableSession FSession;
    KxSnmpSink FSink{};
    int32_t FPending = 0;
    int FRequests = 0;
    QString FError;
};

namespace brantle {

// The window's current agent and Options page as a target.
TTableTarget TableTargetOf(const TFormBrantle32 &w);

// The table of `node` (a table or entry name); false with `error` for an
// unknown node or one that is no table.
bool TableLayoutOf(const QString &node, mcore::TableLayout &layout, QString &error);

// --export-table: checked before contact (0, or the exit code with the
// message written to stderr), then, once the contact is over, the table read
// and written as CSV; the exit code.
int CheckExportTable(const QString &node);
int ExportTable(TFormBrantle32 &w, const QString &node, const QString &file);

} // namespace brantle
