#include "core/media/ImageCacheService.h"

#include "core/common/AppPaths.h"
#include "core/common/Clock.h"
#include "core/store/DbService.h"
#include "core/store/RecycleBinService.h"
#include "core/store/StorageService.h"

#include <QCryptographicHash>
#include <QMap>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {
QString cachedFile(const QString& name, qint64 bytes, qint64 ageSeconds)
{
    QDir().mkpath(ImageCacheService::directory());
    const QString path = ImageCacheService::directory() + "/" + name;
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(bytes, 'p'));
    f.flush(); // or closing would write and stamp the file anew
    EXPECT_TRUE(f.setFileTime(Clock::now().addSecs(-ageSeconds), QFileDevice::FileModificationTime));
    return path;
}

QString source(const QByteArray& content)
{
    const QString path = AppPaths::tempDir() + "/picked.png";
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(content);
    return path;
}
constexpr qint64 kDay = 86400;
}

TEST(ImageCacheCleanUp, StatisticsCountSizeAndExpiryButNotFolders)
{
    EXPECT_EQ(ImageCacheService::getCacheStats().dump(),
              R"({"fileCount":0,"totalSize":0,"totalSizeMB":"0.00","expiredCount":0,"maxCacheSizeMB":"200"})");
    EXPECT_TRUE(QFileInfo(ImageCacheService::directory()).isDir());
    cachedFile("a.png", 1048576, 31 * kDay);
    cachedFile("b.png", 524288, 30 * kDay + 23 * 3600);
    QDir().mkpath(ImageCacheService::directory() + "/sub");
    ImageCacheService::setMaxCacheSize(50LL * 1048576);
    EXPECT_EQ(ImageCacheService::getCacheStats().dump(),
              R"({"fileCount":2,"totalSize":1572864,"totalSizeMB":"1.50","expiredCount":1,"maxCacheSizeMB":"50"})");
    ImageCacheService::setCacheExpiryDays(ImageCacheService::kNeverExpire);
    EXPECT_EQ(ImageCacheService::getCacheStats()["expiredCount"], 0);
}

TEST(ImageCacheCleanUp, ExpiryCountsWholeDaysStrictlyBeyondTheSetting)
{
    const QString older = cachedFile("old.jpg", 10, 31 * kDay);
    const QString edge = cachedFile("edge.jpg", 10, 30 * kDay + 23 * 3600);
    const QString fresh = cachedFile("new.jpg", 10, 60);
    ImageCacheService::setCacheExpiryDays(ImageCacheService::kNeverExpire);
    EXPECT_EQ(ImageCacheService::clearExpiredCache().removed, 0);
    ImageCacheService::setCacheExpiryDays(30);
    EXPECT_EQ(ImageCacheService::clearExpiredCache().removed, 1);
    EXPECT_FALSE(QFileInfo::exists(older));
    EXPECT_TRUE(QFileInfo::exists(edge));
    EXPECT_TRUE(QFileInfo::exists(fresh));
    QDir().mkpath(ImageCacheService::directory() + "/sub");
    EXPECT_EQ(ImageCacheService::clearAllCache(), 2);
    EXPECT_TRUE(QFileInfo(ImageCacheService::directory() + "/sub").isDir());
    EXPECT_EQ(ImageCacheService::clearAllCache(), 0);
}

namespace {
// A cache file name as the cache makes them: the digest of `seed`, then the ending.
QString digestName(const char* seed)
{
    return QString::fromLatin1(QCryptographicHash::hash(seed, QCryptographicHash::Sha256).toHex()) + ".png";
}
QString ref(const QString& name) { return "rel://image_cache/" + name; }
}

// Above the limit, the oldest pictures that nothing shows go until the folder is within it;
// every picture a live message, a chat's record, a role, a moment or a recycle bin entry
// names stays, even when the folder stays above the limit because of them.
TEST(ImageCacheCleanUp, TheLimitTakesOnlyPicturesNothingShowsOldestFirst)
{
    struct File {
        const char* seed;
        int ageDays;
        bool keptAt550, keptAt300;
    } files[] = {
        {"message", 20, true, true},
        {"deleted message", 19, false, false},
        {"role", 18, true, true},
        {"moment", 17, true, true},
        {"recycle bin", 16, true, true},
        {"nothing old", 15, false, false},
        {"nothing new", 1, true, false},
    };
    QMap<QString, QString> path;
    for (const File& f : files) path[f.seed] = cachedFile(digestName(f.seed), 100, f.ageDays * kDay);

    DbService db;
    db.saveChatMetaDataFromRecord(Json{{"id", "c1"}, {"title", "Chat"}});
    db.appendChatMessage("c1", Json{{"role", "user"}, {"content", ss("look\n![Image](" + ref(digestName("message")) + ")")}});
    const qint64 gone = db.appendChatMessage("c1", Json{{"role", "user"}, {"content", ss("![Image](" + ref(digestName("deleted message")) + ")")}});
    db.deleteChatMessage("c1", gone);
    StorageService storage;
    storage.saveRoleConfigs(Json::array({Json{{"id", "r1"}, {"name", "R"}, {"avatar", ss(ImageCacheService::directory() + "/" + digestName("role"))}}}));
    storage.createMoment(Json{{"id", "m1"}, {"role_id", "r1"}, {"role_name", "R"}, {"content", "post"}, {"timestamp", "2025-01-01T08:00:00.000"},
                              {"created_at", "2025-01-01T08:00:00.000"}, {"images", Json::array({ss(ref(digestName("moment")))})}});
    RecycleBinService::instance().moveToRecycleBin(
        Json{{"id", "c2"}, {"title", "Gone"}, {"messages", Json::array({Json{{"role", "user"}, {"content", ss("![Image](" + ref(digestName("recycle bin")) + ")")}}})}});

    ImageCacheService::setMaxCacheSize(700);
    auto r = ImageCacheService::ensureCacheSize();
    EXPECT_EQ(r.removed, 0) << "within the limit nothing goes";

    ImageCacheService::setMaxCacheSize(550);
    const auto looked = ImageCacheService::ensureCacheSize(true);
    EXPECT_EQ(looked.removed, 2);
    for (const File& f : files) EXPECT_TRUE(QFileInfo::exists(path[f.seed])) << "looking deletes nothing: " << f.seed;
    r = ImageCacheService::ensureCacheSize();
    EXPECT_EQ(r.removed, 2);
    EXPECT_EQ(r.overBytes(), 0);
    for (const File& f : files) EXPECT_EQ(QFileInfo::exists(path[f.seed]), f.keptAt550) << f.seed;

    ImageCacheService::setMaxCacheSize(300);
    r = ImageCacheService::ensureCacheSize();
    for (const File& f : files) EXPECT_EQ(QFileInfo::exists(path[f.seed]), f.keptAt300) << f.seed;
    EXPECT_EQ(r.shownCount, 4);
    EXPECT_EQ(r.overBytes(), 100) << "what stays above the limit is what messages show";
    EXPECT_EQ(ImageCacheService::ensureCacheSize(true).overBytes(), 100);
}

// The pass runs before each new picture is cached; a picture just handed to a message that is
// not stored yet is not taken by the next pass, only once it has long gone unused.
TEST(ImageCacheCleanUp, CachingRunsThePassAndSparesPicturesJustHandedOut)
{
    const QDateTime t0 = QDateTime(QDate(2025, 3, 1), QTime(10, 0));
    Clock::setNow([t0] { return t0; });
    const QString unused = cachedFile(digestName("unused"), 600, 10 * kDay);
    ImageCacheService::setMaxCacheSize(1000);
    const auto first = ImageCacheService::cacheImage(source(QByteArray(600, 'a')));
    ASSERT_TRUE(first);
    {
        // Older than the unused picture: oldest first, it would be the first to go.
        QFile older(*first);
        ASSERT_TRUE(older.open(QIODevice::ReadWrite));
        ASSERT_TRUE(older.setFileTime(t0.addDays(-20), QFileDevice::FileModificationTime));
    }
    EXPECT_TRUE(QFileInfo::exists(unused)) << "1200 bytes only after this picture";
    const auto second = ImageCacheService::cacheImage(source(QByteArray(600, 'b')));
    ASSERT_TRUE(second);
    EXPECT_FALSE(QFileInfo::exists(unused));
    EXPECT_TRUE(QFileInfo::exists(*first)) << "the first picture of the same send stays";
    Clock::setNow([t0] { return t0.addSecs(2 * 3600); });
    const auto r = ImageCacheService::ensureCacheSize();
    EXPECT_EQ(r.removed, 1) << "two hours on, an unused picture is like any other";
    EXPECT_FALSE(QFileInfo::exists(*first));
    EXPECT_TRUE(QFileInfo::exists(*second));
    Clock::setNow({});
}
