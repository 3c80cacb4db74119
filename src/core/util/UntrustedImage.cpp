#include "core/util/UntrustedImage.h"

#include "core/l10n/Tx.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

namespace {

const QByteArray kPngSignature("\x89PNG\r\n\x1a\n", 8);

quint32 readUint32(const char* p)
{
    const auto* u = reinterpret_cast<const uchar*>(p);
    return (quint32(u[0]) << 24) | (quint32(u[1]) << 16) | (quint32(u[2]) << 8) | quint32(u[3]);
}

QImage refuse(QString* why, const QString& reason)
{
    if (why) *why = reason;
    return QImage();
}

} // namespace

bool UntrustedImage::pngStructureIsSound(const QByteArray& bytes)
{
    if (!bytes.startsWith(kPngSignature)) return true;
    const qint64 size = bytes.size();
    qint64 offset = kPngSignature.size();
    while (offset + 12 <= size) {
        const quint32 length = readUint32(bytes.constData() + offset);
        if (length > 0x7FFFFFFFu) return false;
        const qint64 end = offset + 12 + qint64(length);
        if (end > size) return false;
        if (bytes.mid(offset + 4, 4) == "IEND") return true;
        offset = end;
    }
    return false;
}

QString UntrustedImage::sizeRefusal(qint64 bytes)
{
    if (bytes <= kMaxBytes) return QString();
    return tx("The picture is larger than %1 MB", "图片超过 %1 MB").arg(kMaxBytes / (1024 * 1024));
}

QImage UntrustedImage::decode(const QByteArray& bytes, const char* format, QSize fitInto, QString* why,
                              Qt::AspectRatioMode fit)
{
    if (bytes.isEmpty()) return refuse(why, tx("The picture is empty", "图片为空"));
    if (const QString tooLarge = sizeRefusal(bytes.size()); !tooLarge.isEmpty()) return refuse(why, tooLarge);
    if (!pngStructureIsSound(bytes)) return refuse(why, tx("The PNG file is damaged", "PNG文件已损坏"));

    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setAllocationLimit(kAllocationLimitMb);
    reader.setAutoTransform(true); // the EXIF orientation
    const QSize size = reader.size();
    if (size.isValid() && qint64(size.width()) * size.height() > kMaxPixels)
        return refuse(why, tx("The picture has too many pixels (%1 x %2)", "图片像素过多（%1 x %2）")
                               .arg(size.width())
                               .arg(size.height()));
    if (fitInto.isValid() && size.isValid()) {
        const QSize scaled = size.scaled(fitInto, fit).expandedTo(QSize(1, 1));
        // Only ever smaller: a small picture is not blown up in memory.
        if (scaled.width() < size.width() || scaled.height() < size.height()) reader.setScaledSize(scaled);
    }
    QImage image = reader.read();
    if (image.isNull())
        return refuse(why, tx("The picture cannot be decoded: ", "无法解码图片：") + reader.errorString());
    return image;
}

QImage UntrustedImage::decodeFile(const QString& path, QSize fitInto, QString* why, Qt::AspectRatioMode fit)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return refuse(why, tx("Cannot read file: ", "无法读取文件: ") + path);
    if (const QString tooLarge = sizeRefusal(file.size()); !tooLarge.isEmpty()) return refuse(why, tooLarge);
    return decode(file.readAll(), nullptr, fitInto, why, fit);
}
