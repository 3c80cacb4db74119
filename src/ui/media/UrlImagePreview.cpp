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
    if (reference.size() <= 40) return reference;
    return reference.left(18) + QStringLiteral("...") + reference.right(18);
}

void UrlImagePreview::setReference(const QString& reference)
{
    if (reference == reference_) return;
    reference_ = reference;
    const bool web = reference.startsWith(QLatin1String("http://")) || reference.startsWith(QLatin1String("https://"));
    if (web) {
        picture_->setSource(QString());
        rest_->start();
    } else {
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
    return {size_ + 8 + fontMetrics().horizontalAdvance(label_ + shortened(reference_)), size_};
}

QSize UrlImagePreview::minimumSizeHint() const { return reference_.isEmpty() ? QSize(0, 0) : QSize(size_, size_); }

void UrlImagePreview::paintEvent(QPaintEvent*)
{
    if (reference_.isEmpty()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme& s = AppTheme::scheme();
    const QRect thumb(0, (height() - size_) / 2, size_, size_);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(thumb), 4, 4);
    p.save();
    p.setClipPath(clip);
    if (isWaiting()) BackgroundDecoration{QStringLiteral("image"), QStringLiteral("outline"), QStringLiteral("surfaceContainerHighest")}.paint(p, thumb);
    else picture_->paint(p, thumb);
    p.restore();
    p.setPen(QPen(AppTheme::color(s.outlineVariant), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(thumb).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);

    // The label, then the address in the accent colour, cut at the end of the line.
    const QFontMetrics fm = fontMetrics();
    const QString label = label_;
    int x = thumb.right() + 1 + 8;
    const int room = std::max(0, width() - x);
    const QRect line(x, 0, room, height());
    const QString shownLabel = fm.elidedText(label, Qt::ElideRight, room);
    p.setPen(AppTheme::color(s.onSurfaceVariant));
    p.drawText(line, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shownLabel);
    if (shownLabel != label) return;
    x += fm.horizontalAdvance(label);
    const QString address = fm.elidedText(shortened(reference_), Qt::ElideRight, std::max(0, width() - x));
    p.setPen(AppTheme::color(s.primary));
    p.drawText(QRect(x, 0, std::max(0, width() - x), height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, address);
}
