#include "core/store/Preferences.h"
#include "core/media/ImageCacheService.h"
#include "core/media/SpeechService.h"
#include "core/media/VideoCacheService.h"
#include "core/common/Clock.h"
#include "core/l10n/Tx.h"
#include "core/store/DbService.h"
#include "support/TaskRunner.h"
#include "support/UiTestHelpers.h"
#include "ui/framework/Navigator.h"
#include "ui/framework/PopupDialog.h"
#include "ui/settings/SpeechCacheSettingsPage.h"
#include "ui/shell/ToastUtils.h"
#include "ui/widgets/EnhancedSlider.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {
void picture(const QString& name)
{
    QDir().mkpath(ImageCacheService::directory());
    QFile f(ImageCacheService::directory() + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("picture");
}
int pictures() { return int(QDir(ImageCacheService::directory()).entryList(QDir::Files).size()); }
QLabel* stats(QWidget* page) { return page->findChild<QLabel*>("imageStats"); }

// The page in a shown window whose toasts can be read back.
struct Shown {
    QWidget window;
    Navigator* nav = new Navigator(&window);
    ToastHost* host = new ToastHost(&window);
    SpeechCacheSettingsPage* page = new SpeechCacheSettingsPage(&window);
    Shown()
    {
        ToastUtils::setHost(host);
        Navigator::setRoot(nav);
        nav->resize(420, 800);
        window.resize(420, 800);
        page->resize(420, 800);
        window.show();
    }
    ~Shown()
    {
        ToastUtils::setHost(nullptr);
        Navigator::setRoot(nullptr);
    }
    // Answers the confirmation that the page opens.
    void answer(const QString& button)
    {
        ASSERT_TRUE(waitUntil([&] { return nav->topDialog() != nullptr; }));
        QAbstractButton* b = findButton(nav->topDialog(), button);
        ASSERT_TRUE(b);
        b->click();
    }
};
}

TEST(SpeechCacheSettingsPage, PictureCleanUpAsksFirstAndCancelKeepsThem)
{
    picture("a.png");
    picture("b.png");
    Shown shown;
    SpeechCacheSettingsPage* page = shown.page;
    ASSERT_TRUE(stats(page));
    EXPECT_TRUE(stats(page)->text().startsWith("Image cache file count: 2\n"));

    QPushButton* clearAll = page->findChild<QPushButton*>("clearAllImages");
    ASSERT_TRUE(clearAll);
    clearAll->click();
    shown.answer("Cancel");
    ASSERT_TRUE(waitUntil([&] { return clearAll->isEnabled() && clearAll->text() == "Clear All"; }));
    EXPECT_EQ(pictures(), 2);
    ASSERT_TRUE(waitUntil([&] { return shown.nav->topDialog() == nullptr; }));

    clearAll->click();
    shown.answer("Confirm");
    ASSERT_TRUE(waitUntil([] { return ToastUtils::currentText() == "Cleared 2 image cache files"; })) << ToastUtils::currentText().toStdString();
    EXPECT_EQ(pictures(), 0);
    EXPECT_TRUE(stats(page)->text().startsWith("Image cache file count: 0\n"));
}

TEST(SpeechCacheSettingsPage, ImageSettingsAreSavedOnceAfterTheSliderRests)
{
    ImageCacheService::setMaxCacheSize(10LL * 1048576);
    Shown shown;
    SpeechCacheSettingsPage* page = shown.page;
    EXPECT_EQ(page->model().imageMaxMb, 50);
    auto sliders = page->findChildren<EnhancedSlider*>();
    ASSERT_EQ(sliders.size(), 4);
    EnhancedSlider* size = sliders[2];
    size->plusButton()->click();
    size->plusButton()->click();
    EXPECT_EQ(page->model().imageMaxMb, 150);
    EXPECT_EQ(ImageCacheService::getMaxCacheSize(), 10LL * 1048576); // not yet
    ASSERT_TRUE(waitUntil([] { return ImageCacheService::getMaxCacheSize() == 150LL * 1048576; }, 3000));
    EXPECT_EQ(ToastUtils::currentText(), "Settings saved");
}

// A lower limit, once saved, removes the pictures nothing shows; the page then says what stays
// above it because messages show it.
TEST(SpeechCacheSettingsPage, ALowerLimitIsAppliedAndWhatMessagesKeepAboveItIsShown)
{
    const qint64 mb = 1048576;
    QDir().mkpath(ImageCacheService::directory());
    const QString shownName = QString(64, 'a') + ".png", unusedName = QString(64, 'b') + ".png";
    for (const QString& name : {shownName, unusedName}) {
        QFile f(ImageCacheService::directory() + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(120 * mb)); // sparse
    }
    DbService().appendChatMessage("c1", Json{{"role", "user"}, {"content", ss("![Image](rel://image_cache/" + shownName + ")")}});
    ImageCacheService::setMaxCacheSize(300 * mb);
    Shown shown;
    SpeechCacheSettingsPage* page = shown.page;
    auto* over = page->findChild<QLabel*>("imageOverLimit");
    ASSERT_TRUE(over);
    EXPECT_FALSE(over->isVisibleTo(page));
    EnhancedSlider* size = page->findChildren<EnhancedSlider*>()[2];
    for (int i = 0; i < 4; ++i) size->minusButton()->click(); // 300 -> 100 MB
    ASSERT_TRUE(waitUntil([] { return ImageCacheService::getMaxCacheSize() == 100 * 1048576LL; }, 3000));
    ASSERT_TRUE(waitUntil([&] { return over->isVisibleTo(page); }, 3000));
    EXPECT_EQ(pictures(), 1);
    EXPECT_TRUE(QFileInfo::exists(ImageCacheService::directory() + "/" + shownName));
    EXPECT_EQ(over->text(), "20.00 MB above the limit stay: pictures that messages, roles or moments show (1)");
    EXPECT_TRUE(stats(page)->text().startsWith("Image cache file count: 1\n"));
}

// The speech settings are stored once the slider rests, not on each of its steps, each with its
// clamped partner; steps still pending when the page goes are stored then.
TEST(SpeechCacheSettingsPage, SpeechSettingsAreSavedOnceTheSliderRestsWithTheirClampedPartner)
{
    SpeechService::setCacheClearProbability(0.8);
    SpeechService::setCacheClearDays(3);
    auto page = std::make_unique<SpeechCacheSettingsPage>();
    page->show();
    auto sliders = page->findChildren<EnhancedSlider*>();
    ASSERT_EQ(sliders.size(), 4);
    EXPECT_EQ(SpeechService::getCacheClearProbability(), 0.8);
    int writes = 0;
    QObject::connect(&Preferences::instance(), &Preferences::changed, [&] { ++writes; });
    for (int i = 0; i < 5; ++i) sliders[1]->plusButton()->click();
    EXPECT_EQ(SpeechService::getCacheClearDays(), 3) << "not on each step";
    ASSERT_TRUE(waitUntil([] { return SpeechService::getCacheClearDays() == 8; }, 3000));
    EXPECT_EQ(SpeechService::getCacheClearProbability(), 0.5);
    EXPECT_EQ(writes, 2) << "the two values once";

    sliders[0]->minusButton()->click();
    ASSERT_TRUE(waitUntil([] { return SpeechService::getCacheClearProbability() < 0.5; }, 3000)) << "the probability too";
    EXPECT_DOUBLE_EQ(SpeechService::getCacheClearProbability(), 0.45);

    sliders[1]->plusButton()->click();
    sliders[3]->plusButton()->click();
    page.reset();
    EXPECT_EQ(SpeechService::getCacheClearDays(), 9) << "stored when the page goes";
    EXPECT_NE(ImageCacheService::getCacheExpiryDays(), 30);
}

namespace {
void videoFile(const QString& name, qint64 ageDays)
{
    QDir().mkpath(VideoCacheService::directory());
    QFile f(VideoCacheService::directory() + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(1048576, 'v'));
    f.flush();
    ASSERT_TRUE(f.setFileTime(Clock::now().addDays(-ageDays), QFileDevice::FileModificationTime));
}
int videos() { return int(QDir(VideoCacheService::directory()).entryList(QDir::Files).size()); }
}

TEST(SpeechCacheSettingsPage, VideoCleanUpsActAtOnceAndShowTheNewStatistics)
{
    videoFile("old.mp4", 9);
    videoFile("new.mp4", 1);
    videoFile("newer.webm", 0);
    picture("a.png");
    Shown shown;
    SpeechCacheSettingsPage* page = shown.page;
    QLabel* box = page->findChild<QLabel*>("videoStats");
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), "Video cache file count: 3\nVideo cache total size: 3.00\nVideo cache expired count: 1\n"
                           "Video cache max cache size: 500 MB");
    page->findChild<QPushButton*>("clearExpiredVideos")->click();
    EXPECT_EQ(ToastUtils::currentText(), "Cleared 1 expired video cache files");
    EXPECT_EQ(shown.nav->topDialog(), nullptr) << "video clean-ups ask nothing";
    EXPECT_EQ(videos(), 2);
    EXPECT_TRUE(box->text().startsWith("Video cache file count: 2\nVideo cache total size: 2.00\nVideo cache expired count: 0\n"));
    page->findChild<QPushButton*>("clearAllVideos")->click();
    EXPECT_EQ(ToastUtils::currentText(), "Cleared 2 video cache files");
    EXPECT_EQ(videos(), 0);
    EXPECT_EQ(pictures(), 1) << "the pictures are another cache";
    page->findChild<QPushButton*>("clearAllVideos")->click();
    EXPECT_EQ(ToastUtils::currentText(), "Cleared 0 video cache files");
}

TEST(SpeechCacheSettingsPage, VideoSectionInChinese)
{
    UiLanguage::setChinese(true);
    videoFile("a.mp4", 0);
    Shown shown;
    QLabel* box = shown.page->findChild<QLabel*>("videoStats");
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), "视频缓存文件数量: 1\n视频缓存总大小: 1.00\n视频缓存过期数量: 0\n视频缓存最大缓存大小: 500");
    shown.page->findChild<QPushButton*>("clearAllVideos")->click();
    EXPECT_EQ(ToastUtils::currentText(), "已清理视频缓存文件: 1 个");
}
