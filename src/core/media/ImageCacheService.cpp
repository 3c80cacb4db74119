#include "core/media/ImageCacheService.h"

#include "core/common/AppPaths.h"
#include "core/store/FileNameUtils.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {
QString extensionOf(const QString& path)
{
    const QString last = QFileInfo(path).fileName();
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) return QStringLiteral(".jpg");
    return last.mid(dot).toLower();
}

std::optional<QByteArray> readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    return f.readAll();
}

QString nameFor(const QByteArray& content, const QString& sourcePath)
{
    return QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()) + extensionOf(sourcePath);
}
}

QString ImageCacheService::directory()
{
    return AppPaths::documentsDir() + QStringLiteral("/image_cache");
}

QString ImageCacheService::reference(const QString& cachedPath)
{
    return QStringLiteral("rel://image_cache/") + QFileInfo(cachedPath).fileName();
}

QString ImageCacheService::cachedFileName(const QString& sourcePath)
{
    const auto content = readAll(sourcePath);
    return content ? nameFor(*content, sourcePath) : QString();
}

std::optional<QString> ImageCacheService::cacheImage(const QString& sourcePath)
{
    try {
        if (!QFileInfo(sourcePath).isFile()) return std::nullopt;
        const auto content = readAll(sourcePath);
        if (!content) return std::nullopt;
        if (!QDir().mkpath(directory())) return std::nullopt;
        const QString target = FileNameUtils::childPath(directory(), nameFor(*content, sourcePath));
        if (QFileInfo::exists(target)) return target;
        QSaveFile out(target);
        if (!out.open(QIODevice::WriteOnly) || out.write(*content) != content->size() || !out.commit()) {
            qWarning().noquote() << "Image cache - copying failed:" << sourcePath;
            return std::nullopt;
        }
        return target;
    } catch (const std::exception& e) {
        qWarning().noquote() << "Image cache - copying failed:" << e.what();
        return std::nullopt;
    }
}
