/*
 * Puts off building an icon until something first draws, measures or names it: each override goes
 * through Icon(), which runs the stored maker and hands the request on to the resulting QIcon.
 */
#include "DeferredIcon.h"

#include <QPainter>

void TDeferredIconEngine::paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) {
    Icon().paint(painter, rect, Qt::AlignCenter, mode, state);
}

QSize TDeferredIconEngine::actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) {
    return Icon().actualSize(size, mode, state);
}

QPixmap TDeferredIconEngine::pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) {
    return Icon().pixmap(size, mode, state);
}

QPixmap TDeferredIconEngine::scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) {
    return Icon().pixmap(size, scale, mode, state);
}

QList<QSize> TDeferredIconEngine::availableSizes(QIcon::Mode mode, QIcon::State state) {
    return Icon().availableSizes(mode, state);
}

QString TDeferredIconEngine::iconName() { return Icon().name(); }

const QIcon &TDeferredIconEngine::Icon() {
    // FMake doubles as the mark for "not made yet": clearing it makes later calls return the
    // stored FIcon.
    if (FMake) {
        FIcon = FMake();
        FMake = nullptr;
    }
    return FIcon;
}
