#pragma once
#include <QString>
#include <QUrl>

// Where a picture or link of a message text may lead. Pictures come from the image cache
// folder only (never elsewhere on disk) or over http/https; links open in the user's programs
// only for http, https and mailto, anything else is asked first.
class MessageMedia {
public:
    MessageMedia() = delete;

    enum class ImageKind { imageCache, remote, unsupported };
    static ImageKind imageKind(const QString& source);
    // The file of a "rel://image_cache/" picture, or "" when the name would leave that folder
    // (or the documents folder is unknown).
    static QString imageCacheFile(const QString& source);

    enum class LinkAction { open, ask, ignore };
    static LinkAction linkAction(const QUrl& url);

    // A picture from the web larger than this is not loaded.
    static constexpr qint64 kMaxRemoteImageBytes = 10 * 1024 * 1024;
    // Pictures are kept no wider than this, whatever their size on disk.
    static constexpr int kMaxImageWidth = 1200;
};
