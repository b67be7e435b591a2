// The ping page: a series of ICMP echo requests to one IPv4 address, written
// line by line into the page's own pane.
#include "Brantle.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <arpa/inet.h>

#include <array>
#include <cstring>
#include <memory>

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

// A series of echoes as a state machine on the window's own thread: the
// echo waits on the library's descriptor, the pause on a timer, and each
// step returns to the event loop, so the window goes on painting.
class PingSeries : public QObject {
public:
    PingSeries(TFormBrantle32 *window, ICMP_HANDLE handle, uint32_t destination, uint16_t size,
               const IP_OPTION_INFORMATION &options, uint32_t timeoutMs, int64_t count)
        : QObject(window), window_(window), handle_(handle), destination_(destination), size_(size), options_(options),
          timeoutMs_(timeoutMs), count_(count) {
        setObjectName(QString::fromLatin1(kRunningName));
        std::memcpy(data_.data(), "KESTRIX", 8);
        pause_.setSingleShot(true);
        // A coarse timer may fire up to 5% early; the pause after a reply is a full second.
        pause_.setTimerType(Qt::PreciseTimer);
        connect(&pause_, &QTimer::timeout, this, &PingSeries::SendNext);
    }
    ~PingSeries() override {
        // Only when the window goes mid-series: the handle may already be
        // closed, and then there is nothing left to cancel.
        if (inFlight_) IcmpCancelEcho(handle_);
    }

    // The name a running series carries among the window's children.
    static constexpr const char *kRunningName = "PingSeriesRunning";

    void Start() { SendNext(); }

private:
    void SendNext() {
        if (!notifier_) {
            const int fd = IcmpEchoFd(handle_);
            if (fd < 0) return Report(0, IcmpLastError());
            notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
            connect(notifier_, &QSocketNotifier::activated, this, &PingSeries::EchoReady);
        }
        if (!IcmpSendEchoAsync(handle_, destination_, data_.data(), size_, &options_, timeoutMs_))
            return Report(0, IcmpLastError());
        inFlight_ = true;
        notifier_->setEnabled(true);
    }

    void EchoReady() {
        notifier_->setEnabled(false);
        const uint32_t replies = IcmpEchoDispatch(handle_, buffer_, sizeof buffer_);
        const uint32_t error = replies ? 0 : IcmpLastError();
        if (!replies && error == IP_PENDING) {
            notifier_->setEnabled(true);
            return;
        }
        inFlight_ = false;
        Report(replies, error);
    }

    void Report(uint32_t replies, uint32_t error) {
        if (replies != 0) {
            timedOut_ = false;
            ICMP_ECHO_REPLY reply;
            std::memcpy(&reply, buffer_, sizeof reply);
            window_->PingWriteLn(ReplyLine(reply));
        } else if (error == IP_PACKET_TOO_BIG) {
            window_->PingWriteLn(QStringLiteral("Packet needs to be fragmented but DF set."));
        } else if (error == IP_REQ_TIMED_OUT) {
            window_->PingWriteLn(QStringLiteral("Request timed out."));
            timedOut_ = true;
        } else {
            window_->PingWriteLn(QStringLiteral("Error: %1").arg(error));
        }
        if (++sent_ >= count_) return Finish();
        // A request after a time-out goes at once, but still by way of the
        // event loop, so that a long run of failures cannot starve it.
        pause_.start(timedOut_ ? 0 : kPauseMs);
    }

    void Finish() {
        if (notifier_) notifier_->setEnabled(false);
        guard_.reset();
        setObjectName(QString());
        window_->PingWriteLn(QString());
        window_->PingWriteLn(QStringLiteral("OK."));
        window_->PingWriteLn(QString());
        deleteLater();
    }

    static QString ReplyLine(const ICMP_ECHO_REPLY &reply);

    TFormBrantle32 *window_;
    const ICMP_HANDLE handle_;
    const uint32_t destination_;
    const uint16_t size_;
    const IP_OPTION_INFORMATION options_;
    const uint32_t timeoutMs_;
    const int64_t count_;
    int64_t sent_ = 0;
    bool timedOut_ = false;
    bool inFlight_ = false;
    std::array<uint8_t, kMaxRequestSize> data_{};
    alignas(ICMP_ECHO_REPLY) uint8_t buffer_[kReplyBufferSize];
    QTimer pause_;
    QSocketNotifier *notifier_ = nullptr;
    std::unique_ptr<SeriesInputGuard> guard_ = std::make_unique<SeriesInputGuard>();
};

QObject *RunningSeries(const TFormBrantle32 *window) {
    return window->findChild<QObject *>(QLatin1StringView(PingSeries::kRunningName), Qt::FindDirectChildrenOnly);
}

QString PingSeries::ReplyLine(const ICMP_ECHO_REPLY &reply) {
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
    // One series at a time, even when the click handler is called directly.
    if (PingSeriesRunning()) return;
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

    int32_t count = 0;
    if (!brantle::ReadInteger(this, EditPingRequests->text(), count)) return;
    if (count < 1) count = kDefaultRequests;

    // The series goes on from the event loop; it is a child of the window,
    // so it ends when the window goes.
    auto *series = new PingSeries(this, IcmpHandle, destination, static_cast<uint16_t>(size), options,
                                  static_cast<uint32_t>(timeout), count);
    series->Start();
}

bool TFormBrantle32::PingSeriesRunning() const { return RunningSeries(this) != nullptr; }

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
