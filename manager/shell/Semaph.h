// TSemaphore: a three-lamp traffic light drawn into a surface it does not
// own. The host hands over the surface and the lamp places; the component's
// own timer makes the lamps blink or run.
#pragma once

#include <QColor>
#include <QImage>
#include <QObject>
#include <QRect>
#include <QRegion>
#include <QTimer>

#include <cstdint>

#include "SemaphoreState.h"

// A place the lamps can be drawn into outside its owner's paint cycle: it
// lends its backing image (the "device context") and is told which part
// changed once drawing is done.
class TLampSurface {
public:
    virtual ~TLampSurface() = default;
    // The image to draw into, or nullptr when the surface cannot be drawn now.
    virtual QImage *BeginLampDrawing() = 0;
    virtual void EndLampDrawing(const QRegion &changed) = 0;
};

// Bits of TSemaphore::LitLights.
enum : uint8_t { LIGHT_RED = 0x01, LIGHT_YELLOW = 0x02, LIGHT_GREEN = 0x04 };

class TSemaphore : public QObject {
    Q_OBJECT
public:
    explicit TSemaphore(QObject *owner);
    ~TSemaphore() override;

    // Property Interval.
    uint32_t Interval() const { return FInterval; }
    void SetInterval(uint32_t value);

    // Property ClientHandle: where the lamps are drawn, none by default.
    TLampSurface *ClientHandle = nullptr;

    int LightHeight() const { return FLightHeight; }
    int LightWidth() const { return FLightWidth; }

    // Property SemaphoreState.
    TSemaphoreState SemaphoreState() const { return FState; }
    void SetSemaphoreState(TSemaphoreState value);

    void SetBackgroundColor(const QColor &color);
    QColor BackgroundColor() const { return FBackgroundColor; }

    void Step();
    void DrawLights();

    // Index 0 red, 1 yellow, 2 green; only Left and Top are used.
    QRect LightRect[3];

    TSemaphoreState PreviousState = SEM_IDLE;
    uint8_t LitLights = LIGHT_YELLOW;
    QTimer *Timer = nullptr;

    // The lamp images as loaded (white-outside and black-outside forms).
    enum LampImage { REDL_W, REDL_B, YELLOWL_W, YELLOWL_B, GREENL_W, GREENL_B, GRAYL_W, GRAYL_B, LampImageCount };
    QImage Lamp[LampImageCount];
    QImage ScratchBitmap;

private:
    uint32_t FInterval = 1000;
    bool FTimerFlag = true;
    int FLightHeight = 0;
    int FLightWidth = 0;
    TSemaphoreState FState = SEM_IDLE;
    QColor FBackgroundColor;
};
