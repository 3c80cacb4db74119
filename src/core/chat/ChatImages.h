#pragma once
// Pictures of a message as the model receives them: data URLs, GIFs unchanged and every
// other picture as a JPEG of quality 85 no larger than 1024 x 1024 pixels.
#include "core/common/Json.h"

#include <QString>
#include <QStringList>
#include <optional>

class ChatImages {
public:
    ChatImages() = delete;
    // "rel://" references resolved in the documents folder, "data:image/" kept, other texts
    // taken as file paths; a picture that is missing or cannot be decoded is left out.
    static QStringList toDataUrls(const QStringList& references);
    // One picture file; none when it cannot be read or decoded.
    static std::optional<QString> processImage(const QString& path);
    // The picture references of a stored message: its `images`, else the "rel://image_cache/"
    // references of its "![Image](...)" lines (stored messages keep only those).
    static QStringList referencesOf(const Json& message);
    // "![Image](" + reference + ")"
    static QString markdownLine(const QString& reference);
};
