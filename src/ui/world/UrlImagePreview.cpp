/*
 * Shows a thumbnail and a shortened reference for a picture, read from disk or fetched over HTTP.
 * setReference() puts up a placeholder icon first and replaces it if a picture loads. Downloads
 * finish later, so each one remembers its reference and is dropped when the widget has moved on to
 * another.
 */
#include "ui/world/UrlImagePreview.h"

#include "core/store/PathUtils.h"
#include "ui/widgets/LineIcons.h"
#include "ui/world/WorldUi.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPixmap>

UrlImagePreview::UrlImagePreview(int size, const QString& label, QWidget* parent) : QWidget(parent), size_(size), label_(label)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    thumb_ = new QLabel(this);
    thumb_->setObjectName(QStringLiteral("thumbnail"));
    thumb_->setFixedSize(size, size);
    thumb_->setAlignment(Qt::AlignCenter);
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("previewText"));
    text_->setTextFormat(Qt::PlainText);
    text_->setStyleSheet(QStringLiteral("color:%1;").arg(CardPainting::muted().name()));
    text_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(thumb_);
    row->addWidget(text_, 1);
    hide();
}

QString UrlImagePreview::shortened(const QString& reference)
{
    // 41 characters become 18 + 3 + 18 = 39, so the shortened form is never longer than the
    // original.
    if (reference.size() <= 40) return reference;
    return reference.left(18) + QStringLiteral("...") + reference.right(18);
}

void UrlImagePreview::setReference(const QString& reference)
{
    // Setting the same reference again neither flickers nor starts a second download.
    if (reference == reference_) return;
    reference_ = reference;
    // abort() can run the old finished handler at once. reference_ already holds the new value by
    // then, so that handler finds a mismatch and leaves the thumbnail alone.
    if (reply_) reply_->abort();
    setVisible(!reference.isEmpty());
    if (reference.isEmpty()) return;
    text_->setText(label_ + QLatin1Char(' ') + shortened(reference));
    text_->setToolTip(reference);
    thumb_->setPixmap(LineIcons::pixmap(QStringLiteral("description"), CardPainting::muted(), size_ * 3 / 4));
    const bool web = reference.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        || reference.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
    if (!web) {
        const QString path = PathUtils::getAbsolutePath(reference);
        QPixmap pm;
        // The picture is scaled to cover the square and cropped from the top left: 200 x 100 at
        // size 50 becomes 100 x 50, and its left half is shown.
        if (QFileInfo(path).isFile() && pm.load(path))
            thumb_->setPixmap(pm.scaled(size_, size_, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation).copy(0, 0, size_, size_));
        return;
    }
    if (!net_) net_ = new QNetworkAccessManager(this);
    QNetworkRequest req{QUrl(reference)};
    req.setTransferTimeout(15000);
    reply_ = net_->get(req);
    QPointer<UrlImagePreview> self(this);
    QNetworkReply* r = reply_;
    connect(r, &QNetworkReply::finished, this, [self, r, reference] {
        r->deleteLater();
        // The reply is released before this check, so that stale and failed downloads are freed
        // too; for them the placeholder stays.
        if (!self || self->reference_ != reference || r->error() != QNetworkReply::NoError) return;
        QPixmap pm;
        // At most 8 MiB of the reply goes to the decoder.
        if (pm.loadFromData(r->read(8 * 1024 * 1024)))
            self->thumb_->setPixmap(pm.scaled(self->size_, self->size_, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation)
                                        .copy(0, 0, self->size_, self->size_));
    });
}
