#pragma once
#include <QStyledItemDelegate>

class ChatListView;

// Draws one conversation of the chat list: a card with the avatar (a stack for a group chat),
// the title, the last message and the relative time, and the pin star; behind a swiped card
// the settings (black) or delete (red) background with its icon. Texts are elided with "…".
class ChatListDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit ChatListDelegate(ChatListView* view);

    static constexpr int kRowHeight = 92; // a 82-pixel card and the gap below it

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    ChatListView* view_;
};
