#pragma once
#include <QColor>
#include <QWidget>

class QLabel;

// An HSV colour picker: a saturation-value area of the current hue, a hue slider and
// (optionally) an alpha slider; reports every change of colour.
class HsvColorPicker : public QWidget {
    Q_OBJECT
public:
    explicit HsvColorPicker(const QColor& initial, bool withAlpha, bool withLabels, QWidget* parent = nullptr);
    QColor color() const;
    void setColor(const QColor& c); // no signal

Q_SIGNALS:
    void colorChanged(const QColor& c);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    QSize sizeHint() const override;

private:
    enum class Part { None, Area, Hue, Alpha };
    QRect areaRect() const;
    QRect hueRect() const;
    QRect alphaRect() const;
    void pick(const QPoint& pos);
    void updateLabels();

    double h_ = 0, s_ = 0, v_ = 0, a_ = 1; // hue in 0..1
    bool withAlpha_;
    QLabel* labels_ = nullptr;
    Part dragging_ = Part::None;
};
