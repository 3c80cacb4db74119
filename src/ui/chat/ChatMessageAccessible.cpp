/*
 * Answers accessibility queries about a conversation through a factory that install() hands to Qt.
 * The list's interface makes a child the first time a message is asked for and keeps its
 * registered id, while a focused swipe row gets an interface of its own that reads from its
 * bubble. Both kinds take their words from spokenText(), so a message reads the same either way. A
 * list child stores only the message id and looks its row up again on each query, so rows may
 * shift in the model without turning it into another message.
 */
#include "ui/chat/ChatMessageAccessible.h"

#include "core/chatview/ChatMessageListModel.h"
#include "core/chatview/MarkdownDocumentBuilder.h"
#include "core/chatview/MessageTextParts.h"
#include "core/common/Json.h"
#include "core/l10n/Tx.h"
#include "ui/chat/ChatBubble.h"
#include "ui/chat/ChatMessageListView.h"
#include "ui/chat/DrawnRowAccessible.h"
#include "ui/chat/SpokenTextInterface.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QTextDocument>
#include <QWidget>
#include <QWindow>

namespace {
// A message row of the list that takes the keyboard focus (its swipe row): read as the list's
// child for the same message is, by its sender with the message's spoken text.
class MessageRowAccessible : public QAccessibleWidget, public SpokenTextInterface {
public:
    explicit MessageRowAccessible(QWidget* row) : QAccessibleWidget(row, QAccessible::ListItem) {}
    // Value and description carry the same text, so a reader that asks for only one of them still
    // gets the message. Without a bubble as parent, the widget's own answers apply.
    QString text(QAccessible::Text t) const override
    {
        const ChatBubble* b = bubble();
        if (!b) return QAccessibleWidget::text(t);
        switch (t) {
        case QAccessible::Name: return ChatBubble::senderOf(b->params());
        case QAccessible::Value:
        case QAccessible::Description: return spoken();
        default: return QAccessibleWidget::text(t);
        }
    }
    QString spoken() const override
    {
        const ChatBubble* b = bubble();
        return b ? ChatMessageListAccessible::spokenText(jsonString(b->message(), "content")) : QString();
    }
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast has to come before the conversion to void*: with two base classes the text
        // interface may lie at another address than `this`, and the caller uses the pointer as it
        // is.
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    // The bubble's own swipe row is its only child of that class (the check on swipeRow() would
    // fail while the bubble is still making it).
    static const ChatBubble* bubbleOf(const QObject* row) { return row ? qobject_cast<const ChatBubble*>(row->parent()) : nullptr; }

private:
    const ChatBubble* bubble() const { return bubbleOf(widget()); }
};

// One message of the list, known by its id so it stays the same message while rows come and go.
class MessageAccessible : public DrawnRowAccessible<ChatMessageListView> {
public:
    MessageAccessible(ChatMessageListView* view, QString id) : DrawnRowAccessible(view), id_(std::move(id)) {}

    QString spoken() const override
    {
        const int r = row();
        return r < 0 ? QString()
                     : ChatMessageListAccessible::spokenText(
                           view_->model()->data(view_->model()->index(r), ChatMessageListModel::ContentRole).toString());
    }

private:
    // Gives -1 when the view is gone, the id is no longer in the model, or its entry is not a
    // message; spoken() then answers with an empty string.
    int row() const override
    {
        if (!view_) return -1;
        const int r = view_->model()->rowOfId(id_);
        return r >= 0 && view_->model()->entryAt(r) == ChatMessageListModel::Entry::message ? r : -1;
    }
    QString name(int r) const override { return view_->senderOf(r); }

    QString id_;
};

QAccessibleInterface* factory(const QString& key, QObject* object)
{
    if (key == QLatin1String("ChatMessageListView"))
        if (auto* v = qobject_cast<ChatMessageListView*>(object)) return new ChatMessageListAccessible(v);
    // A swipe row whose direct parent is not a bubble falls through to null, which leaves the
    // choice of interface to Qt.
    if (key == QLatin1String("SwipeRow") && MessageRowAccessible::bubbleOf(object))
        return new MessageRowAccessible(static_cast<QWidget*>(object));
    return nullptr;
}
}

ChatMessageListAccessible::ChatMessageListAccessible(ChatMessageListView* view) : QAccessibleWidget(view, QAccessible::List) {}

ChatMessageListAccessible::~ChatMessageListAccessible()
{
    // The children belong to Qt's registry and not to this object, so they are deleted by id here.
    for (QAccessible::Id id : std::as_const(rows_)) QAccessible::deleteAccessibleInterface(id);
}

void ChatMessageListAccessible::install()
{
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(factory);
}

namespace {
// Adds one entry per piece in reading order and skips blank ones, so joining them leaves no empty
// lines between pieces. A details block titled "Notes" holding "**a** b" adds "Notes", then "a b".
void appendSpoken(QStringList& out, const QString& content)
{
    for (const MessagePiece& piece : MessageTextParts::split(content)) {
        switch (piece.kind) {
        case MessagePiece::Kind::markdown: {
            // What the bubble draws of the source, without its marks ("**", "#", "|").
            QTextDocument doc;
            // The default style is enough, since fonts and colours are lost in toPlainText().
            MarkdownDocumentBuilder::render(doc, MessageTextParts::markdownSource(piece.text), MarkdownStyle());
            const QString plain = doc.toPlainText().trimmed();
            if (!plain.isEmpty()) out << plain;
            break;
        }
        case MessagePiece::Kind::details:
            if (!piece.summary.trimmed().isEmpty()) out << piece.summary.trimmed();
            // The body is split again, so nested details are read and reasoning inside them is
            // still left out.
            appendSpoken(out, piece.text);
            break;
        case MessagePiece::Kind::think:     // folded away in the bubble
        case MessagePiece::Kind::livePage:  // a card of its own, with its own name
            break;
        }
    }
}
}

QString ChatMessageListAccessible::spokenText(const QString& content)
{
    QStringList out;
    appendSpoken(out, content);
    // The object replacement character stands for a picture: nothing to say.
    return out.join(QStringLiteral("\n")).remove(QChar::ObjectReplacementCharacter);
}

ChatMessageListView* ChatMessageListAccessible::view() const { return static_cast<ChatMessageListView*>(widget()); }

QString ChatMessageListAccessible::text(QAccessible::Text t) const
{
    // A name set on the widget wins over this default.
    if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) return tx("Messages", "消息");
    return QAccessibleWidget::text(t);
}

int ChatMessageListAccessible::childCount() const { return view()->model()->messageCount(); }

QAccessibleInterface* ChatMessageListAccessible::child(int index) const
{
    ChatMessageListModel* m = view()->model();
    if (index < 0 || index >= m->messageCount()) return nullptr;
    // The index counts messages, not model rows: with the first message at row 1, child 2 is row
    // 3.
    const QString id = m->idAt(m->firstMessageRow() + index);
    // Returning the known interface keeps one object per message, which indexOfChild() needs
    // because it compares pointers. An id that no longer leads to a valid interface gets a new one
    // below.
    if (auto it = rows_.constFind(id); it != rows_.constEnd())
        if (QAccessibleInterface* known = QAccessible::accessibleInterface(*it); known && known->isValid()) return known;
    auto* made = new MessageAccessible(view(), id);
    rows_.insert(id, QAccessible::registerAccessibleInterface(made));
    return made;
}

int ChatMessageListAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    // Goes through child(), so the search also creates the interfaces of the messages it passes.
    for (int i = 0; i < childCount(); ++i)
        if (this->child(i) == child) return i;
    return -1;
}

QAccessibleInterface* ChatMessageListAccessible::childAt(int x, int y) const
{
    // The point arrives in screen coordinates, while the row rectangles are compared in the
    // viewport's.
    const QPoint local = view()->viewport()->mapFromGlobal(QPoint(x, y));
    ChatMessageListModel* m = view()->model();
    // Only rows in view are tested; a point between bubbles or on another kind of entry gives
    // null.
    for (int r : view()->visibleRows())
        if (m->entryAt(r) == ChatMessageListModel::Entry::message && view()->rowRect(r).contains(local))
            return child(r - m->firstMessageRow());
    return nullptr;
}
