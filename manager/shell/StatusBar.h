// The window's status bar: fixed-width panels drawn by us, one of which may
// be owner-drawn. It keeps a backing image so that the indicator can draw
// into it between paints, as into a window's device context.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

#include "Semaph.h"

class TStatusBar : public QWidget, public TLampSurface {
    Q_OBJECT
public:
    explicit TStatusBar(QWidget *parent = nullptr);

    struct Panel {
        QString Text;
        int Width = 50;
        bool OwnerDraw = false;
    };

    int PanelCount() const { return int(FPanels.size()); }
    void AddPanel(int width);
    QString PanelText(int index) const;
    void SetPanelText(int index, const QString &text);
    int PanelWidth(int index) const;
    void SetPanelWidth(int index, int width);
    void SetPanelOwnerDraw(int index, bool on);
    // The drawing rectangle of a panel (inside its frame), in client
    // coordinates; Right and Bottom are exclusive, as the draw event gets them.
    QRect PanelRect(int index) const;
    // The text as the panel shows it: cut short with "..." when it does not
    // fit (the whole text is then its tool tip).
    QString ShownText(int index) const;

    // Called for an owner-drawn panel whenever it is painted.
    std::function<void(TStatusBar *, int, const QRect &)> OnDrawPanel;

    QImage *BeginLampDrawing() override;
    void EndLampDrawing(const QRegion &changed) override;
    // What is on screen (or would be), for tests and screenshots.
    const QImage &Backing() const { return FBacking; }

protected:
    bool event(QEvent *e) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void Render();
    std::vector<Panel> FPanels;
    QImage FBacking;
    bool FInPaint = false;
};
