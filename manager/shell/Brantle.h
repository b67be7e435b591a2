// TFormBrantle32: the one window of brantle. Its methods live beside the
// subsystem they belong to:
//   manager/shell/   window layout, operation states, status bar and result
//                    lines, settings, results commands, exit, About; start-up
//                    and shut-down (Startup.cpp), and the adapters of the
//                    agent session: contact (Session.cpp), notifications
//                    (Notification.cpp), the walk (Walk.cpp)
//   manager/core/    the Qt-free agent session they apply (AgentSession,
//                    SessionStep), the local address, the binding text
//   manager/mibtree/ the MIB tree view
//   manager/ping/    the ping page
#pragma once

#include <QByteArray>
#include <QEvent>
#include <QHash>
#include <QMap>
#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <string>

#include "AgentSession.h"
#include "NodeFacts.h"
#include "NodeRequest.h"
#include "OperationState.h"
#include "SnmpEntity.h"
#include "icmpecho.h"
#include "kxwsnmp.h"
#include "ResultPane.h"
#include "Semaph.h"
#include "WalkRecord.h"

class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QSettings;
class QPushButton;
class QTimer;
class QSettings;
class QSocketNotifier;
class QTabWidget;
class QToolButton;
class TWatchWindow;
class QTreeWidget;
class TAboutBox;
class TFindDialog;
class TSetDialog;
class TTableView;
class QTreeWidgetItem;
class TStatusBar;
class TTrapLogPage;

// The session's notification as the library's sink posts it to the window.
class TSnmpNotifyEvent : public QEvent {
public:
    static constexpr QEvent::Type TypeId = QEvent::Type(QEvent::User + 1);
    TSnmpNotifyEvent(uint32_t message, uint32_t wParam, uint32_t lParam)
        : QEvent(TypeId), Message(message), WParam(wParam), LParam(lParam) {}
    uint32_t Message;
    uint32_t WParam;
    uint32_t LParam;
};

// Settings given on the command line for one run only; they are not saved.
struct TRunOverrides {
    QString Agent;     // empty: the stored agent
    QString Community; // empty: the stored community
    bool HasCommunity = false;
    // --mib: modules loaded for this run only ("ALL": every module found).
    QStringList Mibs;
    // What the settings held, written back in place of the overrides.
    QString StoredAgent;
    QString StoredCommunity;
    // The protocol for this run (empty: the stored value), as the Options
    // page names them; passphrases come from the environment only.
    QString SnmpVersion;
    QString MaxRepetitions;
    QString V3User;
    QString V3Level;
    QString V3Auth;
    QString V3Priv;
    QString V3AuthPassphrase;
    QString V3PrivPassphrase;
    bool BrowseAll = false; // ticks "Query untill no-such" for the run
    // What the settings held for the keys overridden.
    QMap<QString, QString> StoredProtocol;
    bool StoredBrowseAll = false;
};

class TFormBrantle32 : public QMainWindow {
    Q_OBJECT
public:
    explicit TFormBrantle32(const TRunOverrides &overrides = {}, QWidget *parent = nullptr);
    ~TFormBrantle32() override;

    // ---- controls: toolbar and menu -------------------------------------
    QWidget *PanelToolbar = nullptr;
    QToolButton *SpeedButtonContact = nullptr;
    QToolButton *SpeedButtonQuery = nullptr;
    QToolButton *SpeedButtonAbort = nullptr;
    QToolButton *SpeedButtonCopyClipboard = nullptr;
    QToolButton *SpeedButtonClear = nullptr;

    QMenu *File1 = nullptr;
    QAction *Exit1 = nullptr;
    QMenu *Edit1 = nullptr;
    QAction *MenuCopyResults = nullptr;
    QAction *MenuClearResults = nullptr;
    QMenu *Action1 = nullptr;
    QAction *MenuContact = nullptr;
    QAction *MenuBrowse = nullptr;
    QAction *MenuAbort = nullptr;
    QMenu *Help1 = nullptr;
    QAction *About1 = nullptr;

    // ---- pages ----------------------------------------------------------
    QTabWidget *PageControl1 = nullptr;
    QWidget *TabSheet1 = nullptr; // "Query"
    QWidget *TabSheet4 = nullptr; // "Ping"
    QWidget *TabSheet2 = nullptr; // "Options"

    // "Query" page
    QGroupBox *GroupBoxAgent = nullptr;
    QComboBox *ComboBoxRSnmpAgent = nullptr;
    QCheckBox *CheckBoxBrowseAll = nullptr;
    QGroupBox *GroupBoxMib = nullptr;
    QTreeWidget *MibTreeView = nullptr;
    QGroupBox *GroupBoxResults = nullptr;
    TResultPane *MemoBResult = nullptr;

    // "Ping" page
    QGroupBox *GroupBoxPingAddress = nullptr;
    QLineEdit *EditPingHost = nullptr;
    QPushButton *StartPing = nullptr;
    QGroupBox *GroupBoxPingSettings = nullptr;
    QLabel *LabelPingBytes = nullptr;
    QLineEdit *EditPingBytes = nullptr;
    QLabel *LabelPingRequests = nullptr;
    QLineEdit *EditPingRequests = nullptr;
    QLabel *LabelPingTimeout = nullptr;
    QLineEdit *EditPingTimeout = nullptr;
    QCheckBox *CheckBoxPingDontFragment = nullptr;
    QGroupBox *GroupBoxPingResults = nullptr;
    QPlainTextEdit *MemoPingResults = nullptr;

    // "Options" page
    QGroupBox *GroupBoxManager = nullptr;
    QLineEdit *EditManager = nullptr;
    QGroupBox *GroupBoxRetransmit = nullptr;
    QLineEdit *EditRetransmit = nullptr;
    QGroupBox *GroupBoxTimeout = nullptr;
    QLineEdit *EditTimeout = nullptr;
    QGroupBox *GroupBoxCommunity = nullptr;
    QLineEdit *EditCommunity = nullptr; // masked; its action shows it
    QAction *ShowCommunity = nullptr;
    QGroupBox *GroupBoxPreferences = nullptr;
    QCheckBox *CheckBoxExitConfirmation = nullptr;
    // SNMP version, GetBulk size and the SNMPv3 user (manager/shell/Protocol.cpp)
    QGroupBox *GroupBoxProtocol = nullptr;
    QComboBox *ComboBoxSnmpVersion = nullptr;
    QLineEdit *EditMaxRepetitions = nullptr;
    QLineEdit *EditV3User = nullptr;
    QComboBox *ComboBoxV3Level = nullptr;
    QComboBox *ComboBoxV3Auth = nullptr;
    QLineEdit *EditV3AuthPassphrase = nullptr; // masked; its action shows it
    QAction *ShowV3AuthPassphrase = nullptr;
    QComboBox *ComboBoxV3Priv = nullptr;
    QLineEdit *EditV3PrivPassphrase = nullptr; // masked; its action shows it
    QAction *ShowV3PrivPassphrase = nullptr;
    QLabel *LabelAddressFamily = nullptr; // the family the last contact used
    QFrame *Bevel1 = nullptr;
    QPushButton *ButtonApplyOptions = nullptr;

    TStatusBar *StatusBar1 = nullptr;
    TAboutBox *AboutBox = nullptr; // made at the first About1Click

    // ---- fields ---------------------------------------------------------
    // The agent session; Entity is its record.
    mcore::AgentSession Agent;
    SnmpEntity &Entity = Agent.Record();
    QString CurrentAgent;
    uint32_t LocalAddress = 0; // network byte order
    ICMP_HANDLE IcmpHandle = ICMP_INVALID_HANDLE;
    uint8_t OperationState = OpInitializing;
    int32_t QueryCount = 0;
    TSemaphore *Indicator = nullptr;
    // The sink handed to SnmpOpen (Entity.NotifyWindow points here): inside
    // KxSnmpHostDispatch it calls HandleSnmpNotification at once; on the
    // library's thread (when host-driven mode could not be had) it posts a
    // TSnmpNotifyEvent to this window.
    KxSnmpSink NotifySink{};
    // Drives the library from this thread's event loop: no I/O thread and no
    // cross-thread wake-up per answer. Gone before SnmpCleanup.
    QSocketNotifier *SnmpHostNotifier = nullptr;
    // A round of the library runs; the notifier was switched off by an event
    // loop nested in it (see StartSnmpHostLoop).
    bool SnmpHostDispatching = false;
    bool SnmpHostNotifierResting = false;
    // Set when start-up failed and the program is to end.
    bool TerminateRequested = false;
    TRunOverrides Overrides;

    // The results pane refuses a line beyond this many characters and then
    // sheds its oldest lines ([Results] Capacity; this is its default).
    static constexpr int kResultPaneCapacity = 2000000;
    static constexpr int kShedLines = 11;

    // ---- window shell (manager/shell) -----------------------------------
    void SetOperationState(uint8_t state);
    void AddResultLine(const QString &text);
    void AddResultLine(const char *text) { AddResultLine(QString::fromUtf8(text)); }
    void StatusBar1DrawPanel(TStatusBar *statusBar, int panel, const QRect &rect);
    void MemoBResultChange(QObject *Sender = nullptr);
    void LoadSettings();
    void SaveSettings();
    void SpeedButtonClearClick(QObject *Sender = nullptr);
    void SpeedButtonCopyClipboardClick(QObject *Sender = nullptr);
    void MenuContactClick(QObject *Sender = nullptr);
    void MenuBrowseClick(QObject *Sender = nullptr);
    void MenuCopyResultsClick(QObject *Sender = nullptr);
    void MenuClearResultsClick(QObject *Sender = nullptr);
    void MenuAbortClick(QObject *Sender = nullptr);
    void Exit1Click(QObject *Sender = nullptr);
    void FormCloseQuery(QObject *Sender, bool &CanClose);
    void About1Click(QObject *Sender = nullptr);
    // Path of the settings file ($XDG_CONFIG_HOME/KESTRIX/Brantle/1.0.ini).
    static QString SettingsPath();

    // ---- start-up and shut-down (manager/shell/Startup.cpp) -------------
    void FormCreate(QObject *Sender = nullptr);
    void FormDestroy(QObject *Sender = nullptr);
    bool StartWinSnmp(SnmpEntity &entity);
    void StartSnmpHostLoop();

    // ---- MIB tree (manager/mibtree) -------------------------------------
    void BuildMibTree();

    // ==== helper "mibui": loading and unloading modules ==================
    // (manager/mibtree/MibModules.cpp)
    QAction *MenuLoadMib = nullptr;
    QAction *MenuUnloadMib = nullptr;
    QGroupBox *GroupBoxMibFolders = nullptr;
    QLineEdit *EditMibFolders = nullptr; // folders separated by ':'
    // Modules loaded from the menu, remembered in the settings.
    QStringList UserMibModules;
    // Modules loaded with --mib for this run.
    QStringList RunMibModules;
    void CreateMibControls();
    void LoadMibSettings(QSettings &s);
    void SaveMibSettings(QSettings &s);
    // After the two base modules at start: the remembered ones, then --mib.
    void LoadStartMibModules();
    // Loads one module by name with its result line; true when loaded.
    bool LoadMibModule(const QString &module);
    // Loads the modules the files define (their folders are searched first
    // from then on), remembers them and rebuilds the tree.
    void LoadMibFiles(const QStringList &files);
    // Drops a module loaded from the menu or with --mib; false when it is
    // not one of those.
    bool UnloadMibModule(const QString &module);
    // Where "Load MIB module..." opens: the last folder a module was taken
    // from, at first the bundled modules' folder.
    QString LastMibFolder;
    static QString BundledMibFolder();
    // For a name the loaded modules lack: "ifXTable is defined in IF-MIB,
    // which is not loaded", with `module` set; empty when no module of the
    // folders defines it.
    static QString NotLoadedHint(const QString &name, QString &module);
    // Loads a module by name as the menu does (remembered), and rebuilds
    // the tree; false when it could not be loaded (a line says why).
    bool LoadMibModuleKept(const QString &module);
    // BuildMibTree keeping the expanded nodes and the selected one.
    void RebuildMibTreeKept();
    void MenuLoadMibClick(QObject *Sender = nullptr);
    void MenuUnloadMibClick(QObject *Sender = nullptr);
    // MIBDIRS for libnodelib: the Options page's folders, then the
    // environment's MIBDIRS as it was at start.
    void ApplyMibFolders();
    QByteArray StartMibDirs;
    bool HadStartMibDirs = false;
    // ==== end of helper "mibui" =========================================

    // ==== helper "walk": session, contact, notifications, walk ==========
    // (manager/shell/Session.cpp, Notification.cpp, Walk.cpp), applying
    // what Agent (manager/core) decides
    void SpeedButtonContactClick(QObject *Sender = nullptr);
    void ComboBoxRSnmpAgentClick(QObject *Sender = nullptr);
    // Key is a character passed by reference; 13 is Enter.
    void ComboBoxRSnmpAgentKeyPress(QObject *Sender, char &Key);
    void ButtonApplyOptionsClick(QObject *Sender = nullptr);
    // The entity passed is always Entity, the record that Agent owns.
    void OpenAgentSession(SnmpEntity &entity);
    void CloseAgentSession(SnmpEntity &entity);
    void SendContactRequest(SnmpEntity &entity);
    // The walk's next request (GetNext, or GetBulk in SNMPv2c and SNMPv3);
    // false when it could not be sent (Agent.SendFailure says why).
    bool SendGetNext(SnmpEntity &entity, bool showProgress);
    // The walk's position and request count into the status bar (position
    // false: the count only); paintNow: painted at once, at most every 40 ms,
    // else with the next pass of the event loop.
    void ShowWalkProgress(bool position, bool paintNow);
    // A request of the walk went out whose progress is not shown yet.
    bool WalkProgressPending = false;
    // Shows what a walk held back when no answer comes in time (Notification.cpp).
    QTimer *WalkShowTimer = nullptr;
    void HandleSnmpNotification(uint32_t wParam, uint32_t lParam);
    // Applies a step of the session: lines, bindings of `answer`, states.
    void ApplyStep(const mcore::Step &step, const mcore::ReceivedAnswer *answer);
    static void FreeVarBindValue(smiVALUE &value);
    void FormatVarBind(const smiOID &name, const smiVALUE &value);
    std::string FLineBuffer; // where FormatVarBind builds each line
    void SpeedButtonQueryClick(QObject *Sender = nullptr);
    void SpeedButtonAbortClick(QObject *Sender = nullptr);
    // ==== end of helper "walk" ==========================================

    // ==== SNMP version and SNMPv3 (manager/shell/Protocol.cpp) ==========
    void CreateProtocolControls();
    // The Options page's protocol fields into the session, for the next
    // contact. false when "Max repetitions" holds no usable number (the
    // error box has been shown).
    bool ApplyProtocolSettings();
    // The Options page's protocol fields as they are now, for a request
    // session of the window's own (Get, GetNext, Set, the table view, the
    // watch). Max repetitions keeps its default where the field holds no
    // number from 1 to the limit (ApplyProtocolSettings says so in a box).
    mcore::ProtocolSettings OptionsProtocol() const;
    // The v3 user fields to the trap port: that user's SNMPv3 traps and
    // informs are taken (at start and with every Apply or contact).
    void ApplyTrapUser();
    void SetTrapLogV3User(const mcore::ProtocolSettings &p); // manager/traplog
    // The section "SNMP protocol" of the settings; overrides of the run
    // replace what was loaded and are never saved.
    void LoadProtocolSettings(QSettings &s);
    void SaveProtocolSettings(QSettings &s);
    // A walk from a dotted OID, bounded by its subtree (without a bound
    // when "Query untill no-such" is ticked). false for text that is no OID.
    bool QueryFromOid(const QString &dotted);
    // ==== end of SNMP version and SNMPv3 ================================

    // ==== helper "ping": the ping page (manager/ping/Ping.cpp) ==========
    void StartPingClick(QObject *Sender = nullptr);
    void PingWriteLn(const QString &text);
    // StartPingClick starts the series and returns; it runs on from the
    // event loop until this turns false.
    bool PingSeriesRunning() const;
    // ==== end of helper "ping" ==========================================

    // ==== watch and plot (manager/watch) ================================
    QAction *MenuWatch = nullptr; // Action > "Watch" (Ctrl+W)
    double WatchInterval = 5;     // seconds; [Watch] Interval
    void CreateWatchControls();
    void LoadWatchSettings(QSettings &s);
    void SaveWatchSettings(QSettings &s);
    // Stops every watch window and deletes it; before SnmpCleanup.
    void CloseWatchWindows();
    // The open watch window of that agent, or a new one.
    TWatchWindow *WatchWindowFor(const QString &agent);
    void MenuWatchClick(QObject *Sender = nullptr);
    // ==== end of watch and plot ========================================

    // ==== browser commands (manager/browser) ============================
    // Around the window as specified: a window that grows, find, Get,
    // GetNext and Set of one node, saving the results, node details.
    QAction *MenuSaveResults = nullptr; // File > "Save results as..."
    QAction *MenuFind = nullptr;        // Edit > "Find..." (Ctrl+F)
    QAction *MenuFindNext = nullptr;    // Edit > "Find next" (F3)
    QMenu *View1 = nullptr;             // "&View"
    QAction *MenuNodeDetails = nullptr; // View > "Node details", checkable
    QAction *MenuGet = nullptr;         // Action > "Get"
    QAction *MenuGetNext = nullptr;     // Action > "GetNext"
    QAction *MenuSet = nullptr;         // Action > "Set..."
    QMenu *MibTreeMenu = nullptr;       // the tree's context menu
    QPlainTextEdit *MemoNodeDetails = nullptr;
    QGroupBox *GroupBoxWriteAccess = nullptr; // Options: "Write access"
    QLineEdit *EditWriteCommunity = nullptr;  // masked; empty: the community
    QAction *ShowWriteCommunity = nullptr;
    TFindDialog *FindDialog = nullptr;
    TSetDialog *SetDialog = nullptr;
    QString LastFind;
    // Requests about one node, on a session of their own; pending ones by
    // request id (the PDU type sent).
    mcore::NodeRequests NodeRequests;
    KxSnmpSink NodeSink{};
    QHash<int32_t, int> PendingNodeRequests;
    // Set while the Set dialog's request is out.
    int32_t PendingSetRequest = 0;
    // Set while the Get that fills the Set dialog is out.
    int32_t PendingSetRead = 0;

    // A window of its own (table view, watch) made for the first time: placed
    // over this one, wholly inside the screen this one is on.
    void PlaceOnScreen(QWidget *window) const;
    void CreateBrowserControls();
    void LayoutClient();
    void LoadBrowserSettings(QSettings &s);
    void SaveBrowserSettings(QSettings &s);
    // The node of the selected tree item (false: none, or no such node).
    bool SelectedNodeFacts(mcore::NodeFacts &facts) const;
    bool ItemNodeFacts(const QTreeWidgetItem *item, mcore::NodeFacts &facts) const;
    QString NodeToolTip(const QTreeWidgetItem *item) const;
    void ShowNodeDetails();
    // Selects the next item after the current one (wrapping) whose node
    // matches; false when none does.
    bool FindNext(const QString &text);
    void MenuFindClick(QObject *Sender = nullptr);
    void MenuFindNextClick(QObject *Sender = nullptr);
    void MenuGetClick(QObject *Sender = nullptr);
    void MenuGetNextClick(QObject *Sender = nullptr);
    void MenuSetClick(QObject *Sender = nullptr);
    // Sends one request to the current agent; its id, 0 when not sent (a
    // line says why).
    int32_t SendNodeRequest(int pduType, const std::vector<uint32_t> &oid, const smiVALUE *value);
    void HandleNodeReply(uint32_t wParam, uint32_t lParam);
    // false with `error` set when the file cannot be written.
    bool SaveResultsTo(const QString &path, QString &error);
    void MenuSaveResultsClick(QObject *Sender = nullptr);
    // Saves the results to `path` and says so: an error box, or, when the
    // pane has shed lines, a box saying how many were dropped before them.
    void SaveResultsReported(const QString &path);

    // ---- walk record and the pane's capacity (manager/shell/Results.cpp)
    QAction *MenuRecordWalk = nullptr; // File > "Record walk to file...", ticked while recording
    TWalkRecord WalkRecord;
    // From now on every walk is written to `path` as its lines arrive;
    // false with `error` set when the file cannot be opened.
    bool StartWalkRecord(const QString &path, QString &error);
    // Ends the record; false with `error` set when a line was not written.
    bool StopWalkRecord(QString &error);
    void MenuRecordWalkClick(QObject *Sender = nullptr);
    // After a walk's end line: the record is flushed, or ended with a line
    // saying why when a write failed.
    void WalkRecordEnded();
    QLineEdit *EditResultsCapacity = nullptr; // Options: "Capacity", of the results pane
    void CreateResultsControls();
    void LoadResultsSettings(QSettings &s);
    void SaveResultsSettings(QSettings &s);
    // The capacity field into the pane; false (a box says why) when it holds
    // no number from kMinResultPaneCapacity up.
    bool ApplyResultsCapacity();
    static constexpr int kMinResultPaneCapacity = 10000;
    // ==== end of browser commands ======================================

    // ==== trap log: the "Traps" page (manager/traplog) ===================
    TTrapLogPage *TrapLogPage = nullptr;
    void CreateTrapLog();
    void StartTrapLog(); // after SnmpStartup
    void StopTrapLog();  // before SnmpCleanup
    void LoadTrapLogSettings(QSettings &s);
    void SaveTrapLogSettings(QSettings &s);
    // ==== end of trap log ==============================================
    // ==== table view (manager/tableview) ================================
    QAction *MenuTableView = nullptr; // Action > "Table view" (Ctrl+T)
    void CreateTableViewControls();
    // Opens (or brings up and refreshes) the view of that table or entry;
    // nullptr, with a box saying why, for any other node.
    TTableView *OpenTableView(const QString &node);
    void MenuTableViewClick(QObject *Sender = nullptr);

signals:
    // After every SetOperationState, with the state entered.
    void OperationStateChanged(uint8_t state);

protected:
    void customEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void CreateControls();
    static void PostSnmpNotification(void *ctx, smiUINT32 msg, smiUINT32 wParam, smiUINT32 lParam);
    bool FDestroyed = false;
};
