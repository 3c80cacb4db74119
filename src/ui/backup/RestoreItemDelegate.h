#pragma once
#include <QStyledItemDelegate>

// Draws one row of a restore selection list: the icon in front, the title, its subtitle lines
// (each elided to the row's width; the whole text is the tooltip), an optional orange note,
// an optional framed source badge, and the checkbox at the end of a checkable row. A click
// anywhere on a checkable row, or Space, flips it.
class RestoreItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    enum Role {
        LinesRole = Qt::UserRole + 20, // QStringList, under the title
        NoteRole,                      // QString, small orange italics under the lines
        BadgeRole,                     // QString, framed label after the lines
        BadgeColorRole,                // QColor of the badge
    };
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option, const QModelIndex& index) override;
};
