/*
 * Shows one MarkdownBody, which comes from MarkdownBodyCache with the first setText and goes back
 * there when the view is destroyed. The body is laid out at one width at a time, so measuring and
 * painting share that state: paintEvent sets the right width again before it draws. A selection is
 * a pair of document positions in chunk 0, minus one meaning none. A left press on a link is
 * remembered and opens it on release; other presses start a selection or are passed to the parent.
 */
#include "ui/chat/MarkdownBodyView.h"

#include "core/chatview/MarkdownBody.h"
#include "core/chatview/MarkdownBodyCache.h"
#include "core/chatview/MessageTextParts.h"
#include "core/l10n/Tx.h"
#include "ui/chat/LinkOpener.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <cmath>

MarkdownBodyView::MarkdownBodyView(const MarkdownStyle& style, bool selectable, QWidget* parent)
    : QWidget(parent), style_(style), selectable_(selectable)
{
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
    setMouseTracking(true);
    setAttribute(Qt::WA_TranslucentBackground);
    // Growing repaints only the uncovered strip, which is why resizeEvent asks for a full repaint
    // when the width changes.
    setAttribute(Qt::WA_StaticContents);
    if (selectable_) setFocusPolicy(Qt::ClickFocus);
}

MarkdownBodyView::~MarkdownBodyView() { MarkdownBodyCache::give(std::move(body_)); }

void MarkdownBodyView::setText(const QString& text)
{
    const QString source = MessageTextParts::markdownSource(text);
    // What is drawn again: all of it, unless the start of the text stayed as it was.
    int changedTop = 0;
    if (!body_) {
        body_ = MarkdownBodyCache::take(source, style_, !selectable_);
        // Connected once, when the body arrives; naming this as context ends the connection with
        // the view, whatever becomes of the body.
        connect(body_.get(), &MarkdownBody::layoutChanged, this, [this] {
            updateGeometry();
            update();
        });
    } else {
        // Returning here also leaves the selection alone.
        if (source == body_->source()) return;
        const qreal laidOutAt = body_->width();
        body_->setSource(source);
        const int kept = body_->keptChunkCount();
        // Only the part below the kept chunks is repainted, provided there was no highlight to
        // wipe out and the width is unchanged. If the first new chunk's top less the spacing is
        // 112.4, floor gives 112 and the repaint starts at 111, one pixel early.
        if (kept > 0 && selStart_ < 0 && laidOutAt == effectiveWidth(width())) {
            const qreal end = kept < body_->chunkCount() ? body_->chunkTop(kept) - MarkdownBody::kChunkSpacing : body_->height();
            changedTop = std::max(0, int(std::floor(end)) - 1);
        }
    }
    // The old positions mean nothing in the new text.
    selStart_ = selEnd_ = -1;
    if (effectiveWidth(width()) > 0) body_->setWidth(effectiveWidth(width()));
    updateGeometry();
    update(QRect(0, changedTop, width(), height() - changedTop));
}

void MarkdownBodyView::setLayoutWidth(int width)
{
    if (layoutWidth_ == width) return;
    // Zero or less switches back to the widget's own width, which the next paint applies.
    layoutWidth_ = width;
    if (body_ && width > 0) body_->setWidth(width);
    update();
}

int MarkdownBodyView::idealWidth(int maxWidth) const
{
    if (!body_) return 0;
    // This leaves the body at the measured width; paintEvent puts it right.
    body_->setWidth(effectiveWidth(maxWidth));
    return int(body_->idealWidth(maxWidth));
}

int MarkdownBodyView::heightForWidth(int width) const
{
    width = effectiveWidth(width);
    if (!body_ || width <= 0) return 0;
    // A body shown at 400 and measured for 300 is set to 300 and back to 400; with nothing laid
    // out or shown yet it keeps the new width.
    const qreal old = body_->width();
    body_->setWidth(width);
    const int h = int(std::ceil(body_->height()));
    // Measuring must not move what is on screen.
    if (layoutWidth_ <= 0 && old > 0 && this->width() > 0 && old != width) body_->setWidth(old);
    return h;
}

QSize MarkdownBodyView::sizeHint() const
{
    const int w = width() > 0 ? width() : 300;
    return QSize(w, heightForWidth(w));
}

void MarkdownBodyView::resizeEvent(QResizeEvent* e)
{
    if (body_) body_->setWidth(effectiveWidth(width()));
    // A new height only uncovers or covers text that stays where it is (the window redraws what
    // is uncovered); a new width wraps it anew.
    if (e->oldSize().width() != width()) update();
}

void MarkdownBodyView::paintEvent(QPaintEvent* e)
{
    if (!body_) return;
    body_->setWidth(effectiveWidth(width()));
    QPainter p(this);
    QColor sel = palette().color(QPalette::Highlight);
    sel.setAlphaF(0.5);
    // Dragging backwards leaves selEnd_ below selStart_, so the ends are put in order here.
    body_->draw(&p, QRectF(e->rect()), std::min(selStart_, selEnd_), std::max(selStart_, selEnd_), sel);
}

int MarkdownBodyView::positionAt(const QPoint& p) const
{
    QTextDocument* doc = body_ ? body_->chunk(0) : nullptr;
    if (!doc) return -1;
    // FuzzyHit takes the nearest position, so a drag outside the text still selects.
    return doc->documentLayout()->hitTest(QPointF(p), Qt::FuzzyHit);
}

void MarkdownBodyView::mousePressEvent(QMouseEvent* e)
{
    pressedAnchor_ = body_ && e->button() == Qt::LeftButton ? body_->anchorAt(e->position()) : QString();
    if (!pressedAnchor_.isEmpty()) {
        e->accept();
        return;
    }
    if (selectable_ && e->button() == Qt::LeftButton) {
        selAnchor_ = positionAt(e->position().toPoint());
        selStart_ = selEnd_ = selAnchor_;
        selecting_ = true;
        setFocus(Qt::MouseFocusReason);
        update();
        e->accept();
        return;
    }
    e->ignore();
}

void MarkdownBodyView::mouseMoveEvent(QMouseEvent* e)
{
    if (selecting_) {
        selStart_ = selAnchor_;
        selEnd_ = positionAt(e->position().toPoint());
        update();
        e->accept();
        return;
    }
    const bool onLink = body_ && !body_->anchorAt(e->position()).isEmpty();
    setCursor(onLink ? Qt::PointingHandCursor : (selectable_ ? Qt::IBeamCursor : Qt::ArrowCursor));
    e->ignore();
}

void MarkdownBodyView::mouseReleaseEvent(QMouseEvent* e)
{
    if (selecting_) {
        selecting_ = false;
        e->accept();
        return;
    }
    if (!pressedAnchor_.isEmpty() && body_ && body_->anchorAt(e->position()) == pressedAnchor_) {
        // Cleared before the signal, so no slot runs while the press still counts; href keeps the
        // copy both calls use.
        const QString href = std::exchange(pressedAnchor_, QString());
        Q_EMIT linkActivated(href);
        LinkOpener::open(href, this);
        e->accept();
        return;
    }
    pressedAnchor_.clear();
    e->ignore();
}

void MarkdownBodyView::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (!selectable_ || !body_ || !body_->chunk(0)) {
        e->ignore();
        return;
    }
    QTextCursor c(body_->chunk(0));
    c.setPosition(std::max(0, positionAt(e->position().toPoint())));
    c.select(QTextCursor::WordUnderCursor);
    selStart_ = c.selectionStart();
    selEnd_ = c.selectionEnd();
    update();
    e->accept();
}

QString MarkdownBodyView::selectedText() const
{
    if (!body_ || !body_->chunk(0) || selStart_ == selEnd_ || selStart_ < 0) return {};
    QTextCursor c(body_->chunk(0));
    c.setPosition(std::min(selStart_, selEnd_));
    c.setPosition(std::max(selStart_, selEnd_), QTextCursor::KeepAnchor);
    // The fragment's plain text has newlines between paragraphs, where QTextCursor::selectedText
    // would give U+2029.
    return c.selection().toPlainText();
}

void MarkdownBodyView::copySelection() const
{
    const QString text = selectedText();
    // Without a selection the whole of chunk 0 is copied.
    QApplication::clipboard()->setText(text.isEmpty() && body_ && body_->chunk(0) ? body_->chunk(0)->toPlainText() : text);
}

void MarkdownBodyView::keyPressEvent(QKeyEvent* e)
{
    if (selectable_ && e->matches(QKeySequence::Copy)) {
        copySelection();
        return;
    }
    if (selectable_ && e->matches(QKeySequence::SelectAll) && body_ && body_->chunk(0)) {
        selStart_ = 0;
        // characterCount includes the closing paragraph separator: three letters count 4, and the
        // last valid position is 3.
        selEnd_ = body_->chunk(0)->characterCount() - 1;
        update();
        return;
    }
    QWidget::keyPressEvent(e);
}

void MarkdownBodyView::contextMenuEvent(QContextMenuEvent* e)
{
    if (!selectable_) {
        e->ignore();
        return;
    }
    QMenu menu(this);
    QAction* copy = menu.addAction(tx("Copy", "复制"));
    QAction* all = menu.addAction(tx("Select all", "全选"));
    // Blocks until the menu closes; dismissed, it returns null, which matches neither action.
    QAction* chosen = menu.exec(e->globalPos());
    if (chosen == copy) copySelection();
    else if (chosen == all && body_ && body_->chunk(0)) {
        selStart_ = 0;
        selEnd_ = body_->chunk(0)->characterCount() - 1;
        update();
    }
}
