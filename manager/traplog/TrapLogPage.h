// The "Traps" page: every trap and inform received while Options > "Listen
// for traps" is ticked, whether or not an agent is contacted, in a table
// with a filter, Clear and export to CSV. The log keeps the newest N
// records (mcore::TrapLog); the rows shown follow it.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "TrapLog.h"
#include "kxwsnmp.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSettings;
class QTableView;
class QTimer;
class TFormBrantle32;

// The rows the filter lets through, by the log's record numbers; records
// that the log dropped leave from the top, new ones join at the bottom.
class TTrapTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TTrapTableModel(const mcore::TrapLog *log, QObject *parent = nullptr);
    // Shows another log from its start.
    void SetLog(const mcore::TrapLog *log);
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    const mcore::TrapRecord *RecordAt(int row) const;
    // Brings the rows up to the log: drops what it dropped, adds what came.
    void Sync();
    void SetFilter(const std::string &filter);
    const std::string &Filter() const { return FFilter; }

private:
    const mcore::TrapLog *FLog;
    std::deque<uint64_t> FRows;
    uint64_t FSeen = 1; // the first record number not looked at yet
    std::string FFilter;
};

class TTrapLogPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDefaultKeep = 10000;
    static constexpr int kMaxKeep = 1000000;

    explicit TTrapLogPage(TFormBrantle32 *window);
    ~TTrapLogPage() override;

    QCheckBox *CheckBoxListenTraps = nullptr; // on the Options page
    // The page's own controls are made when it is first shown (listening
    // is switched on): until then they are null.
    QLabel *LabelKeep = nullptr;   // "Keeping the newest N traps ..."
    QLabel *LabelListen = nullptr; // listening, or why not
    QLineEdit *EditFilter = nullptr;
    QPushButton *ButtonClear = nullptr;
    QPushButton *ButtonExport = nullptr;
    QTableView *TableTraps = nullptr;
    QPlainTextEdit *MemoTrapDetails = nullptr; // the selected row's bindings

    const mcore::TrapLog &Log() const { return *FLog; }
    TTrapTableModel *Model() const { return FModel; }
    bool Listening() const { return FListener.Listening(); }
    // Why listening failed the last time it was switched on; empty when it
    // did not.
    const QString &Problem() const { return FProblem; }

    // After the library has started: listens when the box is ticked.
    void Start();
    // Before the library is cleaned up.
    void Stop();
    void LoadSettings(QSettings &s);
    void SaveSettings(QSettings &s);
    // Turns listening on or off as the box says; the page is shown while it
    // is ticked.
    void ApplyListen();
    // The rows shown are brought up to date now rather than at the next
    // pass (they follow within 100 ms anyway).
    void Refresh();
    void Clear();
    // Writes the rows the filter lets through; false with `error` set.
    bool ExportCsv(const QString &path, QString &error);
    void ExportClick();
    // The SNMPv3 user of the Options page becomes the one whose traps and
    // informs are taken; a user that cannot be is named on the page.
    void SetV3User(const mcore::ProtocolSettings &settings);
    const QString &V3Problem() const { return FV3Problem; }

private:
    void Build();
    void HandleTrap(uint32_t wParam);
    void ShowKeep();
    void ShowDetails();
    void ShowListen();
    TFormBrantle32 *FWindow;
    std::unique_ptr<mcore::TrapLog> FLog;
    TTrapTableModel *FModel = nullptr;
    mcore::TrapListener FListener;
    KxSnmpSink FSink{};
    QTimer *FRefreshTimer = nullptr;
    QString FProblem;
    QString FV3Problem;
    std::string FV3Refusals; // the text shown last
    bool FStarted = false;
    bool FListenChanged = false; // the box was used in this run
};
