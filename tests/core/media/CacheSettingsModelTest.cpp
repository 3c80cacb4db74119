#include "core/media/CacheSettingsModel.h"

#include "core/media/ImageCacheService.h"
#include "core/media/SpeechService.h"
#include "core/store/DbService.h"
#include "core/store/Preferences.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

TEST(CacheSettingsModel, StoredValuesAreShownClampedAndWrittenBackOnlyOnSave)
{
    SpeechService::setCacheClearProbability(0.8);
    SpeechService::setCacheClearDays(45);
    ImageCacheService::setMaxCacheSize(10LL * 1048576);
    ImageCacheService::setCacheExpiryDays(200);
    CacheSettingsModel m;
    m.load();
    EXPECT_DOUBLE_EQ(m.speechProbability, 0.5);
    EXPECT_EQ(m.speechDays, 30);
    EXPECT_EQ(m.imageMaxMb, 50);
    EXPECT_EQ(m.imageExpiryDays, 91);
    EXPECT_EQ(m.imageExpiryText(), "91days");
    EXPECT_EQ(SpeechService::getCacheClearProbability(), 0.8);
    EXPECT_EQ(ImageCacheService::getMaxCacheSize(), 10LL * 1048576);

    m.saveSpeech();
    m.saveImage();
    EXPECT_EQ(SpeechService::getCacheClearProbability(), 0.5);
    EXPECT_EQ(SpeechService::getCacheClearDays(), 30);
    EXPECT_EQ(ImageCacheService::getMaxCacheSize(), 52428800);
    EXPECT_EQ(ImageCacheService::getCacheExpiryDays(), 91);
}

TEST(CacheSettingsModel, TheEndOfTheExpirySliderMeansNever)
{
    ImageCacheService::setCacheExpiryDays(ImageCacheService::kNeverExpire);
    CacheSettingsModel m;
    m.load();
    EXPECT_EQ(m.imageExpirySliderPosition(), 91);
    EXPECT_EQ(m.imageExpiryText(), "Never expire");
    m.imageExpiryDays = CacheSettingsModel::imageExpiryDaysAt(90);
    m.saveImage();
    EXPECT_EQ(ImageCacheService::getCacheExpiryDays(), 90);
    m.imageExpiryDays = CacheSettingsModel::imageExpiryDaysAt(91);
    m.saveImage();
    EXPECT_EQ(ImageCacheService::getCacheExpiryDays(), ImageCacheService::kNeverExpire);
}

// The chance of a speech-cache clean-up is a fraction: it must come back as set, from the
// store and from the file a later start reads, and pass through the settings page unchanged.
TEST(CacheSettingsModel, TheSpeechCleanUpChanceKeepsItsValue)
{
    EXPECT_DOUBLE_EQ(SpeechService::getCacheClearProbability(), 0.1) << "absent";
    CacheSettingsModel fresh;
    fresh.load();
    EXPECT_DOUBLE_EQ(fresh.speechProbability, 0.1);
    for (double chance : {0.05, 0.1, 0.25, 0.35, 0.45, 0.5}) {
        SCOPED_TRACE(chance);
        SpeechService::setCacheClearProbability(chance);
        EXPECT_DOUBLE_EQ(SpeechService::getCacheClearProbability(), chance);
        Preferences::instance().reload();
        EXPECT_DOUBLE_EQ(SpeechService::getCacheClearProbability(), chance) << "as a later start reads it";
        CacheSettingsModel m;
        m.load();
        EXPECT_DOUBLE_EQ(m.speechProbability, chance);
        SpeechService::setCacheClearProbability(0.0);
        m.saveSpeech();
        EXPECT_DOUBLE_EQ(SpeechService::getCacheClearProbability(), chance);
    }
}

// Saving the image settings applies the new limit at once; what messages show stays, and the
// page is told how far above the limit the folder stays because of them.
TEST(CacheSettingsModel, SavingALowerLimitAppliesItAndReportsWhatMessagesKeepAbove)
{
    const qint64 mb = 1048576;
    QDir().mkpath(ImageCacheService::directory());
    const auto file = [](const char* seed, qint64 bytes, int ageDays) {
        const QString path = ImageCacheService::directory() + "/"
            + QString::fromLatin1(QCryptographicHash::hash(seed, QCryptographicHash::Sha256).toHex()) + ".jpg";
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        EXPECT_TRUE(f.resize(bytes)); // sparse: the size counts, the disk stays empty
        EXPECT_TRUE(f.setFileTime(QDateTime::currentDateTime().addDays(-ageDays), QFileDevice::FileModificationTime));
        return path;
    };
    const QString shown = file("shown", 60 * mb, 9);
    const QString unused = file("unused", 10 * mb, 1);
    DbService().appendChatMessage("c1", Json{{"role", "user"}, {"content", ss("![Image](rel://image_cache/" + QFileInfo(shown).fileName() + ")")}});

    CacheSettingsModel m;
    m.load();
    EXPECT_EQ(m.imageOverLimitText(), "") << "within the default limit";
    m.imageMaxMb = 50;
    m.saveImage();
    EXPECT_FALSE(QFileInfo::exists(unused));
    EXPECT_TRUE(QFileInfo::exists(shown));
    EXPECT_EQ(m.imageStats["fileCount"], 1);
    EXPECT_EQ(m.imageOverLimitText(), "10.00 MB above the limit stay: pictures that messages, roles or moments show (1)");
    CacheSettingsModel reopened;
    reopened.load();
    EXPECT_EQ(reopened.imageOverLimitText(), m.imageOverLimitText());
}
