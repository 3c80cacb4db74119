#include "support/UiTestHelpers.h"
#include "ui/widgets/SwipeRow.h"

#include <QLabel>
#include <QMouseEvent>
#include <gtest/gtest.h>

namespace {
void drag(QWidget* w, int fromX, int toX)
{
    // A real pointer's screen position does not follow the row as it slides.
    const QPointF origin = w->mapToGlobal(QPointF(0, 0));
    const QPointF a(fromX, 10), b(toX, 10);
    QMouseEvent press(QEvent::MouseButtonPress, a, origin + a, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    for (int i = 1; i <= 5; ++i) {
        const QPointF p(fromX + (toX - fromX) * i / 5.0, 10);
        QMouseEvent move(QEvent::MouseMove, p, origin + p, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w, &move);
    }
    QMouseEvent release(QEvent::MouseButtonRelease, b, origin + b, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
}
struct Row {
    int edits = 0, deletes = 0, taps = 0;
    bool leave = false;
    QLabel* label = new QLabel("content");
    SwipeRow row{label};
    Row()
    {
        row.resize(300, 60);
        row.onEdit = [this] { ++edits; };
        row.onDelete = [this] { ++deletes; return leave; };
        row.onTap = [this] { ++taps; };
        row.show();
    }
};
}

TEST(SwipeRow, DragDirectionsAndThreshold)
{
    Row r;
    drag(r.label, 250, 50); // towards the leading edge: edit
    EXPECT_EQ(r.edits, 1);
    EXPECT_EQ(r.taps, 0);
    drag(r.label, 50, 250); // towards the trailing edge: delete asked
    EXPECT_EQ(r.deletes, 1);
    EXPECT_FALSE(r.row.dismissed());
    drag(r.label, 100, 140); // too short: nothing
    EXPECT_EQ(r.edits + r.deletes, 2);
    drag(r.label, 100, 100); // a tap
    EXPECT_EQ(r.taps, 1);
    r.leave = true;
    drag(r.label, 20, 290);
    EXPECT_TRUE(r.row.dismissed());
}

TEST(SwipeRow, KeyboardReachesTheSameActions)
{
    Row r;
    pressKey(&r.row, Qt::Key_F2);
    pressKey(&r.row, Qt::Key_Delete);
    EXPECT_EQ(r.edits, 1);
    EXPECT_EQ(r.deletes, 1);
}

TEST(SwipeRow, TheThresholdIsAFixedDistanceWhateverTheWidth)
{
    for (int width : {300, 1200, 2400}) {
        SCOPED_TRACE(width);
        Row r;
        r.row.resize(width, 60);
        const int from = width / 2;
        drag(r.label, from, from - (SwipeRow::kThresholdPx - 10));
        drag(r.label, from, from + (SwipeRow::kThresholdPx - 10));
        EXPECT_EQ(r.edits + r.deletes, 0) << "short of the distance";
        drag(r.label, from, from - (SwipeRow::kThresholdPx + 10));
        drag(r.label, from, from + (SwipeRow::kThresholdPx + 10));
        EXPECT_EQ(r.edits, 1);
        EXPECT_EQ(r.deletes, 1);
    }
}
