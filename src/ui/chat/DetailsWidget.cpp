/*
 * Lays out a fold header and, below it, a scroll area that holds the rendered content. A click on
 * the header reaches setExpanded, which creates the renderer on first opening, keeps it through
 * later folds and then places the children again. There is no layout object: heightForWidth tells
 * the parent the height needed and resizeEvent sets the geometry, so both must add up the same
 * parts.
 */
#include "ui/chat/DetailsWidget.h"

#include "ui/chat/MarkdownBubbleText.h"
#include "ui/shell/AppTheme.h"
#include "ui/chat/FoldHeader.h"
#include "ui/widgets/LineIcons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QWindow>

namespace {
constexpr int kIndent = 20;
constexpr int kGap = 4;
}

DetailsWidget::DetailsWidget(const MessageTextInputs& inputs, QWidget* parent) : QWidget(parent), inputs_(inputs)
{
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
    const QColor accent = inputs_.textColor.value_or(AppTheme::color(AppTheme::scheme().primary));
    header_ = new FoldHeader(accent, int(inputs_.fontSize.value_or(16)), MarkdownStyle::fontName(inputs_.normalTextFont), true, this);
    header_->onClick = [this] { toggle(); };
    box_ = new QScrollArea(this);
    box_->setFrameShape(QFrame::NoFrame);
    box_->setWidgetResizable(true);
    box_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; } QScrollArea > QWidget > QWidget { background: transparent; }"));
    box_->hide();
    refreshHeader();
}

void DetailsWidget::setDetails(const QString& summary, const QString& content)
{
    summary_ = summary;
    content_ = content;
    header_->title()->setText(summary);
    // Before the first opening the text is only stored, and setExpanded hands it to the renderer
    // when that is created.
    if (inner_) inner_->setContent(content);
    updateGeometry();
}

void DetailsWidget::setExpanded(bool expanded)
{
    if (expanded_ == expanded) return;
    expanded_ = expanded;
    if (expanded_ && !inner_) {
        // The content is rendered only once the block is opened.
        inner_ = new MarkdownBubbleText(inputs_.nested());
        inner_->setContent(content_);
        box_->setWidget(inner_);
        // Content that changes size changes the height wanted here. The children are also placed
        // directly, because no resize event comes if this widget's own size stays the same.
        connect(inner_, &MarkdownBubbleText::sizeChanged, this, [this] {
            updateGeometry();
            resizeEvent(nullptr);
        });
    }
    box_->setVisible(expanded_);
    refreshHeader();
    updateGeometry();
    // The null event is fine because resizeEvent reads only the current width.
    resizeEvent(nullptr);
}

void DetailsWidget::refreshHeader() { header_->setExpanded(expanded_); }

// In a window 900 high the limit is 450, so content of 600 scrolls and content of 200 gets 200. A
// window 200 high still allows 120.
int DetailsWidget::boxHeight(int width) const
{
    if (!expanded_ || !inner_) return 0;
    // At most half the window; the box scrolls when the content is taller.
    const QWidget* top = window();
    const int limit = std::max(120, (top ? top->height() : 800) / 2);
    return std::min(limit, inner_->heightForWidth(std::max(1, width - kIndent)));
}

int DetailsWidget::heightForWidth(int width) const
{
    const int head = header_->hasHeightForWidth() ? header_->heightForWidth(width) : header_->sizeHint().height();
    // A header of 24 with content of 100 asks for 24 + 4 + 100 = 128 when open and 24 when folded.
    return head + (expanded_ ? kGap + boxHeight(width) : 0);
}

void DetailsWidget::resizeEvent(QResizeEvent*)
{
    const int w = width();
    const int head = header_->hasHeightForWidth() ? header_->heightForWidth(w) : header_->sizeHint().height();
    header_->setGeometry(0, 0, w, head);
    if (expanded_) box_->setGeometry(kIndent, head + kGap, std::max(1, w - kIndent), boxHeight(w));
}

// Open content takes the whole width offered, while a folded block needs no more than its header.
int DetailsWidget::idealWidth(int maxWidth) const
{
    if (expanded_) return maxWidth;
    return std::min(maxWidth, header_->sizeHint().width());
}
