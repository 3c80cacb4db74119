#pragma once
#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>

class ChatMessageListView;

// What assistive technology reads of a conversation. The message list draws its bubbles in
// widgets made only for the rows in view, so the list answers for every message itself: one
// child per message, oldest first, named by its sender ("Aria", "ME") with the message's spoken
// text as its value and its text interface.
class ChatMessageListAccessible : public QAccessibleWidget {
public:
    explicit ChatMessageListAccessible(ChatMessageListView* view);
    ~ChatMessageListAccessible() override;

    // Makes Qt answer with this class for every ChatMessageListView, and with the message's
    // sender and spoken text for a message row that takes the focus (once per process).
    static void install();
    // What a reader says of a message's text: the Markdown as drawn, without its marks, the
    // titles and contents of details blocks; not the folded reasoning.
    static QString spokenText(const QString& content);

    QAccessible::Role role() const override { return QAccessible::List; }
    QString text(QAccessible::Text t) const override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;

private:
    ChatMessageListView* view() const;
    mutable QHash<QString, QAccessible::Id> rows_; // message id -> its child's interface
};
