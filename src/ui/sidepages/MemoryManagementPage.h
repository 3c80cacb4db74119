#pragma once
#include <QCoro/QCoroTask>
#include <QWidget>

class CardListView;
class JsonListModel;
class MemoryManagementModel;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QStackedWidget;
class QToolButton;

// The long-term memories of one chat: switch each on or off, read it whole (tap), edit it
// (swipe left), delete it (swipe right, after asking), add several at once, search, select a
// batch to export or delete, reorder by dragging, and clear them all (typed word "delete").
// Every change is written at once.
class MemoryManagementPage : public QWidget {
    Q_OBJECT
public:
    explicit MemoryManagementPage(QString chatId, QWidget* parent = nullptr);

    MemoryManagementModel* model() const { return model_; }
    CardListView* list() const { return list_; }
    QLineEdit* searchField() const { return search_; }
    QLabel* selectionCount() const { return count_; }
    QString messageText() const; // "No memory content" while no row shows, else ""
    // The entries the menu offers now.
    QStringList menuEntries() const;
    bool triggerMenuEntry(const QString& text);
    // A tap on the leading button while a mode is on: that mode ends.
    void closeMode();

    QCoro::Task<void> addMemory();
    QCoro::Task<void> editMemory(QString text);
    QCoro::Task<void> confirmDelete(QString text);
    QCoro::Task<void> deleteSelected();
    void showClearAllDialog();
    // The clear-all answer: only exactly "delete" clears.
    bool clearAllWithWord(const QString& word);

private:
    void refresh();
    void rebuildMenu();

    MemoryManagementModel* model_;
    QToolButton* modeClose_;
    QToolButton* back_ = nullptr;
    QToolButton* jump_;
    QToolButton* menuButton_;
    QPushButton* done_;
    QMenu* menu_;
    QWidget* searchBar_;
    QLineEdit* search_;
    QStackedWidget* stack_;
    QLabel* message_;
    JsonListModel* rows_;
    CardListView* list_;
    QWidget* selectionBar_;
    QLabel* count_;
};
