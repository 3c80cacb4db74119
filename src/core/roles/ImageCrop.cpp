#include "core/roles/ImageCrop.h"
#include "core/util/UntrustedImage.h"

#include "core/common/AppPaths.h"
#include "core/common/Clock.h"
#include "core/common/KivelError.h"
#include "core/l10n/Tx.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <cmath>

QSize ImageCrop::targetSize(const QSize& picture, int maxWidth, int maxHeight)
{
    if (picture.width() <= 0 || picture.height() <= 0) return picture;
    const double scale = std::min(double(maxWidth) / picture.width(), double(maxHeight) / picture.height());
    // std::round rounds halves away from zero.
    return QSize(int(std::round(picture.width() * scale)), int(std::round(picture.height() * scale)));
}

bool ImageCrop::keepsPng(const QString& sourcePath) { return sourcePath.toLower().endsWith(QLatin1String(".png")); }

QByteArray ImageCrop::finish(const QByteArray& cropped, const QString& sourcePath, int maxWidth, int maxHeight)
{
    QImage img = UntrustedImage::decode(cropped);
    if (img.isNull()) return cropped;
    const QSize target = targetSize(img.size(), maxWidth, maxHeight);
    if (target != img.size()) img = img.scaled(target, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    const bool png = keepsPng(sourcePath);
    if (!png && img.hasAlphaChannel()) img = img.convertToFormat(QImage::Format_RGB32);
    QImageWriter w(&buf, png ? "png" : "jpeg");
    if (!png) w.setQuality(100);
    if (!w.write(img)) throw KivelError(w.errorString());
    return out;
}

QString ImageCrop::writeResult(const QByteArray& bytes, const QString& sourcePath)
{
    const QString name = QStringLiteral("crop_%1.%2")
                             .arg(Clock::nowMs())
                             .arg(keepsPng(sourcePath) ? QStringLiteral("png") : QStringLiteral("jpg"));
    const QString path = QDir(AppPaths::tempDir()).filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        throw KivelError(f.errorString());
    return path;
}
