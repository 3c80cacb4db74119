#pragma once
#include <QAbstractButton>
#include <QColor>

// A filled 30 x 30 circle in a colour, ringed in translucent white so dark and transparent
// colours stay visible.
class ColorSwatch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ColorSwatch(const QColor& c, QWidget* parent = nullptr);
    QColor color() const { return color_; }
    void setColor(const QColor& c)
    {
        color_ = c;
        update();
    }
    QSize sizeHint() const override { return QSize(30, 30); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor color_;
};
