// The results pane: a read-only view of report lines that are appended to
// it, with a capacity in characters. A line that does not fit makes the pane
// shed its oldest lines, a fixed number at a time.
//
// Every line is kept whole in a list of lines, and the view is drawn from
// that list: only the lines on screen are laid out (one QTextLayout each,
// kept while the line and the width stay the same) and painted. Appending a
// line costs a push and a few counters whether the pane is full or not;
// nothing that grows with the number of lines happens per line or per
// show. A very long line is shown only up to kShownChars characters followed
// by a marker, since laying out a value of tens of kilobytes would stall the
// window; Copy takes the lines from the list, so a cut line is copied whole.
//
// The vertical scroll bar counts lines (a line wrapped at the pane's width
// takes several rows); the wheel and the keys scroll by rows, so a tall line
// can be read through. The view follows the newest line while it is at the
// bottom and stays where the user scrolled to otherwise.
//
// While lines are held (a walk writes thousands a second), a line goes into
// the list only; ShowHeldLines lets the view catch up: the scroll range, the
// bottom when following, one repaint and one changed(). The list, and so
// Copy, Text and the capacity rule, never waits.
//
// Lines are numbered from 0, oldest kept line first; columns count the
// characters of a line as shown (a cut line's marker included).
#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <variant>

class QMenu;
class QTextLayout;

class QIODevice;

class TResultPane : public QAbstractScrollArea {
    Q_OBJECT
public:
    // Lines longer than this are shown cut, with kCutMarker after them.
    static constexpr int kShownChars = 4096;
    static const QString kCutMarker;

    TResultPane(qint64 capacity, int shedLines, QWidget *parent = nullptr);
    ~TResultPane() override;

    // Appends one line. If it does not fit the capacity, the oldest
    // shedLines lines go first (again while it still does not fit; all of
    // them when no more than that are left), then the line is appended.
    void AppendLine(const QString &text);
    // The same for a line of Latin-1 bytes (one character each), which the
    // pane keeps as they are: a walk's lines take half the memory and no
    // conversion until they are shown, copied or saved.
    void AppendLatin1Line(std::string &&latin1);
    // Empties the pane.
    void Clear();
    // From HoldLines(true) on, appended lines reach the list at once and the
    // view at the next ShowHeldLines; HoldLines(false) shows them and shows
    // each appended line at once again.
    void HoldLines(bool hold);
    bool HoldingLines() const { return FHold; }
    // Brings the view up to date with the list.
    void ShowHeldLines();

    // Writes the lines as a saved file has them: UTF-8, each ended by a
    // newline (none at all when Text() is empty), in pieces rather than as
    // one text. False when the device refuses a write.
    bool WriteText(QIODevice &out) const;
    int LineCount() const { return int(FLines.size()); }
    // The line whole, as it was appended; index from 0, oldest first.
    QString Line(int index) const { return FLines[size_t(index)].Text(); }
    // Characters the pane holds: every line with its line end.
    qint64 CharacterCount() const { return FChars; }
    // Lines appended since the pane was made, shed or cleared ones included.
    uint64_t AppendedCount() const { return FAppended; }
    // Lines shed for room since the pane was made or last cleared: those
    // missing before the oldest kept line.
    uint64_t DroppedCount() const { return FAppended - FClearedAt - FLines.size(); }
    qint64 Capacity() const { return FCapacity; }
    // A new capacity; the oldest lines go at once while the pane holds more.
    void SetCapacity(qint64 capacity);

    // The whole text, lines joined by '\n', cut lines whole.
    QString Text() const;
    // The selected text, '\n' between lines; where the selection reaches into
    // the marker of a cut line, the rest of that line whole. Empty without a
    // selection.
    QString SelectedText() const;
    bool HasSelection() const;
    // Selects from the anchor to the position (either may come first);
    // lines and columns are clamped to the lines shown. Equal ends only place
    // the current position.
    void SetSelection(int anchorLine, int anchorColumn, int line, int column);
    void SelectAll();
    // Puts the selected text on the clipboard; nothing without a selection.
    void Copy();
    // The whole line the current position (the last click, the end of a
    // selection) is on; empty when the pane is empty.
    QString CurrentLine() const;

    // The lines the view has been brought up to date with (all of them
    // unless some are held), as shown: cut lines with their marker.
    int ShownLineCount() const;
    QString ShownText() const;
    // Where the view draws the place before a character, in viewport
    // coordinates; empty when that place is not on screen.
    QRect CharacterRect(int line, int column);
    // The first line on screen.
    int TopLine() const;
    // Scrolls by rows of wrapped text, down for a positive count.
    void ScrollRows(int rows);
    // Whether the newest line's last row is on screen, so new lines are
    // followed.
    bool AtBottom() const;

    // The lines on screen, as shown, joined by '\n' (what assistive tools
    // are told the pane shows).
    QString VisibleText();
    // Lines laid out and kept for painting: those on screen and lately
    // near it, never more than a few hundred.
    int LaidOutLines() const { return int(FLayouts.size()); }

    // Copy and Select All, as the pane's context menu offers them.
    QMenu *CreateStandardContextMenu(QWidget *parent = nullptr);

signals:
    // The lines changed: once per appended line when shown at once, once per
    // ShowHeldLines while held, and on Clear.
    void changed();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    // A place in the lines: an absolute line number (counted over every line
    // ever appended, so it survives shedding) and a row or column in it.
    struct Place {
        uint64_t line = 0;
        int at = 0;
        friend bool operator<(const Place &a, const Place &b) {
            return a.line != b.line ? a.line < b.line : a.at < b.at;
        }
        friend bool operator==(const Place &a, const Place &b) { return a.line == b.line && a.at == b.at; }
    };

    // One line as it was appended: text, or Latin-1 bytes.
    class StoredLine {
    public:
        explicit StoredLine(const QString &text) : FLine(text) {}
        explicit StoredLine(std::string &&latin1) : FLine(std::move(latin1)) {}
        // In characters, as the capacity counts them.
        qsizetype size() const;
        bool isEmpty() const { return size() == 0; }
        QString Text() const;
        void AppendTo(QString &out) const;
        void AppendUtf8(QByteArray &out) const;

    private:
        std::variant<QString, std::string> FLine;
    };
    void Store(StoredLine &&line);
    void Shed();
    void DropAll();
    uint64_t FirstLine() const { return FAppended - FLines.size(); }
    uint64_t ShownEnd() const { return std::max(FShownEnd, FirstLine()); }
    // A line as the view shows it.
    static QString Shown(const QString &text);
    QString ShownAt(uint64_t line) const { return Shown(LineAt(line)); }
    QString LineAt(uint64_t line) const { return FLines[size_t(line - FirstLine())].Text(); }
    int ShownLength(uint64_t line) const;
    // The laid-out line, from the cache or made now.
    QTextLayout &Layout(uint64_t line);
    void ForgetLayouts();
    qreal LayoutWidth() const;
    // The scroll range, the bottom place and, when following, the top.
    void UpdateView(bool follow);
    Place BottomTop();
    void SetTop(Place top);
    void SyncBar();
    // The first line and row on screen, within the lines shown.
    Place TopPlace() const;
    // The top of the first row drawn: a margin above the very first line.
    int TopMargin() const;
    // Character place under a viewport point (clamped to the lines shown).
    Place HitTest(const QPoint &point);
    Place Clamped(Place p) const;
    void SelectWordAt(Place p);
    void AutoScroll();

    qint64 FCapacity;
    const int FShedLines;
    std::deque<StoredLine> FLines;
    qint64 FChars = 1; // an empty pane counts its one (empty) line end
    uint64_t FAppended = 0;
    uint64_t FClearedAt = 0; // FAppended at the last Clear
    bool FHold = false;
    // Lines before this absolute number are in the view.
    uint64_t FShownEnd = 0;
    // The view: the first line on screen and its first row shown, and the
    // top place at which the newest line's end touches the bottom.
    Place FTop, FBottom;
    bool FSettingBar = false;
    Place FAnchor, FCursor;
    std::unordered_map<uint64_t, std::unique_ptr<QTextLayout>> FLayouts;
    qreal FLayoutWidth = -1;
    bool FSelecting = false;
    QPoint FMousePoint;
    QBasicTimer FAutoScroll;
    int FWheelRest = 0;
};
