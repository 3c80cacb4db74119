#include "ui/media/BackgroundImage.h"

#include "core/chatview/RemoteImageCache.h"
#include "core/store/PathUtils.h"
#include "ui/shell/AppTheme.h"
#include "ui/widgets/LineIcons.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <algorithm>

void BackgroundDecoration::paint(QPainter& p, const QRect& area) const
{
    if (isNone() || area.isEmpty()) return;
    const ColorScheme& s = AppTheme::scheme();
    p.fillRect(area, AppTheme::color(s.role(fillRole)));
    const int side = std::max(8, std::min(area.width(), area.height()) / 2);
    const QPixmap icon = LineIcons::pixmap(this->icon, AppTheme::color(s.role(iconRole)), std::min(side, 48));
    p.drawPixmap(area.center() - QPoint(icon.width() / 2, icon.height() / 2) / icon.devicePixelRatio(), icon);
}

BackgroundPicture::BackgroundPicture(QObject* parent) : QObject(parent) {}

bool BackgroundPicture::isWeb(const QString& source)
{
    return source.startsWith(QLatin1String("http://")) || source.startsWith(QLatin1String("https://"));
}

void BackgroundPicture::setSource(const QString& source)
{
    if (source == source_) return;
    source_ = source;
    loadedPath_.clear();
    loaded_ = QImage();
}

QImage BackgroundPicture::localImage()
{
    const QString path = PathUtils::getAbsolutePath(source_);
    const QFileInfo fi(path);
    if (!fi.isFile()) return {};
    // Read again only when the file changed.
    if (path != loadedPath_ || fi.lastModified() != loadedStamp_) {
        loadedPath_ = path;
        loadedStamp_ = fi.lastModified();
        QImageReader reader(path);
        reader.setAutoTransform(true);
        loaded_ = reader.read();
    }
    return loaded_;
}

BackgroundPicture::Shown BackgroundPicture::shown()
{
    if (source_.isEmpty()) return Shown::nothing;
    if (!isWeb(source_)) return localImage().isNull() ? Shown::error : Shown::picture;
    RemoteImageCache& cache = RemoteImageCache::instance();
    switch (cache.state(source_)) {
    case RemoteImageCache::State::ready: return Shown::picture;
    case RemoteImageCache::State::failed: return Shown::error;
    default:
        if (!watching_) {
            watching_ = true;
            connect(&cache, &RemoteImageCache::finished, this, [this](const QString& url) {
                if (url == source_) Q_EMIT changed();
            });
        }
        cache.fetch(source_);
        return Shown::placeholder;
    }
}

QImage BackgroundPicture::image()
{
    if (shown() != Shown::picture) return {};
    return isWeb(source_) ? RemoteImageCache::instance().image(source_) : localImage();
}

void BackgroundPicture::paint(QPainter& p, const QRect& area)
{
    switch (shown()) {
    case Shown::nothing: return;
    case Shown::placeholder: placeholder_.paint(p, area); return;
    case Shown::error: error_.paint(p, area); return;
    case Shown::picture: paintCover(p, area, image(), opacity_); return;
    }
}

void BackgroundPicture::paintCover(QPainter& p, const QRect& area, const QImage& image, double opacity)
{
    if (area.isEmpty() || image.isNull()) return;
    const QSizeF s = QSizeF(image.size()).scaled(QSizeF(area.size()), Qt::KeepAspectRatioByExpanding);
    const QRectF target(area.x() + (area.width() - s.width()) / 2, area.y() + (area.height() - s.height()) / 2, s.width(), s.height());
    p.save();
    p.setClipRect(area);
    p.setOpacity(std::clamp(opacity, 0.0, 1.0));
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, image, QRectF(image.rect()));
    p.restore();
}

BackgroundImage::BackgroundImage(QWidget* parent) : QWidget(parent), picture_(new BackgroundPicture(this))
{
    connect(picture_, &BackgroundPicture::changed, this, qOverload<>(&QWidget::update));
}

void BackgroundImage::setSource(const QString& source)
{
    picture_->setSource(source);
    update();
}

void BackgroundImage::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    picture_->paint(p, rect());
}
