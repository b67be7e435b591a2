// The ping page of the real window (offscreen): its lines, its field
// corrections and its pacing, against hosts in a namespace the test builds.
#include "Brantle.h"
#include "MessageBox.h"

#include "EchoResponder.h"
#include "NetNamespace.h"
#include "TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include <netinet/ip_icmp.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>
#include <memory>

using icmptest::EchoResponder;
using icmptest::Forged;
using icmptest::NetNamespace;

namespace {

// An empty pane splits into one empty string, not into no lines, which is why the rows that stop
// before writing expect {""}.
QStringList PaneLines(TFormBrantle32 &w) { return w.MemoPingResults->toPlainText().split(QLatin1Char('\n')); }

// Expected lines: literal, or a pattern when they start with "~".
void ExpectLines(const QStringList &got, const QStringList &want, const char *name) {
    // The size check is fatal because the loop indexes got by want's positions. It leaves just
    // this helper, so the caller still goes on to its own checks.
    ASSERT_EQ(got.size(), want.size()) << name << ":\n" << got.join('\n').toStdString();
    for (qsizetype i = 0; i < want.size(); ++i) {
        if (want[i].startsWith(QLatin1Char('~'))) {
            // mid(1) drops the "~", and anchoring makes the pattern cover the whole line.
            // Unanchored, a pattern ending in TTL=64 would also accept TTL=640.
            QRegularExpression re(QRegularExpression::anchoredPattern(want[i].mid(1)));
            EXPECT_TRUE(re.match(got[i]).hasMatch()) << name << " line " << i << ": " << got[i].toStdString();
        } else {
            EXPECT_EQ(got[i].toStdString(), want[i].toStdString()) << name << " line " << i;
        }
    }
}

// Gives each test a fresh window, its own settings folder and an empty list of message box texts.
// A test fills the fields, runs a series and then reads the pane, the fields and boxes.
class PingPage : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to come before the window is built, so that a settings path looked up during
        // construction already leads to the temporary folder.
        ASSERT_EQ(setenv("XDG_CONFIG_HOME", config.path().c_str(), 1), 0);
        // The lambda holds this fixture's pointer, so it must be taken out again before the
        // fixture goes; TearDown does that.
        brantle::SetBoxInterceptor([this](const brantle::BoxRequest &r) {
            boxes << r.Text;
            return QMessageBox::Ok;
        });
        window = std::make_unique<TFormBrantle32>();
        window->show();
    }
    void TearDown() override {
        // The window goes first, while the interceptor is still in place, so a box asked for
        // during destruction would still be recorded in a living fixture.
        window.reset();
        brantle::SetBoxInterceptor(nullptr);
    }
    // Sends the page's requests from inside ns from now on.
    void UseNamespace(const NetNamespace &n) {
        // The handle made by the window's constructor is given back before its member is
        // overwritten; otherwise it would leak.
        IcmpCloseHandle(window->IcmpHandle);
        // On Linux a socket stays in the network namespace it was created in, so opening the
        // handle is the one step that has to run inside n. The window itself goes on working from
        // outside.
        n.inside([this] { window->IcmpHandle = IcmpCreateFile(); });
        ASSERT_NE(window->IcmpHandle, ICMP_INVALID_HANDLE);
    }
    // Clicks Start and lets the loop run until the series has ended.
    void RunSeries() {
        // The click just starts the series; its steps need the event loop, which qWaitFor keeps
        // turning for up to two minutes. If the click ends without starting a series, the wait is
        // over at once.
        window->StartPingClick(window->StartPing);
        ASSERT_TRUE(QTest::qWaitFor([this] { return !window->PingSeriesRunning(); }, 120000));
    }
    // Takes the numbers as text so that a test can enter blanks, negative values or letters as a
    // user would. Nothing is corrected here; that happens when Start is clicked.
    void Fill(const QString &host, const QString &bytes, const QString &requests, const QString &timeout, bool df) {
        window->EditPingHost->setText(host);
        window->EditPingBytes->setText(bytes);
        window->EditPingRequests->setText(requests);
        window->EditPingTimeout->setText(timeout);
        window->CheckBoxPingDontFragment->setChecked(df);
    }
    testsupport::TempDir config;
    std::unique_ptr<TFormBrantle32> window;
    QStringList boxes;
};

// Runs a table of inputs through one window and compares the pane, the three number fields and the
// message boxes. Most rows aim at a host that stays silent, with a time-out of 5 ms to keep the
// table quick.
TEST_F(PingPage, FieldsAddressesAndOutcomes) {
    NetNamespace ns;
    if (!ns.ok()) GTEST_SKIP() << ns.why();
    // The link is made small on purpose: a 1400-byte echo does not fit it whole while a 32-byte
    // one does, which separates the two rows that differ just in the DF box.
    if (!ns.addDeadEnd(576)) GTEST_SKIP() << "no veth links here";
    UseNamespace(ns);
    const QString dead = QString::fromLatin1(NetNamespace::kDeadEndHost);
    const QString timedOut = QStringLiteral("Request timed out.");
    const QString header32 = "Pinging " + dead + " with 32 bytes of data:";
    // A series that runs to its end closes with these three lines. Rows stopped by a bad address
    // or a bad number leave them out.
    const QStringList tail = {"", "OK.", ""};

    // The After members hold what the fields must show once the run is over. boxes comes last so
    // that a row may omit it, which leaves an empty list and so demands that no box appeared.
    // Together the rows fix the order of reading: "nohost" still gets size 32 and time-out 1000,
    // so both precede the address, and a request count of "x" is met after the header is written.
    struct Case {
        const char *name;
        QString host, bytes, requests, timeout;
        bool df;
        QStringList lines;
        QString bytesAfter, requestsAfter, timeoutAfter;
        QStringList boxes;
    } cases[] = {
        {"size 0 becomes 32", dead, "0", "1", "5", true, QStringList{header32, "", timedOut} + tail, "32", "1", "5"},
        {"negative size becomes 32", dead, "-5", "1", "5", true, QStringList{header32, "", timedOut} + tail, "32", "1",
         "5"},
        {"size 1401 becomes 32", dead, "1401", "1", "5", true, QStringList{header32, "", timedOut} + tail, "32", "1",
         "5"},
        {"size 1400 kept; too big for the link with DF", dead, "1400", "1", "5", true,
         QStringList{"Pinging " + dead + " with 1400 bytes of data:", "", "Packet needs to be fragmented but DF set."} +
             tail,
         "1400", "1", "5"},
        {"size 1400 without DF is fragmented", dead, "1400", "1", "5", false,
         QStringList{"Pinging " + dead + " with 1400 bytes of data:", "", timedOut} + tail, "1400", "1", "5"},
        {"time-out 0 becomes 1000", "127.0.0.1", " 32", "1", "0", true,
         QStringList{"Pinging 127.0.0.1 with 32 bytes of data:", "",
                     R"(~Reply from 127\.0\.0\.1: bytes=32, time(<10|=[1-9]\d*)ms, TTL=64)"} +
             tail,
         " 32", "1", "1000"},
        {"requests 0 runs 4, the field stays", dead, "32", "0", "5", true,
         QStringList{header32, "", timedOut, timedOut, timedOut, timedOut} + tail, "32", "0", "5"},
        {"three to a silent host", dead, "32", "3", "5", true,
         QStringList{header32, "", timedOut, timedOut, timedOut} + tail, "32", "3", "5"},
        {"text after the address is ignored", "127.0.0.1 %1%2", "32", "1", "1000", true,
         QStringList{"Pinging 127.0.0.1 %1%2 with 32 bytes of data:", "",
                     R"(~Reply from 127\.0\.0\.1: bytes=32, time(<10|=[1-9]\d*)ms, TTL=64)"} +
             tail,
         "32", "1", "1000"},
        {"host name", "localhost", "32", "1", "5", true, {"Bad IP address localhost"}, "32", "1", "5"},
        {"broadcast address",
         "255.255.255.255",
         "32",
         "1",
         "5",
         true,
         {"Bad IP address 255.255.255.255"},
         "32",
         "1",
         "5"},
        {"empty host", "", "32", "1", "5", true, {"Bad IP address "}, "32", "1", "5"},
        {"size corrected before the address is read",
         "nohost",
         "0",
         "1",
         "0",
         true,
         {"Bad IP address nohost"},
         "32",
         "1",
         "1000"},
        {"size not a number",
         dead,
         "abc",
         "1",
         "5",
         true,
         {""},
         "abc",
         "1",
         "5",
         {"'abc' is not a valid integer value"}},
        {"time-out not a number",
         dead,
         "0",
         "1",
         "1e3",
         true,
         {""},
         "32",
         "1",
         "1e3",
         {"'1e3' is not a valid integer value"}},
        {"requests not a number, met after the header",
         dead,
         "32",
         "x",
         "5",
         true,
         {header32, ""},
         "32",
         "x",
         "5",
         {"'x' is not a valid integer value"}},
    };
    for (const Case &c : cases) {
        // The window is shared by the rows, so lines and boxes left by the previous one have to go
        // before the next run.
        window->MemoPingResults->clear();
        boxes.clear();
        Fill(c.host, c.bytes, c.requests, c.timeout, c.df);
        RunSeries();
        ExpectLines(PaneLines(*window), c.lines, c.name);
        // Fields are compared as text, not as numbers: a valid " 32" must keep its blank, and a
        // request count of 0 must stay although four echoes were sent.
        EXPECT_EQ(window->EditPingBytes->text(), c.bytesAfter) << c.name;
        EXPECT_EQ(window->EditPingRequests->text(), c.requestsAfter) << c.name;
        EXPECT_EQ(window->EditPingTimeout->text(), c.timeoutAfter) << c.name;
        EXPECT_EQ(boxes, c.boxes) << c.name;
    }
}

TEST_F(PingPage, WithoutAnEchoHandleOnlyTheErrorLine) {
    IcmpCloseHandle(window->IcmpHandle);
    window->IcmpHandle = ICMP_INVALID_HANDLE;
    Fill("127.0.0.1", "abc", "1", "5", true); // not even the fields are read
    RunSeries();
    ExpectLines(PaneLines(*window), {"ERROR: Could not initialize icmp."}, "no handle");
    // The same "abc" raises a box in the table above, so an empty list here shows that the handle
    // is checked before the size is read.
    EXPECT_TRUE(boxes.isEmpty());
}

// A pause of a second follows a reply, none follows a time-out, and only a
// reply ends the pause-free stretch.
TEST_F(PingPage, PausesFollowRepliesButNotTimeOuts) {
    NetNamespace ns;
    if (!ns.ok()) GTEST_SKIP() << ns.why();
    ASSERT_TRUE(ns.sysctl("net.ipv4.icmp_echo_ignore_all", "1"));
    UseNamespace(ns);
    Forged reply;
    // A delay of 25 ms forces the "time=" form with at least 25 instead of "<10", and TTL 77 shows
    // that the printed value comes from the reply.
    Forged slowReply{.delayMs = 25, .ttl = 77};
    Forged unreachable{
        .kind = Forged::Error, .from = "127.0.0.9", .errType = ICMP_DEST_UNREACH, .errCode = ICMP_HOST_UNREACH};
    // One entry for each of the six requests, in order; an empty entry leaves that request
    // unanswered. The order puts a time-out after a reply, an error after a time-out and a reply
    // after that error.
    std::vector<std::vector<Forged>> scripts = {{reply}, {}, {}, {unreachable}, {slowReply}, {}};
    EchoResponder responder(ns, scripts);
    ASSERT_TRUE(responder.ok());

    const int timeoutMs = 700;
    Fill("127.0.0.1", "32", "6", QString::number(timeoutMs), true);
    RunSeries();
    auto seen = responder.finishAll();

    ExpectLines(PaneLines(*window),
                {"Pinging 127.0.0.1 with 32 bytes of data:", "",
                 R"(~Reply from 127\.0\.0\.1: bytes=32, time(<10|=[1-9]\d*)ms, TTL=64)", "Request timed out.",
                 "Request timed out.", "Error: 11003",
                 R"(~Reply from 127\.0\.0\.1: bytes=32, time=(2[5-9]|[3-9]\d|\d{3,})ms, TTL=77)", "Request timed out.",
                 "", "OK.", ""},
                "series");
    for (const auto &s : seen) {
        // Fatal, because the gaps below subtract arrival times, which mean nothing for a request
        // that was not seen.
        ASSERT_TRUE(s.seen);
        EXPECT_EQ(s.ttl, 32);
        EXPECT_TRUE(s.dontFragment);
        // The length of 8 is spelled out because a plain conversion would stop at the zero byte
        // inside the literal. With 24 more zero bytes this makes the 32 entered in the size field.
        EXPECT_EQ(s.payload, std::string("KESTRIX\0", 8) + std::string(24, '\0'));
    }
    using std::chrono::milliseconds;
    // Time from request i - 1 to request i, counted from zero, so i starts at 1 and gap(1) is what
    // followed the first reply.
    auto gap = [&](int i) { return std::chrono::duration_cast<milliseconds>(seen[i].at - seen[i - 1].at).count(); };
    // A pause would add a whole second to what the request before took.
    EXPECT_GE(gap(1), 1000) << "after a reply";
    // Without a pause the gap is about the 700 ms time-out, with one about 1700 ms; the limit of
    // 1600 lies between them.
    EXPECT_LT(gap(2), timeoutMs + 900) << "after a time-out";
    EXPECT_LT(gap(3), timeoutMs + 900) << "after a time-out";
    // The error comes back at once, so the gap is short unless a pause is added, and a pause alone
    // would exceed 900 ms.
    EXPECT_LT(gap(4), 900) << "after an error that followed a time-out";
    EXPECT_GE(gap(5), 1000) << "after a reply";
}

// The window paints and shows each line as it comes, takes no command and
// does not close while the series runs.
TEST_F(PingPage, SeriesKeepsTheWindowAliveButDeaf) {
    NetNamespace ns;
    if (!ns.ok()) GTEST_SKIP() << ns.why();
    if (!ns.addDeadEnd(1500)) GTEST_SKIP() << "no veth links here";
    UseNamespace(ns);
    // Three time-outs of 300 ms without pauses last about 900 ms, enough for many looks by the 50
    // ms probe.
    Fill(QString::fromLatin1(NetNamespace::kDeadEndHost), "32", "3", "300", true);

    QList<int> seenLines;
    bool poked = false;
    QTimer probe;
    probe.setInterval(50);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        // The header and its blank line make 2 blocks, and the first two time-outs make 3 and 4.
        // The third brings 5, which is why the check below asks for 3 or 4 as proof of a look in
        // mid-series.
        seenLines << window->MemoPingResults->document()->blockCount();
        if (!poked && seenLines.size() >= 2) {
            poked = true;
            // Each of the three actions would leave a trace if it got through: a second "OK."
            // line, a changed host text or a hidden window. The checks after the run look for
            // these.
            QTest::mouseClick(window->StartPing, Qt::LeftButton);
            QTest::keyClick(window->EditPingHost, Qt::Key_A);
            window->close();
        }
    });
    probe.start();
    RunSeries();
    probe.stop();

    EXPECT_TRUE(poked);
    // Some look during the run saw the header and at least one result, not all.
    EXPECT_TRUE(std::any_of(seenLines.begin(), seenLines.end(), [](int n) { return n >= 3 && n < 5; }));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->EditPingHost->text().toStdString(), NetNamespace::kDeadEndHost);
    EXPECT_EQ(PaneLines(*window).count(QStringLiteral("OK.")), 1);
    EXPECT_EQ(PaneLines(*window).count(QStringLiteral("Request timed out.")), 3);
}

// Linux lists each thread of the process as a folder under /proc/self/task. The "." and ".."
// entries are left out, as they would add two.
int ThreadCount() {
    return static_cast<int>(
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// The series runs from the window's own event loop: the click returns with
// only the header written, and no thread comes and goes while echoes wait.
TEST_F(PingPage, SeriesRunsOnTheWindowsThreadAlone) {
    NetNamespace ns;
    if (!ns.ok()) GTEST_SKIP() << ns.why();
    ASSERT_TRUE(ns.sysctl("net.ipv4.icmp_echo_ignore_all", "1"));
    UseNamespace(ns);
    Fill("127.0.0.1", "32", "3", "250", true);
    // Lets work still queued from showing the window finish first, so that it does not disturb the
    // thread count taken next as the baseline.
    QCoreApplication::processEvents();
    const int before = ThreadCount();

    window->StartPingClick(window->StartPing);
    EXPECT_TRUE(window->PingSeriesRunning());
    ExpectLines(PaneLines(*window), {"Pinging 127.0.0.1 with 32 bytes of data:", ""}, "when the click returns");
    // Must change nothing: the list at the end holds one header, three results and one "OK.".
    window->StartPingClick(window->StartPing); // one series at a time

    int most = before;
    int looks = 0;
    QTimer probe;
    probe.setInterval(20);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        most = std::max(most, ThreadCount());
        ++looks;
    });
    probe.start();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !window->PingSeriesRunning(); }, 60000));
    probe.stop();

    // Guards against an empty proof, since most would equal before if the probe had never fired.
    // Three waits of 250 ms allow some 37 looks at 20 ms, so 5 leaves room for a slow machine.
    EXPECT_GE(looks, 5);
    EXPECT_EQ(most, before);
    ExpectLines(PaneLines(*window),
                {"Pinging 127.0.0.1 with 32 bytes of data:", "", "Request timed out.", "Request timed out.",
                 "Request timed out.", "", "OK.", ""},
                "series");
}

TEST_F(PingPage, PaneIsTrimmedByLinesAndByLength) {
    // expectFirst follows from the blocks kept: 600 - 501 + 1 = 100 and 100 - 29 + 1 = 72. A long
    // line takes 1001 characters with its line break, so 28 lines stay below 29000 and one more is
    // added, while 29 lines exceed it and lose the oldest before the next append.
    struct Case {
        const char *name;
        int lines;
        int width;
        int expectBlocks;
        int expectFirst;
    } cases[] = {
        {"short lines: 501 kept", 600, 8, 501, 100},
        {"long lines: kept below 29000 characters before each append", 100, 1000, 29, 72},
    };
    for (const Case &c : cases) {
        window->MemoPingResults->clear();
        for (int i = 1; i <= c.lines; ++i) {
            // The number is padded to four digits so that the first four characters of a block
            // give its line number back, whatever the fill.
            QString line = QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0'));
            window->PingWriteLn(line.leftJustified(c.width, QLatin1Char('.')));
        }
        QTextDocument *doc = window->MemoPingResults->document();
        EXPECT_EQ(doc->blockCount(), c.expectBlocks) << c.name;
        EXPECT_EQ(doc->firstBlock().text().left(4).toInt(), c.expectFirst) << c.name;
        EXPECT_EQ(doc->lastBlock().text().left(4).toInt(), c.lines) << c.name;
    }
    // An empty text is a line of its own.
    window->PingWriteLn(QString());
    EXPECT_EQ(window->MemoPingResults->document()->lastBlock().text(), QString());
    // The 29 long lines of the last case are over the limit, so one is dropped before the empty
    // line is added and the count stays the same.
    EXPECT_EQ(window->MemoPingResults->document()->blockCount(), 29);
}

} // namespace

int main(int argc, char **argv) {
    // Qt picks its platform plugin when QApplication is constructed, so this has to be set before
    // that line.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
