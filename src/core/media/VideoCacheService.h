#pragma once
#include "core/common/Json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

// Downloaded copies of role videos given as web addresses: files in the folder `video_cache`
// under the documents folder, named by the MD5 of the address (32 lower-case hex digits) and
// the address's own ending in lower case (".mp4" without one). A copy is usable for 7 whole
// days after it was written; the folder is kept under 500 MB by dropping the oldest copies
// before each download. Local video files never pass through here.
class VideoCacheService {
public:
    VideoCacheService() = delete;

    static constexpr long long kMaxCacheSize = 500LL * 1024 * 1024;
    static constexpr int kExpiryDays = 7;
    // One video may not be larger than this; a longer body is cut off and nothing is kept.
    static long long maxVideoBytes();
    static void setMaxVideoBytes(long long bytes); // tests; reset between tests
    // The whole download may take this long (the inactivity limit is 30 s).
    static int downloadDeadlineMs();
    static void setDownloadDeadlineMs(int ms); // tests; reset between tests

    static QString directory(); // created by the operations that need it
    static QString cacheFileName(const QString& url);
    static QString cacheFilePath(const QString& url);

    // Downloads `url` (http or https only) into the cache and gives the cached path, or none
    // on any failure (not http(s), a status other than 200, an empty or over-long body, a
    // network failure or time-out). The body streams to a temporary file that takes the
    // cached name only once complete, so a cached name never holds a partial video; a
    // failed download leaves no copy of that address.
    static QCoro::Task<std::optional<QString>> downloadAndCacheVideo(QString url);
    // True when a usable copy exists; an empty or expired copy is deleted on the way.
    static bool isCached(const QString& url);
    static std::optional<QString> getCachedVideoPath(const QString& url);

    // {fileCount, totalSize, totalSizeMB, expiredCount, maxCacheSizeMB "500"}; zeros with
    // "0.00" and "500" when the folder cannot be read.
    static Json getCacheStats();
    static int clearExpiredCache();
    static int clearAllCache();
    // Drops the oldest copies until the folder holds at most the limit.
    static void ensureCacheSize();
};
