/*
 * Draws the rows upwards from the newest one, with heights that start unknown (-1) and become
 * exact once measure() has laid a row out. A paint first calls layoutVisible(), which measures
 * from the last row up until the viewport is filled, then draws and records the drawn rows in
 * painted_, which hit testing relies on. heights_, known_ and knownCount_ have to change together,
 * because contentHeight() and with it the scroll range and row positions are computed from them.
 * offset_ holds the scroll position and the scroll bar mirrors it. Mouse and context menu input
 * leaves as signals; the model is not changed here.
 */
#include "ui/story/StoryLineView.h"

#include "core/chatview/MarkdownDocument.h"
#include "core/l10n/Tx.h"
#include "core/story/StoryLineModel.h"
#include "ui/chat/MessageTextInputs.h"
#include "ui/roles/AvatarWidget.h"
#include "ui/shell/AppTheme.h"
#include "ui/story/StoryLineAccessible.h"
#include "ui/widgets/SwipeListView.h"

#include <QAbstractItemModel>
#include <QAccessible>
#include <QAbstractTextDocumentLayout>
#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <algorithm>

namespace {
constexpr int kAvatar = 40;
constexpr int kNameHeight = 20;
constexpr int kBubblePad = 12;

QVariant cell(const QAbstractItemModel* m, int row, int role) { return m->data(m->index(row, 0), role); }

QFont nameFont()
{
    QFont f;
    f.setPixelSize(14);
    f.setBold(true);
    return f;
}

QFont menuFont()
{
    QFont f;
    f.setPixelSize(12);
    f.setBold(true);
    return f;
}
} // namespace

StoryLineView::StoryLineView(QAbstractItemModel* model, QWidget* parent)
    : QAbstractScrollArea(parent)
    , model_(model)
{
    StoryLineAccessible::install();
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setMouseTracking(false);
    viewport()->setAutoFillBackground(false);
    setFocusPolicy(Qt::StrongFocus);
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        // The sums go back to zero together with the heights, since they count measured rows only.
        // The swap of rows also makes the laid-out documents worthless, as these are stored by row
        // number.
        heights_.assign(size_t(model_->rowCount()), -1);
        laid_.clear();
        known_ = 0;
        knownCount_ = 0;
        offset_ = 0;
        onRowsChanged();
    });
    connect(model_, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
        // New rows enter as -1, so known_ and knownCount_ stay right while contentHeight() grows
        // by one estimate per row. Laid-out rows at or after the insertion move along: with two
        // rows inserted at 5, the layout of row 5 becomes that of row 7.
        heights_.insert(heights_.begin() + first, size_t(last - first + 1), -1);
        shiftLaid(first, last - first + 1);
        offset_ = 0; // a revealed line is scrolled into view
        onRowsChanged();
    });
    connect(model_, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex&, int first, int last) {
        // Measured heights have to leave the sums before their entries are erased, or
        // contentHeight() would keep counting rows that no longer exist.
        for (int r = first; r <= last && r < int(heights_.size()); ++r)
            if (heights_[size_t(r)] >= 0) {
                known_ -= heights_[size_t(r)];
                --knownCount_;
            }
        heights_.erase(heights_.begin() + first, heights_.begin() + last + 1);
        // The removed layouts go first, as shiftLaid() would otherwise find their keys taken. With
        // rows 3 and 4 removed, the layout of row 5 moves to 3.
        for (int r = first; r <= last; ++r) laid_.erase(r);
        shiftLaid(last + 1, -(last - first + 1));
        onRowsChanged();
    });
    // No height is dropped here: measure() compares the text and flags it stored with the model's,
    // so a changed row is laid out again when it is next measured and keeps its old height until
    // then.
    connect(model_, &QAbstractItemModel::dataChanged, this, [this] { onRowsChanged(); });
    heights_.assign(size_t(model_->rowCount()), -1);
    // An answer assistive technology got while the view was being made (no view yet) is dropped.
    if (QAccessibleInterface* known = QAccessible::queryAccessibleInterface(this); known && known->role() != QAccessible::List)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(known));
}

// Builds a second map because keys cannot be changed in place and a shifted row could land on one
// not yet moved. The documents are moved, not laid out again.
void StoryLineView::shiftLaid(int from, int by)
{
    std::unordered_map<int, Laid> moved;
    for (auto& [row, l] : laid_) moved.emplace(row >= from ? row + by : row, std::move(l));
    laid_ = std::move(moved);
}

StoryLineView::~StoryLineView() = default;

QStringList StoryLineView::menuLabels()
{
    return {tx("Copy", "复制"), tx("Rewrite sentence", "重写本句"), tx("Rewrite subsequent", "重写后续")};
}

void StoryLineView::onRowsChanged()
{
    syncScrollBar();
    viewport()->update();
}

void StoryLineView::scrollToBottom()
{
    offset_ = 0;
    syncScrollBar();
    viewport()->update();
}

// Width for the text alone, without the bubble's padding. In a viewport of 400 an aside gets 336,
// while a bubble may be 320 wide and leaves 296 for its text. The lower limits keep the width
// positive while the viewport is tiny or not yet sized.
int StoryLineView::textWidth(bool aside) const
{
    const int w = viewport()->width();
    if (aside) return std::max(40, w - 64);
    const int bubbleMax = std::max(60, std::min(w - 80, w - 32 - kAvatar - 8));
    return std::max(36, bubbleMax - 2 * kBubblePad);
}

// Brings the layout of a row up to date and books its height. The row must be within heights_,
// which is indexed unchecked. The returned reference survives further measure() calls, as
// unordered_map keeps its elements in place, but not the erasing in layoutVisible() or
// shiftLaid().
const StoryLineView::Laid& StoryLineView::measure(int row) const
{
    Laid& l = laid_[row];
    const QString text = cell(model_, row, StoryLineModel::TextRole).toString();
    const bool aside = cell(model_, row, StoryLineModel::AsideRole).toBool();
    const bool menu = cell(model_, row, StoryLineModel::MenuOpenRole).toBool();
    const int width = viewport()->width();
    if (l.doc && l.text == text && l.width == width && l.menu == menu && l.aside == aside) return l;
    // Opening or closing the menu changes only the height, so the costly document is kept in that
    // case.
    if (!l.doc || l.text != text || l.aside != aside || l.width != width) {
        l.doc = std::make_shared<MarkdownDocument>(text, MessageTextInputs().markdownStyle());
        l.doc->fit(textWidth(aside));
    }
    l.text = text;
    l.width = width;
    l.menu = menu;
    l.aside = aside;
    const int docH = int(std::ceil(l.doc->size().height()));
    // For a document 20 high an aside takes 16 + 20 + 16 = 52. A bubble row takes 8 + 20 + max(40,
    // 44) + 8 = 80, the avatar setting the minimum, and 120 with its menu open.
    l.height = aside ? 16 + docH + 16 : 8 + kNameHeight + std::max(kAvatar, docH + 2 * kBubblePad) + 8;
    if (menu) l.height += kMenuHeight;
    // The sum is corrected by the difference, so contentHeight() needs no loop: a first
    // measurement counts the row as known, a later one takes its old height out before the new one
    // goes in.
    int& h = heights_[size_t(row)];
    if (h < 0) {
        ++knownCount_;
    } else {
        known_ -= h;
    }
    h = l.height;
    known_ += h;
    return l;
}

int StoryLineView::heightOf(int row) const
{
    const int h = heights_[size_t(row)];
    return h < 0 ? kEstimate : h;
}

qint64 StoryLineView::contentHeight() const
{
    // With 1000 rows of which 10 are measured at 900 in total, this gives 900 + 990 * 72 = 72180.
    return known_ + qint64(int(heights_.size()) - knownCount_) * kEstimate;
}

int StoryLineView::measuredRows() const { return knownCount_; }

void StoryLineView::layoutVisible()
{
    const int n = int(heights_.size());
    const int v = viewport()->height();
    // Replacing estimates with real heights changes the total, which can bring more rows into view
    // or switch between the two cases below. A pass that leaves the total unchanged ends the loop,
    // and three passes are the limit.
    for (int pass = 0; pass < 3; ++pass) {
        const qint64 before = contentHeight();
        if (before <= v) {
            for (int i = 0; i < n; ++i) measure(i);
        } else {
            // y starts at the end of the content, seen from the top of the viewport. With a height
            // of 600 and an offset of 200 it is 800, so rows of 72 are measured until 12 are done,
            // including those below the viewport, whose heights decide where the visible ones lie.
            qint64 y = qint64(v) + offset_;
            for (int i = n - 1; i >= 0 && y > 0; --i) {
                y -= measure(i).height;
            }
        }
        if (contentHeight() == before) break;
    }
    // Keep few laid-out rows: heights stay, the documents of far rows go.
    if (laid_.size() > 400 && !painted_.isEmpty()) {
        // painted_ still holds the previous paint and must be in ascending order for these bounds.
        // A row just measured outside them loses its document and gets a new one when paintRow()
        // measures it again.
        const int lo = painted_.first() - 50, hi = painted_.last() + 50;
        for (auto it = laid_.begin(); it != laid_.end();)
            it = it->first < lo || it->first > hi ? laid_.erase(it) : std::next(it);
    }
    syncScrollBar();
}

// Content that fits starts at the top; longer content hangs from the bottom. In a viewport of 600
// at offset 0, a last row 80 high has its top at 520. Rows not yet measured count with their
// estimate, so the tops of far rows are approximate.
int StoryLineView::rowTop(int row) const
{
    const int v = viewport()->height();
    const qint64 total = contentHeight();
    qint64 sum = 0;
    if (total <= v) {
        for (int i = 0; i < row; ++i) sum += heightOf(i);
        return int(sum);
    }
    for (int i = int(heights_.size()) - 1; i >= row; --i) sum += heightOf(i);
    return int(qint64(v) + offset_ - sum);
}

QRect StoryLineView::rowRect(int row) const
{
    if (row < 0 || row >= int(heights_.size())) return {};
    return QRect(0, rowTop(row), viewport()->width(), heightOf(row));
}

int StoryLineView::rowAt(const QPoint& p) const
{
    for (int r : painted_)
        if (rowRect(r).contains(p)) return r;
    return -1;
}

QList<int> StoryLineView::visibleRows() const { return painted_; }

void StoryLineView::syncScrollBar()
{
    if (syncing_) return;
    // setRange() and setValue() call back into scrollContentsBy(); without the flag a half-updated
    // bar would overwrite offset_.
    syncing_ = true;
    const qint64 max = std::max<qint64>(0, contentHeight() - viewport()->height());
    offset_ = int(std::clamp<qint64>(offset_, 0, max));
    QScrollBar* bar = verticalScrollBar();
    bar->setRange(0, int(max));
    bar->setPageStep(viewport()->height());
    bar->setSingleStep(40);
    // The bar counts from the top and offset_ from the bottom: content of 1000 in a viewport of
    // 600 gives a range up to 400, and offset 0 puts the bar at 400.
    bar->setValue(int(max - offset_));
    syncing_ = false;
}

void StoryLineView::scrollContentsBy(int, int)
{
    if (syncing_) return;
    const QScrollBar* bar = verticalScrollBar();
    offset_ = bar->maximum() - bar->value();
    viewport()->update();
}

void StoryLineView::resizeEvent(QResizeEvent* e)
{
    QAbstractScrollArea::resizeEvent(e);
    // Layouts of the old width are left alone; measure() notices the new width row by row as they
    // come into view.
    syncScrollBar();
}

QRect StoryLineView::menuButtonRect(int row, int button) const
{
    const Laid& l = measure(row);
    const QFontMetrics fm(menuFont());
    const QStringList labels = menuLabels();
    int x = 8;
    // The menu takes the last 40 pixels of the row: in a row 120 high the buttons run from 88 to
    // 116. Their widths follow the labels, so they differ with the language. An index past the
    // last label gives an empty rectangle.
    const int top = l.height - kMenuHeight + 8;
    for (int i = 0; i < labels.size(); ++i) {
        const int w = fm.horizontalAdvance(labels[i]) + 20;
        if (i == button) return QRect(x, top, w, kMenuHeight - 12);
        x += w + 8;
    }
    return {};
}

int StoryLineView::menuButtonAt(int row, const QPoint& inRow) const
{
    // The range test has to come before measure(), which would index heights_ out of bounds.
    if (row < 0 || row >= int(heights_.size()) || !measure(row).menu) return -1;
    for (int b = 0; b < 3; ++b)
        if (menuButtonRect(row, b).contains(inRow)) return b;
    return -1;
}

void StoryLineView::paintRow(QPainter& p, int row, const QRect& rect) const
{
    const Laid& l = measure(row);
    const ColorScheme& s = AppTheme::scheme();
    p.save();
    p.translate(rect.topLeft());
    const int w = rect.width();
    if (l.aside) {
        const qreal docW = std::min<qreal>(l.doc->idealWidth(), textWidth(true));
        p.setOpacity(0.6);
        p.translate((w - docW) / 2.0, 16);
        l.doc->drawContents(&p);
        p.setOpacity(1.0);
        // Moves the origin back to the row's corner, which the menu drawn below counts from.
        p.translate(-(w - docW) / 2.0, -16);
    } else {
        const bool main = cell(model_, row, StoryLineModel::MainRole).toBool();
        const QString name = cell(model_, row, StoryLineModel::NameRole).toString();
        const QString avatar = cell(model_, row, StoryLineModel::AvatarRole).toString();
        const int bubbleW = int(std::min<qreal>(l.doc->idealWidth(), textWidth(false))) + 2 * kBubblePad;
        const int bubbleH = int(std::ceil(l.doc->size().height())) + 2 * kBubblePad;
        p.setFont(nameFont());
        p.setPen(AppTheme::color(s.onSurface));
        const QFontMetrics fm(nameFont());
        const int nameW = w - 32 - 48;
        const QString shown = fm.elidedText(name, Qt::ElideRight, nameW);
        // The name lines up with the bubble's outer edge: in a row 400 wide both end at 336 for a
        // main line, with the avatar from 344, and both start at about 64 for the others.
        const QRect nameRect = main ? QRect(16, 8, w - 32 - 48, kNameHeight) : QRect(16 + 48, 8, nameW, kNameHeight);
        p.drawText(nameRect, Qt::AlignVCenter | (main ? Qt::AlignRight : Qt::AlignLeft), shown);
        const int rowY = 8 + kNameHeight;
        const QRectF avatarRect = main ? QRectF(w - 16 - kAvatar, rowY, kAvatar, kAvatar) : QRectF(16, rowY, kAvatar, kAvatar);
        const QPixmap pm = AvatarWidget::pixmapFor(avatar, int(kAvatar * devicePixelRatioF()), viewport());
        AvatarWidget::paintPicture(p, avatarRect, pm, main, !main);
        const QRectF bubble = main ? QRectF(avatarRect.left() - 8 - bubbleW, rowY, bubbleW, bubbleH)
                                   : QRectF(avatarRect.right() + 8, rowY, bubbleW, bubbleH);
        QPainterPath path;
        path.addRoundedRect(bubble, 8, 8);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(path, main ? AppTheme::color(s.onPrimary) : QColor(0x42, 0x42, 0x42, 230));
        p.translate(bubble.left() + kBubblePad, bubble.top() + kBubblePad);
        l.doc->drawContents(&p);
        p.translate(-(bubble.left() + kBubblePad), -(bubble.top() + kBubblePad));
    }
    if (l.menu) {
        const QStringList labels = menuLabels();
        const QColor grounds[3] = {QColor(0, 0, 0, 204), QColor(0xE6, 0x7E, 0x00, 204), AppTheme::color(s.onPrimary, 0.8)};
        p.setFont(menuFont());
        p.setRenderHint(QPainter::Antialiasing);
        for (int b = 0; b < 3; ++b) {
            // The same rectangle serves the hit test in menuButtonAt(), so a button reacts just
            // where it is drawn.
            const QRect r = menuButtonRect(row, b);
            QPainterPath path;
            path.addRoundedRect(r, 8, 8);
            p.fillPath(path, grounds[b]);
            p.setPen(Qt::white);
            p.drawText(r, Qt::AlignCenter, labels[b]);
        }
    }
    p.restore();
}

void StoryLineView::paintEvent(QPaintEvent*)
{
    // Has to run before anything is drawn: it settles the heights and the offset that place the
    // rows below.
    layoutVisible();
    QPainter p(viewport());
    painted_.clear();
    const int v = viewport()->height();
    const int n = int(heights_.size());
    const qint64 total = contentHeight();
    auto paintAt = [&](int row, int top) {
        QRect rect(0, top, viewport()->width(), heightOf(row));
        if (row == swipeRow_ && swipeDx_ != 0) {
            // The background stays in the row's resting place while the row itself is shifted over
            // it.
            SwipeListView::paintSwipeBackground(&p, rect, swipeDx_);
            rect.translate(swipeDx_, 0);
        }
        paintRow(p, row, rect);
        painted_.prepend(row);
    };
    if (total <= v) {
        int y = 0;
        for (int i = 0; i < n; ++i) {
            paintAt(i, y);
            y += heightOf(i);
        }
        // Drawing from the top while prepending leaves the rows in descending order;
        // layoutVisible() needs the first to be the lowest.
        std::sort(painted_.begin(), painted_.end());
        return;
    }
    qint64 y = qint64(v) + offset_;
    for (int i = n - 1; i >= 0 && y > 0; --i) {
        const int h = heightOf(i);
        y -= h;
        // Rows wholly below the viewport are passed over, but their heights have been taken off y
        // already.
        if (y < v) paintAt(i, int(y));
    }
}

void StoryLineView::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(e);
    pressPos_ = e->position().toPoint();
    pressRow_ = rowAt(pressPos_);
    dragging_ = false;
    swipeRow_ = -1;
    swipeDx_ = 0;
}

void StoryLineView::mouseMoveEvent(QMouseEvent* e)
{
    if (pressRow_ < 0) return;
    const QPoint d = e->position().toPoint() - pressPos_;
    // A drag starts only once the movement counts as a swipe, so a slightly unsteady click stays a
    // tap. After that the row follows the pointer, even back to where it began.
    if (!dragging_ && SwipeListView::startsSwipe(d)
        && !cell(model_, pressRow_, StoryLineModel::GeneratingRole).toBool()) {
        dragging_ = true;
        swipeRow_ = pressRow_;
    }
    if (dragging_) {
        swipeDx_ = d.x();
        viewport()->update();
    }
}

void StoryLineView::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) return QAbstractScrollArea::mouseReleaseEvent(e);
    // The gesture is copied and cleared before any signal goes out, so a slot that changes rows or
    // opens a dialog meets a view with no swipe in progress.
    const int row = pressRow_;
    const int dx = swipeDx_;
    const bool dragged = dragging_;
    pressRow_ = -1;
    dragging_ = false;
    swipeRow_ = -1;
    swipeDx_ = 0;
    viewport()->update();
    if (row < 0) return;
    if (dragged) {
        if (dx >= SwipeListView::kThresholdPx) Q_EMIT deleteRequested(row);
        else if (dx <= -SwipeListView::kThresholdPx) Q_EMIT editRequested(row);
        // A drag that falls short of the distance does nothing, and it does not count as a tap
        // either.
        return;
    }
    // A tap needs press and release on the same row. The position is made relative to the row, as
    // menuButtonAt() expects it.
    if (rowAt(e->position().toPoint()) == row) Q_EMIT rowTapped(row, e->position().toPoint() - rowRect(row).topLeft());
}

void StoryLineView::contextMenuEvent(QContextMenuEvent* e)
{
    const int row = rowAt(e->pos());
    if (row < 0 || cell(model_, row, StoryLineModel::GeneratingRole).toBool()) return;
    switch (SwipeListView::askSwipeAction(this, e->globalPos(), true)) {
    case SwipeListView::SwipeAction::edit: Q_EMIT editRequested(row); break;
    case SwipeListView::SwipeAction::remove: Q_EMIT deleteRequested(row); break;
    case SwipeListView::SwipeAction::none: break;
    }
}
