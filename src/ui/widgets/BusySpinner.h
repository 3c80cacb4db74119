#pragma once
#include <QColor>
#include <QWidget>

class QTimer;

// A small turning arc that says "working". It turns only while it is shown.
class BusySpinner : public QWidget {
    Q_OBJECT
public:
    explicit BusySpinner(int diameter = 16, QColor color = Qt::white, QWidget* parent = nullptr);
    void setColor(const QColor& c);
    QColor color() const { return color_; }
    QSize sizeHint() const override { return QSize(diameter_, diameter_); }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    int diameter_;
    QColor color_;
    int angle_ = 0;
    QTimer* timer_;
};
