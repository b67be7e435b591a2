// Start-up and shut-down of the window.
#include "Brantle.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTabWidget>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <random>
#include <vector>

#include "LocalAddress.h"
#include "MessageBox.h"
#include "StatusBar.h"
#include "nodelib.h"

namespace localaddr {

// The argument is in network order, so ntohl has to come before the shift. 0x7F000101 in host
// order gives 127, and the whole 127 block counts as loopback, not just its first address.
bool IsLoopback(uint32_t networkOrder) { return (ntohl(networkOrder) >> 24) == 127; }

std::string Dotted(uint32_t networkOrder) {
    in_addr a{};
    a.s_addr = networkOrder;
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

// Keeps the resolved address unless it is loopback, then takes the first candidate that is neither
// 0 nor loopback, so the order of upAddresses decides. With no such candidate the loopback address
// is returned, and a resolved 0 stays 0, which FormCreate reads as "no address".
uint32_t ChooseLocalAddress(uint32_t resolved, const uint32_t *upAddresses, size_t count) {
    if (resolved == 0 || !IsLoopback(resolved)) return resolved;
    for (size_t i = 0; i < count; ++i)
        if (upAddresses[i] != 0 && !IsLoopback(upAddresses[i])) return upAddresses[i];
    return resolved;
}

// Gives the host's IPv4 address in network order, or 0 when its name cannot be read or resolved.
// The interfaces are listed only when the name resolves to loopback, as it does on hosts that map
// their own name there.
uint32_t FindLocalAddress() {
    char name[255] = {};
    // One byte less than the buffer is offered, because gethostname need not terminate a name it
    // cuts short; the last byte stays zero.
    if (gethostname(name, sizeof name - 1) != 0) return 0;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *list = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &list) != 0 || !list) return 0;
    uint32_t resolved = 0;
    for (addrinfo *ai = list; ai; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addr) {
            resolved = reinterpret_cast<sockaddr_in *>(ai->ai_addr)->sin_addr.s_addr;
            break;
        }
    }
    // The address was copied out of the list above, so the list can go before any of the returns
    // below.
    freeaddrinfo(list);
    if (resolved == 0 || !IsLoopback(resolved)) return resolved;
    std::vector<uint32_t> up;
    ifaddrs *ifs = nullptr;
    if (getifaddrs(&ifs) == 0) {
        for (ifaddrs *i = ifs; i; i = i->ifa_next) {
            // getifaddrs may list an interface without an address, so the null test must come
            // before the family is read.
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
            if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
            up.push_back(reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr);
        }
        freeifaddrs(ifs);
    }
    return ChooseLocalAddress(resolved, up.data(), up.size());
}

} // namespace localaddr

namespace {

// Only 0 to 3 get the word "Level"; a higher value shows as the bare number.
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

// Brings the window up in a fixed order: indicator and status bar first, then settings, request
// id, local address, the SNMP library and the MIB modules. A failed SNMP start does not return
// early, so the later steps run in that case too.
void TFormBrantle32::FormCreate(QObject *) {
    // Qt's allocator is thread-safe already; nothing to switch on.
    PageControl1->setCurrentWidget(TabSheet1);

    Indicator = new TSemaphore(this);
    Indicator->SetSemaphoreState(SEM_IDLE);
    Indicator->SetBackgroundColor(palette().color(QPalette::Window));

    // Panel 0 takes the width the other two panels leave.
    StatusBar1->SetPanelWidth(0, StatusBar1->width() - StatusBar1->PanelWidth(1) - StatusBar1->PanelWidth(2));
    StatusBar1->SetPanelOwnerDraw(2, true);
    StatusBar1->SetPanelText(0, QStringLiteral("Initializing..."));

    LoadSettings();
    SetOperationState(OpInitializing);

    {
        timeval tv{};
        gettimeofday(&tv, nullptr);
        // Microseconds stay below 1,000,000 and fit in 20 bits, so the shift by 12 puts them in
        // the top bits of the 32, while the seconds vary the low ones. Two starts within one
        // second thus still get different seeds.
        std::mt19937 gen(uint32_t(tv.tv_sec) ^ uint32_t(tv.tv_usec << 12));
        // The bounds are inclusive: the id is never negative, and even the largest draw can be
        // raised by one without overflowing 32 signed bits.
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
    // Comes after both loads, so that their nodes are there to be shown.
    BuildMibTree();

    IcmpHandle = IcmpCreateFile();

    SetOperationState(OpNotContacted);
}

// Fills the version, level and mode fields of entity from the library and lists them in the
// results. On failure it shows the error code itself and returns false; FormCreate then adds its
// own message and ends the program.
bool TFormBrantle32::StartWinSnmp(SnmpEntity &entity) {
    AddResultLine(QStringLiteral("Initializing KX-WinSNMP module"));
    if (SnmpStartup(&entity.nMajorVersion, &entity.nMinorVersion, &entity.nLevel, &entity.nTranslateMode,
                    &entity.nRetransmitMode) == SNMPAPI_FAILURE) {
        const smiUINT32 code = SnmpGetLastError(entity.Session);
        brantle::ShowBox(this, QMessageBox::Information, QStringLiteral("SnmpStartup error : %1").arg(code));
        return false;
    }
    AddResultLine(QStringLiteral("nMajorVersion: %1").arg(entity.nMajorVersion));
    AddResultLine(QStringLiteral("nMinorVersion: %1").arg(entity.nMinorVersion));
    AddResultLine(QStringLiteral("nLevel: ") + LevelText(entity.nLevel));
    AddResultLine(QStringLiteral("nTranslateMode: ") + TranslateModeText(entity.nTranslateMode));
    AddResultLine(QStringLiteral("nRetransmitMode: ") + RetransmitModeText(entity.nRetransmitMode));
    // The mode is set only when the library does not report it already. entity keeps the mode
    // reported at start-up, which is also the one listed above.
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

void TFormBrantle32::StartSnmpHostLoop() {
    // Without it the library keeps its own I/O thread and the sink still
    // posts from there; nothing else changes.
    if (KxSnmpSetHostDriven(1) == SNMPAPI_FAILURE) return;
    const int fd = KxSnmpHostFd();
    if (fd < 0) return;
    // The window is the notifier's parent, but FormDestroy deletes it earlier, while the fd is
    // still open.
    SnmpHostNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(SnmpHostNotifier, &QSocketNotifier::activated, this, [this] {
        // An event loop nested in a handler (a message box) must not see the
        // fd readable again while this round is still running.
        QSocketNotifier *n = SnmpHostNotifier;
        n->setEnabled(false);
        KxSnmpHostDispatch();
        // The dispatch may run handlers that reach FormDestroy, which deletes the notifier and
        // clears the member. Comparing with the local copy keeps a deleted notifier from being
        // touched.
        if (SnmpHostNotifier == n) n->setEnabled(true);
    });
}

// The flag makes a second call do nothing, so handles are released once. Session and descriptor go
// back first, then the notifier, and only then is the library shut down.
void TFormBrantle32::FormDestroy(QObject *) {
    if (FDestroyed) return;
    FDestroyed = true;
    if (Entity.SessionOpen) CloseAgentSession(Entity);
    // The walk's position belongs to the library; give it back before it goes.
    if (Entity.CurrentOid.ptr) SnmpFreeDescriptor(SNMP_SYNTAX_OID, &Entity.CurrentOid);
    // SnmpCleanup closes the fd the notifier watches.
    delete SnmpHostNotifier;
    // The null also tells a dispatch still running in StartSnmpHostLoop's handler that its
    // notifier is gone.
    SnmpHostNotifier = nullptr;
    SnmpCleanup();
    IcmpCloseHandle(IcmpHandle);
    IcmpHandle = ICMP_INVALID_HANDLE;
    SaveSettings();
}
