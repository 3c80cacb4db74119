#include "core/roles/PictureType.h"

QString PictureType::mimeType(const QByteArray& b, const QString& fallback)
{
    if (b.startsWith("\x89PNG\r\n\x1a\n")) return QStringLiteral("image/png");
    if (b.startsWith("\xFF\xD8\xFF")) return QStringLiteral("image/jpeg");
    if (b.size() >= 12 && b.startsWith("RIFF") && b.mid(8, 4) == "WEBP") return QStringLiteral("image/webp");
    if (b.startsWith("GIF87a") || b.startsWith("GIF89a")) return QStringLiteral("image/gif");
    return fallback;
}

QString PictureType::dataUrl(const QByteArray& bytes)
{
    return QStringLiteral("data:") + mimeType(bytes) + QStringLiteral(";base64,") + QString::fromLatin1(bytes.toBase64());
}
