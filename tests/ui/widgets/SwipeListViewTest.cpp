#include "support/TaskRunner.h"
#include "support/UiTestHelpers.h"
#include "ui/widgets/SwipeListView.h"

#include <QApplication>
#include <QMouseEvent>
#include <QStringListModel>
#include <gtest/gtest.h>

namespace {
struct Rows {
    QStringListModel model{QStringList{"one", "two", "three"}};
    SwipeListView view;
    QList<int> tapped, edits, deletes;
    Rows()
    {
        view.setModel(&model);
        view.resize(400, 300);
        view.show();
        QObject::connect(&view, &SwipeListView::rowTapped, [this](int r, QPoint) { tapped << r; });
        QObject::connect(&view, &SwipeListView::editRequested, [this](int r) { edits << r; });
        QObject::connect(&view, &SwipeListView::deleteRequested, [this](int r) { deletes << r; });
        QCoreApplication::processEvents();
    }
    QPoint centreOf(int row) { return view.visualRect(model.index(row)).center(); }
    void send(QEvent::Type type, QPoint at, Qt::MouseButtons buttons)
    {
        QMouseEvent e(type, at, view.viewport()->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &e);
    }
    void drag(int row, int dx)
    {
        const QPoint from = centreOf(row);
        send(QEvent::MouseButtonPress, from, Qt::LeftButton);
        for (int step = 1; step <= 4; ++step) send(QEvent::MouseMove, from + QPoint(dx * step / 4, 1), Qt::LeftButton);
        send(QEvent::MouseButtonRelease, from + QPoint(dx, 1), Qt::NoButton);
    }
};
}

TEST(SwipeListView, DragsPastTheThresholdAskForDeleteOrEdit)
{
    Rows r;
    struct Case {
        int row;
        int dx;
        const char* expect; // "delete", "edit", "none"
    };
    const std::vector<Case> cases = {
        {0, 200, "delete"}, // towards the trailing edge
        {1, -200, "edit"},  // towards the leading edge
        {2, 60, "none"},    // short of 30% of the width: springs back
        {2, -60, "none"},
    };
    for (const Case& c : cases) {
        r.deletes.clear();
        r.edits.clear();
        r.tapped.clear();
        r.drag(c.row, c.dx);
        const std::string got = !r.deletes.isEmpty() ? "delete" : !r.edits.isEmpty() ? "edit" : "none";
        EXPECT_EQ(got, c.expect) << c.row << " " << c.dx;
        if (!r.deletes.isEmpty()) { EXPECT_EQ(r.deletes[0], c.row); }
        if (!r.edits.isEmpty()) { EXPECT_EQ(r.edits[0], c.row); }
        EXPECT_TRUE(r.tapped.isEmpty()) << "a drag is no tap";
    }
}

TEST(SwipeListView, ClickKeysAndDisabledSwipes)
{
    Rows r;
    const QPoint at = r.centreOf(1);
    r.send(QEvent::MouseButtonPress, at, Qt::LeftButton);
    r.send(QEvent::MouseButtonRelease, at, Qt::NoButton);
    EXPECT_EQ(r.tapped, QList<int>{1});
    r.view.setCurrentIndex(r.model.index(2));
    pressKey(&r.view, Qt::Key_Delete);
    pressKey(&r.view, Qt::Key_F2);
    EXPECT_EQ(r.deletes, QList<int>{2});
    EXPECT_EQ(r.edits, QList<int>{2});

    r.view.setSwipeEnabled(false); // selection mode: a drag taps nothing and swipes nothing
    r.drag(0, 250);
    pressKey(&r.view, Qt::Key_Delete);
    EXPECT_EQ(r.deletes, QList<int>{2});
    r.view.setSwipeEnabled(true);
    r.view.setEditEnabled(false);
    r.drag(0, -250);
    EXPECT_EQ(r.edits, QList<int>{2}) << "lists without editing offer no edit swipe";
}

TEST(SwipeListView, TheThresholdIsFixedOrAShareOfTheWidth)
{
    // The same drags at two widths: the fixed threshold acts alike at both, a share of the
    // width needs the longer drag on the wider list.
    struct Case {
        double fraction;
        int width;
        int dx;
        bool acts;
    };
    const int fixedPx = SwipeListView::kThresholdPx;
    const std::vector<Case> cases = {
        {0, 400, fixedPx + 10, true},  {0, 800, fixedPx + 10, true},  {0, 800, fixedPx - 10, false},
        {0.3, 400, 130, true},         {0.3, 800, 130, false},        {0.3, 800, 250, true},
    };
    for (const Case& c : cases) {
        Rows r;
        r.view.setSwipeThresholdFraction(c.fraction);
        r.view.resize(c.width, 300);
        QCoreApplication::processEvents();
        r.drag(0, c.dx);
        EXPECT_EQ(r.deletes.size(), c.acts ? 1 : 0) << c.fraction << " " << c.width << " " << c.dx;
    }
}

TEST(SwipeListView, ARowSwipedToDeleteCanStayAsideUntilEndSwipe)
{
    Rows r;
    r.view.setKeepsDeletedRowAside(true);
    r.view.swipeToDelete(1);
    ASSERT_EQ(r.deletes, QList<int>{1});
    EXPECT_EQ(r.view.swipingRow(), 1);
    EXPECT_GT(r.view.swipeOffset(), 0) << "aside while the deletion is asked";
    r.view.endSwipe();
    EXPECT_TRUE(waitUntil([&] { return r.view.swipingRow() == -1; }, 2000));
    r.view.swipeToDelete(2);
    r.model.setStringList({"a", "b", "c"}); // the model reloaded: nothing is swiped any more
    EXPECT_EQ(r.view.swipingRow(), -1);
    EXPECT_EQ(r.view.swipeOffset(), 0);
}

#include "ui/widgets/CardListView.h"
#include <QContextMenuEvent>
#include <QMenu>
#include <QTimer>

// A card's own icon actions (a role row's moments and pin) are in its context menu, which the
// Menu key opens on the current row, beside Edit and Delete; choosing one acts as a click on it.
TEST(CardListView, TheMenuKeyOffersARowsOwnActions)
{
    QStringListModel model{QStringList{"Aria", "Ben"}};
    CardListView view;
    view.setModel(&model);
    view.setRowBuilder([](const QModelIndex&, int width) {
        CardRow row;
        CardItem name;
        name.text = "name";
        name.rect = QRect(0, 0, width / 2, 56);
        row.items << name;
        for (const char* key : {"moments", "pin"}) {
            CardItem icon;
            icon.kind = CardItem::Kind::icon;
            icon.key = key;
            icon.text = key == QLatin1String("pin") ? "Pin" : "Moments";
            icon.rect = QRect(width - (key == QLatin1String("pin") ? 40 : 80), 10, 32, 32);
            row.items << icon;
        }
        return row;
    });
    view.resize(400, 300);
    view.show();
    QCoreApplication::processEvents();
    QList<std::pair<int, QString>> clicked;
    QObject::connect(&view, &CardListView::itemClicked, [&](int r, const QString& k) { clicked << std::pair{r, k}; });
    view.setCurrentIndex(model.index(1, 0));
    QStringList offered;
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        for (QAction* a : menu->actions())
            if (!a->isSeparator()) offered << a->text();
        for (QAction* a : menu->actions())
            if (a->text() == "Pin") menu->setActiveAction(a);
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(menu, &enter);
    });
    QContextMenuEvent byKey(QContextMenuEvent::Keyboard, QPoint(0, 0), view.mapToGlobal(QPoint(0, 0)));
    QApplication::sendEvent(&view, &byKey);
    EXPECT_EQ(offered, QStringList({"Moments", "Pin", "Edit", "Delete"}));
    ASSERT_EQ(clicked.size(), 1);
    EXPECT_EQ(clicked[0].first, 1) << "the current row, not the one under the pointer";
    EXPECT_EQ(clicked[0].second, "pin");
}
