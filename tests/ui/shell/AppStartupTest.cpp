#include "ShellFixture.h"

#include "core/l10n/GlobalLocalizationService.h"
#include "core/l10n/LocaleService.h"
#include "core/moments/MomentAutoScheduler.h"
#include "core/store/PathUtils.h"
#include "core/store/Preferences.h"
#include "core/store/ChatMetaManager.h"
#include "ui/chat/ChatDetailPage.h"
#include "ui/media/MediaFeature.h"
#include "ui/shell/AppStartup.h"
#include "ui/shell/AppTheme.h"
#include "ui/shell/FontConfigWarmUp.h"
#include "support/UserInput.h"
#include "ui/shell/StoreNoticeToasts.h"
#include "ui/shell/ToastUtils.h"
#include "core/l10n/Tx.h"
#include "core/store/StoreNotices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QApplication>
#include <QMainWindow>
#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <thread>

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

// The start reads the preferences and solves the stored colour ahead, off the UI thread: what
// it shows is what a start without reading ahead shows.
TEST(AppStartup, ReadingAheadStartsWithTheStoredColourAndItsScheme)
{
    Preferences::instance().setInt("theme_color", 0xFF2563EB);
    Preferences::instance().setBool("has_accepted_privacy", true);
    Preferences::instance().reload();
    AppStartup::readAhead();
    QMainWindow window;
    ASSERT_NE(AppStartup::run(&window), nullptr);
    EXPECT_EQ(AppTheme::seed(), 0xFF2563EBu);
    const ColorScheme expected = ColorScheme::darkFromSeed(0xFF2563EB);
    EXPECT_EQ(AppTheme::scheme().primary, expected.primary);
    EXPECT_EQ(AppTheme::scheme().surface, expected.surface);
    EXPECT_EQ(qApp->styleSheet(), AppTheme::styleSheet(expected));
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
        void remove() override { ++installs; } // with no role's background on, it takes the timer away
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

namespace {
// A start whose moments timer is a double that does nothing, the privacy notice accepted.
MyApp* startWithoutTheTimer(QMainWindow& window)
{
    struct NoTimer : MomentsBackgroundTask {
        void install() override {}
        void remove() override {}
    };
    auto services = MomentAutoScheduler::services();
    services.task = std::make_shared<NoTimer>();
    MomentAutoScheduler::setServices(services);
    Preferences::instance().setBool("has_accepted_privacy", true);
    return AppStartup::run(&window);
}
}

// A preferences file damaged from outside (one byte cut) is set aside at the start, and the first
// window says which file and where, with the way to show it; the next start has nothing to say.
TEST(AppStartup, ADamagedPreferencesFileIsSetAsideAndToldOnTheFirstWindow)
{
    ASSERT_TRUE(Preferences::instance().setString("role_configs", R"([{"id":"r1","name":"Aria"}])"));
    const QString path = Preferences::instance().filePath();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    const QByteArray whole = f.readAll();
    ASSERT_TRUE(f.resize(whole.size() - 1));
    f.close();
    Preferences::instance().reload();
    AppStartup::readAhead();
    {
        QMainWindow window;
        ASSERT_NE(startWithoutTheTimer(window), nullptr);
        window.show();
        ASSERT_TRUE(waitUntil([] { return ToastUtils::currentText().contains("could not be read"); }, 3000))
            << ToastUtils::currentText().toStdString();
        const QStringList kept = QFileInfo(path).dir().entryList({"preferences.json.unreadable-*"}, QDir::Files);
        ASSERT_EQ(kept.size(), 1);
        const QString text = ToastUtils::currentText().remove(QChar(0x200B));
        EXPECT_TRUE(text.startsWith("\"preferences.json\" could not be read, so it was set aside as \"" + kept[0] + "\" in "
                                    + QFileInfo(path).absolutePath()))
            << text.toStdString();
        EXPECT_EQ(ToastUtils::host()->actionLabel(), "Show");
        // Another message of the start takes its place: once that one ends, it comes back.
        ToastUtils::showInfo("Please add API configuration first", 50);
        ASSERT_TRUE(waitUntil([] { return ToastUtils::currentText().contains("could not be read"); }, 4000))
            << "the notice comes back until it is seen";
        EXPECT_EQ(ToastUtils::host()->actionLabel(), "Show");
        EXPECT_TRUE(ToastUtils::host()->pressAction());
        EXPECT_EQ(RecordingPlatform::revealer().revealed, QStringList{QFileInfo(path).dir().filePath(kept[0])});
        QFile aside(QFileInfo(path).dir().filePath(kept[0]));
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
        EXPECT_EQ(aside.readAll(), whole.chopped(1));
    }
    runEventsFor(1500);
    EXPECT_FALSE(ToastUtils::isShowing()) << "seen: it does not come back";
    ToastUtils::clearSnackBars();
    StoreNotices::setListener({});
    Preferences::instance().reload();
    QMainWindow again;
    ASSERT_NE(startWithoutTheTimer(again), nullptr);
    again.show();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_FALSE(ToastUtils::currentText().contains("could not be read")) << "the next start does not tell again";
}

// A file set aside and a failed write of the same moment are told in one message, the file first;
// a failed write alone is an error message of its own.
TEST_F(ShellFixture, AFailedWriteOfTheSameMomentIsToldWithTheSetAsideFile)
{
    start();
    StoreNoticeToasts::install();
    StoreNotices::fileSetAside("/p/drafts.json", "/p/drafts.json.unreadable-20240501-134502");
    StoreNotices::writeFailed("The setting was not saved: disk full");
    ASSERT_TRUE(waitUntil([] { return ToastUtils::isShowing(); }));
    const QString text = ToastUtils::currentText().remove(QChar(0x200B));
    EXPECT_TRUE(text.startsWith("\"drafts.json\" could not be read")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("\nThe setting was not saved: disk full")) << text.toStdString();
    EXPECT_TRUE(ToastUtils::host()->pressAction());
    StoreNotices::writeFailed("The setting was not saved: disk full");
    ASSERT_TRUE(waitUntil([] { return ToastUtils::isShowing(); }));
    EXPECT_EQ(ToastUtils::currentText().remove(QChar(0x200B)), "The setting was not saved: disk full");
    EXPECT_EQ(ToastUtils::host()->actionLabel(), QString());
    StoreNotices::setListener({});
}

TEST(StoreNoticeToasts, TheSetAsideNoticeIsInTheUiLanguage)
{
    const QList<StoreNotices::SetAside> files{{"/home/u/.config/Kivel/preferences.json", "/home/u/.config/Kivel/preferences.json.unreadable-20240501-134502"},
                                              {"/home/u/.local/share/Kivel/memories/c1.json", "/home/u/.local/share/Kivel/memories/c1.json.unreadable-20240501-134502"}};
    EXPECT_EQ(StoreNoticeToasts::setAsideText(files),
              "\"preferences.json\" could not be read, so it was set aside as \"preferences.json.unreadable-20240501-134502\" in "
              "/home/u/.config/Kivel, and a new one is started.\n"
              "\"c1.json\" could not be read, so it was set aside as \"c1.json.unreadable-20240501-134502\" in "
              "/home/u/.local/share/Kivel/memories, and a new one is started.");
    UiLanguage::setChinese(true);
    EXPECT_EQ(StoreNoticeToasts::setAsideText({files[0]}),
              QString::fromUtf8("无法读取“preferences.json”，已将其另存为 /home/u/.config/Kivel 中的“preferences.json.unreadable-20240501-134502”，并重新开始一个新的。"));
    UiLanguage::setChinese(false);
}

// Qt Multimedia and the sound libraries under it come with the media module, which the first
// player, video or microphone loads: a start that shows the window plays nothing.
TEST(AppStartup, TheFirstWindowLeavesTheMediaModuleUnloaded)
{
    if (MediaFeature::moduleLoaded()) {
        GTEST_SKIP() << "an earlier test of this process loaded it";
    }
    QMainWindow window;
    ASSERT_NE(startWithoutTheTimer(window), nullptr);
    window.show();
    ASSERT_TRUE(waitUntil([] { return MomentAutoScheduler::isInitialized(); })) << "the work after the first paint ran";
    EXPECT_FALSE(MediaFeature::moduleLoaded());
    EXPECT_TRUE(SpeechPlayers::make() != nullptr);
    EXPECT_TRUE(MediaFeature::moduleLoaded()) << "the start installed the loading factories";
}

// Every side page of the chat screen is given at start-up by the feature that makes it: none
// is missing, none is a stand-in.
TEST(AppStartup, EverySidePageOfTheChatScreenIsTheFeaturesOwnPage)
{
    QMainWindow window;
    ASSERT_NE(startWithoutTheTimer(window), nullptr);
    Json record{{"id", "chat-pages"}, {"title", "T"}, {"role", {{"name", "Aria"}, {"id", "r1"}}}, {"messages", Json::array()}};
    ChatMetaManager::instance().addChatRecord(record);
    ChatDetailPage chat(record, {});
    const std::map<QString, const char*> pages{
        {"management", "ChatManagementPage"},  {"topics", "ChatManagementPage"},     {"search", "ChatSearchPage"},
        {"share", "ScreenshotPreviewPage"},    {"prompts", "QWidget"},               {"eventbook", "ChatEventBookSettingsPage"},
        {"memory", "MemoryManagementPage"},    {"voice", "VoiceCallPage"},           {"debug", "ContextDebugDialog"},
        {"tool_test", "ToolTestPage"},
    };
    EXPECT_EQ(ChatDetailPage::sidePageIds().size(), qsizetype(pages.size()));
    for (const QString& id : ChatDetailPage::sidePageIds()) {
        SCOPED_TRACE(id.toStdString());
        ASSERT_TRUE(pages.count(id));
        std::unique_ptr<QWidget> page(chat.sidePage(id));
        ASSERT_NE(page, nullptr);
        EXPECT_STREQ(page->metaObject()->className(), pages.at(id));
        if (id == "prompts") {
            EXPECT_EQ(page->objectName(), "injectedPromptsManagerPage");
        }
    }
}

TEST(AppTheme, ASchemeSolvedAheadForAnotherColourIsNotUsed)
{
    std::thread([] { AppTheme::solveAhead(0xFFDC2626); }).join();
    AppTheme::apply(0xFF16A34A);
    const ColorScheme expected = ColorScheme::darkFromSeed(0xFF16A34A);
    EXPECT_EQ(AppTheme::scheme().primary, expected.primary);
    EXPECT_EQ(qApp->styleSheet(), AppTheme::styleSheet(expected));
    // Taken or not, it is used once at most: the next apply of its colour solves afresh.
    AppTheme::apply(0xFFDC2626);
    EXPECT_EQ(AppTheme::scheme().primary, ColorScheme::darkFromSeed(0xFFDC2626).primary);
}

// A warm-up thread never told that the application exists stops without touching Qt's font
// database, so a process that ends early does not wait for it forever.
TEST(FontConfigWarmUp, AThreadNeverToldOfTheApplicationStopsAtTheWait)
{
    FontConfigWarmUp::start();
    auto waited = std::async(std::launch::async, [] { FontConfigWarmUp::wait(); });
    ASSERT_EQ(waited.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the wait hangs";
    FontConfigWarmUp::applicationReady(); // too late: nothing is started again
    auto again = std::async(std::launch::async, [] { FontConfigWarmUp::wait(); });
    EXPECT_EQ(again.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}
