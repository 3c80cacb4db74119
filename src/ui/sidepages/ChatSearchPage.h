#pragma once
#include "core/common/Json.h"

#include <QWidget>
#include <optional>

class CardListView;
class ChatMessageList;
class ChatSearchModel;
class ChatSearchResultModel;
class JsonListModel;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;

// Finds the messages of one chat holding a keyword (newest first) and keeps the keyword
// history shared by all chats; a tap on a result opens the stored conversation at it. Reads
// only: neither page changes a message or the chat screen's list.
class ChatSearchPage : public QWidget {
    Q_OBJECT
public:
    // `chatRecord` supplies the display values the result page draws with.
    ChatSearchPage(QString chatId, QString roleName, QString userName, std::optional<double> fontSize, Json chatRecord,
                   QWidget* parent = nullptr);

    ChatSearchModel* model() const { return model_; }
    QLineEdit* field() const { return field_; }
    QToolButton* searchButton() const { return search_; }
    CardListView* resultList() const { return results_; }
    CardListView* historyList() const { return history_; }
    QPushButton* clearHistoryButton() const { return clearHistory_; }
    // The centred text shown in place of a list ("" while a list shows).
    QString messageText() const;

    void performSearch(const QString& keyword);
    void openMessagePreview(const Json& message);

private:
    void refresh();

    ChatSearchModel* model_;
    QString roleName_, userName_;
    std::optional<double> fontSize_;
    Json displayRecord_;
    QLineEdit* field_;
    QToolButton* search_;
    QStackedWidget* stack_;
    QLabel* message_;
    QWidget* historyView_;
    QPushButton* clearHistory_;
    JsonListModel* historyRows_;
    CardListView* history_;
    JsonListModel* resultRows_;
    CardListView* results_;
};

// The stored conversation at one message: the message and up to a page before it (marked,
// scrolled to), then the following messages a page per press of "Load more messages".
class ChatSearchResultPage : public QWidget {
    Q_OBJECT
public:
    ChatSearchResultPage(QString chatId, QString targetId, QString roleName, QString userName, QString background,
                         std::optional<double> fontSize, Json displayRecord, QWidget* parent = nullptr);

    ChatSearchResultModel* model() const { return model_; }
    ChatMessageList* messageList() const { return list_; }
    QPushButton* loadMoreButton() const { return loadMore_; }
    QString messageText() const;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    void refresh();

    ChatSearchResultModel* model_;
    QStackedWidget* stack_;
    QLabel* message_;
    ChatMessageList* list_;
    QPushButton* loadMore_;
    QPixmap background_;
};
