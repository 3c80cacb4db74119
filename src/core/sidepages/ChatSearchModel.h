#pragma once
// In-chat search without its widgets: the keyword search of one chat (newest first, the
// continuation marker hidden), the keyword history shared by all chats, the card texts, and
// the result page's window of messages around the chosen result.
#include "core/chat/ChatEngineServices.h"
#include "core/common/Json.h"

#include <QObject>
#include <QStringList>
#include <memory>

class ChatSearchModel : public QObject {
    Q_OBJECT
public:
    ChatSearchModel(QString chatId, QString roleName, QString userName, std::shared_ptr<ChatToastSink> toasts,
                    QObject* parent = nullptr);

    // "AI" for an empty role name; "ME" for an empty user name or the default "User".
    static QString roleLabel(const QString& roleName);
    static QString userLabel(const QString& userName);
    // The whole text up to 100 UTF-16 units, else its first 100 (99 when a character would be
    // cut in two) and "...".
    static QString preview(const QString& content);
    // "yyyy-MM-dd HH:mm", the raw text when it does not parse, "" when absent.
    static QString timeText(const Json& message);

    const QString& chatId() const { return chatId_; }
    QString roleLabel() const { return roleLabel(roleName_); }
    QString userLabel() const { return userLabel(userName_); }
    const Json& results() const { return results_; }
    const QStringList& history() const { return history_; }
    bool isSearching() const { return searching_; }
    bool hasSearched() const { return searched_; }
    const Json& chatRecord() const { return chatRecord_; }
    // The stored picture behind the result page: the `background` of the chat's role.
    QString backgroundPath() const;

    void initServices();
    void performSearch(const QString& keyword);
    void clearSearchHistory();

Q_SIGNALS:
    void changed();

private:
    QString chatId_, roleName_, userName_;
    std::shared_ptr<ChatToastSink> toasts_;
    Json chatRecord_ = Json::object();
    Json results_ = Json::array();
    QStringList history_;
    bool searching_ = false;
    bool searched_ = false;
};

// The result page: the target message with up to page-size - 1 messages before it, and the
// following messages a page at a time.
class ChatSearchResultModel : public QObject {
    Q_OBJECT
public:
    ChatSearchResultModel(QString chatId, QString targetId, std::shared_ptr<ChatToastSink> toasts, QObject* parent = nullptr);

    const Json& messages() const { return messages_; }
    bool isLoading() const { return loading_; }
    bool isLoadingMore() const { return loadingMore_; }
    bool hasMoreAfter() const { return moreAfter_; }
    int pageSize() const { return pageSize_; }
    const QString& targetId() const { return targetId_; }

    void initServices();
    void loadMoreMessages();

Q_SIGNALS:
    void changed();
    void scrollToBottomRequested();

private:
    void loadMessagesFromTarget();

    QString chatId_, targetId_;
    std::shared_ptr<ChatToastSink> toasts_;
    Json messages_ = Json::array();
    bool loading_ = true;
    bool loadingMore_ = false;
    bool moreAfter_ = false;
    int pageSize_ = 100;
};
