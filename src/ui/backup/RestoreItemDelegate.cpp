/*
 * Lays out and paints the rows of a restore list and turns clicks and keys into check changes.
 * sizeHint() and paint() read the same item roles and add up the same heights, so a change to the
 * spacing of one must be matched in the other. editorEvent() keeps no state of its own: it writes
 * the new check state into the model, whose change signal tells the rest of the page.
 */
#include "ui/backup/RestoreItemDelegate.h"

#include "ui/shell/AppTheme.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int kPad = 8;
constexpr int kIcon = 20;
constexpr int kCheck = 20;

QFont smaller(const QFont& f)
{
    // Scales the point size rather than setting a fixed one, so a 10 pt view font gives 9 pt small
    // text.
    QFont s = f;
    s.setPointSizeF(f.pointSizeF() * 0.9);
    return s;
}
} // namespace

QSize RestoreItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QFontMetrics title(option.font);
    const QFontMetrics small(smaller(option.font));
    // Adds up what paint() stacks. With a 16 px title, 14 px small text, two lines and a badge: 16
    // + 28 + 20 = 64, plus 8 px above and below gives 80. Text is elided and not wrapped, so the
    // height does not depend on the row's width.
    int h = title.height();
    h += int(index.data(LinesRole).toStringList().size()) * small.height();
    if (!index.data(NoteRole).toString().isEmpty()) h += small.height();
    if (!index.data(BadgeRole).toString().isEmpty()) h += small.height() + 6;
    return QSize(option.rect.width(), std::max(h, kIcon) + 2 * kPad);
}

void RestoreItemDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const ColorScheme& s = AppTheme::scheme();
    const QRect r = option.rect;
    if (option.state & QStyle::State_MouseOver) p->fillRect(r, AppTheme::color(s.surfaceContainerHighest));
    if (option.state & QStyle::State_HasFocus) {
        p->setPen(QPen(AppTheme::color(s.primary), 1));
        // A one-pixel pen draws one pixel past the right and bottom of a rect, so the frame is
        // shrunk to stay within the row.
        p->drawRect(r.adjusted(0, 0, -1, -1));
    }

    int left = r.left() + kPad;
    const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
    if (!icon.isNull()) {
        icon.paint(p, QRect(left, r.top() + kPad, kIcon, kIcon));
        left += kIcon + kPad;
    }
    const bool checkable = index.flags() & Qt::ItemIsUserCheckable;
    int right = r.right() - kPad;
    if (checkable) {
        QStyleOptionViewItem box(option);
        box.rect = QRect(right - kCheck, r.center().y() - kCheck / 2, kCheck, kCheck);
        box.state = (option.state & QStyle::State_Enabled) | QStyle::State_Enabled;
        box.state |= index.data(Qt::CheckStateRole).toInt() == Qt::Checked ? QStyle::State_On : QStyle::State_Off;
        const QWidget* w = option.widget;
        (w ? w->style() : QApplication::style())->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &box, p, w);
        right -= kCheck + kPad;
    }
    // What the icon and the checkbox leave for text. In a 300 px row starting at x 0 with both,
    // left is 8 + 28 = 36 and right is 291 - 28 = 263, so the width is 227. The minimum of 10
    // keeps it positive in a very narrow row.
    const int width = std::max(10, right - left);

    int y = r.top() + kPad;
    QFont titleFont = option.font;
    titleFont.setBold(true);
    const QFontMetrics tm(titleFont);
    p->setFont(titleFont);
    p->setPen(AppTheme::color(s.onSurface));
    p->drawText(QRect(left, y, width, tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                tm.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, width));
    y += tm.height();

    const QFont small = smaller(option.font);
    const QFontMetrics sm(small);
    p->setFont(small);
    p->setPen(AppTheme::color(s.onSurfaceVariant));
    for (const QString& line : index.data(LinesRole).toStringList()) {
        p->drawText(QRect(left, y, width, sm.height()), Qt::AlignLeft | Qt::AlignVCenter, sm.elidedText(line, Qt::ElideRight, width));
        y += sm.height();
    }
    const QString note = index.data(NoteRole).toString();
    if (!note.isEmpty()) {
        QFont italic = small;
        italic.setItalic(true);
        p->setFont(italic);
        p->setPen(QColor(0xFF, 0xB7, 0x4D));
        p->drawText(QRect(left, y, width, sm.height()), Qt::AlignLeft | Qt::AlignVCenter, QFontMetrics(italic).elidedText(note, Qt::ElideRight, width));
        y += sm.height();
        p->setFont(small);
    }
    const QString badge = index.data(BadgeRole).toString();
    if (!badge.isEmpty()) {
        const QColor c = index.data(BadgeColorRole).value<QColor>();
        const QString text = sm.elidedText(badge, Qt::ElideRight, width - 12);
        // Six pixels of room on either side of the text, capped at the text column. Frame and top
        // gap take up the extra 6 px that sizeHint() adds for a badge.
        const QRectF frame(left, y + 3, std::min(width, sm.horizontalAdvance(text) + 12), sm.height() + 2);
        QColor tint = c;
        tint.setAlpha(40);
        QPainterPath path;
        path.addRoundedRect(frame, 4, 4);
        p->fillPath(path, tint);
        p->setPen(QPen(c, 1));
        p->drawPath(path);
        p->drawText(frame, Qt::AlignCenter, text);
    }
    p->restore();
}

bool RestoreItemDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option, const QModelIndex& index)
{
    // Rows without a checkbox and disabled rows leave the event to the view.
    if (!(index.flags() & Qt::ItemIsUserCheckable) || !(index.flags() & Qt::ItemIsEnabled)) return false;
    bool flip = false;
    if (event->type() == QEvent::MouseButtonRelease) {
        auto* m = static_cast<QMouseEvent*>(event);
        // A release outside the row does not count, so a press can be called off by dragging away.
        flip = m->button() == Qt::LeftButton && option.rect.contains(m->position().toPoint());
    } else if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
        return static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton; // taken: the release flips
    } else if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        flip = key == Qt::Key_Space || key == Qt::Key_Select;
    }
    if (!flip) return false;
    const bool on = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
    // Anything but Checked turns into Checked. The result is the model's answer, so a refused
    // change is reported as not handled.
    return model->setData(index, on ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
}
