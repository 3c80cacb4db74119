#pragma once
#include "core/common/Json.h"
#include "core/world/EventBookEditorModel.h"

#include <QWidget>
#include <memory>

class QLabel;
class QMenu;
class QPushButton;
class QStackedWidget;
class QToolButton;
class JsonRowsModel;
class StorageService;
class SwipeListView;
class WorldSearchBar;

// The events of one event book: listed by number, searched, expanded to show their
// conditions, added and edited in the event editor, deleted one by one, by selection or all
// together, exported as an exchange file and merged from one.
class EventBookEditorPage : public QWidget {
    Q_OBJECT
public:
    explicit EventBookEditorPage(const QString& bookId, QWidget* parent = nullptr);
    ~EventBookEditorPage() override;

    EventBookEditorModel& model() { return *model_; }
    SwipeListView* list() const { return list_; }
    WorldSearchBar* searchBar() const { return search_; }
    QMenu* menu() const { return menu_; }
    QLabel* title() const;
    QLabel* errorBanner() const { return error_; }
    QStringList shownIds() const;

    void loadEventBook();
    void addEvent();
    void editEvent(const Json& event);
    bool deleteEvent(const QString& eventId);
    void deleteSelectedEvents();
    void clearEvents();
    void exportEventBook();
    void importAndMergeEvents();
    void toggleMultiSelectMode();

private:
    void refresh();
    void rebuildMenu();
    void rowTapped(int row);
    void report(const std::exception& e, const QString& action);

    std::unique_ptr<StorageService> storage_;
    std::unique_ptr<EventBookEditorModel> model_;
    JsonRowsModel* rows_;
    SwipeListView* list_;
    WorldSearchBar* search_;
    QStackedWidget* body_;
    QLabel* error_;
    QWidget* bottomBar_;
    QLabel* selectedCount_;
    QToolButton* back_ = nullptr;
    QToolButton* leaveSelection_;
    QToolButton* searchButton_;
    QToolButton* add_;
    QToolButton* menuButton_;
    QMenu* menu_;
};
