#pragma once
// A window with a root navigator for the prompt configuration pages, and mouse drivers for
// their card lists (clicks on parts of a row, swipes, handle drags).
#include "support/TaskRunner.h"
#include "support/ToastLog.h"
#include "ui/framework/Navigator.h"
#include "ui/framework/PopupDialog.h"
#include "ui/widgets/CardListView.h"

#include <QApplication>
#include <QMouseEvent>
#include <gtest/gtest.h>

struct PageWindow {
    QWidget window;
    Navigator* nav;
    ToastLog toasts;
    PageWindow()
    {
        window.resize(480, 800);
        nav = new Navigator(&window);
        nav->setGeometry(0, 0, 480, 800);
        Navigator::setRoot(nav);
        window.show();
    }
    ~PageWindow() { Navigator::setRoot(nullptr); }
    template<typename P>
    P* open(P* page)
    {
        auto t = nav->push(page);
        Q_UNUSED(t);
        settle();
        return page;
    }
    static void settle()
    {
        for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
    }
    PopupDialog* dialog() const { return nav->topDialog(); }
    // The dialog shown on top, after the events that open it.
    PopupDialog* waitDialog() const
    {
        waitUntil([this] { return nav->topDialog() != nullptr; }, 2000);
        return nav->topDialog();
    }
};

inline void mouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButtons buttons)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// Clicks the part `key` of a row ("" for the card itself, at its left edge).
inline void clickRow(CardListView* list, int row, const QString& key = QString())
{
    QRect r = list->itemRect(row, key);
    if (key.isEmpty()) {
        const QRect card = list->visualRect(list->model()->index(row, 0));
        r = QRect(card.left() + card.width() / 2, card.top() + 12, 2, 2);
    }
    ASSERT_TRUE(r.isValid()) << "no item " << key.toStdString() << " in row " << row;
    QWidget* vp = list->viewport();
    mouse(vp, QEvent::MouseButtonPress, r.center(), Qt::LeftButton);
    mouse(vp, QEvent::MouseButtonRelease, r.center(), Qt::NoButton);
}

// Drags a row sideways by `dx` pixels (positive: towards the end).
inline void swipeRow(CardListView* list, int row, int dx)
{
    const QRect card = list->visualRect(list->model()->index(row, 0));
    const QPoint start(card.center().x() - dx / 2, card.top() + 8);
    QWidget* vp = list->viewport();
    mouse(vp, QEvent::MouseButtonPress, start, Qt::LeftButton);
    for (int i = 1; i <= 10; ++i) mouse(vp, QEvent::MouseMove, start + QPoint(dx * i / 10, 0), Qt::LeftButton);
    mouse(vp, QEvent::MouseButtonRelease, start + QPoint(dx, 0), Qt::NoButton);
}

// Drags row `from` by its handle and drops it into the gap before row `gap` (row count: after the last).
inline void dragRow(CardListView* list, int from, int gap)
{
    QWidget* vp = list->viewport();
    const QRect handle = list->itemRect(from, QStringLiteral("handle"));
    ASSERT_TRUE(handle.isValid());
    const int n = list->model()->rowCount();
    int y;
    if (gap < n) y = list->visualRect(list->model()->index(gap, 0)).top() + 2;
    else y = list->visualRect(list->model()->index(n - 1, 0)).bottom() - 2;
    const QPoint start = handle.center();
    const QPoint end(start.x(), y);
    mouse(vp, QEvent::MouseButtonPress, start, Qt::LeftButton);
    for (int i = 1; i <= 8; ++i) mouse(vp, QEvent::MouseMove, start + (end - start) * i / 8, Qt::LeftButton);
    mouse(vp, QEvent::MouseButtonRelease, end, Qt::NoButton);
}
