#include "ui/chat/ThinkWidget.h"

#include "core/l10n/Tx.h"
#include "ui/chat/MessageTextInputs.h"
#include "ui/framework/ViewBinding.h"
#include "ui/shell/AppTheme.h"
#include "ui/widgets/BusySpinner.h"
#include "ui/chat/FoldHeader.h"
#include "ui/widgets/LineIcons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

ThinkWidget::ThinkWidget(std::optional<double> fontSize, std::optional<QColor> textColor, QWidget* parent)
    : QWidget(parent), textColor_(textColor), fontSize_(fontSize.value_or(MessageTextInputs::kThemeBodySize))
{
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
    const QColor accent = textColor_.value_or(AppTheme::color(AppTheme::scheme().primary));
    QColor bodyColor = textColor_.value_or(AppTheme::color(AppTheme::scheme().onSurface));
    if (!textColor_) bodyColor.setAlphaF(0.8);

    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(4);
    header_ = new FoldHeader(accent, int(fontSize_), QString(), false, this);
    header_->onClick = [this] { toggle(); };
    ViewBinding::text(header_->title(), [] { return tx("Thinking", "内心独白"); });
    headerSpinner_ = new BusySpinner(12, accent, header_);
    doneIcon_ = new QLabel(header_);
    doneIcon_->setPixmap(LineIcons::pixmap(QStringLiteral("lightbulb"), accent, 14));
    header_->row()->addWidget(headerSpinner_);
    header_->row()->addWidget(doneIcon_);
    header_->row()->addStretch(1);
    v->addWidget(header_);

    body_ = new QWidget(this);
    auto* b = new QHBoxLayout(body_);
    b->setContentsMargins(20, 0, 0, 0);
    b->setSpacing(6);
    text_ = new QLabel(body_);
    text_->setWordWrap(true);
    text_->setTextFormat(Qt::PlainText);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text_->setStyleSheet(QStringLiteral("color: %1; font-size: %2px; background: transparent;")
                             .arg(AppTheme::cssColor(bodyColor))
                             .arg(int(fontSize_)));
    bodySpinner_ = new BusySpinner(12, bodyColor, body_);
    b->addWidget(text_, 1);
    b->addWidget(bodySpinner_, 0, Qt::AlignTop);
    v->addWidget(body_);
    refresh();
}

void ThinkWidget::setThink(const QString& text, bool stillThinking)
{
    // The reply's closing mark has arrived: the reasoning folds away.
    if (thinking_ && !stillThinking) expanded_ = false;
    think_ = text;
    thinking_ = stillThinking;
    refresh();
}

void ThinkWidget::setExpanded(bool expanded)
{
    if (expanded_ == expanded) return;
    expanded_ = expanded;
    refresh();
}

QString ThinkWidget::shownText() const { return thinking_ ? think_ + QStringLiteral("...") : think_; }

void ThinkWidget::refresh()
{
    header_->setExpanded(expanded_);
    headerSpinner_->setVisible(thinking_);
    doneIcon_->setVisible(!thinking_);
    body_->setVisible(expanded_);
    bodySpinner_->setVisible(thinking_);
    text_->setText(shownText());
    updateGeometry();
}

int ThinkWidget::idealWidth(int maxWidth) const
{
    return expanded_ ? maxWidth : std::min(maxWidth, header_->sizeHint().width());
}
