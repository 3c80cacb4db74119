#pragma once
#include <QMouseEvent>
#include <QWidget>
#include <functional>

// A plain widget that runs `onClick` when a left click is released inside it.
class ClickableWidget : public QWidget {
public:
    std::function<void()> onClick;
    using QWidget::QWidget;

protected:
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onClick) onClick();
    }
};
