#include "core/media/VideoCacheService.h"

#include "core/common/AppPaths.h"
#include "core/common/CappedBody.h"
#include "core/common/Clock.h"
#include "core/common/TestReset.h"
#include "core/store/FileNameUtils.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>
#include <QTimer>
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
    static const bool registered = (TestReset::add([] { limits() = Limits{}; }), true);
    Q_UNUSED(registered);
    return l;
}

bool isWebAddress(const QString& url)
{
    return url.startsWith(QLatin1String("http://")) || url.startsWith(QLatin1String("https://"));
}

bool isWebScheme(const QUrl& url)
{
    const QString s = url.scheme().toLower();
    return s == QLatin1String("http") || s == QLatin1String("https");
}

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
    QDir().mkpath(VideoCacheService::directory());
    QFileInfoList out;
    for (const QFileInfo& fi : QDir(VideoCacheService::directory()).entryInfoList(QDir::Files | QDir::Hidden | QDir::System))
        if (fi.isFile() && !fi.isSymLink()) out << fi;
    return out;
}

bool expired(const QFileInfo& fi, const QDateTime& now)
{
    return fi.lastModified().msecsTo(now) / 86400000LL > VideoCacheService::kExpiryDays;
}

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
        std::sort(files.begin(), files.end(),
                  [](const QFileInfo& a, const QFileInfo& b) { return a.lastModified() < b.lastModified(); });
        for (const QFileInfo& fi : files) {
            if (total <= kMaxCacheSize) return;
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
    if (QFileInfo::exists(target)) QFile::remove(target);

    // The network objects go with deleteLater once the download ends: it may end inside one
    // of their own signals. Nothing of this frame is reached from them after that.
    auto* nam = new QNetworkAccessManager;
    QNetworkRequest request{QUrl(url)};
    request.setRawHeader("User-Agent", "Kivel/1.0");
    // One download, one client: its connection ends with it.
    request.setRawHeader("Connection", "close");
    request.setTransferTimeout(kInactivityMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    auto out = std::make_unique<QSaveFile>(target);
    if (!out->open(QIODevice::WriteOnly)) {
        qDebug().noquote() << "Video cache - cannot write" << target;
        nam->deleteLater();
        co_return std::nullopt;
    }
    QNetworkReply* r = nam->get(request);
    auto* deadline = new QTimer(nam);
    struct Release {
        QNetworkAccessManager* nam;
        QNetworkReply* reply;
        QTimer* deadline;
        ~Release()
        {
            deadline->stop();
            QObject::disconnect(reply, nullptr, nullptr, nullptr);
            QObject::disconnect(deadline, nullptr, nullptr, nullptr);
            nam->deleteLater();
        }
    } release{nam, r, deadline};
    const long long cap = maxVideoBytes();
    long long written = 0;
    bool refused = false;
    QSaveFile* file = out.get();
    auto refuse = [&refused, r](const char* why) {
        if (refused) return;
        refused = true;
        qDebug().noquote() << "Video cache - download refused:" << why;
        QMetaObject::invokeMethod(r, [r] { if (!r->isFinished() && r->error() == QNetworkReply::NoError) r->abort(); }, Qt::QueuedConnection);
    };
    QObject::connect(r, &QNetworkReply::metaDataChanged, r, [&] {
        const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (!isWebScheme(r->url())) refuse("redirected away from http(s)");
        else if (status != 0 && status != 200) refuse("status is not 200");
        else if (r->header(QNetworkRequest::ContentLengthHeader).toLongLong() > cap) refuse("the video is larger than the limit");
    });
    QObject::connect(r, &QNetworkReply::readyRead, r, [&] {
        if (refused) return;
        const QByteArray chunk = r->readAll();
        written += chunk.size();
        if (written > cap) refuse("the video is larger than the limit");
        else if (file->write(chunk) != chunk.size()) refuse("writing failed");
    });
    // Progress in steps of a tenth, not a line per chunk.
    int loggedTenth = -1;
    QObject::connect(r, &QNetworkReply::downloadProgress, r, [&loggedTenth](qint64 got, qint64 total) {
        if (total <= 0) return;
        const int tenth = int(10 * got / total);
        if (tenth == loggedTenth) return;
        loggedTenth = tenth;
        qDebug().noquote() << "Video cache - downloaded" << QString::number(100.0 * double(got) / double(total), 'f', 1) + "%";
    });
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, r, [&] { refuse("the download took too long"); });
    deadline->start(downloadDeadlineMs());
    co_await CappedBody::finished(r);
    deadline->stop();
    const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (!refused && r->error() == QNetworkReply::NoError && status == 200 && isWebScheme(r->url())) {
        const QByteArray rest = r->readAll();
        written += rest.size();
        if (written > cap) refused = true;
        else if (file->write(rest) != rest.size()) refused = true;
    }
    if (refused || r->error() != QNetworkReply::NoError || status != 200) {
        if (r->error() != QNetworkReply::NoError && !refused)
            qDebug().noquote() << "Video cache - download failed:" << r->errorString();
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
    const QDateTime now = Clock::now();
    return removeCached([&](const QFileInfo& fi) { return expired(fi, now); });
}

int VideoCacheService::clearAllCache()
{
    return removeCached([](const QFileInfo&) { return true; });
}
