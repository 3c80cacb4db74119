/*
 * Puts an arrow and a styled title in a row that reacts to clicks as one widget. It stores no open
 * state: the owner handles the click and calls setExpanded, which only swaps the arrow.
 */
#include "ui/chat/FoldHeader.h"

#include "ui/shell/AppTheme.h"
#include "ui/widgets/LineIcons.h"

#include <QHBoxLayout>
#include <QLabel>

FoldHeader::FoldHeader(const QColor& color, int pixelSize, const QString& fontFamily, bool wrapTitle, QWidget* parent)
    : ClickableWidget(parent), color_(color)
{
    setCursor(Qt::PointingHandCursor);
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(0, 2, 0, 2);
    row_->setSpacing(6);
    arrow_ = new QLabel(this);
    title_ = new QLabel(this);
    title_->setWordWrap(wrapTitle);
    // Markup in a title is shown as typed.
    title_->setTextFormat(Qt::PlainText);
    title_->setStyleSheet(QStringLiteral("color: %1; font-weight: bold; font-size: %2px; background: transparent;%3")
                              .arg(AppTheme::cssColor(color))
                              .arg(pixelSize)
                              .arg(fontFamily.isEmpty() ? QString() : QStringLiteral(" font-family: \"%1\";").arg(fontFamily)));
    row_->addWidget(arrow_, 0, Qt::AlignTop);
    // A wrapping title takes the remaining width; otherwise widgets added later can follow it
    // closely.
    row_->addWidget(title_, wrapTitle ? 1 : 0);
    setExpanded(false);
}

void FoldHeader::setExpanded(bool expanded)
{
    arrow_->setPixmap(LineIcons::pixmap(expanded ? QStringLiteral("expand_more") : QStringLiteral("chevron_right"), color_, 16));
}
