#include "ui/widgets/PictureThumbnails.h"

#include "core/common/TestReset.h"
#include "core/util/UntrustedImage.h"

#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace {
const bool registered = (TestReset::add([] { PictureThumbnails::instance().clear(); }), true);

// The centre of a picture that covers `size`, cut to it.
QImage coverCut(QImage image, QSize size)
{
    if (image.isNull() || !size.isValid()) return image;
    if (image.width() < size.width() || image.height() < size.height())
        image = image.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    const QRect cut((image.width() - size.width()) / 2, (image.height() - size.height()) / 2, size.width(), size.height());
    return image.copy(cut.intersected(image.rect()));
}

// Two threads decode a first screen of rows as fast as the whole shared pool does (bench
// BM_FirstScreenPictures). Each thread that ever decodes keeps a malloc arena of its freed
// decode buffers, about 1.5 MB: on the shared pool a first screen spread over seven threads
// and the process held some 6 MB more than with two.
QThreadPool* decoders()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(2);
        return p;
    }();
    return pool;
}
}

PictureThumbnails& PictureThumbnails::instance()
{
    static PictureThumbnails* one = new PictureThumbnails;
    return *one;
}

PictureThumbnails::PictureThumbnails(QObject* parent) : QObject(parent), cache_(kCacheKb) {}

void PictureThumbnails::clear()
{
    cache_.clear();
    failed_.clear();
    // Decodes under way finish into an emptied cache; they are harmless.
    pending_.clear();
    started_ = 0;
}

QPixmap PictureThumbnails::cover(const QString& path, QSize size)
{
    if (path.isEmpty()) return {};
    return lookup(QStringLiteral("f:%1:%2x%3").arg(path).arg(size.width()).arg(size.height()), path, false, size);
}

QPixmap PictureThumbnails::coverInline(const QString& base64, QSize size)
{
    if (base64.isEmpty()) return {};
    const QString key = QStringLiteral("d:%1:%2:%3x%4")
                            .arg(qHash(base64))
                            .arg(base64.size())
                            .arg(size.width())
                            .arg(size.height());
    return lookup(key, base64, true, size);
}

QPixmap PictureThumbnails::lookup(const QString& key, const QString& source, bool inlineData, QSize size)
{
    if (!size.isValid() || size.isEmpty()) return {};
    if (const QPixmap* hit = cache_.object(key)) return *hit;
    if (pending_.contains(key) || failed_.contains(key)) return {};
    pending_.insert(key);
    ++started_;
    auto* watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, key] {
        watcher->deleteLater();
        if (!pending_.remove(key)) return; // cleared meanwhile
        const QImage image = watcher->result();
        if (image.isNull()) {
            failed_.insert(key);
            return;
        }
        auto* pm = new QPixmap(QPixmap::fromImage(image));
        cache_.insert(key, pm, std::max<qsizetype>(1, qsizetype(image.sizeInBytes() / 1024)));
        Q_EMIT ready();
    });
    watcher->setFuture(QtConcurrent::run(decoders(), [source, inlineData, size] {
        // Decoded straight at the size that covers the row: a 4000-pixel picture never exists
        // in memory whole.
        QImage image;
        if (inlineData) {
            const QByteArray bytes = QByteArray::fromBase64(source.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
            if (!bytes.isEmpty()) image = UntrustedImage::decode(bytes, nullptr, size, nullptr, Qt::KeepAspectRatioByExpanding);
        } else {
            image = UntrustedImage::decodeFile(source, size, nullptr, Qt::KeepAspectRatioByExpanding);
        }
        return coverCut(std::move(image), size);
    }));
    return {};
}
