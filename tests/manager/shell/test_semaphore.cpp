// The traffic-light component alone: its state machine, its timer and the
// pixels it composes over a coloured background.
#include <QtTest>

#include "Semaph.h"
#include "WindowFixture.h"

namespace {

// A drawing place that counts how often it was drawn into.
struct Surface : TLampSurface {
    QImage image{64, 20, QImage::Format_RGB32};
    int draws = 0;
    QRegion changed;
    QImage *BeginLampDrawing() override { return &image; }
    void EndLampDrawing(const QRegion &r) override {
        ++draws;
        changed = r;
    }
};

const QColor kBackground(10, 200, 30);

} // namespace

class TestSemaphore : public QObject {
    Q_OBJECT
private slots:
    void construction();
    void stepTable_data();
    void stepTable();
    void unknownStateTurnsToError();
    void sameStateChangesNothing();
    void newStateRestartsTimer();
    void intervalComesBackTo1000();
    void brokenRunsEvery100ms();
    void composedPixels();
    void noClientNoDrawing();
};

void TestSemaphore::construction() {
    auto *owner = new QObject;
    auto *s = new TSemaphore(owner);
    QCOMPARE(s->LightWidth(), 13);
    QCOMPARE(s->LightHeight(), 13);
    QCOMPARE(s->Interval(), 1000u);
    QCOMPARE(s->SemaphoreState(), SEM_IDLE);
    QCOMPARE(s->LitLights, uint8_t(LIGHT_YELLOW));
    QCOMPARE(s->ClientHandle, nullptr);
    QVERIFY(s->Timer->isActive());
    QCOMPARE(s->Timer->interval(), 1000);
    // Each _W/_B pair is the same lamp, white or black outside the circle.
    for (int lamp = 0; lamp < TSemaphore::LampImageCount; lamp += 2) {
        const QImage &w = s->Lamp[lamp];
        const QImage &b = s->Lamp[lamp + 1];
        QCOMPARE(w.size(), QSize(13, 13));
        QCOMPARE(w.pixelColor(0, 0), QColor(Qt::white));
        QCOMPARE(b.pixelColor(0, 0), QColor(Qt::black));
        QCOMPARE(w.pixelColor(6, 6), b.pixelColor(6, 6));
        QCOMPARE(w.pixelColor(6, 0), QColor(128, 128, 128));
    }
    // Freed with its owner, timer and all.
    QPointer<TSemaphore> guard(s);
    QPointer<QTimer> timer(s->Timer);
    delete owner;
    QVERIFY(guard.isNull());
    QVERIFY(timer.isNull());
}

// Lamps before the change and the PreviousState then, the state set, and
// the lamps after the change and after each of two further ticks.
void TestSemaphore::stepTable_data() {
    QTest::addColumn<int>("litBefore");
    QTest::addColumn<int>("state");
    QTest::addColumn<QList<int>>("expected");
    const int R = LIGHT_RED, Y = LIGHT_YELLOW, G = LIGHT_GREEN;
    QTest::newRow("stop") << (Y | G) << int(SEM_STOP) << QList<int>{R, R, R};
    QTest::newRow("prepare stop") << R << int(SEM_PREPARE_STOP) << QList<int>{Y, Y, Y};
    QTest::newRow("prepare go") << G << int(SEM_PREPARE_GO) << QList<int>{R | Y, R | Y, R | Y};
    QTest::newRow("go") << R << int(SEM_GO) << QList<int>{G, G, G};
    QTest::newRow("idle from yellow lit") << (R | Y) << int(SEM_IDLE) << QList<int>{0, Y, 0};
    QTest::newRow("idle from yellow dark") << R << int(SEM_IDLE) << QList<int>{Y, 0, Y};
    QTest::newRow("working") << G << int(SEM_WORKING) << QList<int>{R, R | Y, R};
    QTest::newRow("error from red lit") << (R | G) << int(SEM_ERROR) << QList<int>{0, R, 0};
    QTest::newRow("error from red dark") << G << int(SEM_ERROR) << QList<int>{R, 0, R};
    QTest::newRow("go working") << R << int(SEM_GO_WORKING) << QList<int>{G, G | Y, G};
    QTest::newRow("broken") << G << int(SEM_BROKEN) << QList<int>{Y, G, R};
}

void TestSemaphore::stepTable() {
    QFETCH(int, litBefore);
    QFETCH(int, state);
    QFETCH(QList<int>, expected);
    QObject owner;
    TSemaphore s(&owner);
    // Leave IDLE first so that every state in the table is a change.
    s.SetSemaphoreState(state == SEM_PREPARE_STOP ? SEM_STOP : SEM_PREPARE_STOP);
    s.LitLights = uint8_t(litBefore);
    s.SetSemaphoreState(TSemaphoreState(state));
    QCOMPARE(int(s.LitLights), expected[0]);
    QCOMPARE(int(s.PreviousState), state);
    s.Step();
    QCOMPARE(int(s.LitLights), expected[1]);
    s.Step();
    QCOMPARE(int(s.LitLights), expected[2]);
}

void TestSemaphore::unknownStateTurnsToError() {
    QObject owner;
    TSemaphore s(&owner);
    s.LitLights = LIGHT_GREEN;
    s.SetSemaphoreState(TSemaphoreState(9));
    QCOMPARE(s.SemaphoreState(), SEM_ERROR);
    QCOMPARE(s.LitLights, uint8_t(LIGHT_GREEN));
    s.Step();
    QCOMPARE(s.LitLights, uint8_t(LIGHT_RED));
}

void TestSemaphore::sameStateChangesNothing() {
    QObject owner;
    TSemaphore s(&owner);
    Surface surface;
    s.ClientHandle = &surface;
    s.SetSemaphoreState(SEM_ERROR);
    const int draws = surface.draws;
    const uint8_t lit = s.LitLights;
    QTest::qWait(300);
    const int remaining = s.Timer->remainingTime();
    s.SetSemaphoreState(SEM_ERROR);
    QCOMPARE(surface.draws, draws);
    QCOMPARE(s.LitLights, lit);
    // The timer was not restarted: the tick still comes when it would have.
    QVERIFY2(s.Timer->remainingTime() <= remaining, qPrintable(QString::number(s.Timer->remainingTime())));
    QVERIFY(remaining < 800);
}

void TestSemaphore::newStateRestartsTimer() {
    QObject owner;
    TSemaphore s(&owner);
    Surface surface;
    s.ClientHandle = &surface;
    QTest::qWait(400);
    QVERIFY(s.Timer->remainingTime() < 700);
    const int draws = surface.draws;
    s.SetSemaphoreState(SEM_GO);
    QCOMPARE(surface.draws, draws + 1); // drawn at once
    QVERIFY2(s.Timer->remainingTime() >= 900, qPrintable(QString::number(s.Timer->remainingTime())));
}

void TestSemaphore::intervalComesBackTo1000() {
    QObject owner;
    TSemaphore s(&owner);
    s.SetInterval(250);
    QCOMPARE(s.Interval(), 250u);
    QCOMPARE(s.Timer->interval(), 250);
    s.Step();
    QCOMPARE(s.Interval(), 1000u);
    QCOMPARE(s.Timer->interval(), 1000);
}

void TestSemaphore::brokenRunsEvery100ms() {
    QObject owner;
    TSemaphore s(&owner);
    Surface surface;
    s.ClientHandle = &surface;
    s.SetSemaphoreState(SEM_BROKEN);
    QCOMPARE(s.Interval(), 100u);
    QCOMPARE(s.LitLights, uint8_t(LIGHT_YELLOW));
    const int draws = surface.draws;
    // One lamp at a time, running on with every tick.
    QTRY_VERIFY_WITH_TIMEOUT(surface.draws >= draws + 3, 2000);
    QCOMPARE(s.Interval(), 100u);
    const uint8_t lit = s.LitLights;
    QVERIFY(lit == LIGHT_RED || lit == LIGHT_YELLOW || lit == LIGHT_GREEN);
    // Leaving it: drawn at once, and back to 1000 ms.
    s.SetSemaphoreState(SEM_IDLE);
    QCOMPARE(s.Interval(), 1000u);
    QCOMPARE(s.Timer->interval(), 1000);
}

void TestSemaphore::composedPixels() {
    QObject owner;
    TSemaphore s(&owner);
    Surface surface;
    surface.image.fill(kBackground);
    s.SetBackgroundColor(kBackground);
    s.ClientHandle = &surface;
    s.LightRect[0].moveTopLeft(QPoint(1, 2));
    s.LightRect[1].moveTopLeft(QPoint(20, 2));
    s.LightRect[2].moveTopLeft(QPoint(40, 3));
    s.LitLights = LIGHT_RED | LIGHT_GREEN;
    s.DrawLights();
    const QImage &img = surface.image;
    struct Probe {
        QPoint at;
        QColor colour;
    } probes[] = {
        {{1 + 6, 2 + 6}, QColor(255, 0, 0)},     // lit red body, bright square
        {{1 + 6, 2 + 5}, QColor(128, 0, 0)},     // and its dark neighbour
        {{1 + 6, 2 + 0}, QColor(128, 128, 128)}, // ring
        {{1 + 4, 2 + 4}, QColor(255, 255, 255)}, // highlight
        {{1 + 0, 2 + 0}, kBackground},           // outside the circle
        {{1 + 12, 2 + 12}, kBackground},
        {{20 + 6, 2 + 6}, QColor(192, 192, 192)}, // yellow unlit: grey
        {{20 + 7, 2 + 6}, QColor(128, 128, 128)},
        {{20 + 0, 2 + 12}, kBackground},
        {{40 + 6, 3 + 6}, QColor(0, 255, 0)}, // green lit
        {{40 + 12, 3 + 0}, kBackground},
        {{0, 0}, kBackground}, // beside the lamps: untouched
        {{16, 10}, kBackground},
    };
    for (const Probe &p : probes)
        QVERIFY2(
            img.pixelColor(p.at) == p.colour,
            qPrintable(QStringLiteral("(%1,%2) is %3").arg(p.at.x()).arg(p.at.y()).arg(img.pixelColor(p.at).name())));
    QCOMPARE(surface.changed, QRegion(QRect(1, 2, 13, 13)) + QRect(20, 2, 13, 13) + QRect(40, 3, 13, 13));

    // With every place at zero the lamps fall on top of each other.
    for (QRect &r : s.LightRect) r.moveTopLeft(QPoint(0, 0));
    s.LitLights = LIGHT_RED;
    surface.image.fill(kBackground);
    s.DrawLights();
    QCOMPARE(img.pixelColor(6, 6), QColor(192, 192, 192)); // green, drawn last, unlit
}

void TestSemaphore::noClientNoDrawing() {
    QObject owner;
    TSemaphore s(&owner);
    s.SetSemaphoreState(SEM_BROKEN);
    const uint8_t before = s.LitLights;
    s.Step();
    QVERIFY(s.LitLights != before); // still stepping, with nowhere to draw
    s.DrawLights();
}

QObject *NewSemaphoreTests() { return new TestSemaphore; }

#include "test_semaphore.moc"
