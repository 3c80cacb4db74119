#include "core/media/ImageCacheReferences.h"

#include "core/common/AppPaths.h"
#include "core/common/Clock.h"
#include "core/media/CacheSettingsModel.h"
#include "core/media/ImageCacheService.h"
#include "core/store/DbService.h"
#include "core/store/StorageService.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {
QString digest(const char* seed) { return QString::fromLatin1(QCryptographicHash::hash(seed, QCryptographicHash::Sha256).toHex()); }

QString cachedFile(const QString& name, qint64 ageDays)
{
    QDir().mkpath(ImageCacheService::directory());
    const QString path = ImageCacheService::directory() + "/" + name;
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(100, 'p'));
    f.flush();
    EXPECT_TRUE(f.setFileTime(Clock::now().addDays(-ageDays), QFileDevice::FileModificationTime));
    return path;
}
}

TEST(ImageCacheReferences, ScanFindsEveryWholeDigestWhereverItStands)
{
    const QString d = digest("a"), e = digest("b");
    struct Case {
        QString text;
        QStringList found;
    } cases[] = {
        {"rel://image_cache/" + d, {d}}, // the text ends right after the digest
        {"![Image](rel://image_cache/" + d + ".png)", {d}},
        {"/home/u/Documents/image_cache/" + d + ".jpg and rel://image_cache/" + e + ".gif", {d, e}},
        {"rel://image_cache/" + d.left(63), {}},         // cut short at the end
        {"rel://image_cache/" + d.toUpper() + ".png", {}}, // the cache names in lower case
        {"image_cache/image_cache/" + d, {d}},
    };
    for (const Case& c : cases) {
        QSet<QString> out;
        ImageCacheReferences::scan(c.text.toUtf8(), out);
        EXPECT_EQ(out, QSet<QString>(c.found.begin(), c.found.end())) << c.text.toStdString();
    }
}

// A picture that only a chat's record names (its role's background) counts as shown, as does
// one that only an archived topic holds.
TEST(ImageCacheReferences, ChatBackgroundsAndArchivedTopicsCount)
{
    DbService db;
    db.saveChatMetaDataFromRecord(Json{{"id", "c1"},
                                       {"title", "Chat"},
                                       {"role", Json{{"name", "R"}, {"background", ss(ImageCacheService::directory() + "/" + digest("background") + ".png")}}}});
    StorageService().saveChatHistory(
        "c1", Json::array({Json{{"role", "user"}, {"content", ss("![Image](rel://image_cache/" + digest("archived") + ".png)")}}}), "Old topic");
    const QSet<QString> shown = ImageCacheReferences::collect();
    EXPECT_TRUE(shown.contains(digest("background")));
    EXPECT_TRUE(shown.contains(digest("archived")));
    EXPECT_FALSE(shown.contains(digest("nothing")));
}

// "Clear expired" deletes only the expired pictures nothing shows and says how many it kept.
TEST(ImageCacheReferences, ClearingExpiredSparesWhatMessagesShow)
{
    const QString shownOld = cachedFile(digest("message") + ".png", 40);
    const QString unshownOld = cachedFile(digest("unused") + ".png", 40);
    const QString unshownNew = cachedFile(digest("fresh") + ".png", 1);
    DbService db;
    db.saveChatMetaDataFromRecord(Json{{"id", "c1"}, {"title", "Chat"}});
    db.appendChatMessage("c1", Json{{"role", "user"}, {"content", ss("![Image](rel://image_cache/" + digest("message") + ".png)")}});
    ImageCacheService::setCacheExpiryDays(30);
    const auto r = ImageCacheService::clearExpiredCache();
    EXPECT_EQ(r.removed, 1);
    EXPECT_EQ(r.kept, 1);
    EXPECT_FALSE(r.unreadable);
    EXPECT_TRUE(QFileInfo::exists(shownOld));
    EXPECT_FALSE(QFileInfo::exists(unshownOld));
    EXPECT_TRUE(QFileInfo::exists(unshownNew));
    EXPECT_EQ(CacheSettingsModel::imageExpiryNotice(r).text.toStdString(),
              "Cleared 1 expired image cache files; kept 1 that messages, roles or moments still show");
    EXPECT_FALSE(CacheSettingsModel::imageExpiryNotice(r).error);
    EXPECT_EQ(CacheSettingsModel::imageExpiryNotice({3, 0, false}).text.toStdString(), "Cleared 3 expired image cache files");
}

// When what shows the pictures cannot be read, neither clean-up deletes anything.
TEST(ImageCacheReferences, UnreadableReferencesRemoveNothing)
{
    const QString a = cachedFile(digest("a") + ".png", 40);
    const QString b = cachedFile(digest("b") + ".png", 40);
    DbService db;
    db.saveChatMetaDataFromRecord(Json{{"id", "c1"}, {"title", "Chat"}});
    db.database().exec(QStringLiteral("DROP TABLE moment_images"));
    EXPECT_THROW(ImageCacheReferences::collect(), std::exception);

    ImageCacheService::setCacheExpiryDays(30);
    const auto expired = ImageCacheService::clearExpiredCache();
    EXPECT_EQ(expired.removed, 0);
    EXPECT_TRUE(expired.unreadable);
    const auto notice = CacheSettingsModel::imageExpiryNotice(expired);
    EXPECT_TRUE(notice.error);
    EXPECT_TRUE(notice.text.contains("none was deleted")) << notice.text.toStdString();

    ImageCacheService::setMaxCacheSize(50);
    EXPECT_EQ(ImageCacheService::ensureCacheSize().removed, 0);
    EXPECT_TRUE(QFileInfo::exists(a));
    EXPECT_TRUE(QFileInfo::exists(b));
}
