// A column of thousands of rows in a scrolled form: widgets only for the rows near the screen and
// for its two ends, the right row at the right place, none left shown that the column forgot.
#include "support/QtPrinters.h"
#include "ui/widgets/LazyColumn.h"

#include <QApplication>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <functional>
#include <gtest/gtest.h>

namespace {
void settle()
{
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// A row that can do something as it is hidden (the focus moving on, which scrolls the form).
struct Row : QPushButton {
    std::function<void()> onHide;
    using QPushButton::QPushButton;
    void hideEvent(QHideEvent* e) override
    {
        if (onHide) std::exchange(onHide, nullptr)();
        QPushButton::hideEvent(e);
    }
};

struct Form {
    QScrollArea area;
    LazyColumn* column = nullptr;
    std::function<void(Row*)> onMake;
    explicit Form(int count)
    {
        area.resize(300, 400);
        area.setWidgetResizable(true);
        auto* content = new QWidget;
        auto* v = new QVBoxLayout(content);
        v->setContentsMargins(0, 0, 0, 0);
        column = new LazyColumn([this](int i, QWidget* parent) {
            auto* r = new Row(QStringLiteral("Row %1").arg(i), parent);
            r->setFixedHeight(40);
            if (onMake) onMake(r);
            return r;
        });
        column->setSpacing(10);
        column->setCount(count);
        v->addWidget(column);
        area.setWidget(content);
        area.show();
        settle();
    }
    QList<QWidget*> shownRows() const
    {
        QList<QWidget*> out;
        for (QWidget* w : column->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (w->isVisible()) out << w;
        return out;
    }
    void scrollTo(int row) { area.verticalScrollBar()->setValue(column->rowTop(row)); }
};
}

TEST(LazyColumn, MakesRowsForTheScreenTheRowsBeyondItAndBothEnds)
{
    Form f(5000);
    EXPECT_EQ(f.column->rowHeight(), 40);
    EXPECT_EQ(f.column->sizeHint().height(), 5000 * 40 + 4999 * 10);
    // 400 pixels show rows 0..7; one more below, and the last row.
    EXPECT_EQ(f.column->madeRows(), (QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 4999}));
    f.scrollTo(2000);
    settle();
    const QList<int> made = f.column->madeRows();
    EXPECT_EQ(made.first(), 0);
    EXPECT_EQ(made.last(), 4999);
    EXPECT_TRUE(made.contains(1999) && made.contains(2000) && made.contains(2008)) << "the screen and the rows beyond it";
    EXPECT_FALSE(made.contains(1998) || made.contains(2009) || made.contains(500));
    for (int i : made) {
        auto* b = qobject_cast<QPushButton*>(f.column->rowWidget(i));
        ASSERT_TRUE(b);
        EXPECT_EQ(b->text(), QStringLiteral("Row %1").arg(i));
        EXPECT_EQ(b->geometry(), QRect(0, f.column->rowTop(i), f.column->width(), 40)) << i;
    }
    EXPECT_EQ(f.shownRows().size(), made.size()) << "a row that left the screen still shows";
    f.scrollTo(4999);
    settle();
    EXPECT_EQ(f.column->madeRows().last(), 4999) << "nothing made beyond the last row";
}

// Rows made while the column lets its rows go (the focus leaving a hidden row scrolls the form,
// as Qt moves it on) are the column's own: none stays shown unknown to it.
TEST(LazyColumn, RowsMadeWhileItReleasesItsRowsAreKnown)
{
    Form f(5000);
    // No row takes the focus here: the scroll of the row's hiding is the only one.
    for (QWidget* w : f.column->findChildren<QWidget*>()) w->setFocusPolicy(Qt::NoFocus);
    f.onMake = [](Row* r) { r->setFocusPolicy(Qt::NoFocus); };
    if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
    f.scrollTo(2000);
    settle();
    auto* focused = dynamic_cast<Row*>(f.column->rowWidget(2001));
    ASSERT_TRUE(focused);
    focused->onHide = [&f] { f.scrollTo(3000); };
    f.column->setCount(4000); // every row made again
    const QList<int> made = f.column->madeRows();
    EXPECT_EQ(f.shownRows().size(), made.size()) << "rows shown that the column forgot";
    EXPECT_TRUE(made.contains(3000)) << ::testing::PrintToString(made);
    EXPECT_EQ(made.last(), 3999);
    settle();
    EXPECT_EQ(f.shownRows().size(), f.column->madeRows().size());
}

// The row holding the focus stays made while the form scrolls away from it.
TEST(LazyColumn, TheRowWithTheFocusStays)
{
    Form f(5000);
    QApplication::setActiveWindow(&f.area);
    f.scrollTo(2000);
    settle();
    QWidget* row = f.column->rowWidget(2002);
    ASSERT_TRUE(row);
    row->setFocus(Qt::OtherFocusReason);
    f.scrollTo(100);
    settle();
    EXPECT_EQ(f.column->rowWidget(2002), row);
    EXPECT_EQ(QApplication::focusWidget(), row);
    row->clearFocus();
    f.scrollTo(110);
    settle();
    EXPECT_EQ(f.column->rowWidget(2002), nullptr) << "released once the focus left it";
}

// A new count or spacing takes effect at once: the same count makes every row again, a count that
// grows a short column fills the screen, a new spacing gives the column its new height.
TEST(LazyColumn, ANewCountOrSpacingTakesEffectAtOnce)
{
    Form f(3);
    EXPECT_EQ(f.column->madeRows(), (QList<int>{0, 1, 2}));
    QWidget* before = f.column->rowWidget(1);
    f.column->setCount(3);
    EXPECT_EQ(f.column->madeRows(), (QList<int>{0, 1, 2})) << "the rows of the same count were not made again";
    EXPECT_NE(f.column->rowWidget(1), before);
    f.column->setCount(20);
    settle();
    EXPECT_EQ(f.column->madeRows(), (QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 19})) << "the grown column did not fill the screen";
    f.column->setSpacing(20);
    settle();
    EXPECT_EQ(f.column->height(), 20 * 40 + 19 * 20);
    EXPECT_EQ(f.column->rowWidget(5)->y(), 5 * 60);
}
