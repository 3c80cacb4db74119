#include "core/livepage/LivePageTempFile.h"

#include "core/common/AppPaths.h"
#include "core/common/KivelError.h"
#include "core/livepage/LivePageManager.h"
#include "core/store/StoreFiles.h"

#include <QDebug>
#include <QFileInfo>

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
        if (j.is_object()) return j;
    } catch (const std::exception& e) {
        qWarning().noquote() << "[LivePage] reading the temp file failed:" << errorText(e);
    }
    return std::nullopt;
}
