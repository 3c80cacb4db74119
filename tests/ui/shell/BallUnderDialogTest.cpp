// The creator ball lies under a dialog's scrim, as the page does, and returns on top after.
#include "ShellFixture.h"

#include "core/shell/FloatingBallController.h"
#include "core/store/Preferences.h"
#include "ui/creator/FloatingBallWidget.h"
#include "ui/framework/Dialogs.h"

namespace {
int stackIndex(QWidget* w)
{
    return int(w->parentWidget()->children().indexOf(w));
}
}

TEST_F(ShellFixture, TheBallGoesUnderADialogsScrimAndBackOnTopAfterIt)
{
    Preferences::instance().setBool("floating_ball_enabled", true);
    Preferences::instance().setBool("has_accepted_privacy", true);
    start();
    ASSERT_EQ(nav()->topDialog(), nullptr);
    auto* ball = app->findChild<FloatingBallWidget*>();
    ASSERT_TRUE(ball);
    ASSERT_TRUE(ball->isVisible());
    const QPoint onWindow = ball->mapTo(app.get(), QPoint(0, 0));

    auto ask = Dialogs::confirm(nav(), "Delete?", "");
    PopupDialog* dialog = nav()->topDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(ball->coveredBy(), dialog);
    EXPECT_EQ(ball->parentWidget(), nav());
    EXPECT_TRUE(ball->isVisible());
    EXPECT_EQ(stackIndex(ball), stackIndex(dialog) - 1) << "right under the scrim, above the page";
    EXPECT_EQ(ball->mapTo(app.get(), QPoint(0, 0)), onWindow) << "it stays where the user put it";

    app->resize(420, 820); // the navigator lays its routes out again
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(stackIndex(ball), stackIndex(dialog) - 1);

    ASSERT_TRUE(dialog->press("Cancel"));
    QCoreApplication::processEvents();
    EXPECT_EQ(ball->coveredBy(), nullptr);
    EXPECT_EQ(ball->parentWidget(), app.get());
    EXPECT_TRUE(ball->isVisible());
    EXPECT_EQ(ball->mapTo(app.get(), QPoint(0, 0)), onWindow);
    int above = 0;
    for (QObject* o : app->children())
        if (auto* w = qobject_cast<QWidget*>(o); w && w != ball && w->isVisible() && stackIndex(w) > stackIndex(ball)
                                                 && w->geometry().intersects(ball->geometry()))
            ++above;
    EXPECT_EQ(above, 0) << "nothing covers the ball again";
    FloatingBallController::instance().setEnabled(false);
}
