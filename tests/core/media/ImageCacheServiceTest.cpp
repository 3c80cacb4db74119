#include "core/media/ImageCacheService.h"

#include "core/common/AppPaths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {
QString writeFile(const QString& name, const QByteArray& content)
{
    const QString dir = AppPaths::tempDir() + QStringLiteral("/src");
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(content);
    return path;
}

QString hex(const QByteArray& content)
{
    return QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
}

int cachedFiles()
{
    return int(QDir(ImageCacheService::directory()).entryList(QDir::Files).size());
}
}

TEST(ImageCacheService, NamesByContentAndLowerCaseExtension)
{
    const QByteArray bytes("picture bytes");
    struct Case {
        const char* source;
        const char* suffix;
    };
    const std::vector<Case> cases = {
        {"Photo.JPEG", ".jpeg"}, {"scan.tar.gz", ".gz"}, {"scan", ".jpg"}, {".hidden", ".jpg"}, {"a.PNG", ".png"},
    };
    for (const auto& c : cases) {
        const auto cached = ImageCacheService::cacheImage(writeFile(c.source, bytes));
        ASSERT_TRUE(cached.has_value()) << c.source;
        EXPECT_EQ(QFileInfo(*cached).fileName(), hex(bytes) + c.suffix) << c.source;
        EXPECT_EQ(QFileInfo(*cached).absolutePath(), QFileInfo(ImageCacheService::directory()).absoluteFilePath());
        EXPECT_EQ(ImageCacheService::reference(*cached), "rel://image_cache/" + hex(bytes) + c.suffix);
    }
    QFile f(*ImageCacheService::cacheImage(writeFile("x.png", bytes)));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), bytes);
}

TEST(ImageCacheService, EqualPicturesShareOneFileAndAKnownFileIsLeftAlone)
{
    const QByteArray bytes("same content");
    const auto first = ImageCacheService::cacheImage(writeFile("a.png", bytes));
    ASSERT_TRUE(first);
    const QDateTime stamp = QFileInfo(*first).lastModified();
    EXPECT_EQ(ImageCacheService::cacheImage(writeFile("b.PNG", bytes)), first);
    EXPECT_EQ(QFileInfo(*first).lastModified(), stamp);
    EXPECT_EQ(cachedFiles(), 1);
    EXPECT_NE(ImageCacheService::cacheImage(writeFile("a.jpg", bytes)), first);
    EXPECT_EQ(ImageCacheService::cacheImage(writeFile("c.png", "other")).has_value(), true);
    EXPECT_EQ(cachedFiles(), 3);
}

TEST(ImageCacheService, MissingSourceGivesNothing)
{
    EXPECT_FALSE(ImageCacheService::cacheImage(AppPaths::tempDir() + "/nope.png").has_value());
    EXPECT_FALSE(ImageCacheService::cacheImage(AppPaths::tempDir()).has_value()); // a folder
    EXPECT_EQ(cachedFiles(), 0);
}
