// Work put off until a window's first picture: never before it, once after it, at the latest
// when the widget stays unpainted, and never for a widget already gone.
#include "support/TaskRunner.h"
#include "ui/framework/AfterFirstPaint.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <memory>

// Schedules callbacks through AfterFirstPaint::run and counts how often they run. The first test
// ties the work to a hidden window or its label, shows the window, and uses an event filter to
// tell whether the label's paint came first. The second lets the time limit expire on a hidden
// widget, then destroys another widget before its limit.
TEST(AfterFirstPaint, RunsOnceAfterTheFirstPaintOfTheWidgetOrAnythingInside)
{
    struct Case {
        const char* what;
        bool watchChild; // the work is tied to a child that is painted with its window
    };
    for (const Case c : {Case{"the window", false}, Case{"a child", true}}) {
        QWidget window;
        window.resize(200, 100);
        auto* column = new QVBoxLayout(&window);
        auto* label = new QLabel(QStringLiteral("text"), &window);
        column->addWidget(label);
        int runs = 0;
        bool paintedBefore = false;
        bool sawPaint = false;
        struct PaintSpy : QObject {
            bool* seen;
            bool eventFilter(QObject*, QEvent* e) override
            {
                if (e->type() == QEvent::Paint) *seen = true;
                return false;
            }
        } spy;
        spy.seen = &sawPaint;
        label->installEventFilter(&spy);
        // The 60000 ms limit lies far past the 5000 ms wait below, so the time limit cannot stand
        // in for the paint.
        AfterFirstPaint::run(c.watchChild ? static_cast<QWidget*>(label) : &window, [&] {
            ++runs;
            // Qt paints a parent before its children, so work run inside the window's own paint
            // event would still read false here.
            paintedBefore = sawPaint;
        }, 60000);
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        EXPECT_EQ(runs, 0) << c.what << ": nothing painted yet";
        window.show();
        ASSERT_TRUE(waitUntil([&] { return runs > 0; }, 5000)) << c.what;
        EXPECT_TRUE(paintedBefore) << c.what << ": the work came after the paint";
        window.update();
        label->update();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        EXPECT_EQ(runs, 1) << c.what << ": once";
    }
}

TEST(AfterFirstPaint, AWidgetNeverShownGetsItsWorkAtTheLatestAndAGoneOneNever)
{
    QWidget hidden;
    int runs = 0;
    QElapsedTimer since;
    since.start();
    qint64 ranAfter = -1;
    AfterFirstPaint::run(&hidden, [&] {
        ++runs;
        ranAfter = since.elapsed();
    }, 150);
    ASSERT_TRUE(waitUntil([&] { return runs == 1; }, 5000));
    // Leaves 10 ms of slack under the 150 ms limit for a timer that fires slightly early.
    EXPECT_GE(ranAfter, 140);

    int goneRuns = 0;
    auto gone = std::make_unique<QWidget>();
    AfterFirstPaint::run(gone.get(), [&] { ++goneRuns; }, 50);
    gone.reset();
    // Waits six times the 50 ms limit, so a late run would be caught.
    EXPECT_FALSE(waitUntil([&] { return goneRuns > 0; }, 300));
}
