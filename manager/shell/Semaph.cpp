/*
 * Turns a semaphore state into lit lamps and paints them into the host's image. Both the timer and
 * SetSemaphoreState go through Step, which works out LitLights from the state and the lamps lit
 * before, then calls DrawLights. PreviousState, updated at the end of Step, tells a state just
 * entered from one that goes on. Without a ClientHandle the lamps still advance but nothing is
 * painted, so the host sets it and LightRect first.
 */
#include "Semaph.h"

#include <QImageReader>
#include <QPainter>

// The lamp images live in a static library's resources, which must be
// registered by hand.
static void InitLampResources() { Q_INIT_RESOURCE(lamps); }

namespace {
// The order must match the LampImage enum, because the constructor loads the images by index.
const char *const kLampNames[TSemaphore::LampImageCount] = {
    ":/lamps/REDL_W",   ":/lamps/REDL_B",   ":/lamps/YELLOWL_W", ":/lamps/YELLOWL_B",
    ":/lamps/GREENL_W", ":/lamps/GREENL_B", ":/lamps/GRAYL_W",   ":/lamps/GRAYL_B",
};

// The format is known: letting the reader guess would ask every image-format
// plug-in whether it reads the file first.
QImage ReadLamp(const char *name) {
    QImageReader reader(QString::fromLatin1(name), "XPM");
    reader.setAutoDetectImageFormat(false);
    return reader.read().convertToFormat(QImage::Format_RGB32);
}
} // namespace

TSemaphore::TSemaphore(QObject *owner) : QObject(owner) {
    // Has to come before the ReadLamp calls, whose paths do not resolve until the resources are
    // registered.
    InitLampResources();
    FInterval = 1000;
    FTimerFlag = true;
    for (QRect &r : LightRect) r = QRect();
    ClientHandle = nullptr;
    for (int i = 0; i < LampImageCount; ++i) Lamp[i] = ReadLamp(kLampNames[i]);
    // The red image gives the size for all lamps. Images are drawn unscaled into a scratch bitmap
    // of that size, so a larger one would be cut.
    FLightHeight = Lamp[REDL_W].height();
    FLightWidth = Lamp[REDL_W].width();
    ScratchBitmap = QImage(FLightWidth, FLightHeight, QImage::Format_RGB32);
    LitLights = LIGHT_YELLOW;
    FState = SEM_IDLE;
    PreviousState = SEM_IDLE;
    Timer = new QTimer(this);
    Timer->setInterval(int(FInterval));
    connect(Timer, &QTimer::timeout, this, &TSemaphore::Step);
    if (FTimerFlag) Timer->start();
    FBackgroundColor = QColor(0xF0, 0xF0, 0xF0);
}

TSemaphore::~TSemaphore() = default;

void TSemaphore::SetInterval(uint32_t value) {
    // Setting the interval of a running QTimer restarts it, so an equal value must not reach it.
    if (value == FInterval) return;
    FInterval = value;
    Timer->setInterval(int(value));
}

// Setting the current state again changes nothing, so repeated calls do not disturb the blinking.
// A new state is shown at once by the direct Step.
void TSemaphore::SetSemaphoreState(TSemaphoreState value) {
    if (value == FState) return;
    FState = value;
    // The next tick comes one full interval after the change.
    Timer->stop();
    Timer->start();
    Step();
}

// Does not repaint; the colour is used from the next DrawLights on.
void TSemaphore::SetBackgroundColor(const QColor &color) {
    if (color != FBackgroundColor) FBackgroundColor = color;
}

void TSemaphore::Step() {
    // Every state but SEM_BROKEN runs at 1000 ms, so leaving that state restores the slower pace
    // here. A value from SetInterval lasts until the next Step.
    if (FInterval != 1000) SetInterval(1000);
    switch (FState) {
    case SEM_STOP: LitLights = LIGHT_RED; break;
    case SEM_PREPARE_STOP: LitLights = LIGHT_YELLOW; break;
    case SEM_PREPARE_GO: LitLights = LIGHT_RED | LIGHT_YELLOW; break;
    case SEM_GO: LitLights = LIGHT_GREEN; break;
    case SEM_IDLE: LitLights = (LitLights & LIGHT_YELLOW) ^ LIGHT_YELLOW; break;
    case SEM_WORKING:
        // Red stays lit while yellow blinks. On entry the lamps become red and yellow, and the
        // toggle below leaves red alone (3 to 1); the next ticks give 3, then 1 again.
        if (FState == PreviousState)
            LitLights = (LitLights & LIGHT_YELLOW) | LIGHT_RED;
        else
            LitLights = LIGHT_RED | LIGHT_YELLOW;
        LitLights ^= LIGHT_YELLOW;
        break;
    case SEM_ERROR: LitLights = (LitLights & LIGHT_RED) ^ LIGHT_RED; break;
    case SEM_GO_WORKING:
        if (FState == PreviousState)
            LitLights = (LitLights & LIGHT_YELLOW) | LIGHT_GREEN;
        else
            LitLights = LIGHT_YELLOW | LIGHT_GREEN;
        LitLights ^= LIGHT_YELLOW;
        break;
    case SEM_BROKEN:
        SetInterval(100);
        // Entry starts from red, and the chain below moves it on in the same Step, so yellow shows
        // first, then green, red and yellow again, one lamp per 100 ms.
        if (FState != PreviousState) LitLights = LIGHT_RED;
        if (LitLights & LIGHT_YELLOW)
            LitLights = uint8_t((LitLights & ~LIGHT_YELLOW) | LIGHT_GREEN);
        else if (LitLights & LIGHT_GREEN)
            LitLights = uint8_t((LitLights & ~LIGHT_GREEN) | LIGHT_RED);
        else if (LitLights & LIGHT_RED)
            LitLights = uint8_t((LitLights & ~LIGHT_RED) | LIGHT_YELLOW);
        break;
    default: FState = SEM_ERROR; break;
    }
    PreviousState = FState;
    DrawLights();
}

void TSemaphore::DrawLights() {
    if (!ClientHandle) return;
    QImage *target = ClientHandle->BeginLampDrawing();
    if (!target) {
        // EndLampDrawing is called even without an image, so each BeginLampDrawing has its
        // matching end.
        ClientHandle->EndLampDrawing(QRegion());
        return;
    }
    static const uint8_t kBit[3] = {LIGHT_RED, LIGHT_YELLOW, LIGHT_GREEN};
    static const int kOn[3][2] = {{REDL_B, REDL_W}, {YELLOWL_B, YELLOWL_W}, {GREENL_B, GREENL_W}};
    QRegion changed;
    QPainter out(target);
    out.setCompositionMode(QPainter::CompositionMode_Source);
    for (int i = 0; i < 3; ++i) {
        const bool lit = (LitLights & kBit[i]) != 0;
        // The scratch bitmap is shared by the three lamps, so the previous one must be wiped. OR
        // with the black-outside image, then AND with the white-outside one, leaves the background
        // around the lamp and the lamp's own colour inside: for background F0 and lamp 0C, F0|0C
        // is FC and FC&0C is 0C.
        ScratchBitmap.fill(FBackgroundColor);
        {
            QPainter p(&ScratchBitmap);
            p.setCompositionMode(QPainter::RasterOp_SourceOrDestination);
            p.drawImage(0, 0, Lamp[lit ? kOn[i][0] : GRAYL_B]);
            p.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
            p.drawImage(0, 0, Lamp[lit ? kOn[i][1] : GRAYL_W]);
        }
        const QPoint at(LightRect[i].left(), LightRect[i].top());
        out.drawImage(at, ScratchBitmap);
        changed += QRect(at, QSize(FLightWidth, FLightHeight));
    }
    // The painter must let go of the image before the host gets it back.
    out.end();
    ClientHandle->EndLampDrawing(changed);
}
