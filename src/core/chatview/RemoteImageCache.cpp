/*
 * Downloads web pictures, decodes them on a worker thread and keeps the results by address. A
 * fetch files the address as loading, then moves it to the image cache or the failed set and emits
 * finished; fetch starts nothing unless state answers absent. The worker sees only the downloaded
 * bytes, while the containers are changed in the public methods and the two finished handlers, so
 * they have no lock. Clearing raises a generation number that both handlers compare before they
 * write.
 */
#include "core/chatview/RemoteImageCache.h"

#include "core/chatview/MessageMedia.h"
#include "core/common/TestReset.h"

#include <QCache>
#include <QCoreApplication>
#include <QDebug>
#include <QHash>
#include <QImageReader>
#include <QBuffer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSet>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

struct RemoteImageCache::Private {
    // Cost in kilobytes; 64 MB of decoded pictures at most.
    QCache<QString, QImage> images{64 * 1024};
    QSet<QString> loading;
    // Kept until clear, so a failed address is not requested again by later calls to fetch.
    QSet<QString> failed;
    QPointer<QNetworkAccessManager> nam;
    // Counts clears: a picture fetched or decoded for an earlier one is dropped.
    quint64 generation = 0;
};

namespace {
const bool registered = (TestReset::add([] { RemoteImageCache::instance().clear(); }), true);
}

RemoteImageCache& RemoteImageCache::instance()
{
    static RemoteImageCache* c = new RemoteImageCache;
    return *c;
}

RemoteImageCache::RemoteImageCache() : d(new Private) {}

void RemoteImageCache::clear()
{
    // Running replies and decodes are not cancelled; they find a different number when they end
    // and leave without writing or emitting finished.
    ++d->generation;
    d->images.clear();
    d->loading.clear();
    d->failed.clear();
}

void RemoteImageCache::setNetworkAccessManager(QNetworkAccessManager* nam) { d->nam = nam; }

RemoteImageCache::State RemoteImageCache::state(const QString& url) const
{
    // The cache may evict a picture to stay within its limit; its address then reads absent again
    // and can be fetched anew.
    if (d->images.contains(url)) return State::ready;
    if (d->loading.contains(url)) return State::loading;
    if (d->failed.contains(url)) return State::failed;
    return State::absent;
}

QImage RemoteImageCache::image(const QString& url) const
{
    const QImage* img = d->images.object(url);
    return img ? *img : QImage();
}

void RemoteImageCache::fetch(const QString& url)
{
    if (state(url) != State::absent) return;
    if (MessageMedia::imageKind(url) != MessageMedia::ImageKind::remote) {
        d->failed.insert(url);
        // Emitted before fetch returns, unlike the results of a download.
        Q_EMIT finished(url);
        return;
    }
    if (!d->nam) d->nam = new QNetworkAccessManager(QCoreApplication::instance());
    d->loading.insert(url);
    QNetworkRequest req{QUrl(url)};
    req.setTransferTimeout(30000);
    // Redirects may not step down to another scheme than http(s).
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = d->nam->get(req);
    // The total is -1 while the server gives no length, so the bytes received are checked as well.
    // An abort ends in the finished handler with an error.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 got, qint64 total) {
        if (got > MessageMedia::kMaxRemoteImageBytes || total > MessageMedia::kMaxRemoteImageBytes) reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, url, generation = d->generation] {
        reply->deleteLater();
        if (generation != d->generation) return;
        const QString scheme = reply->url().scheme().toLower();
        QByteArray bytes;
        // One byte more than the limit is read, so that the worker can tell too large a body from
        // one that just fits.
        if (reply->error() == QNetworkReply::NoError && (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
            bytes = reply->read(MessageMedia::kMaxRemoteImageBytes + 1);
        const QString reason = reply->errorString();
        // Decoded on a worker thread: a large photo takes longer than a frame, and the lists
        // showing pictures keep scrolling meanwhile. The picture stays "loading" until then.
        auto* watcher = new QFutureWatcher<QImage>(this);
        connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, url, generation, reason] {
            watcher->deleteLater();
            // Checked again, since clear may have run during decoding.
            if (generation != d->generation) return;
            QImage img = watcher->result();
            d->loading.remove(url);
            if (img.isNull()) {
                qDebug() << "[Markdown] picture not loaded:" << url << reason;
                d->failed.insert(url);
            } else {
                const int cost = std::max(1, int(img.sizeInBytes() / 1024));
                d->images.insert(url, new QImage(std::move(img)), cost);
            }
            Q_EMIT finished(url);
        });
        watcher->setFuture(QtConcurrent::run([bytes = std::move(bytes)]() mutable {
            if (bytes.isEmpty() || bytes.size() > MessageMedia::kMaxRemoteImageBytes) return QImage();
            QBuffer buf(&bytes);
            QImageReader reader(&buf);
            const QSize size = reader.size();
            // With a limit of 1000, a 4000x3000 picture is decoded at 1000x750. An unknown size
            // has width -1 and is read unscaled.
            if (size.width() > MessageMedia::kMaxImageWidth)
                reader.setScaledSize(size.scaled(MessageMedia::kMaxImageWidth, size.height(), Qt::KeepAspectRatio));
            return reader.read();
        }));
    });
}
