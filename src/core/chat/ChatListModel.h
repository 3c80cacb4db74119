#pragma once
#include "core/store/ChatListRow.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

// The Chat tab's list: one row per conversation (the chat list cache's own rows, shared),
// pinned first then newest, narrowed by the search query. Rows keep only what the list
// draws, so a list of thousands costs little; the relative time and the "No message" text are
// made when a row is drawn, in the UI language of that moment.
class ChatListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Roles {
        IdRole = Qt::UserRole + 1,
        TitleRole,       // the stored title ("New Chat" when the record has none)
        PreviewRole,     // the last message line, "No message" / "无消息" without one
        UpdatedAtRole,   // QDateTime (invalid when unreadable)
        TimeAgoRole,     // the relative time of updated_at
        PinnedRole,      // bool
        GroupRole,       // bool
        StackAvatarsRole, // QStringList: a group chat's avatar references (empty: not stacked)
        RoleAvatarRole,  // QString: the role's avatar reference ("" for the default picture)
    };
    Q_ENUM(Roles)

    explicit ChatListModel(QObject* parent = nullptr);

    // Replaces every row with `rows` put in display order (pinned first, then the newest
    // updated_at, rows without a readable time last in their group); the query stays.
    void setRows(const ChatListRows& rows);
    // One chat added or changed: its row (by id) replaced and put where the display order
    // puts it, the other rows untouched; removeRow takes it out (an unknown id is ignored).
    void setRow(ChatListRowRef row);
    void removeRow(const QString& id);
    // The search text: trimmed and lower-cased; an entry shows when its title contains it.
    // Entries without a title never match a non-empty query.
    void setQuery(const QString& query);
    const QString& query() const { return query_; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int totalCount() const { return int(entries_.size()); } // all entries, whatever the query
    bool containsId(const QString& id) const;
    int rowOfId(const QString& id) const; // -1 when not shown
    QString idAt(int row) const;
    QStringList shownIds() const;

    // The one-line preview of a last message: think blocks removed, trimmed, newlines as
    // blanks, cut to 30 characters followed by "...".
    static QString previewOf(const QString& lastMessage);
    static bool matches(const ChatListRow& e, const QString& normalizedQuery);

private:
    void refilter();
    ChatListRows::const_iterator findId(const QString& id) const;

    // In display order; held by pointer so that a change moves pointers, not rows.
    ChatListRows entries_;
    std::vector<int> shown_;
    QString query_;
    QString normalized_;
};
