#pragma once
#include "core/common/Json.h"
#include "ui/shell/HomeTab.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <memory>

class ChatListModel;
class ChatListView;
class LongPressButton;
class MemoryService;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;
class SearchBar;
class StorageService;

// The Chat tab: every conversation, pinned first then the newest, with search, pin, delete
// into the recycle bin after the typed word, settings by a swipe, the new-chat dialog, the
// recovery of chats from the old per-chat files and the quick copy of the last messages.
// The list is model/view (ChatListModel, ChatListView): rows cost nothing until drawn.
class ChatListPage : public QWidget, public HomeTab {
    Q_OBJECT
public:
    explicit ChatListPage(QWidget* parent = nullptr);
    ~ChatListPage() override;

    // The page that started last (null when none did); the home screen reloads it.
    static ChatListPage* instance();
    static void refreshTabStatic();
    void refreshTab() override { refreshList(); }
    void refreshList();

    // Loads (the first time only) and reloads the list; failures show the error view.
    void initServices();
    void refreshChatList();

    // Actions on one conversation.
    QCoro::Task<void> openChat(QString chatId);
    QCoro::Task<void> openSettings(QString chatId);
    void togglePinChat(const QString& chatId);
    QCoro::Task<bool> handleDeleteChat(QString chatId);
    QCoro::Task<void> handleAddChat();
    QCoro::Task<void> copyLastMessagesToClipboard(QString chatId, QString title);
    QCoro::Task<void> deleteLastMessage(QString chatId);
    // What a confirmed reset from the settings page does to the conversation.
    QCoro::Task<void> resetConversation(QString chatId);

    // Old per-chat files.
    QCoro::Task<void> onSearchLongPress();
    QCoro::Task<void> recoverOldChats();

    // Search.
    void showSearch();
    void hideSearch();
    bool searchShown() const { return searching_; }

    // State and widgets, for tests.
    bool isInitialised() const { return initialised_; }
    bool isLoading() const { return loading_; }
    bool hasFailed() const { return failed_; }
    QString errorText() const { return errorText_; }
    ChatListModel* model() const { return model_; }
    ChatListView* view() const { return view_; }
    QLineEdit* searchField() const { return search_; }
    QLabel* emptyLabel() const { return empty_; }
    QPushButton* recoverButton() const { return recover_; }
    QStackedWidget* body() const { return body_; }
    LongPressButton* searchButton() const { return searchButton_; }
    QToolButton* addButton() const { return add_; }
    QLabel* errorLabel() const { return errorLabel_; }

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    // The cloud import is offered only while cloud sync is switched on, from the first frame
    // on and again each time the list shows (after the cloud page).
    void syncCloudButton();
    QToolButton* cloud_ = nullptr;
    void showBody();
    QString titleOf(const QString& chatId) const;

    std::unique_ptr<StorageService> storage_;
    std::unique_ptr<MemoryService> memoryService_;
    ChatListModel* model_;
    bool initialised_ = false;
    bool loading_ = false;
    bool failed_ = false;
    QString errorText_;
    bool searching_ = false;

    LongPressButton* searchButton_ = nullptr;
    QToolButton* add_ = nullptr;
    SearchBar* searchBar_ = nullptr;
    QLineEdit* search_ = nullptr;
    QStackedWidget* body_ = nullptr;
    QLabel* errorLabel_ = nullptr;
    QLabel* empty_ = nullptr;
    QPushButton* recover_ = nullptr;
    ChatListView* view_ = nullptr;
};
