/*
 * Paints a row of framed panels into a backing image and copies that image to the widget. Changing
 * a panel only stores the value and requests a repaint; paintEvent then has Render draw the frames
 * and texts, and afterwards calls OnDrawPanel for the owner-drawn panels. Such drawing reaches the
 * image through BeginLampDrawing and EndLampDrawing, within a paint or outside one. PanelRect
 * supplies the geometry for painting, shortening and tool tips alike.
 */
#include "StatusBar.h"

#include <QHelpEvent>
#include <QPaintEvent>
#include <QToolTip>
#include <QPainter>

// Qt then skips erasing the background, which holds because Render fills the whole image first.
TStatusBar::TStatusBar(QWidget *parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void TStatusBar::AddPanel(int width) {
    Panel p;
    p.Width = width;
    FPanels.push_back(p);
    update();
}

QString TStatusBar::PanelText(int index) const {
    if (index < 0 || index >= PanelCount()) return {};
    return FPanels[size_t(index)].Text;
}

void TStatusBar::SetPanelText(int index, const QString &text) {
    if (index < 0 || index >= PanelCount()) return;
    FPanels[size_t(index)].Text = text;
    update();
}

int TStatusBar::PanelWidth(int index) const {
    if (index < 0 || index >= PanelCount()) return 0;
    return FPanels[size_t(index)].Width;
}

void TStatusBar::SetPanelWidth(int index, int width) {
    if (index < 0 || index >= PanelCount()) return;
    FPanels[size_t(index)].Width = width;
    update();
}

void TStatusBar::SetPanelOwnerDraw(int index, bool on) {
    if (index < 0 || index >= PanelCount()) return;
    FPanels[size_t(index)].OwnerDraw = on;
    update();
}

QString TStatusBar::ShownText(int index) const {
    const QString text = PanelText(index);
    // The 3 pixels match the text margins in Render, 2 left and 1 right; change both together. A
    // panel 100 wide has 98 inside its frame and 95 for text.
    const int room = PanelRect(index).width() - 3;
    const QFontMetrics fm(font());
    if (fm.horizontalAdvance(text) <= room) return text;
    // Cut where the rest and "..." fit, so the reader sees that more follows.
    const QString dots = QStringLiteral("...");
    int keep = int(text.size());
    while (keep > 0 && fm.horizontalAdvance(text.left(keep) + dots) > room) --keep;
    return text.left(keep) + dots;
}

bool TStatusBar::event(QEvent *e) {
    if (e->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(e);
        for (int i = 0; i < PanelCount(); ++i) {
            if (!PanelRect(i).contains(help->pos()) || FPanels[size_t(i)].OwnerDraw) continue;
            // The whole text, when the panel shows it cut short.
            if (ShownText(i) != PanelText(i)) {
                QToolTip::showText(help->globalPos(), PanelText(i), this, PanelRect(i));
                return true;
            }
        }
        // Over a panel whose text fits, a tip left from another panel is taken down.
        QToolTip::hideText();
        e->ignore();
        return true;
    }
    return QWidget::event(e);
}

// QRect corners are inclusive. With widths 100 and 60 and a height of 20, panel 1 runs from (101,
// 3) to (158, 18).
QRect TStatusBar::PanelRect(int index) const {
    int x = 0;
    for (int i = 0; i < index && i < PanelCount(); ++i) x += FPanels[size_t(i)].Width;
    const int w = PanelWidth(index);
    // Inside a one-pixel sunken frame, two pixels below the bar's top edge.
    return QRect(QPoint(x + 1, 3), QPoint(x + w - 2, height() - 2));
}

QImage *TStatusBar::BeginLampDrawing() {
    // Null until the first resize or paint has made the image, so callers must check.
    if (FBacking.isNull()) return nullptr;
    return &FBacking;
}

void TStatusBar::EndLampDrawing(const QRegion &changed) {
    // While our own paint runs, the backing image is blitted right after.
    if (!FInPaint && !changed.isEmpty()) update(changed);
}

void TStatusBar::resizeEvent(QResizeEvent *) {
    // At least one pixel each way, as QPainter cannot draw on a null image.
    FBacking = QImage(size().expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    FBacking.fill(palette().color(QPalette::Window));
}

void TStatusBar::Render() {
    if (FBacking.size() != size()) resizeEvent(nullptr);
    QPainter p(&FBacking);
    const QPalette pal = palette();
    p.fillRect(FBacking.rect(), pal.color(QPalette::Window));
    p.setFont(font());
    for (int i = 0; i < PanelCount(); ++i) {
        const QRect inner = PanelRect(i);
        // Light lines lie one pixel beyond this rectangle, so a panel at 100 with width 60 fills
        // columns 100 to 159.
        const QRect frame = inner.adjusted(-1, -1, 0, 0);
        // Sunken frame: dark top and left, light bottom and right.
        p.setPen(pal.color(QPalette::Mid));
        p.drawLine(frame.topLeft(), frame.topRight());
        p.drawLine(frame.topLeft(), frame.bottomLeft());
        p.setPen(pal.color(QPalette::Light));
        p.drawLine(frame.bottomLeft() + QPoint(0, 1), frame.bottomRight() + QPoint(1, 1));
        p.drawLine(frame.topRight() + QPoint(1, 0), frame.bottomRight() + QPoint(1, 1));
        if (FPanels[size_t(i)].OwnerDraw) continue;
        p.setPen(pal.color(QPalette::WindowText));
        p.drawText(inner.adjusted(2, 0, -1, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, ShownText(i));
    }
    // Ended before the callbacks, because an image takes only one active painter at a time and
    // they may open their own.
    p.end();
    for (int i = 0; i < PanelCount(); ++i) {
        if (!FPanels[size_t(i)].OwnerDraw || !OnDrawPanel) continue;
        const QRect inner = PanelRect(i);
        // The draw event gets Right and Bottom exclusive.
        OnDrawPanel(this, i, QRect(inner.topLeft(), inner.size()));
    }
}

void TStatusBar::paintEvent(QPaintEvent *event) {
    FInPaint = true;
    Render();
    FInPaint = false;
    QPainter p(this);
    p.drawImage(event->rect(), FBacking, event->rect());
}
