/*
 * Converts between the picture references kept in messages and the data URLs sent in a request.
 * References are first collected from a message, then each is resolved to a file, read whole and
 * encoded; one that fails is dropped without stopping the rest. No state is kept between calls.
 */
#include "core/chat/ChatImages.h"

#include "core/store/PathUtils.h"

#include <QBuffer>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QRegularExpression>
#include <cmath>

std::optional<QString> ChatImages::processImage(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = f.readAll();
    // Chosen by the file name alone and sent undecoded, since a JPEG could hold only one frame of
    // an animation.
    if (path.endsWith(QLatin1String(".gif"), Qt::CaseInsensitive))
        return QStringLiteral("data:image/gif;base64,") + QString::fromLatin1(bytes.toBase64());
    QImage image;
    if (!image.loadFromData(bytes)) return std::nullopt;
    const int w = image.width();
    const int h = image.height();
    if (w > 1024 || h > 1024) {
        // The smaller ratio keeps both sides within the limit: 4000 x 3000 gives 0.256 and so 1024
        // x 768. A 5000 x 1 strip would round to a height of 0, which is no image, hence the
        // minimum of 1.
        const double scale = std::min(1024.0 / w, 1024.0 / h);
        const int nw = std::max(1, int(std::lround(w * scale)));
        const int nh = std::max(1, int(std::lround(h * scale)));
        image = image.scaled(nw, nh, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    // JPEG has no transparency, so the picture is brought to an opaque format first.
    if (!image.convertToFormat(QImage::Format_RGB32).save(&buffer, "JPEG", 85)) return std::nullopt;
    return QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(jpeg.toBase64());
}

QStringList ChatImages::toDataUrls(const QStringList& references)
{
    QStringList out;
    for (const QString& ref : references) {
        if (ref.startsWith(QLatin1String("data:image/"))) {
            out << ref;
            continue;
        }
        const QString path = ref.startsWith(QLatin1String("rel://")) ? PathUtils::getAbsolutePath(ref) : ref;
        // A missing file is skipped silently; only a file that exists but fails to convert is
        // logged.
        if (path.isEmpty() || !QFileInfo(path).isFile()) continue;
        if (auto url = processImage(path)) out << *url;
        else qWarning().noquote() << "A picture of the request could not be converted:" << ref;
    }
    return out;
}

QStringList ChatImages::referencesOf(const Json& message)
{
    QStringList out;
    if (!message.is_object()) return out;
    // An empty `images` array falls through to the content, but a non-empty one decides the result
    // even when none of its items is a string.
    if (message.contains("images") && message["images"].is_array() && !message["images"].empty()) {
        for (const Json& i : message["images"])
            if (i.is_string()) out << qs(i.get<std::string>());
        return out;
    }
    // The capture ends at the first blank or closing bracket, so a reference must contain neither.
    static const QRegularExpression line(QStringLiteral("!\\[Image\\]\\((rel://image_cache/[^)\\s]+)\\)"));
    auto it = line.globalMatch(jsonString(message, "content"));
    while (it.hasNext()) out << it.next().captured(1);
    return out;
}

QString ChatImages::markdownLine(const QString& reference)
{
    return QStringLiteral("![Image](") + reference + QStringLiteral(")");
}
