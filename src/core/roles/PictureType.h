#pragma once
#include <QByteArray>
#include <QString>

// The kind of picture a byte string holds, read from its leading bytes rather than its
// file name, so a picture is labelled as what it is when it is sent on.
class PictureType {
public:
    // "image/png", "image/jpeg", "image/webp" or "image/gif"; `fallback` for anything else.
    static QString mimeType(const QByteArray& bytes, const QString& fallback = QStringLiteral("image/jpeg"));
    // "data:<type>;base64,<bytes>".
    static QString dataUrl(const QByteArray& bytes);
};
