#pragma once
#include <QPushButton>

class QTimer;

// A button that tells a tap from a press held for half a second (or a right click, the
// desktop's long press). A long press does not also count as a tap.
class LongPressButton : public QPushButton {
    Q_OBJECT
public:
    explicit LongPressButton(const QString& text, QWidget* parent = nullptr);
    static constexpr int kHoldMs = 500;

Q_SIGNALS:
    void tapped();
    void longPressed();

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    QTimer* hold_;
    bool fired_ = false;
};
