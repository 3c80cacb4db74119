#pragma once
#include "core/livepage/LivePageConfig.h"

#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QList>
#include <QWidget>
#include <memory>
#include <optional>

class LivePageManager;
class QMenu;
class QStackedWidget;
class PageMenuButton;
class SwipeListView;

// The stored LivePages as rows of a list view.
class LivePageListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    void setPages(QList<LivePageConfig> pages);
    const QList<LivePageConfig>& pages() const { return pages_; }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<LivePageConfig> pages_;
};

// Every stored LivePage: create, edit, delete and import them, and reach the LivePage
// settings. Opened from the creator panel and from a chat's LivePage picker.
class LivePageListPage : public QWidget {
    Q_OBJECT
public:
    explicit LivePageListPage(QWidget* parent = nullptr);
    ~LivePageListPage() override;

    bool isLoading() const { return loading_; }
    const QList<LivePageConfig>& livePages() const { return model_->pages(); }
    SwipeListView* listView() const { return list_; }
    PageMenuButton* menuButton() const { return more_; }
    QMenu* menu() const { return menu_; }
    // What the menu's entries run: "create", "import" or "api_settings".
    void runMenuEntry(const QString& value);

    // The icon text a row shows first, or none for the generic page icon: a page's icon shows
    // only while its show-icon switch is on (an empty icon text still counts as an icon).
    static std::optional<QString> leadingIcon(const LivePageConfig& page);

    void loadLivePages();
    QCoro::Task<void> navigateToCreatePage(std::optional<QString> id = std::nullopt);
    QCoro::Task<void> navigateToApiSettings();
    // Asks for the confirmation word, then deletes; true when the row is to leave the list.
    QCoro::Task<bool> deleteLivePage(LivePageConfig page);
    QCoro::Task<void> importLivePage();

Q_SIGNALS:
    void reloaded();

private:
    void showBody();

    std::unique_ptr<LivePageManager> manager_;
    LivePageListModel* model_;
    bool loading_ = true;
    QStackedWidget* body_;
    SwipeListView* list_;
    PageMenuButton* more_;
    QMenu* menu_;
};
