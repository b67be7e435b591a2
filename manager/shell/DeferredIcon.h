// An icon made at its first use: TDeferredIconEngine runs its maker only when
// something first draws the icon or asks about its pictures, and answers
// from what the maker made from then on.
#pragma once

#include <QIcon>
#include <QIconEngine>

#include <functional>

class TDeferredIconEngine : public QIconEngine {
public:
    explicit TDeferredIconEngine(std::function<QIcon()> make) : FMake(std::move(make)) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override;
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override;
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override;
    QString iconName() override;
    // The maker must not give a null icon: asking would defeat the purpose.
    bool isNull() override { return false; }
    QString key() const override { return QStringLiteral("brantle-deferred"); }
    QIconEngine *clone() const override { return new TDeferredIconEngine(*this); }

    bool Made() const { return !FMake; }

private:
    const QIcon &Icon();
    std::function<QIcon()> FMake;
    QIcon FIcon;
};
