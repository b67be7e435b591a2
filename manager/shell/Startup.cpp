// Start-up and shut-down of the window.
#include "Brantle.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTabWidget>

#include <sys/time.h>

#include <random>

#include "LocalAddress.h"
#include "MessageBox.h"
#include "StatusBar.h"
#include "nodelib.h"

namespace {

QString LevelText(smiUINT32 v) {
    if (v <= 3) return QStringLiteral("Level %1").arg(v);
    return QString::number(v);
}

QString TranslateModeText(smiUINT32 v) {
    switch (v) {
    case 0: return QStringLiteral("Translated");
    case 1: return QStringLiteral("UnTranslated V1");
    case 2: return QStringLiteral("UnTranslated V2");
    default: return QString::number(v);
    }
}

QString RetransmitModeText(smiUINT32 v) {
    switch (v) {
    case 0: return QStringLiteral("Not executing the retransmission policy");
    case 1: return QStringLiteral("Executing the retransmission policy");
    default: return QString::number(v);
    }
}

} // namespace

void TFormBrantle32::FormCreate(QObject *) {
    // Qt's allocator is thread-safe already; nothing to switch on.
    PageControl1->setCurrentWidget(TabSheet1);

    Indicator = new TSemaphore(this);
    Indicator->SetSemaphoreState(SEM_IDLE);
    Indicator->SetBackgroundColor(palette().color(QPalette::Window));

    StatusBar1->SetPanelWidth(0, StatusBar1->width() - StatusBar1->PanelWidth(1) - StatusBar1->PanelWidth(2));
    StatusBar1->SetPanelOwnerDraw(2, true);
    StatusBar1->SetPanelText(0, QStringLiteral("Initializing..."));

    LoadSettings();
    SetOperationState(OpInitializing);

    {
        timeval tv{};
        gettimeofday(&tv, nullptr);
        std::mt19937 gen(uint32_t(tv.tv_sec) ^ uint32_t(tv.tv_usec << 12));
        std::uniform_int_distribution<int32_t> draw(0, 0x7FFFFFFE);
        Entity.RequestId = draw(gen);
    }

    LocalAddress = localaddr::FindLocalAddress();
    if (LocalAddress != 0) {
        const QString dotted = QString::fromStdString(localaddr::Dotted(LocalAddress));
        EditManager->setText(dotted);
        AddResultLine(QStringLiteral("Local host IP address: ") + dotted);
    }

    if (!StartWinSnmp(Entity)) {
        brantle::ShowBox(this, QMessageBox::Critical,
                         QStringLiteral("Could not initialize MIB-walk WinSnmp! Terminating..."));
        TerminateRequested = true;
        // Start-up runs on; the message loop ends as soon as it starts.
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    } else {
        StartSnmpHostLoop();
    }

    TmxLoadModule("RFC1155-SMI");
    TmxLoadModule("RFC1213-MIB");
    LoadStartMibModules();
    BuildMibTree();

    IcmpHandle = IcmpCreateFile();
    StartTrapLog();

    SetOperationState(OpNotContacted);
}

bool TFormBrantle32::StartWinSnmp(SnmpEntity &entity) {
    AddResultLine(QStringLiteral("Initializing KX-WinSNMP module"));
    // The window drives the library itself (StartSnmpHostLoop); asked for
    // before the start, the library makes no I/O thread that would only hand
    // over and end a moment later. Should that start fail, the library may
    // still start with its thread.
    const bool hostDriven = KxSnmpSetHostDriven(1) != SNMPAPI_FAILURE;
    const auto start = [&entity] {
        return SnmpStartup(&entity.nMajorVersion, &entity.nMinorVersion, &entity.nLevel, &entity.nTranslateMode,
                           &entity.nRetransmitMode) != SNMPAPI_FAILURE;
    };
    if (!start() && (!hostDriven || KxSnmpSetHostDriven(0) == SNMPAPI_FAILURE || !start())) {
        const smiUINT32 code = SnmpGetLastError(entity.Session);
        brantle::ShowBox(this, QMessageBox::Information, QStringLiteral("SnmpStartup error : %1").arg(code));
        return false;
    }
    AddResultLine(QStringLiteral("nMajorVersion: %1").arg(entity.nMajorVersion));
    AddResultLine(QStringLiteral("nMinorVersion: %1").arg(entity.nMinorVersion));
    AddResultLine(QStringLiteral("nLevel: ") + LevelText(entity.nLevel));
    AddResultLine(QStringLiteral("nTranslateMode: ") + TranslateModeText(entity.nTranslateMode));
    AddResultLine(QStringLiteral("nRetransmitMode: ") + RetransmitModeText(entity.nRetransmitMode));
    if (entity.nTranslateMode != SNMPAPI_UNTRANSLATED_V1) {
        if (SnmpSetTranslateMode(SNMPAPI_UNTRANSLATED_V1) == SNMPAPI_FAILURE) {
            const smiUINT32 code = SnmpGetLastError(entity.Session);
            brantle::ShowBox(this, QMessageBox::Information,
                             QStringLiteral("SnmpSetTranslateMode error : %1").arg(code));
            return false;
        }
        AddResultLine(QStringLiteral("SnmpSetTranslateMode OK"));
    }
    return true;
}

namespace {
constexpr qint64 kWalkSliceMs = 8;
}

void TFormBrantle32::StartSnmpHostLoop() {
    // Without it the library keeps its own I/O thread and the sink still
    // posts from there; nothing else changes.
    if (KxSnmpSetHostDriven(1) == SNMPAPI_FAILURE) return;
    const int fd = KxSnmpHostFd();
    if (fd < 0) return;
    SnmpHostNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(SnmpHostNotifier, &QSocketNotifier::activated, this, [this] {
        QSocketNotifier *n = SnmpHostNotifier;
        if (SnmpHostDispatching) {
            // An event loop nested in a handler (a message box) would see the
            // fd readable again and again while the round is still running:
            // the notifier rests until the round is over. Switching it off
            // and on around every round instead would wake the event loop
            // twice per answer.
            n->setEnabled(false);
            SnmpHostNotifierResting = true;
            return;
        }
        SnmpHostDispatching = true;
        KxSnmpHostDispatch();
        // A walk's next answer is usually back within microseconds: waiting
        // for it here, for a few milliseconds at most, saves the event
        // loop's turn per answer, which costs as much as the answer itself.
        // Input waits no longer than one slice.
        QElapsedTimer slice;
        slice.start();
        while (OperationState == OpBrowsing && !SnmpHostNotifierResting) {
            const qint64 left = kWalkSliceMs - slice.elapsed();
            if (left <= 0) break;
            KxSnmpHostWait(int(left));
        }
        SnmpHostDispatching = false;
        if (SnmpHostNotifierResting && SnmpHostNotifier == n) {
            SnmpHostNotifierResting = false;
            n->setEnabled(true);
        }
    });
}

void TFormBrantle32::FormDestroy(QObject *) {
    if (FDestroyed) return;
    FDestroyed = true;
    // The session and the walk's position go back to the library before
    // it goes.
    Agent.Shutdown();
    CloseWatchWindows();
    NodeRequests.Close();
    StopTrapLog();
    // SnmpCleanup closes the fd the notifier watches.
    delete SnmpHostNotifier;
    SnmpHostNotifier = nullptr;
    SnmpCleanup();
    IcmpCloseHandle(IcmpHandle);
    IcmpHandle = ICMP_INVALID_HANDLE;
    SaveSettings();
}
