#pragma once
// The archived topics of one chat, as their list page and viewer use them: the snapshots
// newest first, their titles and subtitles, renaming, deleting, clearing, and putting one
// snapshot back into the conversation. Failures end in the toasts named by each action.
#include "core/chat/ChatEngineServices.h"
#include "core/common/Json.h"

#include <QObject>
#include <memory>

class ChatHistoryModel : public QObject {
    Q_OBJECT
public:
    ChatHistoryModel(QString chatId, std::shared_ptr<ChatToastSink> toasts, QObject* parent = nullptr);

    const QString& chatId() const { return chatId_; }
    const Json& histories() const { return histories_; }
    bool isLoading() const { return isLoading_; }

    // The list's texts of one snapshot: its title ("History record" without one) and
    // "yyyy-MM-dd HH:mm · Message count: n" (nothing after the dot without a count).
    static QString entryTitle(const Json& snapshot);
    static QString entrySubtitle(const Json& snapshot);

    void loadChatHistories();
    // Each reloads the list after it succeeded.
    bool updateTitle(const QString& snapshotId, const QString& title);
    bool deleteHistory(const QString& snapshotId);
    bool clearAll();

    // Puts the snapshot back into the conversation in place of what it holds now: the
    // snapshot is read and checked first, then the conversation is cleared, the snapshot's
    // messages are written back and, for a chat with persistent memory, indexed again.
    // False (with the error toast) when any step fails.
    static bool reloadSnapshot(const QString& chatId, const QString& snapshotId, ChatToastSink& toasts);

Q_SIGNALS:
    void changed();

private:
    QString chatId_;
    std::shared_ptr<ChatToastSink> toasts_;
    Json histories_ = Json::array();
    bool isLoading_ = true;
};
