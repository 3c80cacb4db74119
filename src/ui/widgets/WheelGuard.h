#pragma once
#include <QObject>

class QWidget;

// Keeps the wheel from changing a value control (slider, spin box, drop-down) the user has not
// focused: the wheel then scrolls the page around it instead.
class WheelGuard : public QObject {
    Q_OBJECT
public:
    static void install(QWidget* control);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
};
