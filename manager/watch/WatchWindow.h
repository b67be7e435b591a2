// The watch window: instances of one agent polled together every few
// seconds on a session of their own, plotted live (counters as rates per
// second on the left axis, other numbers as values on the right one), with
// pause, clear, CSV export and a bounded history (manager/core/WatchSeries).
#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

#include "WatchRequest.h"
#include "WatchSeries.h"
#include "kxwsnmp.h"

class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QTreeWidget;
class TFormBrantle32;
class TWatchPlot;

class TWatchWindow : public QWidget {
    Q_OBJECT
public:
    // Least and default poll interval, in seconds.
    static constexpr double kMinInterval = 0.1;
    static constexpr double kMaxInterval = 86400;
    static constexpr double kDefaultInterval = 5;

    TWatchWindow(TFormBrantle32 *owner, const QString &agent, double interval);
    ~TWatchWindow() override;

    const QString &Agent() const { return FAgent; }
    // Watches one more instance; false (and the status says so) when it is
    // watched already.
    bool AddInstance(const std::vector<uint32_t> &oid);
    // Reads the instance box (a dotted OID or a name with its instance) and
    // watches it; false with the reason in the status.
    bool AddTyped(const QString &text);
    void SetInterval(double seconds);
    double Interval() const;
    void SetPaused(bool paused);
    bool Paused() const;
    // Forgets the history; instances left out after an error are polled again.
    void ClearHistory();
    void RemoveSelected();
    // false with `error` set when the file cannot be written.
    bool ExportCsv(const QString &path, QString &error) const;
    // Ends polling and gives the session back (before the library goes).
    void Stop();

    int SeriesCount() const { return int(FItems.size()); }
    // The plotted points of one instance (every segment of its line).
    int PlottedPoints(int index) const;
    const mcore::WatchHistory &History() const { return FHistory; }
    int PollsSent() const { return FPollsSent; }

    // ---- controls ----------------------------------------------------------
    QDoubleSpinBox *SpinInterval = nullptr;
    QPushButton *ButtonPause = nullptr;
    QPushButton *ButtonClear = nullptr;
    QPushButton *ButtonExport = nullptr;
    QLabel *LabelHistory = nullptr;
    // The plot, or a line saying why there is none (its module is missing).
    QWidget *ChartView = nullptr;
    QTreeWidget *ListSeries = nullptr;
    QLineEdit *EditInstance = nullptr;
    QPushButton *ButtonAdd = nullptr;
    QPushButton *ButtonRemove = nullptr;
    QLabel *LabelStatus = nullptr;

signals:
    void IntervalChanged(double seconds);
    // After every poll's outcome went into the history.
    void Polled();

protected:
    void closeEvent(QCloseEvent *event) override;
    // Escape closes the window, as it does the table view.
    void keyPressEvent(QKeyEvent *event) override;

private:
    struct Item {
        std::vector<uint32_t> Oid;
        QString Name;
        QColor Color;
        bool LeftOut = false; // the agent's error status pointed at it
        QString LeftOutWhy;
    };
    void Poll();
    void HandleReply(uint32_t wParam, uint32_t lParam);
    void Refresh();
    void RefreshAxes();
    void ShowStatus(const QString &text);
    void ExportClick();

    TFormBrantle32 *FOwner;
    QString FAgent;
    QList<Item> FItems;
    mcore::WatchHistory FHistory;
    mcore::WatchRequests FRequests;
    KxSnmpSink FSink{};
    bool FTargeted = false;
    bool FStopped = false;
    bool FAskUpTime = true;
    int32_t FPending = 0;
    bool FPendingUpTime = false;
    std::vector<size_t> FPendingItems;
    int FPollsSent = 0;
    int FColors = 0;
    QTimer *FTimer = nullptr;
    std::unique_ptr<TWatchPlot> FPlot;
};
