/*
 * Shows a picture source as a thumbnail with a label and shortened address, as a widget or inside
 * the rows of a painted list. Both ways end in the static paintPreview(), so they look alike. The
 * widget holds a web address back until its rest timer fires, and passes any other source to its
 * picture at once. The row painter has no such delay: it keeps one picture per source in a hash
 * and asks for it at the first real drawing.
 */
#include "ui/media/UrlImagePreview.h"

#include "ui/media/BackgroundImage.h"
#include "ui/shell/AppTheme.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>

UrlImagePreview::UrlImagePreview(int size, const QString& label, QWidget* parent)
    : QWidget(parent), size_(size), label_(label), picture_(new BackgroundPicture(this)), rest_(new QTimer(this))
{
    rest_->setSingleShot(true);
    rest_->setInterval(kRestMs);
    // Reads reference_ when the timer fires, so it is the last address set that gets loaded.
    connect(rest_, &QTimer::timeout, this, [this] {
        picture_->setSource(reference_);
        update();
    });
    picture_->setPlaceholder({QStringLiteral("image"), QStringLiteral("outline"), QStringLiteral("surfaceContainerHighest")});
    picture_->setErrorView({QStringLiteral("broken_image"), QStringLiteral("error"), QStringLiteral("errorContainer")});
    connect(picture_, &BackgroundPicture::changed, this, qOverload<>(&QWidget::update));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    hide();
}

QString UrlImagePreview::shortened(const QString& reference)
{
    // 40 characters stay whole; 41 become 18 + 3 + 18 = 39.
    if (reference.size() <= 40) return reference;
    return reference.left(18) + QStringLiteral("...") + reference.right(18);
}

void UrlImagePreview::setReference(const QString& reference)
{
    // Setting the same address again must not restart the rest timer, or repeated calls could put
    // off the loading again and again.
    if (reference == reference_) return;
    reference_ = reference;
    const bool web = reference.startsWith(QLatin1String("http://")) || reference.startsWith(QLatin1String("https://"));
    if (web) {
        // Drops the earlier picture at once, so it cannot stand beside the new address. start() on
        // a running timer begins the wait anew: changes at 0, 200 and 300 ms lead to one request
        // at 700 ms.
        picture_->setSource(QString());
        rest_->start();
    } else {
        // A timer left running would keep isWaiting() true, and paintEvent() would draw the
        // placeholder over a local picture that is already set.
        rest_->stop();
        picture_->setSource(reference);
    }
    setToolTip(reference);
    setVisible(!reference.isEmpty());
    updateGeometry();
    update();
}

bool UrlImagePreview::isWaiting() const { return rest_->isActive(); }

QSize UrlImagePreview::sizeHint() const
{
    if (reference_.isEmpty()) return {0, 0};
    // The 8 is the gap between thumbnail and label, and must match the one in paintPreview().
    return {size_ + 8 + fontMetrics().horizontalAdvance(label_ + shortened(reference_)), size_};
}

QSize UrlImagePreview::minimumSizeHint() const { return reference_.isEmpty() ? QSize(0, 0) : QSize(size_, size_); }

void UrlImagePreview::paintEvent(QPaintEvent*)
{
    if (reference_.isEmpty()) return;
    QPainter p(this);
    paintPreview(p, rect(), font(), size_, label_, reference_, isWaiting() ? nullptr : picture_);
}

void UrlImagePreview::paintPreview(QPainter& p, const QRect& area, const QFont& font, int size, const QString& label,
                                   const QString& reference, BackgroundPicture* picture)
{
    if (reference.isEmpty() || area.isEmpty()) return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(font);
    const ColorScheme& s = AppTheme::scheme();
    const QRect thumb(area.left(), area.top() + (area.height() - size) / 2, size, size);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(thumb), 4, 4);
    // This inner save confines the rounded clip to the thumbnail; IntersectClip keeps whatever
    // clip the caller had set.
    p.save();
    p.setClipPath(clip, Qt::IntersectClip);
    if (picture) picture->paint(p, thumb);
    else BackgroundDecoration{QStringLiteral("image"), QStringLiteral("outline"), QStringLiteral("surfaceContainerHighest")}.paint(p, thumb);
    p.restore();
    p.setPen(QPen(AppTheme::color(s.outlineVariant), 1));
    p.setBrush(Qt::NoBrush);
    // Moved in by half a pixel so that the one pixel wide line falls inside the square.
    p.drawRoundedRect(QRectF(thumb).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);

    // The label, then the address in the accent colour, cut at the end of the line.
    const QFontMetrics fm(font);
    // QRect::right() is left + width - 1, hence the + 1 here and below. With an area from 0, 200
    // wide, and a size of 40, x is 48 and room is 152.
    int x = thumb.right() + 1 + 8;
    const int right = area.right() + 1;
    const int room = std::max(0, right - x);
    const QString shownLabel = fm.elidedText(label, Qt::ElideRight, room);
    p.setPen(AppTheme::color(s.onSurfaceVariant));
    p.drawText(QRect(x, area.top(), room, area.height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shownLabel);
    // A label that had to be cut has used up the line, so the address is left out.
    if (shownLabel == label) {
        x += fm.horizontalAdvance(label);
        const int rest = std::max(0, right - x);
        const QString address = fm.elidedText(shortened(reference), Qt::ElideRight, rest);
        p.setPen(AppTheme::color(s.primary));
        p.drawText(QRect(x, area.top(), rest, area.height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, address);
    }
    p.restore();
}

UrlImagePreviewRows::UrlImagePreviewRows(int size, QWidget* viewport) : QObject(viewport), size_(size), viewport_(viewport) {}

BackgroundPicture* UrlImagePreviewRows::picture(const QString& reference)
{
    // A reference into the hash: a new source gets a null entry, which the assignment below fills.
    // Nothing may insert into pictures_ in between.
    BackgroundPicture*& picture = pictures_[reference];
    if (!picture) {
        picture = new BackgroundPicture(this);
        picture->setPlaceholder({QStringLiteral("image"), QStringLiteral("outline"), QStringLiteral("surfaceContainerHighest")});
        picture->setErrorView({QStringLiteral("broken_image"), QStringLiteral("error"), QStringLiteral("errorContainer")});
        picture->setSource(reference);
        connect(picture, &BackgroundPicture::changed, viewport_, qOverload<>(&QWidget::update));
    }
    return picture;
}

int UrlImagePreviewRows::paint(QPainter* p, const QRect& area, const QFont& font, const QString& label, const QString& reference)
{
    if (reference.isEmpty()) return 0;
    // Measuring skips picture(), so a row that is only measured creates no picture and fetches
    // nothing.
    if (p) UrlImagePreview::paintPreview(*p, QRect(area.left(), area.top(), area.width(), size_), font, size_, label, reference, picture(reference));
    return size_;
}
