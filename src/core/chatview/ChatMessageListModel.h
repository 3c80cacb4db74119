#pragma once
#include "core/common/Json.h"

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QSet>
#include <QTimer>

// The entries of a conversation's message list, top to bottom: the closing hint, the entry
// that loads older messages (while more exist), the archived-topics button (an empty
// conversation with topics) and one row per message, oldest first, keyed by the message id.
// A new list is compared with the shown one by id: rows are inserted, removed or changed, never
// all rebuilt. Changes of a message's text are reported at most once per frame, so a reply
// that streams in hundreds of chunks redraws its bubble at the screen's pace.
class ChatMessageListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum class Entry { closingHint, loadMore, topics, message };
    enum Role {
        EntryRole = Qt::UserRole + 1,
        IdRole,
        ContentRole,
        IsUserRole,
        IsSystemRole,
        IsPendingRole,
        LoadingMoreRole,
    };

    explicit ChatMessageListModel(QObject* parent = nullptr);

    // `messages` oldest first, continuation markers already left out.
    void setMessages(const Json& messages);
    // The growing text of one message (a reply that streams); reported with the next frame.
    void setMessageContent(const QString& id, const QString& content);
    void setHasMore(bool hasMore);
    void setLoadingMore(bool loading);
    void setHasChatHistories(bool has);

    int messageCount() const { return int(messages_.size()); }
    bool hasMore() const { return hasMore_; }
    bool isLoadingMore() const { return loadingMore_; }
    bool hasChatHistories() const { return hasHistories_; }

    Entry entryAt(int row) const;
    // The message of a message row (null Json for other rows), and the row of a message id.
    const Json& messageAt(int row) const;
    int rowOfId(const QString& id) const;
    // Of a message row, without writing a streamed text into the message (a conversion of the
    // whole text): its id, its text as last reported, whether it is a reply still without text,
    // and its revision, which changes whenever the message changes other than in its text.
    QString idAt(int row) const;
    QString textAt(int row) const;
    bool isPendingAt(int row) const;
    quint64 revisionAt(int row) const;
    int firstMessageRow() const;

    // Reports the text changes that wait for the next frame now.
    void flushPendingChanges();
    bool hasPendingChanges() const { return !pending_.isEmpty() || !pendingText_.isEmpty(); }
    // At most twenty text updates a second: a streamed text does not read as smoother with
    // more, and each costs a layout of the reply's last part and a paint of the whole list.
    static constexpr int kFrameMs = 50;

    static QString idOf(const Json& message);
    static bool isUser(const Json& message);
    static bool isSystem(const Json& message);
    // A reply placeholder: not the user's and no text yet.
    static bool isPending(const Json& message);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    int headerRows() const { return 1 + (shownLoadMore_ ? 1 : 0) + (shownTopics_ ? 1 : 0); }
    // Inserts or removes the load-more and topics rows to match the flags and the count.
    void syncHeader();
    void reindex();
    // Starts the wait for the next report, unless it is under way.
    void scheduleFrame();
    // Writes the streamed texts, reported or not, into their messages.
    void writeTexts() const;
    const Json* messageOf(int row) const;
    void touch(const QString& id) { revisions_.insert(id, ++lastRevision_); }

    // Mutable: a streamed text is kept as it came and written into its message (a conversion
    // of the whole text) only when the message is read whole, not once per piece or per frame.
    mutable std::vector<Json> messages_;
    mutable QHash<QString, QString> pendingText_; // not yet reported
    mutable QHash<QString, QString> shownText_;   // reported, newer than the message's own
    QHash<QString, quint64> revisions_;
    quint64 lastRevision_ = 0;
    QHash<QString, int> indexOfId_;
    bool hasMore_ = false;
    bool loadingMore_ = false;
    bool hasHistories_ = false;
    bool shownLoadMore_ = false;
    bool shownTopics_ = false;
    mutable QSet<QString> pending_;
    QTimer frame_;
    QElapsedTimer lastFrame_; // since the last report
};
