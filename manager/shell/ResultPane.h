// The results pane: a read-only text pane that report lines are appended to,
// with a capacity in characters. A line that does not fit makes the pane shed
// its oldest lines, a fixed number at a time.
//
// Every line is kept whole in a list of lines; the editor shows the same
// lines, one block each, but a very long line only up to kShownChars
// characters followed by a marker, since laying out and painting a value of
// tens of kilobytes would stall the window. Copy takes the lines from the
// list, so a cut line is copied whole.
//
// Appending costs the same whether the pane is full or not: a line goes in
// as one edit of the document, and shedding takes the oldest lines out in one
// more edit, without the cursor moves that would lay text out on the way.
//
// While lines are held (a walk writes thousands a second), a line goes into
// the list only; ShowHeldLines brings the document up to date in one edit,
// the shed lines out and the new ones in, which costs a fraction of an edit
// per line. The list, and so Copy, Text and the capacity rule, never waits.
#pragma once

#include <QPlainTextEdit>
#include <QString>

#include <cstdint>
#include <deque>

class TResultPane : public QPlainTextEdit {
    Q_OBJECT
public:
    // Lines longer than this are shown cut, with kCutMarker after them.
    static constexpr int kShownChars = 4096;
    static const QString kCutMarker;

    TResultPane(qint64 capacity, int shedLines, QWidget *parent = nullptr);

    // Appends one line. If it does not fit the capacity, the oldest
    // shedLines lines go first (again while it still does not fit; all of
    // them when no more than that are left), then the line is appended.
    void AppendLine(const QString &text);
    // Empties the pane.
    void Clear();
    // From HoldLines(true) on, appended lines reach the list at once and the
    // editor at the next ShowHeldLines; HoldLines(false) shows them and
    // appends directly again.
    void HoldLines(bool hold);
    bool HoldingLines() const { return FHold; }
    // Brings the editor up to date with the list in one edit.
    void ShowHeldLines();

    int LineCount() const { return int(FLines.size()); }
    // The line whole, as it was appended; index from 0, oldest first.
    const QString &Line(int index) const { return FLines[size_t(index)]; }
    // Characters the pane holds: every line with its line end.
    qint64 CharacterCount() const { return FChars; }
    // Lines appended since the pane was made, shed or cleared ones included.
    uint64_t AppendedCount() const { return FAppended; }

    // The whole text, lines joined by '\n', cut lines whole.
    QString Text() const;
    // The selected text, '\n' between lines; where the selection reaches into
    // the marker of a cut line, the rest of that line whole. Empty without a
    // selection. Shows held lines first.
    QString SelectedText();

private:
    void Shed();
    // A line as the editor shows it.
    static QString Shown(const QString &text);
    // The lines of the list and the blocks of the document match one to one;
    // anything that emptied the document behind our back empties the list.
    void Resync();

    const qint64 FCapacity;
    const int FShedLines;
    std::deque<QString> FLines;
    qint64 FChars = 1; // an empty pane counts its one (empty) line end
    uint64_t FAppended = 0;
    bool FHold = false;
    // Held: the newest FPending lines of the list are not in the editor yet,
    // and its FDropped first blocks are lines the list has shed already.
    size_t FPending = 0;
    int FDropped = 0;
};
