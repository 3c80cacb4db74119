#pragma once
#include <QCache>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QSize>
#include <QString>

// Pictures of list rows, decoded in the background at the size they are drawn and kept in a
// bounded cache. A list of thousands of roles must not hold thousands of full-size pictures,
// nor decode them on the thread that paints: a row asks for its picture on every paint, gets
// nothing until it is ready, and `ready` asks the views to paint again.
class PictureThumbnails : public QObject {
    Q_OBJECT
public:
    static PictureThumbnails& instance();

    // A stored picture file cut to cover `size` (device pixels), centred; null while it decodes
    // or when the file is missing or refused.
    QPixmap cover(const QString& path, QSize size);
    // The same for inline picture data (the Base64 text of a "data:image..." reference).
    QPixmap coverInline(const QString& base64, QSize size);

    // Decodes started (a repeated ask for a picture decoding or decoded starts none).
    int decodesStarted() const { return started_; }
    // Bytes the cache holds now.
    qint64 cachedBytes() const { return qint64(cache_.totalCost()) * 1024; }
    static constexpr int kCacheKb = 48 * 1024;

    void clear();

Q_SIGNALS:
    void ready();

private:
    explicit PictureThumbnails(QObject* parent = nullptr);
    QPixmap lookup(const QString& key, const QString& source, bool inlineData, QSize size);

    QCache<QString, QPixmap> cache_;
    QSet<QString> pending_;
    QSet<QString> failed_;
    int started_ = 0;
};
