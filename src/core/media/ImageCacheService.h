#pragma once
#include <QString>
#include <optional>

// The application's own copies of pictures attached to chat messages: files in the folder
// `image_cache` under the documents folder, named by the SHA-256 of their content (64
// lower-case hex digits) and the source's extension in lower case (".jpg" without one).
// Messages refer to them as "rel://image_cache/" + the file name.
class ImageCacheService {
public:
    ImageCacheService() = delete;

    static QString directory(); // created by the operations that need it
    // The cached copy of the picture at `sourcePath` (absolute path), or none when the
    // source does not exist or cannot be copied. Equal content with an equal extension shares
    // one file; a file already cached is left untouched. The copy is written under a
    // temporary name and renamed, so a cached name never holds a partial file.
    static std::optional<QString> cacheImage(const QString& sourcePath);
    // "rel://image_cache/" + the file name of a cached path.
    static QString reference(const QString& cachedPath);
    // The file name a source would be cached under ("" when it cannot be read).
    static QString cachedFileName(const QString& sourcePath);
};
