#pragma once
#include "core/prompt/InjectedPromptsModel.h"
#include "ui/framework/Navigator.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <memory>

class CardListView;
class GroupSelector;
class JsonListModel;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class StorageService;
struct CardRow;

// The page that manages the global list of injected prompts: group chips, search, drag
// reorder within the shown rows, status and role chips, expansion, swipe to edit or delete,
// multi-select with bulk actions, clearing, and the prompt file. Works on the StorageService
// its opener hands it.
class InjectedPromptsPage : public QWidget, public LeaveGuard {
    Q_OBJECT
public:
    explicit InjectedPromptsPage(std::shared_ptr<StorageService> storage, QWidget* parent = nullptr);
    ~InjectedPromptsPage() override;

    InjectedPromptsModel& model() { return *model_; }
    CardListView* list() const { return list_; }
    QLineEdit* searchField() const { return search_; }
    GroupSelector* groupSelector() const { return groups_; }
    QLabel* emptyText() const { return empty_; }
    QToolButton* addButton() const { return add_; }
    QPushButton* resetButton() const { return reset_; }
    QWidget* bottomBar() const { return bottom_; }
    // The app bar menu's entries as shown now, and running one by its text.
    QStringList menuEntries() const;
    bool triggerMenuEntry(const QString& text);
    QStringList bottomMenuEntries() const;
    bool triggerBottomMenuEntry(const QString& text);

    // Escape, Alt+Left and the back button first leave multi-select mode.
    QCoro::Task<bool> canLeave() override;

    void reload();
    void openSearch();
    void closeSearch();
    void toggleMultiSelectMode();
    void toggleEnableStatus(const QString& id);
    void toggleRoleType(const QString& id);
    void bulkChangeEnableStatus(const QString& status);
    void reorder(int oldIndex, int newIndex);

    QCoro::Task<void> addPrompt();
    QCoro::Task<void> editPrompt(QString id);
    QCoro::Task<void> deletePrompt(QString id);
    QCoro::Task<void> deleteSelectedPrompts();
    QCoro::Task<void> clearPrompts();
    void exportPrompts(bool selectedOnly);
    QCoro::Task<void> importPrompts();
    // Keeps the unreadable stored text in a file of its own and starts the list empty.
    void resetList();

private:
    void rebuild();
    void rebuildGroups();
    void updateBars();
    void onItemClicked(int row, const QString& key);
    CardRow buildRow(int row, int width) const;
    QString idAt(int row) const;
    QCoro::Task<void> openEditor(std::optional<QString> id);
    void run(QCoro::Task<void> task);

    std::shared_ptr<StorageService> storage_;
    std::unique_ptr<InjectedPromptsModel> model_;
    JsonListModel* rows_;
    QWidget* bar_ = nullptr;
    QToolButton* back_ = nullptr;
    QToolButton* close_ = nullptr;
    QToolButton* add_ = nullptr;
    QWidget* resetBox_ = nullptr;
    QPushButton* reset_ = nullptr;
    QToolButton* searchButton_ = nullptr;
    QToolButton* menuButton_ = nullptr;
    QMenu* menu_ = nullptr;
    QLineEdit* search_;
    QWidget* searchRow_;
    QVBoxLayout* groupsHost_;
    GroupSelector* groups_ = nullptr;
    QStackedWidget* stack_;
    QLabel* empty_;
    CardListView* list_;
    QWidget* bottom_;
    QLabel* selectedCount_;
    QToolButton* bottomMenuButton_;
    QMenu* bottomMenu_;
};
