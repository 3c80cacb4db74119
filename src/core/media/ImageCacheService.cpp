#include "core/media/ImageCacheService.h"

#include "core/common/AppPaths.h"
#include "core/common/Clock.h"
#include "core/common/TestReset.h"
#include "core/media/ImageCacheReferences.h"
#include "core/store/Preferences.h"
#include "core/store/FileNameUtils.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QSaveFile>

namespace {
QString extensionOf(const QString& path)
{
    const QString last = QFileInfo(path).fileName();
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) return QStringLiteral(".jpg");
    return last.mid(dot).toLower();
}

std::optional<QByteArray> readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    return f.readAll();
}

const QString kMaxSizeKey = QStringLiteral("image_cache_max_size");
const QString kExpiryKey = QStringLiteral("image_cache_expiry_days");

QFileInfoList cachedFiles()
{
    QDir().mkpath(ImageCacheService::directory());
    QFileInfoList out;
    for (const QFileInfo& fi : QDir(ImageCacheService::directory()).entryInfoList(QDir::Files | QDir::Hidden | QDir::System))
        if (fi.isFile() && !fi.isSymLink()) out << fi;
    return out;
}

bool expired(const QFileInfo& fi, const QDateTime& now, int days)
{
    if (days == ImageCacheService::kNeverExpire) return false;
    const qint64 ageDays = fi.lastModified().msecsTo(now) / 86400000LL;
    return ageDays > days;
}

// Pictures handed to a message being built: by name, when they were handed out (ms).
QHash<QString, qint64>& handedOut()
{
    static QHash<QString, qint64> h;
    static const bool registered = (TestReset::add([] { handedOut().clear(); }), true);
    Q_UNUSED(registered);
    return h;
}
constexpr qint64 kHandedOutGraceMs = 3600LL * 1000;

// The pictures something shows, read once for a pass; none when the references cannot be
// read, and the pass must then delete nothing.
class Shown {
public:
    static std::optional<Shown> read()
    {
        try {
            return Shown(ImageCacheReferences::collect());
        } catch (const std::exception& e) {
            qWarning().noquote() << "Image cache - references unreadable, nothing removed:" << e.what();
            return std::nullopt;
        }
    }
    bool operator()(const QFileInfo& fi) const
    {
        const auto h = handedOut().constFind(fi.fileName());
        if (h != handedOut().constEnd() && now_ - *h < kHandedOutGraceMs) return true;
        return names_.contains(fi.fileName().left(64));
    }

private:
    explicit Shown(QSet<QString> names) : names_(std::move(names)), now_(Clock::nowMs()) {}
    QSet<QString> names_;
    qint64 now_;
};

QString nameFor(const QByteArray& content, const QString& sourcePath)
{
    return QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()) + extensionOf(sourcePath);
}
}

QString ImageCacheService::directory()
{
    return AppPaths::documentsDir() + QStringLiteral("/image_cache");
}

QString ImageCacheService::reference(const QString& cachedPath)
{
    return QStringLiteral("rel://image_cache/") + QFileInfo(cachedPath).fileName();
}

QString ImageCacheService::cachedFileName(const QString& sourcePath)
{
    const auto content = readAll(sourcePath);
    return content ? nameFor(*content, sourcePath) : QString();
}

std::optional<QString> ImageCacheService::cacheImage(const QString& sourcePath)
{
    try {
        ensureCacheSize();
        if (!QFileInfo(sourcePath).isFile()) return std::nullopt;
        const auto content = readAll(sourcePath);
        if (!content) return std::nullopt;
        if (!QDir().mkpath(directory())) return std::nullopt;
        const QString target = FileNameUtils::childPath(directory(), nameFor(*content, sourcePath));
        if (!QFileInfo::exists(target)) {
            QSaveFile out(target);
            if (!out.open(QIODevice::WriteOnly) || out.write(*content) != content->size() || !out.commit()) {
                qWarning().noquote() << "Image cache - copying failed:" << sourcePath;
                return std::nullopt;
            }
        }
        const qint64 now = Clock::nowMs();
        for (auto it = handedOut().begin(); it != handedOut().end();) it = now - it.value() >= kHandedOutGraceMs ? handedOut().erase(it) : std::next(it);
        handedOut().insert(QFileInfo(target).fileName(), now);
        return target;
    } catch (const std::exception& e) {
        qWarning().noquote() << "Image cache - copying failed:" << e.what();
        return std::nullopt;
    }
}

long long ImageCacheService::getMaxCacheSize() { return Preferences::instance().integer(kMaxSizeKey, kDefaultMaxSize); }
bool ImageCacheService::setMaxCacheSize(long long bytes) { return Preferences::instance().setInt(kMaxSizeKey, bytes); }
int ImageCacheService::getCacheExpiryDays() { return int(Preferences::instance().integer(kExpiryKey, 30)); }
bool ImageCacheService::setCacheExpiryDays(int days) { return Preferences::instance().setInt(kExpiryKey, days); }

bool ImageCacheService::overLimit()
{
    qint64 total = 0;
    for (const QFileInfo& fi : cachedFiles()) total += fi.size();
    return total > getMaxCacheSize();
}

ImageCacheService::LimitReport ImageCacheService::ensureCacheSize(bool lookOnly)
{
    LimitReport r;
    try {
        QFileInfoList files = cachedFiles();
        for (const QFileInfo& fi : files) r.totalBytes += fi.size();
        r.limitBytes = getMaxCacheSize();
        if (r.totalBytes <= r.limitBytes) return r;
        const auto isShown = Shown::read();
        if (!isShown) return r;
        std::sort(files.begin(), files.end(), [](const QFileInfo& a, const QFileInfo& b) { return a.lastModified() < b.lastModified(); });
        long long total = r.totalBytes;
        for (const QFileInfo& fi : files) {
            if ((*isShown)(fi)) {
                ++r.shownCount;
                r.shownBytes += fi.size();
                continue;
            }
            if (total <= r.limitBytes) continue;
            if (!lookOnly && !QFile::remove(fi.absoluteFilePath())) {
                qDebug().noquote() << "Image cache - not deleted:" << fi.fileName();
                continue;
            }
            total -= fi.size();
            ++r.removed;
            r.removedBytes += fi.size();
        }
        if (r.overBytes() > 0)
            qInfo().noquote() << "Image cache -" << r.overBytes() << "bytes above the limit stay: pictures still shown";
    } catch (const std::exception& e) {
        qDebug().noquote() << "Image cache - size pass failed:" << e.what();
    }
    return r;
}

Json ImageCacheService::getCacheStats()
{
    try {
        const QFileInfoList files = cachedFiles();
        const QDateTime now = Clock::now();
        const int days = getCacheExpiryDays();
        const long long limit = getMaxCacheSize();
        long long total = 0;
        int count = 0, old = 0;
        for (const QFileInfo& fi : files) {
            total += fi.size();
            ++count;
            if (expired(fi, now, days)) ++old;
        }
        Json s = Json::object();
        s["fileCount"] = count;
        s["totalSize"] = total;
        s["totalSizeMB"] = ss(QString::number(double(total) / 1048576.0, 'f', 2));
        s["expiredCount"] = old;
        s["maxCacheSizeMB"] = ss(QString::number(double(limit) / 1048576.0, 'f', 0));
        return s;
    } catch (const std::exception& e) {
        qDebug().noquote() << "Image cache - statistics failed:" << e.what();
        return Json{{"fileCount", 0}, {"totalSize", 0}, {"totalSizeMB", "0.00"}, {"expiredCount", 0}, {"maxCacheSizeMB", "200"}};
    }
}

ImageCacheService::ExpiryReport ImageCacheService::clearExpiredCache()
{
    ExpiryReport r;
    try {
        const QDateTime now = Clock::now();
        const int days = getCacheExpiryDays();
        QFileInfoList old;
        for (const QFileInfo& fi : cachedFiles())
            if (expired(fi, now, days)) old << fi;
        if (old.isEmpty()) return r;
        const auto isShown = Shown::read();
        if (!isShown) {
            r.unreadable = true;
            return r;
        }
        for (const QFileInfo& fi : old) {
            if ((*isShown)(fi)) ++r.kept;
            else if (QFile::remove(fi.absoluteFilePath())) ++r.removed;
            else qDebug().noquote() << "Image cache - not deleted:" << fi.fileName();
        }
    } catch (const std::exception& e) {
        qDebug().noquote() << "Image cache - clean-up failed:" << e.what();
    }
    return r;
}

int ImageCacheService::clearAllCache()
{
    int n = 0;
    for (const QFileInfo& fi : cachedFiles()) {
        if (QFile::remove(fi.absoluteFilePath())) ++n;
        else qDebug().noquote() << "Image cache - not deleted:" << fi.fileName();
    }
    return n;
}
