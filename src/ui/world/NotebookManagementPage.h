#pragma once
#include "core/common/Json.h"
#include "core/world/NotebookModel.h"

#include <QWidget>
#include <functional>
#include <memory>
#include "ui/framework/TypedInput.h"

class DbService;
class JsonRowsModel;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class StorageService;
class SwipeListView;
class TextareaWithFullScreen;
class WorldSearchBar;

// The notebook of one chat id: its key-value entries by category, searched, added, edited,
// deleted and cleared, and per category whether it is loaded into the chat's requests.
class NotebookManagementPage : public QWidget {
    Q_OBJECT
public:
    explicit NotebookManagementPage(const QString& chatId, QWidget* parent = nullptr);
    ~NotebookManagementPage() override;

    NotebookModel& model() { return *model_; }
    SwipeListView* list() const { return list_; }
    WorldSearchBar* searchBar() const { return search_; }
    QWidget* categoryRow() const { return groups_; }
    QToolButton* autoLoadButton() const { return autoLoad_; }
    QStringList shownKeys() const;

    void loadData();
    void addData();
    void editData(const Json& entry);
    bool showDeleteConfirmDialog(const Json& entry);
    void clearCategoryData();
    void toggleAutoLoad();
    // What the edit screen's Save does: checks the draft, asks before writing over another
    // entry, writes; true when the screen may close.
    bool saveDraft(const NotebookDraft& draft, const std::optional<Json>& edited);

private:
    void refresh();

    std::unique_ptr<DbService> db_;
    std::unique_ptr<StorageService> storage_;
    std::unique_ptr<NotebookModel> model_;
    bool loading_ = true;
    JsonRowsModel* rows_;
    SwipeListView* list_;
    WorldSearchBar* search_;
    QStackedWidget* body_;
    QVBoxLayout* groupsHost_;
    QWidget* groups_ = nullptr;
    QToolButton* autoLoad_ = nullptr;
    QToolButton* searchButton_;
    QToolButton* clear_;
};

// "Add Data" / "Edit Data": key, category (with a menu of known categories) and value.
class NotebookDataEditScreen : public QWidget, public FormLeaveGuard {
    Q_OBJECT
public:
    NotebookDataEditScreen(const QString& title, const std::optional<Json>& entry, const QString& chatId,
                           std::function<bool(const NotebookDraft&)> onSave, QWidget* parent = nullptr);
    QLineEdit* keyField() const { return key_; }
    QLineEdit* categoryField() const { return category_; }
    TextareaWithFullScreen* valueField() const { return value_; }
    QToolButton* categoryMenuButton() const { return menuButton_; }
    bool save();

private:
    std::function<bool(const NotebookDraft&)> onSave_;
    QLineEdit* key_;
    QLineEdit* category_;
    QToolButton* menuButton_;
    TextareaWithFullScreen* value_;
};
