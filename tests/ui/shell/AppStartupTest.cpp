#include "ShellFixture.h"

#include "core/l10n/GlobalLocalizationService.h"
#include "core/l10n/LocaleService.h"
#include "core/moments/MomentAutoScheduler.h"
#include "core/store/PathUtils.h"
#include "core/store/Preferences.h"
#include "ui/media/MediaFeature.h"
#include "ui/shell/AppStartup.h"
#include "ui/shell/AppTheme.h"
#include "ui/shell/ToastUtils.h"

#include <QMainWindow>
#include <atomic>

TEST(AppStartup, RestoresTheWindowReadsLanguageAndThemeThenShowsTheRoot)
{
    Preferences::instance().setDouble("window_width", 420);
    Preferences::instance().setDouble("window_height", 760);
    Preferences::instance().setDouble("window_x", 10);
    Preferences::instance().setDouble("window_y", 20);
    Preferences::instance().setInt("theme_color", 0xFF16A34A);
    Preferences::instance().setString("selected_locale", "zh");
    Preferences::instance().setBool("has_accepted_privacy", true);
    QMainWindow window;
    MyApp* root = AppStartup::run(&window);
    ASSERT_NE(root, nullptr);
    window.show();
    RecordingWindow& w = RecordingPlatform::window();
    EXPECT_EQ(w.calls.first(), "setSize");
    EXPECT_EQ(w.calls.last(), "showAndFocus");
    EXPECT_EQ(w.position(), QPoint(10, 20));
    EXPECT_EQ(window.centralWidget(), root);
    EXPECT_EQ(AppTheme::seed(), 0xFF16A34Au);
    EXPECT_TRUE(T::current().isChinese());
    EXPECT_FALSE(PathUtils::getAbsolutePath("rel://a.png").isEmpty()) << "stored paths resolve after start-up";
    EXPECT_EQ(ToastUtils::currentText(), QString::fromUtf8("请先到设置页面添加API配置"));

    w.userMoves(QPoint(50, 60));
    EXPECT_EQ(Preferences::instance().getDouble("window_x"), 50.0) << "the window listener is registered";
}

TEST(AppStartup, AFailedWindowRestoreOnlyLogsAndStartUpGoesOn)
{
    QMainWindow window;
    struct ThrowingWindow : RecordingWindow {
        void showAndFocus() override { throw std::runtime_error("no display"); }
    };
    Platform::setWindow(std::make_unique<ThrowingWindow>());
    MyApp* root = AppStartup::run(&window);
    EXPECT_NE(root, nullptr);
}

// Registering the moments timer runs `systemctl` twice: not between the start and the
// window's first picture, and not on the UI thread.
TEST(AppStartup, TheMomentsTimerIsRegisteredOnceTheWindowHasBeenPainted)
{
    struct CountingTask : MomentsBackgroundTask {
        std::atomic<int> installs{0};
        void install() override { ++installs; }
    };
    auto task = std::make_shared<CountingTask>();
    auto services = MomentAutoScheduler::services();
    services.task = task;
    MomentAutoScheduler::setServices(services);
    Preferences::instance().setBool("has_accepted_privacy", true);
    QMainWindow window;
    ASSERT_NE(AppStartup::run(&window), nullptr);
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(); // the start's queued work; nothing painted yet
    EXPECT_EQ(task->installs, 0);
    window.show();
    ASSERT_TRUE(waitUntil([] { return MomentAutoScheduler::isInitialized(); }));
    EXPECT_EQ(task->installs, 1);
}

// Qt Multimedia and the sound libraries under it come with the media module, which the first
// player, video or microphone loads: a start that shows the window plays nothing.
TEST(AppStartup, TheFirstWindowLeavesTheMediaModuleUnloaded)
{
    if (MediaFeature::moduleLoaded()) GTEST_SKIP() << "an earlier test of this process loaded it";
    struct NoTimer : MomentsBackgroundTask {
        void install() override {}
    };
    auto services = MomentAutoScheduler::services();
    services.task = std::make_shared<NoTimer>();
    MomentAutoScheduler::setServices(services);
    Preferences::instance().setBool("has_accepted_privacy", true);
    QMainWindow window;
    ASSERT_NE(AppStartup::run(&window), nullptr);
    window.show();
    ASSERT_TRUE(waitUntil([] { return MomentAutoScheduler::isInitialized(); })) << "the work after the first paint ran";
    EXPECT_FALSE(MediaFeature::moduleLoaded());
    EXPECT_TRUE(SpeechPlayers::make() != nullptr);
    EXPECT_TRUE(MediaFeature::moduleLoaded()) << "the start installed the loading factories";
}
