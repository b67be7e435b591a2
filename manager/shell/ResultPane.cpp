#include "ResultPane.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

const QString TResultPane::kCutMarker = QStringLiteral(" \u2026 [line cut here; Copy takes it whole]");

TResultPane::TResultPane(qint64 capacity, int shedLines, QWidget *parent)
    : QPlainTextEdit(parent), FCapacity(capacity), FShedLines(shedLines) {}

QString TResultPane::Shown(const QString &text) {
    return text.size() > kShownChars ? text.left(kShownChars) + kCutMarker : text;
}

void TResultPane::Resync() {
    const QTextDocument *doc = document();
    const size_t inDoc = size_t(FDropped) + FLines.size() - FPending;
    bool same = size_t(doc->blockCount()) == std::max<size_t>(1, inDoc);
    if (same && FDropped == 0) {
        const size_t shown = FLines.size() - FPending;
        same = doc->isEmpty() == (shown == 0 || (shown == 1 && FLines.front().isEmpty()));
    }
    if (same) return;
    // Someone wrote to the editor directly (clear() through a base pointer):
    // take its lines as they are.
    FLines.clear();
    FChars = 1;
    FPending = 0;
    FDropped = 0;
    if (doc->isEmpty()) return;
    for (const QString &line : doc->toPlainText().split(u'\n')) {
        FChars += FLines.empty() ? line.size() : line.size() + 1;
        FLines.push_back(line);
    }
}

void TResultPane::Shed() {
    if (FHold) {
        // The editor loses them at the next ShowHeldLines; lines it never
        // showed just go.
        for (int i = 0; i < FShedLines; ++i) {
            if (FLines.size() > FPending)
                ++FDropped;
            else
                --FPending;
            FChars -= FLines.front().size() + 1;
            FLines.pop_front();
        }
        return;
    }
    QTextDocument *doc = document();
    QTextCursor c(doc);
    // Inside one edit block the cursor does not lay out the text it passes,
    // and the layout hears of the removal once.
    c.beginEditBlock();
    c.setPosition(doc->findBlockByNumber(FShedLines).position(), QTextCursor::KeepAnchor);
    c.removeSelectedText();
    c.endEditBlock();
    for (int i = 0; i < FShedLines; ++i) {
        FChars -= FLines.front().size() + 1;
        FLines.pop_front();
    }
}

void TResultPane::AppendLine(const QString &text) {
    Resync();
    const qint64 added = text.size() + (FLines.empty() ? 0 : 1);
    if (FChars + added > FCapacity) {
        do {
            if (int(FLines.size()) <= FShedLines) {
                Clear();
                break;
            }
            Shed();
        } while (FChars + text.size() + 1 > FCapacity);
    }
    FChars = FLines.empty() ? text.size() + 1 : FChars + text.size() + 1;
    ++FAppended;
    if (FHold) {
        FLines.push_back(text);
        ++FPending;
        return;
    }
    QScrollBar *bar = verticalScrollBar();
    const bool atBottom = bar->value() >= bar->maximum();
    QTextCursor c(document());
    // One edit block: the new line is laid out once, not once per step. It
    // opens before the cursor moves, since a move outside an edit block lays
    // out the block it lands on only to remember its x position.
    c.beginEditBlock();
    c.movePosition(QTextCursor::End);
    if (!FLines.empty()) c.insertBlock();
    c.insertText(Shown(text));
    c.endEditBlock();
    FLines.push_back(text);
    if (atBottom) bar->setValue(bar->maximum());
}

void TResultPane::HoldLines(bool hold) {
    if (!hold) ShowHeldLines();
    FHold = hold;
}

void TResultPane::ShowHeldLines() {
    if (FPending == 0 && FDropped == 0) return;
    QTextDocument *doc = document();
    QScrollBar *bar = verticalScrollBar();
    const bool atBottom = bar->value() >= bar->maximum();
    QTextCursor c(doc);
    if (FDropped > 0) {
        // An edit of its own: one edit from the first line to the last would
        // have the layout forget every line of a full pane.
        c.beginEditBlock();
        if (FDropped >= doc->blockCount())
            c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        else
            c.setPosition(doc->findBlockByNumber(FDropped).position(), QTextCursor::KeepAnchor);
        c.removeSelectedText();
        c.endEditBlock();
    }
    c.beginEditBlock();
    if (FPending > 0) {
        // One insertion; a paragraph separator breaks blocks exactly as
        // insertBlock does between single lines, even after a line that
        // ends in a carriage return.
        const size_t first = FLines.size() - FPending;
        qsizetype size = 0;
        for (size_t i = first; i < FLines.size(); ++i)
            size += std::min<qsizetype>(FLines[i].size(), kShownChars + kCutMarker.size()) + 1;
        QString text;
        text.reserve(size);
        for (size_t i = first; i < FLines.size(); ++i) {
            if (i > 0) text += QChar::ParagraphSeparator;
            const QString &line = FLines[i];
            if (line.size() > kShownChars) {
                text += QStringView(line).left(kShownChars);
                text += kCutMarker;
            } else {
                text += line;
            }
        }
        c.movePosition(QTextCursor::End);
        c.insertText(text);
    }
    c.endEditBlock();
    FPending = 0;
    FDropped = 0;
    if (atBottom) bar->setValue(bar->maximum());
}

void TResultPane::Clear() {
    clear();
    FLines.clear();
    FChars = 1;
    FPending = 0;
    FDropped = 0;
}

QString TResultPane::Text() const {
    QString text;
    text.reserve(qsizetype(FChars));
    for (size_t i = 0; i < FLines.size(); ++i) {
        if (i) text += u'\n';
        text += FLines[i];
    }
    return text;
}

QString TResultPane::SelectedText() {
    ShowHeldLines();
    const QTextCursor c = textCursor();
    if (!c.hasSelection()) return {};
    const QTextDocument *doc = document();
    const QTextBlock first = doc->findBlock(c.selectionStart());
    const QTextBlock last = doc->findBlock(c.selectionEnd());
    if (size_t(doc->blockCount()) != std::max<size_t>(1, FLines.size())) {
        // Not our lines (see Resync): what the editor shows.
        QString text = c.selectedText();
        text.replace(QChar::ParagraphSeparator, u'\n');
        return text;
    }
    QString text;
    for (int n = first.blockNumber(); n <= last.blockNumber() && size_t(n) < FLines.size(); ++n) {
        const QString &line = FLines[size_t(n)];
        const QTextBlock block = doc->findBlockByNumber(n);
        qsizetype from = n == first.blockNumber() ? c.selectionStart() - block.position() : 0;
        qsizetype to = n == last.blockNumber() ? c.selectionEnd() - block.position() : block.length() - 1;
        if (line.size() > kShownChars) {
            // Into the marker: the hidden rest of the line comes along.
            from = std::min<qsizetype>(from, kShownChars);
            if (to > kShownChars) to = line.size();
        }
        if (n != first.blockNumber()) text += u'\n';
        text += line.mid(from, std::max<qsizetype>(0, to - from));
    }
    return text;
}
