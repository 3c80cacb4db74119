#pragma once
// Work a window's first look does not need (background registrations, warm-ups, the first
// network fetch of a page) waits until the widget, or anything inside it, has been painted
// once, so it does not stand between the start and the first picture on screen. A widget
// that is not painted within `latestMs` (hidden, never shown) gets its work then anyway. The
// work is dropped when the widget goes first.
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>

class AfterFirstPaint : public QObject {
public:
    static void run(QWidget* widget, std::function<void()> work, int latestMs = 1000);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    AfterFirstPaint(QWidget* widget, std::function<void()> work, int latestMs);
    void fire();

    QPointer<QWidget> widget_;
    std::function<void()> work_;
    QTimer latest_;
    bool fired_ = false;
};
