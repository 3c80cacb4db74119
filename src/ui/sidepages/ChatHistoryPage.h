#pragma once
#include "core/common/Json.h"

#include <QCoro/QCoroTask>
#include <QWidget>

class CardListView;
class ChatHistoryModel;
class ChatMessageList;
class JsonListModel;
class QLabel;
class QStackedWidget;
class QToolButton;

// The archived topics of one chat, newest first: a tap opens one read-only, a swipe to the
// right deletes it (after asking), one to the left renames it, and the bar clears them all
// (after the typed word "clean"). Returns true to its opener once a topic was put back into
// the conversation.
class ChatHistoryPage : public QWidget {
    Q_OBJECT
public:
    explicit ChatHistoryPage(QString chatId, QWidget* parent = nullptr);

    // Opens the page over `context`; true when a topic was put back.
    static QCoro::Task<bool> open(QWidget* context, QString chatId);

    ChatHistoryModel* model() const { return model_; }
    CardListView* list() const { return list_; }
    QToolButton* clearAllButton() const { return clearAll_; }
    QString titleText() const;
    QString messageText() const; // the centred text shown instead of the list ("" with entries)

    QCoro::Task<void> viewHistoryDetails(int row);
    QCoro::Task<void> confirmDelete(int row);
    QCoro::Task<void> editTitle(int row);
    // The clear-all question's answer: only exactly "clean" clears.
    bool clearAllWithWord(const QString& word);
    // Puts the snapshot back; on success the page closes with true.
    bool loadHistoryMessages(const QString& snapshotId);

private:
    void refresh();

    ChatHistoryModel* model_;
    JsonListModel* rows_;
    CardListView* list_;
    QStackedWidget* stack_;
    QLabel* message_;
    QToolButton* clearAll_ = nullptr;
};

// One archived topic, read-only: its messages as stored, a tap on one shows Copy; the bar's
// reload action puts the topic back into the conversation after asking.
class ChatHistoryViewerPage : public QWidget {
    Q_OBJECT
public:
    ChatHistoryViewerPage(Json history, std::function<void(const Json& messages)> onReload, QWidget* parent = nullptr);

    ChatMessageList* messageList() const { return list_; }
    QToolButton* reloadButton() const { return reload_; }
    QCoro::Task<void> confirmReload();

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    Json history_;
    std::function<void(const Json&)> onReload_;
    ChatMessageList* list_;
    QToolButton* reload_ = nullptr;
    QPixmap background_;
};
