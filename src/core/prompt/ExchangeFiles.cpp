/*
 * Reads and writes whole UTF-8 text files, turning failures to open or write into a KivelError
 * that starts with the caller's prefix.
 */
#include "core/prompt/ExchangeFiles.h"

#include "core/common/AppPaths.h"
#include "core/common/KivelError.h"

#include <QDir>
#include <QFile>

QString ExchangeFiles::readText(const QString& path, const QString& failedPrefix)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw KivelError(failedPrefix + QStringLiteral("cannot open \"%1\": %2").arg(path, file.errorString()));
    return QString::fromUtf8(file.readAll());
}

QString ExchangeFiles::writeTemp(const QString& fileName, const QString& text, const QString& failedPrefix)
{
    // Either separator could point into another folder, so names holding one are refused before
    // anything is created.
    if (fileName.contains(QLatin1Char('/')) || fileName.contains(QLatin1Char('\\')) || fileName.contains(QChar(0)))
        throw KivelError(failedPrefix + QStringLiteral("cannot create file \"%1\": invalid file name").arg(fileName));
    // The result is not tested here; a folder that could not be made shows up as a failed open
    // below.
    QDir().mkpath(AppPaths::tempDir());
    const QString path = AppPaths::tempDir() + QLatin1Char('/') + fileName;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw KivelError(failedPrefix + QStringLiteral("cannot create file \"%1\": %2").arg(path, file.errorString()));
    const QByteArray bytes = text.toUtf8();
    // Flushing pushes buffered bytes out now, so a full disk is noticed here and not silently when
    // the file closes.
    if (file.write(bytes) != bytes.size() || !file.flush())
        throw KivelError(failedPrefix + QStringLiteral("cannot write file \"%1\": %2").arg(path, file.errorString()));
    return path;
}
