#include "core/livepage/LivePageTempFile.h"

#include "core/common/AppPaths.h"
#include "core/common/KivelError.h"
#include "core/common/TestReset.h"
#include "core/livepage/LivePageManager.h"
#include "core/store/StoreFiles.h"

#include <QDebug>
#include <QFileInfo>
#include <QSet>

namespace {
// Files found unreadable that could not be set aside (or not opened): no save replaces them.
QSet<QString>& unreadableKept()
{
    static QSet<QString> paths;
    return paths;
}
const bool registered = (TestReset::add([] { unreadableKept().clear(); }), true);
}

QString LivePageTempFile::directory() { return AppPaths::documentsDir() + QStringLiteral("/livepage_temp"); }

std::optional<QString> LivePageTempFile::pathFor(const QString& chatId, const QString& slug)
{
    if (!LivePageManager::isValidSlug(slug)) return std::nullopt;
    if (chatId.isEmpty() || chatId.contains(QLatin1Char('/')) || chatId.contains(QLatin1Char('\\'))
        || chatId.contains(QLatin1String("..")) || chatId.contains(QChar(0)))
        return std::nullopt;
    return directory() + QLatin1Char('/') + chatId + QLatin1Char('_') + slug + QStringLiteral(".json");
}

void LivePageTempFile::saveToTempFile(const QString& chatId, const QString& slug, const Json& data)
{
    const auto path = pathFor(chatId, slug);
    if (!path) {
        qWarning().noquote() << "[LivePage] no temp file for this chat id and slug:" << slug;
        return;
    }
    if (unreadableKept().contains(*path) && QFileInfo::exists(*path)) {
        qWarning().noquote() << "[LivePage] not written over a temp file that cannot be read:" << *path;
        return;
    }
    unreadableKept().remove(*path);
    try {
        StoreFiles::ensureDir(directory());
        StoreFiles::writeFile(*path, QByteArray::fromStdString(data.dump()));
    } catch (const std::exception& e) {
        qWarning().noquote() << "[LivePage] saving the temp file failed:" << errorText(e);
    }
}

std::optional<Json> LivePageTempFile::loadFromTempFile(const QString& chatId, const QString& slug)
{
    const auto path = pathFor(chatId, slug);
    if (!path || !QFileInfo::exists(*path)) return std::nullopt;
    try {
        Json j = StoreFiles::readJson(*path);
        if (j.is_object()) {
            // Readable again (the user mended it): the page holds its data and saves over it.
            unreadableKept().remove(*path);
            return j;
        }
        throw StoreFiles::Unreadable(QStringLiteral("not a JSON object"));
    } catch (const StoreFiles::Unreadable& e) {
        // The page saves its data whole: kept for the user, not written over by the next save.
        qWarning().noquote() << "[LivePage] the temp file cannot be read:" << errorText(e);
        if (StoreFiles::setAside(*path).isEmpty()) unreadableKept().insert(*path);
    } catch (const std::exception& e) {
        qWarning().noquote() << "[LivePage] reading the temp file failed:" << errorText(e);
        unreadableKept().insert(*path);
    }
    return std::nullopt;
}
