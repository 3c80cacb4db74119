#include "ui/media/BackgroundImage.h"

#include "core/chatview/RemoteImageCache.h"
#include "core/store/PathUtils.h"
#include "ui/shell/AppTheme.h"
#include "ui/widgets/LineIcons.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QVariantAnimation>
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
    placeholderDrawn_ = false;
    if (fade_) fade_->stop();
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
                if (url != source_) return;
                if (placeholderDrawn_ && RemoteImageCache::instance().state(url) == RemoteImageCache::State::ready) startFade();
                Q_EMIT changed();
            });
        }
        cache.fetch(source_);
        placeholderDrawn_ = true;
        return Shown::placeholder;
    }
}

void BackgroundPicture::startFade()
{
    if (!fade_) {
        fade_ = new QVariantAnimation(this);
        fade_->setStartValue(0.0);
        fade_->setEndValue(1.0);
        fade_->setDuration(kFadeMs);
        connect(fade_, &QVariantAnimation::valueChanged, this, &BackgroundPicture::changed);
    }
    fade_->stop();
    fade_->start();
}

bool BackgroundPicture::isFading() const { return fade_ && fade_->state() != QAbstractAnimation::Stopped; }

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
    case Shown::picture:
        if (isFading()) {
            const double t = std::clamp(fade_->currentValue().toDouble(), 0.0, 1.0);
            p.save();
            p.setOpacity(p.opacity() * (1.0 - t));
            placeholder_.paint(p, area);
            p.restore();
            paintCover(p, area, image(), opacity_ * t);
            return;
        }
        paintCover(p, area, image(), opacity_);
        return;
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
