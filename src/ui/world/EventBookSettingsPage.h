#pragma once
#include "core/common/Json.h"
#include "core/world/EventBookLibraryModel.h"

#include <QWidget>
#include <functional>
#include <memory>
#include "ui/framework/TypedInput.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;
class JsonRowsModel;
class StorageService;
class SwipeListView;
class TextareaWithFullScreen;
class WorldSearchBar;

// The library of event books: lists every stored book, creates one, edits a book's name,
// author, link and description, imports a book file as a new book, deletes one, several or
// all books, and opens the event editor of a book.
class EventBookSettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit EventBookSettingsPage(QWidget* parent = nullptr);
    ~EventBookSettingsPage() override;

    EventBookLibraryModel& model() { return *model_; }
    SwipeListView* list() const { return list_; }
    WorldSearchBar* searchBar() const { return search_; }

    // The page's actions, as its buttons and rows start them.
    void loadEventBooks();
    void addEventBook();
    void editEventBook(const Json& book);
    void openEditor(const QString& bookId);
    void importAsNewEventBook();
    void toggleMultiSelectMode();
    // Returns whether the book was deleted.
    bool deleteEventBook(const QString& bookId);
    void deleteSelectedEventBooks();
    void clearEventBooks();
    void launchURL(const QString& link);
    // The book ids of the rows as shown.
    QStringList shownIds() const;

private:
    void refresh();
    void rowTapped(int row, QPoint at);

    std::unique_ptr<StorageService> storage_;
    std::unique_ptr<EventBookLibraryModel> model_;
    JsonRowsModel* rows_;
    SwipeListView* list_;
    WorldSearchBar* search_;
    QStackedWidget* body_;
    QLabel* empty_;
    QWidget* bottomBar_;
    QLabel* selectedCount_;
    QToolButton* back_ = nullptr;
    QToolButton* leaveSelection_;
    QToolButton* multi_;
    QToolButton* clear_;
    QToolButton* add_;
    QToolButton* searchButton_;
    QWidget* importButton_;
};

// "Add Event Book" / "Edit Event Book": the book's name, author, link and description.
// `onSave` writes the form (and may throw KivelError, which keeps the page open with the
// error shown); the page closes after a successful save.
class EventBookMetaPage : public QWidget, public FormLeaveGuard {
    Q_OBJECT
public:
    EventBookMetaPage(const std::optional<Json>& book, std::function<void(const EventBookMetaForm&)> onSave,
                      QWidget* parent = nullptr);
    QLineEdit* nameField() const { return name_; }
    QLineEdit* authorField() const { return author_; }
    QLineEdit* linkField() const { return link_; }
    TextareaWithFullScreen* despField() const { return desp_; }
    void save();

private:
    std::function<void(const EventBookMetaForm&)> onSave_;
    QLineEdit* name_;
    QLineEdit* author_;
    QLineEdit* link_;
    TextareaWithFullScreen* desp_;
};
