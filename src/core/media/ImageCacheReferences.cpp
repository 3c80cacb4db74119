#include "core/media/ImageCacheReferences.h"

#include "core/common/AppPaths.h"
#include "core/store/DbService.h"
#include "core/store/RecycleBinService.h"
#include "core/store/StorageService.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace {
constexpr int kDigestLength = 64;

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

void scanColumns(SqliteDatabase& db, const QString& sql, int columns, QSet<QString>& out)
{
    auto st = db.prepared(sql);
    while (st->step())
        for (int i = 0; i < columns; ++i) {
            const std::string_view v = st->utf8(i);
            if (v.data()) ImageCacheReferences::scan(QByteArray::fromRawData(v.data(), qsizetype(v.size())), out);
        }
    st->reset();
}

void scanFile(const QString& path, QSet<QString>& out)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("a file that can name a picture cannot be read");
    ImageCacheReferences::scan(f.readAll(), out);
}
}

void ImageCacheReferences::scan(const QByteArray& text, QSet<QString>& out)
{
    static const QByteArray marker("image_cache/");
    qsizetype at = 0;
    while ((at = text.indexOf(marker, at)) >= 0) {
        at += marker.size();
        if (text.size() - at < kDigestLength) break;
        bool hex = true;
        for (qsizetype i = at; i < at + kDigestLength && hex; ++i) hex = isLowerHex(text.at(i));
        if (hex) out.insert(QString::fromLatin1(text.constData() + at, kDigestLength));
    }
}

QSet<QString> ImageCacheReferences::collect()
{
    QSet<QString> out;
    DbService store;
    SqliteDatabase& db = store.database();
    // LIKE's "_" matches any character: a superset of the rows that can name a picture.
    scanColumns(db, QStringLiteral("SELECT content, sender_avatar FROM messages WHERE is_deleted = 0 "
                                   "AND (content LIKE '%image_cache/%' OR sender_avatar LIKE '%image_cache/%')"),
                2, out);
    // A chat's record carries its roles' avatars and backgrounds.
    scanColumns(db, QStringLiteral("SELECT data FROM chats WHERE data LIKE '%image_cache/%'"), 1, out);
    scanColumns(db, QStringLiteral("SELECT content, role_avatar FROM moments WHERE content LIKE '%image_cache/%' OR role_avatar LIKE '%image_cache/%'"), 2, out);
    scanColumns(db, QStringLiteral("SELECT image_url FROM moment_images WHERE image_url LIKE '%image_cache/%'"), 1, out);
    const StorageService storage;
    scan(QByteArray::fromStdString(storage.getRoleConfigs().dump()), out);
    scan(QByteArray::fromStdString(storage.getMaskConfigs().dump()), out);
    const QDir bin(RecycleBinService::instance().recycleBinDir());
    for (const QFileInfo& fi : bin.entryInfoList(QDir::Files | QDir::Hidden)) scanFile(fi.absoluteFilePath(), out);
    // The archived topics of every chat, which the user can bring back, and chat records kept
    // as files from before the database.
    QDirIterator histories(AppPaths::documentsDir() + QStringLiteral("/chats"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (histories.hasNext()) scanFile(histories.next(), out);
    return out;
}
