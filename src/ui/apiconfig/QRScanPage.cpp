/*
 * Builds a modal page with a back button, a faded icon and a fixed notice, with no camera or
 * decoding behind it. scan() blocks in exec() until the page is closed and then returns an empty
 * result, whichever way it was closed.
 */
#include "ui/apiconfig/QRScanPage.h"

#include "core/l10n/Tx.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

QRScanPage::QRScanPage(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(tx("Scan QR Code", "扫描二维码"));
    setModal(true);
    // The size comes from the parent's top-level window, not the parent itself, so a small button
    // passed as parent still gives a page as large as its window.
    if (parent) resize(parent->window()->size());
    else resize(480, 640);
    auto* col = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    auto* back = new QToolButton(this);
    back->setObjectName(QStringLiteral("back"));
    back->setText(QStringLiteral("←"));
    back->setAutoRaise(true);
    connect(back, &QToolButton::clicked, this, &QDialog::reject);
    auto* title = new QLabel(windowTitle(), this);
    QFont tf = title->font();
    tf.setPointSizeF(tf.pointSizeF() * 1.3);
    title->setFont(tf);
    bar->addWidget(back);
    bar->addWidget(title, 1);
    col->addLayout(bar);
    // This stretch of 1 and the one of 2 at the end share the spare height: with 300 pixels left
    // over, 100 go above the icon and 200 below the notice.
    col->addStretch(1);

    auto* icon = new QLabel(QStringLiteral("▣"), this);
    QFont iconFont = icon->font();
    iconFont.setPixelSize(80);
    icon->setFont(iconFont);
    icon->setAlignment(Qt::AlignCenter);
    icon->setStyleSheet(QStringLiteral("color:palette(highlight);"));
    auto* fade = new QGraphicsOpacityEffect(icon);
    fade->setOpacity(0.5);
    // The label takes ownership of the effect, so it needs no separate cleanup.
    icon->setGraphicsEffect(fade);
    col->addWidget(icon);
    auto* heading = new QLabel(tx("Scan QR Code", "扫描二维码"), this);
    QFont hf = heading->font();
    hf.setPointSizeF(hf.pointSizeF() * 1.3);
    hf.setBold(true);
    heading->setFont(hf);
    heading->setAlignment(Qt::AlignCenter);
    col->addWidget(heading);
    // One form only: the notice reads the same in both UI languages.
    auto* notice = new QLabel(QStringLiteral("QR code scanning is not available on desktop platforms.\n"
                                             "Please use the mobile app (Android/iOS) for QR code scanning."),
                              this);
    notice->setObjectName(QStringLiteral("notice"));
    notice->setAlignment(Qt::AlignCenter);
    col->addWidget(notice);
    col->addStretch(2);
}

std::optional<QString> QRScanPage::scan(QWidget* parent)
{
    QRScanPage page(parent);
    // The dialog code is ignored, as accepting and rejecting lead to the same empty result.
    page.exec();
    return std::nullopt;
}
