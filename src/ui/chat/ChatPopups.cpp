/*
 * Builds a sheet and positions dialogs by changing the stretch factors and margins of the layout a
 * PopupDialog already has. The sheet and the top right menu differ only in the numbers they give
 * setCardPlace, which moves the free space to one side of the card. A sheet is created empty and
 * then filled entry by entry, and a click ends the dialog with that entry's value.
 */
#include "ui/chat/ChatPopups.h"

#include "ui/framework/PopupDialog.h"
#include "ui/widgets/LineIcons.h"

#include <QBoxLayout>
#include <QFrame>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {
// The dialog's own layout: a column of [space, the row with the card, space].
void setCardPlace(PopupDialog* d, int above, int below, int left, int right, QMargins margins)
{
    auto* outer = qobject_cast<QVBoxLayout*>(d->layout());
    // A layout of another shape is left untouched, so the dialog then keeps its usual place.
    if (!outer || outer->count() < 3) return;
    outer->setContentsMargins(margins);
    // The free height is divided by these factors: 1 above and 0 below push the card to the
    // bottom, 0 and 1 to the top.
    outer->setStretch(0, above);
    outer->setStretch(2, below);
    if (auto* row = qobject_cast<QHBoxLayout*>(outer->itemAt(1)->layout()); row && row->count() >= 3) {
        row->setStretch(0, left);
        row->setStretch(2, right);
    }
}
}

PopupDialog* ChatPopups::bottomSheet()
{
    auto* d = new PopupDialog(QString(), true);
    d->setMaximumCardWidth(720);
    setCardPlace(d, 1, 0, 0, 0, QMargins(0, 0, 0, 0));
    // The style sheet below selects by this name, which keeps the panel's background and corners
    // off the card's children.
    d->card()->setObjectName(QStringLiteral("chatSheet"));
    d->card()->setStyleSheet(QStringLiteral("#chatSheet { background: rgba(24,24,28,0.92); border-top-left-radius: 16px;"
                                            " border-top-right-radius: 16px; }"));
    return d;
}

QPushButton* ChatPopups::addSheetEntry(PopupDialog* sheet, const QString& icon, const QString& label, const QString& value,
                                       bool enabled)
{
    auto* b = new QPushButton(LineIcons::icon(icon, enabled ? QColor(Qt::white) : QColor(255, 255, 255, 110), 22), label,
                              sheet->card());
    b->setEnabled(enabled);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("QPushButton { text-align: left; color: white; font-size: 15px; padding: 12px 8px; border-radius: 8px;"
                                    " background: transparent; } QPushButton:hover { background: rgba(255,255,255,0.08); }"
                                    " QPushButton:disabled { color: rgba(255,255,255,0.45); }"));
    // With the sheet as context the connection ends when the sheet is destroyed, so the captured
    // pointer is not used afterwards.
    QObject::connect(b, &QPushButton::clicked, sheet, [sheet, value] { sheet->closeWith(value); });
    sheet->body()->addWidget(b);
    return b;
}

void ChatPopups::anchorTopRight(PopupDialog* dialog, int top, int right, int minWidth, int maxWidth)
{
    dialog->setMaximumCardWidth(maxWidth);
    dialog->card()->setMinimumWidth(minWidth);
    setCardPlace(dialog, 0, 1, 1000, 0, QMargins(8, top, right, 8));
}

void ChatPopups::fitLines(QPlainTextEdit* field, int lines)
{
    // The style must be applied first, or the margins and font read below could be those from
    // before it.
    field->ensurePolished();
    // The frame's contents margins already hold its border and the style's padding.
    const QMargins m = field->contentsMargins();
    const int chrome = m.top() + m.bottom() + 2 * int(field->document()->documentMargin());
    // With a line spacing of 18, 3 lines, margins of 9 and 9 and a document margin of 4, this
    // gives 54 + 18 + 8 = 80 pixels.
    field->setFixedHeight(field->fontMetrics().lineSpacing() * lines + chrome);
}
