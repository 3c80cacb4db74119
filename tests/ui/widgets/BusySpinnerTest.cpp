#include "ui/widgets/BusySpinner.h"

#include "support/TaskRunner.h"

#include <QEvent>
#include <QEventLoop>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

namespace {
// Counts the frames the window is asked for.
struct FrameRequests : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::UpdateRequest) ++count;
        return false;
    }
};

void turnFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

int framesOver(FrameRequests& frames, int ms)
{
    turnFor(120); // what the scroll itself asked for
    frames.count = 0;
    turnFor(ms);
    return frames.count;
}
}

// A spinner at the top of a long column keeps turning while it is seen; scrolled out of sight it
// asks the window for no frames (each would draw nothing), and it turns again once back.
TEST(BusySpinner, ScrolledOutOfSightItAsksForNoFrames)
{
    QScrollArea area;
    area.resize(200, 120);
    auto* column = new QWidget;
    column->resize(180, 2000);
    auto* spinner = new BusySpinner(20, Qt::white, column);
    spinner->move(10, 10);
    area.setWidget(column);
    area.show();
    ASSERT_TRUE(waitUntil([&] { return area.windowHandle() && area.windowHandle()->isExposed(); }));
    FrameRequests frames;
    area.installEventFilter(&frames);

    EXPECT_GE(framesOver(frames, 400), 4) << "in sight it turns";
    area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
    EXPECT_EQ(framesOver(frames, 400), 0) << "out of sight";
    area.verticalScrollBar()->setValue(0);
    EXPECT_GE(framesOver(frames, 400), 4) << "back in sight";
}
