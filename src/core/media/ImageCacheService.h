#pragma once
#include "core/common/Json.h"

#include <QString>
#include <algorithm>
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

    // The cache holds the only copy of every picture a message shows, so the size limit takes
    // only pictures that nothing refers to any more (ImageCacheReferences), oldest first; what
    // messages, roles or moments show stays even above the limit. A picture this process
    // handed out within the last hour counts as shown too: its message may not be stored yet.
    static constexpr long long kDefaultMaxSize = 200LL * 1024 * 1024;
    static constexpr int kNeverExpire = 3650;
    // {fileCount, totalSize, totalSizeMB ("0.00"), expiredCount, maxCacheSizeMB ("200")};
    // zeros with "0.00" and "200" when the folder cannot be read.
    static Json getCacheStats();
    static long long getMaxCacheSize();
    static bool setMaxCacheSize(long long bytes); // whether it was stored
    static int getCacheExpiryDays();
    static bool setCacheExpiryDays(int days);
    struct ExpiryReport {
        int removed = 0;             // expired files deleted
        int kept = 0;                // expired files kept because something shows them
        bool unreadable = false;     // the references could not be read: nothing was deleted
    };
    // Deletes the files older than the expiry (whole days, strictly more) that nothing shows,
    // as the size limit does; nothing with "never expire".
    static ExpiryReport clearExpiredCache();
    static int clearAllCache();
    // Whether the folder holds more than the limit.
    static bool overLimit();

    struct LimitReport {
        long long totalBytes = 0;  // the folder before the pass
        long long limitBytes = 0;
        int removed = 0;           // files deleted (or, looking only, that would be)
        long long removedBytes = 0;
        int shownCount = 0;        // files kept because something shows them
        long long shownBytes = 0;
        // What stays above the limit after the pass: all of it pictures that are shown.
        long long overBytes() const { return std::max(0LL, totalBytes - removedBytes - limitBytes); }
    };
    // The size-limit pass: when the folder holds more than the limit, deletes the oldest
    // pictures nothing shows until it holds no more than the limit. `lookOnly` deletes nothing
    // and reports what the pass would do. When the references cannot be read, nothing goes.
    static LimitReport ensureCacheSize(bool lookOnly = false);
};
