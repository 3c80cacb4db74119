/*
 * Turns an editor form or a ready card into a card file on disk, or into PNG bytes with the card
 * embedded. For pictures the extension picks the route: JPEG is decoded and encoded again as PNG,
 * PNG bytes are passed on as read, and both end in PngProcessor::embedJsonInPng. The two exports
 * add a file name stamped with the current time and store the result through writeFile, while the
 * picture functions return bytes for the caller to store.
 */
#include "core/roles/RoleCardExport.h"
#include "core/util/UntrustedImage.h"

#include "core/common/AppPaths.h"
#include "core/common/Clock.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"
#include "core/roles/PngProcessor.h"
#include "core/roles/RoleCard.h"
#include "core/store/FileNameUtils.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSaveFile>

namespace {
QString cappedName(const QString& name)
{
    QString s = name.left(RoleCardExport::kMaxNameLength);
    // The cap counts UTF-16 units, so it can fall inside a surrogate pair. With 79 letters
    // followed by an emoji, unit 80 is only the first half of the emoji; dropping it leaves the 79
    // letters.
    if (!s.isEmpty() && s.back().isHighSurrogate()) s.chop(1);
    return s;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        throw KivelError(tx("Cannot read file: ", "无法读取文件: ") + path);
    }
    return f.readAll();
}

// Decodes whatever picture the bytes hold and writes it as PNG; empty when it does not decode.
// A picture past the size cap is refused with that cause.
QByteArray reencodeAsPng(const QByteArray& bytes)
{
    if (const QString tooLarge = UntrustedImage::sizeRefusal(bytes.size()); !tooLarge.isEmpty()) throw KivelError(tooLarge);
    const QImage image = UntrustedImage::decode(bytes);
    if (image.isNull()) return {};
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    // A failed encode gives the same empty result as a failed decode, so callers need one check
    // for both.
    if (!image.save(&buffer, "png")) return {};
    return out;
}
}

QString RoleCardExport::jsonFileName(const QString& roleName, qint64 epochMs)
{
    // The name is cut before the stamp and extension are added, so a long name cannot push them
    // out: "Ann" at 1700000000000 reaches the sanitizer as "Ann_1700000000000.json".
    return FileNameUtils::sanitizeFileName(cappedName(roleName) + QLatin1Char('_') + QString::number(epochMs)
                                           + QStringLiteral(".json"));
}

QString RoleCardExport::pngFileName(const QString& roleName, qint64 epochMs)
{
    return FileNameUtils::sanitizeFileName(cappedName(roleName) + QLatin1Char('_') + QString::number(epochMs)
                                           + QStringLiteral(".png"));
}

QString RoleCardExport::avatarFileName(const QString& roleName, qint64 epochMs)
{
    // Offered in a save dialog, but still a name made from outside text: made safe as well.
    return FileNameUtils::sanitizeFileName(cappedName(roleName) + QStringLiteral("_avatar_") + QString::number(epochMs)
                                           + QStringLiteral(".png"));
}

void RoleCardExport::writeFile(const QString& path, const QByteArray& bytes)
{
    // QSaveFile writes to a temporary file and puts it in place at commit, so a failed or short
    // write leaves an existing file at `path` as it was.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
        throw KivelError(tx("Cannot write file: ", "无法写入文件: ") + path);
    }
}

QString RoleCardExport::exportJson(const RoleForm& form)
{
    const QString dir = AppPaths::downloadsDir(); // where every export of the application goes
    QDir().mkpath(dir);
    const QString path = FileNameUtils::childPath(dir, jsonFileName(form.name, Clock::nowMs()));
    writeFile(path, RoleCard::toJsonBytes(RoleCard::fromForm(form)));
    return path;
}

QByteArray RoleCardExport::backgroundPngCard(const QString& backgroundPath, const Json& card)
{
    if (backgroundPath.isEmpty()) {
        throw KivelError(tx("Please select background image first", "请先选择背景图片"));
    }
    // Lower case serves the extension test only; the file is opened by its path as given, which
    // matters where file names are case-sensitive.
    const QString lower = backgroundPath.toLower();
    QByteArray png;
    if (lower.endsWith(QLatin1String(".jpg")) || lower.endsWith(QLatin1String(".jpeg"))) {
        png = reencodeAsPng(readAll(backgroundPath));
        if (png.isEmpty()) throw KivelError(tx("Cannot decode image file", "无法解码图片文件"));
    } else if (lower.endsWith(QLatin1String(".png"))) {
        png = readAll(backgroundPath);
    } else {
        throw KivelError(tx("Unsupported image format, please select PNG or JPG file", "不支持的图片格式，请选择PNG或JPG文件"));
    }
    return PngProcessor::embedJsonInPng(png, card, backgroundPath);
}

QString RoleCardExport::exportPng(const RoleForm& form, const QString& backgroundPath)
{
    // The picture is built before the folder is touched, so an unusable background throws without
    // leaving a file behind.
    const QByteArray png = backgroundPngCard(backgroundPath, RoleCard::fromForm(form));
    const QString dir = AppPaths::downloadsDir(); // where every export of the application goes
    QDir().mkpath(dir);
    const QString path = FileNameUtils::childPath(dir, pngFileName(form.name, Clock::nowMs()));
    writeFile(path, png);
    return path;
}

QByteArray RoleCardExport::avatarPngCard(const QString& avatarPath, const Json& card)
{
    const QString lower = avatarPath.toLower();
    const qsizetype dot = lower.lastIndexOf(QLatin1Char('.'));
    // "/a/face.JPG" gives "jpg". A path without a dot is compared whole, and the
    // unsupported-format message then quotes all of it.
    const QString ext = dot < 0 ? lower : lower.mid(dot + 1);
    QByteArray png;
    if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg")) {
        png = reencodeAsPng(readAll(avatarPath));
        if (png.isEmpty()) throw KivelError(tx("Cannot decode avatar image", "无法解码头像图片"));
    } else if (ext == QLatin1String("png")) {
        png = readAll(avatarPath);
    } else {
        throw KivelError(tx("Unsupported avatar image format: ", "不支持的头像图片格式: ") + ext);
    }
    return PngProcessor::embedJsonInPng(png, card, avatarPath);
}
