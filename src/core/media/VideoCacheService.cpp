/*
 * Keeps downloaded videos as plain files in one folder with no index beside them: the name is
 * worked out from the address, and age and size come from the file system. A download first trims
 * the folder, drops an earlier copy of the same address, then streams the body into a temporary
 * file that takes the final name on commit. Lookups work out the same name again and delete a copy
 * that is empty or too old. Statistics and clean-up walk the folder instead, so they take in
 * regular files whatever their names.
 */
#include "core/media/VideoCacheService.h"

#include "core/ai/WholeReply.h"
#include "core/common/AppPaths.h"
#include "core/common/Clock.h"
#include "core/common/TestReset.h"
#include "core/store/FileNameUtils.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <memory>

namespace {
constexpr long long kDefaultMaxVideoBytes = 200LL * 1024 * 1024;
constexpr int kDefaultDeadlineMs = 300000;
constexpr int kInactivityMs = 30000;

struct Limits {
    long long maxVideoBytes = kDefaultMaxVideoBytes;
    int deadlineMs = kDefaultDeadlineMs;
};
Limits& limits()
{
    static Limits l;
    // Registered once, on first use; the comma operator only gives the static a value to hold. A
    // reset puts both limits back to their defaults.
    static const bool registered = (TestReset::add([] { limits() = Limits{}; }), true);
    Q_UNUSED(registered);
    return l;
}

bool isWebAddress(const QString& url)
{
    return url.startsWith(QLatin1String("http://")) || url.startsWith(QLatin1String("https://"));
}

// Gives the ending of the last segment with its dot, so `clips/Intro.MP4` gives `.mp4`. A segment
// without a dot, or with its only dot in front, falls back to `.mp4`.
QString extensionOf(const QString& url)
{
    const QStringList segments = url.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (segments.isEmpty()) return QStringLiteral(".mp4");
    const QString& last = segments.last();
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) return QStringLiteral(".mp4");
    return last.mid(dot).toLower();
}

QFileInfoList cachedFiles()
{
    // Made first, so that the first use lists an empty folder. Hidden and system files are listed
    // too, as they take up room; links are left out, so sizes and deletions concern real files in
    // the folder.
    QDir().mkpath(VideoCacheService::directory());
    QFileInfoList out;
    for (const QFileInfo& fi : QDir(VideoCacheService::directory()).entryInfoList(QDir::Files | QDir::Hidden | QDir::System))
        if (fi.isFile() && !fi.isSymLink()) out << fi;
    return out;
}

// The division drops the part of a day: a copy 7 days and 23 hours old gives 7 and is still
// usable, one of 8 full days gives 8 and has expired.
bool expired(const QFileInfo& fi, const QDateTime& now)
{
    return fi.lastModified().msecsTo(now) / 86400000LL > VideoCacheService::kExpiryDays;
}

// Must keep the keys of `getCacheStats`, so that a caller reads both results alike.
Json zeroStats()
{
    return Json{{"fileCount", 0}, {"totalSize", 0}, {"totalSizeMB", "0.00"}, {"expiredCount", 0}, {"maxCacheSizeMB", "500"}};
}
}

long long VideoCacheService::maxVideoBytes() { return limits().maxVideoBytes; }
void VideoCacheService::setMaxVideoBytes(long long bytes) { limits().maxVideoBytes = bytes; }
int VideoCacheService::downloadDeadlineMs() { return limits().deadlineMs; }
void VideoCacheService::setDownloadDeadlineMs(int ms) { limits().deadlineMs = ms; }

QString VideoCacheService::directory() { return AppPaths::documentsDir() + QStringLiteral("/video_cache"); }

QString VideoCacheService::cacheFileName(const QString& url)
{
    return QString::fromLatin1(QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Md5).toHex()) + extensionOf(url);
}

QString VideoCacheService::cacheFilePath(const QString& url) { return directory() + QLatin1Char('/') + cacheFileName(url); }

void VideoCacheService::ensureCacheSize()
{
    try {
        QFileInfoList files = cachedFiles();
        long long total = 0;
        for (const QFileInfo& fi : files) total += fi.size();
        if (total <= kMaxCacheSize) return;
        // Oldest first by modification time. With three copies of 200 MB the total is 600 MB;
        // dropping the first leaves 400 MB and the loop ends.
        std::sort(files.begin(), files.end(),
                  [](const QFileInfo& a, const QFileInfo& b) { return a.lastModified() < b.lastModified(); });
        for (const QFileInfo& fi : files) {
            if (total <= kMaxCacheSize) return;
            // Only a file that really went lowers the total, so after a failed deletion the loop
            // goes on to the next oldest.
            if (QFile::remove(fi.absoluteFilePath())) total -= fi.size();
            else qDebug().noquote() << "Video cache - not deleted:" << fi.fileName();
        }
    } catch (const std::exception& e) {
        qDebug().noquote() << "Video cache - size pass failed:" << e.what();
    }
}

QCoro::Task<std::optional<QString>> VideoCacheService::downloadAndCacheVideo(QString url)
{
    ensureCacheSize();
    if (!isWebAddress(url)) {
        qDebug().noquote() << "Video cache - not a web address, nothing downloaded";
        co_return std::nullopt;
    }
    QString target;
    try {
        if (!QDir().mkpath(directory())) co_return std::nullopt;
        target = FileNameUtils::childPath(directory(), cacheFileName(url));
    } catch (const std::exception& e) {
        qDebug().noquote() << "Video cache - no file name for the address:" << e.what();
        co_return std::nullopt;
    }
    // Removed before the download, not after it: a failure below then leaves no old copy for
    // `isCached` to find.
    if (QFileInfo::exists(target)) QFile::remove(target);

    // Until `commit` the bytes sit in a temporary file, and destroying the object without it
    // discards them.
    auto out = std::make_unique<QSaveFile>(target);
    if (!out->open(QIODevice::WriteOnly)) {
        qDebug().noquote() << "Video cache - cannot write" << target;
        co_return std::nullopt;
    }
    AIHttpRequest request;
    request.url = QUrl(url);
    request.headers = {{"User-Agent", "Kivel/1.0"}};
    QSaveFile* file = out.get();
    // The callback below refers to these locals; they live in the coroutine's frame and so stay
    // valid while it is suspended at the `co_await`.
    long long written = 0;
    bool writeFailed = false;
    // Written to the file as it comes; kept only when it came whole, under the size cap and the
    // deadline (redirects only to http or https, never from https to http).
    const WholeReply reply = co_await WholeReply::fetchInto(
        request, AIHttpTimeouts{kInactivityMs, kInactivityMs}, {maxVideoBytes(), 64 * 1024}, WholeReply::Redirects::NoLessSafe,
        [file, &written, &writeFailed](const QByteArray& piece) {
            // A short write, as on a full disk, counts as a failure; the flag lets the log name it
            // ahead of the reply's own failure.
            if (file->write(piece) != piece.size()) {
                writeFailed = true;
                return false;
            }
            written += piece.size();
            return true;
        },
        downloadDeadlineMs());
    if (writeFailed || !reply.failure.isEmpty() || reply.status != 200) {
        qDebug().noquote() << "Video cache - download failed:"
                           << (writeFailed ? QStringLiteral("writing failed")
                               : !reply.failure.isEmpty() ? reply.failure
                                                          : QStringLiteral("status %1").arg(reply.status));
        file->cancelWriting();
        co_return std::nullopt;
    }
    // An empty body is no video: nothing is kept and the caller goes on streaming.
    if (written == 0) {
        file->cancelWriting();
        co_return std::nullopt;
    }
    if (!file->commit()) {
        qDebug().noquote() << "Video cache - the copy could not be completed";
        co_return std::nullopt;
    }
    co_return target;
}

bool VideoCacheService::isCached(const QString& url)
{
    try {
        const QString path = cacheFilePath(url);
        const QFileInfo fi(path);
        if (!fi.isFile()) return false;
        if (fi.size() == 0 || expired(fi, Clock::now())) {
            QFile::remove(path);
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        qDebug().noquote() << "Video cache - lookup failed:" << e.what();
        return false;
    }
}

std::optional<QString> VideoCacheService::getCachedVideoPath(const QString& url)
{
    // Goes through `isCached`, so asking for a path can also delete a stale copy.
    if (!isCached(url)) return std::nullopt;
    return cacheFilePath(url);
}

Json VideoCacheService::getCacheStats()
{
    try {
        const QFileInfoList files = cachedFiles();
        const QDateTime now = Clock::now();
        long long total = 0;
        int count = 0, old = 0;
        for (const QFileInfo& fi : files) {
            total += fi.size();
            ++count;
            if (expired(fi, now)) ++old;
        }
        Json s = Json::object();
        s["fileCount"] = count;
        s["totalSize"] = total;
        // In units of 1024 * 1024, like the limits: 1572864 bytes give "1.50".
        s["totalSizeMB"] = ss(QString::number(double(total) / 1048576.0, 'f', 2));
        s["expiredCount"] = old;
        s["maxCacheSizeMB"] = "500";
        return s;
    } catch (const std::exception& e) {
        qDebug().noquote() << "Video cache - statistics failed:" << e.what();
        return zeroStats();
    }
}

namespace {
// Removes the cached videos `which` picks and gives how many went; a failure is only logged.
template <typename Pick>
int removeCached(Pick which)
{
    try {
        int n = 0;
        for (const QFileInfo& fi : cachedFiles())
            if (which(fi)) {
                if (QFile::remove(fi.absoluteFilePath())) ++n;
                else qDebug().noquote() << "Video cache - not deleted:" << fi.fileName();
            }
        return n;
    } catch (const std::exception& e) {
        qDebug().noquote() << "Video cache - clean-up failed:" << e.what();
        return 0;
    }
}
}

int VideoCacheService::clearExpiredCache()
{
    // Read once, so that the whole pass measures age against the same moment.
    const QDateTime now = Clock::now();
    return removeCached([&](const QFileInfo& fi) { return expired(fi, now); });
}

int VideoCacheService::clearAllCache()
{
    return removeCached([](const QFileInfo&) { return true; });
}
