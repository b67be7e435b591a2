// The results pane as a view: it lays out and paints only the lines on
// screen, follows the newest line only from the bottom, tells of changes
// once per show while holding, and is selected with the mouse and keys.
#include <QAccessible>
#include <QAction>
#include <QBuffer>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleHints>
#include <QtTest>

#include "ResultPane.h"
#include "WindowFixture.h"

namespace {

constexpr qint64 kCapacity = 2000000;

// A pane on screen (offscreen), at a size of its own.
std::unique_ptr<TResultPane> ShownPane(QSize size, qint64 capacity = kCapacity) {
    auto pane = std::make_unique<TResultPane>(capacity, 11);
    pane->resize(size);
    pane->show();
    if (!QTest::qWaitForWindowExposed(pane.get())) return nullptr;
    return pane;
}

// The point just right of the place before a character, as a user aims.
QPoint Aim(TResultPane &pane, int line, int column) {
    const QRect r = pane.CharacterRect(line, column);
    return r.isEmpty() ? QPoint(-1, -1) : QPoint(r.x() + 1, r.y() + r.height() / 2);
}

void Drag(TResultPane &pane, QPoint from, QPoint to, Qt::KeyboardModifiers mods = {}) {
    QWidget *view = pane.viewport();
    QTest::mousePress(view, Qt::LeftButton, mods, from);
    for (QPoint at : {(from + to) / 2, to}) {
        QMouseEvent move(QEvent::MouseMove, at, view->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, mods);
        QApplication::sendEvent(view, &move);
    }
    QTest::mouseRelease(view, Qt::LeftButton, mods, to);
}

QString Numbered(int i) { return QStringLiteral("line %1 of the pane").arg(i); }

} // namespace

class TestResultPane : public QObject {
    Q_OBJECT
private slots:
    void paintsOnlyWhatIsVisible();
    void followsTheBottomOnlyFromTheBottom();
    void changedOncePerShowWhileHolding();
    void mouseAndKeySelection();
    void writesWhatTheTextHolds();
};

// A saved file is the pane's text and a final line feed, written in pieces:
// no pieces may lose, split or add anything, and an empty text stays empty.
// Lines kept as Latin-1 bytes read, count and save as the same text would.
void TestResultPane::writesWhatTheTextHolds() {
    QString big;
    for (int i = 0; big.size() < TResultPane::kShownChars + 3000; ++i) big += QString::number(i) + u' ';
    QStringList many;
    for (int i = 0; i < 5000; ++i) many << Numbered(i);
    const QList<QStringList> cases = {
        {},
        {QString()},
        {QStringLiteral("one")},
        {QString(), QString()},
        {QStringLiteral("sch\u00f6n \u2192 \U0001F600")},
        {big, QStringLiteral("after a long line")},
        many,
        {QStringLiteral("caf\u00e9 \u00ff\u0080 x")},
    };
    auto written = [](const TResultPane &pane) {
        QByteArray bytes;
        QBuffer out(&bytes);
        return out.open(QIODevice::WriteOnly) && pane.WriteText(out) ? bytes : QByteArray("(refused)");
    };
    for (const QStringList &lines : cases) {
        TResultPane pane(kCapacity, 11), bytes(kCapacity, 11);
        bool latin1 = true;
        for (const QString &line : lines) {
            pane.AppendLine(line);
            latin1 = latin1 && QString::fromLatin1(line.toLatin1()) == line;
            if (latin1) bytes.AppendLatin1Line(line.toLatin1().toStdString());
        }
        const QString text = pane.Text();
        QCOMPARE(written(pane), text.isEmpty() ? QByteArray() : (text + u'\n').toUtf8());
        if (!latin1) continue;
        QCOMPARE(bytes.Text(), text);
        QCOMPARE(written(bytes), written(pane));
        QCOMPARE(bytes.CharacterCount(), pane.CharacterCount());
        for (int i = 0; i < pane.LineCount(); ++i) QCOMPARE(bytes.Line(i), pane.Line(i));
    }
}

void TestResultPane::paintsOnlyWhatIsVisible() {
    auto pane = ShownPane(QSize(313, 169));
    QVERIFY(pane);
    QString big;
    for (int i = 0; big.size() < TResultPane::kShownChars + 3000; ++i) big += QString::number(i) + u' ';
    QStringList lines;
    for (int i = 0; i < 60000; ++i) lines << (i % 5000 == 7 ? big : Numbered(i));
    pane->HoldLines(true);
    for (const QString &line : lines) pane->AppendLine(line);
    pane->HoldLines(false);
    const QString text = pane->Text();
    QCOMPARE(text, lines.join(u'\n'));

    // Painting at the bottom, the top, the middle and through a cut line
    // lays out a screenful each time and changes none of the lines.
    QScrollBar *bar = pane->verticalScrollBar();
    QVERIFY(pane->AtBottom());
    for (int value : {bar->maximum(), 0, bar->maximum() / 2, 5007}) {
        bar->setValue(value);
        QCOMPARE(pane->TopLine(), value);
        const QImage shot = pane->grab().toImage();
        QVERIFY(shot.width() > 0);
        QVERIFY(pane->LaidOutLines() < 300);
        QCOMPARE(pane->LineCount(), lines.size());
        QCOMPARE(pane->Line(value), lines[value]);
    }
    QCOMPARE(pane->Text(), text);
    pane->SelectAll();
    QCOMPARE(pane->SelectedText(), text);
    // What is shown of the cut line, and the lines around it.
    const QStringList shown = pane->ShownText().split(u'\n');
    QCOMPARE(shown.size(), lines.size());
    QCOMPARE(shown[5007], big.left(TResultPane::kShownChars) + TResultPane::kCutMarker);
    QCOMPARE(shown[5008], Numbered(5008));

    // Assistive tools hear of the lines on screen.
    bar->setValue(bar->maximum());
    QAccessibleInterface *told = QAccessible::queryAccessibleInterface(pane.get());
    QVERIFY(told);
    QVERIFY(told->state().readOnly);
    const QString heard = told->text(QAccessible::Value);
    QVERIFY(heard.endsWith(lines.last()));
    QVERIFY(!heard.contains(Numbered(1000)));
    QCOMPARE(heard, pane->VisibleText());
}

void TestResultPane::followsTheBottomOnlyFromTheBottom() {
    // A small capacity, so that lines are shed while the user looks back.
    auto pane = ShownPane(QSize(300, 150), 200 * 20);
    QVERIFY(pane);
    QScrollBar *bar = pane->verticalScrollBar();
    int n = 0;
    for (; n < 150; ++n) pane->AppendLine(Numbered(n));
    QVERIFY(pane->AtBottom());
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(!pane->CharacterRect(pane->LineCount() - 1, 0).isEmpty());

    // Scrolled up by a page: new lines, shown at once or held, leave the
    // view on the same line, even when older ones are shed.
    QTest::keyClick(pane.get(), Qt::Key_PageUp);
    QVERIFY(!pane->AtBottom());
    const QString top = pane->Line(pane->TopLine());
    for (int i = 0; i < 30; ++i) pane->AppendLine(Numbered(n++));
    QCOMPARE(pane->Line(pane->TopLine()), top);
    pane->HoldLines(true);
    for (int i = 0; i < 40; ++i) pane->AppendLine(Numbered(n++));
    pane->ShowHeldLines();
    QVERIFY(pane->Line(0) != Numbered(0));
    QCOMPARE(pane->Line(pane->TopLine()), top);
    QVERIFY(bar->value() < bar->maximum());
    QVERIFY(pane->CharacterRect(pane->LineCount() - 1, 0).isEmpty());

    // Back at the bottom (Ctrl+End), the view follows again.
    QTest::keyClick(pane.get(), Qt::Key_End, Qt::ControlModifier);
    QVERIFY(pane->AtBottom());
    for (int i = 0; i < 40; ++i) pane->AppendLine(Numbered(n++));
    pane->ShowHeldLines();
    QVERIFY(pane->AtBottom());
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(!pane->CharacterRect(pane->LineCount() - 1, 0).isEmpty());
    pane->HoldLines(false);

    // Ctrl+Home, the wheel and the arrow keys move by rows; a wheel notch
    // down from the top is three of them.
    QTest::keyClick(pane.get(), Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(pane->TopLine(), 0);
    QCOMPARE(bar->value(), 0);
    QWheelEvent down(QPointF(10, 10), pane->viewport()->mapToGlobal(QPointF(10, 10)), {}, QPoint(0, -120), Qt::NoButton,
                     {}, Qt::NoScrollPhase, false);
    QApplication::sendEvent(pane->viewport(), &down);
    QCOMPARE(pane->TopLine(), QGuiApplication::styleHints()->wheelScrollLines());
    QTest::keyClick(pane.get(), Qt::Key_Up);
    QCOMPARE(pane->TopLine(), QGuiApplication::styleHints()->wheelScrollLines() - 1);
    QTest::keyClick(pane.get(), Qt::Key_PageDown);
    QVERIFY(pane->TopLine() > 3);
    // Dragging the scroll bar to its end is the bottom again.
    bar->setValue(bar->maximum());
    QVERIFY(pane->AtBottom());

    // A line taller than the view: the rows scroll through it, and at the
    // bottom its end is on screen.
    QString tall;
    while (tall.size() < 3000) tall += QStringLiteral("wwwwwwwww ");
    pane->AppendLine(tall);
    QVERIFY(pane->AtBottom());
    QVERIFY(!pane->CharacterRect(pane->LineCount() - 1, 2999).isEmpty());
    QVERIFY(pane->CharacterRect(pane->LineCount() - 1, 0).isEmpty());
}

void TestResultPane::changedOncePerShowWhileHolding() {
    TResultPane pane(kCapacity, 11);
    QSignalSpy changed(&pane, &TResultPane::changed);
    pane.AppendLine(QStringLiteral("one"));
    pane.AppendLine(QStringLiteral("two"));
    QCOMPARE(changed.count(), 2);
    pane.HoldLines(true);
    for (int i = 0; i < 5000; ++i) pane.AppendLine(Numbered(i));
    QCOMPARE(changed.count(), 2);
    QCOMPARE(pane.ShownLineCount(), 2);
    pane.ShowHeldLines();
    QCOMPARE(changed.count(), 3);
    QCOMPARE(pane.ShownLineCount(), 5002);
    pane.ShowHeldLines();
    pane.HoldLines(false);
    QCOMPARE(changed.count(), 3);
    pane.Clear();
    QCOMPARE(changed.count(), 4);
    QCOMPARE(pane.ShownText(), QString());
}

void TestResultPane::mouseAndKeySelection() {
    auto pane = ShownPane(QSize(1000, 900));
    QVERIFY(pane);
    const int shown = TResultPane::kShownChars;
    QString big;
    for (int i = 0; big.size() < shown + 5000; ++i) big += QStringLiteral("ab%1 ").arg(i % 10);
    pane->AppendLine(QStringLiteral("short words here"));
    pane->AppendLine(big);
    pane->AppendLine(QStringLiteral("after"));
    QVERIFY(pane->CharacterRect(1, shown + 5).isValid());
    QVERIFY(!pane->CharacterRect(2, 0).isEmpty());

    // Across the cut line: it comes whole.
    Drag(*pane, Aim(*pane, 0, 2), Aim(*pane, 2, 3));
    QVERIFY(pane->HasSelection());
    QCOMPARE(pane->SelectedText(), QStringLiteral("ort words here\n") + big + QStringLiteral("\naft"));
    // From inside the shown part into the marker: the rest of the line.
    Drag(*pane, Aim(*pane, 1, 10), Aim(*pane, 1, shown + 5));
    QCOMPARE(pane->SelectedText(), big.mid(10));
    QCOMPARE(pane->CurrentLine(), big);
    // Inside the shown part, with a shift+click for the end: just that.
    QTest::mouseClick(pane->viewport(), Qt::LeftButton, {}, Aim(*pane, 1, 10));
    QVERIFY(!pane->HasSelection());
    QTest::mouseClick(pane->viewport(), Qt::LeftButton, Qt::ShiftModifier, Aim(*pane, 1, 20));
    QCOMPARE(pane->SelectedText(), big.mid(10, 10));
    // A double click takes the word.
    QTest::mouseDClick(pane->viewport(), Qt::LeftButton, {}, Aim(*pane, 0, 8));
    QCOMPARE(pane->SelectedText(), QStringLiteral("words"));
    QCOMPARE(pane->CurrentLine(), QStringLiteral("short words here"));

    // The keys and the context menu copy the same text.
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(pane.get(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("words"));
    QTest::keyClick(pane.get(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(pane.get(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), pane->Text());
    pane->SetSelection(2, 1, 2, 1);
    std::unique_ptr<QMenu> menu(pane->CreateStandardContextMenu());
    const QList<QAction *> actions = menu->actions();
    QCOMPARE(actions.size(), 3);
    QVERIFY(!actions[0]->isEnabled());
    QVERIFY(actions[2]->isEnabled());
    actions[2]->trigger();
    QVERIFY(pane->HasSelection());
    menu.reset(pane->CreateStandardContextMenu());
    QVERIFY(menu->actions()[0]->isEnabled());
    QGuiApplication::clipboard()->clear();
    menu->actions()[0]->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), pane->Text());
}

QObject *NewResultPaneTests() { return new TestResultPane; }

#include "test_resultpane.moc"
