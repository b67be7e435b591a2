/*
 * Shows a growing list of text lines in a scrollable, selectable pane and keeps them within a
 * character budget. Lines are numbered by a running count, so places in the view and selection
 * keep their meaning when old lines are dropped from the front; Clamped and TopPlace bring back
 * those that point at dropped lines. Appending goes through Store, which trims and then updates
 * the view, or leaves that to ShowHeldLines while lines are held. Layouts are made on demand and
 * cached, and painting, hit testing and scrolling walk them from FTop, with FBottom as the lowest
 * position.
 */
#include "ResultPane.h"

#include <QIODevice>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QWheelEvent>

#include <algorithm>

// The marker counts as part of the shown line, so a selection can end inside it; SelectedText then
// takes the hidden rest of the line.
const QString TResultPane::kCutMarker = QStringLiteral(" \u2026 [line cut here; Copy takes it whole]");

namespace {
// Space around the text, as a plain text editor leaves it: left and right,
// above the first line and below the last.
constexpr int kMargin = 4;
// Laid-out lines kept; the ones on screen are a few dozen at most.
constexpr size_t kLayoutsKept = 512;
// Assistive tools read the pane as read-only text: the lines on screen.
class TResultPaneAccessible : public QAccessibleWidget {
public:
    explicit TResultPaneAccessible(QWidget *pane) : QAccessibleWidget(pane, QAccessible::EditableText) {}
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        s.multiLine = true;
        return s;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return static_cast<TResultPane *>(widget())->VisibleText();
        return QAccessibleWidget::text(t);
    }
};

// Qt asks the installed factories about objects of other classes too; a null result leaves those
// to the other factories.
QAccessibleInterface *PaneAccessible(const QString &key, QObject *object) {
    if (key == QLatin1String("TResultPane") && object && object->isWidgetType())
        return new TResultPaneAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

} // namespace

TResultPane::TResultPane(qint64 capacity, int shedLines, QWidget *parent)
    : QAbstractScrollArea(parent), FCapacity(capacity), FShedLines(shedLines) {
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Lines wrap at the pane's width: nothing to scroll sideways.
    horizontalScrollBar()->setRange(0, 0);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    // The factory serves the whole process, so the static makes sure it is installed once however
    // many panes are made.
    static const bool accessible = (QAccessible::installFactory(&PaneAccessible), true);
    Q_UNUSED(accessible);
    SyncBar();
}

TResultPane::~TResultPane() = default;

QString TResultPane::Shown(const QString &text) {
    return text.size() > kShownChars ? text.left(kShownChars) + kCutMarker : text;
}

// Latin-1 has one byte per character, so both forms give a length in the same unit and FChars can
// add them up.
qsizetype TResultPane::StoredLine::size() const {
    if (const auto *text = std::get_if<QString>(&FLine)) return text->size();
    return qsizetype(std::get<std::string>(FLine).size());
}

QString TResultPane::StoredLine::Text() const {
    if (const auto *text = std::get_if<QString>(&FLine)) return *text;
    const std::string &bytes = std::get<std::string>(FLine);
    return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
}

void TResultPane::StoredLine::AppendTo(QString &out) const {
    if (const auto *text = std::get_if<QString>(&FLine))
        out += *text;
    else
        out += QLatin1StringView(std::get<std::string>(FLine));
}

void TResultPane::StoredLine::AppendUtf8(QByteArray &out) const {
    if (const auto *text = std::get_if<QString>(&FLine)) {
        out += text->toUtf8();
        return;
    }
    const std::string &bytes = std::get<std::string>(FLine);
    // Most lines are plain ASCII, which is already UTF-8.
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return (unsigned char)c < 0x80; }))
        out.append(bytes.data(), qsizetype(bytes.size()));
    else
        out += Text().toUtf8();
}

// The line must be one of those stored, as the index is not checked. The result is a length in the
// text as shown, marker included, which is the unit of the columns in a Place.
int TResultPane::ShownLength(uint64_t line) const {
    const qsizetype size = FLines[size_t(line - FirstLine())].size();
    return size > kShownChars ? kShownChars + int(kCutMarker.size()) : int(size);
}

// ---- the lines ----------------------------------------------------------------

void TResultPane::Shed() {
    // Needs at least FShedLines stored lines, which callers check first. Each line gives back its
    // length plus one for its line break, just as Store counted it.
    for (int i = 0; i < FShedLines; ++i) {
        FChars -= FLines.front().size() + 1;
        FLines.pop_front();
    }
}

void TResultPane::DropAll() {
    FLines.clear();
    // An empty pane counts as 1, so that the first line also costs its length plus one: a line of
    // 3 characters brings FChars to 4, and one of 4 after it to 9.
    FChars = 1;
}

void TResultPane::AppendLine(const QString &text) { Store(StoredLine(text)); }

void TResultPane::AppendLatin1Line(std::string &&latin1) { Store(StoredLine(std::move(latin1))); }

void TResultPane::Store(StoredLine &&text) {
    // Asked before the line is added, because UpdateView moves FBottom and the answer would be
    // lost. While lines are held, ShowHeldLines asks for itself.
    const bool follow = !FHold && AtBottom();
    const qint64 added = text.size() + (FLines.empty() ? 0 : 1);
    if (FChars + added > FCapacity) {
        // Drops FShedLines lines at a time, so that a full pane need not trim at every append.
        // With a capacity of 100, FShedLines 2 and ten lines of 9 characters, FChars is 100; an
        // eleventh such line would make 110, so two lines go, leaving 80, and the new one brings
        // it to 90. When too few lines are left to shed, all go, and a line longer than the
        // capacity is still stored, alone.
        do {
            if (int(FLines.size()) <= FShedLines) {
                DropAll();
                break;
            }
            Shed();
        } while (FChars + text.size() + 1 > FCapacity);
    }
    FChars = FLines.empty() ? text.size() + 1 : FChars + text.size() + 1;
    ++FAppended;
    FLines.push_back(std::move(text));
    // FShownEnd stays behind FAppended here, which is how ShowHeldLines knows that there is
    // something to show.
    if (FHold) return;
    FShownEnd = FAppended;
    UpdateView(follow);
    emit changed();
}

void TResultPane::HoldLines(bool hold) {
    // Held lines are shown before the hold ends; otherwise they would stay hidden until the next
    // append.
    if (!hold) ShowHeldLines();
    FHold = hold;
}

void TResultPane::ShowHeldLines() {
    // Nothing appended since the view was last brought up to date.
    if (FShownEnd == FAppended) return;
    // FBottom still dates from the last update, so this tells whether the user was at the end of
    // what was shown, not of what has been held since.
    const bool follow = AtBottom();
    FShownEnd = FAppended;
    UpdateView(follow);
    emit changed();
}

void TResultPane::SetCapacity(qint64 capacity) {
    FCapacity = capacity;
    // A capacity that the present text still fits changes nothing on screen. Otherwise the text is
    // trimmed at once rather than at the next append.
    if (FChars <= FCapacity) return;
    const bool follow = AtBottom();
    while (FChars > FCapacity && !FLines.empty()) {
        if (int(FLines.size()) <= FShedLines) {
            DropAll();
            break;
        }
        Shed();
    }
    if (FHold) return;
    ForgetLayouts();
    UpdateView(follow);
    viewport()->update();
    emit changed();
}

void TResultPane::Clear() {
    DropAll();
    // The count goes on instead of restarting at 0, so a number from before the clearing never
    // names a later line. Lines still held back are gone too.
    FClearedAt = FAppended;
    FShownEnd = FAppended;
    FTop = FBottom = FAnchor = FCursor = Place{FAppended, 0};
    ForgetLayouts();
    SyncBar();
    viewport()->update();
    emit changed();
}

QString TResultPane::Text() const {
    QString text;
    // FChars includes a line break for each line, one more than the joined text has, so the buffer
    // need not grow. Held lines are part of this text, unlike in ShownText.
    text.reserve(qsizetype(FChars));
    for (size_t i = 0; i < FLines.size(); ++i) {
        if (i) text += u'\n';
        FLines[i].AppendTo(text);
    }
    return text;
}

bool TResultPane::WriteText(QIODevice &out) const {
    // Text() is empty for no lines or a single empty one: nothing is written.
    if (FLines.empty() || (FLines.size() == 1 && FLines.front().isEmpty())) return true;
    QByteArray chunk;
    chunk.reserve(64 * 1024);
    for (const StoredLine &line : FLines) {
        line.AppendUtf8(chunk);
        chunk += '\n';
        // Written out a little before the reserved 64 KiB are full, so that lines of usual length
        // do not make the buffer grow. A short write ends the export with false, and the chunks
        // before it stay written.
        if (chunk.size() >= 60 * 1024) {
            if (out.write(chunk) != chunk.size()) return false;
            chunk.clear();
        }
    }
    return out.write(chunk) == chunk.size();
}

int TResultPane::ShownLineCount() const { return int(ShownEnd() - FirstLine()); }

QString TResultPane::ShownText() const {
    QString text;
    for (uint64_t n = FirstLine(); n < ShownEnd(); ++n) {
        if (n != FirstLine()) text += u'\n';
        text += ShownAt(n);
    }
    return text;
}

// ---- selection ------------------------------------------------------------------

TResultPane::Place TResultPane::Clamped(Place p) const {
    // A place before the first line moves to its start, and one past the last shown line to that
    // line's end. With no lines shown the result names no shown line, so callers must not look up
    // its text without checking.
    const uint64_t first = FirstLine(), end = ShownEnd();
    if (first == end) return {first, 0};
    if (p.line < first) return {first, 0};
    if (p.line >= end) return {end - 1, ShownLength(end - 1)};
    return {p.line, std::clamp(p.at, 0, ShownLength(p.line))};
}

// Compared after clamping: when all the selected lines have been dropped, both ends fall on the
// start of the first line and nothing counts as selected.
bool TResultPane::HasSelection() const { return !(Clamped(FAnchor) == Clamped(FCursor)); }

QString TResultPane::SelectedText() const {
    Place a = Clamped(FAnchor), b = Clamped(FCursor);
    if (a == b) return {};
    // The anchor lies after the cursor when the user selected backwards.
    if (b < a) std::swap(a, b);
    QString text;
    for (uint64_t n = a.line; n <= b.line; ++n) {
        const QString line = LineAt(n);
        qsizetype from = n == a.line ? a.at : 0;
        qsizetype to = n == b.line ? b.at : ShownLength(n);
        if (line.size() > kShownChars) {
            // Into the marker: the hidden rest of the line comes along.
            from = std::min<qsizetype>(from, kShownChars);
            // An end exactly at kShownChars stops at the cut, while one any further, inside the
            // marker, stands for the real end of the line. SelectAll ends after the marker, so it
            // copies long lines whole.
            if (to > kShownChars) to = line.size();
        }
        if (n != a.line) text += u'\n';
        text += QStringView(line).mid(from, std::max<qsizetype>(0, to - from));
    }
    return text;
}

// Lines are counted from the oldest one stored, not by the running number. Negative lines become
// 0, and Clamped brings values that are too large back to the end of the text.
void TResultPane::SetSelection(int anchorLine, int anchorColumn, int line, int column) {
    const uint64_t first = FirstLine();
    FAnchor = Clamped({first + uint64_t(std::max(0, anchorLine)), anchorColumn});
    FCursor = Clamped({first + uint64_t(std::max(0, line)), column});
    viewport()->update();
}

void TResultPane::SelectAll() {
    // Without this check ShownEnd() - 1 would name a line that does not exist.
    if (ShownLineCount() == 0) return;
    FAnchor = {FirstLine(), 0};
    FCursor = {ShownEnd() - 1, ShownLength(ShownEnd() - 1)};
    viewport()->update();
}

void TResultPane::Copy() {
    if (HasSelection()) QGuiApplication::clipboard()->setText(SelectedText());
}

// Gives the full stored line under the cursor, without the cut marker. If that line has been
// dropped, the oldest one takes its place.
QString TResultPane::CurrentLine() const {
    if (FLines.empty()) return {};
    const Place c = Clamped(FCursor);
    return LineAt(c.line);
}

void TResultPane::SelectWordAt(Place p) {
    if (ShownLineCount() == 0) return;
    p = Clamped(p);
    const QString text = ShownAt(p.line);
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, text);
    words.setPosition(p.at);
    // The word the place starts, or else the one it is in or ends.
    int start = p.at;
    // In "foo bar", position 4 starts "bar" and is kept. Position 5 is inside it and goes back to
    // 4, and position 3, where "foo" ends, goes back to 0, so the word just before is taken.
    if (!(words.isAtBoundary() && (words.boundaryReasons() & QTextBoundaryFinder::StartOfItem)))
        start = std::max<qsizetype>(0, words.toPreviousBoundary());
    words.setPosition(start);
    qsizetype end = words.toNextBoundary();
    // The finder gives -1 when there is no further boundary, as on an empty line.
    if (end < 0) end = text.size();
    FAnchor = {p.line, start};
    FCursor = {p.line, int(end)};
    viewport()->update();
}

// ---- layout and scrolling --------------------------------------------------------

qreal TResultPane::LayoutWidth() const {
    const int width = viewport()->width() - 2 * kMargin;
    // Not laid out yet: no wrapping rather than a character a row.
    return width > 0 ? qreal(width) : qreal(1 << 24);
}

void TResultPane::ForgetLayouts() { FLayouts.clear(); }

// The reference holds only until the next call, which may empty the cache, so callers finish with
// one line before asking for another. Entries are keyed by running line number and stay right when
// older lines are dropped; a new width empties the cache here, but a new font needs ForgetLayouts.
QTextLayout &TResultPane::Layout(uint64_t line) {
    const qreal width = LayoutWidth();
    if (width != FLayoutWidth) {
        FLayouts.clear();
        FLayoutWidth = width;
    }
    auto found = FLayouts.find(line);
    if (found != FLayouts.end()) return *found->second;
    // Cheaper than tracking which ones left the screen: they are laid out
    // again when they come back.
    if (FLayouts.size() >= kLayoutsKept) FLayouts.clear();
    // Only the cut text is laid out, so a huge line costs no more than one of kShownChars
    // characters plus the marker.
    auto layout = std::make_unique<QTextLayout>(ShownAt(line), font(), viewport());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTabStopDistance(80);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    layout->beginLayout();
    qreal y = 0;
    for (;;) {
        QTextLine row = layout->createLine();
        if (!row.isValid()) break;
        row.setLeadingIncluded(true);
        row.setLineWidth(width);
        // Rows are stacked from 0 within the line, so a row's y is the height of the rows above
        // it; painting and hit testing subtract it to start in the middle of a line.
        row.setPosition(QPointF(0, y));
        y += row.height();
    }
    layout->endLayout();
    return *FLayouts.emplace(line, std::move(layout)).first->second;
}

// Finds the lowest place the view may start at, the one that puts the newest row at the bottom of
// the viewport. It lays out only as many lines as it takes to fill that height.
TResultPane::Place TResultPane::BottomTop() {
    const uint64_t first = FirstLine(), end = ShownEnd();
    if (first == end) return {first, 0};
    // From the newest row up until the screen is full: as many lines as fit.
    const qreal room = viewport()->height() - kMargin;
    qreal used = 0;
    for (uint64_t n = end; n-- > first;) {
        QTextLayout &layout = Layout(n);
        for (int r = layout.lineCount(); r-- > 0;) {
            used += layout.lineAt(r).height();
            // Row r no longer fits, so the view starts one row after it. In a viewport 104 high,
            // room is 100; with rows of 30 the fourth from the end makes 120, so the third from
            // the end becomes the top.
            if (used > room) {
                // Not even the newest row fits, but it is shown anyway, so the result never points
                // past the last line.
                if (n == end - 1 && r == layout.lineCount() - 1) return {n, r};
                return r + 1 < layout.lineCount() ? Place{n, r + 1} : Place{n + 1, 0};
            }
        }
    }
    return {first, 0};
}

// FTop may name a line dropped since the last update, for example while lines are held. This gives
// a usable place without changing FTop.
TResultPane::Place TResultPane::TopPlace() const {
    const uint64_t first = FirstLine(), end = ShownEnd();
    if (first == end || FTop.line < first) return {first, 0};
    if (FTop.line >= end) return {end - 1, 0};
    return FTop;
}

// The gap belongs to the start of the text: once scrolled, rows begin at the viewport's upper
// edge.
int TResultPane::TopMargin() const {
    const Place top = TopPlace();
    return top.line == FirstLine() && top.at == 0 ? kMargin : 0;
}

void TResultPane::UpdateView(bool follow) {
    const uint64_t first = FirstLine();
    // Must come first, since the choices below compare FTop with the new bottom.
    FBottom = BottomTop();
    // A top below the new bottom is pulled up, so that no empty space is left under the text. A
    // top whose line was dropped moves to the oldest line. Otherwise only the row may be out of
    // range after rewrapping: row 5 of a line that now has 3 rows becomes row 2.
    if (follow || FBottom < FTop)
        FTop = FBottom;
    else if (FTop.line < first)
        FTop = {first, 0};
    else if (FTop.at > 0)
        FTop.at = std::min(FTop.at, Layout(FTop.line).lineCount() - 1);
    SyncBar();
    viewport()->update();
}

void TResultPane::SyncBar() {
    const uint64_t first = FirstLine();
    QScrollBar *bar = verticalScrollBar();
    // setRange and setValue come back through scrollContentsBy, which would move FTop to the start
    // of its line and lose the row; the flag makes it ignore them.
    FSettingBar = true;
    // The bar counts lines, not rows, from the oldest line: with first 1000, bottom 1200 and top
    // 1150 it runs from 0 to 200 and stands at 150. The min keeps the unsigned difference from
    // wrapping when a place lies before first.
    bar->setRange(0, int(FBottom.line - std::min(first, FBottom.line)));
    bar->setSingleStep(1);
    bar->setPageStep(std::max(1, int(ShownEnd() - std::min(ShownEnd(), FBottom.line))));
    bar->setValue(int(FTop.line - std::min(first, FTop.line)));
    FSettingBar = false;
}

void TResultPane::SetTop(Place top) {
    FTop = top;
    SyncBar();
    viewport()->update();
}

void TResultPane::scrollContentsBy(int, int) {
    if (FSettingBar) return;
    // The scroll bar moved (dragged, clicked, stepped): to the start of a
    // line, or to the very bottom at its end.
    const QScrollBar *bar = verticalScrollBar();
    if (bar->value() >= bar->maximum())
        FTop = FBottom;
    else
        FTop = {FirstLine() + uint64_t(bar->value()), 0};
    viewport()->update();
}

// Also true when the pane is empty or all its lines fit, so a new pane follows its text from the
// start.
bool TResultPane::AtBottom() const { return !(FTop < FBottom); }

int TResultPane::TopLine() const { return int(TopPlace().line - FirstLine()); }

void TResultPane::ScrollRows(int rows) {
    const uint64_t first = FirstLine();
    if (ShownLineCount() == 0) return;
    Place top = TopPlace();
    for (; rows > 0 && top < FBottom; --rows) {
        if (top.at + 1 < Layout(top.line).lineCount())
            ++top.at;
        else
            top = {top.line + 1, 0};
    }
    for (; rows < 0 && !(top.line == first && top.at == 0); ++rows) {
        if (top.at > 0) {
            --top.at;
        } else {
            --top.line;
            // Going up enters the previous line at its last row, which needs that line's layout.
            top.at = Layout(top.line).lineCount() - 1;
        }
    }
    if (FBottom < top) top = FBottom;
    SetTop(top);
}

// ---- painting and hit testing ------------------------------------------------------

void TResultPane::paintEvent(QPaintEvent *event) {
    const uint64_t end = ShownEnd();
    if (ShownLineCount() == 0) return;
    QPainter painter(viewport());
    const QPalette &pal = palette();
    painter.setPen(pal.color(QPalette::Text));
    Place from = Clamped(FAnchor), to = Clamped(FCursor);
    if (to < from) std::swap(from, to);
    QTextCharFormat selected;
    selected.setBackground(pal.brush(QPalette::Highlight));
    selected.setForeground(pal.brush(QPalette::HighlightedText));
    const QRectF clip = event->rect();
    const Place top = TopPlace();
    qreal y = TopMargin();
    for (uint64_t n = top.line; n < end && y < viewport()->height(); ++n) {
        QTextLayout &layout = Layout(n);
        const int row = n == top.line ? std::min(top.at, layout.lineCount() - 1) : 0;
        const QTextLine first = layout.lineAt(row), last = layout.lineAt(layout.lineCount() - 1);
        // The layout is drawn whole but moved up by this much, so the rows scrolled off fall above
        // the viewport. With rows of 20 and the top at row 2, the line is drawn 40 higher.
        const qreal offset = first.y();
        QList<QTextLayout::FormatRange> ranges;
        if (!(from == to) && from.line <= n && n <= to.line) {
            const int start = n == from.line ? from.at : 0;
            const int stop = n == to.line ? to.at : ShownLength(n);
            // An empty line inside the selection has no characters to highlight, and gets no
            // range.
            if (stop > start) ranges.append({start, stop - start, selected});
        }
        layout.draw(&painter, QPointF(kMargin, y - offset), ranges, clip);
        y += last.y() + last.height() - offset;
    }
}

TResultPane::Place TResultPane::HitTest(const QPoint &point) {
    const uint64_t end = ShownEnd();
    if (ShownLineCount() == 0) return {FirstLine(), 0};
    const Place top = TopPlace();
    qreal y = TopMargin();
    for (uint64_t n = top.line; n < end; ++n) {
        QTextLayout &layout = Layout(n);
        for (int r = n == top.line ? std::min(top.at, layout.lineCount() - 1) : 0; r < layout.lineCount(); ++r) {
            const QTextLine row = layout.lineAt(r);
            y += row.height();
            const bool last = n + 1 == end && r + 1 == layout.lineCount();
            // Each row is tested by its lower edge only, so a point above the first row counts as
            // in that row, and one below the text as in the last. The column comes from the x
            // position inside the text, hence the margin taken off.
            if (point.y() < y || last || y > viewport()->height()) return {n, row.xToCursor(point.x() - kMargin)};
        }
    }
    return {end - 1, ShownLength(end - 1)};
}

// Gives whole lines: rows of the top line that are scrolled off are included, and the offset
// serves only to measure how far down the lines reach.
QString TResultPane::VisibleText() {
    const uint64_t end = ShownEnd();
    if (ShownLineCount() == 0) return {};
    const Place top = TopPlace();
    QString text;
    qreal y = TopMargin();
    for (uint64_t n = top.line; n < end && y < viewport()->height(); ++n) {
        QTextLayout &layout = Layout(n);
        const qreal offset = layout.lineAt(n == top.line ? std::min(top.at, layout.lineCount() - 1) : 0).y();
        const QTextLine last = layout.lineAt(layout.lineCount() - 1);
        y += last.y() + last.height() - offset;
        if (n != top.line) text += u'\n';
        text += ShownAt(n);
    }
    return text;
}

// The line counts from the oldest one stored, and the column is limited to the shown text. The
// rectangle is one pixel wide and null when the position is not on screen.
QRect TResultPane::CharacterRect(int line, int column) {
    const uint64_t first = FirstLine(), end = ShownEnd();
    const uint64_t want = first + uint64_t(std::max(0, line));
    const Place top = TopPlace();
    if (want >= end || want < top.line) return {};
    qreal y = TopMargin();
    for (uint64_t n = top.line; n <= want && y < viewport()->height(); ++n) {
        QTextLayout &layout = Layout(n);
        const int firstRow = n == top.line ? std::min(top.at, layout.lineCount() - 1) : 0;
        const qreal offset = layout.lineAt(firstRow).y();
        if (n == want) {
            const int at = std::clamp(column, 0, ShownLength(n));
            const QTextLine row = layout.lineForTextPosition(at);
            // The top line may start above the viewport; a character in one of its rows scrolled
            // off has no place on screen.
            if (!row.isValid() || row.lineNumber() < firstRow) return {};
            const qreal rowTop = y + row.y() - offset;
            if (rowTop >= viewport()->height()) return {};
            return QRect(int(kMargin + row.cursorToX(at)), int(rowTop), 1, int(row.height()));
        }
        const QTextLine last = layout.lineAt(layout.lineCount() - 1);
        y += last.y() + last.height() - offset;
    }
    return {};
}

// ---- events ------------------------------------------------------------------------

void TResultPane::resizeEvent(QResizeEvent *event) {
    // Asked while FBottom still belongs to the old size, so that a pane at the end of its text
    // stays there after the resize.
    const bool follow = AtBottom();
    QAbstractScrollArea::resizeEvent(event);
    UpdateView(follow);
}

void TResultPane::changeEvent(QEvent *event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        const bool follow = AtBottom();
        // The width may be the same as before, in which case Layout would go on using rows
        // measured with the old font.
        ForgetLayouts();
        UpdateView(follow);
    }
}

bool TResultPane::event(QEvent *event) {
    // Copy and Select All here are the pane's, ahead of any shortcut of the
    // window on the same keys.
    if (event->type() == QEvent::ShortcutOverride) {
        // Accepting the override makes Qt deliver the key as an ordinary press, which
        // keyPressEvent then handles.
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::SelectAll)) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void TResultPane::keyPressEvent(QKeyEvent *event) {
    // One row less than fits, so that a row stays in sight across a page: 300 high with a line
    // spacing of 15 gives 19.
    const int page = std::max(1, viewport()->height() / std::max(1, fontMetrics().lineSpacing()) - 1);
    // Keys on the numeric keypad carry this extra modifier and would otherwise fail the
    // comparisons below.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (event->matches(QKeySequence::Copy)) {
        Copy();
    } else if (event->matches(QKeySequence::SelectAll)) {
        SelectAll();
    } else if ((event->key() == Qt::Key_Home || event->key() == Qt::Key_End) &&
               (mods == Qt::NoModifier || mods == Qt::ControlModifier)) {
        // These move the view only, with or without Ctrl; the selection and its cursor stay as
        // they are.
        SetTop(event->key() == Qt::Key_Home ? Place{FirstLine(), 0} : FBottom);
    } else if (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown) {
        ScrollRows(event->key() == Qt::Key_PageUp ? -page : page);
    } else if ((event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) && mods == Qt::NoModifier) {
        ScrollRows(event->key() == Qt::Key_Up ? -1 : 1);
    } else if (event->key() == Qt::Key_Space && (mods == Qt::NoModifier || mods == Qt::ShiftModifier)) {
        ScrollRows(mods == Qt::ShiftModifier ? -page : page);
    } else {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

void TResultPane::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const Place at = HitTest(event->position().toPoint());
    // With Shift held the old anchor stays, and the selection is extended to the point clicked.
    if (!(event->modifiers() & Qt::ShiftModifier)) FAnchor = at;
    FCursor = at;
    FSelecting = true;
    FMousePoint = event->position().toPoint();
    viewport()->update();
    event->accept();
}

void TResultPane::mouseMoveEvent(QMouseEvent *event) {
    if (!FSelecting) {
        event->ignore();
        return;
    }
    FMousePoint = event->position().toPoint();
    const bool outside = FMousePoint.y() < 0 || FMousePoint.y() >= viewport()->height();
    // Started only when idle, as each further mouse move would otherwise restart the 50 ms and
    // delay the scrolling.
    if (outside && !FAutoScroll.isActive())
        FAutoScroll.start(50, this);
    else if (!outside)
        FAutoScroll.stop();
    AutoScroll();
    event->accept();
}

void TResultPane::AutoScroll() {
    // Brought inside the viewport, so that a pointer above or below it selects to the row at that
    // edge. The scrolling itself is done in timerEvent.
    const QPoint at(FMousePoint.x(), std::clamp(FMousePoint.y(), 0, std::max(0, viewport()->height() - 1)));
    FCursor = HitTest(at);
    viewport()->update();
}

void TResultPane::timerEvent(QTimerEvent *event) {
    if (event->timerId() != FAutoScroll.timerId()) {
        QAbstractScrollArea::timerEvent(event);
        return;
    }
    // Scrolls before the cursor is set again, so that the selection takes in the row just
    // uncovered even when the mouse is held still.
    if (FMousePoint.y() < 0)
        ScrollRows(-1);
    else if (FMousePoint.y() >= viewport()->height())
        ScrollRows(1);
    AutoScroll();
}

void TResultPane::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton || !FSelecting) {
        event->ignore();
        return;
    }
    FSelecting = false;
    FAutoScroll.stop();
    // A selection made with the mouse is what a middle click pastes where
    // the system has such a selection.
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (clipboard->supportsSelection() && HasSelection()) clipboard->setText(SelectedText(), QClipboard::Selection);
    event->accept();
}

void TResultPane::mouseDoubleClickEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    SelectWordAt(HitTest(event->position().toPoint()));
    event->accept();
}

void TResultPane::wheelEvent(QWheelEvent *event) {
    const int delta = event->angleDelta().y();
    if (delta == 0 || (event->modifiers() & Qt::ControlModifier)) {
        QAbstractScrollArea::wheelEvent(event);
        return;
    }
    // Whole notches of 120, high-resolution wheels adding up to them.
    FWheelRest += delta;
    // With deltas of 50, 50 and 50 the first two give no notch; the third makes 150, which is one
    // notch with 30 left over. Division rounds towards zero, so turning the other way adds up
    // alike.
    const int notches = FWheelRest / 120;
    FWheelRest -= notches * 120;
    if (notches) ScrollRows(-notches * QGuiApplication::styleHints()->wheelScrollLines());
    event->accept();
}

QMenu *TResultPane::CreateStandardContextMenu(QWidget *parent) {
    auto *menu = new QMenu(parent);
    // The texts a plain text editor's menu shows, with its translations.
    QAction *copy = menu->addAction(QCoreApplication::translate("QWidgetTextControl", "&Copy"));
    connect(copy, &QAction::triggered, this, &TResultPane::Copy);
    copy->setShortcut(QKeySequence::Copy);
    // Set once, when the menu is made, so a menu kept for later would show an outdated state;
    // contextMenuEvent makes a new one each time.
    copy->setEnabled(HasSelection());
    menu->addSeparator();
    QAction *all = menu->addAction(QCoreApplication::translate("QWidgetTextControl", "Select All"));
    connect(all, &QAction::triggered, this, &TResultPane::SelectAll);
    all->setShortcut(QKeySequence::SelectAll);
    all->setEnabled(ShownLineCount() > 0);
    return menu;
}

void TResultPane::contextMenuEvent(QContextMenuEvent *event) {
    QMenu *menu = CreateStandardContextMenu(this);
    // popup returns while the menu is still open, so it cannot be deleted here and has to delete
    // itself on closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}
