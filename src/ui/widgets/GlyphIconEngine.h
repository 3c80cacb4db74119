#pragma once
#include <QByteArray>
#include <QIconEngine>
#include <QSize>
#include <QString>

// An icon drawn from SVG text when it is first shown, at the size, scale, mode and state it is
// shown in, instead of rendered ahead: a window of many icons draws only the ones on screen,
// each once and in the state it shows (drawn pictures are kept for the next asker).
class GlyphIconEngine : public QIconEngine {
public:
    // `off` draws the icon; `on`, when given, its checked state. `natural` is the largest size it
    // is drawn at: a larger request gets that size, as an icon of one picture does.
    GlyphIconEngine(QByteArray off, QByteArray on, QSize natural);
    static QIcon icon(QByteArray off, QByteArray on, QSize natural);
    // `svg` drawn to fill a picture of `device` pixels, shown at `scale` device pixels a point.
    static QPixmap render(const QByteArray& svg, QSize device, qreal scale);

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override;
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override;
    bool isNull() override { return false; }
    QIconEngine* clone() const override;
    QString key() const override;

private:
    const QByteArray& svg(QIcon::State state) const;

    QByteArray off_;
    QByteArray on_;
    QSize natural_;
    QString offId_;
    QString onId_;
};
