#pragma once
#include <QColor>
#include <QPointF>
#include <QPointer>
#include <QWidget>
#include <utility>

class QVariantAnimation;

// Paints the faint four-colour gradient for one animation value t in 0..1.
class GradientPainter : public QWidget {
    Q_OBJECT
public:
    explicit GradientPainter(QWidget* parent = nullptr);
    static QList<QColor> colors();
    // Begin and end of the gradient in the box's relative coordinates (-1..1, centre 0).
    static std::pair<QPointF, QPointF> endpoints(double t);
    void setValue(double t);
    double value() const { return t_; }
    int paints() const { return paints_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double t_ = 0;
    int paints_ = 0;
};

// A slowly turning gradient behind a child; only the gradient layer repaints per frame.
class AnimatedGradientBackground : public QWidget {
    Q_OBJECT
public:
    explicit AnimatedGradientBackground(QWidget* child, QWidget* parent = nullptr);
    ~AnimatedGradientBackground() override;
    GradientPainter* painter() const { return painter_; }
    QVariantAnimation* controller() const { return controller_; }

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    GradientPainter* painter_;
    QWidget* child_;
    QVariantAnimation* controller_;
};
