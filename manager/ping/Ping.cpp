// The ping page: a series of ICMP echo requests to one IPv4 address, written
// line by line into the page's own pane.
#include "Brantle.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QEventLoop>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <arpa/inet.h>

#include <array>
#include <atomic>
#include <cstring>
#include <thread>

#include "MessageBox.h"

namespace {

constexpr int32_t kMinRequestSize = 1;
constexpr int32_t kMaxRequestSize = 1400;
constexpr int32_t kDefaultRequestSize = 32;
constexpr int32_t kDefaultTimeoutMs = 1000;
constexpr int32_t kDefaultRequests = 4;
constexpr int kPauseMs = 1000;
constexpr uint8_t kRequestTtl = 32;
constexpr uint32_t kReplyBufferSize = 1500;
constexpr int kPaneCharLimit = 29000;
constexpr int kPaneLineLimit = 500;

// While a series runs the window goes on painting and taking the SNMP
// notifications, but no command of the user's: input is dropped (not kept
// for later) and the window will not close.
class SeriesInputGuard : public QObject {
public:
    SeriesInputGuard() { qApp->installEventFilter(this); }
    ~SeriesInputGuard() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
        case QEvent::ShortcutOverride:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::DragEnter:
        case QEvent::Drop: return true;
        case QEvent::Close: event->ignore(); return true;
        default: return false;
        }
    }
};

struct EchoOutcome {
    uint32_t replies = 0;
    uint32_t error = 0;
    ICMP_ECHO_REPLY reply{};
};

// The echo blocks for up to the time-out; it runs on a worker thread while
// the window's loop turns. Returns false when the loop was told to end (the
// program is quitting) before the echo came back.
bool RunEcho(ICMP_HANDLE handle, uint32_t destination, const std::array<uint8_t, kMaxRequestSize> &data, uint16_t size,
             const IP_OPTION_INFORMATION &options, uint32_t timeoutMs, EchoOutcome &out) {
    QEventLoop loop;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        alignas(ICMP_ECHO_REPLY) uint8_t buffer[kReplyBufferSize];
        out.replies = IcmpSendEcho(handle, destination, data.data(), size, &options, buffer, sizeof buffer, timeoutMs);
        out.error = out.replies ? 0 : IcmpLastError();
        if (out.replies) std::memcpy(&out.reply, buffer, sizeof out.reply);
        done = true;
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    bool quitting = false;
    if (!done) {
        loop.exec();
        // Only the worker ends this loop, unless the application is ending.
        quitting = !done;
    }
    worker.join();
    return !quitting;
}

// The pause between requests, with the window still painting. False when
// the application is ending.
bool Pause(int ms) {
    QEventLoop loop;
    bool fired = false;
    QTimer::singleShot(ms, &loop, [&] {
        fired = true;
        loop.quit();
    });
    loop.exec();
    return fired;
}

// One series at a time, even when the click handler is called directly.
bool gSeriesRunning = false;

QString ReplyLine(const ICMP_ECHO_REPLY &reply) {
    const auto *a = reinterpret_cast<const uint8_t *>(&reply.Address);
    QString time = reply.RoundTripTime >= 1 ? QStringLiteral("=%1").arg(reply.RoundTripTime) : QStringLiteral("<10");
    return QStringLiteral("Reply from %1.%2.%3.%4: bytes=%5, time%6ms, TTL=%7")
        .arg(a[0])
        .arg(a[1])
        .arg(a[2])
        .arg(a[3])
        .arg(reply.DataSize)
        .arg(time)
        .arg(reply.Options.Ttl);
}

} // namespace

void TFormBrantle32::StartPingClick(QObject *) {
    if (gSeriesRunning) return;
    if (IcmpHandle == ICMP_INVALID_HANDLE || IcmpHandle == reinterpret_cast<ICMP_HANDLE>(static_cast<intptr_t>(-1))) {
        PingWriteLn(QStringLiteral("ERROR: Could not initialize icmp."));
        return;
    }

    int32_t size = 0;
    if (!brantle::ReadInteger(this, EditPingBytes->text(), size)) return;
    if (size < kMinRequestSize || size > kMaxRequestSize) {
        size = kDefaultRequestSize;
        EditPingBytes->setText(QStringLiteral("32"));
    }

    int32_t timeout = 0;
    if (!brantle::ReadInteger(this, EditPingTimeout->text(), timeout)) return;
    if (timeout < 1) {
        timeout = kDefaultTimeoutMs;
        EditPingTimeout->setText(QStringLiteral("1000"));
    }

    IP_OPTION_INFORMATION options{};
    options.Ttl = kRequestTtl;
    options.Flags = CheckBoxPingDontFragment->isChecked() ? IP_FLAG_DF : 0;

    // Dotted addresses only: no name is looked up.
    const QString host = EditPingHost->text();
    const uint32_t destination = inet_addr(host.toLatin1().constData());
    if (destination == INADDR_NONE) {
        PingWriteLn(QStringLiteral("Bad IP address ") + host);
        return;
    }

    // Joined, not formatted: the host text may hold '%' signs.
    PingWriteLn(QStringLiteral("Pinging ") + host + QStringLiteral(" with ") + QString::number(size) +
                QStringLiteral(" bytes of data:"));
    PingWriteLn(QString());

    std::array<uint8_t, kMaxRequestSize> data{};
    std::memcpy(data.data(), "KESTRIX", 8);

    int32_t count = 0;
    if (!brantle::ReadInteger(this, EditPingRequests->text(), count)) return;
    if (count < 1) count = kDefaultRequests;

    // The window may go while the series waits (the program ends); stop then.
    QPointer<TFormBrantle32> self(this);
    {
        SeriesInputGuard guard;
        gSeriesRunning = true;
        struct Done {
            ~Done() { gSeriesRunning = false; }
        } done;
        bool timedOut = false;
        for (int64_t i = 1; i <= count; ++i) {
            if (i != 1 && !timedOut && (!Pause(kPauseMs) || !self)) return;
            EchoOutcome outcome;
            if (!RunEcho(IcmpHandle, destination, data, static_cast<uint16_t>(size), options,
                         static_cast<uint32_t>(timeout), outcome) ||
                !self)
                return;
            if (outcome.replies != 0) {
                timedOut = false;
                PingWriteLn(ReplyLine(outcome.reply));
            } else if (outcome.error == IP_PACKET_TOO_BIG) {
                PingWriteLn(QStringLiteral("Packet needs to be fragmented but DF set."));
            } else if (outcome.error == IP_REQ_TIMED_OUT) {
                PingWriteLn(QStringLiteral("Request timed out."));
                timedOut = true;
            } else {
                PingWriteLn(QStringLiteral("Error: %1").arg(outcome.error));
            }
        }
    }

    PingWriteLn(QString());
    PingWriteLn(QStringLiteral("OK."));
    PingWriteLn(QString());
}

void TFormBrantle32::PingWriteLn(const QString &text) {
    QPlainTextEdit *memo = MemoPingResults;
    QTextDocument *doc = memo->document();
    auto deleteFirstLine = [doc] {
        QTextCursor cursor(doc);
        cursor.movePosition(QTextCursor::Start);
        if (!cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor))
            cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    };
    // characterCount() counts one separator per line break plus a final one.
    auto textLength = [doc] { return doc->characterCount() - 1; };

    memo->setUpdatesEnabled(false);
    while (textLength() >= kPaneCharLimit) deleteFirstLine();
    while (doc->blockCount() > kPaneLineLimit) deleteFirstLine();
    memo->setUpdatesEnabled(true);
    memo->appendPlainText(text);
}
